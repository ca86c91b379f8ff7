#pragma once
// Portable devices as the device backup sees them. The manager lists the
// connected devices and opens one at a time; the open device reads its whole
// object tree into one flat list (the device object first, then every
// object depth first in the device's order, each knowing its parent's and
// its children's lines); an object reads its properties when asked (names,
// parent and types once, dates and size each time) and opens its data as a
// stream that a worker thread reads while the main thread goes on.
//
// Everything but the streams belongs to the main thread. Names stay the
// device's own, as task files and logs store them; SafeDeviceFileName makes
// one fit for a local path. Device paths join display names by '/'.
//
// Opening and listing raise EOleSysError with the step that failed; property
// reads, GetFileData and GetFileStream never raise: they return an
// HRESULT-style code (0, or 0x8007xxxx around an errno value), a default
// value or "<Unknown device>".
#include "ExtFileUtils.h"
#include "ExtSysUtils.h"
#include "ListUtils.h"
#include "PortableDevices.h"
#include "Streams.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using PortableDevices::TContentType;
using PortableDevices::TObjectFormat;
using PortableDevices::TPropertyValue;
using enum PortableDevices::TContentType;
using enum PortableDevices::TObjectFormat;

class TPortableDevice;
class TPortableDeviceContent;
class TPortableDeviceObject;

// A device call that failed; ErrorCode is its HRESULT-style code.
class EOleSysError : public Exception {
public:
    EOleSysError(const QString& Msg, int Code)
        : Exception(Msg)
        , FCode(Code)
    {
    }
    int ErrorCode() const { return FCode; }

private:
    int FCode;
};

enum TObjectType { otUnknown, otDevice, otRoot, otFolder, otFile };
enum TObjectProperty { opCreationTime, opLastWriteTime, opSize };

// Raises for a negative hr: "Error calling: " + Context (RaiseHResultError).
void CheckHResult(int hr, const QString& Context);
// EOleSysError with Text + " : " + the system's text for hr and
// " (0x%.8x)", or "<Unknown error code>" for a code the system does not know.
[[noreturn]] void RaiseHResultError(int hr, const QString& Text);
// The first element of a device path, which leaves APath; '' (APath kept)
// for an empty or absolute path.
QString SplitFirstPathElement(QString& APath);
// Copies Source to Dest in blocks of BufferSize bytes (a default size for 0)
// until the source ends; 0 or the HRESULT of the failed read or write.
int CopyStreamData(TStream& Source, TStream& Dest, std::uint32_t BufferSize);
// Name, as one file name below a local folder: '/' and control characters
// become '_', a byte that was no UTF-8 (a lone surrogate) U+FFFD, and an
// empty name, "." and ".." become as many '_' (at least one). The device's
// own name is kept everywhere else.
QString SafeDeviceFileName(const QString& Name);
// The descriptor a device's file stream (GetFileStream) reads from, standing
// at its next byte, where the kernel may copy from it directly (a device of
// the folder backend); -1 for any other stream.
int DeviceStreamHandle(const TStream& Stream);

struct TDeviceData {
    explicit TDeviceData(const QString& AName)
        : FriendlyName(AName)
    {
    }
    QString FriendlyName;
};

// One line per device: its id and its data.
using TDeviceList = TStringObjectList<std::unique_ptr<TDeviceData>>;

