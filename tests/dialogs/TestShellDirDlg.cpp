/*
 * Drives the directory picker through its modal run with scripted clicks, key presses and typed
 * text. It then checks what the picker returns in Dir, the history it keeps and the keys it writes
 * into the settings file. Each fixture test builds a temporary home with known folders, then run()
 * registers a callback for the next modal widget and calls Execute, so the callback's checks
 * happen while the dialog is open and the checks after run() see the result. Scripted dialog
 * services record messages, input prompts and choice prompts and hand out queued answers. Further
 * tests cover the recursive delete helper, network roots read from a fake mount table, and the
 * wording of file sizes.
 */
#include "DialogTestSupport.h"
#include "IniFileUtils.h"
#include "LangUtils.h"
#include "MountTable.h"
#include "NumberUtils.h"
#include "PathUtils.h"
#include "ShellDirDlg.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>

namespace {

using TDriver = std::function<void(TShellDirDialog*)>;

// A home with Documents and a few folders; the settings file is not there.
class ShellDirDlg : public ::testing::Test {
protected:
    // The two folders under data differ only in letter case, so the tests can show that the dialog
    // keeps them apart as separate folders and separate history entries.
    void SetUp() override
    {
        for (const char* d : { "Documents", "data/Data", "data/data", "data/other", "Desktop" })
            QDir(home.path()).mkpath(QString::fromUtf8(d));
        // Only the path is stored; no file is created here, so the first LoadFromIni of a test
        // reads a file that does not exist yet.
        ini = home.file(QStringLiteral("LvRestore.ini"));
    }

    // Joins a relative path onto the temporary home, giving the absolute paths the dialog shows,
    // returns and stores.
    QString path(const char* Rel) const { return home.file(QString::fromUtf8(Rel)); }

    // The callback is registered before Execute because Execute blocks in its modal loop; the
    // callback gets the modal widget, casts it to the dialog and must close it, or Execute would
    // not return. The result is what Execute returns: true after OK and false after cancel, and
    // the tests check that Dir changes only in the first case.
    bool run(TShellDirDialog& Dlg, QString& Dir, TDriver Driver, const QString& HomeDir = QString(),
        bool FileView = true)
    {
        WhenModal([Driver](QWidget* w) { Driver(static_cast<TShellDirDialog*>(w)); });
        return Dlg.Execute(
            QStringLiteral("Select destination directory"), true, FileView, false, HomeDir, Dir);
    }

    QString iniValue(const QString& Section, const char* Key) const
    {
        return TMemIniFile(ini).ReadString(Section, QString::fromUtf8(Key), QStringLiteral("<none>"));
    }

    TempHome home;
    QString ini;
};

// Types Text into the combo box as the user does (replacing what is there).
void typeText(QComboBox* Combo, const QString& Text)
{
    // Selecting all first makes the committed string replace the old text instead of being
    // inserted at the caret.
    Combo->lineEdit()->selectAll();
    // A commit string reaches the line edit as typed input rather than being set directly, so the
    // combo box's edit handling runs as it does for a user.
    QInputMethodEvent e;
    e.setCommitString(Text);
    QApplication::sendEvent(Combo->lineEdit(), &e);
}

} // namespace

