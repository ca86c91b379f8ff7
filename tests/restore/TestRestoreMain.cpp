#include "RestoreMain.h"

#include "AccessKeyTestSupport.h"
#include "BuConsts.h"
#include "DetailInfoDlg.h"
#include "DialogTestSupport.h"
#include "EngineUtils.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "MainFormUtils.h"
#include "PreviewDlg.h"
#include "RestoreTestSupport.h"
#include "ShellViews.h"
#include "StyleUtils.h"
#include "SuiteWriter.h"
#include "TimeCompareDlg.h"
#include "WinUtils.h"
#include "ZipView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <functional>

#include <sys/stat.h>

namespace {

constexpr qint64 T0 = 1700000000;

class RestoreMainTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    TScriptedDialogService Dialogs;
    TScopedDialogService Scope { &Dialogs };
    QString OldName = PrgName;

    void SetUp() override { PrgName = QStringLiteral("LvRestore"); }
    void TearDown() override { PrgName = OldName; }

    QString SettingsFolder() const { return Home.path() + QStringLiteral("/.config/LorvanSafe6"); }
};

// Clicks Button and closes each modal window that shows meanwhile; how many
// showed.
int ClickClosingModals(QAbstractButton* Button)
{
    int shown = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
        if (QWidget* w = QApplication::activeModalWidget()) {
            ++shown;
            w->close();
        }
    });
    closer.start(20);
    Button->click();
    closer.stop();
    return shown;
}

TEST_F(RestoreMainTest, RestoresAFileGivenOnTheCommandLine)
{
    const QString run = Work.filePath(QStringLiteral("backup/run1"));
    const QString dest = Work.filePath(QStringLiteral("restored"));
    QDir().mkpath(run);
    QDir().mkpath(dest);
    const QByteArray data("The quarterly report, restored.\n");
    ASSERT_TRUE(WriteFileBytes(run + QStringLiteral("/other.txt"), "x"));
    ASSERT_TRUE(WriteFileBytes(
        run + QStringLiteral("/doc.gze"), SuiteWriter::Gze(data, "Report.txt", T0, "secret", 3)));

    TMainForm form({ run + QStringLiteral("/doc.gze") });
    form.show();
    QApplication::processEvents();

    // Started for one file: "selected files", its folder shown, the file selected.
    EXPECT_EQ(form.RMode(), rmFiles);
    EXPECT_TRUE(form.rbFiles->isChecked());
    EXPECT_EQ(form.pcMain->currentWidget(), form.tsDirectories);
    EXPECT_EQ(form.fShellTreeView->Path(), run);
    EXPECT_EQ(form.edFolder->currentText(), run);
    EXPECT_EQ(form.fShellListView->SelectedPaths(), QStringList { run + QStringLiteral("/doc.gze") });
    EXPECT_TRUE(form.GzUnPackCB->isChecked());
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/Report.txt")));

    form.cbTarget->setCurrentText(dest);
    Dialogs.PasswordAnswers = { { mrOk, QStringLiteral("secret") } };
    form.btRestore->click();

    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/Report.txt")), data);
    EXPECT_EQ(MTime(dest + QStringLiteral("/Report.txt")), T0);
    ASSERT_EQ(Dialogs.Passwords.size(), 1u);
    EXPECT_EQ(Dialogs.Passwords[0].Title, form.windowTitle());
    EXPECT_TRUE(Dialogs.Passwords[0].Prompt.contains(QStringLiteral("doc.gze")));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, QStringLiteral("1 of 1 files restored"));
    EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtInformation);
    EXPECT_EQ(form.btRestore->text(), QStringLiteral("Restore"));
    EXPECT_FALSE(form.Run().Restoring());

    const QString logName = SettingsFolder() + QStringLiteral("/LvRestore.log");
    EXPECT_EQ(form.LogName(), logName);
    const QStringList log = QString::fromUtf8(ReadFileBytes(logName)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(log.size(), 4) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("LvRestore")));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("  ==> Start: ")));
    EXPECT_EQ(log[2], QStringLiteral("Restore: ") + run + QStringLiteral("/doc.gze to ") + dest + u'/');
    EXPECT_EQ(log[3], QStringLiteral("1 of 1 files restored (No errors)"));
    form.close();
}

// The count line is the last run's, also when that run restored nothing
// (a wrong password, then none at all).
TEST_F(RestoreMainTest, TheCountLineIsTheLastRunsAlsoWhenItRestoredNothing)
{
    const QString run = Work.filePath(QStringLiteral("backup/run1"));
    const QString dest = Work.filePath(QStringLiteral("restored"));
    QDir().mkpath(run);
    QDir().mkpath(dest);
    ASSERT_TRUE(WriteFileBytes(
        run + QStringLiteral("/doc.gze"), SuiteWriter::Gze("The report.\n", "Report.txt", T0, "secret", 3)));

    TMainForm form({ run + QStringLiteral("/doc.gze") });
    form.show();
    QApplication::processEvents();
    auto* count = form.findChild<QLabel*>(QStringLiteral("laCount"));
    auto* restore = form.findChild<QAbstractButton*>(QStringLiteral("btRestore"));
    auto* target = form.findChild<QComboBox*>(QStringLiteral("cbTarget"));
    ASSERT_TRUE(count && restore && target);
    target->setCurrentText(dest);

    struct Case {
        std::deque<std::pair<TModalResult, QString>> Answers;
        bool Restored;
        const char* Count;
    };
    const Case cases[] = {
        { { { mrOk, QStringLiteral("secret") } }, true, "1 of 1 files restored" },
        { { { mrOk, QStringLiteral("wrong") } }, false, "0 of 1 files restored" },
        { { { mrOk, QStringLiteral("secret") } }, true, "1 of 1 files restored" },
        { {}, false, "0 of 1 files restored" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Count);
        QFile::remove(dest + QStringLiteral("/Report.txt"));
        Dialogs.PasswordAnswers = c.Answers;
        restore->click();
        EXPECT_EQ(QFile::exists(dest + QStringLiteral("/Report.txt")), c.Restored);
        EXPECT_EQ(count->text(), QLatin1String(c.Count));
    }
    form.close();
}

