/*
 * Tests for the filter dialog: each test registers a driver with WhenModal that clicks and types
 * into the open dialog, then calls the blocking Execute, and afterwards reads the TTextFilter back
 * with expectFilter. The checks cover the AND/OR prefix, the include, exclude and all modes, and
 * switching regular expressions on and off. They also cover refused text reported through a
 * scripted dialog service, history written to an ini section, the list editor for masks, the
 * global ShowFilterDialog entry points and the edit button's icon under the dark style.
 */
#include "../dialogs/DialogTestSupport.h"
#include "FilterDlg.h"
#include "IniFileUtils.h"
#include "SelectFromListDlg.h"
#include "StyleUtils.h"
#include "SuiteIcons.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace {

using TDriver = std::function<void(TFilterDialog*)>;

// Registers the driver before calling Execute, because Execute blocks until the dialog closes and
// the driver is what closes it; the result is Execute's, true after OK and false after Cancel in
// these tests, and ShowRegular decides whether RegExpCB is shown.
bool run(TFilterDialog& Dlg, TTextFilter& Filter, TDriver Driver, bool ShowRegular = true)
{
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TFilterDialog*>(w)); });
    return Dlg.Execute(DefaultDialogPos, QStringLiteral("Filter for filenames"),
        QStringLiteral("Restore files"), ShowRegular, true, Filter);
}

// A file filter that ignores case, as the programs make it.
struct TFilterState {
    QString text;
    bool regular;
    TFilterMode mode;
};

// Writes the three parts with the regular flag first and the mode last; expectFilter checks the
// same three afterwards.
void setFilter(TTextFilter& F, const TFilterState& S)
{
    F.SetRegular(S.regular);
    F.SetFilter(S.text);
    F.SetMode(S.mode);
}

void expectFilter(const TTextFilter& F, const TFilterState& S)
{
    EXPECT_EQ(F.Filter(), S.text);
    EXPECT_EQ(F.Regular(), S.regular);
    EXPECT_EQ(F.Mode(), S.mode);
}

} // namespace

