/*
 * Builds and runs the desktop shortcut dialog. Execute fills the fields from the caller's values,
 * lists the automatic backups and sets defaults, then lets ParseOptions overwrite those defaults
 * from the option string. On OK it hands back the edited texts, the chosen automatic backup and
 * the string rebuilt by BuildOptions. Options reads only the controls plus ActErr and FOpt, which
 * ParseOptions fills, so unhandled options and the error mask pass through unchanged. ShowTasks
 * and cbParallelClick decide which controls show, and ParseOptions depends on that visibility. The
 * three EditDesktopShortcut functions each end in a dialog created for one call.
 */
#include "DesktopIconDlg.h"

#include "BuConsts.h"
#include "ErrorActionDlg.h"
#include "ExtSysUtils.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "PhDlg.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "SuiteIcons.h"
#include "WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

// Upper limit in pixels for the automatic backup list's fixed width set in Execute.
constexpr int MaxAutoTaskWidth = 201;

// The status windows in the order of the status group.
const int StatusItems[] = { swNotVisible, swCloseAuto, swWaitPrompt, swWaitOnErrors, swSilent };

// Maps a status window mode to its row in rgStatus. A mode not in StatusItems gives row 1, which
// is swCloseAuto's place, so an unknown value shows as the default.
int statusItem(int StatusWindow)
{
    // Linear search over the five entries; the position found is the radio group's item index.
    const int* item = std::find(std::begin(StatusItems), std::end(StatusItems), StatusWindow);
    return item == std::end(StatusItems) ? 1 : int(item - std::begin(StatusItems));
}

// The items of a comma list ("1: Daily,\"2: Mon, Wed\"").
QStringList commaItems(QString Text)
{
    // The loop ends only when Text is empty, so each call of ReadNextQuotedItem must take one item
    // off the front of Text, which is passed by value and consumed here.
    QStringList items;
    while (!Text.isEmpty())
        items << ReadNextQuotedItem(Text, u',', u'"');
    return items;
}

} // namespace

