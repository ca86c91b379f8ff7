#include "ZipView.h"

#include "DialogTestSupport.h"
#include "InitProg.h"
#include "Prgrss.h"
#include "RestoreMain.h"
#include "RestoreTestSupport.h"
#include "StickMount.h"
#include "SuiteIcons.h"
#include "WinUtils.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

class ZipViewTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    TScriptedDialogService Dialogs;
    TScopedDialogService Scope { &Dialogs };
    TRecordingLauncher Launcher;
    QString OldName = PrgName;

    void SetUp() override { PrgName = QStringLiteral("LvRestore"); }
    void TearDown() override { PrgName = OldName; }

    QString path(const QString& Name) const { return Work.filePath(Name); }

    void MakeZip(const QString& Archive, const QStringList& Entries)
    {
        const QString script
            = QStringLiteral("import sys, zipfile\n"
                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                             "    for e in sys.argv[2:]:\n"
                             "        z.writestr(e, b'' if e.endswith('/') else b'data of ' + e.encode())\n");
        QDir().mkpath(Archive.left(Archive.lastIndexOf(u'/')));
        ASSERT_EQ(RunTool(QStringLiteral("python3"),
                      QStringList { QStringLiteral("-c"), script, Archive } + Entries),
            0);
    }

    // An archive made by zip from files written under Work/Folder, with the
    // entries in the order given (zip keeps the order of its arguments);
    // Options such as -D (no folder entries) or -r go before the archive.
    void MakeZipInOrder(const QString& Archive, const QStringList& Options, const QStringList& Entries,
        const QString& Folder = QStringLiteral("src"))
    {
        const QString root = path(Folder);
        for (const QString& e : Entries) {
            if (e.endsWith(u'/')) {
                ASSERT_TRUE(QDir().mkpath(root + u'/' + e));
            } else if (!QFileInfo::exists(root + u'/' + e)) {
                ASSERT_TRUE(WriteFileBytes(root + u'/' + e, "data of " + e.toUtf8()));
            }
        }
        ASSERT_EQ(
            RunTool(QStringLiteral("zip"),
                QStringList { QStringLiteral("-q") } + Options + QStringList { Archive } + Entries, root),
            0);
    }

    static QList<QTreeWidgetItem*> Items(QTreeWidget* Tree, const QString& Prefix)
    {
        QList<QTreeWidgetItem*> items;
        for (QTreeWidgetItemIterator it(Tree); *it; ++it)
            if ((*it)->text(0).startsWith(Prefix))
                items << *it;
        return items;
    }

    static QTreeWidgetItem* Item(QTreeWidget* Tree, const QString& Prefix)
    {
        for (QTreeWidgetItemIterator it(Tree); *it; ++it)
            if ((*it)->text(0).startsWith(Prefix))
                return *it;
        return nullptr;
    }

    static void Key(QWidget* W, int K)
    {
        QKeyEvent e(
            QEvent::KeyPress, K, Qt::NoModifier, K == Qt::Key_Space ? QStringLiteral(" ") : QString());
        QApplication::sendEvent(W, &e);
    }

    static void PressAt(QTreeView* List, int Row, int X)
    {
        const QRect r = List->visualRect(List->model()->index(Row, 0));
        const QPointF p(X, r.center().y());
        QMouseEvent e(QEvent::MouseButtonPress, p, List->viewport()->mapToGlobal(p), Qt::LeftButton,
            Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(List->viewport(), &e);
    }

    static QStringList Rows(QTreeView* List)
    {
        QStringList rows;
        for (int r = 0; r < List->model()->rowCount(); ++r)
            rows << List->model()->index(r, 0).data().toString();
        return rows;
    }
};

