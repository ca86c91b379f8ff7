// The libmtp backend: MTP devices on USB that no gvfs mount holds. libmtp
// handles are not thread-safe, so every call on a device, from the device
// object or from one of its streams, holds the device's lock.
#include "FileNames.h"
#include "GvfsDevices.h"
#include "OwnedFd.h"
#include "PortableDevices.h"
#include "XdgDirs.h"

#include "FileSearch.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include <libmtp.h>

namespace PortableDevices {

namespace {

// A read of a partial object is one USB transfer; larger ones only make the
// owner's calls wait longer.
constexpr std::uint32_t partialReadSize = 0x80000;

// LIBMTP_Init runs once per process however many threads reach detect; call_once makes later
// callers wait until the first call has finished.
void initLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { LIBMTP_Init(); });
}

// Takes over a malloc'd string from libmtp and frees it even when it is empty. Null gives an empty
// text, which deviceProperty reports as ENODATA.
QString takeText(char* Text)
{
    const QString s = Text ? QString::fromUtf8(Text).trimmed() : QString();
    std::free(Text);
    return s;
}

// Owns the array that LIBMTP_Detect_Raw_Devices allocates and frees it when the holder leaves
// scope. Pointers into List, such as the one OpenDevice passes to libmtp, are used only inside
// that scope.
struct TRawDevices {
    LIBMTP_raw_device_t* List = nullptr;
    int Count = 0;
    ~TRawDevices() { std::free(List); }
};

// The devices on the bus, sorted by bus and device number. No device, and
// no access to USB at all, both mean none.
void detect(TRawDevices& Raw)
{
    // On failure Count is forced to 0, so the sort below runs on an empty range and callers see no
    // devices.
    initLibrary();
    if (LIBMTP_Detect_Raw_Devices(&Raw.List, &Raw.Count) != LIBMTP_ERROR_NONE || !Raw.List)
        Raw.Count = 0;
    // The sort gives the fixed device order the layer promises: devices at (bus 2, dev 5), (1, 9)
    // and (1, 3) come out as (1, 3), (1, 9), (2, 5).
    std::sort(Raw.List, Raw.List + Raw.Count, [](const LIBMTP_raw_device_t& a, const LIBMTP_raw_device_t& b) {
        return a.bus_location != b.bus_location ? a.bus_location < b.bus_location : a.devnum < b.devnum;
    });
}

// Bus 1, device 4 gives "1-4". The id names a bus position, and OpenDevice matches it against a
// fresh detection.
QString rawId(const LIBMTP_raw_device_t& Raw)
{
    return QStringLiteral("%1-%2").arg(Raw.bus_location).arg(Raw.devnum);
}

// Names come from libmtp's device table entry. If vendor and product are both empty, the trimmed
// join is empty too, and the hex ids take over: vendor_id 0x1234 and product_id 0xab give "MTP
// 1234:00ab".
TDeviceInfo rawInfo(const LIBMTP_raw_device_t& Raw)
{
    TDeviceInfo info;
    info.Id = rawId(Raw);
    const QString vendor = QString::fromUtf8(Raw.device_entry.vendor).trimmed();
    const QString product = QString::fromUtf8(Raw.device_entry.product).trimmed();
    info.Manufacturer.Text = vendor;
    info.Description.Text = product;
    info.FriendlyName.Text = (vendor + u' ' + product).trimmed();
    if (info.FriendlyName.Text.isEmpty())
        info.FriendlyName.Text = QStringLiteral("MTP %1:%2")
                                     .arg(Raw.device_entry.vendor_id, 4, 16, QChar(u'0'))
                                     .arg(Raw.device_entry.product_id, 4, 16, QChar(u'0'));
    return info;
}

// Reads at most 256 bytes. An unreadable or missing file gives an empty text, which toUInt turns
// into 0.
QString sysfsText(const QString& Path)
{
    QFile f(Path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.read(256)).trimmed() : QString();
}

// The serial number the kernel read from the device at Bus and Number.
QString usbSerial(std::uint32_t Bus, std::uint8_t Number)
{
    // Every entry under the folder is tried. Entries without busnum or devnum read as 0. The
    // result is empty when nothing matches or the matching device has no serial file.
    const QString root = QStringLiteral("/sys/bus/usb/devices/");
    for (const QString& dev : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (sysfsText(root + dev + QStringLiteral("/busnum")).toUInt() == Bus
            && sysfsText(root + dev + QStringLiteral("/devnum")).toUInt() == Number)
            return sysfsText(root + dev + QStringLiteral("/serial"));
    }
    return QString();
}