// Lays out the name and description edits, the task line with its automatic backup picker, the
// action group, the status group with its check boxes, and the OK and Cancel row.
TDesktopIconDialog::TDesktopIconDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("DesktopIconDialog"));
    auto* layout = new QVBoxLayout(this);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    // Puts the label on Row and its edit on Row + 1, both across two columns, so each call uses
    // two grid rows; this is why the callers pass 0 and 2.
    const auto labelled = [&](const char* Name, const QString& Caption, int Row) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QLatin1String(Name));
        auto* l = new QLabel(Caption, this);
        l->setBuddy(e);
        grid->addWidget(l, Row, 0, 1, 2);
        grid->addWidget(e, Row + 1, 0, 1, 2);
        return e;
    };
    // Rows 0 and 1.
    edShortcut = labelled("edShortcut", Tr("Name of desktop shortcut:"), 0);
    // Rows 2 and 3; the task caption follows on row 4.
    edDescription = labelled("edDescription", Tr("Description:"), 2);
    edTasks = new QLineEdit(this);
    edTasks->setObjectName(QStringLiteral("edTasks"));
    // The task text is built by ShowTasks or cbAutoTaskCloseUp, never typed.
    edTasks->setReadOnly(true);
    auto* laTasks = new QLabel(Tr("Tasks to be executed:"), this);
    laTasks->setBuddy(edTasks);
    grid->addWidget(laTasks, 4, 0, 1, 2);
    grid->addWidget(edTasks, 5, 0);
    // Sits in column 1 beside the task field and only opens the cbAutoTask popup.
    btAutoTask = new QToolButton(this);
    btAutoTask->setObjectName(QStringLiteral("btAutoTask"));
    btAutoTask->setIcon(SuiteIcon(QStringLiteral("go-down")));
    btAutoTask->setToolTip(Tr("Select automatic task"));
    grid->addWidget(btAutoTask, 5, 1);
    cbAutoTask = new QComboBox(this);
    cbAutoTask->setObjectName(QStringLiteral("cbAutoTask"));
    // The list takes no focus: it is reached through btAutoTask, which clears its choice before
    // showing it.
    cbAutoTask->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(cbAutoTask, 6, 0, 1, 2, Qt::AlignRight);
    layout->addLayout(grid);

    auto* middle = new QHBoxLayout;
    gbAction = new QGroupBox(Tr("Action after backup"), this);
    gbAction->setObjectName(QStringLiteral("gbAction"));
    auto* actions = new QVBoxLayout(gbAction);
    actions->setSpacing(2);
    // Each button is made a child of gbAction, so Qt keeps them mutually exclusive. Every click
    // passes the button itself to rbActionClick.
    const auto radio = [&](const char* Name, const QString& Caption) {
        auto* b = new QRadioButton(Caption, gbAction);
        b->setObjectName(QLatin1String(Name));
        actions->addWidget(b);
        connect(b, &QRadioButton::clicked, this, [this, b] { rbActionClick(b); });
        return b;
    };
    // The creation order must stay the order of actionButtons and of TDesktopIconAction, because
    // Options and ParseOptions convert by position.
    rbNone = radio("rbNone", Tr("None"));
    rbStandby = radio("rbStandby", Tr("Sleep"));
    rbHibernate = radio("rbHibernate", Tr("Hibernate"));
    rbLogoff = radio("rbLogoff", Tr("Logoff"));
    rbRestart = radio("rbRestart", Tr("Restart"));
    rbShutdown = radio("rbShutdown", Tr("Shutdown"));
    // Both end in a plain power-off here: offered only to show a shortcut
    // that already names one, and marked as such.
    const QString unavailable = u' ' + Tr("(not available on this system)");
    rbLockDown = radio("rbLockDown", Tr("Lock and shutdown") + unavailable);
    rbHybridDown = radio("rbHybridDown", Tr("Hybrid shutdown") + unavailable);
    // Hidden until ParseOptions finds one of these two actions in the incoming string.
    rbLockDown->hide();
    rbHybridDown->hide();
    cbAction = new QCheckBox(Tr("Action changeable by user"), gbAction);
    cbAction->setObjectName(QStringLiteral("cbAction"));
    actions->addSpacing(4);
    actions->addWidget(cbAction);
    actions->addStretch(1);
    middle->addWidget(gbAction);

    auto* right = new QVBoxLayout;
    // The five captions must stay in the order of StatusItems, because statusItem and Options
    // translate by position.
    rgStatus = new TPhRadioGroup(Tr("Status window"),
        { Tr("Not visible"), Tr("Close automatically"), Tr("Always wait for prompt"),
            Tr("Wait for prompt only on errors"), Tr("Show only on errors") },
        this);
    rgStatus->setObjectName(QStringLiteral("rgStatus"));
    right->addWidget(rgStatus);
    bbErrorAction = new QPushButton(Tr("Action handling on errors"), this);
    bbErrorAction->setObjectName(QStringLiteral("bbErrorAction"));
    right->addWidget(bbErrorAction, 0, Qt::AlignLeft);
    const auto check = [&](const char* Name, const QString& Caption) {
        auto* c = new QCheckBox(Caption, this);
        c->setObjectName(QLatin1String(Name));
        right->addWidget(c);
        return c;
    };
    cbSplash = check("cbSplash", Tr("No splash screen"));
    cbRunAs = check("cbRunAs", Tr("Run as administrator"));
    cbParallel = check("cbParallel", Tr("Parallel processing of tasks"));
    right->addStretch(1);
    middle->addLayout(right, 1);
    layout->addLayout(middle, 1);

    layout->addLayout(NewOkCancelRow(this, OKBtn, CancelBtn));

    // A desktop entry starts its program with the user's own rights.
    cbRunAs->hide();

    connect(bbErrorAction, &QPushButton::clicked, this, &TDesktopIconDialog::bbErrorActionClick);
    connect(btAutoTask, &QToolButton::clicked, this, &TDesktopIconDialog::btAutoTaskClick);
    // activated passes the chosen row, which cbAutoTaskCloseUp reads against the item layout built
    // in Execute.
    connect(cbAutoTask, &QComboBox::activated, this, &TDesktopIconDialog::cbAutoTaskCloseUp);
    connect(cbParallel, &QCheckBox::clicked, this, &TDesktopIconDialog::cbParallelClick);
    SetStaticTextTabStops(this, ScreenReaderActive);
    // Starting size of the dialog.
    resize(576, 321);
}

