/*
 * Drives the portable-device model end to end against device folders on disk. TDeviceFolder builds
 * each device as a folder with a settings file; TPortableDeviceManager lists and opens those
 * devices; each test goes from a TPortableDevice to its TPortableDeviceContent tree, then to
 * objects, their properties and their streams. The tree is empty until Content()->Refresh() reads
 * it. The settings files carry per-path faults (open, name, enum, stream, read, size) so that
 * error paths can run without hardware. A scripted IDevice and backend cover what a folder cannot
 * hold: parent and child ids that loop, and property values of the wrong kind.
 */
#include "DeviceTestSupport.h"
#include "FileUtils.h"
#include "PortableDeviceUtils.h"

#include <QHash>

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <map>
#include <thread>

using namespace PortableDevices;

namespace {

// 2020-07-01 10:00:00 UTC: 12:00 in Berlin (summer time).
constexpr qint64 kJulyNoon = 1593597600;
// The seconds of kJulyNoon scaled to ten million ticks per second and shifted by a fixed epoch
// offset; the TFileData time stamps below are compared against this exact value.
constexpr TFileTime kJulyNoonFileTime = 116444736000000000LL + kJulyNoon * 10000000;
// The local date-time that LastWriteTime should return for kJulyNoon. It is compared within 1e-9,
// so it only holds in the zone the header comment names.
constexpr TDateTime kJulyNoonLocal = 44013.5;
// The signed form of the code whose message reads "Input/output error"; GetFileData and CopyToFile
// return int, so comparing against this keeps both sides signed.
const int kEio = static_cast<int>(0x80070005);

// The lines of a content as "level:display name", depth first.
QStringList tree(const TPortableDeviceContent& C)
{
    QStringList r;
    // Walks by index, so the lines follow the content's own list order, which Refresh fills depth
    // first; the level prefix makes the nesting visible in one flat list.
    for (int i = 0; i < C.ObjectCount(); ++i)
        r << QStringLiteral("%1:%2").arg(C.GetObject(i)->Level()).arg(C.GetObject(i)->DisplayName());
    return r;
}

// Runs Fn and returns the message of an EOleSysError so tests can compare the whole error text;
// other exception types propagate, and a normal return yields the marker text so a missing throw
// fails the comparison.
QString raisedMessage(const std::function<void()>& Fn)
{
    try {
        Fn();
    } catch (const EOleSysError& e) {
        return e.Message();
    }
    return QStringLiteral("<nothing raised>");
}

QByteArray readStream(TStream& S, std::int64_t Block)
{
    QByteArray all;
    // The buffer is sized once, and each read writes from its start; only the n bytes actually
    // read are appended.
    QByteArray buf(Block, '\0');
    for (;;) {
        const std::int64_t n = S.Read(buf.data(), Block);
        all.append(buf.constData(), n);
        // Stops at the first short read. With 3000 bytes in 1024-byte blocks the reads give 1024,
        // 1024 and 952, and the loop ends. A size that is an exact multiple needs one more read,
        // which returns 0.
        if (n < Block)
            return all;
    }
}

// A device of the tests' own for what no folder can show: objects that
// name each other in a loop, and properties of any kind or none.
class TScriptedDevice : public IDevice {
public:
    // One scripted object: Children is exactly what EnumObjects reports for it, repeats and empty
    // ids included; Props holds every property GetProperty can answer.
    struct TObject {
        QStringList Children;
        std::map<TDeviceProperty, TPropertyValue> Props;
    };
    // Keyed by object id and filled by the test after OpenDevice, because the device only exists
    // once the manager has opened it.
    QHash<QString, TObject> Objects;
    // Counts every GetProperty call, whether found or not, so a test can show that cached
    // properties are not asked for again.
    mutable int Reads = 0;

