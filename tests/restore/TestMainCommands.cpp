/*
 * Tests the commands of the restore main window end to end: opening a backed-up file by unpacking
 * it into the program's temporary folder and passing it to the desktop launcher, opening zip
 * archives that hold one file, the association button, log, help and about, and the schedule and
 * zip pages. Each test builds a TMainForm under a temporary home, with a scripted dialog service
 * that records every message and password prompt and answers them from queues. A recording
 * launcher stands in for the desktop launcher. Widgets are driven by clicks and signals, and
 * results are read from the recorded dialogs, the launched paths and the files written.
 */
#include "MainCommands.h"

#include "DesktopLauncher.h"
#include "DialogTestSupport.h"
#include "InitProg.h"
#include "MimeAssoc.h"
#include "PreviewDlg.h"
#include "RestoreMain.h"
#include "RestoreTestSupport.h"
#include "ShellViews.h"
#include "ShowMemo.h"
#include "SuiteWriter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// A fixed Unix time for the gzip headers written by SuiteWriter.
constexpr qint64 T0 = 1700000000;

// Open only records the target; setting Answer to false makes the open fail.
class RecordingLauncher : public IDesktopLauncher {
public:
    QStringList Opened;
    bool Answer = true;
    bool Open(const QString& Target) override
    {
        Opened << Target;
        return Answer;
    }
};

// A zip archive made by Python's zipfile with the given entries (a name
// ending in '/' is a folder).
void makeZip(const QString& Archive, const QStringList& Entries)
{
    // One writestr line per entry: files get the content "data of " plus the name, and folders get
    // empty data.
    QString script = QStringLiteral("import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n");
    for (const QString& e : Entries)
        script += QStringLiteral("    z.writestr(%1, b'%2')\n")
                      .arg(u'\'' + e + u'\'', e.endsWith(u'/') ? QString() : QStringLiteral("data of ") + e);
    // A fatal assertion here returns only from makeZip; the calling test goes on.
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, Archive }), 0);
}

class MainCommandsTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    TScriptedDialogService Dialogs;
    // Scope takes the address of Dialogs, so Dialogs must be declared before it.
    TScopedDialogService Scope { &Dialogs };
    RecordingLauncher Launcher;
    // The program name is saved when the fixture is built, so TearDown can put it back.
    QString OldName = PrgName;

    void SetUp() override
    {
        // The association test expects "LvRestore" in the desktop file name.
        PrgName = QStringLiteral("LvRestore");
        DesktopLauncher::SetCurrent(&Launcher);
    }
    void TearDown() override
    {
        // The launcher is unregistered and the text viewer freed so that no state carries into the
        // next test.
        DesktopLauncher::SetCurrent(nullptr);
        FreeTextViewer();
        PrgName = OldName;
    }

    QString path(const QString& Rel) const { return Work.filePath(Rel); }
};

TEST_F(MainCommandsTest, OpensAGzeFileThroughTheTemporaryFolder)
{
    const QString run = path(QStringLiteral("backup"));
    const QString dest = path(QStringLiteral("dest"));
    QDir().mkpath(run);
    const QByteArray data("Quarterly figures\n");
    ASSERT_TRUE(WriteFileBytes(
        run + QStringLiteral("/doc.gze"), SuiteWriter::Gze(data, "Report.txt", T0, "secret", 3)));
    ASSERT_TRUE(WriteFileBytes(run + QStringLiteral("/notes.txt"), "notes"));

    TMainForm form({ run + QStringLiteral("/doc.gze") });
    form.show();
    QApplication::processEvents();
    // Starting with a .gze file checks the unpack option.
    ASSERT_TRUE(form.GzUnPackCB->isChecked());
    form.cbTarget->setCurrentText(dest);

    // A double-click: the password is asked, the file unpacked under its
    // stored name into the temporary folder and handed to the opener.
    Dialogs.PasswordAnswers = { { mrOk, QStringLiteral("wrong") }, { mrOk, QStringLiteral("secret") } };
    // The wrong password is asked again, so two prompts are recorded before the open.
    emit form.fShellListView->ItemOpened();
    const QString opened = form.LvTempDir() + QStringLiteral("/Report.txt");
    EXPECT_EQ(Launcher.Opened, QStringList { opened });
    EXPECT_EQ(ReadFileBytes(opened), data);
    EXPECT_EQ(Dialogs.Passwords.size(), 2u);
    EXPECT_TRUE(Dialogs.Messages.empty());
    // The destination is not used.
    EXPECT_FALSE(QFileInfo::exists(dest));

    // Opened again (the password was forgotten), replacing the file; an
    // opener that fails reports the missing association.
    ASSERT_TRUE(WriteFileBytes(opened, "changed in the viewer"));
    Launcher.Answer = false;
    Dialogs.PasswordAnswers = { { mrOk, QStringLiteral("secret") } };
    // Opening again overwrites the changed copy with the archive content.
    form.btOpen->click();
    EXPECT_EQ(ReadFileBytes(opened), data);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, QStringLiteral("File name association not found or invalid!"));
    EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtError);

    // Cancel in the password prompt shows nothing more.
    Launcher.Opened.clear();
    // No password answer is queued now, so this prompt is left without OK.
    form.btOpen->click();
    EXPECT_TRUE(Launcher.Opened.isEmpty());
    EXPECT_EQ(Dialogs.Messages.size(), 1u);

    // Nothing selected: nothing happens.
    form.fShellListView->SelectAll(false);
    form.btOpen->click();
    // 2 + 1 + 1 prompts; the click with nothing selected asks for none.
    EXPECT_EQ(Dialogs.Passwords.size(), 4u);
    form.close();
}