TEST_F(RestoreMainTest, WritesItsSettingsFileOnClose)
{
    const QString src = Work.filePath(QStringLiteral("src"));
    const QString dest = Work.filePath(QStringLiteral("dest"));
    QDir().mkpath(src);
    QDir().mkpath(dest);
    // A stored include filter of "*" is no filter; a foreign PPI drops the size.
    QDir().mkpath(SettingsFolder());
    const QString iniName = SettingsFolder() + QStringLiteral("/LvRestore.ini");
    {
        TMemIniFile ini(iniName);
        ini.WriteInteger(QStringLiteral("Config"), QStringLiteral("FilterMode"), 1);
        ini.WriteString(QStringLiteral("Config"), QStringLiteral("Filter"), QStringLiteral("*"));
        ini.WriteInteger(QStringLiteral("Config"), QStringLiteral("Width"), 1234);
        ini.WriteInteger(QStringLiteral("Config"), QStringLiteral("Height"), 777);
        ini.WriteInteger(QStringLiteral("Config"), QStringLiteral("PixelsPerInch"), 999);
        ini.WriteInteger(QStringLiteral("Config"), QStringLiteral("Timespan"), 5);
        ini.UpdateFile();
    }

    // A screen that holds the design size: a smaller one shrinks the window.
    SetPlacementWorkArea(QRect(0, 0, 1280, 1024));
    TMainForm form({ QStringLiteral("-path:") + src });
    SetPlacementWorkArea(QRect());
    EXPECT_EQ(form.IniName(), iniName);
    EXPECT_EQ(form.width(), 841);
    EXPECT_EQ(form.DeltaTime(), 5);
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.fShellTreeView->Path(), src);
    form.cbTarget->setCurrentText(dest);
    form.ZipUnpackCB->setChecked(true);
    form.cbCreationTime->setChecked(true);
    form.rbOverwriteOlder->setChecked(true);

    // The temporary folder is emptied, not removed.
    ASSERT_TRUE(QDir(form.LvTempDir()).exists());
    ASSERT_TRUE(WriteFileBytes(form.LvTempDir() + QStringLiteral("/opened/x.txt"), "x"));
    form.close();
    EXPECT_TRUE(QDir(form.LvTempDir()).exists());
    EXPECT_TRUE(QDir(form.LvTempDir()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));

    const QByteArray bytes = ReadFileBytes(iniName);
    ASSERT_GE(bytes.size(), 2);
    EXPECT_EQ(bytes.left(2), QByteArray("\xFF\xFE", 2));
    TMemIniFile ini(iniName);
    EXPECT_EQ(ini.Encoding(), TIniEncoding::Utf16LE);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Unicode"), QStringLiteral("Encoding"), QString()),
        QStringLiteral("UTF-16LE"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("Unicode"), QStringLiteral("Program"), QString()),
        ProgVersInfo.InternalName);
    EXPECT_EQ(ini.ReadString(QStringLiteral("Unicode"), QStringLiteral("Version"), QString()),
        ProgVersInfo.Version.trimmed());
    const QStringList keys = { QStringLiteral("Top"), QStringLiteral("Left"), QStringLiteral("Height"),
        QStringLiteral("Width"), QStringLiteral("PixelsPerInch"), QStringLiteral("Split"),
        QStringLiteral("Source"), QStringLiteral("Target"), QStringLiteral("Mode"),
        QStringLiteral("ReadProtected"), QStringLiteral("ArchiveBit"), QStringLiteral("Unpack"),
        QStringLiteral("SubDirs"), QStringLiteral("EmptyDirs"), QStringLiteral("Timespan"),
        QStringLiteral("IgnoreDst"), QStringLiteral("BakCopies"), QStringLiteral("BakSuffix"),
        QStringLiteral("BakDate"), QStringLiteral("RestoreDate"), QStringLiteral("SubDirMask"),
        QStringLiteral("DriveID"), QStringLiteral("FilterMode"), QStringLiteral("Filter"),
        QStringLiteral("ZipDir"), QStringLiteral("LastZipArchive") };
    // Keys written before keep their place; the table's order for the rest.
    QStringList found = ini.ReadSection(QStringLiteral("Config"));
    EXPECT_EQ(QSet<QString>(found.begin(), found.end()), QSet<QString>(keys.begin(), keys.end()));
    auto cfg = [&](const char* Key) {
        return ini.ReadString(QStringLiteral("Config"), QLatin1String(Key), QString());
    };
    EXPECT_EQ(cfg("Source"), src);
    EXPECT_EQ(cfg("Target"), dest);
    EXPECT_EQ(cfg("Mode"), QStringLiteral("0"));
    EXPECT_EQ(cfg("Unpack"), QStringLiteral("6"));
    EXPECT_EQ(cfg("Timespan"), QStringLiteral("5"));
    EXPECT_EQ(cfg("FilterMode"), QStringLiteral("0"));
    EXPECT_EQ(cfg("PixelsPerInch").toInt(), FormPPI(&form));
    EXPECT_EQ(cfg("Width"), QStringLiteral("841"));
    EXPECT_TRUE(cfg("Split").endsWith(QChar(0x2030)));
    EXPECT_EQ(cfg("BakDate").toInt(), DateToDayNumber(QDate::currentDate()));

    // Read back by a new form: the destination goes on top of its history.
    TMainForm again({});
    again.show();
    QApplication::processEvents();
    EXPECT_EQ(again.RMode(), rmFiles);
    EXPECT_TRUE(again.ZipUnpackCB->isChecked());
    EXPECT_EQ(again.cbTarget->currentText(), dest);
    EXPECT_EQ(again.cbTarget->itemText(0), dest);
    EXPECT_EQ(again.fShellTreeView->Path(), src);
    again.close();
}

