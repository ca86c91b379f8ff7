/*
 * Tests the portable-device layer against throwaway folders: TDeviceFolder builds a tree that the
 * folder backend presents as devices, and the helpers walk it by object id through EnumObjects and
 * GetProperty, starting at DeviceObjectId and matching each child's dpName. The tests cover
 * listing order and ids, device.ini settings and the read faults they set, which entries open as
 * objects or streams, gvfs mount folders named from their host, the MTP backend factory the
 * default layer uses, and libmtp with no hardware attached. Some tests change LV_DEVICE_FOLDER,
 * XDG_RUNTIME_DIR or the global MTP factory for their own scope.
 */
#include "DeviceTestSupport.h"
#include "FolderTreeDevice.h"
#include "PortableDevices.h"

#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <future>

using namespace PortableDevices;

namespace {

// Device ids in list order, so one EXPECT_EQ checks both content and order.
QStringList ids(const std::vector<TDeviceInfo>& Devices)
{
    QStringList r;
    for (const TDeviceInfo& d : Devices)
        r << d.Id;
    return r;
}

// Friendly names in list order; a device whose settings give Name shows that name instead of its
// folder's, as "My Phone" shows.
QStringList names(const std::vector<TDeviceInfo>& Devices)
{
    QStringList r;
    for (const TDeviceInfo& d : Devices)
        r << d.FriendlyName.Text;
    return r;
}

// The two marker strings keep a failed call and a non-text value apart from any real text, so a
// failed comparison shows which of the three happened.
QString textOf(IDevice& Device, const QString& Id, TDeviceProperty Key)
{
    TPropertyValue v;
    if (Device.GetProperty(Id, Key, v) != 0)
        return QStringLiteral("<error>");
    const QString* s = std::get_if<QString>(&v);
    return s ? *s : QStringLiteral("<no text>");
}

// The child of Parent named Name ('' when there is none).
QString childNamed(IDevice& Device, const QString& Parent, const QString& Name)
{
    QStringList children;
    // A failed listing counts as a missing child, so idOfPath stops at that step.
    if (Device.EnumObjects(Parent, children) != 0)
        return QString();
    // Linear scan with one GetProperty per child; the first child with a matching name wins.
    for (const QString& c : children)
        if (textOf(Device, c, dpName) == Name)
            return c;
    return QString();
}

// Resolves a slash-separated path one name per step from the device object; an empty result means
// some part was not found.
QString idOfPath(IDevice& Device, const QString& Path)
{
    QString id = DeviceObjectId;
    for (const QString& part : Path.split(u'/'))
        if (id = childNamed(Device, id, part); id.isEmpty())
            break;
    return id;
}

// Reads until a failing read or one that returns fewer than Block bytes, zero included; Error
// keeps the last Read's code, and bytes read before a failure are still returned.
QByteArray readAll(IDeviceStream& Stream, std::size_t Block, int& Error)
{
    QByteArray all;
    // One buffer of Block bytes is reused; only the done bytes of each read are appended.
    QByteArray buf(static_cast<qsizetype>(Block), '\0');
    for (;;) {
        std::size_t done = 0;
        Error = Stream.Read(buf.data(), Block, done);
        if (Error != 0)
            return all;
        all.append(buf.constData(), static_cast<qsizetype>(done));
        if (done < Block)
            return all;
    }
}

} // namespace