// One line per object whose children could not be listed: its id and the
// HRESULT-style code.
class TErrorList {
public:
    int Count() const { return static_cast<int>(FList.size()); }
    const QString& Strings(int AIndex) const { return FList.at(AIndex).first; }
    void AddError(const QString& ObjectId, std::uint32_t ErrorCode);
    std::uint32_t GetErrorCode(int AIndex) const { return FList.at(AIndex).second; }
    // The line of ObjectId (letter case ignored); -1 for none.
    int IndexOf(const QString& ObjectId) const
    {
        for (int i = 0; i < Count(); ++i)
            if (Strings(i).compare(ObjectId, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }
    void Clear() { FList.clear(); }

private:
    TStringObjectList<std::uint32_t> FList;
};

// Called once per object as it joins the list.
using TFindObjects = std::function<void(int Index, const QString& AObjectID)>;

class TPortableDeviceManager {
public:
    // The device layer the environment chooses; the list is read at once
    // (empty when that fails: Refresh raises then).
    TPortableDeviceManager();
    explicit TPortableDeviceManager(std::shared_ptr<PortableDevices::TDeviceLayer> Layer);
    ~TPortableDeviceManager();
    TPortableDeviceManager(const TPortableDeviceManager&) = delete;
    TPortableDeviceManager& operator=(const TPortableDeviceManager&) = delete;

    // Reads the device list again; the open device stays open.
    void Refresh();
    unsigned DeviceCount() const { return FDeviceCount; }
    const TDeviceList& DeviceList() const { return FDeviceList; }
    // The one open device, owned by the manager; none at first.
    TPortableDevice* SelectedDevice() const { return FCurrentDevice.get(); }

    // Each closes the open device first and opens the one found (none when
    // there is none); a device that does not open raises.
    TPortableDevice* GetDevice(int Index);
    // The first device of the list whose friendly name equals DeviceName,
    // letter case ignored.
    TPortableDevice* GetDeviceByName(const QString& DeviceName);
    TPortableDevice* GetDeviceByID(const QString& DeviceID);

private:
    friend class TPortableDevice;
    TPortableDevice* OpenDevice(int Index);

    std::shared_ptr<PortableDevices::TDeviceLayer> pDeviceManager;
    unsigned FDeviceCount = 0;
    TDeviceList FDeviceList;
    std::unique_ptr<TPortableDevice> FCurrentDevice;
};

class TPortableDevice {
public:
    // Opens the device; raises EOleSysError when it does not open.
    TPortableDevice(TPortableDeviceManager* AManager, const QString& ADeviceID);
    // Frees the content, then closes the device.
    ~TPortableDevice();
    TPortableDevice(const TPortableDevice&) = delete;
    TPortableDevice& operator=(const TPortableDevice&) = delete;

    const QString& DeviceID() const { return FDeviceID; }
    TPortableDeviceContent* Content() const { return FContent.get(); }

    // The device list's texts; raise when the device cannot give them.
    QString DeviceName() const;
    QString Manufacturer() const;
    QString Description() const;
    // Properties of the device object: '' or none when they cannot be read
    // (a gvfs device gives only its protocol and type): unknown is never
    // shown as a value.
    QString Firmware() const;
    QString Model() const;
    QString Protocol() const;
    QString SerialNumber() const;
    std::optional<unsigned> PowerSource() const;
    std::optional<unsigned> PowerLevel() const;
    std::optional<unsigned> DeviceType() const;
    // "Battery", "External"; '' when unknown or beyond the table.
    QString PowerSourceAsString() const;
    // "Generic", "Camera", ...; '' when unknown or beyond the table.
    QString DeviceTypeAsString() const;

private:
    friend class TPortableDeviceContent;
    friend class TPortableDeviceObject;
    QString deviceText(const PortableDevices::TDeviceText& Text, const char* Context) const;
    QString deviceString(PortableDevices::TDeviceProperty Key) const;
    std::optional<unsigned> deviceNumber(PortableDevices::TDeviceProperty Key) const;

    // Declared first, so it is closed last.
    std::unique_ptr<PortableDevices::IDevice> pDevice;
    TPortableDeviceManager* FDeviceManager;
    std::unique_ptr<TPortableDeviceContent> FContent;
    std::unique_ptr<TPortableDeviceObject> FDeviceObject;
    QString FDeviceID;
};

class TPortableDeviceContent {
public:
    explicit TPortableDeviceContent(TPortableDevice* ADevice);
    ~TPortableDeviceContent();
    TPortableDeviceContent(const TPortableDeviceContent&) = delete;
    TPortableDeviceContent& operator=(const TPortableDeviceContent&) = delete;

    // Reads the whole tree again; objects and indices from before are gone.
    // False when a folder's children could not be listed (ErrorObjects).
    bool Refresh(const TFindObjects& ACallBack = {});

    int ObjectCount() const { return static_cast<int>(FObjectList.size()); }
    TPortableDeviceObject* GetObject(int Index) const;
    // From AIndex on, the first object of the type (AIndex its line); none
    // and AIndex = ObjectCount when there is none.
    TPortableDeviceObject* FindNextObject(TObjectType AObjectType, int& AIndex) const;
    TPortableDeviceObject* DeviceObject() const;
    int RootCount() const;
    int FolderCount() const;
    TPortableDeviceObject* GetRootObject(int Index) const;
    // Letter case ignored.
    TPortableDeviceObject* GetObjectByID(const QString& AObjectID) const;
    // A device path ("Phone/DCIM"): the storage by display name, then each
    // folder by object name; a name of another letter case only where no
    // name is the same.
    TPortableDeviceObject* GetObjectByPath(QString APath) const;
    int GetObjectIndexByPath(const QString& APath) const;
    const TErrorList& ErrorObjects() const { return FErrorObjects; }
    TPortableDevice* Device() const { return FDevice; }

private:
    bool ReadObjectTree(const QString& AObjectID, TPortableDeviceObject* AParent);
    int CountObjects(TObjectType AObjectType) const;

    TPortableDevice* FDevice;
    TStringObjectList<std::unique_ptr<TPortableDeviceObject>> FObjectList;
    // Lines by lower-case id.
    QHash<QString, int> FLines;
    TFindObjects FFindCallback;
    TErrorList FErrorObjects;
};

class TPortableDeviceObject {
public:
    TPortableDeviceObject(
        TPortableDeviceContent* AContent, const QString& AObjectID, int AParentIndex, int ALevel);

    const QString& ObjectID() const { return FObjectID; }
    int Index() const { return FIndex; }
    int ParentIndex() const { return FParentIndex; }
    int Level() const { return FLevel; }

    // Read once and kept; '' when they cannot be read.
    QString ParentID() const;
    QString ObjectName() const;
    QString OriginalName() const;
    // Unspecified when it cannot be read (then asked again next time).
    TContentType ContentType() const;
    TObjectFormat ObjectFormat() const;
    QString ObjectExtension() const;
    TObjectType ObjectType() const;
    // Files: original name, else object name, else id + ".data"; others:
    // object name, else original name, else id.
    QString DisplayName() const;
    // The display names from the storage down to the object, joined by '/'.
    QString Path() const;
    // Local date-times as the device gives them; now when it gives none.
    TDateTime CreationTime() const;
    TDateTime LastWriteTime() const;
    // The last-write time exactly as the device gives it (UTC ticks and the
    // nanoseconds below them); false when it gives none. LocalTime, when
    // given: whether the device's medium keeps it in local time.
    bool LastWriteFileTime(TFileTime& FileTime, int& Ns, bool* LocalTime = nullptr) const;
    // The permission bits where the device has them.
    std::optional<unsigned> Permissions() const;
    // 0 when the device gives none.
    std::int64_t Size() const;

    int ChildCount() const;
    TPortableDeviceObject* GetChild(int Index) const;
    void AddChild(int AIndex);
    TPortableDeviceObject* GetChildByName(const QString& AName) const;
    TPortableDeviceObject* GetChildByOriginalName(const QString& AName) const;

    // One property, as the device gives it.
    int GetProperty(PortableDevices::TDeviceProperty Key, TPropertyValue& Value) const;
    bool CanWriteProperty(TObjectProperty ObjectProperty) const;
    // The record a copy worker reads the file from; with AGetStream the
    // data stream too. 0 or the failure's code.
    int GetFileData(TFileData& AFileData, bool AGetStream) const;
    int GetFileStream(TFileStreamData& AStreamData) const;
    // Writes the data to AFilename through a temporary file that replaces
    // it only when complete. Raises when the data cannot be opened; else 0
    // or the failure's code.
    int CopyToFile(const QString& AFilename) const;
    // AFilename + "." + ObjectExtension when the format has one and
    // AFilename has none.
    QString AddNameExtension(const QString& AFilename) const;

private:
    friend class TPortableDeviceContent;
    QString cachedText(std::optional<QString>& Cache, PortableDevices::TDeviceProperty Key) const;
    TDateTime dateProperty(PortableDevices::TDeviceProperty Key) const;
    PortableDevices::IDevice& device() const;

    QString FObjectID;
    mutable std::optional<QString> FParentID, FObjectName, FOriginalName;
    mutable std::optional<TContentType> FContentType;
    mutable std::optional<TObjectFormat> FObjectFormat;
    TPortableDeviceContent* FContent;
    std::vector<int> FChildObjects;
    mutable int FChildCount = -1;
    int FIndex = 0;
    int FParentIndex;
    int FLevel;
};
