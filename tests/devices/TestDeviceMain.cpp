// LvDevices' window, headless, driven by its controls on devices of the
// folder backend: the device list, a device's storages and folders read into
// the tree a level at a time, the file list and its sorting, the settings
// controls, a backup of the chosen folders, task files saved and opened
// again, the settings written on closing, and the desktop launcher of a
// task.
#include "DeviceMain.h"

#include "BuConsts.h"
#include "DesktopEntry.h"
#include "DeviceFormUtils.h"
#include "DeviceSettings.h"
#include "DeviceTestSupport.h"
#include "DialogTestSupport.h"
#include "ExitStatus.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "MainFormUtils.h"
#include "NumberEd.h"
#include "PhDlg.h"
#include "PlaceHolders.h"
#include "SelectFromListDlg.h"
#include "ShowMessageDlg.h"
#include "TaskTime.h"
#include "WinShell.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

// Chooses File in the next task file dialog.
void chooseFile(const QString& File, const QString& Title)
{
    WhenModalOf<QFileDialog>([File, Title](QFileDialog* d) {
        EXPECT_EQ(d->windowTitle(), Title);
        // The dialog takes a name only while its name field has no focus.
        if (QWidget* f = d->focusWidget())
            f->clearFocus();
        d->selectFile(File);
        static_cast<QDialog*>(d)->accept();
    });
}

class DeviceForm : public testing::Test {
protected:
    DeviceForm()
    {
        // A phone with two storages; the camera folder is two levels down.
        Devices.settings(QStringLiteral("phone"),
            "[Device]\nName=MyPhone\nManufacturer=Maker\nDescription=A phone\nFirmware=1.2\n");
        Devices.put(
            QStringLiteral("phone/Internal storage/DCIM/Camera/b.jpg"), QByteArray(3000, 'b'), 1700000000);
        Devices.put(QStringLiteral("phone/Internal storage/DCIM/a.txt"), "a", 1600000000);
        Devices.put(QStringLiteral("phone/Internal storage/DCIM/C.png"), QByteArray(200, 'c'), 1650000000);
        Devices.dir(QStringLiteral("phone/Internal storage/Music"));
        Devices.put(QStringLiteral("phone/SD card/Docs/d.txt"), "d");
        Devices.dir(QStringLiteral("camera/Card"));
    }
    ~DeviceForm() override
    {
        Form.reset();
        Core.reset();
    }

    // The program started with Params and its window shown.
    TMainForm& Open(const QStringList& Params = {})
    {
        Form.reset();
        Core = std::make_unique<TDeviceCore>(Host);
        Core->Init(QStringLiteral("LvDevices"), Params);
        // Tests have no display, which would make every start a batch run.
        Core->IsBatch = false;
        Form = std::make_unique<TMainForm>(*Core);
        Form->show();
        return *Form;
    }

    // The start timer's work done and the phone chosen as a click does.
    TMainForm& OpenPhone()
    {
        TMainForm& f = Open();
        f.tmStartTimer();
        const auto items = f.lbDevices->findItems(QStringLiteral("MyPhone"), Qt::MatchExactly);
        EXPECT_EQ(items.size(), 1);
        f.lbDevices->setCurrentItem(items.value(0));
        f.lbDevicesClick();
        return f;
    }

    static QStringList Children(QTreeWidgetItem* Node)
    {
        QStringList r;
        for (int i = 0; i < Node->childCount(); ++i)
            r << Node->child(i)->text(0);
        return r;
    }

    static QTreeWidgetItem* Child(QTreeWidgetItem* Node, const QString& Name)
    {
        for (int i = 0; i < Node->childCount(); ++i)
            if (Node->child(i)->text(0) == Name)
                return Node->child(i);
        ADD_FAILURE() << "no node " << Name.toStdString();
        return nullptr;
    }

    static QStringList FileColumn(TMainForm& F, int Column = 0)
    {
        QStringList r;
        for (int i = 0; i < F.lvFiles->topLevelItemCount(); ++i)
            r << F.lvFiles->topLevelItem(i)->text(Column);
        return r;
    }

    // The folder nodes selected, as device paths in selection order.
    QStringList SelectedPaths() const
    {
        QStringList r;
        for (const int i : Form->SelectedFolders())
            r << Core->Device->Content()->GetObject(i)->Path();
        return r;
    }

    QTreeWidgetItem* Node(const QString& Path) const
    {
        QTreeWidgetItem* n = Form->tvObjects->topLevelItem(0);
        for (const QString& part : Path.split(u'/'))
            if (n)
                n = Child(n, part);
        return n;
    }

    TempHome Home;
    TDeviceFolder Devices;
    TScriptedDialogService Dialogs;
    TScopedDialogService UseDialogs { &Dialogs };
    IDeviceHost Host;
    std::unique_ptr<TDeviceCore> Core;
    std::unique_ptr<TMainForm> Form;
};