    const TDeviceInfo& Info() const override { return FInfo; }
    int EnumObjects(const QString& ParentId, QStringList& Children) override
    {
        // An unknown parent has no children: QHash::value returns a default TObject without
        // inserting one.
        Children = Objects.value(ParentId).Children;
        return 0;
    }
    int GetProperty(const QString& ObjectId, TDeviceProperty Key, TPropertyValue& Value) override
    {
        ++Reads;
        // operator[] inserts an empty object for an unknown id, so every property of an unknown id
        // fails the same way a missing one does.
        const auto& props = Objects[ObjectId].Props;
        const auto it = props.find(Key);
        // A missing property answers EIO, which the model has to treat as unreadable rather than
        // as a zero or empty value.
        if (it == props.end())
            return EIO;
        Value = it->second;
        return 0;
    }
    // Every stream request fails, so no test reads data from this device.
    int OpenStream(const QString&, std::unique_ptr<IDeviceStream>&, std::uint32_t&) override { return EIO; }

private:
    TDeviceInfo FInfo { QStringLiteral("x"), { QStringLiteral("Scripted") }, {}, {} };
};

class TScriptedBackend : public IDeviceBackend {
public:
    // Opened is held by reference, so the test's own pointer is set when the manager opens the
    // device; the test then scripts the device the manager owns.
    explicit TScriptedBackend(TScriptedDevice*& Opened)
        : FOpened(Opened)
    {
    }
    QString Name() const override { return QStringLiteral("scripted"); }
    int ListDevices(std::vector<TDeviceInfo>& Devices) override
    {
        Devices = { TDeviceInfo { QStringLiteral("x"), { QStringLiteral("Scripted") }, {}, {} } };
        return 0;
    }
    int OpenDevice(const QString&, std::unique_ptr<IDevice>& Device) override
    {
        auto d = std::make_unique<TScriptedDevice>();
        // The raw pointer is taken before ownership moves to the manager; it is valid only while
        // the manager keeps this device.
        FOpened = d.get();
        Device = std::move(d);
        return 0;
    }

private:
    // Refers to a pointer variable of the caller, which must outlive this backend.
    TScriptedDevice*& FOpened;
};

std::unique_ptr<TPortableDeviceManager> scriptedManager(TScriptedDevice*& Opened)
{
    std::vector<std::unique_ptr<IDeviceBackend>> backends;
    backends.push_back(std::make_unique<TScriptedBackend>(Opened));
    // Builds a manager over a device layer that knows only the scripted backend, in place of the
    // default manager that the folder tests construct.
    return std::make_unique<TPortableDeviceManager>(std::make_shared<TDeviceLayer>(std::move(backends)));
}

// A phone with two storages, as the tests below read it.
void makePhone(const TDeviceFolder& Root)
{
    // IMG_1.jpg gets 3000 bytes and the time kJulyNoon; the size, stream and time-stamp checks
    // further down depend on both.
    ASSERT_TRUE(
        Root.put(QStringLiteral("phone/Phone/DCIM/Camera/IMG_1.jpg"), QByteArray(3000, 'i'), kJulyNoon));
    ASSERT_TRUE(Root.put(QStringLiteral("phone/Phone/DCIM/Camera/clip.mp4"), "mp4"));
    ASSERT_TRUE(Root.put(QStringLiteral("phone/Phone/DCIM/thumbs.db"), "t"));
    // An empty folder, so Music shows up with no children.
    ASSERT_TRUE(Root.dir(QStringLiteral("phone/Phone/Music")));
    ASSERT_TRUE(Root.put(QStringLiteral("phone/Phone/notes.txt"), "n"));
    ASSERT_TRUE(Root.put(QStringLiteral("phone/SD card/Backup/data.bin"), "d"));
    // These values are read back in DevicePropertiesAndTheirTexts, where PowerSource=0 and
    // DeviceType=3 are expected as Battery and Phone.
    ASSERT_TRUE(Root.settings(QStringLiteral("phone"),
        "[Device]\nName=My Phone\nManufacturer=Acme\nDescription=Test phone\nFirmware=1.0\nModel=P1\n"
        "Protocol=MTP\nSerialNumber=42\nPowerSource=0\nPowerLevel=75\nDeviceType=3\n"));
}

} // namespace

TEST(PortableDeviceUtils, ManagerListsAndOpensOneDeviceAtATime)
{
    TDeviceFolder root;
    makePhone(root);
    // The folders same and Same differ only in case. Both are listed as separate ids, and each
    // gets a name that also differs only in case.
    for (const char* d : { "camera/Card", "same/A", "Same/B" })
        ASSERT_TRUE(root.dir(QString::fromLatin1(d)));
    ASSERT_TRUE(root.settings(QStringLiteral("same"), "[Device]\nName=Twin\n"));
    ASSERT_TRUE(root.settings(QStringLiteral("Same"), "[Device]\nName=twin\n"));

    TPortableDeviceManager manager;
    // phone, camera, same and Same.
    ASSERT_EQ(manager.DeviceCount(), 4u);
    QStringList listed;
    for (const auto& [id, data] : manager.DeviceList())
        listed << id + u'=' + data->FriendlyName;
    // Sorted by id in plain code-unit order, so the capital in "Same" puts it before "camera". A
    // folder without a settings name shows its folder name.
    EXPECT_EQ(listed,
        QStringList(
            { "folder:Same=twin", "folder:camera=camera", "folder:phone=My Phone", "folder:same=Twin" }));
    EXPECT_EQ(manager.SelectedDevice(), nullptr);

    // Name lookup ignores case, and opening a device also selects it in place of what was open.
    TPortableDevice* dev = manager.GetDeviceByName(QStringLiteral("MY PHONE"));
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(manager.SelectedDevice(), dev);
    EXPECT_EQ(dev->DeviceID(), QStringLiteral("folder:phone"));
    EXPECT_EQ(dev->DeviceName(), QStringLiteral("My Phone"));
    EXPECT_EQ(dev->Manufacturer(), QStringLiteral("Acme"));
    EXPECT_EQ(dev->Description(), QStringLiteral("Test phone"));
    EXPECT_EQ(dev->Content()->ObjectCount(), 0); // read on Refresh only

    // Two devices of one name: the first in list order.
    ASSERT_NE(manager.GetDeviceByName(QStringLiteral("TWIN")), nullptr);
    EXPECT_EQ(manager.SelectedDevice()->DeviceID(), QStringLiteral("folder:Same"));
    // Id lookup ignores case as well.
    ASSERT_NE(manager.GetDeviceByID(QStringLiteral("FOLDER:CAMERA")), nullptr);
    EXPECT_EQ(manager.SelectedDevice()->DeviceName(), QStringLiteral("camera"));

    // What finds nothing leaves no device open.
    EXPECT_EQ(manager.GetDevice(4), nullptr);
    EXPECT_EQ(manager.SelectedDevice(), nullptr);
    ASSERT_NE(manager.GetDevice(0), nullptr);
    // -1 is out of range too; a later test uses it on purpose to close the open device.
    EXPECT_EQ(manager.GetDevice(-1), nullptr);
    EXPECT_EQ(manager.GetDeviceByName(QStringLiteral("Nobody")), nullptr);
    EXPECT_EQ(manager.SelectedDevice(), nullptr);

    // Refresh sees devices come and go and leaves the open device alone.
    dev = manager.GetDevice(2);
    // dev is phone at index 2, after Same and camera. Removing camera shifts phone's index, yet
    // the selected object must stay the same.
    ASSERT_TRUE(QDir(root.file(QStringLiteral("camera"))).removeRecursively());
    manager.Refresh();
    // Four devices minus the removed camera.
    EXPECT_EQ(manager.DeviceCount(), 3u);
    EXPECT_EQ(manager.SelectedDevice(), dev);
}

