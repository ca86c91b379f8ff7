/*
 * Lists the scheduled tasks of a task scheduler's folder that match a filter, shows the details of
 * the current one and returns the task (and trigger) the user picks. FillTaskList turns
 * ListSchedTasks rows into sortable items, each remembering its task's index in the folder, and
 * ShowTaskDetails fills the group box from the task that index names. Enabling, running, stopping
 * and deleting act on that task at once and refill the list. While the dialog shows, a one-second
 * timer polls for status changes against LastStatus and refills the list when one appears.
 * FSortTag holds the sort column and direction for every refill.
 */
#include "SelSchedTaskDlg.h"

#include "AccessKeys.h"
#include "BuConsts.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "ShowMemo.h"
#include "ShowMessageDlg.h"
#include "StatWind.h"
#include "StyleUtils.h"
#include "SuiteIcons.h"
#include "WinUtils.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The task's index in the folder, kept on the name column: sorting moves rows, so the row number
// is not the task index.
constexpr int IndexRole = Qt::UserRole;
// FSortTag keeps the sort column in its low four bits and the direction in this bit, so descending
// order by column 2 is 0x12.
constexpr int SortColumnMask = 0x0F;
constexpr int SortDescending = 0x10;

// A row that sorts by the rules of the task list.
class TTaskItem : public QTreeWidgetItem {
public:
    // Keeps the whole row so that sorting compares data rather than the shown texts.
    explicit TTaskItem(const TSchedTaskRow& ARow)
        : Row(ARow)
    {
    }
    // Used by Qt's sort, which applies the descending direction itself; outside a tree it falls
    // back to sorting by name.
    bool operator<(const QTreeWidgetItem& Other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : stcName;
        // Every row FillTaskList adds is a TTaskItem, and this cast relies on that.
        return CompareSchedTaskRows(Row, static_cast<const TTaskItem&>(Other).Row, column) < 0;
    }
    TSchedTaskRow Row;
};