// Only folders directly under the root become devices, and they come back sorted by id with upper
// case first ("Z" before "a-cam").
TEST(PortableDevices, FolderBackendListsDeviceFoldersInNameOrder)
{
    TDeviceFolder root;
    // Nested paths create a device and its storage at once: a-cam gets two storages, Z none.
    for (const char* d : { "b-phone/Internal", "a-cam/Card", "Z", "a-cam/Second" })
        ASSERT_TRUE(root.dir(QString::fromLatin1(d)));
    // A plain file and a link to a device folder both sit in the root, so the expected list shows
    // that neither is a device.
    ASSERT_TRUE(root.put(QStringLiteral("readme.txt"), "not a device"));
    ASSERT_TRUE(root.link(root.file(QStringLiteral("b-phone")), QStringLiteral("linked")));
    // Spaces around '=' are trimmed, as the friendly name "My Phone" shows.
    ASSERT_TRUE(root.settings(QStringLiteral("b-phone"),
        "[Device]\nName = My Phone\nManufacturer=Acme\n"
        "Description=Phone of the tests\n"));

    // The variable chooses the folder backend alone.
    TDeviceLayer layer;
    std::vector<TDeviceInfo> devices;
    ASSERT_EQ(layer.ListDevices(devices), 0);
    EXPECT_EQ(ids(devices), QStringList({ "folder:Z", "folder:a-cam", "folder:b-phone" }));
    EXPECT_EQ(names(devices), QStringList({ "Z", "a-cam", "My Phone" }));
    // devices[2] is b-phone by the sort order checked above.
    EXPECT_EQ(devices[2].Manufacturer.Text, QStringLiteral("Acme"));
    EXPECT_EQ(devices[2].Description.Text, QStringLiteral("Phone of the tests"));

    // Storages are the device folder's subfolders, its files are none.
    std::unique_ptr<IDevice> dev;
    ASSERT_EQ(layer.OpenDevice(QStringLiteral("folder:b-phone"), dev), 0);
    EXPECT_EQ(dev->Info().FriendlyName.Text, QStringLiteral("My Phone"));
    QStringList storages;
    // Storages are the children of DeviceObjectId; b-phone's device.ini is a file and does not
    // appear.
    ASSERT_EQ(dev->EnumObjects(DeviceObjectId, storages), 0);
    ASSERT_EQ(storages.size(), 1);
    EXPECT_EQ(textOf(*dev, storages[0], dpName), QStringLiteral("Internal"));
    // A storage's parent is the device object itself.
    EXPECT_EQ(textOf(*dev, storages[0], dpParentId), DeviceObjectId);

    // Ids that name no device, or something outside the folder, open nothing.
    for (const char* id : { "folder:nothing", "folder:..", "folder:linked", "folder:b-phone/Internal",
             "other:Z", "Z", "folder:readme.txt" })
        EXPECT_EQ(layer.OpenDevice(QString::fromLatin1(id), dev), ENODEV) << id;
    // Each failed OpenDevice leaves dev empty, although it held b-phone before the loop.
    EXPECT_FALSE(dev);

    // A folder that does not exist is an error, not an empty list.
    ScopedEnv gone("LV_DEVICE_FOLDER", root.file(QStringLiteral("missing")));
    // A layer made while LV_DEVICE_FOLDER names a missing folder reports ENOENT and clears the
    // vector, which still held the earlier devices.
    TDeviceLayer missing;
    EXPECT_EQ(missing.ListDevices(devices), ENOENT);
    EXPECT_TRUE(devices.empty());

    // Backends list in their order; one that fails does not hide the others.
    QTemporaryDir second;
    // A second root with one device A holding one storage S.
    ASSERT_TRUE(QDir(second.path()).mkpath(QStringLiteral("A/S")));
    // The missing folder fails and the gvfs backend, pointed at a folder with no mount names, adds
    // nothing; the layer still returns 0 and appends each backend's devices in backend order, so A
    // follows b-phone instead of being sorted in.
    std::vector<std::unique_ptr<IDeviceBackend>> backends;
    backends.push_back(NewFolderBackend(root.path()));
    backends.push_back(NewFolderBackend(root.file(QStringLiteral("missing"))));
    backends.push_back(NewGvfsBackend(root.path()));
    backends.push_back(NewFolderBackend(second.path()));
    TDeviceLayer mixed(std::move(backends));
    ASSERT_EQ(mixed.ListDevices(devices), 0);
    EXPECT_EQ(ids(devices), QStringList({ "folder:Z", "folder:a-cam", "folder:b-phone", "folder:A" }));
}