TEST_F(MainCommandsTest, OpeningAFileKeepsTheProgramOpenAndStartsNoRestore)
{
    const QString run = path(QStringLiteral("backup"));
    const QString dest = path(QStringLiteral("dest"));
    QByteArray data;
    // Builds over 3 MiB of text so that the unpack takes time and OnProgress runs during it.
    for (int i = 0; data.size() < 3 * 1024 * 1024; ++i)
        data += "line " + QByteArray::number(i) + " of a large backed-up file\n";
    ASSERT_TRUE(WriteFileBytes(run + QStringLiteral("/big.txt.gz"), SuiteWriter::Gz(data, "big.txt", T0)));

    THookedMainForm form({ run + QStringLiteral("/big.txt.gz") });
    form.show();
    QApplication::processEvents();
    ASSERT_TRUE(form.GzUnPackCB->isChecked());
    form.cbTarget->setCurrentText(dest);

    // While the file is unpacked into the temporary folder, closing the
    // program (which empties that folder and ends the event loop under the
    // worker) and the restore button both wait.
    bool closed = true;
    // Both the close and the restore click happen inside the unpack's progress callback.
    form.OnProgress = [&] {
        closed = form.close();
        form.btRestore->click();
    };
    form.btOpen->click();

    EXPECT_FALSE(closed);
    EXPECT_TRUE(form.isVisible());
    const QString opened = form.LvTempDir() + QStringLiteral("/big.txt");
    EXPECT_EQ(Launcher.Opened, QStringList { opened });
    EXPECT_EQ(ReadFileBytes(opened), data);
    EXPECT_FALSE(QFileInfo::exists(dest));
    // No log file means no restore ran.
    EXPECT_FALSE(QFileInfo::exists(form.LogName()));
    EXPECT_FALSE(form.Run().Restoring());
    // Once the unpack is done the close succeeds and empties the temporary folder, taking the
    // opened file with it.
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(QFileInfo::exists(opened));
}

TEST_F(MainCommandsTest, ZipArchivesOpenWhenTheyHoldASingleFile)
{
    const QString run = path(QStringLiteral("zips"));
    QDir().mkpath(run);
    makeZip(run + QStringLiteral("/three.zip"),
        { QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("sub/"),
            QStringLiteral("sub/c.txt") });
    // One folder entry and one file, so the archive holds a single file.
    makeZip(run + QStringLiteral("/single.zip"), { QStringLiteral("deep/"), QStringLiteral("deep/one.txt") });

    TMainForm form({ QStringLiteral("-path:") + run });
    form.show();
    QApplication::processEvents();
    // "zip files": archives are files of the list.
    if (!form.ZipUnpackCB->isChecked())
        form.ZipUnpackCB->click();
    ASSERT_TRUE(form.fShellTreeView->SetPath(run));
    form.fShellTreeViewClick();
    // Clears the selection, then selects the first item with that name; returns false if there is
    // none.
    auto select = [&](const QString& Name) {
        form.fShellListView->SelectAll(false);
        for (int i = 0; i < form.fShellListView->Count(); ++i)
            if (form.fShellListView->ItemName(i) == Name) {
                form.fShellListView->SelectItem(i, true);
                return true;
            }
        return false;
    };

    ASSERT_TRUE(select(QStringLiteral("three.zip")));
    form.btOpen->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    // The folder entry is not counted: a.txt, b.txt and sub/c.txt make 3 files, and nothing is
    // opened.
    EXPECT_EQ(Dialogs.Messages[0].Hint, run + QStringLiteral("/three.zip: 3 files"));
    EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtInformation);
    EXPECT_TRUE(Launcher.Opened.isEmpty());

    // One file (below a folder entry): opened under its base name.
    ASSERT_TRUE(select(QStringLiteral("single.zip")));
    form.btOpen->click();
    const QString opened = form.LvTempDir() + QStringLiteral("/one.txt");
    EXPECT_EQ(Launcher.Opened, QStringList { opened });
    // The content shows the file came from deep/one.txt, even though it was opened as one.txt.
    EXPECT_EQ(ReadFileBytes(opened), QByteArray("data of deep/one.txt"));
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
    form.close();
}