TEST_F(ShellDirDlg, ResultAndStoredHistory)
{
    TShellDirDialog dlg;
    dlg.LoadFromIni(ini, QStringLiteral("DirDialog"));
    // The start folder exists, so the tree opens on it under the computer root and OK is enabled
    // at once.
    QString dir = path("data/Data");
    EXPECT_TRUE(run(dlg, dir, [&](TShellDirDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Select destination directory"));
        EXPECT_EQ(d->cbxSelectedDir->currentText(), path("data/Data"));
        EXPECT_EQ(d->TreePath(), path("data/Data"));
        EXPECT_EQ(d->Root(), rfMyComputer);
        EXPECT_TRUE(d->spbComputer->isChecked());
        EXPECT_TRUE(d->btbOK->isEnabled());
        EXPECT_TRUE(d->laVolHint->text().contains(QStringLiteral(" free of ")))
            << d->laVolHint->text().toStdString();
        d->btbOK->click();
    }));
    // The returned folder ends in a slash, while the history keeps the combo text, here without
    // one.
    EXPECT_EQ(dir, path("data/Data") + u'/');
    EXPECT_EQ(dlg.History(), QStringList({ path("data/Data") }));
    // The first close made the file and the section.
    EXPECT_EQ(iniValue(QStringLiteral("DirDialog"), "History0"), path("data/Data"));
    EXPECT_EQ(iniValue(QStringLiteral("DirDialog"), "Fileview"), QStringLiteral("0"));
    EXPECT_NE(iniValue(QStringLiteral("DirDialog"), "Height"), QStringLiteral("<none>"));

    // Typed text moves the tree; a folder that differs only in letter case
    // is another folder and another history entry.
    EXPECT_TRUE(run(dlg, dir, [&](TShellDirDialog* d) {
        // A path that does not exist disables OK. The typed text with a trailing slash is kept as
        // typed in the combo box and later in the history, while the tree shows the folder without
        // the slash.
        typeText(d->cbxSelectedDir, path("data/nothing"));
        EXPECT_FALSE(d->btbOK->isEnabled());
        typeText(d->cbxSelectedDir, path("data/data") + u'/');
        EXPECT_TRUE(d->btbOK->isEnabled());
        EXPECT_EQ(d->TreePath(), path("data/data"));
        EXPECT_EQ(d->cbxSelectedDir->currentText(), path("data/data") + u'/');
        d->btbOK->click();
    }));
    EXPECT_EQ(dir, path("data/data") + u'/');
    // The newest entry comes first, and the two case variants are separate entries.
    EXPECT_EQ(dlg.History(), QStringList({ path("data/data") + u'/', path("data/Data") }));

    // Choosing an entry of the history goes there; taking it again moves
    // it to the top. Cancel leaves Dir and the history alone.
    EXPECT_TRUE(run(dlg, dir, [&](TShellDirDialog* d) {
        ASSERT_EQ(d->cbxSelectedDir->count(), 2);
        // Emitting activated with index 1 acts like the user picking the second entry from the
        // drop-down list; Return then accepts like OK.
        emit d->cbxSelectedDir->activated(1);
        EXPECT_EQ(d->TreePath(), path("data/Data"));
        EXPECT_EQ(d->cbxSelectedDir->currentText(), path("data/Data"));
        PressKey(d, Qt::Key_Return);
    }));
    // Taking an existing entry again moves it to the front without adding a duplicate, so the size
    // stays 2.
    EXPECT_EQ(dlg.History(), QStringList({ path("data/Data"), path("data/data") + u'/' }));
    QString kept = path("data/other");
    // Escape cancels: Execute returns false and leaves kept and the history as they were.
    EXPECT_FALSE(run(dlg, kept, [&](TShellDirDialog* d) { PressKey(d, Qt::Key_Escape); }));
    EXPECT_EQ(kept, path("data/other"));
    EXPECT_EQ(dlg.History().size(), 2);

    // Another dialog reads history and layout back.
    TShellDirDialog again;
    // A second dialog that loads the same section gets the same entries in the same order, because
    // each close after OK wrote them.
    again.LoadFromIni(ini, QStringLiteral("DirDialog"));
    EXPECT_EQ(again.History(), dlg.History());
}