// Index i of this list is the TDesktopIconAction value i: diaNone is rbNone and diaHybridDown is
// rbHybridDown.
QList<QRadioButton*> TDesktopIconDialog::actionButtons() const
{
    return { rbNone, rbStandby, rbHibernate, rbLogoff, rbRestart, rbShutdown, rbLockDown, rbHybridDown };
}

bool TDesktopIconDialog::Execute(const QString& ACaption, const QString& ATasks, const QString& AAutoTasks,
    QString& Shortcut, QString& Description, QString& Options, int& RunAsStat, int& AutoTask)
{
    // FTask and FDesc are kept because choosing "None" in the automatic backup list restores the
    // task text and the description from them.
    setWindowTitle(ACaption);
    edShortcut->setText(Shortcut);
    edDescription->setText(Description);
    FTask = ATasks;
    FDesc = Description;
    // Must come before ParseOptions, which reads cbParallel's hidden state to decide whether
    // parallel processing survives.
    ShowTasks(!AAutoTasks.isEmpty());

    cbAutoTask->clear();
    // Row 0 is a heading and the last row is "None"; cbAutoTaskCloseUp treats both as no choice.
    // Row 1 ("0: ...") and the comma items between them are real choices.
    QStringList items { Tr("Automatic backups") + u':', QStringLiteral("0: ") + Tr("All \"By request\"") };
    items << commaItems(AAutoTasks) << Tr("None");
    cbAutoTask->addItems(items);
    cbAutoTask->setMaxVisibleItems(items.size());
    // The list is sized to its widest text plus padding and room for two icons, but never beyond
    // MaxAutoTaskWidth.
    int widest = 0;
    for (const QString& item : items)
        widest = std::max(widest, cbAutoTask->fontMetrics().horizontalAdvance(item));
    cbAutoTask->setFixedWidth(std::min(widest + 10 + cbAutoTask->iconSize().width() * 2, MaxAutoTaskWidth));
    // No row starts chosen, so AutoTaskNr stays -1 unless the user picks one.
    cbAutoTask->setCurrentIndex(-1);

    // Resets the state of any earlier call before ParseOptions applies the string; ParseOptions
    // then sets every control again.
    AutoTaskNr = -1;
    ActErr = 0;
    FAct.clear();
    rgStatus->SetItemIndex(statusItem(swCloseAuto));
    rbNone->setChecked(true);
    rbActionClick(rbNone);
    cbSplash->setChecked(true);
    cbAction->setChecked(true);
    cbAction->setVisible(true);
    cbParallel->setChecked(false);
    ParseOptions(Options);

    if (ShowModal() != mrOk)
        return false;
    // Nothing is written back on Cancel.
    Shortcut = edShortcut->text();
    Description = edDescription->text();
    AutoTask = AutoTaskNr;
    Options = BuildOptions();
    // A negative RunAsStat is left as it is; any other value becomes 0, because the run-as box is
    // hidden and never read.
    if (RunAsStat >= 0)
        RunAsStat = 0;
    return true;
}

void TDesktopIconDialog::ShowTasks(bool AutoTasks)
{
    int count = 0;
    // count receives the number of tasks in the blank-separated list; lines holds them one per
    // line.
    const QString lines = QuotedListToLines(FTask, u' ', u'"', count);
    // The full list goes into the tooltip only when the field shows a count instead of the names.
    edTasks->setToolTip(count > 1 ? lines : QString());
    // One task shows as it is named, without the quotes of the list.
    edTasks->setText(count > 1 ? TryFormat(Tr("%u selected tasks"), { count }) : lines);
    edTasks->setCursorPosition(0);
    // The automatic backup picker replaces exactly one task and is offered only when the caller
    // listed automatic backups.
    btAutoTask->setVisible(count == 1 && AutoTasks);
    cbAutoTask->setVisible(count == 1 && AutoTasks);
    // With one task the box is hidden, which ParseOptions and Options then treat as off.
    cbParallel->setVisible(count > 1);
}