TEST_F(RestoreMainTest, ZipOptionWithAFolderOpensTheZipPage)
{
    TMainForm form({ QStringLiteral("-zip"), QStringLiteral("-path:") + Work.path() });
    form.show();
    QApplication::processEvents();
    EXPECT_TRUE(form.ZipMode());
    EXPECT_EQ(form.pcMain->currentWidget(), form.tsZipArchive);
    EXPECT_TRUE(form.rbZipFile->isChecked());
    EXPECT_EQ(form.edZipArchive->currentText(), Work.path() + QStringLiteral("/*.zip"));
    EXPECT_TRUE(form.windowTitle().startsWith(QStringLiteral("Restore files from zip archive")));
    EXPECT_FALSE(form.cbCreationTime->isVisible());
    form.close();
}

TEST_F(RestoreMainTest, RefusesToCloseWhileRestoring)
{
    TMainForm form({ QStringLiteral("-dark") });
    form.show();
    QApplication::processEvents();
    EXPECT_TRUE(form.UseDarkMode());
    form.Run().SetRestoring(true);
    EXPECT_TRUE(form.btPause->isEnabled());
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(QFile::exists(form.IniName()));
    form.Run().SetRestoring(false);
    EXPECT_FALSE(form.btPause->isEnabled());
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(QFile::exists(form.IniName()));
}

TEST_F(RestoreMainTest, BrowsesIntoZipArchivesAndRestoresEntries)
{
    const QString run = Work.filePath(QStringLiteral("backup"));
    const QString dest = Work.filePath(QStringLiteral("out"));
    QDir().mkpath(run + QStringLiteral("/tree/sub"));
    QDir().mkpath(dest);
    ASSERT_TRUE(WriteFileBytes(run + QStringLiteral("/tree/sub/a.txt"), "alpha"));
    ASSERT_TRUE(WriteFileBytes(run + QStringLiteral("/tree/sub/b.txt"), "beta"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-qr"), QStringLiteral("../arch.zip"), QStringLiteral("sub") },
                  run + QStringLiteral("/tree")),
        0);
    const QString archive = run + QStringLiteral("/arch.zip");

    TMainForm form({ QStringLiteral("-path:") + run });
    form.show();
    QApplication::processEvents();
    // "zip files" unchecked: archives are folders of the tree.
    ASSERT_FALSE(form.ZipUnpackCB->isChecked());
    ASSERT_TRUE(form.fShellTreeView->SetPath(archive + QStringLiteral("/sub")));
    form.fShellTreeViewClick();
    EXPECT_EQ(form.edFolder->currentText(), archive + QStringLiteral("/sub"));
    EXPECT_FALSE(form.paUnpack->isVisibleTo(&form));
    ASSERT_EQ(form.fShellListView->Count(), 2);
    EXPECT_EQ(form.fShellListView->ItemName(0), QStringLiteral("a.txt"));

    // Ctrl+A selects every file of the list.
    form.fShellListView->setFocus();
    PressKey(&form, Qt::Key_A, Qt::ControlModifier, form.fShellListView);
    EXPECT_EQ(form.fShellListView->SelectedCount(), 2);
    PressKey(&form, Qt::Key_N, Qt::ControlModifier, form.fShellListView);
    EXPECT_EQ(form.fShellListView->SelectedCount(), 0);
    form.fShellListView->SelectItem(0, true);

    form.cbTarget->setCurrentText(dest);
    form.btRestore->click();
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/sub/a.txt")), QByteArray("alpha"));
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/sub/b.txt")));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, QStringLiteral("1 of 1 files restored"));

    // "zip files" checked: the archive is a file of the list again.
    form.ZipUnpackCB->click();
    ASSERT_TRUE(form.fShellTreeView->SetPath(run));
    form.fShellTreeViewClick();
    QStringList names;
    for (int i = 0; i < form.fShellListView->Count(); ++i)
        names << form.fShellListView->ItemName(i);
    EXPECT_TRUE(names.contains(QStringLiteral("arch.zip"))) << names.join(u' ').toStdString();
    form.close();
}

// A backup folder whose name holds a byte that is not UTF-8 (a Latin-1
// "é"): the tree shows it and its subfolder, the file list lists its files
// and sizes by the bytes of their names, and the file chosen is restored.
TEST_F(RestoreMainTest, ListsAndRestoresFromAFolderWhoseNameIsNotUtf8)
{
    const QByteArray runBytes = QFile::encodeName(Work.path()) + "/backup \xE9";
    ASSERT_EQ(::mkdir(runBytes.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((runBytes + "/sub\xFF").constData(), 0700), 0);
    const QString run = DecodeFileName(runBytes);
    const QString dest = Work.filePath(QStringLiteral("restored"));
    QDir().mkpath(dest);
    const QByteArray data("Restored from a folder that is not UTF-8.\n");
    ASSERT_TRUE(WriteFileBytes(run + QStringLiteral("/other.txt"), "x"));
    ASSERT_TRUE(WriteFileBytes(
        DecodeFileName(runBytes + "/doc\xE9.gze"), SuiteWriter::Gze(data, "Report.txt", T0, "secret", 3)));

    TMainForm form({ DecodeFileName(runBytes + "/doc\xE9.gze") });
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.fShellTreeView->Path(), run);
    ASSERT_EQ(form.fShellListView->Count(), 2);
    EXPECT_EQ(form.fShellListView->ItemName(0), DecodeFileName("doc\xE9.gze"));
    EXPECT_EQ(form.fShellListView->ItemName(1), QStringLiteral("other.txt"));
    EXPECT_EQ(
        form.fShellListView->SelectedPaths(), QStringList { DecodeFileName(runBytes + "/doc\xE9.gze") });
    // The folder below it is in the tree.
    EXPECT_TRUE(form.fShellTreeView->SetPath(DecodeFileName(runBytes + "/sub\xFF")));

    ASSERT_TRUE(form.fShellTreeView->SetPath(run));
    form.fShellTreeViewClick();
    form.fShellListView->SelectItem(0, true);
    form.cbTarget->setCurrentText(dest);
    Dialogs.PasswordAnswers = { { mrOk, QStringLiteral("secret") } };
    form.btRestore->click();
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/Report.txt")), data);
    form.close();
    // By the bytes of the names: the temporary folder's removal cannot.
    std::filesystem::remove_all(runBytes.toStdString());
}

