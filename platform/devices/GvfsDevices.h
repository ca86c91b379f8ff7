#pragma once
// What the libmtp backend needs to know of the gvfs mounts: which devices
// they already hold.
#include <QString>
#include <QStringList>

namespace PortableDevices {

// MountRoot, else $XDG_RUNTIME_DIR/gvfs, else /run/user/UID/gvfs.
QString GvfsMountRoot(const QString& MountRoot);
// The decoded hosts of the device mounts in the folder ("[usb:001,004]" or
// the device's vendor, model and serial joined by '_').
QStringList GvfsDeviceHosts(const QString& MountRoot);

} // namespace PortableDevices
