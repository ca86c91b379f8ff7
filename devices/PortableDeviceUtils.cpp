/*
 * Wraps the device layer in a manager, a device, its content and its objects for the rest of the
 * program. The manager lists the connected devices and keeps at most one of them open. Opening a
 * device creates its content, whose Refresh walks the object tree depth-first into a flat list
 * where every object's position is its index. Objects answer their properties by asking the device
 * with their ID and keep a few of the answers. File data reaches the copy engine as a forward-only
 * TDeviceStream, and device error codes pass through hresult, so that CheckHResult and
 * RaiseHResultError can turn a negative code into an EOleSysError.
 */
#include "PortableDeviceUtils.h"

#include "FileAttributes.h"
#include "FileUtils.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "WinShell.h"

#include <QSet>

#include <cerrno>
#include <cstring>
#include <limits>

using namespace PortableDevices;

namespace {

// Deeper trees come only from a device that loops or lies; the walk is
// recursive and must not run out of stack.
constexpr int maxTreeDepth = 128;
// The block size CopyStreamData uses when the device gives 0 as its block size.
constexpr std::uint32_t defaultCopyBlockSize = 0x40000;
// The content types that make an object a file, as bits over TContentType.
constexpr std::uint32_t fileContentTypes = 0x157987B8;

// Every device and errno error goes through this one conversion, so that CheckHResult and
// knownError see them all in the same form.
int hresult(int Error)
{
    return HResultFromErrno(Error);
}

// A code counts as known only when its upper 16 bits match the pattern tested here and its lower
// 16 bits are an errno value that strerrorname_np can name; every other code is reported as an
// unknown error code.
bool knownError(int hr)
{
    const auto code = static_cast<std::uint32_t>(hr);
    return (code & 0xFFFF0000u) == 0x80070000u && strerrorname_np(static_cast<int>(code & 0xFFFF)) != nullptr;
}

// A device's data as a stream of the file engine. Read by one worker
// thread; the backend keeps it apart from the device's other calls.
class TDeviceStream : public TStream {
public:
    // The stream takes sole ownership of the device stream.
    explicit TDeviceStream(std::unique_ptr<IDeviceStream> Stream)
        : FStream(std::move(Stream))
    {
    }

    // Fewer bytes than Count, down to 0, are passed on as the device returned them, and callers
    // take 0 as the end of the data. A nonzero code from the device throws instead, carrying that
    // code, so CopyStreamData can report it.
    std::int64_t Read(void* Buffer, std::int64_t Count) override
    {
        if (Count <= 0)
            return 0;
        std::size_t done = 0;
        if (const int rc = FStream->Read(Buffer, static_cast<std::size_t>(Count), done); rc != 0)
            throw EStreamReadError(
                Tr("Stream read error") + QStringLiteral(": ") + SystemErrorMessage(rc), rc);
        // FPos counts every byte read so far; Seek needs it to tell an allowed seek from a
        // forbidden one.
        FPos += static_cast<std::int64_t>(done);
        return static_cast<std::int64_t>(done);
    }

    // The stream is only a source: every write throws with EBADF.
    std::int64_t Write(const void*, std::int64_t) override
    {
        throw EStreamWriteError(
            Tr("Stream write error") + QStringLiteral(": ") + SystemErrorMessage(EBADF), EBADF);
    }

    // A device stream only goes forward.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override
    {
        // Only the seeks that do not move are allowed, such as asking for the position or seeking
        // to it: after 100 bytes read, (100, soBeginning) returns 100, while (0, soBeginning)
        // throws ESPIPE.
        if ((Origin == soCurrent && Offset == 0) || (Origin == soBeginning && Offset == FPos))
            return FPos;
        throw EStreamError(SystemErrorMessage(ESPIPE), ESPIPE);
    }

    int Handle() const { return FStream->Handle(); }

private:
    std::unique_ptr<IDeviceStream> FStream;
    std::int64_t FPos = 0;
};

} // namespace

// The handle of the underlying device stream; -1 for any stream that is not a device stream.
int DeviceStreamHandle(const TStream& Stream)
{
    const auto* s = dynamic_cast<const TDeviceStream*>(&Stream);
    return s ? s->Handle() : -1;
}

// --- unit helpers -----------------------------------------------------------