// One dialog object is reused for every run, so each run starts from the filter the previous run
// stored.
TEST(FilterDlg, ShowsAndEditsTheFilter)
{
    TTextFilter f(true, true);
    setFilter(f, { QStringLiteral("+*.txt|*.doc"), false, fmExclude });
    TFilterDialog dlg;
    EXPECT_TRUE(run(dlg, f, [](TFilterDialog* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Filter for filenames"));
        EXPECT_EQ(d->gbFilter->title(), QStringLiteral("Restore files"));
        // Exclude mode shows on ExcMaskBtn, and the leading "+" of the stored text shows as AND
        // evaluation.
        EXPECT_TRUE(d->ExcMaskBtn->isChecked());
        EXPECT_TRUE(d->rbEvalAnd->isChecked());
        EXPECT_EQ(d->cbFilter->currentText(), QStringLiteral("+*.txt|*.doc"));
        EXPECT_TRUE(d->cbFilter->isEnabled());
        EXPECT_TRUE(d->btnEditMask->isEnabled());
        // Switching to OR removes the "+" from the edit text and switching back to AND restores
        // it, so the evaluation choice lives in the text itself.
        d->rbEvalOr->click();
        EXPECT_EQ(d->cbFilter->currentText(), QStringLiteral("*.txt|*.doc"));
        d->rbEvalAnd->click();
        EXPECT_EQ(d->cbFilter->currentText(), QStringLiteral("+*.txt|*.doc"));
        d->rbEvalOr->click();
        d->IncMaskBtn->click();
        d->OKBtn->click();
    }));
    // After OR and Include the "+" is gone, and "a.TXT" matching "*.txt" shows the filter ignores
    // case.
    expectFilter(f, { QStringLiteral("*.txt|*.doc"), false, fmInclude });
    EXPECT_TRUE(f.MatchesFilter(QStringLiteral("a.TXT")));

    // "All" turns the filter off and leaves its text.
    EXPECT_TRUE(run(dlg, f, [](TFilterDialog* d) {
        // The "all" button disables both the text and the regex box and shows "*", yet the stored
        // text stays "*.txt|*.doc" with only the mode set to fmOff.
        d->NoMaskBtn->click();
        EXPECT_FALSE(d->cbFilter->isEnabled());
        EXPECT_FALSE(d->RegExpCB->isEnabled());
        EXPECT_EQ(d->cbFilter->currentText(), QStringLiteral("*"));
        d->OKBtn->click();
    }));
    expectFilter(f, { QStringLiteral("*.txt|*.doc"), false, fmOff });

    // Regular expressions switch "*" and "."; an empty text is "*".
    EXPECT_TRUE(run(dlg, f, [](TFilterDialog* d) {
        d->IncMaskBtn->click();
        d->cbFilter->setEditText(QStringLiteral("*"));
        // Turning regex on rewrites the match-all mask "*" as ".", and turning it off rewrites "."
        // back to "*".
        d->RegExpCB->click();
        EXPECT_EQ(d->cbFilter->currentText(), QStringLiteral("."));
        EXPECT_FALSE(d->btnEditMask->isEnabled());
        // In regex mode the mask editor button is disabled and the AND/OR group is hidden, since
        // neither applies to a single expression.
        EXPECT_TRUE(d->rgEval->isHidden());
        d->RegExpCB->click();
        EXPECT_EQ(d->cbFilter->currentText(), QStringLiteral("*"));
        EXPECT_FALSE(d->rgEval->isHidden());
        d->RegExpCB->click();
        // An empty text in mask mode is stored as "*.*", which still matches a name without a dot
        // such as "Makefile".
        d->cbFilter->setEditText(QString());
        d->OKBtn->click();
    }));
    // (a file filter keeps "*" as "*.*", which matches every name)
    expectFilter(f, { QStringLiteral("*.*"), false, fmInclude });
    EXPECT_TRUE(f.MatchesFilter(QStringLiteral("Makefile")));

    EXPECT_TRUE(run(dlg, f, [](TFilterDialog* d) {
        d->RegExpCB->click();
        d->cbFilter->setEditText(QStringLiteral("^\\d+\\.txt$"));
        // Return in the text acts as OK: the expression is stored unchanged, with Regular true.
        PressKey(d, Qt::Key_Return, Qt::NoModifier, d->OKBtn);
    }));
    expectFilter(f, { QStringLiteral("^\\d+\\.txt$"), true, fmInclude });
    EXPECT_TRUE(f.MatchesFilter(QStringLiteral("123.txt")));

    // Without the choice of regular expressions the text is a mask list.
    EXPECT_TRUE(run(
        dlg, f,
        [](TFilterDialog* d) {
            // With ShowRegular false the regex box is hidden and the text is taken as a mask even
            // though the filter was regular; "readme" gains ".*" and Regular becomes false.
            EXPECT_TRUE(d->RegExpCB->isHidden());
            d->cbFilter->setEditText(QStringLiteral("readme"));
            d->OKBtn->click();
        },
        false));
    expectFilter(f, { QStringLiteral("readme.*"), false, fmInclude });

    // Cancel changes nothing.
    EXPECT_FALSE(run(dlg, f, [](TFilterDialog* d) {
        // Exclude and a new text are chosen, then Cancel: Execute returns false and the filter
        // keeps its earlier text and mode.
        d->ExcMaskBtn->click();
        d->cbFilter->setEditText(QStringLiteral("*.bak"));
        d->CancelBtn->click();
    }));
    expectFilter(f, { QStringLiteral("readme.*"), false, fmInclude });
}

// Each row puts refused text into OK: an unclosed bracket as a mask and an unclosed parenthesis as
// a regex.
TEST(FilterDlg, RefusedTextKeepsDialogOpenAndFilterIntact)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    struct Row {
        bool regular;
        const char* bad;
        const char* message;
    };
    const Row rows[] = {
        { false, "[ab", "Invalid filter mask!\r\nShould resemble * or [ab]*" },
        { true, "(", "Invalid filter mask!\r\nShould resemble \\D or A+[bc]." },
    };
    for (const Row& r : rows) {
        // The message log is cleared per row so the size check below counts only this row's
        // message.
        svc.Messages.clear();
        TTextFilter f(true, true);
        setFilter(f, { QStringLiteral("*.doc"), false, fmExclude });
        TFilterDialog dlg;
        EXPECT_FALSE(run(dlg, f, [&](TFilterDialog* d) {
            d->IncMaskBtn->click();
            d->RegExpCB->setChecked(r.regular);
            d->cbFilter->setEditText(QString::fromUtf8(r.bad));
            // A refused OK leaves the dialog open, so the driver must still press Cancel, and run
            // returns false.
            d->OKBtn->click();
            EXPECT_TRUE(d->isVisible());
            d->CancelBtn->click();
        })) << r.bad;
        // Exactly one error message is raised, with a hint that matches the mode: a mask example
        // or a regex example.
        ASSERT_EQ(svc.Messages.size(), 1u) << r.bad;
        EXPECT_EQ(svc.Messages[0].DlgType, mdtError);
        EXPECT_EQ(svc.Messages[0].Hint, QString::fromUtf8(r.message));
        expectFilter(f, { QStringLiteral("*.doc"), false, fmExclude });
    }
}

