#pragma once
// What the engine needs to know of a file (type, size, attributes, times as
// UTC file times: 100-ns ticks since 1601) and the first-match directory
// search with Windows masks ("*" and "?"; "*.*" matches every name, with or
// without a dot). Names compare case-sensitively.
#include <QString>

#include <cstdint>
#include <memory>

namespace FileSearch {

struct TFileStatus {
    std::uint32_t Attr = 0; // as FileAttributes::Get reports them
    std::int64_t Size = 0; // 0 for folders and links
    std::int64_t CreationTime = 0; // 0 when the file system does not keep it
    std::int64_t LastAccessTime = 0;
    std::int64_t LastWriteTime = 0;
    bool IsDir = false;
    bool IsLink = false; // the path itself is a symbolic link
};

// 0 or the errno value. With FollowLink a link reports its target.
int StatFile(const QString& Path, bool FollowLink, TFileStatus& Status);

// The UTC file time of a moment given in Unix seconds and nanoseconds.
std::int64_t UnixToFileTime(std::int64_t Seconds, std::int64_t Nanoseconds);

struct TSearchState;

// One match of a search (Windows find data in the form the engine uses).
struct TSearchRec {
    QString Name;
    std::int64_t Size = 0;
    int Attr = 0;
    std::int64_t CreationTime = 0;
    std::int64_t LastAccessTime = 0;
    std::int64_t LastWriteTime = 0;
    std::shared_ptr<TSearchState> FindHandle;
};

// True when Name matches the Windows mask.
bool MatchesMask(const QString& Name, const QString& Mask);

// Path is a folder followed by a mask ("/d/*.*", "/d/file.txt"). Entries
// with hidden, system or directory bits that Attr does not hold are passed
// over; "." and ".." count as folders, as on Windows. Links are reported as
// themselves (faReparsePoint), never followed. Names come sorted without
// regard to case (as Windows lists them), whatever order the file system
// keeps. 0 or the errno value (ENOENT when nothing matches or nothing more is
// left).
int FindFirst(const QString& Path, int Attr, TSearchRec& F);
int FindNext(TSearchRec& F);
void FindClose(TSearchRec& F);

} // namespace FileSearch