TEST_F(DeviceForm, DeviceShowsItsStoragesAndReadsFoldersWhenExpanded)
{
    TMainForm& f = OpenPhone();
    ASSERT_EQ(f.lbDevices->count(), 2);
    EXPECT_EQ(f.gbDevice->title(), QStringLiteral("MyPhone"));
    EXPECT_EQ(f.laManu->text(), QStringLiteral("Maker"));
    EXPECT_EQ(f.laDesc->text(), QStringLiteral("A phone"));
    EXPECT_EQ(f.laFirmware->text(), QStringLiteral("1.2"));

    const QStringList log = Core->Memo;
    ASSERT_GE(log.size(), 6);
    EXPECT_EQ(log[0], QStringLiteral("  Loading device list"));
    EXPECT_EQ(log[1], QStringLiteral("    2 portable devices found"));
    EXPECT_EQ(log[2], QStringLiteral("  Selected: MyPhone"));
    EXPECT_EQ(log[3], QStringLiteral("  Reading the directory structure"));
    // The device, 2 storages, 4 folders and 4 files.
    EXPECT_EQ(log[4], QStringLiteral("    11 objects found"));
    EXPECT_EQ(log[5], QStringLiteral("    4 directories found"));
    EXPECT_TRUE(f.imgWarning->isHidden());

    EXPECT_EQ(f.meProgress->toPlainText(), log.join(u'\n'));

    // The device node with both storages selected and showing their
    // folders; a folder can expand before its subfolders are in the tree.
    ASSERT_EQ(f.tvObjects->topLevelItemCount(), 1);
    QTreeWidgetItem* device = f.tvObjects->topLevelItem(0);
    EXPECT_EQ(device->text(0), QStringLiteral("MyPhone"));
    EXPECT_TRUE(device->isExpanded());
    EXPECT_EQ(Children(device), (QStringList { "Internal storage", "SD card" }));
    EXPECT_EQ(SelectedPaths(), (QStringList { "Internal storage", "SD card" }));
    QTreeWidgetItem* internal = Child(device, QStringLiteral("Internal storage"));
    ASSERT_NE(internal, nullptr);
    EXPECT_EQ(Children(internal), (QStringList { "DCIM", "Music" }));
    QTreeWidgetItem* dcim = Child(internal, QStringLiteral("DCIM"));
    ASSERT_NE(dcim, nullptr);
    EXPECT_EQ(Children(dcim), QStringList { QString() });

    // Expanding reads a level; a folder without subfolders keeps none.
    dcim->setExpanded(true);
    EXPECT_EQ(Children(dcim), QStringList { "Camera" });
    QTreeWidgetItem* camera = Child(dcim, QStringLiteral("Camera"));
    camera->setExpanded(true);
    EXPECT_EQ(camera->childCount(), 0);
    // A selected folder stays selected when its parent closes and opens.
    camera->setSelected(true);
    dcim->setExpanded(false);
    dcim->setExpanded(true);
    EXPECT_EQ(
        SelectedPaths(), (QStringList { "Internal storage", "SD card", "Internal storage/DCIM/Camera" }));

    // The space bar lists a folder's files as a click does.
    f.tvObjects->setCurrentItem(Node(QStringLiteral("SD card/Docs")), 0, QItemSelectionModel::NoUpdate);
    PressKey(&f, Qt::Key_Space, Qt::NoModifier, f.tvObjects);
    EXPECT_EQ(FileColumn(f), QStringList { "d.txt" });

    // Clicking a folder lists its files by name; the size column sorts the
    // largest first, then the smallest; the name column A to Z again.
    f.tvObjects->setCurrentItem(dcim);
    f.tvObjectsClick();
    EXPECT_EQ(FileColumn(f), (QStringList { "a.txt", "C.png" }));
    EXPECT_EQ(FileColumn(f, fcSize), (QStringList { "1 B", "200 B" }));
    f.lvFilesColumnClick(fcSize);
    EXPECT_EQ(FileColumn(f), (QStringList { "C.png", "a.txt" }));
    f.lvFilesColumnClick(fcSize);
    EXPECT_EQ(FileColumn(f), (QStringList { "a.txt", "C.png" }));
    f.lvFilesColumnClick(fcDate);
    EXPECT_EQ(FileColumn(f), (QStringList { "C.png", "a.txt" }));
    f.lvFilesColumnClick(fcName);
    EXPECT_EQ(FileColumn(f), (QStringList { "a.txt", "C.png" }));

    // Selecting nodes keeps the order they were chosen in.
    f.tvObjects->clearSelection();
    Child(internal, QStringLiteral("Music"))->setSelected(true);
    dcim->setSelected(true);
    EXPECT_EQ(SelectedPaths(), (QStringList { "Internal storage/Music", "Internal storage/DCIM" }));

    // Return on the device list reads the device again, as a click does.
    Core->ClearMemo();
    f.lbDevices->setFocus();
    PressKey(&f, Qt::Key_Return, Qt::NoModifier, f.lbDevices);
    EXPECT_EQ(Core->Memo.value(0), QStringLiteral("  Selected: MyPhone"));
    EXPECT_EQ(SelectedPaths(), (QStringList { "Internal storage", "SD card" }));
}

TEST_F(DeviceForm, UnreadableFoldersAreListedAndSignalled)
{
    Devices.settings(
        QStringLiteral("phone"), "[Device]\nName=MyPhone\n[Faults]\nInternal storage/Music = enum\n");
    TMainForm& f = OpenPhone();
    EXPECT_FALSE(f.imgWarning->isHidden());
    const QStringList log = Core->Memo;
    const qsizetype head
        = log.indexOf(QStringLiteral("* Errors occurred when reading the directory structure:"));
    ASSERT_GE(head, 0) << log.join(u'\n').toStdString();
    ASSERT_GT(log.size(), head + 1);
    EXPECT_TRUE(log[head + 1].startsWith(QStringLiteral("    Object \""))) << log[head + 1].toStdString();
    EXPECT_TRUE(log[head + 1].contains(QStringLiteral("(Music)"))) << log[head + 1].toStdString();
    // What could be read is shown.
    EXPECT_EQ(Children(f.tvObjects->topLevelItem(0)), (QStringList { "Internal storage", "SD card" }));
}

TEST_F(DeviceForm, SettingsControlsFollowTheirChoices)
{
    TMainForm& f = Open();

    // Compression: "as zip" and the type list only while compressing.
    EXPECT_TRUE(f.cbZipComp->isHidden());
    f.cbComp->click();
    EXPECT_FALSE(f.cbZipComp->isHidden());
    EXPECT_FALSE(f.NoCompList->isHidden());
    f.cbZipComp->click();
    f.cbComp->click();
    EXPECT_TRUE(f.cbZipComp->isHidden());
    EXPECT_FALSE(f.cbZipComp->isChecked());
    EXPECT_EQ(f.NoCompList->count(), 36);

    // The time slot's controls by mode.
    struct Case {
        int Mode;
        bool From, To, Days;
    };
    for (const Case& c : { Case { tmAll, false, false, false }, Case { tmNewer, true, false, false },
             Case { tmOlder, false, true, false }, Case { tmSpan, true, true, false },
             Case { tmToday, true, false, false }, Case { tmLastDays, false, false, true },
             Case { tmPrevDays, false, false, true } }) {
        f.cbTimeSlot->setCurrentIndex(c.Mode);
        f.cbTimeSlotCloseUp();
        EXPECT_EQ(Core->TmPeriod.Mode, c.Mode);
        EXPECT_EQ(!f.FromDate->isHidden(), c.From) << c.Mode;
        EXPECT_EQ(!f.ToDate->isHidden(), c.To) << c.Mode;
        EXPECT_EQ(!f.reDays->isHidden(), c.Days) << c.Mode;
        EXPECT_EQ(!f.lbFrom->isHidden(), c.Mode == tmSpan) << c.Mode;
    }
    // The dates stay in order.
    f.cbTimeSlot->setCurrentIndex(tmSpan);
    f.cbTimeSlotCloseUp();
    f.ToDate->setDate(QDate(2026, 3, 1));
    f.FromDate->setDate(QDate(2026, 3, 5));
    EXPECT_EQ(f.ToDate->date(), QDate(2026, 3, 6));
    f.ToDate->setDate(QDate(2026, 2, 1));
    EXPECT_EQ(f.FromDate->date(), QDate(2026, 2, 1));

    // A placeholder goes in at the caret remembered when the box was left,
    // or at the end without one.
    f.edDestDir->setEditText(QStringLiteral("/backup/phone"));
    f.edDestDir->lineEdit()->setFocus();
    f.edDestDir->lineEdit()->setCursorPosition(7);
    PressKey(&f, Qt::Key_Right, Qt::NoModifier, f.edDestDir->lineEdit());
    const auto choose = [](int Item) {
        WhenModalOf<TPlaceHolderDialog>([Item](TPlaceHolderDialog* d) {
            d->PortablePlaceholderRG->Button(Item)->click();
            d->OKBtn->click();
        });
    };
    choose(DevicePlaceholders.indexOf(QStringLiteral("%device%")));
    f.bbPhDir->click();
    EXPECT_EQ(f.edDestDir->currentText(), QStringLiteral("/backup/%device%phone"));
    f.edDestDir->lineEdit()->setCursorPosition(0);
    f.bbStart->setFocus();
    choose(DevicePlaceholders.indexOf(QStringLiteral("%date%")));
    f.bbPhDir->click();
    EXPECT_EQ(f.edDestDir->currentText(), QStringLiteral("/backup/%device%phone%date%"));
}