TEST_F(ZipViewTest, MarksCountsAndRestoreOfTheMarkedFiles)
{
    const QString zip = path(QStringLiteral("arc.zip"));
    MakeZip(zip,
        { QStringLiteral("a.txt"), QStringLiteral("sub/b.txt"), QStringLiteral("sub/c.txt"),
            QStringLiteral("sub/deeper/d.txt") });
    TMainForm form({ zip });
    form.resize(900, 600);
    form.show();
    QApplication::processEvents();

    ASSERT_EQ(form.pcMain->currentWidget(), form.tsZipArchive);
    QTreeWidget* tv = form.findChild<QTreeWidget*>(QStringLiteral("tvFiles"));
    QTreeView* lv = form.findChild<QTreeView*>(QStringLiteral("lvFiles"));
    QLabel* count = form.findChild<QLabel*>(QStringLiteral("lbCount"));
    ASSERT_TRUE(tv && lv && count);
    ASSERT_EQ(tv->topLevelItemCount(), 1);
    EXPECT_EQ(tv->topLevelItem(0)->text(0), QStringLiteral("arc.zip (1+3)"));
    EXPECT_EQ(count->text(), QStringLiteral("4 files selected (71 B)"));
    EXPECT_EQ(Rows(lv), QStringList { QStringLiteral("a.txt") });

    QTreeWidgetItem* sub = Item(tv, QStringLiteral("sub "));
    QTreeWidgetItem* deeper = Item(tv, QStringLiteral("deeper "));
    ASSERT_TRUE(sub && deeper);
    EXPECT_EQ(sub->text(0), QStringLiteral("sub (2+1)"));
    EXPECT_EQ(deeper->text(0), QStringLiteral("deeper (1)"));
    tv->setCurrentItem(sub);
    EXPECT_EQ(Rows(lv), QStringList({ QStringLiteral("b.txt"), QStringLiteral("c.txt") }));

    // Space on the tree unmarks the folder with everything below it.
    tv->setFocus();
    Key(tv, Qt::Key_Space);
    EXPECT_EQ(sub->checkState(0), Qt::Unchecked);
    EXPECT_EQ(deeper->checkState(0), Qt::Unchecked);
    EXPECT_EQ(tv->topLevelItem(0)->checkState(0), Qt::PartiallyChecked);
    EXPECT_EQ(count->text(), QStringLiteral("1 file selected (13 B)"));

    // A press in the first 34 pixels of a row toggles its mark.
    PressAt(lv, 0, 34);
    EXPECT_EQ(lv->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    PressAt(lv, 1, 35);
    EXPECT_EQ(lv->model()->index(1, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(count->text(), QStringLiteral("2 files selected (30 B)"));
    EXPECT_EQ(sub->checkState(0), Qt::PartiallyChecked);

    // F11 on the list tells the mark of the current row.
    lv->setCurrentIndex(lv->model()->index(0, 0));
    lv->setFocus();
    Key(lv, Qt::Key_F11);
    ASSERT_FALSE(Dialogs.Messages.empty());
    EXPECT_EQ(Dialogs.Messages.back().Hint, QStringLiteral("File: b.txt - Selected!"));
    EXPECT_EQ(Dialogs.Messages.back().DlgType, mdtCustom);

    // Opening a file extracts it into the temporary folder.
    form.btZipOpen->click();
    ASSERT_EQ(Launcher.Opened.size(), 1);
    EXPECT_EQ(Launcher.Opened[0], form.LvTempDir() + QStringLiteral("/b.txt"));
    EXPECT_EQ(ReadFileBytes(Launcher.Opened[0]), "data of sub/b.txt");

    // The restore takes only what is marked.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    form.cbTarget->setCurrentText(path(QStringLiteral("out")));
    form.btRestore->click();
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/a.txt"))), "data of a.txt");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/sub/b.txt"))), "data of sub/b.txt");
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/sub/c.txt"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("out/sub/deeper"))));
    EXPECT_EQ(Dialogs.Messages.back().Hint, QStringLiteral("2 files copied"));
    // The summary stands below the list it is about.
    EXPECT_EQ(Dialogs.Messages.back().Pos, BottomLeftPos(lv));

    form.btSelNone->click();
    EXPECT_EQ(count->text(), QStringLiteral("No files selected!"));
    EXPECT_EQ(tv->topLevelItem(0)->checkState(0), Qt::Unchecked);
    form.btSelAll->click();
    EXPECT_EQ(count->text(), QStringLiteral("4 files selected (71 B)"));
}