// Breaks a text into lines of about Width characters at blanks.
QString wrapText(const QString& Text, int Width)
{
    QStringList lines;
    QString line;
    for (const QString& word : Text.split(u' ', Qt::SkipEmptyParts)) {
        // Words are added until the next one would pass Width. With Width 10, "alpha beta gamma"
        // gives "alpha beta" (exactly 10) and "gamma". A word longer than Width stands whole on
        // its own line, repeated blanks vanish and an empty text gives "".
        if (!line.isEmpty() && line.size() + 1 + word.size() > Width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    if (!line.isEmpty())
        lines << line;
    return lines.join(u'\n');
}

QLineEdit* detailEdit(QWidget* Parent, const char* Name)
{
    // Read-only and reached only by clicking, so Tab passes over the detail fields.
    auto* e = new QLineEdit(Parent);
    e->setObjectName(QLatin1String(Name));
    e->setReadOnly(true);
    e->setFocusPolicy(Qt::ClickFocus);
    // An empty but valid "FullText" marks the edit as a detail field, which is how eventFilter
    // recognises it before any text is set.
    e->setProperty("FullText", QString());
    return e;
}

} // namespace

TSelectSchedTaskDialog::TSelectSchedTaskDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("SelectSchedTaskDialog"));
    setWindowTitle(Tr("Select Scheduled Task"));
    auto* layout = new QVBoxLayout(this);

    lvTasks = new QTreeWidget(this);
    lvTasks->setObjectName(QStringLiteral("lvTasks"));
    // Columns are addressed through the stc constants; the loop in FillTaskList expects stcName to
    // stcNextRun to be consecutive.
    lvTasks->setColumnCount(4);
    lvTasks->setHeaderLabels({ Tr("Name"), Tr("Status"), Tr("Last run time"), Tr("Next run time") });
    lvTasks->setRootIsDecorated(false);
    lvTasks->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvTasks->setSelectionMode(QAbstractItemView::SingleSelection);
    lvTasks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvTasks->setFrameShape(QFrame::NoFrame);
    lvTasks->setUniformRowHeights(true);
    // Sorting is not enabled on the view, so header clicks only reach lvTasksColumnClick and rows
    // are ordered only by sortRows.
    lvTasks->header()->setSectionsClickable(true);
    lvTasks->header()->setSortIndicatorShown(true);
    lvTasks->header()->setStretchLastSection(false);
    lvTasks->header()->setSortIndicator(stcName, Qt::AscendingOrder);
    layout->addWidget(lvTasks, 1);

    laTicker = new QLabel(this);
    laTicker->setObjectName(QStringLiteral("laTicker"));
    laTicker->setWordWrap(true);
    laTicker->setVisible(false);
    layout->addWidget(laTicker);

    gbDetails = new QGroupBox(this);
    // Titled with the task's name: data, no access key.
    gbDetails->setProperty(AccessKeys::NoAccessKey, true);
    gbDetails->setObjectName(QStringLiteral("gbDetails"));
    auto* details = new QGridLayout(gbDetails);
    auto* left = new QFormLayout;
    edApplication = detailEdit(gbDetails, "edApplication");
    edParameters = detailEdit(gbDetails, "edParameters");
    edWorkDir = detailEdit(gbDetails, "edWorkDir");
    edComment = detailEdit(gbDetails, "edComment");
    left->addRow(Tr("Application:"), edApplication);
    left->addRow(Tr("Command line parameters:"), edParameters);
    left->addRow(Tr("Start in (optional):"), edWorkDir);
    left->addRow(Tr("Description:"), edComment);
    details->addLayout(left, 0, 0);
    auto* right = new QFormLayout;
    edCreator = detailEdit(gbDetails, "edCreator");
    edStatus = detailEdit(gbDetails, "edStatus");
    edUserAccount = detailEdit(gbDetails, "edUserAccount");
    right->addRow(Tr("Creator:"), edCreator);
    right->addRow(Tr("Created:"), edStatus);
    right->addRow(Tr("User account:"), edUserAccount);
    tsStatus = new QCheckBox(gbDetails);
    tsStatus->setObjectName(QStringLiteral("tsStatus"));
    laEnabled = new QLabel(Tr("Enabled:"), gbDetails);
    laEnabled->setObjectName(QStringLiteral("laEnabled"));
    laEnabled->setBuddy(tsStatus);
    right->addRow(laEnabled, tsStatus);
    details->addLayout(right, 0, 1);
    lbTriggers = new QListWidget(gbDetails);
    lbTriggers->setObjectName(QStringLiteral("lbTriggers"));
    lbTriggers->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    laSchedule = new QLabel(Tr("Time schedule:"), gbDetails);
    laSchedule->setObjectName(QStringLiteral("laSchedule"));
    laSchedule->setBuddy(lbTriggers);
    details->addWidget(laSchedule, 1, 0, 1, 2);
    details->addWidget(lbTriggers, 2, 0, 1, 2);
    details->setColumnStretch(0, 3);
    details->setColumnStretch(1, 2);
    layout->addWidget(gbDetails);

    auto* buttons = new QHBoxLayout;
    // Closing with mrOk is what makes Execute report a trigger index.
    btbEdit = NewButton(this, QStringLiteral("btbEdit"), Tr("Edit task"), mrOk);
    btbEdit->setIcon(SuiteIcon(QStringLiteral("document-edit")));
    btnDelete = NewButton(this, QStringLiteral("btnDelete"), Tr("Delete task"));
    btnDelete->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    btbRun = NewButton(this, QStringLiteral("btbRun"), QString());
    btbRun->setIcon(SuiteIcon(QStringLiteral("media-playback-start")));
    btbRun->setToolTip(Tr("Run task"));
    btnOutput = NewButton(this, QStringLiteral("btnOutput"), Tr("Output"));
    btnOutput->setIcon(SuiteIcon(QStringLiteral("text-x-generic")));
    btnOutput->setToolTip(Tr("What the task printed in its last runs"));
    btbCancel = NewButton(this, QStringLiteral("btbCancel"), Tr("Close"), mrCancel);
    btbCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    buttons->addWidget(btbEdit);
    buttons->addWidget(btnDelete);
    buttons->addWidget(btbRun);
    buttons->addWidget(btnOutput);
    buttons->addStretch(1);
    buttons->addWidget(btbCancel);
    layout->addLayout(buttons);
    SetDefaultButton(btbEdit);
    SetCancelButton(btbCancel);

    // The list's viewport and the detail fields report their own resizes to eventFilter, because
    // they get their final widths after the dialog's resize.
    lvTasks->viewport()->installEventFilter(this);
    for (QLineEdit* e :
        { edApplication, edParameters, edWorkDir, edComment, edCreator, edStatus, edUserAccount })
        e->installEventFilter(this);

    // Polls once a second while the dialog is visible; showEvent starts it and hideEvent stops it.
    tmUpdate = new QTimer(this);
    tmUpdate->setObjectName(QStringLiteral("tmUpdate"));
    tmUpdate->setInterval(1000);

    connect(lvTasks, &QTreeWidget::currentItemChanged, this,
        [this](QTreeWidgetItem* Item) { ShowTaskDetails(Item); });
    // A double click goes through done, so it gets the same check for a missing selection as the
    // Edit button.
    connect(lvTasks, &QTreeWidget::itemDoubleClicked, this, [this] { done(mrOk); });
    connect(
        lvTasks->header(), &QHeaderView::sectionClicked, this, &TSelectSchedTaskDialog::lvTasksColumnClick);
    connect(tsStatus, &QCheckBox::clicked, this, &TSelectSchedTaskDialog::tsStatusClick);
    connect(btbRun, &QPushButton::clicked, this, &TSelectSchedTaskDialog::btbRunClick);
    connect(btnDelete, &QPushButton::clicked, this, &TSelectSchedTaskDialog::btnDeleteClick);
    connect(btnOutput, &QPushButton::clicked, this, &TSelectSchedTaskDialog::btnOutputClick);
    connect(tmUpdate, &QTimer::timeout, this, &TSelectSchedTaskDialog::tmUpdateTimer);

    SetStaticTextTabStops(this, ScreenReaderActive);
    resize(666, 421);
}