TEST_F(ShellDirDlg, FifteenEntriesAndLayout)
{
    {
        // Writes fifteen history entries, the file view flag, panel widths and one unknown key
        // before any dialog reads the file; the block ends the writer after UpdateFile.
        TMemIniFile f(ini);
        for (int i = 0; i < 15; ++i)
            f.WriteString(QStringLiteral("DirDialog"), QStringLiteral("History%1").arg(i),
                QStringLiteral("/h%1").arg(i));
        f.WriteInteger(QStringLiteral("DirDialog"), QStringLiteral("Top"), 0);
        f.WriteBool(QStringLiteral("DirDialog"), QStringLiteral("Fileview"), true);
        f.WriteInteger(QStringLiteral("DirDialog"), QStringLiteral("DirWidth"), 450);
        f.WriteInteger(QStringLiteral("DirDialog"), QStringLiteral("FileWidth"), 300);
        f.WriteString(QStringLiteral("DirDialog"), QStringLiteral("Stale"), QStringLiteral("x"));
        f.UpdateFile();
    }
    TShellDirDialog dlg;
    dlg.LoadFromIni(ini, QStringLiteral("DirDialog"));
    // All fifteen stored entries are loaded, and the stored Fileview value checks the file view
    // box.
    EXPECT_EQ(dlg.History().size(), 15);
    EXPECT_TRUE(dlg.cbxFiles->isChecked());
    QString dir = path("data/other");
    EXPECT_TRUE(run(dlg, dir, [&](TShellDirDialog* d) {
        // The file list shows the chosen folder's files.
        EXPECT_FALSE(d->cbxFiles->isHidden());
        EXPECT_TRUE(d->PanelRight->isVisible());
        EXPECT_EQ(d->cbxSelectedDir->count(), 15);
        // Each click on the box toggles the right panel while the dialog is open.
        d->cbxFiles->click();
        EXPECT_FALSE(d->PanelRight->isVisible());
        d->cbxFiles->click();
        EXPECT_TRUE(d->PanelRight->isVisible());
        d->btbOK->click();
    }));
    // Accepting a new folder puts it first and drops the oldest entry: the list stays at 15 and
    // ends with /h13, since /h14 fell off.
    EXPECT_EQ(dlg.History().size(), 15);
    EXPECT_EQ(dlg.History().first(), path("data/other"));
    EXPECT_EQ(dlg.History().last(), QStringLiteral("/h13"));
    // Keys run from History0 to History14, and the unknown key is gone, so the section is written
    // anew and not merged. Left is present, although only Top was written before.
    const QStringList keys = TMemIniFile(ini).ReadSection(QStringLiteral("DirDialog"));
    EXPECT_TRUE(keys.contains(QStringLiteral("History14")));
    EXPECT_FALSE(keys.contains(QStringLiteral("History15")));
    EXPECT_FALSE(keys.contains(QStringLiteral("Stale")));
    EXPECT_EQ(iniValue(QStringLiteral("DirDialog"), "Fileview"), QStringLiteral("1"));
    for (const char* k : { "Top", "Left", "Height", "DirWidth", "FileWidth" })
        EXPECT_TRUE(keys.contains(QString::fromUtf8(k))) << k;

    // Without the file view only the tree side shows.
    EXPECT_TRUE(run(
                    dlg, dir,
                    [&](TShellDirDialog* d) {
                        // With FileView false both the files box and the right panel are hidden;
                        // Cancel makes Execute return false.
                        EXPECT_TRUE(d->cbxFiles->isHidden());
                        EXPECT_FALSE(d->PanelRight->isVisible());
                        d->btbCancel->click();
                    },
                    QString(), false)
        == false);
}

TEST_F(ShellDirDlg, StartFolders)
{
    TShellDirDialog dlg;
    // A folder that does not exist opens the documents folder.
    QString dir = path("gone/away");
    run(dlg, dir, [&](TShellDirDialog* d) {
        EXPECT_EQ(d->TreePath(), path("Documents"));
        EXPECT_EQ(d->Root(), rfMyComputer);
        d->btbCancel->click();
    });
    // Nothing at all opens the home root with nothing chosen.
    dir.clear();
    run(dlg, dir, [&](TShellDirDialog* d) {
        EXPECT_EQ(d->Root(), rfDesktop);
        EXPECT_TRUE(d->spbDesktop->isChecked());
        EXPECT_EQ(d->cbxSelectedDir->currentText(), QString());
        EXPECT_FALSE(d->btbOK->isEnabled());
        EXPECT_TRUE(d->spbHome->isHidden());
        d->btbCancel->click();
    });
    // An empty Dir starts at the default folder.
    run(
        dlg, dir,
        [&](TShellDirDialog* d) {
            // Given a default folder, an empty Dir starts there, and the default button is shown
            // with a tooltip naming that folder.
            EXPECT_EQ(d->TreePath(), path("data/other"));
            EXPECT_FALSE(d->spbHome->isHidden());
            EXPECT_EQ(d->spbHome->toolTip(), QStringLiteral("Default: ") + path("data/other"));
            d->btbCancel->click();
        },
        path("data/other"));
}