// gvfs names its mounts by bus address or by vendor, model and serial.
bool heldByGvfs(const LIBMTP_raw_device_t& Raw, const QStringList& Hosts)
{
    // With no gvfs mounts nothing can be held, and returning here also saves the sysfs scan.
    if (Hosts.isEmpty())
        return false;
    // Bus 1, device 4 gives "[usb:001,004]", the address form of the hosts GvfsDeviceHosts
    // returns.
    const QString address = QStringLiteral("[usb:%1,%2]")
                                .arg(Raw.bus_location, 3, 10, QChar(u'0'))
                                .arg(Raw.devnum, 3, 10, QChar(u'0'));
    if (Hosts.contains(address))
        return true;
    // Falls back to the serial, which a host ends with after vendor and model: host
    // "Acme_Player_ABC123" matches serial "ABC123". An empty serial returns before the loop, so it
    // can never match a host that merely ends in '_'.
    const QString serial = usbSerial(Raw.bus_location, Raw.devnum);
    if (serial.isEmpty())
        return false;
    for (const QString& host : Hosts)
        if (host == serial || host.endsWith(u'_' + serial))
            return true;
    return false;
}

void classify(const LIBMTP_file_t& File, TContentType& Type, TObjectFormat& Format)
{
    struct TKind {
        LIBMTP_filetype_t FileType;
        TContentType Type;
        TObjectFormat Format;
    };
    static const TKind kinds[] = {
        { LIBMTP_FILETYPE_WAV, ctAudio, ofWave },
        { LIBMTP_FILETYPE_MP3, ctAudio, ofMp3 },
        { LIBMTP_FILETYPE_WMA, ctAudio, ofWma },
        { LIBMTP_FILETYPE_OGG, ctAudio, ofOgg },
        { LIBMTP_FILETYPE_AUDIBLE, ctAudio, ofAudible },
        { LIBMTP_FILETYPE_MP4, ctVideo, ofMp4 },
        { LIBMTP_FILETYPE_UNDEF_AUDIO, ctAudio, ofUnknown },
        { LIBMTP_FILETYPE_WMV, ctVideo, ofWmv },
        { LIBMTP_FILETYPE_AVI, ctVideo, ofAvi },
        { LIBMTP_FILETYPE_MPEG, ctVideo, ofMpeg },
        { LIBMTP_FILETYPE_ASF, ctVideo, ofAdvStream },
        { LIBMTP_FILETYPE_QT, ctVideo, ofUnknown },
        { LIBMTP_FILETYPE_UNDEF_VIDEO, ctVideo, ofUnknown },
        { LIBMTP_FILETYPE_JPEG, ctImage, ofExif },
        { LIBMTP_FILETYPE_JFIF, ctImage, ofJpgInterchange },
        { LIBMTP_FILETYPE_TIFF, ctImage, ofTiff },
        { LIBMTP_FILETYPE_BMP, ctImage, ofBmp },
        { LIBMTP_FILETYPE_GIF, ctImage, ofGif },
        { LIBMTP_FILETYPE_PICT, ctImage, ofPict },
        { LIBMTP_FILETYPE_PNG, ctImage, ofPng },
        { LIBMTP_FILETYPE_VCALENDAR1, ctCalendar, ofVCalendar },
        { LIBMTP_FILETYPE_VCALENDAR2, ctCalendar, ofICalendar },
        { LIBMTP_FILETYPE_VCARD2, ctContact, ofVCard2 },
        { LIBMTP_FILETYPE_VCARD3, ctContact, ofVCard3 },
        { LIBMTP_FILETYPE_WINDOWSIMAGEFORMAT, ctImage, ofWinImg },
        { LIBMTP_FILETYPE_WINEXEC, ctProgram, ofExecutable },
        { LIBMTP_FILETYPE_TEXT, ctDocument, ofText },
        { LIBMTP_FILETYPE_HTML, ctDocument, ofHtml },
        { LIBMTP_FILETYPE_FIRMWARE, ctGenericFile, ofUnknown },
        { LIBMTP_FILETYPE_AAC, ctAudio, ofAdvAudioCoding },
        { LIBMTP_FILETYPE_MEDIACARD, ctGenericFile, ofUnknown },
        { LIBMTP_FILETYPE_FLAC, ctAudio, ofFlac },
        { LIBMTP_FILETYPE_MP2, ctAudio, ofMp2 },
        { LIBMTP_FILETYPE_M4A, ctAudio, ofM4a },
        { LIBMTP_FILETYPE_DOC, ctDocument, ofMSWord },
        { LIBMTP_FILETYPE_XML, ctDocument, ofXml },
        { LIBMTP_FILETYPE_XLS, ctDocument, ofMSExel },
        { LIBMTP_FILETYPE_PPT, ctDocument, ofMSPowerpoint },
        { LIBMTP_FILETYPE_MHT, ctDocument, ofCompiledHtml },
        { LIBMTP_FILETYPE_JP2, ctImage, ofJp2 },
        { LIBMTP_FILETYPE_JPX, ctImage, ofJpX },
        // Abstract objects without data of their own.
        { LIBMTP_FILETYPE_ALBUM, ctAudioAlbum, ofUnknown },
        { LIBMTP_FILETYPE_PLAYLIST, ctPlayList, ofUnknown },
    };
    // Linear search; the first entry with the file's libmtp type decides. A type not in the table,
    // including libmtp's unknown type, falls through to the name's extension.
    for (const TKind& k : kinds)
        if (k.FileType == File.filetype) {
            Type = k.Type;
            Format = k.Format;
            return;
        }
    // Phones call most of their files "unknown"; the name tells more.
    ClassifyFileName(QString::fromUtf8(File.filename), Type, Format);
}