TEST_F(DeviceForm, TaskGetsADesktopLauncher)
{
    TMainForm& f = Open();
    const QString task = Home.file(QStringLiteral("tasks/my \"phone\".wpj"));
    ASSERT_TRUE(WriteFileBytes(task, "x"));
    Core->TaskName = task;
    const QString link
        = GetShellFolder(CSIDL_DESKTOPDIRECTORY) + QStringLiteral("/Lv-WpdSv-my \"phone\".desktop");

    Dialogs.MessageAnswers = { mrNo };
    f.bbShortcut->setEnabled(true);
    f.bbShortcut->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint,
        QStringLiteral(
            "Backup files from a portable device\r\nCreate desktop shortcut for \"my \"phone\"\"?"));
    EXPECT_FALSE(QFileInfo::exists(link));

    Dialogs.MessageAnswers = { mrYes };
    f.bbShortcut->click();
    DesktopEntry::Entry e;
    ASSERT_EQ(DesktopEntry::Read(link, e), 0);
    EXPECT_EQ(e.Exec, (QStringList { PrgPath + PrgName, task, QStringLiteral("-f") }));
    EXPECT_EQ(e.Path, Home.file(QStringLiteral("tasks")));
    EXPECT_EQ(e.Comment, QStringLiteral("Device backup: my \"phone\""));
    // The icon the suite installs, by name.
    EXPECT_EQ(e.Icon, QStringLiteral("lorvansafe-lvdevices"));
    EXPECT_EQ(DesktopFileComplaints(link), QString());

    Dialogs.MessageAnswers = { mrYes };
    f.bbShortcut->click();
    ASSERT_EQ(Dialogs.Messages.size(), 3u);
    EXPECT_EQ(Dialogs.Messages[2].Hint,
        QStringLiteral("Backup files from a portable device\r\nReplace existing desktop shortcut "
                       "\"Lv-WpdSv-my \"phone\"\"?"));

    // A desktop folder that cannot be made is reported with the system's
    // reason.
    ASSERT_TRUE(WriteFileBytes(Home.file(QStringLiteral("file")), "x"));
    ASSERT_TRUE(WriteFileBytes(
        Home.file(QStringLiteral(".config/user-dirs.dirs")), "XDG_DESKTOP_DIR=\"$HOME/file/Desktop\"\n"));
    Dialogs.MessageAnswers = { mrYes };
    f.bbShortcut->click();
    ASSERT_EQ(Dialogs.Messages.size(), 5u);
    EXPECT_TRUE(Dialogs.Messages[4].Hint.startsWith(QStringLiteral("Error creating desktop shortcut!\r\n")))
        << Dialogs.Messages[4].Hint.toStdString();
    EXPECT_EQ(Dialogs.Messages[4].DlgType, mdtError);
}

TEST(DeviceFormUtils, FileColumnsCompareByTheirValues)
{
    struct Case {
        int Column;
        QString A;
        QString B;
        int Result;
    };
    // Dates as the file list shows them, in the formats the program set at
    // its start (whatever an earlier test of this process set).
    InitDateTimeFormats();
    const auto shown = [](int Hour, int Minute, int Second) {
        TDateTime t = 0;
        EXPECT_TRUE(TryEncodeDateTime(2026, 1, 2, Hour, Minute, Second, t));
        return DeviceTimeText(t);
    };
    const QString ten = shown(10, 0, 0);
    const QString before = shown(9, 59, 59);
    const QString midnight = shown(0, 0, 0);
    for (const Case& c : { Case { fcName, "a.txt", "B.txt", -1 }, Case { fcName, "b", "B", 0 },
             Case { fcSize, "2.00 KiB", "900 B", 1 }, Case { fcSize, "junk", "1 B", -1 },
             Case { fcDate, ten, before, 1 }, Case { fcDate, "??", midnight, -1 } })
        EXPECT_EQ(CompareFileColumns(c.Column, c.A, c.B), c.Result)
            << c.A.toStdString() << " " << c.B.toStdString();
    EXPECT_EQ(NextSortState(0, fcSize), fcSize | SortDescending);
    EXPECT_EQ(NextSortState(fcSize | SortDescending, fcSize), fcSize);
    EXPECT_EQ(NextSortState(fcSize, fcName), fcName);
    EXPECT_EQ(NextSortState(fcName, fcName), fcName | SortDescending);
}