TEST(PortableDevices, FolderBackendSettingsFile)
{
    TDeviceFolder root;
    ASSERT_TRUE(root.dir(QStringLiteral("phone/Storage")));
    // Comment lines, a CRLF line ending and numeric fields all parse; the fault line makes
    // Storage/a.jpg report size 99 although it holds 100 bytes, and makes reads reaching past byte
    // 10 fail.
    ASSERT_TRUE(root.settings(QStringLiteral("phone"),
        "; a phone\n[Device]\nFirmware = 1.2.3\nModel=X1\nProtocol=MTP: 1.00\nSerialNumber=0042\n"
        "PowerSource=1\nPowerLevel=80\r\nDeviceType=3\nBlockSize=4096\n"
        "[Faults]\n# paths below the device\nStorage/a.jpg = read 10, size 99\n"));
    ASSERT_TRUE(root.put(QStringLiteral("phone/Storage/a.jpg"), QByteArray(100, 'a')));
    std::unique_ptr<IDevice> dev;
    // The backend's OpenDevice takes the bare folder name, without the layer's "folder:" prefix.
    ASSERT_EQ(NewFolderBackend(root.path())->OpenDevice(QStringLiteral("phone"), dev), 0);

    struct Row {
        TDeviceProperty key;
        TPropertyValue value;
    };
    // Each value carries its variant type: text fields stay strings (the serial keeps its leading
    // zeros), power and type fields are uint32, and the device object is named after its folder
    // with an empty parent.
    const Row rows[] = {
        { dpFirmwareVersion, QStringLiteral("1.2.3") },
        { dpModel, QStringLiteral("X1") },
        { dpProtocol, QStringLiteral("MTP: 1.00") },
        { dpSerialNumber, QStringLiteral("0042") },
        { dpPowerSource, std::uint32_t(1) },
        { dpPowerLevel, std::uint32_t(80) },
        { dpDeviceType, std::uint32_t(3) },
        { dpName, QStringLiteral("phone") },
        { dpParentId, QString() },
        { dpContentType, ctFunctionalObject },
    };
    for (const Row& r : rows) {
        TPropertyValue v;
        EXPECT_EQ(dev->GetProperty(DeviceObjectId, r.key, v), 0) << r.key;
        EXPECT_EQ(v, r.value) << r.key;
    }

    const QString a = idOfPath(*dev, QStringLiteral("Storage/a.jpg"));
    ASSERT_FALSE(a.isEmpty());
    TPropertyValue size;
    ASSERT_EQ(dev->GetProperty(a, dpSize, size), 0);
    // The size comes from the fault line, not from the file.
    EXPECT_EQ(size, TPropertyValue(std::uint64_t(99)));
    std::unique_ptr<IDeviceStream> s;
    std::uint32_t block = 0;
    ASSERT_EQ(dev->OpenStream(a, s, block), 0);
    // BlockSize from the settings becomes the stream's block size.
    EXPECT_EQ(block, 4096u);
    char buf[8];
    std::size_t done = 0;
    // Bytes 0 to 7 lie before fault position 10, so this read succeeds in full.
    EXPECT_EQ(s->Read(buf, 8, done), 0);
    EXPECT_EQ(done, 8u);
    EXPECT_EQ(s->Read(buf, 8, done), EIO); // bytes 8 to 15 reach past the tenth
    // The failing read reports no bytes done.
    EXPECT_EQ(done, 0u);

    // What the backend does not understand makes the list fail loudly, so a
    // test never runs without the fault it meant to set.
    const char* const bad[] = {
        "[Device]\nColour=red\n",
        "[Other]\nName=x\n",
        "Name=x\n",
        "[Device]\nPowerLevel=high\n",
        "[Device]\nBlockSize=99999999999\n",
        "[Faults]\nStorage=crash\n",
        "[Faults]\nStorage=read\n",
        "[Faults]\nStorage=read -1\n",
        "[Faults]\nStorage\n",
    };
    // In order: unknown key, unknown section, key outside any section, non-numeric value,
    // out-of-range block size, unknown fault kind, fault without a position, negative position,
    // line without '='; listing and opening both reject each with EINVAL.
    for (const char* text : bad) {
        // The same settings file is rewritten each round, and a fresh backend reads it again.
        ASSERT_TRUE(root.settings(QStringLiteral("phone"), text));
        std::vector<TDeviceInfo> devices;
        EXPECT_EQ(NewFolderBackend(root.path())->ListDevices(devices), EINVAL) << text;
        EXPECT_EQ(NewFolderBackend(root.path())->OpenDevice(QStringLiteral("phone"), dev), EINVAL) << text;
    }

    // Comment lines are fine, but not by the megabyte.
    ASSERT_TRUE(root.settings(QStringLiteral("phone"), QByteArray(60000, ';')));
    std::vector<TDeviceInfo> listed;
    // 60000 comment characters pass and 70000 fail, so the size limit lies between the two.
    EXPECT_EQ(NewFolderBackend(root.path())->ListDevices(listed), 0);
    ASSERT_TRUE(root.settings(QStringLiteral("phone"), QByteArray(70000, ';')));
    EXPECT_EQ(NewFolderBackend(root.path())->ListDevices(listed), EINVAL);

    // A settings file that is a link or a FIFO is refused without waiting.
    ASSERT_TRUE(QFile::remove(root.file(QStringLiteral("phone/device.ini"))));
    // The link target sits outside the device folder and would rename the device if its Name were
    // read.
    ASSERT_TRUE(root.put(QStringLiteral("elsewhere.ini"), "[Device]\nName=Hijacked\n"));
    ASSERT_TRUE(root.link(root.file(QStringLiteral("elsewhere.ini")), QStringLiteral("phone/device.ini")));
    std::vector<TDeviceInfo> devices;
    // The link is refused with EINVAL instead of being followed.
    EXPECT_EQ(NewFolderBackend(root.path())->ListDevices(devices), EINVAL);
    ASSERT_TRUE(QFile::remove(root.file(QStringLiteral("phone/device.ini"))));
    ASSERT_TRUE(root.fifo(QStringLiteral("phone/device.ini")));
    // A FIFO with no writer would block a reader; ListDevices returns EINVAL instead.
    EXPECT_EQ(NewFolderBackend(root.path())->ListDevices(devices), EINVAL);
}