// Several megabytes of text: the worker reports progress a few times.
QByteArray LargeText()
{
    QByteArray data;
    for (int i = 0; data.size() < 3 * 1024 * 1024; ++i)
        data += "line " + QByteArray::number(i) + " of a large backed-up file\n";
    return data;
}

TEST_F(RestoreMainTest, AStoppedRunIsNotRestartedWhileItWindsDown)
{
    const QString run = Work.filePath(QStringLiteral("backup"));
    const QString dest = Work.filePath(QStringLiteral("out"));
    QDir().mkpath(dest);
    ASSERT_TRUE(WriteFileBytes(run + QStringLiteral("/a.txt.gz"), SuiteWriter::Gz(LargeText(), "a.txt", T0)));
    ASSERT_TRUE(WriteFileBytes(run + QStringLiteral("/b.txt"), "bee"));

    THookedMainForm form({ run + QStringLiteral("/a.txt.gz"), run + QStringLiteral("/b.txt") });
    form.show();
    QApplication::processEvents();
    ASSERT_EQ(form.fShellListView->SelectedCount(), 2);
    form.cbTarget->setCurrentText(dest);

    // Stop during the first file, then Restore at once: the stopped run is
    // still waiting for its worker, so the second press starts nothing.
    bool restoringAfterStop = true;
    form.OnProgress = [&] {
        form.btRestore->click();
        restoringAfterStop = form.Run().Restoring();
        form.btRestore->click();
    };
    form.btRestore->click();

    EXPECT_FALSE(restoringAfterStop);
    EXPECT_FALSE(form.Run().Restoring());
    EXPECT_EQ(form.btRestore->text(), QStringLiteral("Restore"));
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/a.txt")));
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/b.txt")));
    const QStringList log = QString::fromUtf8(ReadFileBytes(form.LogName())).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(log.filter(QStringLiteral("  ==> Start: ")).size(), 1) << log.join(u'\n').toStdString();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("0 of 1 files restored (No errors)"));
    EXPECT_EQ(log.last(), QStringLiteral("The restore was stopped before it was complete."));

    // Once it has ended, the next press starts a run again.
    form.btRestore->click();
    EXPECT_TRUE(QFile::exists(dest + QStringLiteral("/a.txt")));
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/b.txt")), QByteArray("bee"));
    form.close();
}

// A stop (Stop, or a signal through the window's closer) that comes while
// the end message of a complete run shows finds nothing left to stop: the
// log ends with the run's count, never "stopped before it was complete".
// Selected files and a whole directory.
TEST_F(RestoreMainTest, AStopWhileTheEndMessageShowsLeavesTheRunComplete)
{
    struct TStopAtEnd : TScriptedDialogService {
        std::function<void(const QString&)> OnMessage;
        TModalResult Message(const TMessageRequest& Request) override
        {
            if (OnMessage)
                OnMessage(Request.Hint);
            return TScriptedDialogService::Message(Request);
        }
    };
    for (const bool dirs : { false, true }) {
        SCOPED_TRACE(dirs ? "directory" : "selected files");
        const QString run = Work.filePath(QStringLiteral("backup") + (dirs ? u'd' : u'f'));
        const QString dest = Work.filePath(QStringLiteral("out") + (dirs ? u'd' : u'f'));
        QDir().mkpath(dest);
        ASSERT_TRUE(WriteFileBytes(run + QStringLiteral("/a.txt"), "alpha"));
        TStopAtEnd dialogs;
        const TScopedDialogService scope(&dialogs);
        TMainForm form(dirs ? QStringList { QStringLiteral("-dir"), QStringLiteral("-path:") + run }
                            : QStringList { run + QStringLiteral("/a.txt") });
        form.show();
        QApplication::processEvents();
        form.cbTarget->setCurrentText(dest);
        bool stopped = false;
        dialogs.OnMessage = [&](const QString& Hint) {
            if (Hint != QLatin1String("1 of 1 files restored"))
                return;
            // What the closer does on a signal, and the Stop button.
            form.Run().RequestStop();
            stopped = true;
        };
        dialogs.MessageAnswers = { mrYes, mrYes };
        form.btRestore->click();

        EXPECT_TRUE(stopped) << dialogs.MessageTexts().join(u'|').toStdString();
        EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/a.txt")), QByteArray("alpha"));
        EXPECT_FALSE(form.Run().Restoring());
        const QStringList log
            = QString::fromUtf8(ReadFileBytes(form.LogName())).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.last(), QStringLiteral("1 of 1 files restored (No errors)"))
            << log.join(u'\n').toStdString();
        EXPECT_TRUE(log.filter(QStringLiteral("stopped before it was complete")).isEmpty())
            << log.join(u'\n').toStdString();
        form.close();
    }
}

TEST_F(RestoreMainTest, PreviewsWaitForTheRunningRestore)
{
    const QString src = Work.filePath(QStringLiteral("backup"));
    const QString dest = Work.filePath(QStringLiteral("out"));
    const QByteArray large = LargeText();
    ASSERT_TRUE(WriteFileBytes(
        src + QStringLiteral("/a.txt.gze"), SuiteWriter::Gze(large, "a.txt", T0, "secret", 3)));
    ASSERT_TRUE(WriteFileBytes(
        src + QStringLiteral("/b.txt.gze"), SuiteWriter::Gze("second\n", "b.txt", T0, "secret", 3)));

    THookedMainForm form({ QStringLiteral("-dir"), QStringLiteral("-path:") + src });
    form.show();
    QApplication::processEvents();
    ASSERT_TRUE(form.rbDirs->isChecked());
    ASSERT_TRUE(form.GzUnPackCB->isChecked());
    form.cbTarget->setCurrentText(dest);

    // A preview would show its dialog and forget the run's password, which
    // the running worker's key and the next file need.
    bool previewShown = false;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* p = qobject_cast<TShowFilePreview*>(QApplication::activeModalWidget())) {
            previewShown = true;
            p->close();
        }
    });
    closer.start();
    form.OnProgress = [&] {
        form.bbPreviewSched->click();
        form.bbPreviewDir->click();
    };
    Dialogs.MessageAnswers = { mrYes };
    Dialogs.PasswordAnswers = { { mrOk, QStringLiteral("secret") } };
    form.btRestore->click();
    closer.stop();

    EXPECT_FALSE(previewShown);
    EXPECT_EQ(Dialogs.Passwords.size(), 1u);
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/a.txt")), large);
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/b.txt")), QByteArray("second\n"));
    EXPECT_FALSE(form.Run().Restoring());
    form.close();
}

