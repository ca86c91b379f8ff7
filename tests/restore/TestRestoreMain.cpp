#include "RestoreMain.h"

#include "BuConsts.h"
#include "DialogTestSupport.h"
#include "EngineUtils.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "RestoreTestSupport.h"
#include "ShellViews.h"
#include "SuiteWriter.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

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

} // namespace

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

    TMainForm form({ QStringLiteral("-path:") + src });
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