TEST(PortableDevices, FolderTreeOpensOnlyFoldersAndRegularFiles)
{
    TDeviceFolder root;
    // Targets outside the device folder for the two links made inside it.
    QTemporaryDir outside;
    ASSERT_TRUE(WriteFileBytes(outside.filePath(QStringLiteral("secret.txt")), "secret"));
    // b.jpg gets a fixed modification time, checked against dpDateModified below.
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/DCIM/b.jpg"), "bbbb", 1593597600));
    // 70000 bytes is more than one 65536-byte read, which the stream check below needs.
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/DCIM/a.jpg"), QByteArray(70000, 'a')));
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/notes"), "n"));
    ASSERT_TRUE(root.fifo(QStringLiteral("dev/Phone/pipe")));
    ASSERT_TRUE(root.link(outside.path(), QStringLiteral("dev/Phone/out")));
    ASSERT_TRUE(
        root.link(outside.filePath(QStringLiteral("secret.txt")), QStringLiteral("dev/Phone/secret.txt")));
    std::unique_ptr<IDevice> dev;
    ASSERT_EQ(NewFolderBackend(root.path())->OpenDevice(QStringLiteral("dev"), dev), 0);

    // Phone is a storage, a direct child of the device object.
    const QString phone = idOfPath(*dev, QStringLiteral("Phone"));
    QStringList children;
    ASSERT_EQ(dev->EnumObjects(phone, children), 0);
    QStringList childNames;
    for (const QString& c : children)
        childNames << textOf(*dev, c, dpName);
    // Sorted by name, whatever the file system keeps.
    EXPECT_EQ(childNames, QStringList({ "DCIM", "notes", "out", "pipe", "secret.txt" }));
    // Listing again keeps the ids.
    QStringList again;
    ASSERT_EQ(dev->EnumObjects(phone, again), 0);
    EXPECT_EQ(again, children);

    struct Row {
        const char* path;
        TContentType type;
        TObjectFormat format;
        int stream; // OpenStream's result
    };
    // A storage is a functional object and a subfolder a folder, both with EISDIR on OpenStream;
    // .jpg maps to image and Exif, a name without extension to a generic file; the FIFO and both
    // links are listed, but typed unknown and refused with EINVAL.
    const Row rows[] = {
        { "Phone", ctFunctionalObject, ofPropsOnly, EISDIR },
        { "Phone/DCIM", ctFolder, ofPropsOnly, EISDIR },
        { "Phone/DCIM/a.jpg", ctImage, ofExif, 0 },
        { "Phone/notes", ctGenericFile, ofUnknown, 0 },
        { "Phone/pipe", ctUnknown, ofUnknown, EINVAL },
        { "Phone/out", ctUnknown, ofUnknown, EINVAL },
        { "Phone/secret.txt", ctUnknown, ofUnknown, EINVAL },
    };
    for (const Row& r : rows) {
        const QString id = idOfPath(*dev, QString::fromLatin1(r.path));
        ASSERT_FALSE(id.isEmpty()) << r.path;
        TPropertyValue type, format;
        ASSERT_EQ(dev->GetProperty(id, dpContentType, type), 0);
        ASSERT_EQ(dev->GetProperty(id, dpFormat, format), 0);
        EXPECT_EQ(type, TPropertyValue(r.type)) << r.path;
        EXPECT_EQ(format, TPropertyValue(r.format)) << r.path;
        std::unique_ptr<IDeviceStream> s;
        std::uint32_t block = 0;
        EXPECT_EQ(dev->OpenStream(id, s, block), r.stream) << r.path;
        // A stream is handed out exactly when OpenStream returns 0.
        EXPECT_EQ(s != nullptr, r.stream == 0) << r.path;
        // A link is never entered: the folder it points to has no children here.
        QStringList none;
        // Entries typed unknown enumerate successfully but empty, so the folder that "out" points
        // to shows nothing.
        if (r.type == ctUnknown) {
            EXPECT_EQ(dev->EnumObjects(id, none), 0);
            EXPECT_TRUE(none.isEmpty()) << r.path;
        }
    }

    const QString b = idOfPath(*dev, QStringLiteral("Phone/DCIM/b.jpg"));
    TPropertyValue v;
    ASSERT_EQ(dev->GetProperty(b, dpDateModified, v), 0);
    // The same formula as UnixFileTime: the Unix epoch in 100 ns file-time ticks plus the seconds
    // times 10^7.
    EXPECT_EQ(std::get<TDeviceTime>(v).FileTime, 116444736000000000LL + 1593597600LL * 10000000);
    ASSERT_EQ(dev->GetProperty(b, dpOriginalFileName, v), 0);
    EXPECT_EQ(v, TPropertyValue(QStringLiteral("b.jpg")));
    // A storage has neither an original file name nor a size and reports ENODATA, unlike ENOENT
    // for an id the device never listed.
    EXPECT_EQ(dev->GetProperty(phone, dpOriginalFileName, v), ENODATA);
    EXPECT_EQ(dev->GetProperty(phone, dpSize, v), ENODATA);
    EXPECT_EQ(dev->GetProperty(QStringLiteral("o999"), dpName, v), ENOENT);

    // A stream fills every buffer but the last.
    const QString a = idOfPath(*dev, QStringLiteral("Phone/DCIM/a.jpg"));
    std::unique_ptr<IDeviceStream> s;
    std::uint32_t block = 0;
    ASSERT_EQ(dev->OpenStream(a, s, block), 0);
    // With no BlockSize in the settings the block size is 0x40000.
    EXPECT_EQ(block, 0x40000u);
    std::size_t done = 0;
    QByteArray buf(65536, '\0');
    // 70000 bytes in 65536-byte reads: a full buffer, then the remaining 4464, then 0 with no
    // error at the end.
    ASSERT_EQ(s->Read(buf.data(), 65536, done), 0);
    EXPECT_EQ(done, 65536u);
    ASSERT_EQ(s->Read(buf.data(), 65536, done), 0);
    EXPECT_EQ(done, 70000u - 65536u);
    ASSERT_EQ(s->Read(buf.data(), 65536, done), 0);
    EXPECT_EQ(done, 0u);

    // A file that became a FIFO after it was listed is refused, not waited on.
    const QString notes = idOfPath(*dev, QStringLiteral("Phone/notes"));
    // notes becomes a FIFO after its id was taken.
    ASSERT_TRUE(QFile::remove(root.file(QStringLiteral("dev/Phone/notes"))));
    ASSERT_TRUE(root.fifo(QStringLiteral("dev/Phone/notes")));
    // Another thread runs the open, so a blocking open shows up as the 20 s timeout instead of
    // hanging the suite.
    auto opened = std::async(std::launch::async, [&] {
        std::unique_ptr<IDeviceStream> st;
        std::uint32_t bs = 0;
        return dev->OpenStream(notes, st, bs);
    });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(opened.get(), EINVAL);
    // A folder swapped for a link to the outside after it was listed is not
    // entered; listed again, it is a link without children.
    const QString dcim = idOfPath(*dev, QStringLiteral("Phone/DCIM"));
    // DCIM is swapped for a link to the outside folder after its id was handed out.
    ASSERT_TRUE(QDir(root.file(QStringLiteral("dev/Phone/DCIM"))).removeRecursively());
    ASSERT_TRUE(root.link(outside.path(), QStringLiteral("dev/Phone/DCIM")));
    // Enumerating the stale id fails and leaves the list empty, although it held Phone's children
    // before.
    EXPECT_NE(dev->EnumObjects(dcim, children), 0);
    EXPECT_TRUE(children.isEmpty());
    // Resolving the path again gives the same id, so an id follows the path, not what the path
    // holds.
    EXPECT_EQ(idOfPath(*dev, QStringLiteral("Phone/DCIM")), dcim);
    ASSERT_EQ(dev->EnumObjects(dcim, children), 0);
    EXPECT_TRUE(children.isEmpty());
}