TEST_F(RestoreMainTest, CtrlASelectsTheTextOfAnEditBox)
{
    const QString src = Work.filePath(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/a.txt"), "a"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/b.txt"), "b"));
    TMainForm form({ QStringLiteral("-path:") + src });
    form.show();
    QApplication::processEvents();
    ASSERT_EQ(form.fShellListView->Count(), 2);

    // In the destination box Ctrl+A selects its text, as in every edit box,
    // so typing replaces it; the files keep their selection.
    form.cbTarget->setCurrentText(QStringLiteral("/old/place"));
    form.cbTarget->lineEdit()->setFocus();
    form.cbTarget->lineEdit()->deselect();
    PressKey(&form, Qt::Key_A, Qt::ControlModifier, form.cbTarget->lineEdit());
    EXPECT_EQ(form.cbTarget->lineEdit()->selectedText(), QStringLiteral("/old/place"));
    EXPECT_EQ(form.fShellListView->SelectedCount(), 0);

    // Elsewhere it still selects every file.
    PressKey(&form, Qt::Key_A, Qt::ControlModifier, form.fShellListView);
    EXPECT_EQ(form.fShellListView->SelectedCount(), 2);
    form.close();
}

TEST_F(RestoreMainTest, DatesAndSizesOfTheFileListsAreShownWhole)
{
    const QString src = Work.filePath(QStringLiteral("src"));
    QDir().mkpath(src);
    // A large file (sparse: no space taken) and a zip archive of it.
    {
        QFile big(src + QStringLiteral("/big.bin"));
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        ASSERT_TRUE(big.resize(Q_INT64_C(150000000)));
    }
    ASSERT_TRUE(WriteFileAt(src + QStringLiteral("/notes.txt"), "notes", T0));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("arch.zip"), QStringLiteral("notes.txt") }, src),
        0);

    TMainForm form({ QStringLiteral("-path:") + src });
    form.resize(841, 531);
    form.show();
    QApplication::processEvents();
    auto fits = [](const QTreeView* View, int Column, const QString& Text) {
        return View->columnWidth(Column) >= View->fontMetrics().horizontalAdvance(Text) + 6;
    };
    TShellListView* list = form.fShellListView;
    ASSERT_GE(list->Count(), 2);
    for (int i = 0; i < list->Count(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        EXPECT_TRUE(fits(list, 1, item->text(1))) << item->text(1).toStdString();
        EXPECT_TRUE(fits(list, 3, item->text(3))) << item->text(3).toStdString();
    }

    form.edZipArchive->setCurrentText(src + QStringLiteral("/arch.zip"));
    form.bbZipModeClick();
    form.ZipView().Model().SetSelectedNode(form.ZipView().Model().RootNode());
    form.ZipView().ShowFolderFiles();
    ASSERT_GT(form.lvFiles->model()->rowCount(), 0);
    const QString date = form.lvFiles->model()->index(0, 1).data().toString();
    EXPECT_TRUE(fits(form.lvFiles, 1, date)) << date.toStdString();
    form.close();
}

// In German the window shows dates and sizes the German way, one format for
// its date fields, its file list, its previews and its about box.
TEST_F(RestoreMainTest, AGermanWindowShowsGermanDatesAndSizes)
{
    const QString src = Work.filePath(QStringLiteral("src"));
    QDir().mkpath(src);
    ASSERT_TRUE(WriteFileAt(src + QStringLiteral("/notes.txt"), QByteArray(2836, 'x'), T0));
    const TAccessKeyLanguage language(QStringLiteral("LvRestore"), QStringLiteral("de"));
    TMainForm form({ QStringLiteral("-path:") + src });
    form.show();
    QApplication::processEvents();
    for (QDateEdit* field : { form.dtpBakDate, form.dtpRest }) {
        field->setDate(QDate(2026, 12, 13));
        EXPECT_EQ(field->text().toStdString(), "13.12.2026") << field->objectName().toStdString();
    }
    // The list: German sizes, and dates as everywhere, with seconds.
    TShellListView* list = form.fShellListView;
    const QTreeWidgetItem* notes = nullptr;
    for (int i = 0; i < list->Count(); ++i)
        if (list->topLevelItem(i)->text(0) == QStringLiteral("notes.txt"))
            notes = list->topLevelItem(i);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->text(1).toStdString(), "2,77 KiB");
    EXPECT_EQ(notes->text(3).toStdString(), "14.11.2023 23:13:20");
    // The about box dates the program as every date shows.
    form.btInfoClick();
    ASSERT_FALSE(Dialogs.Messages.empty());
    static const QRegularExpression date(QStringLiteral(" - \\d\\d\\.\\d\\d\\.\\d{4}$"));
    EXPECT_TRUE(date.match(Dialogs.Messages.back().Hint.section(u'\n', 0, 0)).hasMatch())
        << Dialogs.Messages.back().Hint.toStdString();
    form.close();
}

TEST_F(RestoreMainTest, TheQuitButtonStandsOutInTheDarkStyle)
{
    TMainForm form({ QStringLiteral("-dark") });
    form.show();
    QApplication::processEvents();
    ASSERT_TRUE(form.UseDarkMode());
    // The strongest difference of a drawn pixel of the glyph from the
    // window's colour, in any colour channel.
    const QColor back = form.pnControl->palette().color(QPalette::Window);
    const QImage glyph = form.bbQuit->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    int contrast = 0;
    for (int y = 0; y < glyph.height(); ++y)
        for (int x = 0; x < glyph.width(); ++x) {
            const QColor c = glyph.pixelColor(x, y);
            if (c.alpha() < 128)
                continue;
            contrast = std::max({ contrast, std::abs(c.red() - back.red()),
                std::abs(c.green() - back.green()), std::abs(c.blue() - back.blue()) });
        }
    EXPECT_GT(contrast, 100);
    form.close();
}