void TDesktopIconDialog::ParseOptions(const QString& S)
{
    const TDesktopIconOptions o = ParseDesktopIconOptions(S);
    // Unknown modes fall back to the swCloseAuto row through statusItem.
    rgStatus->SetItemIndex(statusItem(o.Status));
    cbSplash->setChecked(o.Hide);
    // Parallel processing needs several tasks; with one it is dropped.
    cbParallel->setChecked(o.Parallel && !cbParallel->isHidden());
    // Applies the box's effect on cbAction's visibility right away, as a click would.
    cbParallelClick();
    cbAction->setChecked(o.ActionChangeable);
    // An action number outside the eight buttons shows as None.
    QRadioButton* action = actionButtons().value(o.Action, rbNone);
    // Each extra shutdown kind is visible only while it is the current action, so a string that
    // never names it never offers it.
    rbLockDown->setVisible(action == rbLockDown);
    rbHybridDown->setVisible(action == rbHybridDown);
    action->setChecked(true);
    // Updates FAct, the enabled state and the tooltip of the error-action button for the action
    // just set.
    rbActionClick(action);
    // Neither value has a control: both go back out unchanged through Options unless
    // bbErrorActionClick edits ActErr.
    ActErr = o.ActErr;
    FOpt = o.Other;
}

TDesktopIconOptions TDesktopIconDialog::Options() const
{
    TDesktopIconOptions o;
    const int item = rgStatus->ItemIndex();
    // A row outside the list (no row chosen) is written as swCloseAuto.
    o.Status = item >= 0 && item < int(std::size(StatusItems)) ? StatusItems[item] : swCloseAuto;
    o.Hide = cbSplash->isChecked();
    // A hidden box counts as off whatever its check state, so one task never gets "-parallel".
    o.Parallel = !cbParallel->isHidden() && cbParallel->isChecked();
    o.ActionChangeable = cbAction->isChecked();
    o.Action = diaNone;
    const QList<QRadioButton*> buttons = actionButtons();
    // The checked button's position is the action; with none checked the action stays diaNone.
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i]->isChecked())
            o.Action = i;
    o.ActErr = ActErr;
    o.Other = FOpt;
    return o;
}

QString TDesktopIconDialog::BuildOptions() const
{
    return BuildDesktopIconOptions(Options());
}

void TDesktopIconDialog::rbActionClick(QRadioButton* Button)
{
    // The error choice only makes sense when some action follows the backup, so the button is
    // enabled for any action but None.
    const bool any = !rbNone->isChecked();
    bbErrorAction->setEnabled(any);
    // Choosing None keeps the last action's caption in FAct.
    if (Button != rbNone)
        FAct = Button->text();
    // Example: with Shutdown chosen the tooltip reads "Disable Shutdown on errors".
    bbErrorAction->setToolTip(any ? TryFormat(Tr("Disable %s on errors"), { FAct }) : QString());
}

void TDesktopIconDialog::bbErrorActionClick()
{
    if (rbNone->isChecked())
        return;
    // The sub-dialog opens at the button's bottom right corner; it titles itself with FAct and
    // changes ActErr only on OK.
    EditErrorActions(BottomRightPos(bbErrorAction), FAct, ActErr);
}

void TDesktopIconDialog::btAutoTaskClick()
{
    // Clearing the current row first means even the row that was already chosen triggers activated
    // again.
    cbAutoTask->setCurrentIndex(-1);
    cbAutoTask->showPopup();
}