void CheckHResult(int hr, const QString& Context)
{
    // Zero and positive codes count as success; only negative ones raise.
    if (hr < 0)
        RaiseHResultError(hr, Tr("Error calling: ") + Context);
}

// The text becomes "Text : system message", or the unknown-code text when knownError rejects hr,
// and the code travels with the exception.
void RaiseHResultError(int hr, const QString& Text)
{
    const QString message = knownError(hr) ? SystemErrorMessage(hr) : Tr("<Unknown error code>");
    throw EOleSysError(Text + QStringLiteral(" : ") + message, hr);
}

// Takes the first element off APath and returns it. For "DCIM/Camera/a.jpg" it returns "DCIM" and
// leaves "Camera/a.jpg". An empty path, or one starting with '/', returns an empty string and
// leaves APath as it was. So "a//b" yields "a" and then an empty element, which callers treat as a
// path that cannot be found.
QString SplitFirstPathElement(QString& APath)
{
    if (APath.isEmpty() || APath.startsWith(u'/'))
        return QString();
    const int slash = APath.indexOf(u'/');
    // Without a slash the whole rest is the element, and APath ends empty.
    if (slash < 0) {
        QString first;
        first.swap(APath);
        return first;
    }
    const QString first = APath.left(slash);
    APath.remove(0, slash + 1);
    return first;
}

// Returns 0 once Source reports the end, or the converted code of the first read or write error. A
// partly written Dest is left to the caller.
int CopyStreamData(TStream& Source, TStream& Dest, std::uint32_t BufferSize)
{
    // A device that names no block size must not make this a loop that
    // reads nothing and calls that a copy.
    const std::int64_t size = BufferSize > 0 ? BufferSize : defaultCopyBlockSize;
    QByteArray buffer(size, Qt::Uninitialized);
    try {
        for (;;) {
            const std::int64_t n = Source.Read(buffer.data(), size);
            // A negative count is taken as the end as well as 0.
            if (n <= 0)
                return 0;
            Dest.WriteBuffer(buffer.constData(), n);
        }
    } catch (const EStreamError& e) {
        // An error without a code of its own is reported as EIO, so a failure never comes back as
        // 0.
        return hresult(e.ErrorCode != 0 ? e.ErrorCode : EIO);
    } catch (const EExtFileStreamError& e) {
        return hresult(e.ErrorCode != 0 ? e.ErrorCode : EIO);
    }
}

namespace {

// A surrogate is kept only when it is half of a high-low pair, looked at from either side.
bool pairedSurrogate(const QString& S, qsizetype I)
{
    return (S[I].isHighSurrogate() && I + 1 < S.size() && S[I + 1].isLowSurrogate())
        || (S[I].isLowSurrogate() && I > 0 && S[I - 1].isHighSurrogate());
}

} // namespace

// Makes a single path element out of a device name. '/' and control characters become '_', and
// unpaired surrogates become U+FFFD, so the length never changes. The pairing is checked in Name,
// which the loop does not change.
QString SafeDeviceFileName(const QString& Name)
{
    QString r = Name;
    for (qsizetype i = 0; i < r.size(); ++i) {
        const QChar c = r[i];
        if (c == u'/' || c.category() == QChar::Other_Control)
            r[i] = u'_';
        else if (c.isSurrogate() && !pairedSurrogate(Name, i))
            r[i] = QChar::ReplacementCharacter;
    }
    // An empty name becomes "_", "." becomes "_" and ".." becomes "__", so the result never names
    // the current or parent folder.
    if (r.isEmpty() || r == QLatin1String(".") || r == QLatin1String(".."))
        r = QString(std::max<qsizetype>(1, r.size()), u'_');
    return r;
}

// Errors are kept in the order they happen; the same object may be listed more than once.
void TErrorList::AddError(const QString& ObjectId, std::uint32_t ErrorCode)
{
    FList.emplace_back(ObjectId, ErrorCode);
}

// --- manager ----------------------------------------------------------------

TPortableDeviceManager::TPortableDeviceManager()
    : TPortableDeviceManager(std::make_shared<TDeviceLayer>())
{
}