TEST_F(RestoreMainTest, CreationTimeBoxKeepsItsSettingAndChangesNothing)
{
    const QString run = Work.filePath(QStringLiteral("backup"));
    const QString dest = Work.filePath(QStringLiteral("restored"));
    QDir().mkpath(dest);
    const QString source = run + QStringLiteral("/plain.txt");
    ASSERT_TRUE(WriteFileAt(source, "plain", T0));
    // An access time an hour ahead, later than the file's change time: reading
    // the file does not move it (relatime), so a run that copied it would show.
    const qint64 accessed = QDateTime::currentSecsSinceEpoch() + 3600;
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            f.setFileTime(QDateTime::fromSecsSinceEpoch(accessed, Qt::UTC), QFileDevice::FileAccessTime));
    }
    QDir().mkpath(SettingsFolder());
    const QString iniName = SettingsFolder() + QStringLiteral("/LvRestore.ini");
    {
        TMemIniFile ini(iniName);
        ini.WriteInteger(QStringLiteral("Config"), QStringLiteral("Unpack"), 4);
        ini.UpdateFile();
    }

    TMainForm form({ source });
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(QGuiApplication::applicationDisplayName(), QStringLiteral("Restore Lorvan Safekeep files"));
    // Shown with its setting, but not to be changed, and the hint says why.
    EXPECT_TRUE(form.cbCreationTime->isVisible());
    EXPECT_TRUE(form.cbCreationTime->isChecked());
    EXPECT_FALSE(form.cbCreationTime->isEnabled());
    EXPECT_EQ(form.cbCreationTime->toolTip(), QStringLiteral("Linux cannot set the creation time of a file"));

    // The run leaves the access time alone, which the box once set.
    form.cbTarget->setCurrentText(dest);
    form.btRestore->click();
    const QString restored = dest + QStringLiteral("/plain.txt");
    EXPECT_EQ(ReadFileBytes(restored), QByteArray("plain"));
    EXPECT_EQ(MTime(restored), T0);
    EXPECT_NE(QFileInfo(restored).lastRead().toSecsSinceEpoch(), accessed);
    form.close();
    EXPECT_EQ(TMemIniFile(iniName).ReadInteger(QStringLiteral("Config"), QStringLiteral("Unpack"), 0) & 4, 4);
}

TEST_F(RestoreMainTest, FolderAndDestinationHistoriesKeepLetterCase)
{
    // Two backup folders and two destinations that differ only in case.
    const QString upper = Work.filePath(QStringLiteral("backup/Run"));
    const QString lower = Work.filePath(QStringLiteral("backup/run"));
    const QString destUpper = Work.filePath(QStringLiteral("Out"));
    const QString destLower = Work.filePath(QStringLiteral("out"));
    for (const QString& d : { destUpper, destLower })
        QDir().mkpath(d);
    ASSERT_TRUE(WriteFileAt(upper + QStringLiteral("/a.txt"), "A", T0));
    ASSERT_TRUE(WriteFileAt(lower + QStringLiteral("/b.txt"), "b", T0));

    TMainForm form({ upper + QStringLiteral("/a.txt") });
    form.show();
    QApplication::processEvents();
    form.cbTarget->setCurrentText(destUpper);
    form.btRestore->click();
    form.edFolder->setCurrentText(lower);
    emit form.edFolder->lineEdit()->returnPressed();
    ASSERT_EQ(form.fShellTreeView->Path(), lower);
    form.SelectAllFiles(true);
    form.cbTarget->setCurrentText(destLower);
    form.btRestore->click();
    EXPECT_EQ(ReadFileBytes(destUpper + QStringLiteral("/a.txt")), QByteArray("A"));
    EXPECT_EQ(ReadFileBytes(destLower + QStringLiteral("/b.txt")), QByteArray("b"));
    form.close();

    const TMemIniFile ini(form.IniName());
    auto history = [&](const char* Section) {
        QStringList l;
        for (int i = 0; i < 2; ++i)
            l << ini.ReadString(QLatin1String(Section), QStringLiteral("History%1").arg(i), QString());
        return l;
    };
    EXPECT_EQ(history("Source"), (QStringList { lower, upper }));
    EXPECT_EQ(history("Destination"), (QStringList { destLower, destUpper }));
}

TEST_F(RestoreMainTest, IconOnlyButtonsShowWithoutAnIconTheme)
{
    // A desktop without an icon theme, in the light and the dark style: every
    // button without a caption of the main form (both pages) and of the
    // program's own dialogs shows an icon that stands out, and its hint.
    TScopedNoIconTheme bare;
    for (const bool dark : { false, true }) {
        TMainForm form(dark ? QStringList { QStringLiteral("-dark") } : QStringList {});
        form.show();
        QApplication::processEvents();
        ASSERT_EQ(form.UseDarkMode(), dark);
        TShowFilePreview preview(&form);
        // The form's dialogs are its children: the time settings, the
        // details, the filter and the preview.
        EXPECT_EQ(IconButtonFaults(&form), QStringList()) << (dark ? "dark" : "light");
        int buttons = 0;
        for (QAbstractButton* b : form.findChildren<QAbstractButton*>())
            buttons += b->text().isEmpty() && !b->icon().isNull();
        EXPECT_GE(buttons, 23);
        // The pause button's second look, and the restore button's stop.
        form.btPauseClick();
        EXPECT_GE(IconContrast(form.btPause->icon(), QApplication::palette().color(QPalette::Button)), 0.25);
        form.btPauseClick();
        form.close();
    }
    SetDarkStyleName(QStringLiteral("Windows10 Dark"));
    ApplyDarkMode(false);
}