TEST_F(ShellDirDlg, RootsUpAndDefaultFolder)
{
    // The scripted service records every message box, and the scoped object installs it for the
    // length of this test.
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    // Saved so the test can show that going to the default folder moves only the tree and does not
    // change the process's current folder.
    const QString cwd = QDir::currentPath();
    TShellDirDialog dlg;
    QString dir = path("data/Data");
    run(
        dlg, dir,
        [&](TShellDirDialog* d) {
            // The personal root opens at the documents folder.
            d->spbMyFiles->click();
            EXPECT_EQ(d->Root(), rfPersonal);
            EXPECT_EQ(d->TreePath(), path("Documents"));
            // Up from the top of a root goes on under the whole file system.
            d->spbUp->click();
            EXPECT_EQ(d->Root(), rfMyComputer);
            EXPECT_EQ(d->TreePath(), home.path());
            EXPECT_EQ(d->cbxSelectedDir->currentText(), home.path());
            // Ctrl+T switches to the desktop root and keeps the tree path; Ctrl+C goes back to the
            // computer root.
            PressKey(d, Qt::Key_T, Qt::ControlModifier);
            EXPECT_EQ(d->Root(), rfDesktop);
            EXPECT_EQ(d->TreePath(), home.path());
            PressKey(d, Qt::Key_C, Qt::ControlModifier);
            EXPECT_EQ(d->Root(), rfMyComputer);
            // The default folder: the tree goes there, the program's
            // current folder stays.
            PressKey(d, Qt::Key_H, Qt::ControlModifier);
            EXPECT_EQ(d->TreePath(), path("data/other"));
            EXPECT_EQ(QDir::currentPath(), cwd);
            d->btbOK->click();
        },
        path("data/other"));
    // None of these steps showed a message.
    EXPECT_TRUE(svc.Messages.empty());

    // A default folder that is gone is reported and leaves the history.
    QDir().rmdir(path("data/other"));
    run(
        dlg, dir,
        [&](TShellDirDialog* d) {
            d->spbHome->click();
            // The failed folder also leaves the combo box; the OK of the previous run had put it
            // in the history.
            EXPECT_EQ(d->cbxSelectedDir->count(), 0);
            d->btbCancel->click();
        },
        path("data/other"));
    // Exactly one error message, naming the missing folder.
    ASSERT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("Directory not found:\n") + path("data/other") + u'!');
    EXPECT_TRUE(dlg.History().isEmpty());
    EXPECT_EQ(QDir::currentPath(), cwd);
}