TEST_F(MainCommandsTest, RestoreForOpeningAnEntryInsideAnArchive)
{
    const QString archive = path(QStringLiteral("a.zip"));
    makeZip(archive, { QStringLiteral("sub/"), QStringLiteral("sub/b.txt"), QStringLiteral("c.txt") });
    const QString temp = path(QStringLiteral("temp"));
    QDir().mkpath(temp);
    TScriptedHost host;
    TRestoreRun run(host);
    QString restored;
    int count = -1;
    // A path inside the archive is restored under its base name into temp, and 0 means success.
    EXPECT_EQ(
        TMainCommands::RestoreForOpening(run, archive + QStringLiteral("/sub/b.txt"), temp, restored, count),
        0);
    EXPECT_EQ(restored, temp + QStringLiteral("/b.txt"));
    EXPECT_EQ(ReadFileBytes(restored), QByteArray("data of sub/b.txt"));
    EXPECT_EQ(TMainCommands::RestoreForOpening(
                  run, archive + QStringLiteral("/sub/none.txt"), temp, restored, count),
        orEntryMissing);
    // The archive itself holds two files, sub/b.txt and c.txt, so count becomes 2 and nothing is
    // opened.
    EXPECT_EQ(TMainCommands::RestoreForOpening(run, archive, temp, restored, count), orNoSingleFile);
    EXPECT_EQ(count, 2);
    // No archive stays open in the run after these calls.
    EXPECT_EQ(run.Zip(), nullptr);
    // A damaged archive gives its engine error.
    ASSERT_TRUE(WriteFileBytes(path(QStringLiteral("bad.zip")), "no archive"));
    // A damaged archive returns a positive engine error code rather than one of the named results.
    EXPECT_GT(
        TMainCommands::RestoreForOpening(run, path(QStringLiteral("bad.zip")), temp, restored, count), 0);
}

TEST_F(MainCommandsTest, OptionsButtonWritesAndRemovesTheAssociation)
{
    TMainForm form({ QStringLiteral("-path:") + Work.path() });
    form.show();
    QApplication::processEvents();
    // The association built for this test program's path sets the desktop file name under the
    // temporary home.
    const MimeAssoc::TFileAssociation a = TMainCommands::Association(QCoreApplication::applicationFilePath());
    const QString entry = Home.file(QStringLiteral(".local/share/applications/LvRestore.desktop"));
    EXPECT_EQ(MimeAssoc::DesktopFileName(a), entry);

    // Cancel writes neither the desktop file nor the mime apps file.
    Dialogs.MessageAnswers = { mrCancel };
    form.btOptions->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtConfirmYesNo);
    EXPECT_EQ(Dialogs.Messages[0].DefaultButton, mbNo);
    EXPECT_TRUE(Dialogs.Messages[0].Hint.startsWith(
        QStringLiteral("Associate this program with the gz, gze and enc file extensions\r\n")));
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(QFile::exists(MimeAssoc::MimeAppsFileName()));

    Dialogs.MessageAnswers = { mrYes };
    form.btOptions->click();
    EXPECT_EQ(Dialogs.Messages.size(), 2u); // the question only: success is silent
    const QString text = QString::fromUtf8(ReadFileBytes(entry));
    // Exec runs the quoted program path with %f for the file.
    EXPECT_TRUE(text.contains(
        QStringLiteral("\nExec=\"") + QCoreApplication::applicationFilePath() + QStringLiteral("\" %f\n")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(
        QStringLiteral("\nMimeType=application/gzip;application/x-lorvan-gze;application/x-lorvan-enc;\n")));
    EXPECT_EQ(DesktopFileComplaints(entry), QString());
    // Each of the association's mime types gets this desktop file as its default.
    for (const QString& type : a.MimeTypes)
        EXPECT_EQ(MimeAssoc::DefaultApplications(type), QStringList { QStringLiteral("LvRestore.desktop") })
            << type.toStdString();
    EXPECT_TRUE(QFile::exists(Home.file(QStringLiteral(".local/share/mime/packages/LvRestore.xml"))));

    // Answering No removes the desktop file, the mime package and the defaults.
    Dialogs.MessageAnswers = { mrNo };
    form.btOptions->click();
    EXPECT_EQ(Dialogs.Messages.size(), 3u);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(QFile::exists(Home.file(QStringLiteral(".local/share/mime/packages/LvRestore.xml"))));
    for (const QString& type : a.MimeTypes)
        EXPECT_TRUE(MimeAssoc::DefaultApplications(type).isEmpty());
    form.close();
}