// The layer is shared, so a caller can hand in its own device layer.
TPortableDeviceManager::TPortableDeviceManager(std::shared_ptr<TDeviceLayer> Layer)
    : pDeviceManager(std::move(Layer))
{
    // A list that cannot be read leaves it empty here; the program reads it
    // again where it can tell the user why it failed.
    try {
        // A failed listing would otherwise throw out of the constructor.
        Refresh();
    } catch (const EOleSysError&) {
        FDeviceCount = 0;
        FDeviceList.clear();
    }
}

TPortableDeviceManager::~TPortableDeviceManager() = default;

void TPortableDeviceManager::Refresh()
{
    // The count is zeroed before the listing, so a listing that throws reports no devices.
    FDeviceCount = 0;
    std::vector<TDeviceInfo> devices;
    CheckHResult(hresult(pDeviceManager->ListDevices(devices)),
        QStringLiteral("TPortableDeviceManager.Refresh:IDeviceManager.GetDevices: DeviceIDs"));
    FDeviceCount = static_cast<unsigned>(devices.size());
    FDeviceList.clear();
    // The list keeps each device's ID and a record of its name. A name the device cannot report is
    // shown as the unknown-device text, so the list always holds a row for every device that was
    // found.
    for (const TDeviceInfo& d : devices)
        FDeviceList.emplace_back(d.Id,
            std::make_unique<TDeviceData>(
                d.FriendlyName.Error != 0 ? Tr("<Unknown device>") : d.FriendlyName.Text));
}

// At most one device is open at a time: the previous device is closed first, so any pointer
// obtained earlier becomes invalid even when Index is out of range and nullptr comes back. When
// the device constructor throws, no device stays open.
TPortableDevice* TPortableDeviceManager::OpenDevice(int Index)
{
    FCurrentDevice.reset();
    if (Index < 0 || Index >= static_cast<int>(FDeviceList.size()))
        return nullptr;
    FCurrentDevice = std::make_unique<TPortableDevice>(this, FDeviceList[Index].first);
    return FCurrentDevice.get();
}

TPortableDevice* TPortableDeviceManager::GetDevice(int Index)
{
    return OpenDevice(Index);
}

TPortableDevice* TPortableDeviceManager::GetDeviceByName(const QString& DeviceName)
{
    // Only the first FDeviceCount rows are searched; the first name matching without regard to
    // letter case wins, and no match opens nothing (OpenDevice(-1)).
    const int n = std::min(static_cast<int>(FDeviceCount), static_cast<int>(FDeviceList.size()));
    int found = -1;
    for (int i = 0; i < n && found < 0; ++i)
        if (FDeviceList[i].second->FriendlyName.compare(DeviceName, Qt::CaseInsensitive) == 0)
            found = i;
    return OpenDevice(found);
}

TPortableDevice* TPortableDeviceManager::GetDeviceByID(const QString& DeviceID)
{
    int found = -1;
    // IDs are compared without regard to letter case as well.
    for (int i = 0; i < static_cast<int>(FDeviceList.size()) && found < 0; ++i)
        if (FDeviceList[i].first.compare(DeviceID, Qt::CaseInsensitive) == 0)
            found = i;
    return OpenDevice(found);
}

// --- device -----------------------------------------------------------------

TPortableDevice::TPortableDevice(TPortableDeviceManager* AManager, const QString& ADeviceID)
    : FDeviceManager(AManager)
    , FDeviceID(ADeviceID)
{
    // Throws when the device cannot be opened, and then the content and device object are never
    // created.
    CheckHResult(hresult(AManager->pDeviceManager->OpenDevice(ADeviceID, pDevice)),
        QStringLiteral("TPortableDevice.Create:IPortableDevice.Open"));
    FContent = std::make_unique<TPortableDeviceContent>(this);
    // The object for the device itself is made directly from DeviceObjectId, so device properties
    // can be read before the content is refreshed.
    FDeviceObject = std::make_unique<TPortableDeviceObject>(FContent.get(), DeviceObjectId, 0, 0);
}

// The device object points into the content, so it is destroyed first.
TPortableDevice::~TPortableDevice()
{
    FDeviceObject.reset();
    FContent.reset();
}

QString TPortableDevice::deviceText(const TDeviceText& Text, const char* Context) const
{
    // A text the device could not report throws with Context instead of returning empty text.
    CheckHResult(hresult(Text.Error), QString::fromLatin1(Context));
    return Text.Text;
}

