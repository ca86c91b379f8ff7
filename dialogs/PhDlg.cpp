/*
 * Builds a dialog of stacked pages, one per kind of text, each holding a radio group whose items
 * describe placeholders, and returns the placeholder of the selected item. Execute resets every
 * group, picks the page for the caller's type, sizes the dialog to that page and runs it modally;
 * chosen then maps the current page's selected item through that page's table and offset. Some
 * items jump to another page instead of naming a placeholder. The four alternating counters on the
 * time page show a cycle-length edit beside them, whose value replaces the '?' in the counter's
 * placeholder.
 */
#include "PhDlg.h"

#include "AccessKeys.h"
#include "BuConsts.h"
#include "LangUtils.h"
#include "NumberEd.h"
#include "PlaceHolders.h"
#include "WinUtils.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>
#include <memory>

namespace {

// Design geometry at 96 dpi.
constexpr int DesignWidth = 248;
constexpr int BottomHeight = 36;
constexpr int CycleWidth = 44;

// This dialog's texts belong to the program's own text domain.
QStringList trList(std::initializer_list<const char*> Items)
{
    QStringList r;
    for (const char* s : Items)
        r << Tr(s);
    return r;
}

// The twelve date descriptions appear on two pages: the date page lists them followed by "Other",
// and the portable page lists them after "Device name", so there each date item sits one position
// later.
const char* const dateItems[] = { "Date (e.g. 2010-12-04)", "Year and week (e.g. 2009-53)",
    "Short day of the week (e.g. Mon,Tue)", "Long day of the week (e.g. Monday)",
    "Number of day of week (Monday = 1)", "Day of year (001 .. 365)", "Week of year (01 .. 53)",
    "Day of month (01 .. 31)", "Week of month (1 .. 6)", "Month of year (01 .. 12)",
    "Name of month (e.g. January)", "Year (e.g. 2010)" };

QStringList dateList()
{
    QStringList r;
    for (const char* s : dateItems)
        r << Tr(s);
    return r;
}

// The four counters of the time page and the greatest cycle of each.
constexpr int FirstCounter = 3;
// Entry i belongs to time-page item FirstCounter + i, so alternating days (item 3) take at most
// 366 and alternating versions (item 6) at most 99.
constexpr int CounterMax[] = { 366, 53, 12, 99 };

} // namespace