TEST(PortableDevices, GvfsMountsAreDevicesNamedFromTheirHost)
{
    QTemporaryDir gvfs;
    const auto mk = [&](const char* rel) { return QDir(gvfs.path()).mkpath(QString::fromLatin1(rel)); };
    // Two local mounts (mtp, gphoto2) and two network ones (sftp, smb-share).
    ASSERT_TRUE(mk("mtp:host=Google_Pixel_7_2A111FDH2001QR/Internal shared storage/DCIM"));
    ASSERT_TRUE(mk("gphoto2:host=%5Busb%3A001%2C005%5D/DCIM"));
    ASSERT_TRUE(mk("sftp:host=example.org,user=me"));
    ASSERT_TRUE(mk("smb-share:server=nas,share=photos"));
    ASSERT_TRUE(
        WriteFileBytes(gvfs.filePath(QStringLiteral(
                           "mtp:host=Google_Pixel_7_2A111FDH2001QR/Internal shared storage/DCIM/x.jpg")),
            "xyz"));

    auto backend = NewGvfsBackend(gvfs.path());
    std::vector<TDeviceInfo> devices;
    ASSERT_EQ(backend->ListDevices(devices), 0);
    // Only the mtp and gphoto2 mounts become devices: the mtp host with underscores turned into
    // spaces, the gphoto2 host percent-decoded.
    EXPECT_EQ(names(devices), QStringList({ "[usb:001,005]", "Google Pixel 7 2A111FDH2001QR" }));

    std::unique_ptr<IDevice> phone, camera;
    // devices[1] is the mtp mount, by the order checked above.
    ASSERT_EQ(backend->OpenDevice(devices[1].Id, phone), 0);
    ASSERT_EQ(backend->OpenDevice(devices[0].Id, camera), 0);
    // The protocol comes from the mount's scheme in upper case.
    EXPECT_EQ(textOf(*phone, DeviceObjectId, dpProtocol), QStringLiteral("MTP"));
    TPropertyValue type;
    ASSERT_EQ(camera->GetProperty(DeviceObjectId, dpDeviceType, type), 0);
    EXPECT_EQ(type, TPropertyValue(std::uint32_t(1))); // a camera

    const QString x = idOfPath(*phone, QStringLiteral("Internal shared storage/DCIM/x.jpg"));
    std::unique_ptr<IDeviceStream> s;
    std::uint32_t block = 0;
    ASSERT_EQ(phone->OpenStream(x, s, block), 0);
    int err = 0;
    // The 3-byte file ends at the first read shorter than the block.
    EXPECT_EQ(readAll(*s, block, err), QByteArray("xyz"));
    EXPECT_EQ(err, 0);

    // Network mounts and names that are no mount are no devices.
    EXPECT_EQ(backend->OpenDevice(NameToId("sftp:host=example.org,user=me"), phone), ENODEV);
    // Without the gvfs folder there are simply no devices.
    ASSERT_EQ(NewGvfsBackend(gvfs.filePath(QStringLiteral("none")))->ListDevices(devices), 0);
    // A missing gvfs root gives 0 and an empty list, unlike the folder backend's ENOENT.
    EXPECT_TRUE(devices.empty());
}