QString TPortableDevice::DeviceName() const
{
    return deviceText(
        pDevice->Info().FriendlyName, "TPortableDevice.GetDeviceName:IDeviceManager.GetDeviceFriendlyName");
}

QString TPortableDevice::Manufacturer() const
{
    return deviceText(
        pDevice->Info().Manufacturer, "TPortableDevice.GetDeviceName:IDeviceManager.GetDeviceManufacturer");
}

QString TPortableDevice::Description() const
{
    return deviceText(
        pDevice->Info().Description, "TPortableDevice.GetDeviceName:IDeviceManager.GetDeviceDescription");
}

QString TPortableDevice::deviceString(TDeviceProperty Key) const
{
    // A failed read, or a value of some other type, yields an empty string.
    TPropertyValue v;
    if (FDeviceObject->GetProperty(Key, v) != 0)
        return QString();
    const QString* s = std::get_if<QString>(&v);
    return s ? *s : QString();
}

// Returns nullopt when the read fails or the value is not a 32-bit number, so a missing value can
// be told apart from 0.
std::optional<unsigned> TPortableDevice::deviceNumber(TDeviceProperty Key) const
{
    TPropertyValue v;
    if (FDeviceObject->GetProperty(Key, v) != 0)
        return std::nullopt;
    const std::uint32_t* n = std::get_if<std::uint32_t>(&v);
    return n ? std::optional<unsigned>(*n) : std::nullopt;
}

QString TPortableDevice::Firmware() const
{
    return deviceString(dpFirmwareVersion);
}

QString TPortableDevice::Model() const
{
    return deviceString(dpModel);
}

QString TPortableDevice::Protocol() const
{
    return deviceString(dpProtocol);
}

QString TPortableDevice::SerialNumber() const
{
    return deviceString(dpSerialNumber);
}

std::optional<unsigned> TPortableDevice::PowerSource() const
{
    return deviceNumber(dpPowerSource);
}

std::optional<unsigned> TPortableDevice::PowerLevel() const
{
    return deviceNumber(dpPowerLevel);
}

std::optional<unsigned> TPortableDevice::DeviceType() const
{
    return deviceNumber(dpDeviceType);
}

QString TPortableDevice::PowerSourceAsString() const
{
    // A missing value maps to ~0u, which falls through to the empty text, as does any source
    // number not handled here.
    switch (PowerSource().value_or(~0u)) {
    case 0:
        return Tr("Battery");
    case 1:
        return Tr("External");
    default:
        return QString();
    }
}

QString TPortableDevice::DeviceTypeAsString() const
{
    // A missing or unlisted type number yields empty text.
    switch (DeviceType().value_or(~0u)) {
    case 0:
        return Tr("Generic");
    case 1:
        return Tr("Camera");
    case 2:
        return Tr("Media Player");
    case 3:
        return Tr("Phone");
    case 4:
        return Tr("Video");
    case 5:
        return Tr("Personal Information Manager");
    case 6:
        return Tr("Audio Recorder");
    default:
        return QString();
    }
}

// --- content ----------------------------------------------------------------

TPortableDeviceContent::TPortableDeviceContent(TPortableDevice* ADevice)
    : FDevice(ADevice)
{
}

TPortableDeviceContent::~TPortableDeviceContent() = default;

// Reads the whole tree again from the device object and returns false when any object could not be
// read; those objects are listed in FErrorObjects. The callback is called for each object as it is
// added.
bool TPortableDeviceContent::Refresh(const TFindObjects& ACallBack)
{
    FObjectList.clear();
    FLines.clear();
    FErrorObjects.Clear();
    FFindCallback = ACallBack;
    // The guard clears the callback however the walk ends, including by an exception, so no
    // callback outlives this call.
    struct TClear {
        TFindObjects& Callback;
        ~TClear() { Callback = nullptr; }
    } clear { FFindCallback };
    return ReadObjectTree(DeviceObjectId, nullptr);
}