TEST(PortableDeviceUtils, NoDeviceConnected)
{
    TDeviceFolder root;
    TPortableDeviceManager manager;
    EXPECT_EQ(manager.DeviceCount(), 0u);
    EXPECT_TRUE(manager.DeviceList().empty());
    EXPECT_EQ(manager.GetDevice(0), nullptr);
    EXPECT_EQ(manager.GetDeviceByName(QString()), nullptr);
    EXPECT_EQ(manager.SelectedDevice(), nullptr);

    // A device folder that is not there fails the list, with the step named;
    // the manager itself is made with an empty list, so the program can say so.
    ScopedEnv gone("LV_DEVICE_FOLDER", root.file(QStringLiteral("missing")));
    // Constructing the manager does not throw even though the folder is missing; only the explicit
    // Refresh raises. Its message chains each call step before the system text.
    EXPECT_EQ(raisedMessage([] {
        TPortableDeviceManager m;
        EXPECT_EQ(m.DeviceCount(), 0u);
        m.Refresh();
    }),
        QStringLiteral("Error calling: TPortableDeviceManager.Refresh:IDeviceManager.GetDevices: DeviceIDs : "
                       "No such file or directory (0x80070002)"));
}

TEST(PortableDeviceUtils, DeviceFaultsOfTheSettingsFile)
{
    TDeviceFolder root;
    ASSERT_TRUE(root.dir(QStringLiteral("locked/Storage")));
    ASSERT_TRUE(root.dir(QStringLiteral("nameless/Storage")));
    // The open fault makes opening this device fail, though it is still listed with its name.
    ASSERT_TRUE(root.settings(QStringLiteral("locked"), "[Device]\nName=Locked\n[Faults]\n. = open\n"));
    // The name fault leaves the device without a readable name, which the list shows as "<Unknown
    // device>".
    ASSERT_TRUE(root.settings(QStringLiteral("nameless"), "[Faults]\n.=name\n"));
    TPortableDeviceManager manager;
    ASSERT_EQ(manager.DeviceCount(), 2u);
    EXPECT_EQ(manager.DeviceList()[0].second->FriendlyName, QStringLiteral("Locked"));
    EXPECT_EQ(manager.DeviceList()[1].second->FriendlyName, QStringLiteral("<Unknown device>"));

    // The nameless device opens; only the later name read fails.
    ASSERT_NE(manager.GetDevice(1), nullptr);
    // Opening the faulted device raises instead of returning nullptr, and leaves no device
    // selected.
    EXPECT_EQ(raisedMessage([&] { manager.GetDevice(0); }),
        QStringLiteral("Error calling: TPortableDevice.Create:IPortableDevice.Open : "
                       "Input/output error (0x80070005)"));
    EXPECT_EQ(manager.SelectedDevice(), nullptr);

    TPortableDevice* dev = manager.GetDevice(1);
    ASSERT_NE(dev, nullptr);
    // On an opened device a failed name read raises; it does not fall back to the placeholder the
    // list uses.
    EXPECT_EQ(raisedMessage([&] { dev->DeviceName(); }),
        QStringLiteral("Error calling: TPortableDevice.GetDeviceName:IDeviceManager.GetDeviceFriendlyName : "
                       "Input/output error (0x80070005)"));
    // The tree reads as usual; the device object has no name to show.
    EXPECT_TRUE(dev->Content()->Refresh());
    // "DEVICE" is what the device object shows when its name cannot be read.
    EXPECT_EQ(tree(*dev->Content()), QStringList({ "0:DEVICE", "1:Storage" }));
}

TEST(PortableDeviceUtils, DevicePropertiesAndTheirTexts)
{
    TDeviceFolder root;
    makePhone(root);
    TPortableDeviceManager manager;
    TPortableDevice* dev = manager.GetDeviceByName(QStringLiteral("My Phone"));
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->Firmware(), QStringLiteral("1.0"));
    EXPECT_EQ(dev->Model(), QStringLiteral("P1"));
    EXPECT_EQ(dev->Protocol(), QStringLiteral("MTP"));
    EXPECT_EQ(dev->SerialNumber(), QStringLiteral("42"));
    EXPECT_EQ(dev->PowerLevel(), 75u);
    EXPECT_EQ(dev->DeviceType(), 3u);
    // The text forms derive from the numbers PowerSource=0 and DeviceType=3 in makePhone's
    // settings.
    EXPECT_EQ(dev->PowerSourceAsString(), QStringLiteral("Battery"));
    EXPECT_EQ(dev->DeviceTypeAsString(), QStringLiteral("Phone"));

    struct Row {
        const char* settings;
        const char* power;
        const char* type;
    };
    // Each row replaces the whole settings file, so Firmware and PowerLevel are absent in every
    // row. The values 2 and 7 have no text, which is also expected as "".
    const Row rows[] = {
        { "PowerSource=1\nDeviceType=1\n", "External", "Camera" },
        { "PowerSource=2\nDeviceType=7\n", "", "" },
        // What cannot be read is unknown, never "Battery", "Generic" or 0%.
        { "DeviceType=6\n", "", "Audio Recorder" },
        { "Protocol=MTP\n", "", "" },
    };
    for (const Row& r : rows) {
        ASSERT_TRUE(root.settings(QStringLiteral("phone"), QByteArray("[Device]\n") + r.settings));
        // The list is refreshed and the device fetched again, so the checks below see the
        // rewritten file.
        manager.Refresh();
        dev = manager.GetDevice(0);
        ASSERT_NE(dev, nullptr);
        EXPECT_EQ(dev->PowerSourceAsString(), QString::fromLatin1(r.power)) << r.settings;
        EXPECT_EQ(dev->DeviceTypeAsString(), QString::fromLatin1(r.type)) << r.settings;
        EXPECT_EQ(dev->Firmware(), QString());
        EXPECT_EQ(dev->PowerLevel(), std::nullopt);
    }
}