// Shared by the device object and each of its streams, so the libmtp device is released only when
// the last of them goes. Lock serializes every libmtp call on Device.
struct THandle {
    std::mutex Lock;
    LIBMTP_mtpdevice_t* Device = nullptr;
    ~THandle()
    {
        if (Device)
            LIBMTP_Release_Device(Device);
    }
};

class TMtpStream : public IDeviceStream {
public:
    // Partial chooses the read strategy once, from the device's capability at OpenStream time.
    TMtpStream(std::shared_ptr<THandle> Handle, std::uint32_t Object, bool Partial)
        : FHandle(std::move(Handle))
        , FObject(Object)
        , FPartial(Partial)
    {
    }

    int Read(void* Buffer, std::size_t Count, std::size_t& Done) override
    {
        // Cleared first so that every failure path leaves Done at 0.
        Done = 0;
        return FPartial ? readPartial(static_cast<unsigned char*>(Buffer), Count, Done)
                        : readFetched(static_cast<char*>(Buffer), Count, Done);
    }

private:
    int readPartial(unsigned char* Buffer, std::size_t Count, std::size_t& Done)
    {
        // The lock is held for the whole Read, so device calls from other threads wait until all
        // chunks are in. partialReadSize bounds each single request.
        std::lock_guard<std::mutex> lock(FHandle->Lock);
        std::size_t got = 0;
        while (got < Count) {
            // Each request asks for at most partialReadSize bytes: Count 0x120000 is fetched as
            // 0x80000, 0x80000 and 0x20000.
            const auto ask = static_cast<std::uint32_t>(std::min<std::size_t>(Count - got, partialReadSize));
            unsigned char* data = nullptr;
            unsigned int size = 0;
            const int rc = LIBMTP_GetPartialObject(FHandle->Device, FObject, FPos + got, ask, &data, &size);
            // On failure the bytes already copied in this call are not counted: FPos and Done stay
            // unchanged and the caller gets EIO.
            if (rc != 0) {
                std::free(data);
                // Empties libmtp's error stack so that this failure does not linger into a later
                // call on the same device.
                LIBMTP_Clear_Errorstack(FHandle->Device);
                return EIO;
            }
            // Copies no more than was asked, even if the device returns more, so the write never
            // passes Buffer + Count.
            size = std::min<unsigned int>(size, ask);
            if (size > 0)
                std::memcpy(Buffer + got, data, size);
            std::free(data);
            // A zero-length answer means the end of the object; Done then reports fewer than Count
            // bytes.
            if (size == 0)
                break;
            got += size;
        }
        FPos += got;
        Done = got;
        return 0;
    }