// Each object is added before its children, so an index is its position in a depth-first walk:
// device 0, its first storage 1, that storage's first folder 2, and so on. Levels count down from
// the device at 0.
bool TPortableDeviceContent::ReadObjectTree(const QString& AObjectID, TPortableDeviceObject* AParent)
{
    const int parentIndex = AParent ? AParent->Index() : -1;
    const int level = AParent ? AParent->Level() + 1 : 0;
    const int line = ObjectCount();
    FObjectList.emplace_back(
        AObjectID, std::make_unique<TPortableDeviceObject>(this, AObjectID, parentIndex, level));
    TPortableDeviceObject* obj = FObjectList.back().second.get();
    // IDs are looked up in lower case, so an ID that differs only in letter case counts as one
    // already read.
    FLines.insert(AObjectID.toLower(), line);
    // The callback sees each object before its children are read.
    if (FFindCallback)
        FFindCallback(line, AObjectID);
    obj->FIndex = line;
    if (AParent)
        AParent->AddChild(line);
    // Below the depth limit the object stays in the list, but its children are not read and it is
    // logged with ELOOP.
    if (level >= maxTreeDepth) {
        FErrorObjects.AddError(AObjectID, static_cast<std::uint32_t>(hresult(ELOOP)));
        return false;
    }
    QStringList children;
    // A folder whose children cannot be listed is kept without children and logged; its siblings
    // are still read.
    if (const int rc = FDevice->pDevice->EnumObjects(AObjectID, children); rc != 0) {
        FErrorObjects.AddError(AObjectID, static_cast<std::uint32_t>(hresult(rc)));
        return false;
    }
    bool result = true;
    for (const QString& child : children) {
        // An object the device names twice, or an ancestor named as a
        // child, is read once: a loop would never end.
        if (child.isEmpty() || FLines.contains(child.toLower()))
            continue;
        // A failure deeper down makes the result false but does not stop the walk.
        if (!ReadObjectTree(child, obj))
            result = false;
    }
    return result;
}

TPortableDeviceObject* TPortableDeviceContent::GetObject(int Index) const
{
    if (Index < 0 || Index >= ObjectCount())
        return nullptr;
    return FObjectList[Index].second.get();
}

// AIndex is both the start and the result: the search begins at AIndex (never below 0), stops on
// the first match with AIndex pointing at it, and without a match leaves AIndex at ObjectCount. To
// go on, a caller adds 1 before calling again.
TPortableDeviceObject* TPortableDeviceContent::FindNextObject(TObjectType AObjectType, int& AIndex) const
{
    for (AIndex = std::max(AIndex, 0); AIndex < ObjectCount(); ++AIndex)
        if (FObjectList[AIndex].second->ObjectType() == AObjectType)
            return FObjectList[AIndex].second.get();
    AIndex = ObjectCount();
    return nullptr;
}

TPortableDeviceObject* TPortableDeviceContent::DeviceObject() const
{
    int i = 0;
    return FindNextObject(otDevice, i);
}

int TPortableDeviceContent::CountObjects(TObjectType AObjectType) const
{
    int n = 0;
    for (const auto& line : FObjectList)
        if (line.second->ObjectType() == AObjectType)
            ++n;
    return n;
}

int TPortableDeviceContent::RootCount() const
{
    return CountObjects(otRoot);
}

int TPortableDeviceContent::FolderCount() const
{
    return CountObjects(otFolder);
}

// The Index-th storage counted from 0: with storages at indices 1 and 5, Index 1 returns the
// object at 5, and Index 2 returns nullptr.
TPortableDeviceObject* TPortableDeviceContent::GetRootObject(int Index) const
{
    if (Index < 0)
        return nullptr;
    int i = 0;
    while (TPortableDeviceObject* obj = FindNextObject(otRoot, i)) {
        if (Index-- == 0)
            return obj;
        ++i;
    }
    return nullptr;
}

TPortableDeviceObject* TPortableDeviceContent::GetObjectByID(const QString& AObjectID) const
{
    // An unknown ID becomes index -1 and so nullptr.
    return GetObject(FLines.value(AObjectID.toLower(), -1));
}