// FWinTask must not be null, because FillTaskList uses it without a check. The dialog is not
// shown, and 7 is returned, when the filter matches no task. ATaskIndex always receives the
// selection, which may be -1. ATrgIndex is set only for mrOk.
int TSelectSchedTaskDialog::Execute(const QString& ATitle, TWinTaskScheduler* ATaskSchedule,
    const QString& AFilter, int& ATaskIndex, int& ATrgIndex)
{
    setWindowTitle(Tr("Select Scheduled Task") + QStringLiteral(" (") + ATitle + u')');
    FWinTask = ATaskSchedule;
    FFilter = AFilter;
    SelectedTaskIndex = -1;
    Changed = false;
    lvTasks->clear();
    if (FillTaskList(true) == 0)
        return 7;
    const QString ticker = FWinTask->TickerWarning();
    laTicker->setText(ticker);
    laTicker->setVisible(!ticker.isEmpty());
    lvTasks->setFocus();
    const int result = ShowModal();
    tmUpdate->stop();
    ATaskIndex = SelectedTaskIndex;
    if (result == mrOk) {
        const TWinRegisteredTask* t = selectedTask();
        // With no current trigger row, currentRow is -1 and the first trigger (0) is chosen.
        if (!t || t->Definition()->TriggerCount() == 0)
            ATrgIndex = -1;
        else
            ATrgIndex = std::max(lbTriggers->currentRow(), 0);
    }
    // A deletion in the dialog, or closing without a selection, reports 6 whatever button closed
    // it.
    if (SelectedTaskIndex < 0 || Changed)
        return 6;
    return result;
}