TEST(PortableDeviceUtils, ObjectTreeDepthFirstWithPathsAndLookups)
{
    TDeviceFolder root;
    makePhone(root);
    TPortableDeviceManager manager;
    TPortableDeviceContent* c = manager.GetDevice(0)->Content();
    QStringList found;
    // The callback gets each object's index and id as Refresh adds it, so found must match the
    // final list line for line.
    ASSERT_TRUE(c->Refresh(
        [&](int Index, const QString& Id) { found << QStringLiteral("%1 %2").arg(Index).arg(Id); }));
    // Storages sit at level 1 under the device object, and each folder's entries follow it
    // directly before the next sibling.
    EXPECT_EQ(tree(*c),
        QStringList({ "0:My Phone", "1:Phone", "2:DCIM", "3:Camera", "4:IMG_1.jpg", "4:clip.mp4",
            "3:thumbs.db", "2:Music", "2:notes.txt", "1:SD card", "2:Backup", "3:data.bin" }));
    ASSERT_EQ(found.size(), c->ObjectCount());
    for (int i = 0; i < c->ObjectCount(); ++i) {
        const TPortableDeviceObject* o = c->GetObject(i);
        EXPECT_EQ(found[i], QStringLiteral("%1 %2").arg(i).arg(o->ObjectID()));
        EXPECT_EQ(o->Index(), i);
        // Each child knows its parent's line and the parent lists it.
        if (i > 0) {
            const TPortableDeviceObject* parent = c->GetObject(o->ParentIndex());
            ASSERT_NE(parent, nullptr);
            EXPECT_EQ(parent->Level() + 1, o->Level());
            bool listed = false;
            for (int k = 0; k < parent->ChildCount(); ++k)
                listed = listed || parent->GetChild(k) == o;
            EXPECT_TRUE(listed) << i;
        }
    }
    // Only the device object has no parent.
    EXPECT_EQ(c->GetObject(0)->ParentIndex(), -1);
    // An index one past the end gives nullptr, not an exception.
    EXPECT_EQ(c->GetObject(c->ObjectCount()), nullptr);
    EXPECT_EQ(c->DeviceObject(), c->GetObject(0));
    // Roots are the storages Phone and SD card; the device object is not one.
    EXPECT_EQ(c->RootCount(), 2);
    // DCIM, Camera, Music and Backup; storages and the device object are not counted as folders.
    EXPECT_EQ(c->FolderCount(), 4);
    EXPECT_EQ(c->GetRootObject(1)->DisplayName(), QStringLiteral("SD card"));
    EXPECT_EQ(c->GetRootObject(2), nullptr);
    // FindNextObject searches from i onward, i itself included, and writes the found index back
    // into i.
    int i = 3;
    EXPECT_EQ(c->FindNextObject(otFolder, i), c->GetObject(3));
    EXPECT_EQ(i, 3);
    ++i;
    // From 4 it passes IMG_1.jpg, clip.mp4, thumbs.db, notes.txt... and stops at Music, index 7.
    EXPECT_EQ(c->FindNextObject(otFolder, i)->DisplayName(), QStringLiteral("Music"));
    i = 11;
    // From 11 only data.bin is left. With no match, i ends at ObjectCount, here 12.
    EXPECT_EQ(c->FindNextObject(otFolder, i), nullptr);
    EXPECT_EQ(i, c->ObjectCount());

    const TPortableDeviceObject* img = c->GetObject(4);
    // A path starts at the storage and leaves out the device object.
    EXPECT_EQ(img->Path(), QStringLiteral("Phone/DCIM/Camera/IMG_1.jpg"));
    EXPECT_EQ(c->GetObject(1)->Path(), QStringLiteral("Phone"));
    EXPECT_EQ(c->GetObjectByID(img->ObjectID().toUpper()), img);
    EXPECT_EQ(c->GetObjectByID(QStringLiteral("nothing")), nullptr);

    struct Row {
        const char* path;
        int index;
    };
    // Path lookup ignores case and a trailing slash. An empty element, a leading slash, an empty
    // path or a first element that is not a storage finds nothing.
    const Row rows[] = {
        { "Phone/DCIM", 2 }, { "phone/dcim/CAMERA", 3 }, { "Phone/DCIM/Camera/IMG_1.jpg", 4 },
        { "SD card", 9 }, { "Phone/DCIM/", 2 }, { "", -1 }, { "/Phone", -1 }, { "Nothing/DCIM", -1 },
        { "Phone/Nothing", -1 }, { "Phone//DCIM", -1 }, { "DCIM", -1 }, // a folder is no storage
    };
    for (const Row& r : rows)
        EXPECT_EQ(c->GetObjectIndexByPath(QString::fromLatin1(r.path)), r.index) << r.path;

    // Every Refresh starts over.
    ASSERT_TRUE(root.put(QStringLiteral("phone/Phone/new.txt"), "n"));
    ASSERT_TRUE(c->Refresh());
    // 12 objects plus new.txt, with none duplicated.
    EXPECT_EQ(c->ObjectCount(), 13);
}