// The first path element is matched against the storages by display name, and the rest one element
// at a time against child object names. Any element that cannot be found, or that is empty, gives
// nullptr.
TPortableDeviceObject* TPortableDeviceContent::GetObjectByPath(QString APath) const
{
    const QString first = SplitFirstPathElement(APath);
    if (first.isEmpty())
        return nullptr;
    // "dcim" names its own folder when the device holds both "DCIM" and
    // "dcim".
    TPortableDeviceObject* obj = nullptr;
    // A storage whose name matches exactly is preferred over one that matches only without regard
    // to letter case.
    for (const Qt::CaseSensitivity cs : { Qt::CaseSensitive, Qt::CaseInsensitive }) {
        int i = 0;
        while (TPortableDeviceObject* root = FindNextObject(otRoot, i)) {
            if (root->DisplayName().compare(first, cs) == 0) {
                obj = root;
                break;
            }
            ++i;
        }
        if (obj)
            break;
    }
    while (obj && !APath.isEmpty()) {
        const QString name = SplitFirstPathElement(APath);
        if (name.isEmpty())
            return nullptr;
        // Children are matched by ObjectName, not by DisplayName as the storages are.
        obj = obj->GetChildByName(name);
    }
    return obj;
}

int TPortableDeviceContent::GetObjectIndexByPath(const QString& APath) const
{
    const TPortableDeviceObject* obj = GetObjectByPath(APath);
    return obj ? obj->Index() : -1;
}

// --- object -----------------------------------------------------------------

TPortableDeviceObject::TPortableDeviceObject(
    TPortableDeviceContent* AContent, const QString& AObjectID, int AParentIndex, int ALevel)
    : FObjectID(AObjectID)
    , FContent(AContent)
    , FParentIndex(AParentIndex)
    , FLevel(ALevel)
{
}

IDevice& TPortableDeviceObject::device() const
{
    return *FContent->Device()->pDevice;
}

int TPortableDeviceObject::GetProperty(TDeviceProperty Key, TPropertyValue& Value) const
{
    return hresult(device().GetProperty(FObjectID, Key, Value));
}

// A value that was read is kept, also as an empty string when it had the wrong type; a failed read
// is not kept, so the next call asks the device again.
QString TPortableDeviceObject::cachedText(std::optional<QString>& Cache, TDeviceProperty Key) const
{
    if (Cache)
        return *Cache;
    TPropertyValue v;
    if (GetProperty(Key, v) != 0)
        return QString();
    const QString* s = std::get_if<QString>(&v);
    Cache = s ? *s : QString();
    return *Cache;
}

QString TPortableDeviceObject::ParentID() const
{
    return cachedText(FParentID, dpParentId);
}

QString TPortableDeviceObject::ObjectName() const
{
    return cachedText(FObjectName, dpName);
}

QString TPortableDeviceObject::OriginalName() const
{
    return cachedText(FOriginalName, dpOriginalFileName);
}

TContentType TPortableDeviceObject::ContentType() const
{
    if (FContentType)
        return *FContentType;
    TPropertyValue v;
    // A type that cannot be read now may be read later.
    if (GetProperty(dpContentType, v) != 0)
        return ctUnspecified;
    const TContentType* t = std::get_if<TContentType>(&v);
    FContentType = t ? *t : ctUnspecified;
    return *FContentType;
}

TObjectFormat TPortableDeviceObject::ObjectFormat() const
{
    if (!FObjectFormat) {
        TPropertyValue v;
        // Unlike the content type, a format that cannot be read is kept as ofUnknown and is never
        // asked for again.
        const TObjectFormat* f = GetProperty(dpFormat, v) == 0 ? std::get_if<TObjectFormat>(&v) : nullptr;
        FObjectFormat = f ? *f : ofUnknown;
    }
    return *FObjectFormat;
}

QString TPortableDeviceObject::ObjectExtension() const
{
    return FormatExtension(ObjectFormat());
}

// A functional object is the device when it has no parent and a storage otherwise. Any other type
// number t counts as a file only when bit t of fileContentTypes is set; numbers outside 0 to 31
// are unknown.
TObjectType TPortableDeviceObject::ObjectType() const
{
    const TContentType type = ContentType();
    if (type == ctFunctionalObject)
        return ParentID().isEmpty() ? otDevice : otRoot;
    if (type == ctFolder)
        return otFolder;
    // The type comes from the device: any number may arrive.
    const int t = static_cast<int>(type);
    return t >= 0 && t < 32 && (fileContentTypes >> t & 1) ? otFile : otUnknown;
}

// Files prefer their original file name and other objects their object name, each falling back on
// the other. Without either, the ID is used, with ".data" added for a file.
QString TPortableDeviceObject::DisplayName() const
{
    const bool file = ObjectType() == otFile;
    QString name = file ? OriginalName() : ObjectName();
    if (name.isEmpty())
        name = file ? ObjectName() : OriginalName();
    if (name.isEmpty())
        name = file ? FObjectID + QStringLiteral(".data") : FObjectID;
    return name;
}