TEST_F(DeviceForm, StartCopiesTheChosenFoldersAndLocksTheWindowMeanwhile)
{
    TMainForm& f = OpenPhone();
    const QString dest = Home.file(QStringLiteral("backup"));
    f.edDestDir->setEditText(dest + QStringLiteral("/%device%"));
    f.tvObjects->clearSelection();
    Node(QStringLiteral("Internal storage/DCIM"))->setSelected(true);
    f.cbComp->click();

    // While the run copies, what would start, load, save or close is
    // disabled, and closing is refused.
    QList<bool> enabledDuring;
    bool refusedDuring = false;
    Core->StopRequested = [&] {
        if (enabledDuring.isEmpty()) {
            for (QWidget* w : std::initializer_list<QWidget*> {
                     f.bbStart, f.bbOpen, f.bbSave, f.bbSaveAs, f.bbQuit, f.lbDevices, f.tvObjects })
                enabledDuring << w->isEnabled();
            refusedDuring = !f.close();
        }
        return false;
    };
    f.bbStart->click();
    EXPECT_EQ(enabledDuring, QList<bool>(7, false));
    EXPECT_TRUE(refusedDuring);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.bbStart->isEnabled());
    EXPECT_TRUE(f.tvObjects->isEnabled());

    // The folder with its subfolder, compressed unless the type is on the
    // list; the other storage is left alone.
    const QString root = dest + QStringLiteral("/MyPhone/Internal storage/DCIM/");
    EXPECT_EQ(ReadFileBytes(root + QStringLiteral("C.png")), QByteArray(200, 'c'));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("a.txt.gz")));
    EXPECT_TRUE(QFileInfo::exists(root + QStringLiteral("Camera/b.jpg")));
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/MyPhone/SD card")));
    const QStringList log = Core->Memo;
    EXPECT_TRUE(log.contains(QStringLiteral("  Destination directory: ") + dest
        + QStringLiteral("/MyPhone/Internal storage/DCIM")))
        << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("  3 files copied"))) << log.join(u'\n').toStdString();
    EXPECT_EQ(f.meProgress->toPlainText(), log.join(u'\n'));
    EXPECT_EQ(f.edLastDir->text(), QStringLiteral("Internal storage/DCIM"));
}

TEST_F(DeviceForm, TaskIsSavedAndOpenedWithTheSameSelection)
{
    TMainForm& f = OpenPhone();
    f.tvObjects->clearSelection();
    Node(QStringLiteral("SD card/Docs"))->setSelected(true);
    Node(QStringLiteral("Internal storage/DCIM"))->setExpanded(true);
    Node(QStringLiteral("Internal storage/DCIM/Camera"))->setSelected(true);
    Node(QStringLiteral("Internal storage/Music"))->setSelected(true);
    f.edDestDir->setEditText(QStringLiteral("/backup/%device%"));
    f.rgOverwrite->Button(2)->click();
    f.cbComp->click();
    f.cbZipComp->click();
    EXPECT_FALSE(f.bbShortcut->isEnabled());

    const QString task = Home.file(QStringLiteral("phone.wpj"));
    chooseFile(task, QStringLiteral("Save backup configuration for portable device"));
    f.bbSaveAs->click();
    ASSERT_TRUE(QFileInfo::exists(task));
    EXPECT_EQ(Core->TaskName, task);
    EXPECT_TRUE(f.windowTitle().contains(QStringLiteral("[phone]"))) << f.windowTitle().toStdString();
    EXPECT_TRUE(f.bbShortcut->isEnabled());
    EXPECT_FALSE(f.bbSave->isEnabled());
    // A change enables "Save".
    f.cbArchive->click();
    f.rgOverwrite->Button(1)->click();
    EXPECT_TRUE(f.bbSave->isEnabled());
    f.bbSave->click();
    EXPECT_FALSE(f.bbSave->isEnabled());
    // "Set archive bit" alone is a change too: it is saved with the task.
    for (int i = 0; i < 2; ++i) {
        f.cbArchive->click();
        EXPECT_TRUE(f.bbSave->isEnabled());
        f.bbSave->click();
    }

    // A fresh start opens it: the same folders, in the same order, and the
    // same settings.
    Dialogs.Messages.clear();
    TMainForm& g = Open();
    g.tmStartTimer();
    EXPECT_TRUE(g.tvObjects->topLevelItemCount() == 0);
    chooseFile(task, QStringLiteral("Load backup configuration for portable device"));
    g.bbOpen->click();
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(SelectedPaths(),
        (QStringList { "SD card/Docs", "Internal storage/DCIM/Camera", "Internal storage/Music" }));
    EXPECT_EQ(g.lbDevices->currentItem()->text(), QStringLiteral("MyPhone"));
    EXPECT_EQ(g.edDestDir->currentText(), QStringLiteral("/backup/%device%"));
    EXPECT_EQ(g.rgOverwrite->ItemIndex(), 1);
    EXPECT_TRUE(g.cbComp->isChecked());
    EXPECT_TRUE(g.cbZipComp->isChecked());
    EXPECT_FALSE(g.cbZipComp->isHidden());
    EXPECT_TRUE(g.cbArchive->isChecked());
    EXPECT_TRUE(g.bbShortcut->isEnabled());
    EXPECT_FALSE(g.bbSave->isEnabled());
    EXPECT_TRUE(g.windowTitle().contains(QStringLiteral("[phone]")));

    // Leaving a changed task asks first; Cancel keeps the window open.
    g.edDestDir->setEditText(QStringLiteral("/elsewhere"));
    Dialogs.MessageAnswers = { mrCancel };
    EXPECT_FALSE(g.close());
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, QStringLiteral("Save changed task to \"phone.wpj\"?"));
    EXPECT_TRUE(g.isVisible());
}

TEST_F(DeviceForm, ClosingWritesTheSettings)
{
    TMainForm& f = Open();
    f.tmStartTimer();
    const QString dest = QStringLiteral("/backup/%device%/%date%");
    f.edDestDir->setEditText(dest);
    f.rgOverwrite->Button(2)->click();
    f.cbArchive->click();
    f.cbComp->click();
    f.cbTimeSlot->setCurrentIndex(tmLastDays);
    f.cbTimeSlotCloseUp();
    f.reDays->SetValue(30);
    f.move(40, 60);
    f.bbQuit->click();
    EXPECT_FALSE(f.isVisible());

    const TMemIniFile ini(Core->IniName);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("Config"), QStringLiteral("Overwrite"), -1), 2);
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Config"), QStringLiteral("ArchBit"), false));
    EXPECT_TRUE(ini.ReadBool(QStringLiteral("Config"), QStringLiteral("Compress"), false));
    EXPECT_FALSE(ini.ReadBool(QStringLiteral("Config"), QStringLiteral("CompressAsZip"), true));
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("TimeSlot"), QStringLiteral("TimeMode"), -1), tmLastDays);
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("TimeSlot"), QStringLiteral("Days"), -1), 30);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Destination"), QStringLiteral("History0"), QString()), dest);

    // The next start shows them.
    TMainForm& g = Open();
    EXPECT_EQ(g.edDestDir->currentText(), dest);
    EXPECT_EQ(g.rgOverwrite->ItemIndex(), 2);
    EXPECT_TRUE(g.cbArchive->isChecked());
    EXPECT_TRUE(g.cbComp->isChecked());
    EXPECT_EQ(g.cbTimeSlot->currentIndex(), tmLastDays);
    EXPECT_EQ(g.reDays->Value(), 30);
    EXPECT_FALSE(g.reDays->isHidden());
}