    // Devices without partial reads give a file only whole: it goes to an
    // unnamed file in the private temporary folder on the first read.
    int readFetched(char* Buffer, std::size_t Count, std::size_t& Done)
    {
        // A negative descriptor means the object has not been fetched yet. If fetching fails,
        // FTemp stays unset and the next Read starts the whole download again.
        if (FTemp.get() < 0) {
            QByteArray name = EncodeFileName(XdgDirs::PrivateTempDir() + QStringLiteral("/mtp-XXXXXX"));
            // mkostemp replaces the XXXXXX in name and creates the file. Unlinking it at once
            // means the file has no name, and its space is freed when the descriptor closes, at
            // the latest when the process exits.
            TOwnedFd fd(::mkostemp(name.data(), O_CLOEXEC));
            if (fd.get() < 0)
                return errno;
            ::unlink(name.constData());
            // Only the download takes the device lock; creating the temporary file does not.
            std::lock_guard<std::mutex> lock(FHandle->Lock);
            if (LIBMTP_Get_File_To_File_Descriptor(FHandle->Device, FObject, fd.get(), nullptr, nullptr)
                != 0) {
                LIBMTP_Clear_Errorstack(FHandle->Device);
                return EIO;
            }
            // The download leaves the offset at the end of the file, so it is rewound before the
            // first read.
            if (::lseek(fd.get(), 0, SEEK_SET) != 0)
                return errno;
            FTemp = std::move(fd);
        }
        // Once the object has been fetched, reads touch only the temporary file and never take the
        // device lock.
        return ReadAll(FTemp.get(), Buffer, Count, Done);
    }

    std::shared_ptr<THandle> FHandle;
    std::uint32_t FObject;
    bool FPartial;
    // The object offset of the next partial read; the fetched path does not use it.
    std::uint64_t FPos = 0;
    TOwnedFd FTemp;
};

class TMtpDevice : public IDevice {
public:
    // Builds one entry per storage from the list that OpenDevice asked libmtp to fill. A storage
    // with id 0x10001 and no description or volume name is called "Storage 00010001" and gets the
    // id "s00010001". Its handle is the files-and-folders root, so listing it returns its top
    // level.
    TMtpDevice(std::shared_ptr<THandle> Handle, TDeviceInfo Info)
        : FHandle(std::move(Handle))
        , FInfo(std::move(Info))
    {
        for (LIBMTP_devicestorage_t* s = FHandle->Device->storage; s; s = s->next) {
            TEntry e;
            e.ParentId = DeviceObjectId;
            e.Storage = s->id;
            e.Handle = LIBMTP_FILES_AND_FOLDERS_ROOT;
            e.IsStorage = true;
            e.Name = QString::fromUtf8(s->StorageDescription).trimmed();
            if (e.Name.isEmpty())
                e.Name = QString::fromUtf8(s->VolumeIdentifier).trimmed();
            if (e.Name.isEmpty())
                e.Name = QStringLiteral("Storage %1").arg(s->id, 8, 16, QChar(u'0'));
            const QString id = QStringLiteral("s%1").arg(s->id, 8, 16, QChar(u'0'));
            FStorages << id;
            FEntries.insert(id, e);
        }
    }

    const TDeviceInfo& Info() const override { return FInfo; }