TEST(PortableDeviceUtils, FilePropertiesTypesAndFileData)
{
    TDeviceFolder root;
    makePhone(root);
    // A FIFO is an entry that is neither a regular file nor a folder.
    ASSERT_TRUE(root.fifo(QStringLiteral("phone/Phone/pipe")));
    TPortableDeviceManager manager;
    TPortableDeviceContent* c = manager.GetDevice(0)->Content();
    ASSERT_TRUE(c->Refresh());

    struct Row {
        const char* path;
        TObjectType type;
        TContentType content;
        const char* extension;
    };
    // Storages are otRoot with the functional-object content type. The extension follows the
    // recognised type, so thumbs.db has none and is a generic file.
    const Row rows[] = {
        { "Phone", otRoot, ctFunctionalObject, "" },
        { "Phone/DCIM", otFolder, ctFolder, "" },
        { "Phone/DCIM/Camera/IMG_1.jpg", otFile, ctImage, "jpg" },
        { "Phone/DCIM/Camera/clip.mp4", otFile, ctVideo, "mp4" },
        { "Phone/DCIM/thumbs.db", otFile, ctGenericFile, "" },
        { "Phone/pipe", otUnknown, ctUnknown, "" },
    };
    for (const Row& r : rows) {
        const TPortableDeviceObject* o = c->GetObjectByPath(QString::fromLatin1(r.path));
        ASSERT_NE(o, nullptr) << r.path;
        EXPECT_EQ(o->ObjectType(), r.type) << r.path;
        EXPECT_EQ(o->ContentType(), r.content) << r.path;
        EXPECT_EQ(o->ObjectExtension(), QString::fromLatin1(r.extension)) << r.path;
    }
    EXPECT_EQ(c->DeviceObject()->ObjectType(), otDevice);

    const TPortableDeviceObject* img = c->GetObjectByPath(QStringLiteral("Phone/DCIM/Camera/IMG_1.jpg"));
    EXPECT_EQ(img->Size(), 3000);
    EXPECT_NEAR(img->LastWriteTime(), kJulyNoonLocal, 1e-9);
    // AddNameExtension appends the object's extension only when the name has none; copy.png keeps
    // its own.
    EXPECT_EQ(img->AddNameExtension(QStringLiteral("copy")), QStringLiteral("copy.jpg"));
    EXPECT_EQ(img->AddNameExtension(QStringLiteral("copy.png")), QStringLiteral("copy.png"));
    // This device does not allow writing the modification time.
    EXPECT_FALSE(img->CanWriteProperty(opLastWriteTime));

    TFileData d;
    // true asks for an open stream as well as the record.
    ASSERT_EQ(img->GetFileData(d, true), 0);
    EXPECT_EQ(d.FileName, QStringLiteral("IMG_1.jpg"));
    // A device object has no local path, so FullPath stays empty.
    EXPECT_TRUE(d.FullPath.isEmpty());
    EXPECT_EQ(d.FileSize, 3000);
    EXPECT_EQ(d.FileAttr, 0x80u);
    EXPECT_TRUE(d.TimeStamps.Valid);
    EXPECT_EQ(d.TimeStamps.LastWriteTime, kJulyNoonFileTime);
    // Both the access time and the write time carry the file's modification time.
    EXPECT_EQ(d.TimeStamps.LastAccessTime, kJulyNoonFileTime);
    ASSERT_TRUE(d.StreamData.FileStream);
    // With no BlockSize in the settings, the stream buffer is 0x40000 bytes.
    EXPECT_EQ(d.StreamData.BufferSize, 0x40000u);
    EXPECT_EQ(readStream(*d.StreamData.FileStream, 1024), QByteArray(3000, 'i'));

    // A folder's record has the folder attribute and never a stream.
    ASSERT_EQ(c->GetObjectByPath(QStringLiteral("Phone/DCIM"))->GetFileData(d, true), 0);
    EXPECT_EQ(d.FileAttr, 0x10u);
    EXPECT_FALSE(d.StreamData.FileStream);
    EXPECT_EQ(d.FileName, QStringLiteral("DCIM"));

    // Without a stream request nothing is opened, so a FIFO costs nothing.
    const TPortableDeviceObject* pipe = c->GetObjectByPath(QStringLiteral("Phone/pipe"));
    ASSERT_EQ(pipe->GetFileData(d, false), 0);
    // The FIFO's record carries the same attribute as the DCIM folder above.
    EXPECT_EQ(d.FileAttr, 0x10u);
    TFileStreamData sd;
    // Asking for the FIFO's stream gives a result code, not an exception, and sd stays empty.
    EXPECT_EQ(pipe->GetFileStream(sd), static_cast<int>(0x80070016)); // EINVAL
    EXPECT_FALSE(sd.FileStream);
}

