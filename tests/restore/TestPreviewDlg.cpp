/*
 * Drives the restore preview dialog through its modal loop with a scripted dialog service. Each
 * test registers a WhenModal callback that inspects or clicks widgets while Execute runs, then
 * ends the dialog with OK or close so that Execute returns. One fixed table of header, file and
 * excluded lines feeds the folder-choice, colour and search tests, which read the model row by row
 * through a helper. Other tests cover the stored window size and the width of the date column.
 */
#include "PreviewDlg.h"

#include "DialogTestSupport.h"
#include "IniFileUtils.h"
#include "StyleUtils.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Lines starting with '*' are folder headers, with ' ' files and with '#' an excluded file; after
// the name come date and size, split by '|'. The number beside a header shows up in the second run
// of the first test as its file count ("1 file", "2 files"), and ./empty/ has 0, which is why the
// not-empty view drops it.
const TPreviewLines lines = {
    { QStringLiteral("*./"), 1 },
    { QStringLiteral(" abc.txt|06.05.2024 07:08:10|3 B"), 0 },
    { QStringLiteral("*./empty/"), 0 },
    { QStringLiteral("#skipped.tmp|06.05.2024 07:08:10|1 B"), 0 },
    { QStringLiteral("*./more/"), 2 },
    { QStringLiteral(" x.doc|06.05.2024 07:08:10|12 abc"), 0 },
    { QStringLiteral(" y.doc|06.05.2024 07:08:10|1 KiB"), 0 },
};

// Takes column 0 of each shown row, counted by FileCount, so the list follows the current folder
// choice.
QStringList names(TShowFilePreview* P)
{
    QStringList r;
    for (int i = 0; i < P->FileCount(); ++i)
        r << P->Model()->CellText(i, 0);
    return r;
}

class PreviewDlgTest : public ::testing::Test {
protected:
    // Records every message box the dialog asks for in Messages; Scope makes it the active service
    // while the fixture lives.
    TScriptedDialogService Dialogs;
    TScopedDialogService Scope { &Dialogs };
};

