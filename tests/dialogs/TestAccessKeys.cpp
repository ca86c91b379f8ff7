/*
 * Tests of the access-key helpers and of AccessKeys::Assign, which marks one letter in each
 * caption of a window. Each test builds a window of real widgets and compares the captions with
 * exact strings after one of two steps: Assign is called directly, or TAccessKeysInstalled is in
 * place while the window shows and processes events. Together the expectations fix several rules:
 * the order in which letters are chosen, which controls are skipped, that tab pages may share
 * letters, and that keys stay the same across repeated runs, changes of state and new instances of
 * the same window. The last test builds each dialog of its list in each language of
 * AccessKeyLanguageCodes and passes it to ExpectAccessKeys.
 */
#include "AccessKeyTestSupport.h"
#include "AccessKeys.h"
#include "CharTableDlg.h"
#include "DialogTestSupport.h"
#include "EditHistListDlg.h"
#include "InpText.h"
#include "InputString.h"
#include "MemoDlg.h"
#include "NewPwdDlg.h"
#include "PhDlg.h"
#include "PwdDlg.h"
#include "SelectDlg.h"
#include "SelectFromListDlg.h"
#include "ShellDirDlg.h"
#include "ShowMemo.h"
#include "ShowMessageDlg.h"
#include "StatWind.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include <vector>

#include <functional>
#include <memory>

namespace {

TEST(AccessKeys, CaptionsReadAndMarked)
{
    // Each row gives a caption, the key Mnemonic must read from it (null when there is none) and
    // the caption with its marks removed. "&&" is a literal ampersand and a '&' at the end marks
    // nothing. The expected keys are lowercase, so "A && &B" yields 'b'.
    struct Row {
        const char* text;
        QChar key;
        const char* plain;
    };
    const Row rows[] = {
        { "&Close", u'c', "Close" },
        { "Save &As", u'a', "Save As" },
        { "Copy && paste", QChar(), "Copy & paste" },
        { "A && &B", u'b', "A & B" },
        { "Trailing &", QChar(), "Trailing " },
        { "", QChar(), "" },
    };
    for (const Row& r : rows) {
        const QString text = QString::fromUtf8(r.text);
        EXPECT_EQ(AccessKeys::Mnemonic(text), r.key) << r.text;
        EXPECT_EQ(AccessKeys::PlainCaption(text), QString::fromUtf8(r.plain)) << r.text;
    }
    // The mark goes before the shown character; a literal '&' stays one.
    EXPECT_EQ(
        AccessKeys::WithMnemonicAt(QStringLiteral("Copy && paste"), 7), QStringLiteral("Copy && &paste"));
    // The position counts characters of the plain caption. In "Open file", index 5 is 'f'. The old
    // mark on 'O' is dropped, so only one mark remains. In the line above, "Copy & paste" puts
    // index 7 on the second 'p'.
    EXPECT_EQ(AccessKeys::WithMnemonicAt(QStringLiteral("&Open file"), 5), QStringLiteral("Open &file"));
}

// A window of captions that clash: the same first letters, a key named
// twice, a label with and one without a control, a literal '&'.
struct TClashWindow {
    // Declared first, so it is constructed before the member initialisers that pass &Window as
    // parent; it owns all nine controls and deletes them with itself.
    QWidget Window;
    QPushButton* Start = new QPushButton(QStringLiteral("Start"), &Window);
    QPushButton* Stop = new QPushButton(QStringLiteral("Stop"), &Window);
    QPushButton* Save = new QPushButton(QStringLiteral("&Save"), &Window);
    QCheckBox* Silent = new QCheckBox(QStringLiteral("&Silent"), &Window);
    QLabel* Name = new QLabel(QStringLiteral("Name:"), &Window);
    QLineEdit* Edit = new QLineEdit(&Window);
    QLabel* Path = new QLabel(QStringLiteral("/home/user/Names"), &Window);
    QGroupBox* Group = new QGroupBox(QStringLiteral("Sizes && times"), &Window);
    QPushButton* Dots = new QPushButton(QStringLiteral("..."), &Window);