TWinRegisteredTask* TSelectSchedTaskDialog::selectedTask() const
{
    TWinTaskFolder* folder = FWinTask ? FWinTask->TaskFolder() : nullptr;
    // Guards against an index left over from before a refresh shrank the folder.
    if (!folder || SelectedTaskIndex < 0 || SelectedTaskIndex >= folder->TaskCount())
        return nullptr;
    return folder->Tasks(SelectedTaskIndex);
}

int TSelectSchedTaskDialog::FillTaskList(bool Refresh)
{
    TWinTaskFolder* folder = FWinTask->TaskFolder();
    int remembered = -1;
    // Without a refresh, the current task is remembered by its folder index so that it stays
    // selected after the refill.
    if (auto* item = lvTasks->currentItem(); item && !Refresh)
        remembered = item->data(stcName, IndexRole).toInt();
    // Blocks currentItemChanged while rows are removed and added; the details are shown once at
    // the end.
    const QSignalBlocker block(lvTasks);
    lvTasks->clear();
    if (Refresh)
        folder->Refresh();
    QTreeWidgetItem* select = nullptr;
    // LastStatus is shared with the poll's SchedTaskStatusChanged check in tmUpdateTimer.
    for (const TSchedTaskRow& r : ListSchedTasks(*folder, FFilter, LastStatus)) {
        auto* item = new TTaskItem(r);
        item->setText(stcName, r.Name);
        item->setData(stcName, IndexRole, r.TaskIndex);
        item->setText(stcStatus, r.StatusText);
        item->setText(stcLastRun, r.LastRun);
        item->setText(stcNextRun, r.NextRun);
        // A tick for a run that ended well, a red mark for one that did
        // not; a task that has not run (or runs) has no result to mark.
        if (r.LastResult == 0)
            item->setIcon(stcName, style()->standardIcon(QStyle::SP_DialogApplyButton));
        else if (TaskResultIsFailure(r.LastResult))
            item->setIcon(stcName, style()->standardIcon(QStyle::SP_MessageBoxCritical));
        // Any non-zero result gets its text as a tooltip, including results that are not marked as
        // failures.
        if (r.LastResult != 0)
            item->setToolTip(stcName, wrapText(TaskResultText(r.LastResult), 50));
        // A run whose record is not whole is marked in its row: the result
        // shown may be an older run's.
        if (!r.Notice.isEmpty()) {
            // The warning icon replaces the tick or red mark, and this tooltip on all four columns
            // replaces the result tooltip.
            item->setIcon(stcName, style()->standardIcon(QStyle::SP_MessageBoxWarning));
            item->setText(stcStatus,
                r.StatusText + QStringLiteral(" - ")
                    + (r.RecordError < 0 ? Tr("result not recorded") : Tr("output not kept")));
            for (int c = stcName; c <= stcNextRun; ++c)
                item->setToolTip(c, wrapText(r.Notice, 50));
        }
        lvTasks->addTopLevelItem(item);
        if (r.TaskIndex == remembered)
            select = item;
    }
    // Rows are added unsorted, so the order in FSortTag is applied after each fill.
    sortRows();
    SizeColumns();
    const int rows = lvTasks->topLevelItemCount();
    if (rows > 0) {
        // Falls back to the first row after a refresh, or when the remembered task is no longer
        // listed.
        if (!select)
            select = lvTasks->topLevelItem(0);
        lvTasks->setCurrentItem(select);
        ShowTaskDetails(select);
    } else {
        ShowTaskDetails(nullptr);
    }
    // 0 tells Execute and btnDeleteClick that nothing matches the filter.
    return rows;
}