TEST_F(PreviewDlgTest, FolderChoiceColumnsAndColours)
{
    TShowFilePreview dlg;
    QStringList all, selected, notEmpty;
    QString dateTitle, base, hint, skipped;
    bool choiceShown = false;
    QVariant folderColour, excludedColour;
    WhenModal([&](QWidget*) {
        choiceShown = dlg.rgDirs->isVisible();
        notEmpty = names(&dlg); // poNotEmpty: "Only not empty" first
        // pdAll shows all seven lines, so row 3 is skipped.tmp, read for its "excluded" cell and
        // its red foreground.
        dlg.rgDirsItems->button(pdAll)->click();
        all = names(&dlg);
        skipped = dlg.Model()->CellText(3, 1);
        folderColour = dlg.Model()->data(dlg.Model()->index(0, 0), Qt::ForegroundRole);
        excludedColour = dlg.Model()->data(dlg.Model()->index(3, 0), Qt::ForegroundRole);
        // pdSelected drops only the excluded line, leaving six rows with ./empty/ back in.
        dlg.rgDirsItems->button(pdSelected)->click();
        selected = names(&dlg);
        dateTitle = dlg.Model()->headerData(1, Qt::Horizontal).toString();
        base = dlg.lblBase->text();
        hint = dlg.lblHinweis1->text();
        dlg.OKBtn->click();
    });
    // poShowCrTm titles the date column "Created"; without it the second run sees "Modified".
    dlg.Execute(QStringLiteral("Files selected for restore"), QStringLiteral("/backup/run"),
        QStringLiteral("3 files totaling 1 KiB"), { poNotEmpty, poShowCrTm }, lines);
    EXPECT_TRUE(choiceShown);
    EXPECT_EQ(notEmpty,
        (QStringList { QStringLiteral("./"), QStringLiteral("abc.txt"), QStringLiteral("./more/"),
            QStringLiteral("x.doc"), QStringLiteral("y.doc") }));
    EXPECT_EQ(all.size(), 7);
    EXPECT_EQ(all[3], QStringLiteral("skipped.tmp"));
    EXPECT_EQ(skipped, QStringLiteral("excluded"));
    EXPECT_EQ(folderColour.value<QColor>(), QColor(0x00, 0x70, 0xA0));
    EXPECT_EQ(excludedColour.value<QColor>(), QColor(0xFF, 0x00, 0x00));
    EXPECT_EQ(selected.size(), 6);
    EXPECT_TRUE(selected.contains(QStringLiteral("./empty/")));
    EXPECT_EQ(dateTitle, QStringLiteral("Created"));
    EXPECT_EQ(base, QStringLiteral("/backup/run"));
    EXPECT_EQ(hint, QStringLiteral("3 files totaling 1 KiB"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Files selected for restore"));
    EXPECT_EQ(dlg.FileCount(), 0); // emptied after the dialog

    // Without a folder choice the empty headers are hidden; sub-items of a
    // header count its files, of a file show date and size.
    QStringList rows, counts;
    // With poNoDirSel the rows are ./, abc.txt, ./more/, x.doc and y.doc, so row 2 is ./more/ with
    // "2 files" and row 3 is x.doc with its date and its size text "12 abc".
    WhenModal([&](QWidget*) {
        choiceShown = dlg.rgDirs->isVisible();
        rows = names(&dlg);
        counts << dlg.Model()->CellText(0, 1) << dlg.Model()->CellText(2, 1) << dlg.Model()->CellText(3, 1)
               << dlg.Model()->CellText(3, 2);
        dateTitle = dlg.Model()->headerData(1, Qt::Horizontal).toString();
        dlg.OKBtn->click();
    });
    dlg.Execute(QStringLiteral("t"), QStringLiteral("/b"), QString(), { poNoDirSel, poExclude }, lines);
    EXPECT_FALSE(choiceShown);
    EXPECT_FALSE(rows.contains(QStringLiteral("./empty/")));
    EXPECT_FALSE(rows.contains(QStringLiteral("skipped.tmp")));
    EXPECT_EQ(counts,
        (QStringList { QStringLiteral("1 file"), QStringLiteral("2 files"),
            QStringLiteral("06.05.2024 07:08:10"), QStringLiteral("12 abc") }));
    EXPECT_EQ(dateTitle, QStringLiteral("Modified"));
}

TEST_F(PreviewDlgTest, ColoursComeFromTheStyle)
{
    // The light style keeps the classic blue and red; the dark style takes
    // its own colours of hot and selected list texts. Either way folders and
    // excluded files stand out from the list's background.
    struct Row {
        bool dark;
        QColor folder, excluded;
    };
    // The dark palette is captured once and the light style restored, so each table row can name
    // its expected colours before the loop switches modes.
    SetDarkStyleName(QStringLiteral("Windows10 Dark"));
    ApplyDarkMode(true);
    const QPalette dark = QApplication::palette();
    ApplyDarkMode(false);
    const Row rows[] = {
        { false, QColor(0x00, 0x70, 0xA0), QColor(0xFF, 0x00, 0x00) },
        { true, dark.color(QPalette::Link), dark.color(QPalette::HighlightedText) },
    };
    for (const Row& r : rows) {
        ApplyDarkMode(r.dark);
        TShowFilePreview dlg;
        QColor folder, excluded, base;
        WhenModal([&](QWidget*) {
            dlg.rgDirsItems->button(pdAll)->click();
            folder = dlg.Model()->data(dlg.Model()->index(0, 0), Qt::ForegroundRole).value<QColor>();
            excluded = dlg.Model()->data(dlg.Model()->index(3, 0), Qt::ForegroundRole).value<QColor>();
            base = dlg.lvwFiles->palette().color(QPalette::Base);
            dlg.OKBtn->click();
        });
        dlg.Execute(QStringLiteral("t"), QStringLiteral("/b"), QString(), {}, lines);
        EXPECT_EQ(folder, r.folder) << r.dark;
        EXPECT_EQ(excluded, r.excluded) << r.dark;
        EXPECT_GT(ColorDistance(folder, base), 80) << r.dark;
        EXPECT_GT(ColorDistance(excluded, base), 80) << r.dark;
    }
    // Leaves the light style on for the tests that follow.
    ApplyDarkMode(false);
}

TEST_F(PreviewDlgTest, SearchFindsMatchesAnywhereInTheLine)
{
    TShowFilePreview dlg;
    QList<int> found;
    // Search ignores case: "ABC" lands on abc.txt at row 1, and Next reaches row 4 only through
    // its size text. Two failed Next clicks keep row 4, and Search restarts from the top at row 1.
    WhenModal([&](QWidget*) {
        dlg.edSearch->setText(QStringLiteral("ABC"));
        dlg.btSearch->click();
        found << dlg.lvwFiles->currentIndex().row();
        dlg.btSearchNext->click(); // "12 abc" in the size column
        found << dlg.lvwFiles->currentIndex().row();
        dlg.btSearchNext->click(); // no more
        dlg.btSearchNext->click(); // still none
        found << dlg.lvwFiles->currentIndex().row();
        dlg.btSearch->click(); // from the top again
        found << dlg.lvwFiles->currentIndex().row();
        // "abc*" matches no shown cell, so this search fails too; with the two failed Next clicks
        // it gives the three information messages checked below.
        dlg.edSearch->setText(QStringLiteral("abc*"));
        dlg.btSearch->click();
        dlg.OKBtn->click();
    });
    dlg.Execute(QStringLiteral("t"), QStringLiteral("/b"), QString(), {}, lines);
    EXPECT_EQ(found, (QList<int> { 1, 4, 4, 1 }));
    ASSERT_EQ(Dialogs.Messages.size(), 3u);
    for (const TMessageRequest& m : Dialogs.Messages) {
        EXPECT_EQ(m.Hint, QStringLiteral("No more matches found!"));
        EXPECT_EQ(m.DlgType, mdtInformation);
    }
}

TEST_F(PreviewDlgTest, InitKeepsThePositionInTheSettingsFile)
{
    TempHome home;
    const QString ini = home.file(QStringLiteral("LvRestore.ini"));
    {
        TShowFilePreview dlg;
        dlg.Init(ini);
        dlg.Init(home.file(QStringLiteral("other.ini"))); // only the first counts
        dlg.resize(600, 500);
        dlg.move(40, 30);
    }
    // The size was written when the dialog was destroyed at the end of the scope above, under
    // Preview/Width and Height, and the second Init's file was never created.
    TMemIniFile file(ini);
    EXPECT_EQ(file.ReadInteger(QStringLiteral("Preview"), QStringLiteral("Width"), 0), 600);
    EXPECT_EQ(file.ReadInteger(QStringLiteral("Preview"), QStringLiteral("Height"), 0), 500);
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("other.ini"))));
    // A fresh dialog reading the same file takes back 600 by 500.
    TShowFilePreview again;
    again.Init(ini);
    EXPECT_EQ(again.width(), 600);
    EXPECT_EQ(again.height(), 500);
}

TEST_F(PreviewDlgTest, DatesAreShownWhole)
{
    // PreviewTimeText formats the date the way the dialog shows it, so the cell holds a
    // full-length date.
    const QString date = PreviewTimeText(QDateTime(QDate(2024, 12, 28), QTime(20, 58, 58)));
    const TPreviewLines rows = { { QStringLiteral("*./"), 1 },
        { QStringLiteral(" report.txt|") + date + QStringLiteral("|3 B"), 0 } };
    TShowFilePreview dlg;
    int width = 0;
    int needed = 0;
    WhenModal([&](QWidget*) {
        width = dlg.lvwFiles->columnWidth(1);
        // The needed width is the text's advance in the view's font plus 6 pixels; close ends the
        // modal loop without OK.
        needed = dlg.lvwFiles->fontMetrics().horizontalAdvance(dlg.Model()->CellText(1, 1)) + 6;
        dlg.close();
    });
    dlg.Execute(QStringLiteral("Files"), QStringLiteral("/base"), QString(), {}, rows);
    EXPECT_GE(width, needed);
}

} // namespace