TEST_F(MainCommandsTest, LogHelpAndAbout)
{
    TMainForm form({ QStringLiteral("-path:") + Work.path() });
    form.show();
    QApplication::processEvents();

    // Before the first restore there is no log: information, not an error.
    form.btLog->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint,
        QStringLiteral("There is no log yet.\r\nThe next restore writes it to:\r\n") + form.LogName());
    EXPECT_EQ(Dialogs.Messages[0].DlgType, mdtInformation);
    EXPECT_TRUE(form.LogName().startsWith(Home.path()));

    // Once a log exists, the button opens it in the text viewer without a message.
    ASSERT_TRUE(WriteFileBytes(form.LogName(), "LvRestore\n  ==> Start\n  *** failed\n"));
    form.btLog->click();
    ASSERT_NE(TextViewer(), nullptr);
    EXPECT_TRUE(TextViewer()->isVisible());
    EXPECT_EQ(TextViewer()->TextName, form.LogName());
    EXPECT_EQ(Dialogs.Messages.size(), 1u);

    // F1 and the help button open the page of the shown page.
    form.activateWindow();
    // F1 with the restore button focused opens the main page anchor; the help button on the zip
    // page opens "#zip".
    PressKey(&form, Qt::Key_F1, Qt::NoModifier, form.btRestore);
    form.bbZipMode->click();
    form.bbHelp->click();
    ASSERT_EQ(Launcher.Opened.size(), 2) << Launcher.Opened.join(u' ').toStdString();
    EXPECT_TRUE(Launcher.Opened[0].endsWith(QStringLiteral("/help/lv-restore.html#lvrest")));
    EXPECT_TRUE(Launcher.Opened[1].endsWith(QStringLiteral("/help/lv-restore.html#zip")));

    // The about box is an information message that names the program.
    form.bbInfo->click();
    ASSERT_EQ(Dialogs.Messages.size(), 2u);
    EXPECT_EQ(Dialogs.Messages.back().DlgType, mdtInformation);
    EXPECT_TRUE(Dialogs.Messages.back().Hint.contains(QStringLiteral("LvRestore")));
    form.close();
}