TEST_F(DeviceForm, ResetNoCompressionListHintsAndClipboard)
{
    TMainForm& f = OpenPhone();
    EXPECT_EQ(IconButtonFaults(&f), QStringList());

    // The list of types that are never compressed: entries come in lower
    // case and sorted.
    f.cbComp->click();
    Dialogs.InputAnswers = { { true, QStringLiteral("RAW") } };
    WhenModalOf<TSelectFromListDialog>([](TSelectFromListDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("File types not to compress"));
        d->btnInsert->click();
        d->OKBtn->click();
    });
    f.bbNoComp->click();
    EXPECT_EQ(Core->AktNoComp.size(), 37);
    EXPECT_TRUE(Core->AktNoComp.contains(QStringLiteral("raw")));
    EXPECT_EQ(f.NoCompList->count(), 37);

    // Reset: the copy rules, filter and time slot go back; the destination,
    // the archive bit and the type list stay; the selection shrinks to the
    // current folder.
    f.edDestDir->setEditText(QStringLiteral("/keep"));
    f.rgOverwrite->Button(1)->click();
    f.cbZipComp->click();
    f.cbArchive->click();
    Core->FFilter->SetMode(fmInclude);
    f.cbTimeSlot->setCurrentIndex(tmOlder);
    f.cbTimeSlotCloseUp();
    QTreeWidgetItem* dcim = Node(QStringLiteral("Internal storage/DCIM"));
    f.tvObjects->setCurrentItem(dcim, 0, QItemSelectionModel::NoUpdate);
    Dialogs.MessageAnswers = { mrNo };
    f.bbReset->click();
    EXPECT_EQ(f.rgOverwrite->ItemIndex(), 1);
    Dialogs.MessageAnswers = { mrYes };
    f.bbReset->click();
    EXPECT_EQ(Dialogs.Messages.back().Hint, QStringLiteral("Reset to default configuration?"));
    EXPECT_EQ(f.rgOverwrite->ItemIndex(), 0);
    EXPECT_FALSE(f.cbComp->isChecked());
    EXPECT_FALSE(f.cbZipComp->isChecked());
    EXPECT_TRUE(f.cbZipComp->isHidden());
    EXPECT_EQ(Core->FFilter->Mode(), fmOff);
    EXPECT_EQ(f.edFilterMask->text(), QStringLiteral("All files"));
    EXPECT_EQ(f.cbTimeSlot->currentIndex(), tmAll);
    EXPECT_TRUE(f.ToDate->isHidden());
    EXPECT_EQ(f.edDestDir->currentText(), QStringLiteral("/keep"));
    EXPECT_TRUE(f.cbArchive->isChecked());
    EXPECT_EQ(Core->AktNoComp.size(), 37);
    EXPECT_EQ(SelectedPaths(), QStringList { "Internal storage/DCIM" });
    EXPECT_EQ(FileColumn(f), (QStringList { "a.txt", "C.png" }));

    // F11 tells what the focused control is for.
    const size_t before = Dialogs.Messages.size();
    f.tvObjects->setFocus();
    PressKey(&f, Qt::Key_F11);
    ASSERT_EQ(Dialogs.Messages.size(), before + 1);
    EXPECT_EQ(Dialogs.Messages.back().Hint, QStringLiteral("Select the directories to be backed up"));
    EXPECT_EQ(Dialogs.Messages.back().DlgType, mdtCustom);

    // The memo to the clipboard: all of it, or what is selected.
    f.bbCopy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), Core->Memo.join(u'\n'));
    QTextCursor c = f.meProgress->textCursor();
    c.setPosition(2);
    c.setPosition(9, QTextCursor::KeepAnchor);
    f.meProgress->setTextCursor(c);
    f.bbCopy->click();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Loading"));
    EXPECT_FALSE(f.meProgress->textCursor().hasSelection());
}

TEST_F(DeviceForm, ReadingADeviceLocksTheWindowWhileEventsComeIn)
{
    // Enough objects for the running count to let events in.
    for (int i = 0; i < 25; ++i)
        Devices.put(QStringLiteral("phone/SD card/Docs/f%1.txt").arg(i), "x");
    TMainForm& f = Open();
    f.tmStartTimer();
    f.lbDevices->setCurrentItem(f.lbDevices->findItems(QStringLiteral("MyPhone"), Qt::MatchExactly).value(0));
    bool seen = false, listEnabled = true, refused = false;
    QTimer::singleShot(0, &f, [&] {
        seen = true;
        listEnabled = f.lbDevices->isEnabled() || f.bbRefresh->isEnabled() || f.bbOpen->isEnabled();
        refused = !f.close();
    });
    f.lbDevicesClick();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(listEnabled);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.lbDevices->isEnabled());
    EXPECT_EQ(SelectedPaths(), (QStringList { "Internal storage", "SD card" }));
}

TEST_F(DeviceForm, SavedTasksLieWhereTheProgramsRunsLook)
{
    // A fresh account, the program started from another folder: the save
    // dialog proposes the task folder, where "LvDevices NAME -close -force"
    // finds the task by its name.
    const QString jobs = Home.file(QStringLiteral("Documents/LorvanSafe"));
    ASSERT_FALSE(QFileInfo::exists(jobs));
    QTemporaryDir elsewhere;
    const QString oldCwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    TMainForm& f = OpenPhone();
    f.edDestDir->setEditText(Home.file(QStringLiteral("out")));
    f.tvObjects->clearSelection();
    Node(QStringLiteral("SD card/Docs"))->setSelected(true);
    QString proposed;
    WhenModalOf<QFileDialog>([&proposed](QFileDialog* d) {
        proposed = d->directory().absolutePath();
        if (QWidget* w = d->focusWidget())
            w->clearFocus();
        d->selectFile(QStringLiteral("phone"));
        static_cast<QDialog*>(d)->accept();
    });
    f.bbSaveAs->click();
    QDir::setCurrent(oldCwd);
    EXPECT_EQ(proposed, jobs);
    const QString task = jobs + QStringLiteral("/phone.wpj");
    EXPECT_TRUE(QFileInfo(task).isFile());
    EXPECT_EQ(Core->TaskName, task);
    EXPECT_TRUE(Dialogs.Messages.empty());

    Open({ QStringLiteral("phone"), QStringLiteral("-close"), QStringLiteral("-force") });
    EXPECT_EQ(Core->TaskName, task);
}