TEST_F(RestoreMainTest, ATerminationSignalEndsTheProgramAsClosingItWould)
{
    // The program itself, started as the desktop would start it.
    const QString run = Work.filePath(QStringLiteral("run"));
    ASSERT_TRUE(QDir().mkpath(run));
    ASSERT_TRUE(QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), Home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/LvRestore"), QStringList());
    ASSERT_TRUE(p.waitForStarted());

    // Up once its folder for opened files exists; a file opened from a
    // backup lies there.
    QString opened;
    for (int i = 0; i < 3000 && opened.isEmpty(); ++i) {
        QDirIterator it(run, { QStringLiteral("LvRest") }, QDir::Dirs, QDirIterator::Subdirectories);
        if (it.hasNext())
            opened = it.next() + QStringLiteral("/report.txt");
        else
            p.waitForFinished(10);
    }
    ASSERT_FALSE(opened.isEmpty());
    ASSERT_TRUE(WriteFileBytes(opened, "opened from a backup"));

    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(QFileInfo::exists(SettingsFolder() + QStringLiteral("/LvRestore.ini")));
    EXPECT_FALSE(QFileInfo::exists(opened));
}

TEST_F(RestoreMainTest, TheWindowFitsASmallScreen)
{
    // 1024x700: the window opens inside it, shrunk where its minimum allows.
    SetPlacementWorkArea(QRect(0, 0, 1024, 700));
    TMainForm form(QStringList {});
    SetPlacementWorkArea(QRect());
    const QRect r = form.frameGeometry();
    EXPECT_TRUE(QRect(0, 0, 1024, 700).contains(r))
        << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

TEST_F(RestoreMainTest, TheWindowAndItsDialogsFitASmallScreen)
{
    TMainForm form({ QStringLiteral("-path:") + Work.path() });
    form.show();
    QApplication::processEvents();
    EXPECT_TRUE(TooLargeWindows({ &form }).isEmpty()) << TooLargeWindows({ &form }).join(u'\n').toStdString();
    // Both pages: the zip page has controls of its own.
    form.pcMain->setCurrentWidget(form.tsZipArchive);
    EXPECT_TRUE(TooLargeWindows({ &form }).isEmpty()) << TooLargeWindows({ &form }).join(u'\n').toStdString();
    form.close();
    const QStringList faults = TooLargeDialogs<TShowFilePreview, TDetailInfoDialog, TTimeCompareDialog>();
    EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
}

} // namespace

// The display ends (the session ended: a logout) while the window
// restores, on X and on Wayland: a stop as the session's SIGHUP is. The
// restore stops, the log has its summary and "The restore was stopped
// before it was complete.", no half-written file and no private temporary
// folder is left, and the program ends with 128 + 1, instead of the
// toolkit's exit in the middle of the run. A logout's SIGTERM with the
// display's end keeps its own status.
TEST_F(RestoreMainTest, ALostDisplayStopsTheWindowsRestoreAsAHangupDoes)
{
    const QString backup = Work.filePath(QStringLiteral("backup"));
    ASSERT_TRUE(
        WriteFileBytes(backup + QStringLiteral("/a.txt.gz"), SuiteWriter::Gz(LargeText(), "a.txt", T0)));
    ASSERT_TRUE(WriteFileBytes(backup + QStringLiteral("/b.txt"), "bee"));
    QStringList skipped;
    for (const TDisplayEnd& c : DisplayEnds()) {
        SCOPED_TRACE(c.Name);
        TSessionDisplay display(c.Display);
        if (!display.Ready(QLatin1String(c.Name), skipped))
            continue;
        QTemporaryDir tmp;
        const QString dest = tmp.filePath(QStringLiteral("out"));
        const QString run = tmp.filePath(QStringLiteral("run"));
        ASSERT_TRUE(QDir().mkpath(dest) && QDir().mkpath(run));
        ASSERT_TRUE(QFile::setPermissions(run, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile::remove(SettingsFolder() + QStringLiteral("/lvrestorewindowprobe.log"));
        QMap<QString, QString> changes = display.Environment();
        changes.insert(QStringLiteral("HOME"), Home.path());
        changes.insert(QStringLiteral("XDG_CONFIG_HOME"), Home.path() + QStringLiteral("/.config"));
        changes.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        // The toolkit's D-Bus library keeps memory until the process ends on
        // a real display: not ours, and the leak check would change the status.
        changes.insert(QStringLiteral("ASAN_OPTIONS"), WithoutLeakCheck());
        changes.insert(QStringLiteral("LV_PROBE_TARGET"), dest);
        changes.insert(QStringLiteral("LV_PROBE_GO"), tmp.filePath(QStringLiteral("never")));
        QProcess p;
        p.setProcessEnvironment(EnvironmentWithoutDisplay(changes));
        p.setReadChannel(QProcess::StandardError);
        p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvrestorewindowprobe"),
            { backup + QStringLiteral("/a.txt.gz"), backup + QStringLiteral("/b.txt") });
        ASSERT_TRUE(p.waitForStarted());
        QByteArray err;
        for (int i = 0; i < 300 && !err.contains("probe restoring\n") && p.state() == QProcess::Running; ++i)
            if (p.waitForReadyRead(100))
                err += p.readAllStandardError();
        ASSERT_TRUE(err.contains("probe restoring\n")) << err.toStdString();
        if (c.Signal != 0) {
            ASSERT_TRUE(SendSignalTaken(p.processId(), c.Signal));
        }
        display.Kill();
        ASSERT_TRUE(p.state() == QProcess::NotRunning || p.waitForFinished(30000));
        err += p.readAllStandardError();
        const int signal = c.Signal != 0 ? c.Signal : SIGHUP;
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + signal) << err.toStdString();
        EXPECT_FALSE(err.contains("connection broke")) << err.toStdString();
        EXPECT_FALSE(err.contains("did not end within")) << err.toStdString();
        // The probe's log, named after the program as LvRestore's is.
        const QStringList log
            = QString::fromUtf8(ReadFileBytes(SettingsFolder() + QStringLiteral("/lvrestorewindowprobe.log")))
                  .split(u'\n', Qt::SkipEmptyParts);
        ASSERT_GE(log.size(), 2) << err.toStdString();
        EXPECT_TRUE(log[log.size() - 2].contains(QStringLiteral(" files restored (")))
            << log.join(u'\n').toStdString();
        EXPECT_EQ(log.last(), QStringLiteral("The restore was stopped before it was complete."));
        // Whole files only.
        for (const QString& name : QDir(dest).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(name == QStringLiteral("a.txt") || name == QStringLiteral("b.txt"));
            if (name == QStringLiteral("a.txt")) {
                EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/a.txt")), LargeText());
            }
        }
        EXPECT_EQ(AllEntries(run), QStringList()) << "the private temporary folder stays";
    }
    if (!skipped.isEmpty())
        GTEST_SKIP() << skipped.join(QStringLiteral("; ")).toStdString();
}