void TSelectSchedTaskDialog::ShowTaskDetails(QTreeWidgetItem* Item)
{
    // Disabled first, so the button stays off when no task is found.
    btnOutput->setEnabled(false);
    if (!Item) {
        SelectedTaskIndex = -1;
        return;
    }
    // A row whose task is gone leaves SelectedTaskIndex at -1, which done and Execute treat as no
    // selection.
    SelectedTaskIndex = Item->data(stcName, IndexRole).toInt();
    TWinRegisteredTask* t = selectedTask();
    if (!t) {
        SelectedTaskIndex = -1;
        return;
    }
    btnOutput->setEnabled(IsFileName(t->OutputFile()));
    TWinTask* def = t->Definition();
    gbDetails->setTitle(Tr("Properties of task: ") + t->TaskName());
    SetDetailText(edUserAccount, def->UserId());
    SetDetailText(edComment, def->Description());
    SetDetailText(edStatus, def->DateAsString());
    SetDetailText(edCreator, def->Author());
    // Only the action that matches the filter is shown; without one the three fields are emptied.
    const int a = def->IndexOfApp(FFilter);
    const TWinTaskAction* action = a >= 0 ? def->Actions(a) : nullptr;
    SetDetailText(edApplication, action ? action->Path() : QString());
    SetDetailText(edParameters, action ? action->Arguments() : QString());
    SetDetailText(edWorkDir, action ? action->WorkingDirectory() : QString());
    // The state the row shows, so that the switch and the button never tell
    // another than the row; the poll brings all three along together.
    const auto* row = dynamic_cast<const TTaskItem*>(Item);
    // The row's status is used so that the switch and the Run button agree with the row; the live
    // status is read only for an item that is not a TTaskItem.
    const TWinTaskStatus status = row ? row->Row.Status : t->Status();
    ShowEnabledState(status);
    ShowRunState(status);
    lbTriggers->clear();
    lbTriggers->addItems(TriggerLines(*def));
}

void TSelectSchedTaskDialog::SetDetailText(QLineEdit* Edit, const QString& Text)
{
    // The full text stays with the edit, so a resize can shorten it anew.
    Edit->setProperty("FullText", Text);
    // The 8 pixels leave room for the edit's frame. Before layout the width may be zero or less,
    // and then the full text is shown until eventFilter fits it again.
    const int width = Edit->width() - 8;
    const QString shown = width > 0 ? MinimizeName(Text, Edit->fontMetrics(), width) : Text;
    Edit->setText(shown);
    Edit->setCursorPosition(0);
    // A tooltip only when the text was shortened.
    Edit->setToolTip(shown.size() < Text.size() ? Text : QString());
}

void TSelectSchedTaskDialog::ShowEnabledState(TWinTaskStatus Status)
{
    // Only a ready or disabled task can be switched. A running task shows as enabled but the
    // switch is locked.
    tsStatus->setEnabled(Status == tsReady || Status == tsDisabled);
    tsStatus->setChecked(Status != tsDisabled);
    UpdateThumbColor();
}

void TSelectSchedTaskDialog::UpdateThumbColor()
{
    const bool on = tsStatus->isChecked();
    tsStatus->setText(on ? Tr("Yes") : Tr("No"));
    // The "ThumbColor" property is left for the style to read; the text colour is set here.
    tsStatus->setProperty("ThumbColor", on ? QStringLiteral("green") : QStringLiteral("red"));
    // Green and red made readable on the style's window, dark or light.
    const QColor state = ReadableColor(on ? QColor(0x2e, 0x7d, 0x32) : QColor(0xc6, 0x28, 0x28),
        tsStatus->palette().color(QPalette::Window));
    tsStatus->setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(state.name()));
}

void TSelectSchedTaskDialog::ShowRunState(TWinTaskStatus Status)
{
    // Only a disabled task has Run turned off. For a status other than ready or running the button
    // stays on, but btbRunClick does nothing.
    btbRun->setEnabled(Status != tsDisabled);
    const bool running = Status == tsRunning;
    btbRun->setIcon(
        SuiteIcon(running ? QStringLiteral("process-stop") : QStringLiteral("media-playback-start")));
    btbRun->setToolTip(running ? Tr("Stop task") : Tr("Run task"));
}