TEST_F(DeviceForm, ForcedTaskRunsFromTheStartTimer)
{
    // A task made in the window.
    TMainForm& f = OpenPhone();
    const QString dest = Home.file(QStringLiteral("out"));
    f.edDestDir->setEditText(dest);
    f.tvObjects->clearSelection();
    Node(QStringLiteral("SD card/Docs"))->setSelected(true);
    const QString task = Home.file(QStringLiteral("phone.wpj"));
    chooseFile(task, QStringLiteral("Save backup configuration for portable device"));
    f.bbSaveAs->click();
    ASSERT_TRUE(QFileInfo::exists(task));

    // With -force the window runs it and stays open with the log.
    TMainForm& g = Open({ task, QStringLiteral("-f") });
    g.tmStartTimer();
    EXPECT_TRUE(g.isVisible());
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/SD card/Docs/d.txt")), QByteArray("d"));
    EXPECT_TRUE(Core->Memo.contains(QStringLiteral("  1 file copied")))
        << Core->Memo.join(u'\n').toStdString();
    EXPECT_TRUE(g.bbStart->isEnabled());
    EXPECT_TRUE(g.bbShortcut->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(Core->RunLogName()));
    // What it says at its end names no log file, as none was written.
    EXPECT_EQ(Core->RunSummary(), QStringLiteral("Backup task phone.wpj done without errors"));
    // The timer's later tick does nothing more.
    const QStringList memo = Core->Memo;
    g.tmStartTimer();
    EXPECT_EQ(Core->Memo, memo);

    // With -close too the window closes after the run and leaves its log.
    TMainForm& h = Open({ task, QStringLiteral("-f"), QStringLiteral("-c") });
    h.tmStartTimer();
    EXPECT_FALSE(h.isVisible());
    EXPECT_TRUE(QFileInfo::exists(Core->RunLogName()));
    EXPECT_EQ(Core->RunSummary(),
        QStringLiteral("Backup task phone.wpj done without errors; its log: ") + Core->RunLogName());
}

TEST_F(DeviceForm, ADeviceThatFailsToOpenLeavesNoStaleDeviceOrTree)
{
    ASSERT_TRUE(Devices.dir(QStringLiteral("broken/Storage/Folder")));
    ASSERT_TRUE(Devices.settings(QStringLiteral("broken"), "[Faults]\n.=open\n"));
    TMainForm& f = OpenPhone();
    ASSERT_GT(f.tvObjects->topLevelItemCount(), 0);
    EXPECT_TRUE(f.bbStart->isEnabled());
    Node(QStringLiteral("Internal storage/DCIM"))->setExpanded(true);
    f.tvObjects->setCurrentItem(Node(QStringLiteral("Internal storage/DCIM")));
    f.tvObjectsClick();
    ASSERT_GT(f.lvFiles->topLevelItemCount(), 0);

    // The manager has closed the phone before the open of the other one
    // failed: nothing of the phone may stay in reach.
    Dialogs.Messages.clear();
    f.lbDevices->setCurrentItem(f.lbDevices->findItems(QStringLiteral("broken"), Qt::MatchExactly).value(0));
    emit f.lbDevices->itemClicked(f.lbDevices->currentItem());
    EXPECT_EQ(Core->Device, nullptr);
    EXPECT_EQ(f.tvObjects->topLevelItemCount(), 0);
    EXPECT_EQ(f.lvFiles->topLevelItemCount(), 0);
    EXPECT_TRUE(f.laManu->text().isEmpty());
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_FALSE(f.bbStart->isEnabled());
    // Start and the file list have nothing to work on, and do not crash.
    f.tvObjectsClick();
    f.bbStart->click();
    EXPECT_EQ(Core->Device, nullptr);

    // Reading a good device again enables Start.
    f.lbDevices->setCurrentItem(f.lbDevices->findItems(QStringLiteral("MyPhone"), Qt::MatchExactly).value(0));
    f.lbDevicesClick();
    EXPECT_TRUE(f.bbStart->isEnabled());

    // A task whose device fails to open: the same.
    const QString task = Home.file(QStringLiteral("broken.wpj"));
    {
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DeviceName"), QStringLiteral("broken"));
    }
    Dialogs.Messages.clear();
    chooseFile(task, QStringLiteral("Load backup configuration for portable device"));
    f.bbOpen->click();
    EXPECT_EQ(Core->Device, nullptr);
    EXPECT_EQ(f.tvObjects->topLevelItemCount(), 0);
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_FALSE(f.bbStart->isEnabled());
    EXPECT_TRUE(Core->TaskName.isEmpty());
}

TEST_F(DeviceForm, TheTimeOfTodayFromIsShownAndKept)
{
    // A settings file with "Today from 08:30", in the user's formats.
    {
        Open();
        Core->TmPeriod.Mode = tmToday;
        Core->TmPeriod.DayTime = 8.5 / 24;
        Core->WriteSettings();
    }
    TMainForm& f = Open();
    EXPECT_EQ(f.cbTimeSlot->currentIndex(), tmToday);
    EXPECT_EQ(f.FromDate->time(), QTime(8, 30));
    // A plain start and close writes it back unchanged.
    f.bbQuit->click();
    Open();
    EXPECT_DOUBLE_EQ(Core->TmPeriod.DayTime, 8.5 / 24);

    // Changed in the picker: kept by a task and by the settings.
    TMainForm& g = OpenPhone();
    g.FromDate->setTime(QTime(17, 45));
    const QString task = Home.file(QStringLiteral("today.wpj"));
    chooseFile(task, QStringLiteral("Save backup configuration for portable device"));
    g.bbSaveAs->click();
    g.bbQuit->click();
    Open();
    EXPECT_DOUBLE_EQ(Core->TmPeriod.DayTime, (17 * 60 + 45) / 1440.0);
    TDeviceCore fromTask(Host);
    fromTask.Init(QStringLiteral("LvDevices"), {});
    fromTask.IsBatch = true;
    ASSERT_TRUE(fromTask.LoadTask(task));
    EXPECT_DOUBLE_EQ(fromTask.TmPeriod.DayTime, (17 * 60 + 45) / 1440.0);

    // The default 06:00 stays 06:00 through a start and close.
    QFile::remove(Core->IniName);
    TMainForm& h = Open();
    h.cbTimeSlot->setCurrentIndex(tmToday);
    h.cbTimeSlotCloseUp();
    EXPECT_EQ(h.FromDate->time(), QTime(6, 0));
    h.bbQuit->click();
    Open();
    EXPECT_DOUBLE_EQ(Core->TmPeriod.DayTime, 0.25);
}