// Joins the display names from this object up to the level below the device object, such as
// "Storage/DCIM/a.jpg", the form that GetObjectByPath reads. The walk stops early at a parent that
// is not in the list.
QString TPortableDeviceObject::Path() const
{
    QString path = DisplayName();
    QString parent = ParentID();
    // A device can name its parents in a loop: no object is visited twice.
    QSet<QString> visited { FObjectID.toLower() };
    while (!parent.isEmpty() && parent.compare(DeviceObjectId, Qt::CaseInsensitive) != 0) {
        const TPortableDeviceObject* obj = FContent->GetObjectByID(parent);
        if (!obj || visited.contains(obj->FObjectID.toLower()))
            break;
        visited.insert(obj->FObjectID.toLower());
        path = obj->DisplayName() + u'/' + path;
        parent = obj->ParentID();
    }
    return path;
}

// When the date is missing or cannot be converted, the current local time is returned instead,
// never an error.
TDateTime TPortableDeviceObject::dateProperty(TDeviceProperty Key) const
{
    TPropertyValue v;
    if (GetProperty(Key, v) == 0)
        if (const TDeviceTime* t = std::get_if<TDeviceTime>(&v)) {
            TDateTime dt = 0;
            if (FileTimeToLocalDateTime(t->FileTime, dt))
                return dt;
        }
    return FileTimeToLocalDateTimeDef(CurrentFileTime());
}

TDateTime TPortableDeviceObject::CreationTime() const
{
    return dateProperty(dpDateCreated);
}

TDateTime TPortableDeviceObject::LastWriteTime() const
{
    return dateProperty(dpDateModified);
}

// Returns the device's time unconverted; on false none of the outputs are touched.
bool TPortableDeviceObject::LastWriteFileTime(TFileTime& FileTime, int& Ns, bool* LocalTime) const
{
    TPropertyValue v;
    const TDeviceTime* t = GetProperty(dpDateModified, v) == 0 ? std::get_if<TDeviceTime>(&v) : nullptr;
    if (!t)
        return false;
    FileTime = t->FileTime;
    Ns = t->Ns;
    if (LocalTime)
        *LocalTime = t->LocalTime;
    return true;
}

// Keeps only the lower 12 bits of the mode, which hold the permission, set-ID and sticky bits.
std::optional<unsigned> TPortableDeviceObject::Permissions() const
{
    TPropertyValue v;
    if (GetProperty(dpPermissions, v) != 0)
        return std::nullopt;
    const std::uint32_t* n = std::get_if<std::uint32_t>(&v);
    return n ? std::optional<unsigned>(*n & 07777) : std::nullopt;
}

// A missing or unreadable size is 0.
std::int64_t TPortableDeviceObject::Size() const
{
    TPropertyValue v;
    if (GetProperty(dpSize, v) != 0)
        return 0;
    const std::uint64_t* n = std::get_if<std::uint64_t>(&v);
    if (!n)
        return 0;
    // A size beyond what a signed count holds would turn negative, and a
    // negative size copies nothing.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(*n, std::numeric_limits<std::int64_t>::max()));
}

// The count is taken on the first call and then kept.
int TPortableDeviceObject::ChildCount() const
{
    if (FChildCount < 0)
        FChildCount = static_cast<int>(FChildObjects.size());
    return FChildCount;
}

TPortableDeviceObject* TPortableDeviceObject::GetChild(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(FChildObjects.size()))
        return nullptr;
    return FContent->GetObject(FChildObjects[Index]);
}

void TPortableDeviceObject::AddChild(int AIndex)
{
    FChildObjects.push_back(AIndex);
}

namespace {

// The child whose name Name gives is the one of that very name, else the
// first of another letter case.
template <typename TNameOf>
TPortableDeviceObject* childNamed(
    const TPortableDeviceContent& Content, const std::vector<int>& Lines, const QString& Name, TNameOf NameOf)
{
    // An exact match returns at once, even after an earlier child that matched only without regard
    // to letter case: with children "Dcim" and "dcim", "dcim" gives the second. Otherwise the
    // first such case-blind match is returned.
    TPortableDeviceObject* folded = nullptr;
    for (const int line : Lines) {
        TPortableDeviceObject* obj = Content.GetObject(line);
        if (!obj)
            continue;
        const QString name = NameOf(*obj);
        if (name == Name)
            return obj;
        if (!folded && name.compare(Name, Qt::CaseInsensitive) == 0)
            folded = obj;
    }
    return folded;
}

} // namespace