void TSelectSchedTaskDialog::tsStatusClick()
{
    TWinRegisteredTask* t = selectedTask();
    // Called before the task check, so the switch's text and colour follow the click even when no
    // task is selected.
    UpdateThumbColor();
    if (!t)
        return;
    // A failure shows as the state that did not change.
    try {
        t->SetEnabled(tsStatus->isChecked());
    } catch (const std::exception&) {
    }
    // The fill shows the new state in the row, the switch and the button.
    FillTaskList(false);
}

void TSelectSchedTaskDialog::btbRunClick()
{
    TWinRegisteredTask* t = selectedTask();
    if (!t)
        return;
    try {
        // The live status decides, not the row's, so a run that ended since the last poll is not
        // stopped by mistake.
        switch (t->Status()) {
        case tsReady:
            if (ConfirmDialog(Tr("Run selected task?")))
                t->Run();
            break;
        case tsRunning:
            if (ConfirmDialog(Tr("Stop selected task?")))
                t->Stop();
            break;
        default:
            break;
        }
    } catch (const std::exception&) {
    }
    // The fill shows the state as it is now; the poll follows the run from
    // there to its end, a run too short for it to see running included.
    FillTaskList(false);
    // Lets the refilled list paint before the handler returns.
    QApplication::processEvents();
}

void TSelectSchedTaskDialog::btnDeleteClick()
{
    TWinRegisteredTask* t = selectedTask();
    if (!t || !ConfirmDialog(Tr("Delete selected task?")))
        return;
    TWinTaskFolder* folder = FWinTask->TaskFolder();
    // Deletion goes by name. On failure the list is left as it was.
    if (!folder->DeleteTask(t->TaskName())) {
        ErrorDialog(folder->ErrorMessage());
        return;
    }
    Changed = true;
    // Deleting the last matching task closes the dialog; Changed then makes Execute return 6.
    if (FillTaskList(true) == 0)
        SetModalResult(mrYes);
}

void TSelectSchedTaskDialog::btnOutputClick()
{
    TWinRegisteredTask* t = selectedTask();
    if (!t)
        return;
    const QString file = t->OutputFile();
    if (!IsFileName(file)) {
        // The file may have gone since the button was enabled.
        btnOutput->setEnabled(false);
        return;
    }
    // The newest run is at the end.
    ShowTextFile(Tr("Output of task: ") + t->TaskName(), file, DefaultDialogPos, stModal,
        { sbPrint, sbSearch, sbCodepage },
        LoadPrinterSettings(PrinterSettingsFile(), QStringLiteral("Printer")), true, 0);
}

void TSelectSchedTaskDialog::done(int Result)
{
    // Answering yes to the question keeps the dialog open. Answering no closes it with mrOk and no
    // task, which Execute reports as 6.
    if (Result == mrOk && SelectedTaskIndex < 0 && ConfirmDialog(Tr("No task selected - rectify?")))
        return;
    TLvDialog::done(Result);
}

void TSelectSchedTaskDialog::lvTasksColumnClick(int Column)
{
    const int current = FSortTag & SortColumnMask;
    bool descending;
    // Clicking the current column reverses its order. A new column starts descending, except Name,
    // which starts ascending.
    if (Column == current)
        descending = (FSortTag & SortDescending) == 0;
    else
        descending = Column != stcName;
    FSortTag = Column | (descending ? SortDescending : 0);
    sortRows();
}

void TSelectSchedTaskDialog::sortRows()
{
    const int column = FSortTag & SortColumnMask;
    const Qt::SortOrder order = (FSortTag & SortDescending) ? Qt::DescendingOrder : Qt::AscendingOrder;
    // The header's indicator is kept equal to FSortTag, since the view does not sort by itself.
    lvTasks->header()->setSortIndicator(column, order);
    lvTasks->sortItems(column, order);
}

