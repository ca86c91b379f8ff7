// The list of a profile's files: the column that takes the room, the way
// down into folders and back up to the folder it was opened on (and no
// further, nor through a link), the caption, a missing folder, and renames
// that follow the check and never replace an entry.
#include "DialogTestSupport.h"
#include "ShowFilesDlg.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

class ShowFilesDlg : public ::testing::Test {
protected:
    ShowFilesDlg()
    {
        // Builds a profile holding prefs.js and two files under Mail/Local Folders, plus an
        // "outside" folder beside it that a link can point to.
        Root = Home.file(QStringLiteral("profile"));
        for (const char* f : { "prefs.js", "Mail/Local Folders/Inbox", "Mail/Local Folders/Sent" })
            WriteFileBytes(Root + u'/' + QString::fromLatin1(f), "x");
        QDir().mkpath(Home.file(QStringLiteral("outside")));
    }

    // Assumes the view's model is a QFileSystemModel; every helper below depends on this cast.
    static QFileSystemModel* model(TShowFilesDialog* D)
    {
        return static_cast<QFileSystemModel*>(D->lvFiles->model());
    }
    // Counts only the children of the folder the view now shows; the model fills in lazily, so
    // callers poll it.
    static int rows(TShowFilesDialog* D) { return model(D)->rowCount(D->lvFiles->rootIndex()); }
    // The listed entry Name, once the list has it.
    static QModelIndex entry(TShowFilesDialog* D, const QString& Name)
    {
        QModelIndex found;
        // Polls because the model loads entries in the background; an index whose parent is not
        // the shown folder is not accepted, so a hit from another folder never counts.
        WaitUntil([&] {
            found = model(D)->index(D->CurrentDir() + u'/' + Name);
            return found.isValid() && found.parent() == D->lvFiles->rootIndex();
        });
        return found;
    }

    TempHome Home;
    TScriptedDialogService Dialogs;
    // Declared after Dialogs, so it is destroyed first and Dialogs outlives it; the dialog's
    // messages land in Dialogs.Messages.
    TScopedDialogService Use { &Dialogs };
    QString Root;
};

// The 1125 wide at 144 dpi case is 750 scaled by 144/96 and expects the same 75 as 750 at 96, so
// the width is judged at 96 dpi; at 272 the column gets 0 rather than a negative width.
TEST(ShowFilesColumns, FirstColumnTakesTheRoomLeft)
{
    struct {
        int Width, Dpi, Expected;
    } cases[] = { { 750, 96, 75 }, { 1125, 144, 75 }, { 272, 96, 0 }, { 1000, 96, 115 } };
    for (const auto& c : cases)
        EXPECT_EQ(FirstColumnWidth(c.Width, c.Dpi), c.Expected) << c.Width << " at " << c.Dpi;
}

TEST_F(ShowFilesDlg, DownIntoFoldersAndUpNoFurtherThanTheStart)
{
    // The link leads out of the profile, so following it would escape the starting folder.
    ASSERT_TRUE(QFile::link(Home.file(QStringLiteral("outside")), Root + QStringLiteral("/elsewhere")));
    TShowFilesDialog d;
    // The body runs once the dialog is modal; Show at the end blocks until OKBtn is clicked.
    WhenModal([&](QWidget*) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Show files"));
        EXPECT_EQ(d.pnTop->text(), Root);
        EXPECT_EQ(d.lvFiles->toolTip(), QStringLiteral("Directory: ") + Root);
        EXPECT_FALSE(d.btnDirUp->isEnabled());
        // A link to a folder is not followed.
        d.lvFilesDblClick(entry(&d, QStringLiteral("elsewhere")));
        EXPECT_EQ(d.CurrentDir(), Root);
        d.lvFilesDblClick(entry(&d, QStringLiteral("Mail")));
        d.lvFilesDblClick(entry(&d, QStringLiteral("Local Folders")));
        EXPECT_EQ(d.pnTop->text(), Root + QStringLiteral("/Mail/Local Folders"));
        EXPECT_TRUE(d.btnDirUp->isEnabled());
        // Two rows: Inbox and Sent.
        EXPECT_TRUE(WaitUntil([&] { return rows(&d) == 2; }));
        d.btnDirUp->click();
        EXPECT_EQ(d.CurrentDir(), Root + QStringLiteral("/Mail"));
        EXPECT_TRUE(d.btnDirUp->isEnabled());
        d.btnDirUp->click();
        EXPECT_EQ(d.CurrentDir(), Root);
        EXPECT_FALSE(d.btnDirUp->isEnabled());
        // Calls the handler directly while the button is disabled, so the handler itself must stop
        // at the start.
        d.btnDirUpClick();
        EXPECT_EQ(d.CurrentDir(), Root);
        // Without a check names never change.
        EXPECT_TRUE(model(&d)->isReadOnly());
        d.OKBtn->click();
    });
    // The trailing slash is kept in RootName but not in the shown path; an empty caption gives
    // "Show files".
    d.Show(QString(), Root + u'/');
    EXPECT_EQ(d.RootName, Root + u'/');
    EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(ShowFilesDlg, MissingFolderIsReported)
{
    TShowFilesDialog d;
    // No modal body is scripted, so Show is expected to come back by itself after its one message.
    d.Show(QStringLiteral("Mail profile: x"), Home.file(QStringLiteral("gone")));
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Mail profile: x"));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Hint,
        QStringLiteral("Directory not found:\r\n") + Home.file(QStringLiteral("gone")) + u'!');
}

TEST_F(ShowFilesDlg, RenamesFollowTheCheckAndReplaceNothing)
{
    bool allowed = true;
    TShowFilesDialog d;
    d.SetRenameCheck([&] { return allowed; });
    WhenModal([&](QWidget*) {
        QFileSystemModel* m = model(&d);
        EXPECT_FALSE(m->isReadOnly());
        EXPECT_NE(d.lvFiles->editTriggers(), QAbstractItemView::NoEditTriggers);
        const QModelIndex prefs = entry(&d, QStringLiteral("prefs.js"));
        ASSERT_TRUE(prefs.isValid());
        // Names that would replace an entry, leave the folder or say nothing.
        for (const char* bad : { "Mail", "", "..", "a/b" })
            EXPECT_FALSE(m->setData(prefs, QString::fromLatin1(bad))) << bad;
        EXPECT_EQ(Dialogs.Messages.size(), 4u);
        // Thunderbird started meanwhile: refused.
        allowed = false;
        // The check is asked again at every rename, not once when the dialog opens.
        EXPECT_FALSE(m->setData(prefs, QStringLiteral("prefs-old.js")));
        EXPECT_EQ(Dialogs.Messages.back().Hint,
            QStringLiteral("Thunderbird is running: the files of its profile cannot be renamed now."));
        allowed = true;
        EXPECT_TRUE(m->setData(prefs, QStringLiteral("prefs-old.js")));
        d.OKBtn->click();
    });
    d.Show(QString(), Root);
    // After OK, prefs.js is renamed on disk, and the Inbox file still existing shows that renaming
    // to "Mail" replaced nothing.
    EXPECT_TRUE(QFileInfo(Root + QStringLiteral("/prefs-old.js")).isFile());
    EXPECT_FALSE(QFileInfo::exists(Root + QStringLiteral("/prefs.js")));
    EXPECT_TRUE(QFileInfo(Root + QStringLiteral("/Mail/Local Folders/Inbox")).isFile());
}

} // namespace
