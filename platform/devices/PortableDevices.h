#pragma once
// Portable devices (phones, cameras, players): the list of connected
// devices, and an opened device as a tree of objects (the device, its
// storages, folders and files) with a few properties each and a file's data
// as a stream. One interface, three backends:
// - gvfs: every MTP or camera mount under $XDG_RUNTIME_DIR/gvfs, which is
//   what a desktop mounts when a phone is plugged in;
// - libmtp: MTP devices that no gvfs mount holds (a library of its own,
//   lvmtpdevices, which only the device program links: see
//   SetMtpBackendFactory);
// - folder: every subfolder of the folder that LV_DEVICE_FOLDER names is a
//   device, its subfolders are storages. When the variable is set, this
//   backend replaces the other two, so tests and benchmarks never reach
//   real hardware.
//
// What the layer promises:
// - Device lists come in a fixed order (gvfs, then libmtp; each sorted by
//   mount name or bus address), so the same devices list alike each time.
// - Names are the device's own, unchanged: nothing here makes them fit for a
//   local path. Whoever builds a path from them does. A file name that is
//   no valid UTF-8 keeps each byte that is not as a lone U+DC80-U+DCFF, so
//   names that differ stay apart.
// - Objects are named by identifiers that are unique within an open device
//   regardless of letter case; DeviceObjectId names the device itself.
// - The folder-like backends never follow a symbolic link and open nothing
//   but folders and regular files: links, FIFOs, sockets and device nodes
//   are objects of unknown content without children or stream.
//   An entry they can list but not look at (a folder without search right,
//   an I/O error) is an object all the same: every property but its parent
//   and name, its children and its stream give that error. Only an entry
//   that is gone is left out.
// - A stream's Read fills the buffer completely unless the data end.
// - A stream may be read on one thread while its device is used on another;
//   each backend keeps the two apart. A stream keeps alive what it reads
//   from, so it may outlive its device object.
// Results are 0 or an errno value.
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace PortableDevices {

// The identifier of the device's own object, the top of its tree.
inline const QString DeviceObjectId = QStringLiteral("DEVICE");

// What an object holds; the order is part of the interface.
enum TContentType {
    ctUnknown,
    ctFunctionalObject,
    ctFolder,
    ctImage,
    ctDocument,
    ctContact,
    ctContactGroup,
    ctAudio,
    ctVideo,
    ctTelevision,
    ctPlayList,
    ctMixedContentAlbum,
    ctAudioAlbum,
    ctImageAlbum,
    ctVideoAlbum,
    ctMemo,
    ctEmail,
    ctAppointment,
    ctTask,
    ctProgram,
    ctGenericFile,
    ctCalendar,
    ctGenericMessage,
    ctNetworkAssociation,
    ctTypeCertificate,
    ctWirelessProfile,
    ctMediaCast,
    ctSection,
    ctUnspecified
};

// The format of an object's data; the order is part of the interface.
enum TObjectFormat {
    ofUnknown,
    ofScript,
    ofExecutable,
    ofText,
    ofHtml,
    ofDigPrintOrder,
    ofAudioInterchange,
    ofWave,
    ofMp3,
    ofAvi,
    ofMpeg,
    ofAdvStream,
    ofExif,
    ofTiffEp,
    ofFlashPix,
    ofBmp,
    ofCamImg,
    ofGif,
    ofJpgInterchange,
    ofPtCloudData,
    ofPict,
    ofPng,
    ofTiff,
    ofTiffIt,
    ofJp2,
    ofJpX,
    ofWinImg,
    ofWma,
    ofWmv,
    ofWplPlaylist,
    ofM3uPlaylist,
    ofMplPlaylist,
    ofAsxPlaylist,
    ofPlsPlaylist,
    ofAbstractContactGroup,
    ofAbstractMediaCast,
    ofVCalendar,
    ofICalendar,
    ofAbstractContact,
    ofVCard2,
    ofVCard3,
    ofIcon,
    ofXml,
    ofAdvAudioCoding,
    ofAudible,
    ofFlac,
    ofOgg,
    ofMp4,
    ofM4a,
    ofMp2,
    ofMSWord,
    ofCompiledHtml,
    ofMSExel,
    ofMSPowerpoint,
    ofNetworkAssoc,
    ofX509Ceritficate,
    ofMSWfc,
    of3Gp,
    of3Gpa,
    ofPropsOnly
};

// The file extension of a format without dot; '' for formats without one.
QString FormatExtension(TObjectFormat Format);
// Content type and format of a regular file by its name's extension (case
// ignored): generic file and unknown format for extensions not known.
void ClassifyFileName(const QString& Name, TContentType& Type, TObjectFormat& Format);

enum TDeviceProperty {
    // Every object.
    dpParentId,
    dpName,
    dpOriginalFileName,
    dpContentType,
    dpFormat,
    dpSize,
    dpDateCreated,
    dpDateModified,
    // The device object only.
    dpFirmwareVersion,
    dpModel,
    dpProtocol,
    dpSerialNumber,
    dpPowerSource, // 0 battery, 1 external
    dpPowerLevel, // per cent
    dpDeviceType, // 0 generic, 1 camera, 2 media player, 3 phone, ...
    // Files and folders of the folder-like backends: the permission bits.
    dpPermissions
};

// A moment as a UTC file time: 100-ns ticks since 1601-01-01, and the
// nanoseconds below the tick (0 to 99) where the device has them.
struct TDeviceTime {
    std::int64_t FileTime = 0;
    int Ns = 0;
    // Kept by the device's medium in local time (FAT, exFAT): the moment
    // read moves with the zone the medium is read in.
    bool LocalTime = false;
    bool operator==(const TDeviceTime&) const = default;
};

// A property value: texts (identifiers and names), 32-bit numbers, sizes,
// moments, content types and formats.
using TPropertyValue = std::variant<std::monostate, QString, std::uint32_t, std::uint64_t, TDeviceTime,
    TContentType, TObjectFormat>;

// A text of a device list entry; Error is the errno value when it could not
// be read.
struct TDeviceText {
    QString Text;
    int Error = 0;
};

struct TDeviceInfo {
    QString Id;
    TDeviceText FriendlyName;
    TDeviceText Manufacturer;
    TDeviceText Description;
};

class IDeviceStream {
public:
    virtual ~IDeviceStream() = default;
    // Reads Count bytes, fewer only at the end of the data; Done receives
    // the number read (0 after a failure).
    virtual int Read(void* Buffer, std::size_t Count, std::size_t& Done) = 0;
    // A descriptor of a regular file that stands at the stream's next byte,
    // for a reader that lets the kernel copy the rest; -1 when there is none.
    virtual int Handle() const { return -1; }
};

// An open device. Closed when the object goes.
class IDevice {
public:
    virtual ~IDevice() = default;
    // The device's list entry, read again when it was opened.
    virtual const TDeviceInfo& Info() const = 0;
    // The children of an object in the device's order; none for files.
    virtual int EnumObjects(const QString& ParentId, QStringList& Children) = 0;
    // ENODATA for a property the object does not have.
    virtual int GetProperty(const QString& ObjectId, TDeviceProperty Key, TPropertyValue& Value) = 0;
    // The data of a file, and the read size that suits the device.
    virtual int OpenStream(
        const QString& ObjectId, std::unique_ptr<IDeviceStream>& Stream, std::uint32_t& BlockSize)
        = 0;
};

class IDeviceBackend {
public:
    virtual ~IDeviceBackend() = default;
    // A short name without ':' that prefixes the backend's device ids.
    virtual QString Name() const = 0;
    // The devices connected now. No device is no error.
    virtual int ListDevices(std::vector<TDeviceInfo>& Devices) = 0;
    virtual int OpenDevice(const QString& Id, std::unique_ptr<IDevice>& Device) = 0;
};

// The backends in their fixed order behind one device list; device ids are
// the backend's name, ':' and the backend's own id.
class TDeviceLayer {
public:
    // The backends the environment chooses (see above); libmtp's only where
    // the program set its factory.
    TDeviceLayer();
    explicit TDeviceLayer(std::vector<std::unique_ptr<IDeviceBackend>> Backends);
    // The devices of every backend; a backend that fails adds none. The
    // first failure is the result only when every backend failed.
    int ListDevices(std::vector<TDeviceInfo>& Devices);
    // ENODEV for an id that no backend knows or a device that is gone.
    int OpenDevice(const QString& Id, std::unique_ptr<IDevice>& Device);

private:
    std::vector<std::unique_ptr<IDeviceBackend>> FBackends;
};

// The folder LV_DEVICE_FOLDER names; '' when it is not set.
QString DeviceFolder();

// Mounts in MountRoot ('' for $XDG_RUNTIME_DIR/gvfs, else
// /run/user/UID/gvfs) whose names begin with "mtp:" or "gphoto2:", named by
// their host (escapes decoded, '_' shown as a blank).
std::unique_ptr<IDeviceBackend> NewGvfsBackend(const QString& MountRoot = QString());
// MTP devices on USB that no gvfs mount in GvfsRoot (as above) holds
// (lvmtpdevices).
std::unique_ptr<IDeviceBackend> NewMtpBackend(const QString& GvfsRoot = QString());
// The default layer's libmtp backend comes from Factory (NewMtpBackend; none
// by default), so that a program that never reads from real hardware does
// not load libmtp.
using TBackendFactory = std::unique_ptr<IDeviceBackend> (*)(const QString& GvfsRoot);
void SetMtpBackendFactory(TBackendFactory Factory);
// The subfolders of Root, sorted by name. A device folder may hold a
// settings file "device.ini" (UTF-8; "[Section]", "Key=Value", ';' or '#'
// starts a comment line):
//   [Device]  Name (default: the folder's name), Manufacturer, Description,
//             Firmware, Model, Protocol, SerialNumber: texts;
//             PowerSource, PowerLevel, DeviceType: numbers;
//             BlockSize: the read size the streams report (default 262144).
//   [Faults]  one key per path below the device folder ("." is the device),
//             its value a comma list of faults, each the error EIO:
//             open     the device does not open (device only);
//             name     the device's friendly name, or an object's name and
//                      original name, cannot be read;
//             enum     the children cannot be listed;
//             stream   the file's stream does not open;
//             read N   reading past the first N bytes fails;
//             size N   the file reports N bytes, whatever it holds.
// A settings file that is no regular file or holds a line it does not
// understand makes ListDevices fail with EINVAL.
std::unique_ptr<IDeviceBackend> NewFolderBackend(const QString& Root);

} // namespace PortableDevices