TEST_F(ShellDirDlg, CreateAndDeleteFolders)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    TShellDirDialog dlg;
    QString dir = path("data/other");
    // A file outside that a link inside points to must survive.
    WriteFileBytes(path("outside/keep.txt"), "keep");
    run(dlg, dir, [&](TShellDirDialog* d) {
        // The answer is queued before the menu action runs, since the action asks at once. The
        // relative name with a slash creates both levels.
        svc.InputAnswers.push_back({ true, QStringLiteral("new/sub") });
        d->itmCreate->trigger();
        ASSERT_EQ(svc.Inputs.size(), 1u);
        // The prompt's title is the current folder, which becomes the parent of the new one.
        EXPECT_EQ(svc.Inputs[0].Title, path("data/other"));
        EXPECT_EQ(svc.Inputs[0].Desc, QStringLiteral("New subdirectory:"));
        EXPECT_TRUE(QFileInfo(path("data/other/new/sub")).isDir());
        EXPECT_EQ(d->TreePath(), path("data/other/new/sub"));
        EXPECT_EQ(d->cbxSelectedDir->currentText(), path("data/other/new/sub"));

        // A read-only file and a link to the outside folder make the delete below deal with both
        // kinds of entry.
        WriteFileBytes(path("data/other/new/sub/ro.txt"), "x");
        QFile::setPermissions(path("data/other/new/sub/ro.txt"), QFileDevice::ReadOwner);
        QFile::link(path("outside"), path("data/other/new/link"));
        d->spbUp->click();
        EXPECT_EQ(d->TreePath(), path("data/other/new"));

        // Asked, then deleted for good; the tree goes one folder up.
        svc.SelectAnswers.push_back(0);
        // Answer 0 picks the first button, Definitely, which deletes without the recycle bin.
        d->itmDelete->trigger();
        ASSERT_EQ(svc.Selects.size(), 1u);
        EXPECT_EQ(svc.Selects[0].Title, QStringLiteral("Delete directory"));
        EXPECT_EQ(svc.Selects[0].Caption, QStringLiteral("Delete \"") + path("data/other/new") + u'"');
        EXPECT_EQ(svc.Selects[0].Buttons, QStringList({ "Definitely", "To recycle bin" }));
        // After the delete the tree moves to the parent of the removed folder.
        EXPECT_EQ(d->TreePath(), path("data/other"));

        // Closing the question deletes nothing.
        QDir().mkpath(path("data/other/stays"));
        typeText(d->cbxSelectedDir, path("data/other/stays"));
        // No answer is queued, so the question ends without a choice and the folder stays.
        d->itmDelete->trigger();
        EXPECT_TRUE(QFileInfo(path("data/other/stays")).isDir());
        d->btbCancel->click();
    });
    // The folder is gone for good, yet the outside folder that the link pointed to still holds its
    // file.
    EXPECT_FALSE(QFileInfo::exists(path("data/other/new")));
    EXPECT_EQ(ReadFileBytes(path("outside/keep.txt")), QByteArray("keep"));
    // The single information message counts new and new/sub as the two directories, and ro.txt and
    // the link as the two files; the second delete showed no message.
    ASSERT_EQ(svc.Messages.size(), 1u);
    EXPECT_EQ(svc.Messages[0].DlgType, mdtInformation);
    EXPECT_EQ(svc.Messages[0].Hint, QStringLiteral("2 directories with 2 files deleted!"));
}

TEST(ShellDirDelete, RemovesOnlyWhatIsInside)
{
    TempHome home;
    const QString base = home.file(QStringLiteral("d"));
    WriteFileBytes(home.file(QStringLiteral("outside/keep.txt")), "keep");
    // Each row builds a tree under base, deletes it and gives the expected counts and whether base
    // remains.
    struct Row {
        const char* what;
        std::function<void()> make;
        bool removeFolder;
        int dirs, files;
        bool folderStays;
    };
    const Row rows[] = {
        { "read-only file",
            [&] {
                WriteFileBytes(base + QStringLiteral("/ro.txt"), "x");
                QFile::setPermissions(base + QStringLiteral("/ro.txt"), QFileDevice::ReadOwner);
            },
            true, 1, 1, false },
        { "read-only subfolder",
            [&] {
                WriteFileBytes(base + QStringLiteral("/sub/f.txt"), "x");
                // Leaves the owner no write permission on sub, which holds f.txt; even so no
                // errors are expected, and the two directories counted are base and sub.
                QFile::setPermissions(
                    base + QStringLiteral("/sub"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            },
            true, 2, 1, false },
        { "link to a folder outside",
            [&] {
                QDir().mkpath(base);
                // The link counts as one file, and keep.txt behind it must survive.
                QFile::link(home.file(QStringLiteral("outside")), base + QStringLiteral("/out"));
            },
            true, 1, 1, false },
        { "contents only",
            [&] {
                // With removeFolder false base stays; s counts as the one directory, and a.txt and
                // b.txt as the two files.
                WriteFileBytes(base + QStringLiteral("/a.txt"), "x");
                WriteFileBytes(base + QStringLiteral("/s/b.txt"), "x");
            },
            false, 1, 2, true },
    };
    for (const Row& r : rows) {
        r.make();
        int dirs = 0, files = 0, errors = 0;
        DeleteDirTree(base, QString(), r.removeFolder, dirs, files, errors);
        EXPECT_EQ(errors, 0) << r.what;
        EXPECT_EQ(dirs, r.dirs) << r.what;
        EXPECT_EQ(files, r.files) << r.what;
        EXPECT_EQ(QFileInfo::exists(base), r.folderStays) << r.what;
        EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("outside/keep.txt"))), QByteArray("keep")) << r.what;
        // Clears whatever a row left, so each row starts without base.
        QDir(base).removeRecursively();
    }

    // A chosen folder that is a link: the link goes, its target stays.
    QFile::link(home.file(QStringLiteral("outside")), base);
    int dirs = 0, files = 0, errors = 0;
    DeleteDirTree(base, QString(), true, dirs, files, errors);
    // Only the link is removed; the counts are not checked for this case.
    EXPECT_FALSE(QFileInfo(base).isSymLink());
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("outside/keep.txt"))), QByteArray("keep"));
    // A relative part names a subfolder, which goes with its content.
    WriteFileBytes(base + QStringLiteral("/x/y.txt"), "y");
    dirs = files = errors = 0;
    // The second argument names x inside base. Although removeFolder is false, x itself is removed
    // and counted as the one directory, while base stays.
    DeleteDirTree(base, QStringLiteral("x"), false, dirs, files, errors);
    EXPECT_EQ(dirs, 1);
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(QFileInfo(base).isDir());
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/x")));
}