TPhRadioGroup::TPhRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent)
    : QGroupBox(Caption, Parent)
    , FGroup(new QButtonGroup(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    // Each button's id in the group is its item index, so checkedId in ItemIndex gives the index
    // directly, and -1 while no button is checked.
    for (int i = 0; i < Items.size(); ++i) {
        auto* b = new QRadioButton(Items[i], this);
        FGroup->addButton(b, i);
        FButtons << b;
        layout->addWidget(b);
    }
    // idClicked comes from user action and not from setChecked, so SetItemIndex selects silently
    // and callers that need a click's side effects call them themselves.
    connect(FGroup, &QButtonGroup::idClicked, this, &TPhRadioGroup::ItemClicked);
}

int TPhRadioGroup::ItemIndex() const
{
    return FGroup->checkedId();
}

void TPhRadioGroup::SetItemIndex(int Index)
{
    // QList::value yields nullptr for an index outside the list, so -1 or any other out-of-range
    // index clears the selection instead.
    if (QRadioButton* b = FButtons.value(Index))
        b->setChecked(true);
    else if (QAbstractButton* c = FGroup->checkedButton()) {
        // An exclusive group does not let its checked button be unchecked, so exclusivity is
        // lifted for the uncheck and restored right after.
        FGroup->setExclusive(false);
        c->setChecked(false);
        FGroup->setExclusive(true);
    }
}

// ---------------------------------------------------------------------------

TPlaceHolderDialog::TPlaceHolderDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("PlaceHolderDialog"));
    setWindowTitle(Tr("Insert placeholder"));
    SetHintKey(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PageControl = new QStackedWidget(this);
    PageControl->setObjectName(QStringLiteral("PageControl"));
    layout->addWidget(PageControl, 1);

    const QStringList dates = dateList();
    const QStringList programs
        = trList({ "Date and time", "Filename of task", "Destination path", "Name of zip archive",
            "System directory", "Backup task path", "Lorvan Safekeep path", "User name", "Password" });
    const QStringList logs = trList({ "Date (e.g. 2010-12-04)", "Time (000000 .. 235959)",
        "Year and week (e.g. 2009-53)", "Year and month (e.g. 2019-07)", "Year (e.g. 2010)", "User name",
        "Computer name", "Destination path", "Drive of destinatiom", "Volume name of destination" });

    // Each call builds one stacked page and records it in FPages with its table and offset; the
    // pages enter the stack in this order.
    DaPlaceHolderRG = addPage(tsDateTime, "tsDateTime", "Date and time", "DaPlaceHolderRG",
        dates + trList({ "Other" }), &DatePlaceholders, 0);
    TmPlaceHolderRG = addPage(tsTime, "tsTime", "Time", "TmPlaceHolderRG",
        trList({ "Time (000000 .. 235959)", "Hour (00 .. 23)", "Minute (00 .. 59)", "Alternating days:",
            "Alternating weeks:", "Alternating months:", "Alternating versions:", "User name",
            "Computer name", "Volume name of source", "Backup mode", "Other" }),
        &TimePlaceholders, 0);
    PaPlaceHolderRG = addPage(tsPath, "tsPath", "File path:", "PaPlaceHolderRG",
        trList({ "My Documents", "Application data", "User profile", "Desktop", "Favorites", "Program files",
            "Lorvan Safekeep path", "User name", "Computer name", "Other environment variables" }),
        &PathPlaceholders, 0);
    SyPlaceholderRG = addPage(tsSystem, "tsSystem", "System", "SyPlaceholderRG",
        trList({ "User application data", "User local application data", "All users profile", "Public files",
            "Program files", "Common program files", "Program files (x86)", "Common program files (x86)",
            "Program data" }),
        &EnvPlaceholders, 0);
    MaPlaceHolderRG = addPage(tsMail, "tsMail", "Mail subject", "MaPlaceHolderRG",
        trList({ "Task name", "User name", "Computer name", "Start time of action", "End time of action",
            "Duration of action", "Status of action" }),
        &MailPlaceholders, 0);
    PreExPlaceHolderRG = addPage(tsPreExec, "tsPreExec", "External programs before backup",
        "PreExPlaceHolderRG", programs, &ProgramCallPlaceholders, 1);
    PostExPlaceholderRG
        = addPage(tsPostExec, "tsPostExec", "External programs after backup", "PostExPlaceholderRG",
            programs + trList({ "Log file", "Backup status" }), &ProgramCallPlaceholders, 1);
    BuLogPlaceholderRG
        = addPage(tsBuLog, "tsBuLog", "Log file", "BuLogPlaceholderRG", logs, &DestinationPlaceholders, 0);
    // The other-logs page offers only the first seven log items, read from the same table as the
    // backup-log page.
    LogPlaceholderRG = addPage(tsOtherLog, "tsOtherLog", "Other logs", "LogPlaceholderRG", logs.mid(0, 7),
        &DestinationPlaceholders, 0);
    PortablePlaceholderRG = addPage(tsPortable, "tsPortable", "Portable devices", "PortablePlaceholderRG",
        trList({ "Device name" }) + dates, &DevicePlaceholders, 0);

    // Only these groups get handlers; the remaining groups have no item that switches pages or
    // shows the cycle edit.
    connect(DaPlaceHolderRG, &TPhRadioGroup::ItemClicked, this, &TPlaceHolderDialog::DaPlaceHolderRGClick);
    connect(TmPlaceHolderRG, &TPhRadioGroup::ItemClicked, this, &TPlaceHolderDialog::TmPlaceHolderRGClick);
    connect(PaPlaceHolderRG, &TPhRadioGroup::ItemClicked, this, &TPlaceHolderDialog::PaPlaceHolderRGClick);
    connect(PreExPlaceHolderRG, &TPhRadioGroup::ItemClicked, this, &TPlaceHolderDialog::ExPlaceHolderRGClick);
    connect(
        PostExPlaceholderRG, &TPhRadioGroup::ItemClicked, this, &TPlaceHolderDialog::ExPlaceHolderRGClick);

    // The cycle length stands beside the selected counter.
    reCycle = new TRangeEdit(TmPlaceHolderRG);
    // The edit is a child of the time group but not part of its layout, so showCycle positions it
    // by hand.
    reCycle->setObjectName(QStringLiteral("reCycle"));
    reCycle->SetMaxValue(99);
    reCycle->SetMinValue(2);
    reCycle->SetValue(2);
    // Its width is the CycleWidth that the group's minimum width reserves below.
    reCycle->resize(CycleWidth, reCycle->sizeHint().height());
    udCycle = new TNumUpDown(TmPlaceHolderRG);
    udCycle->setObjectName(QStringLiteral("udCycle"));
    // Once attached, the up-down buttons place themselves beside the edit and follow it as
    // showCycle moves it.
    udCycle->SetAssociate(reCycle);
    reCycle->hide();
    udCycle->hide();
    int widest = 0;
    for (int i = FirstCounter; i < FirstCounter + 4; ++i)
        widest = std::max(widest, TmPlaceHolderRG->Button(i)->sizeHint().width());
    // Leaves room beside the widest counter text for the edit and margins; a widest button of 120
    // gives 120 + 44 + 16 + 30 = 210 pixels.
    TmPlaceHolderRG->setMinimumWidth(widest + CycleWidth + 16 + 30);

    pnBottom = new QWidget(this);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    // BottomHeight also enters the height showPage sets, so the button panel always fits below the
    // page.
    pnBottom->setFixedHeight(BottomHeight);
    auto* buttons = new QHBoxLayout(pnBottom);
    buttons->setContentsMargins(5, 3, 5, 3);
    OKBtn = NewButton(pnBottom, QStringLiteral("OKBtn"), Tr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    CancelBtn = NewButton(pnBottom, QStringLiteral("CancelBtn"), Tr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addWidget(pnBottom);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);
}

TPhRadioGroup* TPlaceHolderDialog::addPage(QWidget*& Page, const char* Name, const char* Title,
    const char* GroupName, const QStringList& Items, const QStringList* Table, int Offset)
{
    // Page refers to one of the ts members, so that member is set by this call as well.
    Page = new QWidget(PageControl);
    Page->setObjectName(QString::fromLatin1(Name));
    Page->setAccessibleName(Tr(Title));
    auto* layout = new QVBoxLayout(Page);
    layout->setContentsMargins(4, 4, 4, 0);
    auto* group = new TPhRadioGroup(Tr("Placeholder for"), Items, Page);
    // A placeholder's description is chosen from the list with the arrow
    // keys; letters would run out long before the lists do.
    for (QRadioButton* b : group->findChildren<QRadioButton*>())
        b->setProperty(AccessKeys::NoAccessKey, true);
    group->setObjectName(QString::fromLatin1(GroupName));
    layout->addWidget(group);
    layout->addStretch(1);
    PageControl->addWidget(Page);
    // Only the table's pointer is kept; chosen reads the table when the dialog closes.
    FPages.append({ Page, group, Table, Offset });
    return group;
}

void TPlaceHolderDialog::showPage(QWidget* Page)
{
    PageControl->setCurrentWidget(Page);
    for (const TPage& p : FPages)
        if (p.Page == Page) {
            // The minimum size counts because the time group's minimum width, set in the
            // constructor, can exceed its hint.
            const QSize hint = p.Group->sizeHint().expandedTo(p.Group->minimumSize());
            const int w = std::max(DesignWidth, hint.width() + 8);
            // A hint of 150 by 200 gives a width of max(248, 158) = 248 and a height of 200 * 105
            // / 100 + 4 + 36 = 250.
            setFixedSize(w, MulDiv(hint.height(), 105, 100) + 4 + BottomHeight);
        }
}

void TPlaceHolderDialog::showCycle(int Item)
{
    const int counter = Item - FirstCounter;
    // Only items 3 to 6 are counters; any other item, including the -1 from Execute and the 0 from
    // the date page's switch, hides the edit and its buttons.
    if (counter < 0 || counter > 3) {
        reCycle->hide();
        udCycle->hide();
        return;
    }
    // For alternating months (item 5) the counter is 2 and the maximum becomes 12.
    reCycle->SetMaxValue(CounterMax[counter]);
    const QRadioButton* b = TmPlaceHolderRG->Button(Item);
    // Placed 6 pixels past the end of the button's text and centred vertically on the button.
    reCycle->move(b->x() + b->sizeHint().width() + 6, b->y() + (b->height() - reCycle->height()) / 2);
    reCycle->show();
    udCycle->show();
    // Raised so that the group's own buttons do not cover them.
    reCycle->raise();
    udCycle->raise();
}

void TPlaceHolderDialog::DaPlaceHolderRGClick(int Index)
{
    // Only the last item, "Other", switches to the time page.
    if (Index != DaPlaceHolderRG->ItemCount() - 1)
        return;
    // SetItemIndex reports no click, so the cycle edit is hidden explicitly: showCycle(0) gives
    // counter -3.
    TmPlaceHolderRG->SetItemIndex(0);
    showCycle(0);
    showPage(tsTime);
}

void TPlaceHolderDialog::TmPlaceHolderRGClick(int Index)
{
    // The time page's last item, "Other", leads back to the date page with its first item
    // selected.
    if (Index == TmPlaceHolderRG->ItemCount() - 1) {
        DaPlaceHolderRG->SetItemIndex(0);
        showPage(tsDateTime);
        return;
    }
    showCycle(Index);
}

void TPlaceHolderDialog::PaPlaceHolderRGClick(int Index)
{
    // The last item, "Other environment variables", opens the system page, whose selection is the
    // one Execute set.
    if (Index == PaPlaceHolderRG->ItemCount() - 1)
        showPage(tsSystem);
}

void TPlaceHolderDialog::ExPlaceHolderRGClick(int Index)
{
    // Item 0, "Date and time", of either program page leads to the date page.
    if (Index != 0)
        return;
    DaPlaceHolderRG->SetItemIndex(0);
    showPage(tsDateTime);
}

QString TPlaceHolderDialog::chosen() const
{
    for (const TPage& p : FPages) {
        if (p.Page != PageControl->currentWidget())
            continue;
        // Items that switch pages return nothing themselves.
        const int k = p.Group->ItemIndex() - p.Offset;
        // On a program page item 3 gives k = 2; an unselected group gives -1 - Offset.
        const int last = p.Group->ItemCount() - 1;
        // The last item of the date, time and path pages only switches pages and names no
        // placeholder.
        const bool switches = (p.Page == tsDateTime || p.Page == tsTime || p.Page == tsPath)
            ? p.Group->ItemIndex() == last
            : false;
        // A negative k covers no selection and the switch item 0 of the program pages; a k past
        // the table's end also yields an empty string.
        if (k < 0 || k >= p.Table->size() || switches)
            return QString();
        QString s = p.Table->at(k);
        // Counter placeholders carry a '#' and a '?' where the cycle length goes.
        if (p.Page == tsTime && s.contains(u'#')) {
            // A typed length outside the counter's range (a 0 included) is
            // brought into it: the counter needs a cycle of at least 2.
            const std::int64_t cycle = std::clamp(reCycle->Value(), reCycle->MinValue(), reCycle->MaxValue());
            // The value is read from the edit's current text; 500 typed for alternating months is
            // brought to 12, so the '?' becomes "12".
            s.replace(u'?', QString::number(cycle));
        }
        return s;
    }
    return QString();
}

QString TPlaceHolderDialog::Execute(const QPoint& APos, TPhType pt, const QString& AAction)
{
    // Program pages start at item 1 because their item 0 only switches pages; every other page
    // starts at item 0.
    for (const TPage& p : FPages)
        p.Group->SetItemIndex(p.Page == tsPreExec || p.Page == tsPostExec ? 1 : 0);
    // Hides the cycle edit until a counter is chosen.
    showCycle(-1);

    // ptTime and any type without its own case open the date page.
    QWidget* page = tsDateTime;
    switch (pt) {
    case ptPath:
        page = tsPath;
        break;
    case ptMail:
        page = tsMail;
        // The mail page's caption names the action whose subject is being edited.
        MaPlaceHolderRG->setTitle(Tr("Placeholder for") + u' ' + AAction);
        break;
    case ptPreEx:
        page = tsPreExec;
        break;
    case ptPostEx:
        page = tsPostExec;
        break;
    case ptBuLog:
        page = tsBuLog;
        break;
    case ptOtherLog:
        page = tsOtherLog;
        break;
    case ptPortable:
        page = tsPortable;
        break;
    default:
        break;
    }
    // The dialog gets the chosen page's fixed size before it is placed on the screen.
    showPage(page);

    PlaceFormOnScreen(this, APos);

    // Cancel or any other result yields an empty string.
    if (ShowModal() != mrOk)
        return QString();
    return chosen();
}

QString SelectPlaceholder(const QPoint& APos, TPhType pt, const QString& AAction)
{
    // Created without a parent; the unique_ptr frees it once Execute returns.
    auto dlg = std::make_unique<TPlaceHolderDialog>();
    return dlg->Execute(APos, pt, AAction);
}