TEST(PortableDeviceUtils, ObjectFaultsBecomeTheModelsResults)
{
    TDeviceFolder root;
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/Locked/a.txt"), "a"));
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/Open/b.txt"), "b"));
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/Open/Deeper/c.txt"), "c"));
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/noname.jpg"), "x"));
    ASSERT_TRUE(root.dir(QStringLiteral("dev/Phone/Nameless")));
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/refused.txt"), "r"));
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/broken.bin"), QByteArray(10000, 'b')));
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/small.bin"), QByteArray(100, 's')));
    ASSERT_TRUE(root.put(QStringLiteral("dev/Phone/huge.bin"), QByteArray(10, 'h')));
    // Each Faults line maps a storage-relative path to one fault: "read 5000" fails reads past
    // that offset, "size N" reports a false size. The last size is the largest unsigned 64-bit
    // value.
    ASSERT_TRUE(root.settings(QStringLiteral("dev"),
        "[Device]\nBlockSize=4096\n[Faults]\nPhone/Locked = enum\nPhone/noname.jpg = name\nPhone/Nameless = "
        "name\n"
        "Phone/refused.txt = stream\nPhone/broken.bin = read 5000\nPhone/small.bin = size 5000\n"
        "Phone/huge.bin = size 18446744073709551615\n"));
    TPortableDeviceManager manager;
    TPortableDeviceContent* c = manager.GetDevice(0)->Content();

    // A folder that cannot be listed stays without children; the others are
    // read completely, and Refresh says that not everything was read.
    EXPECT_FALSE(c->Refresh());
    const TPortableDeviceObject* locked = c->GetObjectByPath(QStringLiteral("Phone/Locked"));
    ASSERT_NE(locked, nullptr);
    EXPECT_EQ(locked->ChildCount(), 0);
    ASSERT_EQ(c->ErrorObjects().Count(), 1);
    EXPECT_EQ(c->ErrorObjects().Strings(0), locked->ObjectID());
    // The failed listing is recorded with the id of the folder that failed and the code
    // 0x80070005.
    EXPECT_EQ(c->ErrorObjects().GetErrorCode(0), 0x80070005u);
    EXPECT_NE(c->GetObjectByPath(QStringLiteral("Phone/Open/Deeper/c.txt")), nullptr);

    // Names that cannot be read: a file shows its id with ".data", a folder its id.
    const TPortableDeviceObject* phone = c->GetObjectByPath(QStringLiteral("Phone"));
    // noname.jpg and Nameless have no names. They are found through their parent, because lookup
    // by path goes by name.
    int nameless = 0;
    for (int i = 0; i < phone->ChildCount(); ++i) {
        const TPortableDeviceObject* o = phone->GetChild(i);
        if (!o->ObjectName().isEmpty())
            continue;
        ++nameless;
        EXPECT_EQ(o->DisplayName(), o->ObjectID() + (o->ObjectType() == otFile ? ".data" : "")) << i;
    }
    EXPECT_EQ(nameless, 2);
    // A folder without a name cannot be reached by path.
    EXPECT_EQ(c->GetObjectByPath(QStringLiteral("Phone/Nameless")), nullptr);

    // A refused stream is a result, not an exception.
    TFileData d;
    // The record is filled before the stream fails, so the file name is still set.
    EXPECT_EQ(c->GetObjectByPath(QStringLiteral("Phone/refused.txt"))->GetFileData(d, true), kEio);
    EXPECT_FALSE(d.StreamData.FileStream);
    EXPECT_EQ(d.FileName, QStringLiteral("refused.txt"));

    // A read that fails mid-way raises in the worker's read, with errno.
    ASSERT_EQ(c->GetObjectByPath(QStringLiteral("Phone/broken.bin"))->GetFileData(d, true), 0);
    // BlockSize=4096 from the settings becomes the stream's buffer size.
    EXPECT_EQ(d.StreamData.BufferSize, 4096u);
    QByteArray buf(4096, '\0');
    // The first 4096 bytes lie below the fault at 5000; the next read would reach 8192 and fails.
    EXPECT_EQ(d.StreamData.FileStream->Read(buf.data(), 4096), 4096);
    try {
        d.StreamData.FileStream->Read(buf.data(), 4096);
        ADD_FAILURE() << "the read past 5000 bytes did not fail";
    } catch (const EStreamReadError& e) {
        // The exception carries the plain errno EIO, not the wider result code kEio.
        EXPECT_EQ(e.ErrorCode, EIO);
    }

    // A size that lies: the record says so, the stream gives what is there.
    ASSERT_EQ(c->GetObjectByPath(QStringLiteral("Phone/small.bin"))->GetFileData(d, true), 0);
    EXPECT_EQ(d.FileSize, 5000);
    // readStream stops at the first short read, here 100 bytes of a 4096-byte request.
    EXPECT_EQ(readStream(*d.StreamData.FileStream, 4096), QByteArray(100, 's'));
    // One beyond what a signed size holds must not turn negative.
    EXPECT_EQ(c->GetObjectByPath(QStringLiteral("Phone/huge.bin"))->Size(),
        std::numeric_limits<std::int64_t>::max());
}

TEST(PortableDeviceUtils, StreamIsReadOnAWorkerThread)
{
    TDeviceFolder root;
    QByteArray data;
    // A byte pattern that repeats with period 256. Its 300000 bytes exceed the 0x40000-byte
    // buffer, so the worker needs several reads and a misplaced block would not compare equal.
    for (int i = 0; i < 300000; ++i)
        data.append(static_cast<char>(i * 7));
    ASSERT_TRUE(root.put(QStringLiteral("dev/S/big.bin"), data));
    TPortableDeviceManager manager;
    TPortableDeviceContent* c = manager.GetDevice(0)->Content();
    ASSERT_TRUE(c->Refresh());
    const TPortableDeviceObject* big = c->GetObjectByPath(QStringLiteral("S/big.bin"));
    TFileData d;
    ASSERT_EQ(big->GetFileData(d, true), 0);
    QByteArray read;
    // The worker reads in the stream's own buffer size while the main thread queries the same
    // object.
    std::thread worker([&] { read = readStream(*d.StreamData.FileStream, d.StreamData.BufferSize); });
    // The main thread goes on using the device meanwhile.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(big->Size(), data.size());
    worker.join();
    EXPECT_EQ(read, data);
    // The stream stays good after its device is closed.
    TFileData again;
    ASSERT_EQ(big->GetFileData(again, true), 0);
    // GetDevice(-1) finds nothing and so closes the open device.
    manager.GetDevice(-1);
    // The stream opened before the close still yields every byte.
    EXPECT_EQ(readStream(*again.StreamData.FileStream, 1000), data);
}

