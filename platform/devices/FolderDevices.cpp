// The folder backend: every subfolder of a folder is a device (see
// NewFolderBackend for its settings file).
#include "FolderTreeDevice.h"

#include <QFile>

#include "FileNames.h"
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace PortableDevices {

namespace {

// The settings file is looked for under this name in each device folder. It is opened with
// O_NOFOLLOW, so a link by this name fails with ELOOP, which readSetup reports as EINVAL.
const char settingsName[] = "device.ini";
// A settings file is a few lines; anything larger is no settings file.
constexpr qsizetype maxSettingsSize = 0x10000;

// Reads a decimal number into Value and rejects text that is no number or exceeds 32 bits, leaving
// Value unchanged. For example "4294967295" is stored, while "4294967296" returns false.
bool toUInt32(const QString& Text, std::uint32_t& Value)
{
    bool ok = false;
    const qulonglong v = Text.toULongLong(&ok);
    if (!ok || v > 0xFFFFFFFFu)
        return false;
    Value = static_cast<std::uint32_t>(v);
    return true;
}

// One comma list of faults; false for a word it does not know.
bool parseFaults(const QString& List, TFolderFaults& Faults)
{
    // Empty items between commas are skipped, so "open,,name" sets two flags. After simplified(),
    // an item is split on single spaces; a flag word must stand alone and "read" or "size" must be
    // followed by exactly one number.
    for (const QString& item : List.split(u',', Qt::SkipEmptyParts)) {
        const QStringList words = item.simplified().split(u' ');
        const QString word = words.value(0).toLower();
        if (words.size() == 1 && word == QLatin1String("open"))
            Faults.Open = true;
        else if (words.size() == 1 && word == QLatin1String("name"))
            Faults.Name = true;
        else if (words.size() == 1 && word == QLatin1String("enum"))
            Faults.Enum = true;
        else if (words.size() == 1 && word == QLatin1String("stream"))
            Faults.Stream = true;
        else if (words.size() == 2 && (word == QLatin1String("read") || word == QLatin1String("size"))) {
            bool ok = false;
            const qulonglong n = words[1].toULongLong(&ok);
            if (!ok)
                return false;
            (word == QLatin1String("read") ? Faults.ReadLimit : Faults.Size) = n;
        } else {
            return false;
        }
    }
    return true;
}

// The key is matched without regard to case; the value is kept as written. Name, manufacturer and
// description go into Info, blocksize into BlockSize, and the other known keys into
// DeviceProperties as text or as 32-bit numbers. An unknown key or a bad number returns false,
// which parseSettings turns into EINVAL.
bool parseDeviceKey(const QString& Key, const QString& Value, TFolderDeviceSetup& Setup)
{
    const QString key = Key.toLower();
    if (key == QLatin1String("name")) {
        Setup.Info.FriendlyName.Text = Value;
        return true;
    }
    if (key == QLatin1String("manufacturer")) {
        Setup.Info.Manufacturer.Text = Value;
        return true;
    }
    if (key == QLatin1String("description")) {
        Setup.Info.Description.Text = Value;
        return true;
    }
    if (key == QLatin1String("blocksize"))
        return toUInt32(Value, Setup.BlockSize);
    static const std::pair<const char*, TDeviceProperty> texts[] = {
        { "firmware", dpFirmwareVersion },
        { "model", dpModel },
        { "protocol", dpProtocol },
        { "serialnumber", dpSerialNumber },
    };
    for (const auto& [name, prop] : texts)
        if (key == QLatin1String(name)) {
            Setup.DeviceProperties[prop] = Value;
            return true;
        }
    static const std::pair<const char*, TDeviceProperty> numbers[] = {
        { "powersource", dpPowerSource },
        { "powerlevel", dpPowerLevel },
        { "devicetype", dpDeviceType },
    };
    for (const auto& [name, prop] : numbers)
        if (key == QLatin1String(name)) {
            std::uint32_t v = 0;
            if (!toUInt32(Value, v))
                return false;
            Setup.DeviceProperties[prop] = v;
            return true;
        }
    return false;
}

// Any bad line fails the whole file with EINVAL. This covers a section other than [device] or
// [faults], a key before any section, and a line without '=' or with an empty key. Fault keys are
// paths with outer slashes dropped, so "/a/b/" becomes "a/b", while "/" becomes empty and is
// rejected. A repeated path adds to the same entry, because Faults[path] creates it only once.
int parseSettings(const QString& Text, TFolderDeviceSetup& Setup)
{
    QString section;
    for (QString line : Text.split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            if (section != QLatin1String("device") && section != QLatin1String("faults"))
                return EINVAL;
            continue;
        }
        const int eq = line.indexOf(u'=');
        if (eq <= 0 || section.isEmpty())
            return EINVAL;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (section == QLatin1String("device")) {
            if (!parseDeviceKey(key, value, Setup))
                return EINVAL;
            continue;
        }
        QByteArray path = key.toUtf8();
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        while (path.startsWith('/'))
            path.remove(0, 1);
        if (path.isEmpty() || !parseFaults(value, Setup.Faults[path]))
            return EINVAL;
    }
    return 0;
}

// The device of the folder Fd named Name, with its settings file if any.
int readSetup(int Fd, const QByteArray& Name, TFolderDeviceSetup& Setup)
{
    // Setup is reset first so nothing from an earlier device survives. The id is the folder name's
    // escaped bytes and the name is the decoded file name; the [device] section may replace the
    // name.
    Setup = TFolderDeviceSetup();
    Setup.Info.Id = NameToId(Name);
    Setup.Info.FriendlyName.Text = DecodeFileName(Name);
    // O_NONBLOCK keeps a FIFO by this name from blocking the open. A missing file is no error: the
    // device keeps its defaults.
    TOwnedFd file(::openat(Fd, settingsName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return 0;
        return errno == ELOOP ? EINVAL : errno;
    }
    struct stat st { };
    if (::fstat(file.get(), &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    // One byte more than a settings file may hold tells a larger file.
    QByteArray data(maxSettingsSize + 1, Qt::Uninitialized);
    std::size_t got = 0;
    if (const int rc = ReadAll(file.get(), data.data(), static_cast<std::size_t>(data.size()), got); rc != 0)
        return rc;
    // A read that filled the extra byte means the file is larger than maxSettingsSize. For
    // example, a 65537-byte file gives got 65537, which is rejected.
    if (got > static_cast<std::size_t>(maxSettingsSize))
        return EINVAL;
    data.truncate(static_cast<qsizetype>(got));
    if (const int rc = parseSettings(QString::fromUtf8(data), Setup); rc != 0)
        return rc;
    // A name fault on "." stores EIO with the name, so reading the device object's name fails.
    const auto self = Setup.Faults.find(".");
    if (self != Setup.Faults.end() && self->second.Name)
        Setup.Info.FriendlyName = TDeviceText { QString(), EIO };
    return 0;
}

// Treats each subfolder of FRoot as a device. Every call opens the root again, so devices added or
// removed between calls are seen.
class TFolderBackend : public IDeviceBackend {
public:
    explicit TFolderBackend(const QString& Root)
        : FRoot(Root)
    {
    }

    QString Name() const override { return QStringLiteral("folder"); }

    // A subfolder that can no longer be opened as a device folder is skipped. A device whose
    // settings file is bad fails the whole listing. Devices come in the bytewise order of
    // ListSubfolders.
    int ListDevices(std::vector<TDeviceInfo>& Devices) override
    {
        Devices.clear();
        TOwnedFd root;
        if (const int rc = OpenFolder(FRoot, root); rc != 0)
            return rc;
        QList<QByteArray> names;
        if (const int rc = ListSubfolders(root.get(), names); rc != 0)
            return rc;
        for (const QByteArray& name : names) {
            TOwnedFd folder;
            TFolderDeviceSetup setup;
            if (OpenDeviceFolder(root.get(), name, folder) != 0)
                continue;
            if (const int rc = readSetup(folder.get(), name, setup); rc != 0)
                return rc;
            Devices.push_back(setup.Info);
        }
        return 0;
    }

    // The id is turned back into folder-name bytes; OpenDeviceFolder rejects ".", "..", empty
    // names and names with '/'. An open fault on "." gives EIO only here, so the device still
    // appears in ListDevices.
    int OpenDevice(const QString& Id, std::unique_ptr<IDevice>& Device) override
    {
        Device.reset();
        TOwnedFd root;
        if (const int rc = OpenFolder(FRoot, root); rc != 0)
            return rc;
        const QByteArray name = IdToName(Id);
        TOwnedFd folder;
        if (const int rc = OpenDeviceFolder(root.get(), name, folder); rc != 0)
            return rc;
        TFolderDeviceSetup setup;
        if (const int rc = readSetup(folder.get(), name, setup); rc != 0)
            return rc;
        const auto self = setup.Faults.find(".");
        if (self != setup.Faults.end() && self->second.Open)
            return EIO;
        // The device takes over the folder descriptor, and every later access of the device goes
        // through it.
        Device = NewFolderTreeDevice(std::move(folder), std::move(setup));
        return 0;
    }

private:
    QString FRoot;
};

} // namespace

std::unique_ptr<IDeviceBackend> NewFolderBackend(const QString& Root)
{
    return std::make_unique<TFolderBackend>(Root);
}

} // namespace PortableDevices