    // Object entries exist only after their parent has been listed, so an object id can be used
    // only after EnumObjects ran on its parent. A file's entry gives no children and returns 0.
    int EnumObjects(const QString& ParentId, QStringList& Children) override
    {
        Children.clear();
        if (ParentId.compare(DeviceObjectId, Qt::CaseInsensitive) == 0) {
            Children = FStorages;
            return 0;
        }
        const auto it = FEntries.constFind(ParentId);
        if (it == FEntries.constEnd())
            return ENOENT;
        if (!it->IsStorage && !it->IsFolder)
            return 0;
        const std::uint32_t storage = it->Storage;
        std::lock_guard<std::mutex> lock(FHandle->Lock);
        // Cleared before the call so that the check below sees only errors from this listing.
        LIBMTP_Clear_Errorstack(FHandle->Device);
        LIBMTP_file_t* files = LIBMTP_Get_Files_And_Folders(FHandle->Device, storage, it->Handle);
        // An empty folder and a failure both give no list; the error stack
        // tells them apart.
        if (!files && LIBMTP_Get_Errorstack(FHandle->Device)) {
            LIBMTP_Clear_Errorstack(FHandle->Device);
            return EIO;
        }
        // Each node's data is copied into an entry and the node is freed; next is saved first
        // because destroying the node invalidates it. Listing the same folder again replaces the
        // entries with the same id.
        while (files) {
            LIBMTP_file_t* next = files->next;
            TEntry e;
            e.ParentId = ParentId;
            e.Storage = storage;
            e.Handle = files->item_id;
            e.IsFolder = files->filetype == LIBMTP_FILETYPE_FOLDER;
            e.Name = QString::fromUtf8(files->filename);
            e.Size = files->filesize;
            e.Modified = files->modificationdate;
            if (e.IsFolder) {
                e.Type = ctFolder;
                e.Format = ofPropsOnly;
            } else {
                classify(*files, e.Type, e.Format);
            }
            // Item 0x2a gives "o0000002a". The 'o' and 's' prefixes keep object ids apart from
            // storage ids with the same number.
            const QString id = QStringLiteral("o%1").arg(files->item_id, 8, 16, QChar(u'0'));
            FEntries.insert(id, e);
            Children << id;
            LIBMTP_destroy_file_t(files);
            files = next;
        }
        return 0;
    }

    // Storage, folder and file properties come from the entries cached during listing, without a
    // device call; only the device object queries the device, in deviceProperty.
    int GetProperty(const QString& ObjectId, TDeviceProperty Key, TPropertyValue& Value) override
    {
        Value = std::monostate();
        if (ObjectId.compare(DeviceObjectId, Qt::CaseInsensitive) == 0)
            return deviceProperty(Key, Value);
        const auto it = FEntries.constFind(ObjectId);
        if (it == FEntries.constEnd())
            return ENOENT;
        const TEntry& e = *it;
        const bool file = !e.IsStorage && !e.IsFolder;
        switch (Key) {
        case dpParentId:
            Value = e.ParentId;
            return 0;
        case dpName:
            Value = e.Name;
            return 0;
        case dpOriginalFileName:
            if (!file)
                return ENODATA;
            Value = e.Name;
            return 0;
        case dpContentType:
            Value = e.IsStorage ? ctFunctionalObject : e.Type;
            return 0;
        case dpFormat:
            Value = e.IsStorage ? ofPropsOnly : e.Format;
            return 0;
        case dpSize:
            if (!file)
                return ENODATA;
            Value = e.Size;
            return 0;
        case dpDateModified:
            // A modification time of 0 or less is treated as unknown rather than as a moment.
            if (e.IsStorage || e.Modified <= 0)
                return ENODATA;
            Value = TDeviceTime { FileSearch::UnixToFileTime(e.Modified, 0) };
            return 0;
        default:
            return ENODATA;
        }
    }

    // The partial-read capability is queried under the lock on every open. BlockSize is
    // partialReadSize even for streams that fetch the whole file.
    int OpenStream(
        const QString& ObjectId, std::unique_ptr<IDeviceStream>& Stream, std::uint32_t& BlockSize) override
    {
        Stream.reset();
        BlockSize = 0;
        const auto it = FEntries.constFind(ObjectId);
        if (it == FEntries.constEnd())
            return ObjectId.compare(DeviceObjectId, Qt::CaseInsensitive) == 0 ? EISDIR : ENOENT;
        if (it->IsStorage || it->IsFolder)
            return EISDIR;
        bool partial = false;
        {
            std::lock_guard<std::mutex> lock(FHandle->Lock);
            partial = LIBMTP_Check_Capability(FHandle->Device, LIBMTP_DEVICECAP_GetPartialObject) != 0;
        }
        Stream = std::make_unique<TMtpStream>(FHandle, it->Handle, partial);
        BlockSize = partialReadSize;
        return 0;
    }

private:
    // Handle is libmtp's item id for files and folders, and the files-and-folders root for
    // storages. Size, Modified, Type and Format stay at their defaults for storages.
    struct TEntry {
        QString ParentId;
        QString Name;
        std::uint32_t Storage = 0;
        std::uint32_t Handle = 0;
        bool IsStorage = false;
        bool IsFolder = false;
        std::uint64_t Size = 0;
        time_t Modified = 0;
        TContentType Type = ctUnknown;
        TObjectFormat Format = ofUnknown;
    };