TEST(PortableDeviceUtils, CopyToFileReplacesOnlyWhenComplete)
{
    TDeviceFolder root;
    QTemporaryDir out;
    ASSERT_TRUE(root.put(QStringLiteral("dev/S/good.bin"), QByteArray(5000, 'g')));
    ASSERT_TRUE(root.put(QStringLiteral("dev/S/bad.bin"), QByteArray(5000, 'b')));
    ASSERT_TRUE(root.put(QStringLiteral("dev/S/refused.bin"), "r"));
    // A device that names no block size still copies everything.
    ASSERT_TRUE(root.settings(QStringLiteral("dev"),
        "[Device]\nBlockSize=0\n[Faults]\nS/bad.bin=read 100\nS/refused.bin=stream\n"));
    TPortableDeviceManager manager;
    TPortableDeviceContent* c = manager.GetDevice(0)->Content();
    ASSERT_TRUE(c->Refresh());
    const QString target = out.filePath(QStringLiteral("copy.bin"));

    EXPECT_EQ(c->GetObjectByPath(QStringLiteral("S/good.bin"))->CopyToFile(target), 0);
    EXPECT_EQ(ReadFileBytes(target), QByteArray(5000, 'g'));
    // The failed copy returns kEio and leaves the earlier copy's bytes in place.
    EXPECT_EQ(c->GetObjectByPath(QStringLiteral("S/bad.bin"))->CopyToFile(target), kEio);
    EXPECT_EQ(ReadFileBytes(target), QByteArray(5000, 'g'));
    // No partial or temporary file is left beside the target.
    EXPECT_EQ(AllEntries(out.path()), QStringList({ "copy.bin" }));
    // A refused stream raises from CopyToFile, whereas GetFileData only returned the code.
    EXPECT_EQ(raisedMessage([&] { c->GetObjectByPath(QStringLiteral("S/refused.bin"))->CopyToFile(target); }),
        QStringLiteral(
            "Error calling: TPortableDeviceObject.GetProperty:IPortableDeviceResources.GetStream : "
            "Input/output error (0x80070005)"));
    // A target in a missing folder returns the code whose message reads "No such file or
    // directory", without raising.
    EXPECT_EQ(
        c->GetObjectByPath(QStringLiteral("S/good.bin"))->CopyToFile(out.filePath(QStringLiteral("no/dir"))),
        static_cast<int>(0x80070002));
}

TEST(PortableDeviceUtils, DeeplyNestedFoldersStopWithAnError)
{
    TDeviceFolder root;
    QString deep = QStringLiteral("dev/S");
    // 130 nested folders below storage S put file.txt deeper than the walk reads.
    for (int i = 0; i < 130; ++i)
        deep += QStringLiteral("/d");
    ASSERT_TRUE(root.put(deep + QStringLiteral("/file.txt"), "f"));
    TPortableDeviceManager manager;
    TPortableDeviceContent* c = manager.GetDevice(0)->Content();
    EXPECT_FALSE(c->Refresh());
    ASSERT_EQ(c->ErrorObjects().Count(), 1);
    EXPECT_EQ(c->ErrorObjects().GetErrorCode(0), 0x80070028u); // ELOOP
    const TPortableDeviceObject* last = c->GetObjectByID(c->ErrorObjects().Strings(0));
    ASSERT_NE(last, nullptr);
    // The device is level 0 and S is level 1, so the object at level 128 is a d folder. The walk
    // records it as the error and gives it no children, and file.txt is never reached.
    EXPECT_EQ(last->Level(), 128);
    EXPECT_EQ(last->ChildCount(), 0);
}

TEST(PortableDeviceUtils, ModelRulesOnAScriptedDevice)
{
    TScriptedDevice* dev = nullptr;
    auto manager = scriptedManager(dev);
    TPortableDevice* pd = manager->GetDevice(0);
    ASSERT_NE(pd, nullptr);
    ASSERT_NE(dev, nullptr);
    using P = std::map<TDeviceProperty, TPropertyValue>;
    // The device object lists s1 as its only child and has an empty parent id.
    dev->Objects[DeviceObjectId] = { { QStringLiteral("s1") },
        P { { dpParentId, QString() }, { dpContentType, ctFunctionalObject } } };
    // The storage and its folder name each other as parent and child.
    dev->Objects[QStringLiteral("s1")] = { { QStringLiteral("f1"), QStringLiteral("F1") },
        P { { dpParentId, QStringLiteral("f1") }, { dpName, QStringLiteral("Store") },
            { dpContentType, ctFunctionalObject } } };
    // f1 lists s1 back, plus four children and an empty id. s1's own list also has F1, which
    // differs from f1 only in case. The tree shows none of s1 again, F1 or the empty id.
    dev->Objects[QStringLiteral("f1")] = { { QStringLiteral("s1"), QStringLiteral("a"), QStringLiteral("b"),
                                               QStringLiteral("c"), QStringLiteral("d"), QString() },
        P { { dpParentId, QStringLiteral("s1") }, { dpName, QStringLiteral("Folder") },
            { dpContentType, ctFolder } } };
    // No names; a format with an extension.
    dev->Objects[QStringLiteral("a")] = { {},
        P { { dpParentId, QStringLiteral("f1") }, { dpContentType, ctImage }, { dpFormat, ofExif } } };
    // A content type that cannot be read counts as a file, and is asked again.
    dev->Objects[QStringLiteral("b")]
        = { {}, P { { dpParentId, QStringLiteral("f1") }, { dpName, QStringLiteral("B") } } };
    // A content type outside the file types.
    dev->Objects[QStringLiteral("c")] = { {},
        P { { dpParentId, QStringLiteral("f1") }, { dpName, QStringLiteral("C") },
            { dpContentType, ctAudioAlbum } } };
    // Values of the wrong kind.
    dev->Objects[QStringLiteral("d")] = { {},
        P { { dpParentId, QStringLiteral("f1") }, { dpName, std::uint32_t(5) },
            { dpContentType, QStringLiteral("x") }, { dpSize, QStringLiteral("big") },
            { dpDateModified, std::uint32_t(1) } } };

    TPortableDeviceContent* c = pd->Content();
    // Refresh completes despite the parent–child loop.
    EXPECT_TRUE(c->Refresh());
    // Each id once, however often the device names it.
    EXPECT_EQ(
        tree(*c), QStringList({ "0:DEVICE", "1:Store", "2:Folder", "3:a.data", "3:B", "3:C", "3:d.data" }));
    // s1's path follows its stated parent f1, so it reads Folder/Store.
    EXPECT_EQ(c->GetObjectByID(QStringLiteral("s1"))->Path(), QStringLiteral("Folder/Store"));

    const TPortableDeviceObject* a = c->GetObjectByID(QStringLiteral("a"));
    // a has no name, so DisplayName is its id plus ".data", and that shown name already ends in an
    // extension.
    EXPECT_EQ(a->AddNameExtension(a->DisplayName()), QStringLiteral("a.data"));
    // A real name gets ".jpg" from the ofExif format.
    EXPECT_EQ(a->AddNameExtension(QStringLiteral("IMG_0001")), QStringLiteral("IMG_0001.jpg"));

    const TPortableDeviceObject* b = c->GetObjectByID(QStringLiteral("b"));
    EXPECT_EQ(b->ObjectType(), otFile);
    dev->Objects[QStringLiteral("b")].Props[dpContentType] = ctFolder;
    // b's missing content type made it a file; the miss was not cached, so after setting ctFolder
    // on the device the answer changes.
    EXPECT_EQ(b->ObjectType(), otFolder);

    const TPortableDeviceObject* cc = c->GetObjectByID(QStringLiteral("c"));
    // A content type outside the file and folder kinds gives otUnknown.
    EXPECT_EQ(cc->ObjectType(), otUnknown);

    const TPortableDeviceObject* d = c->GetObjectByID(QStringLiteral("d"));
    // A string content type reads as ctUnspecified, and a string size reads as 0.
    EXPECT_EQ(d->ContentType(), ctUnspecified);
    EXPECT_EQ(d->Size(), 0);
    // Dates of the wrong kind fall back to the current time; the tolerance of 1/24 of a day is one
    // hour.
    const TDateTime now = FileTimeToLocalDateTimeDef(CurrentFileTime());
    EXPECT_NEAR(d->LastWriteTime(), now, 1.0 / 24);
    EXPECT_NEAR(d->CreationTime(), now, 1.0 / 24);

    // Names, parent and types that were read are not read again.
    const auto readAll = [&] {
        cc->DisplayName();
        cc->ObjectType();
        cc->ObjectFormat();
        cc->ParentID();
    };
    readAll();
    // The first readAll may still ask the device, so the baseline is taken after it.
    const int before = dev->Reads;
    readAll();
    readAll();
    EXPECT_EQ(dev->Reads, before);
}

