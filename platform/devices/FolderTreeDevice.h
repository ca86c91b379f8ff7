#pragma once
// The device tree of a folder, shared by the folder-like backends (gvfs
// mounts and the folder backend): the subfolders of the device folder are
// its storages, everything below them its folders and files. Everything is
// reached from one descriptor of the device folder, one component at a
// time, without following a link; only folders and regular files are
// opened, and a file's stream owns its own descriptor.
#include "OwnedFd.h"
#include "PortableDevices.h"

#include <QByteArray>
#include <QList>

#include <map>
#include <optional>

namespace PortableDevices {

// Faults a folder device plays for one path (see NewFolderBackend).
struct TFolderFaults {
    bool Open = false;
    bool Name = false;
    bool Enum = false;
    bool Stream = false;
    std::optional<std::uint64_t> ReadLimit;
    std::optional<std::uint64_t> Size;
};

struct TFolderDeviceSetup {
    TDeviceInfo Info;
    // Properties of the device object beyond its name and content type.
    std::map<TDeviceProperty, TPropertyValue> DeviceProperties;
    std::uint32_t BlockSize = 0x40000;
    // By path below the device folder ("a/b"); "." is the device itself.
    std::map<QByteArray, TFolderFaults> Faults;
};

// Opens the device folder Name in the folder Parent: one name, no link;
// ENODEV when there is no such folder.
int OpenDeviceFolder(int Parent, const QByteArray& Name, TOwnedFd& Fd);
// The device of an open device folder.
std::unique_ptr<IDevice> NewFolderTreeDevice(TOwnedFd Folder, TFolderDeviceSetup Setup);

// The names of the subfolders (no links) of the folder Fd, sorted bytewise.
int ListSubfolders(int Fd, QList<QByteArray>& Names);

// Opens a folder named by the caller (links followed: the caller chose it).
int OpenFolder(const QString& Path, TOwnedFd& Fd);

// A device id made of a file name's bytes, and back.
QString NameToId(const QByteArray& Name);
QByteArray IdToName(const QString& Id);

} // namespace PortableDevices