TEST_F(ShellDirDlg, ProgramDialogKeepsHistoryBetweenCalls)
{
    // Gives the settings file and section to the shared dialog that ShowDirDialog uses.
    SetShellDirIni(ini, QStringLiteral("Directories"));
    QString dir = path("data/Data");
    // The callback closes each run with OK at once.
    WhenModal([](QWidget* w) { static_cast<TShellDirDialog*>(w)->btbOK->click(); });
    EXPECT_TRUE(ShowDirDialog(QStringLiteral("Pick"), true, true, QString(), dir));
    EXPECT_EQ(dir, path("data/Data") + u'/');
    // The names given later do not reach the dialog that exists.
    SetShellDirIni(home.file(QStringLiteral("other.ini")), QStringLiteral("X"));
    QString second = path("data/other");
    WhenModal([&](QWidget* w) {
        auto* d = static_cast<TShellDirDialog*>(w);
        // The single entry is the folder from the first call.
        EXPECT_EQ(d->cbxSelectedDir->count(), 1);
        d->btbOK->click();
    });
    EXPECT_TRUE(ShowDirDialog(QStringLiteral("Pick"), true, true, QString(), second));
    // Freeing the shared dialog writes its history to the first settings file and section; the
    // second file never appears.
    FreeShellDirDialog();
    EXPECT_EQ(iniValue(QStringLiteral("Directories"), "History0"), path("data/other"));
    EXPECT_EQ(iniValue(QStringLiteral("Directories"), "History1"), path("data/Data"));
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("other.ini"))));
}

namespace {

// The folders the tree shows at its top.
QStringList treeTop(TShellDirDialog* D)
{
    QStringList paths;
    // Reads the children of the view's root index through the view's model; FilePathRole yields
    // absolute paths.
    const QAbstractItemModel* m = D->ShellTreeView->model();
    const QModelIndex top = D->ShellTreeView->rootIndex();
    for (int r = 0; r < m->rowCount(top); ++r)
        paths << m->index(r, 0, top).data(QFileSystemModel::FilePathRole).toString();
    // Sorted so the checks do not depend on the model's row order.
    paths.sort();
    return paths;
}

} // namespace