// The window lists backup/sub and its files are selected; the folder is then
// swapped for a link to a private folder with files of the same names before
// Restore is clicked: nothing is read from it.
TEST_F(RestoreMainTest, TheFolderListedSwappedBeforeRestoreIsClickedGivesNothing)
{
    const QString backup = Work.filePath(QStringLiteral("backup"));
    const QString sub = backup + QStringLiteral("/sub");
    const QString priv = Work.filePath(QStringLiteral("private"));
    const QString dest = Work.filePath(QStringLiteral("out"));
    QDir().mkpath(dest);
    for (const char* f : { "a.txt", "b.txt" }) {
        ASSERT_TRUE(WriteFileBytes(sub + u'/' + QLatin1String(f), "backup"));
        ASSERT_TRUE(WriteFileBytes(priv + u'/' + QLatin1String(f), "private"));
    }
    TMainForm form({ QStringLiteral("-path:") + backup });
    form.show();
    QApplication::processEvents();
    ASSERT_TRUE(form.fShellTreeView->SetPath(sub));
    form.fShellTreeViewClick();
    ASSERT_EQ(form.fShellListView->Count(), 2);
    form.fShellListView->SelectAll(true);
    ASSERT_TRUE(QDir(sub).removeRecursively());
    ASSERT_TRUE(QFile::link(priv, sub));
    form.cbTarget->setCurrentText(dest);
    // The error details the run ends with are closed as they come.
    const int shown = ClickClosingModals(form.btRestore);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/a.txt")));
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/b.txt")));
    EXPECT_TRUE(form.Run().LogList.join(u'\n').contains(QStringLiteral("replaced after it was listed")))
        << form.Run().LogList.join(u'\n').toStdString();
    form.close();
}

// The window lists the files inside backup/x.zip, one is selected; the
// archive is then swapped for a link to a private archive with an entry of
// the same name before Restore is clicked: nothing is read from it, and
// the window says so.
TEST_F(RestoreMainTest, TheArchiveListedSwappedBeforeRestoreIsClickedGivesNothing)
{
    const QString backup = Work.filePath(QStringLiteral("backup"));
    const QString archive = backup + QStringLiteral("/x.zip");
    const QString priv = Work.filePath(QStringLiteral("private"));
    const QString dest = Work.filePath(QStringLiteral("out"));
    QDir().mkpath(backup);
    QDir().mkpath(priv);
    QDir().mkpath(dest);
    ASSERT_EQ(MakeUnixZip(archive, { QStringLiteral("a.txt|644|2023-1-1|backup") }), 0);
    ASSERT_EQ(
        MakeUnixZip(priv + QStringLiteral("/p.zip"), { QStringLiteral("a.txt|644|2023-1-1|private") }), 0);
    TMainForm form({ QStringLiteral("-path:") + backup });
    form.show();
    QApplication::processEvents();
    ASSERT_FALSE(form.ZipUnpackCB->isChecked());
    ASSERT_TRUE(form.fShellTreeView->SetPath(archive));
    form.fShellTreeViewClick();
    ASSERT_EQ(form.fShellListView->Count(), 1);
    form.fShellListView->SelectItem(0, true);
    ASSERT_TRUE(QFile::remove(archive));
    ASSERT_TRUE(QFile::link(priv + QStringLiteral("/p.zip"), archive));
    form.cbTarget->setCurrentText(dest);
    // The error details the run ends with are closed as they come.
    EXPECT_EQ(ClickClosingModals(form.btRestore), 1);
    EXPECT_FALSE(QFile::exists(dest + QStringLiteral("/a.txt")));
    EXPECT_EQ(form.Run().RestoredCount(), 0);
    EXPECT_TRUE(form.Run().LogList.join(u'\n').contains(QStringLiteral("symbolic link")))
        << form.Run().LogList.join(u'\n').toStdString();
    form.close();
}

// A file named on the command line is selected by exactly its name: a file
// whose name differs only in letter case beside it is another file, never
// restored (under "Always" it would replace one the user never named).
TEST_F(RestoreMainTest, AFileNamedOnTheCommandLineSelectsExactlyThatName)
{
    const QString bk = Work.filePath(QStringLiteral("bk"));
    const QString dest = Work.filePath(QStringLiteral("out"));
    QDir().mkpath(dest);
    ASSERT_TRUE(
        WriteFileBytes(bk + QStringLiteral("/report.txt.gz"), SuiteWriter::Gz("mine", "report.txt", T0)));
    ASSERT_TRUE(
        WriteFileBytes(bk + QStringLiteral("/Report.txt.gz"), SuiteWriter::Gz("twin", "Report.txt", T0)));
    ASSERT_TRUE(WriteFileBytes(dest + QStringLiteral("/Report.txt"), "kept"));
    TMainForm form({ bk + QStringLiteral("/report.txt.gz") });
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.fShellListView->SelectedPaths(), QStringList { bk + QStringLiteral("/report.txt.gz") });
    form.cbTarget->setCurrentText(dest);
    form.rbOverwriteAll->setChecked(true);
    form.btRestore->click();
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/report.txt")), QByteArray("mine"));
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/Report.txt")), QByteArray("kept"));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, QStringLiteral("1 of 1 files restored"));
    form.close();
}