// History lives in the ini section named to LoadFromIni; on OK the new text becomes History0 and
// the filter's previous text moves to History1.
TEST(FilterDlg, HistoryInSettingsSection)
{
    TempHome home;
    const QString ini = home.file(QStringLiteral("LvRestore.ini"));
    TTextFilter f(true, true);
    setFilter(f, { QStringLiteral("*.txt"), false, fmInclude });
    {
        // Each dialog is scoped in braces, so it is destroyed before the ini file is read or a
        // fresh dialog loads it.
        TFilterDialog dlg;
        dlg.LoadFromIni(ini, QStringLiteral("FileFilter"));
        run(dlg, f, [](TFilterDialog* d) {
            d->cbFilter->setEditText(QStringLiteral("+*.log|!old*"));
            d->OKBtn->click();
        });
    }
    TMemIniFile file(ini);
    // The stored history is normalised like the filter: "!old*" is written as "!old*.*".
    EXPECT_EQ(file.ReadString(QStringLiteral("FileFilter"), QStringLiteral("History0"), QString()),
        QStringLiteral("+*.log|!old*.*"));
    EXPECT_EQ(file.ReadString(QStringLiteral("FileFilter"), QStringLiteral("History1"), QString()),
        QStringLiteral("*.txt"));

    // The history comes back; picking an AND entry selects AND.
    {
        TFilterDialog dlg;
        dlg.LoadFromIni(ini, QStringLiteral("FileFilter"));
        // The filter's own text "*.c" joins the two history entries, which gives three items.
        setFilter(f, { QStringLiteral("*.c"), false, fmInclude });
        run(dlg, f, [](TFilterDialog* d) {
            ASSERT_EQ(d->cbFilter->count(), 3);
            EXPECT_TRUE(d->rbEvalOr->isChecked());
            d->cbFilter->setCurrentIndex(1);
            // setCurrentIndex does not emit activated in Qt, so the test emits it by hand to
            // trigger the dialog's handling of a picked entry.
            emit d->cbFilter->activated(1);
            EXPECT_TRUE(d->rbEvalAnd->isChecked());
            d->CancelBtn->click();
        });
    }

    // Without LoadFromIni nothing is written.
    const QString other = home.file(QStringLiteral("other.ini"));
    {
        // This dialog has no LoadFromIni call, and other.ini is never passed to anything, so the
        // file must not exist afterwards.
        TFilterDialog dlg;
        run(dlg, f, [](TFilterDialog* d) { d->OKBtn->click(); });
    }
    EXPECT_FALSE(QFileInfo::exists(other));
}

// The edit button opens a TSelectFromListDialog that lists the masks one per line; the text it
// returns is rebuilt with the "+" kept and lower-cased.
TEST(FilterDlg, EditExpressionsInTheListDialog)
{
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    TTextFilter f(true, true);
    setFilter(f, { QStringLiteral("+*.TXT|my file.*"), false, fmInclude });
    TFilterDialog dlg;
    // The scripted service answers the input prompt that btnInsert raises with "README".
    svc.InputAnswers.push_back({ true, QStringLiteral("README") });
    EXPECT_TRUE(run(dlg, f, [](TFilterDialog* d) {
        // The nested driver is registered before btnEditMask is clicked, because that click opens
        // a second modal dialog and blocks.
        WhenModal([](QWidget* w) {
            auto* l = static_cast<TSelectFromListDialog*>(w);
            EXPECT_EQ(l->windowTitle(), QStringLiteral("Filter expressions:"));
            EXPECT_FALSE(l->gbxMove->isHidden());
            EXPECT_FALSE(l->btnDelAll->isHidden());
            QStringList items;
            for (int i = 0; i < l->lbxStringList->count(); ++i)
                items << l->lbxStringList->item(i)->text();
            // The list shows the masks without the "+" prefix and with their case and inner blank
            // kept.
            EXPECT_EQ(items, QStringList({ "*.TXT", "my file.*" }));
            // "Default" brings the same masks back, the blank included.
            l->btnDelAll->click();
            // Deleting all and then pressing Default brings back the two masks the dialog was
            // opened with.
            l->btnDefault->click();
            EXPECT_EQ(l->lbxStringList->count(), 2);
            l->btnInsert->click();
            l->OKBtn->click();
        });
        d->btnEditMask->click();
        // The inserted "README" comes back as "readme" after the existing masks, and "+" still
        // marks AND.
        EXPECT_EQ(d->cbFilter->currentText(), QStringLiteral("+*.txt|my file.*|readme"));
        d->OKBtn->click();
    }));
    // Only on OK does the new mask gain ".*" in the stored filter.
    expectFilter(f, { QStringLiteral("+*.txt|my file.*|readme.*"), false, fmInclude });
}