TEST_F(ShellDirDlg, NetworkRoot)
{
    // An NFS share and the desktop's gvfs mount with an SMB share and a
    // phone; a local disk mounted as a drive; plain local folders.
    const QString nfs = path("net/share");
    const QString smb = path("gvfs/smb-share:server=nas,share=data");
    for (const QString& d : { nfs + QStringLiteral("/docs"), smb + QStringLiteral("/reports"),
             path("gvfs/mtp:host=Phone/DCIM"), path("drive/stuff"), path("local/x") })
        QDir().mkpath(d);
    // The lines follow the Linux mountinfo layout, with the mount point fifth and the file system
    // type after the dash: an nfs4 mount at net/share, a gvfs fuse mount at gvfs and an ext4 disk
    // at drive.
    const QString table = QStringLiteral("20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                         "30 20 0:50 / %1 rw - nfs4 server:/export rw\n"
                                         "31 20 0:51 / %2 rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                                         "32 20 8:17 / %3 rw - ext4 /dev/sdb1 rw\n")
                              .arg(nfs, path("gvfs"), path("drive"));
    WriteFileBytes(path("mountinfo"), table.toUtf8());
    // ScopedRoots makes the mount table come from this file for as long as fake lives.
    MountTable::Roots roots;
    roots.MountInfo = path("mountinfo");
    MountTable::ScopedRoots fake(roots);
    // The network places are the nfs mount and the smb share found inside the gvfs mount; the mtp
    // entry there is not one.
    EXPECT_EQ(RootFolderPaths(rfNetwork), QStringList({ nfs, smb }));

    TShellDirDialog dlg;
    // A folder on a network share opens under "Network"; the tree shows the
    // way down to the network places and nothing else.
    QString dir = nfs + QStringLiteral("/docs");
    EXPECT_TRUE(run(
        dlg, dir,
        [&](TShellDirDialog* d) {
            EXPECT_EQ(d->spbNetwork->text(), QStringLiteral("Network"));
            EXPECT_EQ(d->Root(), rfNetwork);
            EXPECT_TRUE(d->spbNetwork->isChecked());
            EXPECT_EQ(d->TreePath(), nfs + QStringLiteral("/docs"));
            // At the top the tree shows only the parents that lead to the network places, gvfs and
            // net, and not drive or local.
            EXPECT_EQ(treeTop(d), QStringList({ path("gvfs"), path("net") }));

            // Computer, then Network again: the first place is chosen.
            d->spbComputer->click();
            EXPECT_EQ(d->Root(), rfMyComputer);
            // Ctrl+W switches to the network root and selects its first place, the nfs mount.
            PressKey(d, Qt::Key_W, Qt::ControlModifier);
            EXPECT_EQ(d->Root(), rfNetwork);
            EXPECT_EQ(d->TreePath(), nfs);

            // A share typed in goes under "Network", a local folder under
            // "Computer"; the phone of the gvfs mount is no network place.
            typeText(d->cbxSelectedDir, smb + QStringLiteral("/reports"));
            EXPECT_EQ(d->Root(), rfNetwork);
            EXPECT_EQ(d->TreePath(), smb + QStringLiteral("/reports"));
            for (const char* local : { "gvfs/mtp:host=Phone/DCIM", "local/x" }) {
                typeText(d->cbxSelectedDir, path(local));
                EXPECT_EQ(d->Root(), rfMyComputer) << local;
                EXPECT_EQ(d->TreePath(), path(local)) << local;
            }
            typeText(d->cbxSelectedDir, smb + QStringLiteral("/reports"));
            d->btbOK->click();
        },
        path("local/x")));
    // The result keeps the typed share path and gains a trailing slash.
    EXPECT_EQ(dir, smb + QStringLiteral("/reports/"));

    // The default folder: under "Network", and for a drive's root folder,
    // the tree shows it alone at its top; otherwise the whole file system.
    struct Row {
        const char* what;
        // Pointer to the root button member that is clicked before the default button.
        QToolButton* TShellDirDialog::*root;
        QString home;
        TRootFolder rootAfter;
        QStringList top;
    };
    // local/x is no network place, yet after the network root the default folder stays under it
    // and is the only top entry. drive is a mount point, so it alone tops the tree. A plain folder
    // under the personal root ends up in the computer root with / at the top.
    const Row rows[] = {
        { "network root", &TShellDirDialog::spbNetwork, path("local/x"), rfNetwork, { path("local/x") } },
        { "drive root", &TShellDirDialog::spbComputer, path("drive"), rfMyComputer, { path("drive") } },
        { "folder", &TShellDirDialog::spbMyFiles, path("local/x"), rfMyComputer, { QStringLiteral("/") } },
    };
    for (const Row& r : rows) {
        run(
            dlg, dir,
            [&](TShellDirDialog* d) {
                (d->*r.root)->click();
                d->spbHome->click();
                EXPECT_EQ(d->Root(), r.rootAfter) << r.what;
                EXPECT_EQ(d->TreePath(), r.home) << r.what;
                EXPECT_EQ(d->cbxSelectedDir->currentText(), r.home) << r.what;
                EXPECT_EQ(treeTop(d), r.top) << r.what;
                // A refresh keeps the tree as it is.
                PressKey(d, Qt::Key_F5);
                EXPECT_EQ(treeTop(d), r.top) << r.what;
                EXPECT_EQ(d->TreePath(), r.home) << r.what;
                // One folder up leaves the default folder's tree for the
                // whole file system.
                d->spbUp->click();
                EXPECT_EQ(d->Root(), rfMyComputer) << r.what;
                // ParentDir is expected to give the folder one level above the default folder.
                EXPECT_EQ(d->TreePath(), ParentDir(r.home)) << r.what;
                d->btbCancel->click();
            },
            r.home);
    }
}

TEST(FileSizes, ByteCountsTakeThePluralFormOfTheLanguage)
{
    // Pins the locale environment to C.UTF-8 and empties LANGUAGE, so English texts are expected.
    const ScopedEnv all("LC_ALL", QStringLiteral("C.UTF-8"));
    const ScopedEnv language("LANGUAGE", QString());
    // Sizes below 1 KiB are written as a byte count in the language's plural form: 1 takes the
    // singular, and 0 and 2 to 999 take the plural.
    const struct {
        std::int64_t size;
        const char* english;
        const char* german;
    } rows[] = {
        { 0, "0 bytes", "0 Bytes" },
        { 1, "1 byte", "1 Byte" },
        { 2, "2 bytes", "2 Bytes" },
        { 999, "999 bytes", "999 Bytes" },
    };
    for (const auto& r : rows)
        EXPECT_EQ(FileSizeText(r.size), QString::fromUtf8(r.english)) << r.size;
    // From 1 KiB on, units, as every size of the suite shows.
    EXPECT_EQ(FileSizeText(2836), QStringLiteral("2.77 KiB"));
    EXPECT_EQ(FileSizeText(2836), SizeToStr(2836));

    UseLanguage(QStringLiteral("de"));
    for (const auto& r : rows)
        EXPECT_EQ(FileSizeText(r.size), QString::fromUtf8(r.german)) << r.size;
    // German numbers: a decimal comma, a full stop between thousands.
    EXPECT_EQ(FileSizeText(2836), QStringLiteral("2,77 KiB"));
    // 1000 is still below 1024, so it stays a byte count, now with a thousands separator.
    EXPECT_EQ(FileSizeText(1000), QStringLiteral("1.000 Bytes"));
    // An empty language goes back to English, as the singular checked after it shows.
    UseLanguage(QString());
    EXPECT_EQ(FileSizeText(1), QStringLiteral("1 byte"));
}

TEST(FileSizes, TheFileListSaysOneByte)
{
    TempHome home;
    const QString dir = home.file(QStringLiteral("sizes"));
    ASSERT_TRUE(QDir().mkpath(dir));
    ASSERT_TRUE(WriteFileBytes(dir + QStringLiteral("/one"), "x"));
    ASSERT_TRUE(WriteFileBytes(dir + QStringLiteral("/two"), "xy"));
    TFileSystemModel model;
    model.setFilter(QDir::Files);
    const QModelIndex root = model.setRootPath(dir);
    // The model fills in rows in the background, so the test waits until both files are listed
    // before it reads the sizes.
    ASSERT_TRUE(WaitUntil([&] { return model.rowCount(root) == 2; }));
    QStringList sizes;
    for (const char* name : { "one", "two" })
        sizes << model.index(dir + u'/' + QLatin1String(name), 1).data().toString();
    EXPECT_EQ(sizes, (QStringList { QStringLiteral("1 byte"), QStringLiteral("2 bytes") }));
}