    TClashWindow()
    {
        auto* l = new QVBoxLayout(&Window);
        for (QWidget* w :
            std::initializer_list<QWidget*> { Start, Stop, Save, Silent, Name, Edit, Path, Group, Dots })
            l->addWidget(w);
        // The buddy gives the "Name:" label a control to reach. Path has no buddy and holds data,
        // so it must keep its text.
        Name->setBuddy(Edit);
    }
};

TEST(AccessKeys, EveryCaptionGetsALetterOfItsOwn)
{
    TClashWindow w;
    AccessKeys::Assign(&w.Window);
    // The first key named keeps it; the second gives it up.
    EXPECT_EQ(w.Save->text(), QStringLiteral("&Save"));
    // Silent also names 'S', but Save comes before it in the layout. So Silent is expected to drop
    // its mark and get another letter, which is why only its plain caption is checked.
    EXPECT_EQ(AccessKeys::PlainCaption(w.Silent->text()), QStringLiteral("Silent"));
    QString keys;
    // These six captions must each carry a key, and no key may repeat. Path and Dots are left out
    // because they must stay unmarked, and the line edit has no caption.
    for (const QString& t : { w.Start->text(), w.Stop->text(), w.Save->text(), w.Silent->text(),
             w.Name->text(), w.Group->title() }) {
        const QChar k = AccessKeys::Mnemonic(t);
        ASSERT_FALSE(k.isNull()) << t.toStdString();
        EXPECT_FALSE(keys.contains(k)) << t.toStdString();
        keys += k;
    }
    // Word starts first, then the other letters; a literal '&' stays one.
    EXPECT_EQ(w.Start->text(), QStringLiteral("S&tart"));
    EXPECT_EQ(w.Stop->text(), QStringLiteral("St&op"));
    EXPECT_EQ(w.Group->title(), QStringLiteral("Si&zes && times"));
    // Data and captions without letters stay as they are.
    EXPECT_EQ(w.Path->text(), QStringLiteral("/home/user/Names"));
    EXPECT_EQ(w.Dots->text(), QStringLiteral("..."));

    // Running again changes nothing.
    const QString stop = w.Stop->text();
    // A caption that already carries a key no other caption uses must keep it, so a second run
    // leaves every caption unchanged.
    AccessKeys::Assign(&w.Window);
    EXPECT_EQ(w.Stop->text(), stop);
}

TEST(AccessKeys, ACaptionWithoutAFreeLetterGoesWithoutAKey)
{
    QWidget window;
    auto* l = new QVBoxLayout(&window);
    // Twenty-six one-letter buttons use up every letter from A to Z, so no letter is left for the
    // captions added after them.
    for (char c = 'A'; c <= 'Z'; ++c)
        l->addWidget(new QPushButton(QString(QChar(c)), &window));
    auto* last = new QPushButton(QStringLiteral("Zoo && more"), &window);
    l->addWidget(last);
    // Digits and what stands in brackets never carry a key.
    auto* year = new QPushButton(QStringLiteral("2010 (e.g. 2010)"), &window);
    l->addWidget(year);
    AccessKeys::Assign(&window);
    // With no free letter, the caption stays exactly as given, with its "&&" untouched.
    EXPECT_EQ(last->text(), QStringLiteral("Zoo && more"));
    EXPECT_EQ(year->text(), QStringLiteral("2010 (e.g. 2010)"));
    // Given again, nothing grows.
    AccessKeys::Assign(&window);
    // A second run must neither add a mark nor double the literal ampersand.
    EXPECT_EQ(last->text(), QStringLiteral("Zoo && more"));

    // A fresh window with all letters free. "Yes" takes 'y', so "Year" falls back to its next
    // letter 'e' and never to a character inside "(e.g. 2010)".
    QWidget other;
    auto* lo = new QVBoxLayout(&other);
    auto* ylabel = new QCheckBox(QStringLiteral("Yes"), &other);
    auto* example = new QCheckBox(QStringLiteral("Year (e.g. 2010)"), &other);
    lo->addWidget(ylabel);
    lo->addWidget(example);
    AccessKeys::Assign(&other);
    EXPECT_EQ(ylabel->text(), QStringLiteral("&Yes"));
    EXPECT_EQ(example->text(), QStringLiteral("Y&ear (e.g. 2010)"));
}

TEST(AccessKeys, OkCancelAndTheDefaultButtonKeepTheirOwnKeyOrNone)
{
    TLvDialog dialog;
    auto* l = new QVBoxLayout(&dialog);
    QPushButton* ok = dialog.NewButton(&dialog, QStringLiteral("OKBtn"), QStringLiteral("OK"), mrOk);
    QPushButton* cancel = dialog.NewButton(&dialog, QStringLiteral("CancelBtn"), QStringLiteral("Cancel"), mrCancel);
    QPushButton* done = dialog.NewButton(&dialog, QStringLiteral("Done"), QStringLiteral("Done"));
    QPushButton* yes = dialog.NewButton(&dialog, QStringLiteral("Yes"), QStringLiteral("&Yes"), mrYes);
    auto* other = new QPushButton(QStringLiteral("Options"), &dialog);
    // The default button is expected to go without a key, just like the buttons tagged mrOk and
    // mrCancel; "Yes" keeps the '&Y' it was given.
    dialog.SetDefaultButton(done);
    for (QWidget* w : std::initializer_list<QWidget*> { ok, cancel, done, yes, other })
        l->addWidget(w);
    AccessKeys::Assign(&dialog);
    EXPECT_EQ(ok->text(), QStringLiteral("OK"));
    EXPECT_EQ(cancel->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(done->text(), QStringLiteral("Done"));
    EXPECT_EQ(yes->text(), QStringLiteral("&Yes"));
    // The letters they leave are free for the others.
    EXPECT_EQ(other->text(), QStringLiteral("&Options"));
}

TEST(AccessKeys, HiddenControlsCountOptedOutAndOtherWindowsAreLeftAlone)
{
    QWidget window;
    auto* shown = new QPushButton(QStringLiteral("Open"), &window);
    auto* hidden = new QPushButton(QStringLiteral("Options"), &window);
    hidden->hide();
    auto* data = new QPushButton(QStringLiteral("Profile one"), &window);
    // The NoAccessKey property opts this control out, so Assign must leave its caption as written.
    data->setProperty(AccessKeys::NoAccessKey, true);
    // A label of a value shown beside it has nothing for a key to reach.
    auto* caption = new QLabel(QStringLiteral("Manufacturer:"), &window);
    caption->setBuddy(new QLabel(QStringLiteral("Pixel 7"), &window));
    // The dialog is a window of its own, even though the outer window is its parent. Its button is
    // outside the outer window's keys and must stay unmarked.
    QDialog child(&window);
    auto* inner = new QPushButton(QStringLiteral("Inner"), &child);
    AccessKeys::Assign(&window);
    EXPECT_EQ(shown->text(), QStringLiteral("&Open"));
    // Hidden now, it has its key for when it shows.
    EXPECT_EQ(hidden->text(), QStringLiteral("O&ptions"));
    EXPECT_EQ(data->text(), QStringLiteral("Profile one"));
    EXPECT_EQ(caption->text(), QStringLiteral("Manufacturer:"));
    EXPECT_EQ(inner->text(), QStringLiteral("Inner"));
}

TEST(AccessKeys, PagesShownApartMayShareButNotWithWhatSurroundsThem)
{
    QWidget window;
    auto* l = new QVBoxLayout(&window);
    auto* close = new QPushButton(QStringLiteral("Close"), &window);
    auto* tabs = new QTabWidget(&window);
    auto* first = new QWidget;
    auto* second = new QWidget;
    auto* copy = new QPushButton(QStringLiteral("Copy"), first);
    auto* cut = new QPushButton(QStringLiteral("Cut"), second);
    // Tab titles count as captions. "General" takes 'g'; "Gear" finds 'g' used and takes 'e'.
    tabs->addTab(first, QStringLiteral("General"));
    tabs->addTab(second, QStringLiteral("Gear"));
    l->addWidget(close);
    l->addWidget(tabs);
    AccessKeys::Assign(&window);
    EXPECT_EQ(close->text(), QStringLiteral("&Close"));
    // Both pages take 'o' and 'u': 'c' is the window's, and they never show
    // together.
    EXPECT_EQ(copy->text(), QStringLiteral("C&opy"));
    EXPECT_EQ(cut->text(), QStringLiteral("C&ut"));
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("&General"));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("G&ear"));
}