TEST_F(MainCommandsTest, ScheduleModeRefusesZipPathsAndPreviewsAndRestoresRuns)
{
    const QString sched = path(QStringLiteral("schedule"));
    const QString dest = path(QStringLiteral("out/restored"));
    auto at
        = [](int Day, int Hour) { return QDateTime(QDate(2024, 5, Day), QTime(Hour, 0)).toSecsSinceEpoch(); };
    // BD1 and BD2 are two runs: docs/a.txt is in both, and b.txt only in the later one.
    ASSERT_TRUE(WriteFileAt(sched + QStringLiteral("/BD1/docs/a.txt"), "first", at(1, 10)));
    ASSERT_TRUE(WriteFileAt(sched + QStringLiteral("/BD2/docs/a.txt"), "second", at(4, 10)));
    ASSERT_TRUE(WriteFileAt(sched + QStringLiteral("/BD2/b.txt"), "bee", at(4, 11)));
    makeZip(path(QStringLiteral("arch.zip")), { QStringLiteral("x.txt") });

    TMainForm form({ QStringLiteral("-path:") + Work.path() });
    form.show();
    QApplication::processEvents();
    // Choosing the schedule with a zip path is refused and the folder page stays shown.
    form.edFolder->setCurrentText(path(QStringLiteral("arch.zip")));
    form.rbSched->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint,
        QStringLiteral("Zip archives are not supported to restore files from schedule!"));
    EXPECT_TRUE(form.rbDirs->isChecked());
    EXPECT_EQ(form.pcSource->currentWidget(), form.tsDir);

    form.edFolder->setCurrentText(sched);
    form.rbSched->click();
    // A plain folder is accepted without a new message.
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    // On 2 May only BD1 qualifies, so the preview shows its one 5-byte file.
    form.dtpRest->setDate(QDate(2024, 5, 2));
    ASSERT_EQ(form.pcSource->currentWidget(), form.tsSched);

    // The preview lists what the restore would take.
    QStringList shown;
    WhenModal([&](QWidget* Dlg) {
        auto* p = qobject_cast<TShowFilePreview*>(Dlg);
        if (p) {
            for (int r = 0; r < p->FileCount(); ++r)
                shown << p->Model()->CellText(r, 0) + u'|' + p->Model()->CellText(r, 1);
            shown << p->lblHinweis1->text();
        }
        Dlg->close();
    });
    form.bbPreviewSched->click();
    EXPECT_EQ(shown,
        (QStringList { QStringLiteral("./docs/|1 file"),
            QStringLiteral("a.txt|") + PreviewTimeText(QDateTime::fromSecsSinceEpoch(at(1, 10))),
            QStringLiteral("1 file totaling 5 B") }));

    // The restore of 5 May: both runs count; the destination is made after
    // the question.
    form.dtpRest->setDate(QDate(2024, 5, 5));
    form.cbTarget->setCurrentText(dest);
    // Two Yes answers: one to create the destination and one to start the restore; the result
    // message needs none.
    Dialogs.MessageAnswers = { mrYes, mrYes };
    Dialogs.Messages.clear();
    form.btRestore->click();
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/docs/a.txt")), QByteArray("second"));
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/b.txt")), QByteArray("bee"));
    ASSERT_EQ(Dialogs.Messages.size(), 3u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, QStringLiteral("Destination directory not found - create?"));
    EXPECT_EQ(Dialogs.Messages[1].Hint, QStringLiteral("Restore files\r\n2 files found - start restore?"));
    EXPECT_TRUE(Dialogs.Messages[2].Hint.startsWith(QStringLiteral("2 of 2 files restored (")))
        << Dialogs.Messages[2].Hint.toStdString();
    EXPECT_FALSE(form.Run().Restoring());
    EXPECT_TRUE(form.btRestore->isEnabled());
    const QString log = QString::fromUtf8(ReadFileBytes(form.LogName()));
    // The log names each restored file relative to the run folder.
    EXPECT_TRUE(log.contains(QStringLiteral("Restore: docs/a.txt to ") + dest + u'/')) << log.toStdString();

    // A date before every run: nothing to restore.
    form.dtpRest->setDate(QDate(2024, 4, 1));
    Dialogs.Messages.clear();
    form.btRestore->click();
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint, QStringLiteral("No matching files for Restore found!"));
    form.close();
}

TEST_F(MainCommandsTest, ZipModeButtonLoadsTheArchiveOfTheZipPage)
{
    const QString archive = path(QStringLiteral("arch.zip"));
    makeZip(archive, { QStringLiteral("a.txt"), QStringLiteral("sub/"), QStringLiteral("sub/b.txt") });
    TMainForm form({ QStringLiteral("-path:") + Work.path() });
    form.show();
    QApplication::processEvents();
    form.edZipArchive->setCurrentText(archive);
    // The mode button loads the archive typed on the zip page, with no message.
    form.bbZipMode->click();
    EXPECT_EQ(form.pcMain->currentWidget(), form.tsZipArchive);
    EXPECT_TRUE(form.windowTitle().startsWith(QStringLiteral("Restore files from zip archive")));
    EXPECT_GT(form.ZipFileList().Count(), 0);
    EXPECT_FALSE(form.cbCreationTime->isVisible());
    EXPECT_TRUE(Dialogs.Messages.empty());
    // The folder mode button returns to the folders page.
    form.bbDirMode->click();
    EXPECT_EQ(form.pcMain->currentWidget(), form.tsDirectories);
    form.close();
}

} // namespace