void TSelectSchedTaskDialog::tmUpdateTimer()
{
    // Refills, keeping the current task, only when a status changed, so that a steady list is not
    // rebuilt every second.
    if (FWinTask && SchedTaskStatusChanged(*FWinTask->TaskFolder(), LastStatus))
        FillTaskList(false);
    // A run too short for the poll to see it running still leaves output.
    if (const TWinRegisteredTask* t = selectedTask(); t && !btnOutput->isEnabled())
        btnOutput->setEnabled(IsFileName(t->OutputFile()));
}

bool TSelectSchedTaskDialog::FormKeyDown(QKeyEvent* Event)
{
    // Plain F1 opens the help page on tasks; any other key goes to the base dialog.
    if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier) {
        ShowHelp(QStringLiteral("lv-sched.html#tasks"));
        return true;
    }
    return TLvDialog::FormKeyDown(Event);
}

void TSelectSchedTaskDialog::showEvent(QShowEvent* Event)
{
    TLvDialog::showEvent(Event);
    tmUpdate->start();
}

void TSelectSchedTaskDialog::hideEvent(QHideEvent* Event)
{
    tmUpdate->stop();
    TLvDialog::hideEvent(Event);
}

void TSelectSchedTaskDialog::resizeEvent(QResizeEvent* Event)
{
    TLvDialog::resizeEvent(Event);
    // Column widths follow the new size; eventFilter catches the viewport's later resize.
    SizeColumns();
}

bool TSelectSchedTaskDialog::eventFilter(QObject* Watched, QEvent* Event)
{
    // The layout sizes the list and the fields after the dialog's own
    // resize: their texts are fitted when they have their final width.
    if (Event->type() == QEvent::Resize) {
        // A detail field's full text is refitted to its new width.
        if (Watched == lvTasks->viewport())
            SizeColumns();
        else if (auto* e = qobject_cast<QLineEdit*>(Watched); e && e->property("FullText").isValid())
            SetDetailText(e, e->property("FullText").toString());
    }
    return TLvDialog::eventFilter(Watched, Event);
}

void TSelectSchedTaskDialog::SizeColumns()
{
    // Each text measured whole, of every row, not only of the rows the
    // view has laid out: a date is never cut while the name has room.
    const int margin
        = 2 * (lvTasks->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvTasks) + 1) + 8;
    int others = 0;
    for (int c : { stcStatus, stcLastRun, stcNextRun }) {
        int w = lvTasks->header()->sectionSizeHint(c);
        for (int i = 0; i < lvTasks->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = lvTasks->topLevelItem(i);
            // A row's icon widens its column by the icon's width and a gap.
            const int icon = item->icon(c).isNull() ? 0 : lvTasks->iconSize().width() + 4;
            w = std::max(w, lvTasks->fontMetrics().horizontalAdvance(item->text(c)) + icon + margin);
        }
        lvTasks->setColumnWidth(c, w);
        others += w;
    }
    const auto* view = static_cast<const QAbstractItemView*>(lvTasks);
    const int name = std::max(view->sizeHintForColumn(stcName), lvTasks->header()->sectionSizeHint(stcName));
    // The name column takes what is left of the viewport, but never less than its own content, so
    // a narrow dialog scrolls instead of cutting names.
    lvTasks->setColumnWidth(stcName, std::max(name, lvTasks->viewport()->width() - others));
}

int SelectSchedTask(const QString& ATitle, TWinTaskScheduler* ATaskSchedule, const QString& AFilter,
    int& ATaskIndex, int& ATrgIndex)
{
    // Created without a parent on the stack; it is destroyed when the call returns.
    TSelectSchedTaskDialog dlg;
    return dlg.Execute(ATitle, ATaskSchedule, AFilter, ATaskIndex, ATrgIndex);
}