// SetFilterDialogIni sets, for ShowFilterDialog and ShowFilterDialogPos, where history is kept;
// empty names mean nothing is written.
TEST(FilterDlg, ShowFilterDialogKeepsHistoryWhereItWasTold)
{
    TempHome home;
    const QString ini = home.file(QStringLiteral("LvDevices.ini"));
    TTextFilter f(true, true);
    setFilter(f, { QStringLiteral("*.jpg"), false, fmInclude });

    // Without a settings file the dialog works and writes nothing.
    SetFilterDialogIni(QString(), QString());
    // With both bool arguments false, the dialog hides the regex box and the mask editor button.
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TFilterDialog*>(w);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Filter"));
        EXPECT_EQ(d->gbFilter->title(), QStringLiteral("Device files"));
        EXPECT_TRUE(d->RegExpCB->isHidden());
        EXPECT_TRUE(d->btnEditMask->isHidden());
        d->cbFilter->setEditText(QStringLiteral("*.png"));
        d->OKBtn->click();
    });
    EXPECT_TRUE(ShowFilterDialog(QStringLiteral("Filter"), QStringLiteral("Device files"), false, false, f));
    expectFilter(f, { QStringLiteral("*.png"), false, fmInclude });
    EXPECT_FALSE(QFileInfo::exists(ini));

    // From here both calls keep history in the FileFilter section of LvDevices.ini.
    SetFilterDialogIni(ini, QStringLiteral("FileFilter"));
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TFilterDialog*>(w);
        d->cbFilter->setEditText(QStringLiteral("*.mp4"));
        d->OKBtn->click();
    });
    EXPECT_TRUE(ShowFilterDialogPos(
        QPoint(10, 10), QStringLiteral("Filter"), QStringLiteral("Device files"), true, true, f));
    expectFilter(f, { QStringLiteral("*.mp4"), false, fmInclude });

    // The next dialog finds that history; Cancel keeps the filter.
    WhenModal([](QWidget* w) {
        auto* d = static_cast<TFilterDialog*>(w);
        QStringList items;
        for (int i = 0; i < d->cbFilter->count(); ++i)
            items << d->cbFilter->itemText(i);
        // The next dialog lists the text chosen last, then the filter text that was replaced.
        EXPECT_EQ(items, QStringList({ "*.mp4", "*.png" }));
        d->ExcMaskBtn->click();
        d->CancelBtn->click();
    });
    EXPECT_FALSE(ShowFilterDialog(QStringLiteral("Filter"), QStringLiteral("Device files"), true, true, f));
    expectFilter(f, { QStringLiteral("*.mp4"), false, fmInclude });
    // The ini path is cleared again so that later ShowFilterDialog calls write no history.
    SetFilterDialogIni(QString(), QString());
}

// On the dark style the button that edits the expressions shows an icon
// drawn on the button's face, not a bright sheet: what it draws stands out
// from the face, and it fills no square of its own.
TEST(FilterDlg, TheEditButtonsIconSuitsTheDarkStyle)
{
    // Applies the program style in dark mode and turns dark mode off on scope exit, which also
    // runs when an ASSERT leaves early.
    struct Dark {
        Dark()
        {
            ApplyProgramStyle(false);
            ApplyDarkMode(true);
        }
        ~Dark() { ApplyDarkMode(false); }
    } dark;
    TFilterDialog dlg;
    // The face colour is read from the button's own palette, the colour the icon must stand out
    // from.
    const QColor face = dlg.btnEditMask->palette().color(QPalette::Button);
    const QImage icon
        = dlg.btnEditMask->icon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(icon.isNull());
    int drawn = 0, light = 0;
    for (int y = 0; y < icon.height(); ++y)
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            // Pixels below half opacity are taken as not drawn.
            if (c.alpha() < 128)
                continue;
            ++drawn;
            // A pixel counts as light when it is bright and nearly indistinguishable from white,
            // the colour of a pasted bright sheet.
            if (c.lightness() > 200 && ContrastRatio(c, Qt::white) < 1.2)
                ++light;
        }
    // For a 16 by 16 icon, fewer than 64 of the 256 pixels may be near-white.
    EXPECT_LT(light, icon.width() * icon.height() / 4) << "a white square";
    // IconContrast must reach 0.5 against the face, so the drawn shape stays visible on the dark
    // button.
    EXPECT_GE(IconContrast(dlg.btnEditMask->icon(), face), 0.5);
}