    int deviceProperty(TDeviceProperty Key, TPropertyValue& Value)
    {
        // The lock is taken for every key, including those answered from cached values.
        std::lock_guard<std::mutex> lock(FHandle->Lock);
        LIBMTP_mtpdevice_t* dev = FHandle->Device;
        QString text;
        switch (Key) {
        case dpParentId:
            Value = QString();
            return 0;
        case dpName:
            Value = FInfo.FriendlyName.Text;
            return 0;
        case dpContentType:
            Value = ctFunctionalObject;
            return 0;
        case dpFormat:
            Value = ofPropsOnly;
            return 0;
        case dpProtocol:
            Value = QStringLiteral("MTP");
            return 0;
        case dpFirmwareVersion:
            text = takeText(LIBMTP_Get_Deviceversion(dev));
            break;
        case dpModel:
            text = takeText(LIBMTP_Get_Modelname(dev));
            break;
        case dpSerialNumber:
            text = takeText(LIBMTP_Get_Serialnumber(dev));
            break;
        case dpPowerLevel: {
            std::uint8_t max = 0, cur = 0;
            if (LIBMTP_Get_Batterylevel(dev, &max, &cur) != 0 || max == 0) {
                LIBMTP_Clear_Errorstack(dev);
                return ENODATA;
            }
            // With max 4 and cur 3 the level is 3 * 100 / 4 = 75. A maximum of 0 is reported as
            // ENODATA, which also keeps the division from dividing by zero.
            Value = static_cast<std::uint32_t>(cur * 100u / max);
            return 0;
        }
        default:
            return ENODATA;
        }
        if (text.isEmpty())
            return ENODATA;
        Value = text;
        return 0;
    }

    std::shared_ptr<THandle> FHandle;
    TDeviceInfo FInfo;
    QStringList FStorages;
    QHash<QString, TEntry> FEntries;
};

// Holds no state except the gvfs root; each call detects the bus again.
class TMtpBackend : public IDeviceBackend {
public:
    explicit TMtpBackend(const QString& GvfsRoot)
        : FGvfsRoot(GvfsRoot)
    {
    }

    QString Name() const override { return QStringLiteral("mtp"); }

    int ListDevices(std::vector<TDeviceInfo>& Devices) override
    {
        Devices.clear();
        TRawDevices raw;
        detect(raw);
        if (raw.Count == 0)
            return 0;
        // Mount hosts are read only when a device is present. A device that a gvfs mount already
        // holds is left to the gvfs backend, so it is not listed twice.
        const QStringList hosts = GvfsDeviceHosts(FGvfsRoot);
        for (int i = 0; i < raw.Count; ++i)
            if (!heldByGvfs(raw.List[i], hosts))
                Devices.push_back(rawInfo(raw.List[i]));
        return 0;
    }

    int OpenDevice(const QString& Id, std::unique_ptr<IDevice>& Device) override
    {
        Device.reset();
        TRawDevices raw;
        detect(raw);
        // The id is matched against a fresh detection, so a device no longer at that bus position
        // gives ENODEV.
        for (int i = 0; i < raw.Count; ++i) {
            if (rawId(raw.List[i]) != Id)
                continue;
            auto handle = std::make_shared<THandle>();
            handle->Device = LIBMTP_Open_Raw_Device_Uncached(&raw.List[i]);
            if (!handle->Device)
                return EIO;
            // A failed storage query still opens the device, with whatever storage list libmtp
            // holds, possibly none.
            if (LIBMTP_Get_Storage(handle->Device, LIBMTP_STORAGE_SORTBY_NOTSORTED) != 0)
                LIBMTP_Clear_Errorstack(handle->Device);
            Device = std::make_unique<TMtpDevice>(std::move(handle), rawInfo(raw.List[i]));
            return 0;
        }
        return ENODEV;
    }

private:
    QString FGvfsRoot;
};

} // namespace

std::unique_ptr<IDeviceBackend> NewMtpBackend(const QString& GvfsRoot)
{
    return std::make_unique<TMtpBackend>(GvfsRoot);
}

} // namespace PortableDevices