// A window that shows one of two sets of controls by a choice, as LvDevices'
// time slot does, with captions that compete for the same letters.
struct TStatesWindow {
    QWidget Window;
    QList<QWidget*> Controls;
    // Second exists before the constructor body, so its layout and check boxes can be built there.
    // It is hidden at the end of the constructor, so only the five buttons show at first.
    QWidget* Second = new QWidget(&Window);

    TStatesWindow()
    {
        auto* l = new QVBoxLayout(&Window);
        for (const char* t : { "Devices", "Directories", "Files", "Folder", "Destination" })
            add(new QPushButton(QString::fromLatin1(t), &Window), l);
        auto* sl = new QVBoxLayout(Second);
        for (const char* t : { "Days", "From", "To", "Period", "Date" })
            add(new QCheckBox(QString::fromLatin1(t), Second), sl);
        l->addWidget(Second);
        Second->hide();
    }
    void add(QWidget* W, QVBoxLayout* L)
    {
        // Object names c0 to c9 identify each control the same way in every instance of the
        // window.
        W->setObjectName(QStringLiteral("c%1").arg(Controls.size()));
        Controls << W;
        L->addWidget(W);
    }
};

TEST(AccessKeys, KeysStayPutThroughStatesAndAreAlikeAtEveryStart)
{
    // The test never calls Assign itself. Showing and activating the window, then processing
    // events, is what must give the keys and keep them.
    const TAccessKeysInstalled installed;
    TStatesWindow a;
    a.Window.show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    const QMap<QString, QString> before = CaptionsOf(&a.Window);
    // The other state shows: nothing moves, and the keys of what shows
    // together differ.
    a.Second->show();
    a.Window.activateWindow();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    // Showing Second must not move any key, and the hidden check boxes must already have had their
    // keys before they showed.
    EXPECT_EQ(CaptionsOf(&a.Window), before);
    QString keys;
    for (QWidget* w : a.Controls) {
        // Each control is a QPushButton or a QCheckBox, so the cast to QAbstractButton holds. Once
        // Second shows, all ten controls are visible together, and any keys they carry must
        // differ.
        const QChar k = AccessKeys::Mnemonic(static_cast<QAbstractButton*>(w)->text());
        if (k.isNull())
            continue;
        EXPECT_FALSE(keys.contains(k)) << static_cast<QAbstractButton*>(w)->text().toStdString();
        keys += k;
    }

    // Another start: the same window made again, its controls elsewhere in
    // memory, gets the same keys.
    std::vector<std::unique_ptr<QWidget>> ballast;
    // These fifty widgets stay alive until the test ends, so the widgets of b are allocated
    // elsewhere. If the choice depended on addresses, b would end up with keys other than a's.
    for (int i = 0; i < 50; ++i)
        ballast.push_back(std::make_unique<QPushButton>());
    TStatesWindow b;
    b.Window.show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    // b is compared with a's captions from before Second was shown.
    EXPECT_EQ(CaptionsOf(&b.Window), before);
}

