#pragma once
// Windows file attributes on Linux. Directory and reparse point (symbolic
// link) come from the file type, read-only from a missing owner write bit;
// the other bits (archive, hidden, system, ...) live in the extended
// attribute user.lv.attr as a decimal number where the file system allows
// it, and are silently dropped where it does not.
#include <QString>

#include <cstdint>
#include <sys/types.h>

namespace FileAttributes {

constexpr std::uint32_t faReadOnly = 0x0001;
constexpr std::uint32_t faHidden = 0x0002;
constexpr std::uint32_t faSysFile = 0x0004;
constexpr std::uint32_t faDirectory = 0x0010;
constexpr std::uint32_t faArchive = 0x0020;
constexpr std::uint32_t faNormal = 0x0080;
constexpr std::uint32_t faReparsePoint = 0x0400;
constexpr std::uint32_t faAnyFile = 0x01FF;

// The name of the extended attribute that keeps the stored bits.
const char* AttrXattrName();

// The attributes of Path; -1 when it cannot be read. With FollowLink a
// symbolic link reports its target; without, a link reports faReparsePoint
// alone (never faDirectory, so a walk does not descend through it).
int Get(const QString& Path, bool FollowLink);
// The same of an open file or folder; -1 (errno set) when it cannot be read.
int GetFd(int Fd);
// The same of an open file whose mode is known; the stored bits are read only
// when HasStored says the attribute exists (its name was listed).
std::uint32_t GetFd(int Fd, mode_t Mode, bool HasStored);
// Sets the attributes of Path; 0 or the errno value. faDirectory and
// faReparsePoint are ignored (the file type decides them); a link that is
// not followed keeps its mode (Linux has none for links).
int Set(const QString& Path, std::uint32_t Attr, bool FollowLink);
// The same on an open file or folder (a descriptor opened for reading or
// writing), so a name that changes meanwhile changes nothing.
int SetFd(int Fd, std::uint32_t Attr);
// The same on a file whose mode and stored bits are known (a file just made
// has none stored).
int SetFd(int Fd, std::uint32_t Attr, mode_t Mode, std::uint32_t Stored);
// The parts of SetFd: the bits kept in the extended attribute of an open
// file that holds Stored now (0 or the errno value), and the mode that Mode
// becomes for the read-only bit of Attr.
int SetStoredFd(int Fd, std::uint32_t Attr, std::uint32_t Stored);
mode_t ModeFor(mode_t Mode, std::uint32_t Attr);

} // namespace FileAttributes