TEST_F(ZipViewTest, EntriesThatWillBeRefusedAreMarkedNotCountedAndNamedByPath)
{
    const QString zip = path(QStringLiteral("arc.zip"));
    MakeZip(zip,
        { QStringLiteral("good.txt"), QStringLiteral("../evil.txt"), QStringLiteral("x/../../evil.txt"),
            QStringLiteral("sub/ok.txt") });
    // An entry in the old zip encryption, which is not read.
    const QString plain = path(QStringLiteral("plain"));
    ASSERT_TRUE(WriteFileBytes(plain + QStringLiteral("/enc/s.txt"), "secret"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"), zip,
                      QStringLiteral("enc/s.txt") },
                  plain),
        0);
    TMainForm form({ zip });
    form.resize(900, 600);
    form.show();
    QApplication::processEvents();
    QTreeWidget* tv = form.findChild<QTreeWidget*>(QStringLiteral("tvFiles"));
    QTreeView* lv = form.findChild<QTreeView*>(QStringLiteral("lvFiles"));
    QLabel* count = form.findChild<QLabel*>(QStringLiteral("lbCount"));
    ASSERT_TRUE(tv && lv && count);

    // All five are marked; only the two that can be restored count.
    EXPECT_EQ(count->text(), QStringLiteral("2 files selected (34 B)"));

    // Folders holding such entries carry the mark and say how many.
    QTreeWidgetItem* top = tv->topLevelItem(0);
    QTreeWidgetItem* up = Item(tv, QStringLiteral(".. "));
    QTreeWidgetItem* enc = Item(tv, QStringLiteral("enc "));
    QTreeWidgetItem* sub = Item(tv, QStringLiteral("sub "));
    ASSERT_TRUE(top && up && enc && sub);
    EXPECT_EQ(up->parent(), top);
    for (QTreeWidgetItem* marked : { up, enc }) {
        EXPECT_FALSE(marked->icon(0).isNull());
        EXPECT_EQ(marked->toolTip(0), QStringLiteral("1 file will not be restored"));
    }
    for (QTreeWidgetItem* plainNode : { top, sub }) {
        EXPECT_TRUE(plainNode->icon(0).isNull());
        EXPECT_TRUE(plainNode->toolTip(0).isEmpty());
    }

    // So do the rows, in place of their kind image.
    auto rowHint = [lv](int Row) { return lv->model()->index(Row, 0).data(Qt::ToolTipRole).toString(); };
    tv->setCurrentItem(enc);
    ASSERT_EQ(Rows(lv), QStringList { QStringLiteral("s.txt") });
    EXPECT_EQ(rowHint(0), QStringLiteral("Will not be restored: Encryption method not supported"));
    const QIcon mark = lv->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(mark.isNull());
    tv->setCurrentItem(up);
    ASSERT_EQ(Rows(lv), QStringList { QStringLiteral("evil.txt") });
    EXPECT_EQ(
        rowHint(0), QStringLiteral("Will not be restored: File name leads outside the destination folder"));
    // The balloon hint of the row says the same instead of a destination.
    TZipViewModel& model = form.ZipView().Model();
    QString hint;
    EXPECT_FALSE(model.HintForRow(0, path(QStringLiteral("out")), hint));
    ASSERT_TRUE(model.HintForRow(0, path(QStringLiteral("out")), hint));
    EXPECT_EQ(hint, rowHint(0));
    tv->setCurrentItem(top);
    ASSERT_EQ(Rows(lv), QStringList { QStringLiteral("good.txt") });
    EXPECT_TRUE(rowHint(0).isEmpty());
    EXPECT_NE(lv->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().cacheKey(), mark.cacheKey());

    // Unmarking one changes nothing in the count of files to restore.
    tv->setCurrentItem(enc);
    lv->setCurrentIndex(lv->model()->index(0, 0));
    lv->setFocus();
    Key(lv, Qt::Key_Space);
    EXPECT_EQ(lv->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    EXPECT_EQ(count->text(), QStringLiteral("2 files selected (34 B)"));
    Key(lv, Qt::Key_Space);

    // The errors name each entry by its path in the archive; nobody is
    // asked a password for the one that cannot be read.
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("out"))));
    form.cbTarget->setCurrentText(path(QStringLiteral("out")));
    QStringList details;
    QString info;
    WhenModal([&](QWidget* w) {
        auto* label = w->findChild<QLabel*>(QStringLiteral("laInfo"));
        auto* list = w->findChild<QListWidget*>(QStringLiteral("lbDetails"));
        if (label)
            info = label->text();
        for (int i = 0; list && i < list->count(); ++i)
            details << list->item(i)->text();
        if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("OKBtn")))
            ok->click();
    });
    form.btRestore->click();
    EXPECT_TRUE(Dialogs.Passwords.empty());
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/good.txt"))), "data of good.txt");
    EXPECT_EQ(ReadFileBytes(path(QStringLiteral("out/sub/ok.txt"))), "data of sub/ok.txt");
    EXPECT_EQ(AllEntries(path(QStringLiteral("out"))),
        QStringList({ QStringLiteral("good.txt"), QStringLiteral("sub") }));
    EXPECT_EQ(info, QStringLiteral("2 files copied - 3 errors"));
    EXPECT_EQ(details.filter(QStringLiteral("Error restoring file: ")),
        QStringList({ QStringLiteral("Error restoring file: ../evil.txt"),
            QStringLiteral("Error restoring file: x/../../evil.txt"),
            QStringLiteral("Error restoring file: enc/s.txt") }));
    const QStringList log = form.Run().LogList;
    EXPECT_EQ(log.filter(QStringLiteral("evil.txt to ")).size(), 2) << log.join(u'\n').toStdString();
}