// A wizard as the task wizard is built: a page of settings and a schedule
// page whose step pages follow a choice, the monthly one with more captions
// than letters, and controls the choices enable and disable.
struct TWizardWindow {
    QWidget Window;
    QStackedWidget* Main = new QStackedWidget(&Window);
    // Set in the constructor; null until then.
    QStackedWidget* Steps = nullptr;
    QList<QRadioButton*> Cycle;
    QCheckBox* Random = nullptr;
    QWidget* RandomPanel = nullptr;
    QPushButton* Back = nullptr;

    TWizardWindow()
    {
        auto* l = new QVBoxLayout(&Window);
        l->addWidget(Main);
        auto* program = named(new QWidget, "tsProgram");
        auto* pl = new QVBoxLayout(program);
        for (const char* t : { "No splash screen", "Parallel tasks", "Status window", "Log mode" })
            pl->addWidget(named(new QCheckBox(QString::fromLatin1(t), program), t));
        Main->addWidget(program);
        auto* schedule = named(new QWidget, "tsSchedule");
        auto* sl = new QHBoxLayout(schedule);
        auto* cycle = named(new QGroupBox(QStringLiteral("Perform this task:"), schedule), "rgCycle");
        auto* cl = new QVBoxLayout(cycle);
        for (const char* t : { "Daily", "Weekly", "Monthly" }) {
            auto* r = named(new QRadioButton(QString::fromLatin1(t), cycle), t);
            cl->addWidget(r);
            Cycle << r;
        }
        sl->addWidget(cycle);
        Steps = named(new QStackedWidget(schedule), "pcSteps");
        sl->addWidget(Steps);
        Main->addWidget(schedule);
        // step builds one page of check boxes in a grid four columns wide and puts an "Advanced
        // settings ..." button on row 5. It then appends the page to Steps, so pages 0, 1 and 2
        // match the Daily, Weekly and Monthly radio buttons by index.
        const auto step = [&](const char* Name, QStringList Captions) {
            auto* page = named(new QWidget, Name);
            auto* grid = new QGridLayout(page);
            int i = 0;
            for (const QString& c : Captions) {
                // Each box is named by its page and caption, for example "tsWeeklyMonday".
                auto* box = named(new QCheckBox(c, page), qPrintable(QString::fromLatin1(Name) + c));
                // Captions fill the grid four per row. The 14 monthly captions take rows 0 to 3,
                // so row 3 holds "Nov" and "Dec".
                grid->addWidget(box, i / 4, i % 4);
                ++i;
            }
            grid->addWidget(
                named(new QPushButton(QStringLiteral("Advanced settings ..."), page), "btAdv"), 5, 0);
            Steps->addWidget(page);
            return page;
        };
        step("tsDaily", { QStringLiteral("Every day"), QStringLiteral("Every") });
        QWidget* weekly = step("tsWeekly",
            { QStringLiteral("Monday"), QStringLiteral("Tuesday"), QStringLiteral("Wednesday"),
                QStringLiteral("Thursday"), QStringLiteral("Friday"), QStringLiteral("Saturday"),
                QStringLiteral("Sunday") });
        // The panel starts disabled and follows Random's tick, so a single click on Random changes
        // an enabled state.
        RandomPanel = named(new QWidget(weekly), "paRandom");
        Random = named(new QCheckBox(QStringLiteral("Random delay"), weekly), "cbRandom");
        auto* rl = new QHBoxLayout(RandomPanel);
        rl->addWidget(named(new QCheckBox(QStringLiteral("Minutes"), RandomPanel), "cbMinutes"));
        // The cast holds because step gave each page a QGridLayout. Row 6 lies below the weekday
        // boxes on rows 0 and 1 and the button on row 5.
        static_cast<QGridLayout*>(weekly->layout())->addWidget(Random, 6, 0);
        static_cast<QGridLayout*>(weekly->layout())->addWidget(RandomPanel, 6, 1);
        RandomPanel->setEnabled(false);
        QObject::connect(Random, &QCheckBox::toggled, RandomPanel, &QWidget::setEnabled);
        step("tsMonthly",
            { QStringLiteral("Days:"), QStringLiteral("On:"), QStringLiteral("Jan"), QStringLiteral("Feb"),
                QStringLiteral("Mar"), QStringLiteral("Apr"), QStringLiteral("May"), QStringLiteral("Jun"),
                QStringLiteral("Jul"), QStringLiteral("Aug"), QStringLiteral("Sep"), QStringLiteral("Oct"),
                QStringLiteral("Nov"), QStringLiteral("Dec") });
        // Radio button i shows step page i only through clicked, so click() in the test changes
        // pages the way a user would.
        for (int i = 0; i < Cycle.size(); ++i)
            QObject::connect(
                Cycle[i], &QRadioButton::clicked, Steps, [this, i] { Steps->setCurrentIndex(i); });
        auto* buttons = new QHBoxLayout;
        Back = named(new QPushButton(QStringLiteral("Back"), &Window), "btnBack");
        Back->setEnabled(false);
        buttons->addWidget(Back);
        buttons->addWidget(named(new QPushButton(QStringLiteral("Next"), &Window), "btnNext"));
        buttons->addWidget(named(new QPushButton(QStringLiteral("Cancel"), &Window), "btnCancel"));
        l->addLayout(buttons);
    }
    template <class T> static T* named(T* W, const char* Name)
    {
        W->setObjectName(QString::fromLatin1(Name));
        return W;
    }
};