TEST_F(DeviceForm, ATaskThatDidNotLoadCannotBeOverwritten)
{
    TMainForm& f = OpenPhone();
    f.edDestDir->setEditText(QStringLiteral("/backup/%device%"));
    const QString task = Home.file(QStringLiteral("phone.wpj"));
    chooseFile(task, QStringLiteral("Save backup configuration for portable device"));
    f.bbSaveAs->click();
    const QByteArray saved = ReadFileBytes(task);
    ASSERT_FALSE(saved.isEmpty());

    // The phone is gone; the question is answered No.
    ASSERT_TRUE(QDir().rename(Devices.file(QStringLiteral("phone")), Home.file(QStringLiteral("away"))));
    TMainForm& g = Open();
    g.tmStartTimer();
    Dialogs.Messages.clear();
    Dialogs.MessageAnswers = { mrNo };
    chooseFile(task, QStringLiteral("Load backup configuration for portable device"));
    g.bbOpen->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_FALSE(g.windowTitle().contains(QStringLiteral("[phone]"))) << g.windowTitle().toStdString();
    EXPECT_FALSE(g.bbSave->isEnabled());
    EXPECT_FALSE(g.bbShortcut->isEnabled());

    // Changes and closing ask nothing about the task and leave it as it was.
    g.edDestDir->setEditText(QStringLiteral("/elsewhere"));
    g.cbComp->click();
    EXPECT_FALSE(g.bbSave->isEnabled());
    Dialogs.Messages.clear();
    Dialogs.MessageAnswers = { mrYes };
    EXPECT_TRUE(g.close());
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(ReadFileBytes(task), saved);
}

// A task saved under en_US by an earlier version (12/01/2026) and opened
// under de_DE: its time slot cannot be read, the window says so and shows
// "All". Saved after a change of something else, the task keeps its slot as
// it stood, so the unattended run still refuses instead of copying every
// file; a slot the user sets is saved as set.
TEST_F(DeviceForm, ATimeSlotThatCannotBeReadIsKeptUntilTheUserSetsIt)
{
    const ScopedRunLocale locale(QStringLiteral("de_DE"));
    const QString task = Home.file(QStringLiteral("slot.wpj"));
    const QString dest = Home.file(QStringLiteral("out"));
    const QString slotSection = QStringLiteral("TimeSlot");
    const QStringList slot { QStringLiteral("TimeMode=3"), QStringLiteral("Days=9"),
        QStringLiteral("DayTime=03:30:00 PM"), QStringLiteral("DateFrom=12/01/2026"),
        QStringLiteral("DateTo=12/05/2026"), QStringLiteral("Kept=by the task") };
    const auto writeTask = [&] {
        QFile::remove(task);
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DeviceName"), QStringLiteral("MyPhone"));
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("Destination"), dest);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("Overwrite"), QStringLiteral("0"));
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DirCount"), QStringLiteral("1"));
        ini.WriteString(
            QStringLiteral("Directories"), QStringLiteral("Dir00"), QStringLiteral("SD card/Docs"));
        for (const QString& line : slot)
            ini.WriteString(slotSection, line.section(u'=', 0, 0), line.section(u'=', 1));
    };
    const auto load = [&]() -> TMainForm& {
        TMainForm& f = Open();
        f.tmStartTimer();
        chooseFile(task, QStringLiteral("Load backup configuration for portable device"));
        f.bbOpen->click();
        return f;
    };
    const auto slotOf
        = [](const QString& File) { return TMemIniFile(File).ReadSectionValues(QStringLiteral("TimeSlot")); };

    writeTask();
    TMainForm& f = load();
    EXPECT_TRUE(Core->Memo.contains(QStringLiteral(
        "  *** The time slot of the task cannot be read: DateFrom=12/01/2026, DateTo=12/05/2026")))
        << Core->Memo.join(u'\n').toStdString();
    EXPECT_EQ(f.cbTimeSlot->currentIndex(), tmAll);

    // Only the overwrite rule changes: saved, and saved as another task.
    f.rgOverwrite->Button(1)->click();
    ASSERT_TRUE(f.bbSave->isEnabled());
    f.bbSave->click();
    EXPECT_EQ(TMemIniFile(task).ReadInteger(QStringLiteral("Config"), QStringLiteral("Overwrite"), -1), 1);
    EXPECT_EQ(slotOf(task), slot);
    const QString copy = Home.file(QStringLiteral("copy.wpj"));
    chooseFile(copy, QStringLiteral("Save backup configuration for portable device"));
    f.bbSaveAs->click();
    EXPECT_EQ(slotOf(copy), slot);
    // The settings file gets what the window shows.
    f.bbQuit->click();
    EXPECT_EQ(TMemIniFile(Core->IniName).ReadInteger(slotSection, QStringLiteral("TimeMode"), -1), tmAll);

    // The unattended run of the saved task still refuses and copies nothing.
    TDeviceCore run(Host);
    run.Init(QStringLiteral("LvDevices"), { task, QStringLiteral("-force") });
    run.IsBatch = true;
    EXPECT_TRUE(run.StartTimer());
    EXPECT_EQ(run.StartStatus(), ExitStatus::BadInput) << run.Memo.join(u'\n').toStdString();
    EXPECT_FALSE(QFileInfo::exists(dest));

    // A slot the user sets is saved as set, in the stored forms: "All"
    // chosen on purpose, another mode, or the default slot of "Reset".
    struct TEdit {
        const char* What;
        std::function<void(TMainForm&)> Set;
        int Mode;
        int Days;
    };
    const TEdit edits[] = {
        { "All chosen",
            [](TMainForm& g) {
                g.cbTimeSlot->setCurrentIndex(tmAll);
                g.cbTimeSlotCloseUp();
            },
            tmAll, 9 },
        { "last days",
            [](TMainForm& g) {
                g.cbTimeSlot->setCurrentIndex(tmLastDays);
                g.cbTimeSlotCloseUp();
                g.reDays->selectAll();
                PressKey(&g, Qt::Key_1, Qt::NoModifier, g.reDays);
                PressKey(&g, Qt::Key_2, Qt::NoModifier, g.reDays);
            },
            tmLastDays, 12 },
        { "reset",
            [this](TMainForm& g) {
                Dialogs.MessageAnswers = { mrYes };
                g.bbReset->click();
                g.rgOverwrite->Button(2)->click();
            },
            tmAll, 7 },
    };
    for (const TEdit& e : edits) {
        SCOPED_TRACE(e.What);
        writeTask();
        TMainForm& g = load();
        e.Set(g);
        ASSERT_TRUE(g.bbSave->isEnabled());
        g.bbSave->click();
        const TMemIniFile saved(task);
        EXPECT_NE(slotOf(task), slot);
        EXPECT_FALSE(saved.ValueExists(slotSection, QStringLiteral("Kept")));
        TTimePeriod period;
        QString unreadable;
        EXPECT_TRUE(ReadTimeSlotSettings(saved, slotSection, period, &unreadable))
            << unreadable.toStdString();
        EXPECT_EQ(int(period.Mode), e.Mode);
        EXPECT_EQ(period.Days, e.Days);
        EXPECT_EQ(saved.ReadString(slotSection, QStringLiteral("DateFrom"), QString()),
            DateText(Core->TmPeriod.Dat1));
    }
}