TEST(PortableDeviceUtils, HelpersForPathsAndNames)
{
    struct SplitRow {
        const char* path;
        const char* first;
        const char* rest;
    };
    // SplitFirstPathElement returns the text before the first slash and leaves what follows it in
    // path. A leading slash yields an empty first element and leaves path unchanged.
    const SplitRow splits[] = {
        { "Phone/DCIM/Camera", "Phone", "DCIM/Camera" }, { "Phone", "Phone", "" }, { "Phone/", "Phone", "" },
        { "", "", "" }, { "/Phone", "", "/Phone" },
        { "SD:card/x", "SD:card", "x" }, // ':' is an ordinary character
    };
    for (const SplitRow& r : splits) {
        QString path = QString::fromLatin1(r.path);
        EXPECT_EQ(SplitFirstPathElement(path), QString::fromLatin1(r.first)) << r.path;
        EXPECT_EQ(path, QString::fromLatin1(r.rest)) << r.path;
    }

    struct NameRow {
        QString name;
        QString safe;
    };
    // Slashes and control characters become "_", as does each dot in "." and "..", and an empty
    // name becomes "_". Backslashes, non-ASCII letters and "..." pass through.
    const NameRow names[] = {
        { QStringLiteral("My Phone"), QStringLiteral("My Phone") },
        { QStringLiteral("a/b"), QStringLiteral("a_b") },
        { QStringLiteral("../etc"), QStringLiteral(".._etc") },
        { QStringLiteral(".."), QStringLiteral("__") },
        { QStringLiteral("."), QStringLiteral("_") },
        { QString(), QStringLiteral("_") },
        { QStringLiteral("tab\there\nnl\x7f"), QStringLiteral("tab_here_nl_") },
        { QString::fromUtf8("c1\xc2\x85"
                            "end"),
            QStringLiteral("c1_end") },
        { QString::fromUtf8("Kamera \xc3\xa4\\x"), QString::fromUtf8("Kamera \xc3\xa4\\x") },
        { QStringLiteral("..."), QStringLiteral("...") },
    };
    for (const NameRow& r : names)
        EXPECT_EQ(SafeDeviceFileName(r.name), r.safe) << r.name.toStdString();

    // CheckHResult prefixes "Error calling: " and appends the system text with the code in hex.
    EXPECT_EQ(raisedMessage([] { CheckHResult(static_cast<int>(0x80070002), QStringLiteral("Step")); }),
        QStringLiteral("Error calling: Step : No such file or directory (0x80070002)"));
    // RaiseHResultError adds no prefix and uses a placeholder when the code has no text.
    EXPECT_EQ(raisedMessage([] { RaiseHResultError(static_cast<int>(0x8000FFFF), QStringLiteral("Step")); }),
        QStringLiteral("Step : <Unknown error code>"));
    // A positive value is not a failure, so nothing is raised.
    EXPECT_EQ(
        raisedMessage([] { CheckHResult(1, QStringLiteral("Step")); }), QStringLiteral("<nothing raised>"));
    try {
        // The exception also keeps the numeric code.
        CheckHResult(static_cast<int>(0x80070005), QStringLiteral("Step"));
    } catch (const EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), static_cast<int>(0x80070005));
    }
}