// The keys of a wizard are chosen once, from the captions of all its pages
// and of its disabled controls, and stay put while its pages change by its
// own choices and while its controls are disabled and enabled; no two
// controls shown together share one.
TEST(AccessKeys, AWizardKeepsItsKeysAcrossPagesAndEnabledStates)
{
    const TAccessKeysInstalled installed;
    TWizardWindow w;
    w.Window.show();
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
    // The captions as first shown, with the settings page current. Each later state is compared
    // with them, and MovedKeys must report nothing.
    const QList<TShownCaption> first = CaptionsByControl(&w.Window);
    const auto settle = [&] {
        // As when a dialog the wizard opened has closed: the window is
        // activated again and gives its keys once more.
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
        AccessKeys::Assign(&w.Window);
    };
    // Index 1 is the schedule page. Steps stays on its first page, Daily, until a radio button is
    // clicked.
    w.Main->setCurrentIndex(1);
    settle();
    EXPECT_EQ(MovedKeys(first, CaptionsByControl(&w.Window)), QStringList());
    // Monthly, Weekly, Daily and Monthly again, so each step page shows and one of them shows
    // twice.
    for (QRadioButton* r : { w.Cycle[2], w.Cycle[1], w.Cycle[0], w.Cycle[2] }) {
        r->click();
        settle();
        EXPECT_EQ(MovedKeys(first, CaptionsByControl(&w.Window)), QStringList()) << r->text().toStdString();
    }
    // On the weekly page, ticking Random enables the panel and Back becomes enabled: two enabled
    // states change before the next comparison.
    w.Cycle[1]->click();
    w.Random->click();
    w.Back->setEnabled(true);
    settle();
    EXPECT_EQ(MovedKeys(first, CaptionsByControl(&w.Window)), QStringList());
    ExpectAccessKeys(&w.Window, QStringLiteral("wizard"));
}