TEST_F(ZipViewTest, PerDirectoryModeIsChosenInTheFileDialogAndSortsByHeader)
{
    const QString base = path(QStringLiteral("backup"));
    MakeZip(base + QStringLiteral("/backup.zip"),
        { QStringLiteral("big.txt"), QStringLiteral("A.txt"), QStringLiteral("c.txt") });
    MakeZip(base + QStringLiteral("/docs/backup.zip"), { QStringLiteral("x.txt") });
    TMainForm form({ base + QStringLiteral("/backup.zip") });
    form.show();
    QApplication::processEvents();
    QTreeView* lv = form.lvFiles;
    EXPECT_EQ(Rows(lv),
        QStringList({ QStringLiteral("big.txt"), QStringLiteral("A.txt"), QStringLiteral("c.txt") }));

    // The first click on "Name" sorts descending, the next ascending.
    lv->header()->sectionClicked(0);
    EXPECT_EQ(Rows(lv),
        QStringList({ QStringLiteral("c.txt"), QStringLiteral("big.txt"), QStringLiteral("A.txt") }));
    EXPECT_EQ(lv->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    lv->header()->sectionClicked(0);
    EXPECT_EQ(Rows(lv),
        QStringList({ QStringLiteral("A.txt"), QStringLiteral("big.txt"), QStringLiteral("c.txt") }));

    // "Zip archives per directory": cancelling the file dialog keeps the mode.
    form.rbZipDir->click();
    ASSERT_TRUE(form.OpenDialog->isVisible());
    form.OpenDialog->reject();
    QApplication::processEvents();
    EXPECT_TRUE(form.rbZipFile->isChecked());
    EXPECT_FALSE(form.ZipView().ZipDirMode);

    form.rbZipDir->click();
    ASSERT_TRUE(form.OpenDialog->isVisible());
    form.OpenDialog->selectFile(base + QStringLiteral("/backup.zip"));
    static_cast<QDialog*>(form.OpenDialog)->accept();
    QApplication::processEvents();
    EXPECT_TRUE(form.rbZipDir->isChecked());
    EXPECT_TRUE(form.ZipView().ZipDirMode);
    EXPECT_NE(Item(form.tvFiles, QStringLiteral("docs")), nullptr);
    EXPECT_EQ(form.lbCount->text(), QStringLiteral("4 files selected (54 B)"));
}

TEST_F(ZipViewTest, AFormShowingTheZipPageCanBeDestroyedWhileVisible)
{
    // The view is hidden and laid out while the form goes; it must not read
    // the entries of the list, which are gone by then.
    const QString zip = path(QStringLiteral("arc.zip"));
    QStringList entries;
    for (int i = 0; i < 200; ++i)
        entries << QStringLiteral("f%1.txt").arg(i);
    MakeZip(zip, entries);
    auto form = std::make_unique<TMainForm>(QStringList { zip });
    form->resize(900, 600);
    form->show();
    QApplication::processEvents();
    ASSERT_EQ(form->lvFiles->model()->rowCount(), 200);
    // New rows, not laid out yet.
    form->btSelNone->click();
    QPointer<QTreeView> list = form->lvFiles;
    form.reset();
    EXPECT_TRUE(list.isNull());
}

// However an archive orders its entries, every file is listed under its
// folder, the counts are right, and unticking a folder unticks all below it.
TEST_F(ZipViewTest, EveryEntryIsListedUnderItsFolderWhateverTheOrder)
{
    // Files written before the archives, so the real zip -r sees them all.
    const QStringList files { QStringLiteral("docs/a.txt"), QStringLiteral("docs/b.txt"),
        QStringLiteral("docs/c.txt"), QStringLiteral("docs/sub/x.txt"), QStringLiteral("docs/sub/y.txt") };
    for (const QString& f : files)
        ASSERT_TRUE(WriteFileBytes(path(QStringLiteral("src/") + f), "data of " + f.toUtf8()));
    struct Case {
        const char* Name;
        // "zip", "zip -D", "zip -r" (of the folder, in the file system's
        // order) or "python" (zipfile, folder entries as named).
        const char* Tool;
        QStringList Entries;
    };
    const QString d = QStringLiteral("docs/"), s = QStringLiteral("docs/sub/");
    const Case cases[] = {
        { "grouped", "python", { d, d + "a.txt", d + "b.txt", d + "c.txt", s, s + "x.txt", s + "y.txt" } },
        { "interleaved as zip -r writes", "zip",
            { d, d + "a.txt", d + "b.txt", s, s + "x.txt", s + "y.txt", d + "c.txt" } },
        { "alternating, no folder entries", "zip -D",
            { d + "a.txt", s + "x.txt", d + "b.txt", s + "y.txt", d + "c.txt" } },
        { "sub-folder first", "python", { s + "x.txt", s + "y.txt", d + "a.txt", d + "b.txt", d + "c.txt" } },
        { "folder entries last", "python",
            { d + "a.txt", s + "x.txt", d + "b.txt", d + "c.txt", s + "y.txt", s, d } },
        { "zip -r of the folder", "zip -r", { QStringLiteral("docs") } },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString zip = path(QStringLiteral("arc%1.zip").arg(++n));
        const QString tool = QLatin1String(c.Tool);
        if (tool == QLatin1String("python"))
            MakeZip(zip, c.Entries);
        else
            MakeZipInOrder(zip,
                tool == QLatin1String("zip") ? QStringList()
                    : tool.endsWith(u'D')    ? QStringList { QStringLiteral("-D") }
                                             : QStringList { QStringLiteral("-r") },
                c.Entries);
        TMainForm form({ zip });
        form.resize(900, 600);
        form.show();
        QApplication::processEvents();
        QTreeWidget* tv = form.findChild<QTreeWidget*>(QStringLiteral("tvFiles"));
        QTreeView* lv = form.findChild<QTreeView*>(QStringLiteral("lvFiles"));
        QLabel* count = form.findChild<QLabel*>(QStringLiteral("lbCount"));
        ASSERT_TRUE(tv && lv && count);

        EXPECT_EQ(tv->topLevelItem(0)->text(0), QStringLiteral("arc%1.zip (0+5)").arg(n));
        const QList<QTreeWidgetItem*> docs = Items(tv, QStringLiteral("docs "));
        const QList<QTreeWidgetItem*> sub = Items(tv, QStringLiteral("sub "));
        ASSERT_EQ(docs.size(), 1);
        ASSERT_EQ(sub.size(), 1);
        EXPECT_EQ(docs[0]->text(0), QStringLiteral("docs (3+2)"));
        EXPECT_EQ(sub[0]->text(0), QStringLiteral("sub (2)"));
        EXPECT_EQ(sub[0]->parent(), docs[0]);
        EXPECT_EQ(count->text(), QStringLiteral("5 files selected (98 B)"));
        tv->setCurrentItem(sub[0]);
        QStringList rows = Rows(lv);
        rows.sort();
        EXPECT_EQ(rows, QStringList({ QStringLiteral("x.txt"), QStringLiteral("y.txt") }));
        tv->setCurrentItem(docs[0]);
        rows = Rows(lv);
        rows.sort();
        EXPECT_EQ(
            rows, QStringList({ QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt") }));

        // Unticking the folder unticks every file and folder below it.
        tv->setFocus();
        Key(tv, Qt::Key_Space);
        EXPECT_EQ(count->text(), QStringLiteral("No files selected!"));
        EXPECT_EQ(sub[0]->checkState(0), Qt::Unchecked);
        const TFileTransferList& list = form.ZipFileList();
        QStringList marked;
        for (int i = 0; i < list.Count(); ++i)
            if ((IsFileType(list.FileType(i)) || list.FileType(i) == ftDir) && list.Selected(i))
                marked << list.FileTransferInfo(i)->FSource;
        EXPECT_EQ(marked, QStringList());
        for (int r = 0; r < lv->model()->rowCount(); ++r)
            EXPECT_EQ(lv->model()->index(r, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
        Key(tv, Qt::Key_Space);
        EXPECT_EQ(count->text(), QStringLiteral("5 files selected (98 B)"));
        EXPECT_EQ(sub[0]->checkState(0), Qt::Checked);
    }
}

// What the user unticked is not written, not even over the user's own
// files with "Always".
TEST_F(ZipViewTest, AnUntickedFolderRestoresNothingOfItsFiles)
{
    const QString zip = path(QStringLiteral("arc.zip"));
    const QString d = QStringLiteral("docs/");
    MakeZipInOrder(zip, {},
        { d, d + "a.txt", d + "b.txt", d + "sub/", d + "sub/x.txt", d + "c.txt", QStringLiteral("keep/"),
            QStringLiteral("keep/k.txt") });
    const QString out = path(QStringLiteral("out"));
    ASSERT_TRUE(WriteFileBytes(out + QStringLiteral("/docs/b.txt"), "the user's own"));

    TMainForm form({ zip });
    form.resize(900, 600);
    form.show();
    QApplication::processEvents();
    QTreeWidget* tv = form.findChild<QTreeWidget*>(QStringLiteral("tvFiles"));
    QLabel* count = form.findChild<QLabel*>(QStringLiteral("lbCount"));
    auto* always = form.findChild<QRadioButton*>(QStringLiteral("rbOverwriteAll"));
    auto* target = form.findChild<QComboBox*>(QStringLiteral("cbTarget"));
    auto* restore = form.findChild<QAbstractButton*>(QStringLiteral("btRestore"));
    ASSERT_TRUE(tv && count && always && target && restore);
    QTreeWidgetItem* docs = Item(tv, QStringLiteral("docs "));
    ASSERT_TRUE(docs);
    EXPECT_EQ(docs->text(0), QStringLiteral("docs (3+1)"));
    tv->setCurrentItem(docs);
    tv->setFocus();
    Key(tv, Qt::Key_Space);
    EXPECT_EQ(docs->checkState(0), Qt::Unchecked);
    EXPECT_EQ(count->text(), QStringLiteral("1 file selected (18 B)"));

    always->click();
    target->setCurrentText(out);
    restore->click();
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/keep/k.txt")), "data of keep/k.txt");
    EXPECT_EQ(AllEntries(out), QStringList({ QStringLiteral("docs"), QStringLiteral("keep") }));
    EXPECT_EQ(AllEntries(out + QStringLiteral("/docs")), QStringList { QStringLiteral("b.txt") });
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/docs/b.txt")), "the user's own");
    ASSERT_FALSE(Dialogs.Messages.empty());
    EXPECT_EQ(Dialogs.Messages.back().Hint, QStringLiteral("1 file copied"));
}

// An entry in AES is shown as encrypted on a desktop without an icon theme
// too; the warning mark is left to entries that will be refused.
TEST_F(ZipViewTest, EncryptedEntriesLookEncryptedWithoutAnIconTheme)
{
    TScopedNoIconTheme bare;
    const QString zip = path(QStringLiteral("aes.zip"));
    const QString plain = path(QStringLiteral("plain"));
    ASSERT_TRUE(WriteFileBytes(plain + QStringLiteral("/aes.txt"), "an encrypted text"));
    ASSERT_EQ(RunTool(QStringLiteral("7z"),
                  { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                      QStringLiteral("-psecret"), zip, QStringLiteral("aes.txt") },
                  plain),
        0);
    // One in the old zip encryption, which will be refused.
    ASSERT_TRUE(WriteFileBytes(plain + QStringLiteral("/old.txt"), "old encryption"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"), zip,
                      QStringLiteral("old.txt") },
                  plain),
        0);
    TMainForm form({ zip });
    form.resize(900, 600);
    form.show();
    QApplication::processEvents();
    QTreeView* lv = form.findChild<QTreeView*>(QStringLiteral("lvFiles"));
    ASSERT_TRUE(lv);
    ASSERT_EQ(Rows(lv), QStringList({ QStringLiteral("aes.txt"), QStringLiteral("old.txt") }));

    const auto image = [](const QIcon& Icon) { return Icon.pixmap(QSize(16, 16)).toImage(); };
    const QImage warning = image(QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
    const QIcon encrypted = lv->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>();
    const QIcon refused = lv->model()->index(1, 0).data(Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(encrypted.isNull());
    EXPECT_NE(image(encrypted), warning);
    EXPECT_GE(IconContrast(encrypted, lv->palette().color(QPalette::Base)), 0.25);
    EXPECT_TRUE(lv->model()->index(0, 0).data(Qt::ToolTipRole).toString().isEmpty());
    EXPECT_EQ(image(refused), warning);
    EXPECT_FALSE(lv->model()->index(1, 0).data(Qt::ToolTipRole).toString().isEmpty());
}

// The window that counts the rounds its run let it serve events, and what
// its count line said in each.
class TSampledMainForm : public TMainForm {
public:
    using TMainForm::TMainForm;
    QStringList CountTexts;
    void ProcessMessages() override
    {
        CountTexts << laCount->text();
        TMainForm::ProcessMessages();
    }
};

// Counts the paint events of one widget.
class TPaintCounter : public QObject {
public:
    int Paints = 0;
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

// An archive of thousands of small entries opens and restores serving the
// window's events by the clock; the run draws its status line in batches,
// moving while it goes, and ends on the run's own count with the file name
// and the bar cleared.
TEST_F(ZipViewTest, TheStatusLineOfALongRunIsDrawnInBatchesAndEndsOnTheRunsCount)
{
    constexpr int entries = 4000;
    const QString zip = path(QStringLiteral("small.zip"));
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    for i in range(int(sys.argv[2])):\n"
                         "        z.writestr('d%d/f%04d.txt' % (i % 40, i), 'entry %d' % i)\n");
    ASSERT_EQ(
        RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, zip, QString::number(entries) }),
        0);
    const QString dest = path(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(dest));
    // An error of the run fails the test and says what it was.
    const TNoModalWindows noWindows;
    TSampledMainForm form({ zip });
    form.resize(900, 600);
    form.show();
    QApplication::processEvents();
    auto* count = form.findChild<QLabel*>(QStringLiteral("laCount"));
    auto* file = form.findChild<QLabel*>(QStringLiteral("laFile"));
    auto* bar = form.findChild<TNewProgressBar*>(QStringLiteral("ProgressBar"));
    ASSERT_TRUE(count && file && bar);
    TPaintCounter countPaints;
    TPaintCounter filePaints;
    count->installEventFilter(&countPaints);
    file->installEventFilter(&filePaints);
    // Opening the archive served the window's events by the clock too.
    EXPECT_LT(form.CountTexts.size(), entries / 10);
    form.cbTarget->setCurrentText(dest);
    form.CountTexts.clear();
    form.btRestore->click();

    ASSERT_EQ(Dialogs.MessageTexts(), QStringList { QStringLiteral("4000 files copied") });
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/d17/f3257.txt")), "entry 3257");
    EXPECT_EQ(count->text(), QStringLiteral("4000 files restored"));
    EXPECT_TRUE(file->text().isEmpty());
    EXPECT_EQ(bar->Position(), 0);
    // A round of events comes every 20 ms at most, and the line is drawn
    // at most every 40 ms: a few dozen times even in a slow build, where
    // once per entry were thousands.
    EXPECT_LT(form.CountTexts.size(), entries / 10);
    EXPECT_LT(countPaints.Paints, entries / 10);
    EXPECT_LT(filePaints.Paints, entries / 10);
    // The line moved while the run went on.
    if (form.CountTexts.size() >= 4) {
        EXPECT_NE(form.CountTexts.last(), form.CountTexts.first())
            << form.CountTexts.join(u'|').toStdString();
    }
    form.close();
}

} // namespace

namespace {

// What the detail window of a run with errors says; its OK is clicked.
struct TDetailSeen {
    QString Info;
    QStringList Lines;
};

void AnswerDetails(TDetailSeen& Seen)
{
    WhenModal([&Seen](QWidget* w) {
        if (auto* label = w->findChild<QLabel*>(QStringLiteral("laInfo")))
            Seen.Info = label->text();
        if (auto* list = w->findChild<QListWidget*>(QStringLiteral("lbDetails")))
            for (int i = 0; i < list->count(); ++i)
                Seen.Lines << list->item(i)->text();
        if (auto* ok = w->findChild<QPushButton*>(QStringLiteral("OKBtn")))
            ok->click();
    });
}

} // namespace

TEST_F(ZipViewTest, AnArchiveReplacedOrRewrittenSinceItWasLoadedIsSaidAndLoadedAgain)
{
    // As a scheduled backup saves an archive while the page shows it: the
    // same entries, each at another's place (by a rename over it, or
    // written in place with its times put back). The restore takes nothing
    // of it and says so; the page loads it again, and the next restore
    // gives every file its own content.
    // Also on exFAT through FUSE, which keeps whole seconds, gives the
    // change time as the modification time and keeps the file's inode.
    const TStickMount stick;
    QStringList places { path(QStringLiteral("arch.zip")) };
    if (stick.Mounted())
        places << stick.File(QStringLiteral("arch.zip"));
    else
        std::printf("exFAT case skipped: %s\n", qPrintable(stick.Why()));
    const QString out = path(QStringLiteral("out"));
    const QStringList loaded { QStringLiteral("one.txt"), QStringLiteral("two.txt"),
        QStringLiteral("six.txt") };
    const QStringList later { QStringLiteral("six.txt"), QStringLiteral("two.txt"),
        QStringLiteral("one.txt") };
    for (const QString& zip : places)
        for (const char* how : { "rename", "inplace" }) {
            SCOPED_TRACE(how);
            SCOPED_TRACE(zip.toStdString());
            ASSERT_TRUE(QDir(out).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(out));
            QFile::remove(zip);
            MakeZip(zip, loaded);
            TMainForm form({ zip });
            form.resize(900, 600);
            form.show();
            QApplication::processEvents();
            ASSERT_EQ(form.pcMain->currentWidget(), form.tsZipArchive);
            const QString renamed = zip + QStringLiteral(".new");
            MakeZip(renamed, later);
            if (qstrcmp(how, "rename") == 0) {
                ASSERT_EQ(
                    ::rename(QFile::encodeName(renamed).constData(), QFile::encodeName(zip).constData()), 0);
            } else {
                const QString script
                    = QStringLiteral("import os, sys\n"
                                     "st = os.stat(sys.argv[1])\n"
                                     "data = open(sys.argv[2], 'rb').read()\n"
                                     "with open(sys.argv[1], 'r+b') as f:\n"
                                     "    f.write(data)\n"
                                     "    f.truncate()\n"
                                     "os.utime(sys.argv[1], ns=(st.st_atime_ns, st.st_mtime_ns))\n");
                ASSERT_EQ(
                    RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, zip, renamed }), 0);
            }

            form.cbTarget->setCurrentText(out);
            TDetailSeen seen;
            AnswerDetails(seen);
            form.btRestore->click();
            for (const QString& f : AllEntries(out))
                EXPECT_EQ(ReadFileBytes(out + u'/' + f), "data of " + f.toUtf8());
            EXPECT_EQ(AllEntries(out), QStringList());
            EXPECT_EQ(seen.Info, QStringLiteral("0 files copied - 1 errors"));
            EXPECT_EQ(seen.Lines,
                QStringList({ QStringLiteral("Error restoring file: ") + zip,
                    QStringLiteral("   The zip archive \"") + zip
                        + QStringLiteral("\" has changed since it was loaded: nothing was taken from it") }));

            // Loaded again: the next restore takes each entry under its name.
            form.btRestore->click();
            ASSERT_FALSE(Dialogs.Messages.empty());
            EXPECT_EQ(Dialogs.Messages.back().Hint, QStringLiteral("3 files copied"));
            for (const QString& f : loaded)
                EXPECT_EQ(ReadFileBytes(out + u'/' + f), "data of " + f.toUtf8());
        }
}