namespace {

QString mtpStandInRoot;

} // namespace

// The default layer reads through libmtp only where the program set the
// backend (LvDevices does): the cores, tests and benchmarks load no libmtp.
// A folder backend stands in for libmtp's here.
TEST(PortableDevices, DefaultLayerHasTheMtpBackendTheProgramSet)
{
    QTemporaryDir runtime, mtp;
    ASSERT_TRUE(QDir(mtp.path()).mkpath(QStringLiteral("Phone/Internal")));
    // An empty LV_DEVICE_FOLDER keeps the layer from choosing the folder backend alone.
    ScopedEnv folder("LV_DEVICE_FOLDER", QString());
    // An empty runtime folder means gvfs finds no mounts.
    ScopedEnv gvfs("XDG_RUNTIME_DIR", runtime.path());
    std::vector<TDeviceInfo> devices;
    // With no MTP factory set, nothing is listed.
    ASSERT_EQ(TDeviceLayer().ListDevices(devices), 0);
    EXPECT_TRUE(devices.empty());

    mtpStandInRoot = mtp.path();
    // The factory ignores its argument and returns a folder backend over the mtp folder.
    SetMtpBackendFactory([](const QString&) { return NewFolderBackend(mtpStandInRoot); });
    // Resets the factory on every exit, early assertion returns included, so later tests see no
    // MTP backend.
    const auto unset = qScopeGuard([] { SetMtpBackendFactory(nullptr); });
    ASSERT_EQ(TDeviceLayer().ListDevices(devices), 0);
    EXPECT_EQ(ids(devices), QStringList({ "folder:Phone" }));
}

TEST(PortableDevices, LibmtpFindsNoDeviceWithoutHardware)
{
    // No MTP device is attached to a test machine, and USB may not even be
    // reachable: both are an empty list, at once, not an error.
    QTemporaryDir gvfs;
    auto backend = NewMtpBackend(gvfs.path());
    EXPECT_EQ(backend->Name(), QStringLiteral("mtp"));
    // Another thread runs the listing, so a hang on USB fails after 60 s instead of stalling the
    // suite.
    auto listed = std::async(std::launch::async, [&] {
        std::vector<TDeviceInfo> devices;
        const int rc = backend->ListDevices(devices);
        return std::make_pair(rc, devices.size());
    });
    ASSERT_EQ(listed.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The return code and the device count are checked in one comparison.
    EXPECT_EQ(listed.get(), std::make_pair(0, std::size_t(0)));
    std::unique_ptr<IDevice> dev;
    // An id with no device attached gives ENODEV and leaves dev empty.
    EXPECT_EQ(backend->OpenDevice(QStringLiteral("1-2"), dev), ENODEV);
    EXPECT_FALSE(dev);
}