TEST_F(DeviceForm, TasksMadeOnWindowsFindTheirFolders)
{
    const QString task = Home.file(QStringLiteral("win.wpj"));
    {
        TUnicodeIniFile ini(task, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DeviceName"), QStringLiteral("MyPhone"));
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("DirCount"), QStringLiteral("2"));
        ini.WriteString(QStringLiteral("Directories"), QStringLiteral("Dir00"),
            QStringLiteral("Internal storage\\DCIM\\Camera"));
        ini.WriteString(
            QStringLiteral("Directories"), QStringLiteral("Dir01"), QStringLiteral("SD card\\Docs"));
    }
    TMainForm& f = Open();
    f.tmStartTimer();
    chooseFile(task, QStringLiteral("Load backup configuration for portable device"));
    f.bbOpen->click();
    EXPECT_EQ(SelectedPaths(), (QStringList { "Internal storage/DCIM/Camera", "SD card/Docs" }));
    EXPECT_FALSE(Core->Memo.join(u'\n').contains(QStringLiteral("***")))
        << Core->Memo.join(u'\n').toStdString();

    // Saved again, the paths use '/'.
    f.bbSave->setEnabled(true);
    f.bbSave->click();
    const TMemIniFile ini(task);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Directories"), QStringLiteral("Dir00"), QString()),
        QStringLiteral("Internal storage/DCIM/Camera"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Directories"), QStringLiteral("Dir01"), QString()),
        QStringLiteral("SD card/Docs"));
}

TEST_F(DeviceForm, TheWindowFitsASmallScreen)
{
    // 1024x700: the design size 900x700 at +50+50 would reach beyond it.
    SetPlacementWorkArea(QRect(0, 0, 1024, 700));
    TMainForm& f = Open();
    SetPlacementWorkArea(QRect());
    const QRect r = f.frameGeometry();
    EXPECT_TRUE(QRect(0, 0, 1024, 700).contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    EXPECT_GE(f.height(), f.minimumSizeHint().height());
}

TEST_F(DeviceForm, DeviceDataThatIsNotKnownIsNotShownAsAValue)
{
    // The camera's folder has no settings: no type, no power source.
    TMainForm& f = Open();
    f.tmStartTimer();
    f.lbDevices->setCurrentItem(f.lbDevices->findItems(QStringLiteral("camera"), Qt::MatchExactly).value(0));
    f.lbDevicesClick();
    EXPECT_TRUE(f.laType->text().isEmpty()) << f.laType->text().toStdString();
    EXPECT_TRUE(f.laPower->text().isEmpty()) << f.laPower->text().toStdString();

    // A level without a source shows the level alone.
    ASSERT_TRUE(Devices.settings(QStringLiteral("camera"), "[Device]\nPowerLevel=40\nDeviceType=1\n"));
    f.bbRefreshClick();
    f.lbDevices->setCurrentItem(f.lbDevices->findItems(QStringLiteral("camera"), Qt::MatchExactly).value(0));
    f.lbDevicesClick();
    EXPECT_EQ(f.laPower->text(), QStringLiteral("(40%)"));
    EXPECT_EQ(f.laType->text(), QStringLiteral("Camera"));
}

TEST_F(DeviceForm, StartNeedsAFolderAndEmptyFoldersShowNoArrow)
{
    TMainForm& f = Open();
    f.tmStartTimer();
    EXPECT_FALSE(f.bbStart->isEnabled());
    f.lbDevices->setCurrentItem(f.lbDevices->findItems(QStringLiteral("MyPhone"), Qt::MatchExactly).value(0));
    f.lbDevicesClick();
    EXPECT_TRUE(f.bbStart->isEnabled());
    f.tvObjects->clearSelection();
    EXPECT_FALSE(f.bbStart->isEnabled());
    Node(QStringLiteral("SD card/Docs"))->setSelected(true);
    EXPECT_TRUE(f.bbStart->isEnabled());

    // Music holds nothing: no arrow; DCIM holds Camera: an arrow.
    EXPECT_EQ(Node(QStringLiteral("Internal storage/Music"))->childCount(), 0);
    EXPECT_EQ(Node(QStringLiteral("Internal storage/DCIM"))->childCount(), 1);

    // The name column takes what date and size leave.
    f.resize(900, 700);
    Node(QStringLiteral("Internal storage/DCIM"))->setExpanded(true);
    f.tvObjects->setCurrentItem(Node(QStringLiteral("Internal storage/DCIM")));
    f.tvObjectsClick();
    QApplication::processEvents();
    QHeaderView* h = f.lvFiles->header();
    EXPECT_EQ(h->sectionSize(fcName) + h->sectionSize(fcDate) + h->sectionSize(fcSize),
        f.lvFiles->viewport()->width());
    ASSERT_GT(f.lvFiles->topLevelItemCount(), 0);
    const QTreeWidgetItem* item = f.lvFiles->topLevelItem(0);
    EXPECT_GE(h->sectionSize(fcDate), f.lvFiles->fontMetrics().horizontalAdvance(item->text(fcDate)));
    EXPECT_GE(h->sectionSize(fcSize), f.lvFiles->fontMetrics().horizontalAdvance(item->text(fcSize)));
}

// The device list shows each device's name whole: its pane widens to the
// longest name, and a name too long even for that tells itself in its hint.
TEST_F(DeviceForm, TheDeviceListShowsWholeNames)
{
    const QString longName = QStringLiteral("Samsung Galaxy S23 Ultra (Internal shared storage)");
    ASSERT_TRUE(Devices.settings(QStringLiteral("phone"), "[Device]\nName=" + longName.toUtf8() + "\n"));
    TMainForm& f = Open();
    f.resize(900, 700);
    QApplication::processEvents();
    f.tmStartTimer();
    QApplication::processEvents();
    QListWidget* list = f.findChild<QListWidget*>(QStringLiteral("lbDevices"));
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 2);
    const QFontMetrics fm(list->font());
    for (int i = 0; i < list->count(); ++i) {
        const QListWidgetItem* item = list->item(i);
        SCOPED_TRACE(item->text().toStdString());
        EXPECT_GE(list->viewport()->width(), fm.horizontalAdvance(item->text()));
        EXPECT_TRUE(list->viewport()->rect().contains(list->visualItemRect(item)));
        EXPECT_EQ(item->toolTip(), item->text());
    }
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // The folders and files keep most of the width.
    EXPECT_LT(list->width(), f.width() / 2);
}

} // namespace