void TDesktopIconDialog::cbAutoTaskCloseUp(int Index)
{
    // Rows 1 to count - 2 are the offered backups; the heading (0), "None" (last) and -1 fall to
    // the else branch.
    if (Index > 0 && Index < cbAutoTask->count() - 1) {
        QString item = cbAutoTask->itemText(Index);
        QString number = ReadNextItem(item, u':');
        std::int64_t n = 1;
        // A number that cannot be read, is negative or does not fit an int becomes 1. Example: "2:
        // Mon, Wed" gives 2, "x: ..." gives 1.
        if (!TryStrToInt64(number.trimmed(), n) || n < 0 || n > 0x7FFFFFFF)
            n = 1;
        AutoTaskNr = static_cast<int>(n);
        // Entry 0 is the "All \"By request\"" row. For the others, e.g. "2: Mon, Wed", the task
        // field reads "Automatic backup 2: Mon, Wed" with the remaining text trimmed.
        edTasks->setText(n == 0 ? Tr("Automatic backups") + u':' + item
                                : TryFormat(Tr("Automatic backup %u: "), { n }) + item.trimmed());
        // The description follows the chosen backup; the text typed before is kept in FDesc.
        edDescription->setText(edTasks->text());
        // The "changeable" box is hidden while an automatic backup is chosen.
        cbAction->setVisible(false);
    } else {
        AutoTaskNr = -1;
        // Restores the task text from FTask and the picker's visibility.
        ShowTasks(true);
        edDescription->setText(FDesc);
        cbAction->setVisible(true);
    }
}

void TDesktopIconDialog::cbParallelClick()
{
    // Locking the action is not offered with parallel processing, matching DesktopIconOptionArgs,
    // which writes no "-noaction" then.
    cbAction->setVisible(!cbParallel->isChecked());
}

void TDesktopIconDialog::done(int Result)
{
    // Cancel always closes; OK closes only when the name is usable.
    if (Result == mrOk) {
        const QString name = edShortcut->text();
        QString error;
        // A name of blanks counts as empty.
        if (name.trimmed().isEmpty())
            error = Tr("Please specify a name for the desktop shortcut!");
        else if (!IsValidFileName(name))
            error = TryFormat(Tr("\"%s\" contains invalid characters (%s)!"),
                { name, QStringLiteral("* ? < > : \" / \\ |") });
        if (!error.isEmpty()) {
            ErrorDialog(error);
            edShortcut->setFocus();
            // Returning without calling the base keeps the dialog open for correction.
            return;
        }
    }
    TLvDialog::done(Result);
}

bool TDesktopIconDialog::FormKeyDown(QKeyEvent* Event)
{
    // Only a bare F1 opens the help page; everything else goes to the base dialog.
    if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier) {
        ShowHelp(QStringLiteral("lv-dlink.html"));
        return true;
    }
    return TLvDialog::FormKeyDown(Event);
}

QString TDesktopIconDialog::HintText(QWidget* Control) const
{
    return LabelledHint(Control);
}

bool EditDesktopShortcut(const QString& ACaption, const QString& ATasks, const QString& AAutoTasks,
    QString& Shortcut, QString& Description, QString& Options, int& RunAsStat, int& AutoTask)
{
    TDesktopIconDialog dlg(QApplication::activeWindow());
    return dlg.Execute(ACaption, ATasks, AAutoTasks, Shortcut, Description, Options, RunAsStat, AutoTask);
}

bool EditDesktopShortcut(const QString& ACaption, const QString& ATasks, const QString& AAutoTasks,
    QString& Shortcut, QString& Description, QString& Options, bool& RunAs, int& AutoTask)
{
    // Both 0 and 1 are not negative, so the int version resets this to 0 on OK; on OK RunAs
    // therefore always comes back false.
    int runAs = RunAs ? 1 : 0;
    if (!EditDesktopShortcut(ACaption, ATasks, AAutoTasks, Shortcut, Description, Options, runAs, AutoTask))
        return false;
    RunAs = runAs != 0;
    return true;
}

bool EditDesktopShortcut(const QString& ACaption, const QString& ATasks, QString& Shortcut,
    QString& Description, QString& Options, bool& RunAs)
{
    // The chosen automatic backup cannot be offered here and is thrown away.
    int autoTask = -1;
    return EditDesktopShortcut(ACaption, ATasks, QString(), Shortcut, Description, Options, RunAs, autoTask);
}