TPortableDeviceObject* TPortableDeviceObject::GetChildByName(const QString& AName) const
{
    return childNamed(
        *FContent, FChildObjects, AName, [](const TPortableDeviceObject& O) { return O.ObjectName(); });
}

TPortableDeviceObject* TPortableDeviceObject::GetChildByOriginalName(const QString& AName) const
{
    return childNamed(
        *FContent, FChildObjects, AName, [](const TPortableDeviceObject& O) { return O.OriginalName(); });
}

// Always false, whatever property is asked about.
bool TPortableDeviceObject::CanWriteProperty(TObjectProperty ObjectProperty) const
{
    // The device layer only reads.
    return false;
}

// Resets the data first, so a failure returns a nonzero code and leaves no stream. The block size
// may be 0; CopyStreamData then uses its default.
int TPortableDeviceObject::GetFileStream(TFileStreamData& AStreamData) const
{
    AStreamData.Reset();
    std::unique_ptr<IDeviceStream> stream;
    std::uint32_t blockSize = 0;
    if (const int rc = device().OpenStream(FObjectID, stream, blockSize); rc != 0)
        return hresult(rc);
    AStreamData.FileStream = std::make_shared<TDeviceStream>(std::move(stream));
    AStreamData.BufferSize = blockSize;
    return 0;
}

// Fills in name, size and times for any object. Folders come back as directories with no stream,
// and a file's stream is opened only when AGetStream is set; the result is otherwise 0.
int TPortableDeviceObject::GetFileData(TFileData& AFileData, bool AGetStream) const
{
    AFileData.Reset();
    AFileData.FileName = DisplayName();
    AFileData.FileSize = Size();
    // The device's creation date is not read: the copy keeps the record's own.
    AFileData.TimeStamps = MakeFileTimestamps(AFileData.CreationDateTime(), LastWriteTime());
    // The device's time as it is: through local time and back, a time in
    // the hour a clock turned back twice would come out an hour off.
    TFileTime exact = 0;
    int ns = 0;
    if (LastWriteFileTime(exact, ns)) {
        // The access time is set to the exact write time as well, so both keep the device's
        // nanoseconds.
        AFileData.TimeStamps.LastWriteTime = AFileData.TimeStamps.LastAccessTime = exact;
        AFileData.TimeStamps.LastWriteNs = AFileData.TimeStamps.LastAccessNs = ns;
    }
    if (ObjectType() != otFile) {
        AFileData.FileAttr = FileAttributes::faDirectory;
        return 0;
    }
    AFileData.FileAttr = FileAttributes::faNormal;
    return AGetStream ? GetFileStream(AFileData.StreamData) : 0;
}

int TPortableDeviceObject::CopyToFile(const QString& AFilename) const
{
    TFileStreamData data;
    // Throws when the stream cannot be opened; copy and commit errors come back as codes instead.
    CheckHResult(GetFileStream(data),
        QStringLiteral("TPortableDeviceObject.GetProperty:IPortableDeviceResources.GetStream"));
    try {
        TSafeFileStream dest(AFilename);
        // A failed copy returns before Commit, so the target is committed only after every byte
        // has been copied.
        if (const int rc = CopyStreamData(*data.FileStream, dest, data.BufferSize); rc != 0)
            return rc;
        return hresult(dest.Commit());
    } catch (const EExtFileStreamError& e) {
        return hresult(e.ErrorCode != 0 ? e.ErrorCode : EIO);
    }
}

// Adds the extension of the object's format only when the name has none and the format has one:
// "IMG_1" with a JPEG format becomes "IMG_1.jpg", while "a.png" stays as it is.
QString TPortableDeviceObject::AddNameExtension(const QString& AFilename) const
{
    const QString ext = ObjectExtension();
    if (ext.isEmpty() || !GetExt(AFilename).isEmpty())
        return AFilename;
    return AFilename + u'.' + ext;
}
