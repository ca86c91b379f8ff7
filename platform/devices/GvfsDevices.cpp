// The gvfs backend: MTP and camera mounts that the desktop made when the
// device was plugged in.
#include "GvfsDevices.h"

#include "FolderTreeDevice.h"
#include "XdgDirs.h"

#include <QFile>

#include <cerrno>
#include <unistd.h>

namespace PortableDevices {

namespace {

// The parts of a mount folder name that are used: the scheme and the decoded host value.
struct TMount {
    QString Scheme;
    QString Host;
};

// A mount's folder name is "scheme:key=value,..." with escaped values.
bool parseMountName(const QByteArray& Name, TMount& Mount)
{
    // Accepts only a non-empty "mtp" or "gphoto2" scheme before the first ':' together with a
    // non-empty host value. For example, "mtp:host=Acme_Phone_1" gives Scheme "mtp" and Host
    // "Acme_Phone_1". Keys other than "host" are ignored, and a later host entry wins.
    const int colon = Name.indexOf(':');
    if (colon <= 0)
        return false;
    Mount.Scheme = QString::fromLatin1(Name.left(colon));
    if (Mount.Scheme != QLatin1String("mtp") && Mount.Scheme != QLatin1String("gphoto2"))
        return false;
    Mount.Host.clear();
    for (const QByteArray& pair : Name.mid(colon + 1).split(',')) {
        const int eq = pair.indexOf('=');
        if (eq > 0 && pair.left(eq) == "host")
            Mount.Host = QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return !Mount.Host.isEmpty();
}

TFolderDeviceSetup mountSetup(const QByteArray& Name, const TMount& Mount)
{
    TFolderDeviceSetup setup;
    setup.Info.Id = NameToId(Name);
    // gvfs joins vendor, model and serial by '_'.
    setup.Info.FriendlyName.Text = QString(Mount.Host).replace(u'_', u' ');
    const bool camera = Mount.Scheme == QLatin1String("gphoto2");
    setup.DeviceProperties[dpProtocol] = camera ? QStringLiteral("PTP") : QStringLiteral("MTP");
    // Only gphoto2 mounts get the PTP protocol and device type 1; MTP mounts have no device type.
    if (camera)
        setup.DeviceProperties[dpDeviceType] = std::uint32_t(1);
    return setup;
}

// The device mounts of the folder, sorted by name; none without the folder.
int listMounts(const QString& Root, TOwnedFd& Fd, QList<QByteArray>& Names, QList<TMount>& Mounts)
{
    Names.clear();
    Mounts.clear();
    // A missing root, or one that is no folder, means no mounts rather than an error. Other open
    // errors are passed on.
    if (const int rc = OpenFolder(Root, Fd); rc != 0)
        return rc == ENOENT || rc == ENOTDIR ? 0 : rc;
    QList<QByteArray> all;
    if (const int rc = ListSubfolders(Fd.get(), all); rc != 0)
        return rc;
    for (const QByteArray& name : all) {
        TMount m;
        // Names and Mounts are filled together, so the same index refers to the same mount.
        if (parseMountName(name, m)) {
            Names << name;
            Mounts << m;
        }
    }
    return 0;
}

class TGvfsBackend : public IDeviceBackend {
public:
    explicit TGvfsBackend(const QString& Root)
        : FRoot(Root)
    {
    }

    QString Name() const override { return QStringLiteral("gvfs"); }

    int ListDevices(std::vector<TDeviceInfo>& Devices) override
    {
        Devices.clear();
        TOwnedFd root;
        QList<QByteArray> names;
        QList<TMount> mounts;
        // names[i] and mounts[i] describe the same mount, as listMounts fills them in step.
        if (const int rc = listMounts(GvfsMountRoot(FRoot), root, names, mounts); rc != 0)
            return rc;
        for (int i = 0; i < names.size(); ++i)
            Devices.push_back(mountSetup(names[i], mounts[i]).Info);
        return 0;
    }

    // The id must decode to a valid mount name before anything is opened. A missing mount root is
    // reported as ENODEV, like a missing mount.
    int OpenDevice(const QString& Id, std::unique_ptr<IDevice>& Device) override
    {
        Device.reset();
        const QByteArray name = IdToName(Id);
        TMount mount;
        if (!parseMountName(name, mount))
            return ENODEV;
        TOwnedFd root;
        if (const int rc = OpenFolder(GvfsMountRoot(FRoot), root); rc != 0)
            return rc == ENOENT ? ENODEV : rc;
        TOwnedFd folder;
        if (const int rc = OpenDeviceFolder(root.get(), name, folder); rc != 0)
            return rc;
        Device = NewFolderTreeDevice(std::move(folder), mountSetup(name, mount));
        return 0;
    }

private:
    QString FRoot;
};

} // namespace

// An explicit root wins. Otherwise the gvfs folder under XdgDirs::RuntimeDir is used, or, when
// that is empty, one built from the user id.
QString GvfsMountRoot(const QString& MountRoot)
{
    if (!MountRoot.isEmpty())
        return MountRoot;
    const QString runtime = XdgDirs::RuntimeDir();
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/gvfs");
    return QStringLiteral("/run/user/%1/gvfs").arg(::getuid());
}

// Any listing error gives an empty list. Hosts come in the same sorted order as the mount folders.
QStringList GvfsDeviceHosts(const QString& MountRoot)
{
    TOwnedFd root;
    QList<QByteArray> names;
    QList<TMount> mounts;
    QStringList hosts;
    if (listMounts(GvfsMountRoot(MountRoot), root, names, mounts) == 0)
        for (const TMount& m : mounts)
            hosts << m.Host;
    return hosts;
}

std::unique_ptr<IDeviceBackend> NewGvfsBackend(const QString& MountRoot)
{
    return std::make_unique<TGvfsBackend>(MountRoot);
}

} // namespace PortableDevices