TEST(AccessKeys, ACaptionChangedKeepsItsLetterWhereItCan)
{
    QWidget window;
    auto* l = new QVBoxLayout(&window);
    auto* start = new QPushButton(QStringLiteral("Start"), &window);
    auto* save = new QPushButton(QStringLiteral("Save"), &window);
    l->addWidget(start);
    l->addWidget(save);
    AccessKeys::Assign(&window);
    // Start comes first in the layout and takes 's', so Save falls back to its next letter 'a'.
    EXPECT_EQ(start->text(), QStringLiteral("&Start"));
    EXPECT_EQ(save->text(), QStringLiteral("S&ave"));
    // After the caption changes to "Stop", 's' is still free for this button, so the new caption
    // gets that letter. Save keeps 'a'.
    start->setText(QStringLiteral("Stop"));
    AccessKeys::Assign(&window);
    EXPECT_EQ(start->text(), QStringLiteral("&Stop"));
    EXPECT_EQ(save->text(), QStringLiteral("S&ave"));
}

// The dialogs of the kit, each as it opens, in English and in German.
TEST(AccessKeys, DialogKitWindowsInBothLanguages)
{
    // Installed before anything shows, as the programs do.
    const TAccessKeysInstalled keys;
    using TMake = std::function<std::unique_ptr<QWidget>()>;
    // Each entry pairs a name for the failure message with a factory, so each dialog is built
    // fresh inside the language pass that checks it.
    const QList<std::pair<const char*, TMake>> dialogs = {
        { "message", [] { return std::make_unique<TShowMsgDialog>(); } },
        { "new password", [] { return std::make_unique<TNewPwdDialog>(); } },
        { "history list", [] { return std::make_unique<TEditHistListDialog>(); } },
        { "password", [] { return std::make_unique<TPasswordDialog>(); } },
        { "input string", [] { return std::make_unique<TInputStringDialog>(); } },
        { "select from list", [] { return std::make_unique<TSelectFromListDialog>(); } },
        { "folder", [] { return std::make_unique<TShellDirDialog>(); } },
        { "input text", [] { return std::make_unique<TInputTextDialog>(); } },
        { "placeholders", [] { return std::make_unique<TPlaceHolderDialog>(); } },
        { "find", [] { return std::make_unique<TFindDialog>(nullptr); } },
        { "text viewer", [] { return std::make_unique<TShowTextDialog>(); } },
        { "memo", [] { return std::make_unique<TMemoDialog>(); } },
        { "characters", [] { return std::make_unique<TCharTableDialog>(); } },
        { "status", [] { return std::make_unique<TStatusWindow>(); } },
    };
    for (const QString& lang : AccessKeyLanguageCodes) {
        // It is held for one pass of the loop, so each dialog of that pass is built while this
        // language is in effect.
        const TAccessKeyLanguage language(QStringLiteral("LvRestore"), lang);
        for (const auto& [name, make] : dialogs) {
            // The dialog is checked just after it is built, without being shown, and it is
            // destroyed at the end of the iteration.
            const std::unique_ptr<QWidget> d = make();
            ExpectAccessKeys(d.get(), lang + u' ' + QString::fromUtf8(name));
        }
        // The choice dialog's buttons are made for each question.
        TSelectDialog select;
        // The select dialog's buttons exist only once Execute has built them, so the check runs
        // when the dialog is modal. Closing the dialog lets Execute return and the loop go on.
        WhenModal([&](QWidget* w) {
            ExpectAccessKeys(w, lang + QStringLiteral(" select"));
            w->close();
        });
        select.Execute(DefaultDialogPos, QStringLiteral("Title"), QStringLiteral("Which one?"),
            mtConfirmation, 0, { QStringLiteral("Keep"), QStringLiteral("Replace") },
            QStringLiteral("Do not ask again"), 0, 0, QString());
    }
}

} // namespace
