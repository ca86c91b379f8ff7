/*
 * Edits the starter shortcut for backup groups and turns it into a command line. Execute lists the
 * groups from comma text, and ParseCommandLine restores the selection and options from the old
 * command line. On OK, BuildShortcutCommandLine writes a new line from Options. FActErr and
 * FIniPath have no field in the dialog and pass through unchanged. The action radio group enables
 * the terminate box through rgActionClick, and done keeps the dialog open until a group and a
 * valid name are given.
 */
#include "ShortcutDlg.h"

#include "BuConsts.h"
#include "ExtSysUtils.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "PhDlg.h"
#include "ShowMessageDlg.h"
#include "StatWind.h"
#include "StringUtils.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The names of a comma text ("Daily,\"Weekly full\"").
QStringList commaTextItems(QString Text)
{
    // Each ReadNextQuotedItem call takes one item off the front of Text, which the loop runs down
    // to empty; empty items are skipped, so "a,,b" gives a and b.
    QStringList items;
    while (!Text.isEmpty()) {
        const QString item = ReadNextQuotedItem(Text, u',', u'"');
        if (!item.isEmpty())
            items << item;
    }
    return items;
}

} // namespace

TShortcutDialog::TShortcutDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("ShortcutDialog"));
    auto* layout = new QVBoxLayout(this);
    laHeading = new QLabel(Tr("Settings to start backups as different user"), this);
    laHeading->setObjectName(QStringLiteral("laHeading"));
    QFont bold = laHeading->font();
    bold.setBold(true);
    laHeading->setFont(bold);
    layout->addWidget(laHeading);

    lbConfigs = new QListWidget(this);
    lbConfigs->setObjectName(QStringLiteral("lbConfigs"));
    // MultiSelection lets a click toggle an entry, so several groups can be chosen without
    // modifier keys.
    lbConfigs->setSelectionMode(QAbstractItemView::MultiSelection);
    auto* laConfigs = new QLabel(Tr("Select backup groups"), this);
    laConfigs->setBuddy(lbConfigs);
    layout->addWidget(laConfigs);
    layout->addWidget(lbConfigs, 1);

    edName = new QLineEdit(this);
    edName->setObjectName(QStringLiteral("edName"));
    laName = new QLabel(Tr("Name of shortcut:"), this);
    laName->setObjectName(QStringLiteral("laName"));
    laName->setBuddy(edName);
    layout->addWidget(laName);
    layout->addWidget(edName);

    // The item index is stored as Action of TShortcutOptions, so this order must match what the
    // parse and build functions expect.
    rgAction = new TPhRadioGroup(Tr("Action after backups"),
        { Tr("None"), Tr("Prompt"), Tr("Standby"), Tr("Hibernate"), Tr("Logoff"), Tr("Shutdown"),
            Tr("Restart") },
        this);
    rgAction->setObjectName(QStringLiteral("rgAction"));
    layout->addWidget(rgAction);

    cbWritelog = new QCheckBox(Tr("Write log file"), this);
    cbWritelog->setObjectName(QStringLiteral("cbWritelog"));
    cbTerm = new QCheckBox(Tr("Terminate all running programs before starting backups"), this);
    cbTerm->setObjectName(QStringLiteral("cbTerm"));
    cbLockScreen = new QCheckBox(Tr("Lock screen during backup"), this);
    cbLockScreen->setObjectName(QStringLiteral("cbLockScreen"));
    layout->addWidget(cbWritelog);
    layout->addWidget(cbTerm);
    layout->addWidget(cbLockScreen);

    layout->addWidget(new QLabel(Tr("Path for settings and log:"), this));
    lbIniPath = new QLabel(this);
    lbIniPath->setObjectName(QStringLiteral("lbIniPath"));
    layout->addWidget(lbIniPath);

    layout->addLayout(NewOkCancelRow(this, OKBtn, CancelBtn));

    connect(rgAction, &TPhRadioGroup::ItemClicked, this, &TShortcutDialog::rgActionClick);
    SetStaticTextTabStops(this, ScreenReaderActive);
    resize(420, 520);
}

bool TShortcutDialog::Execute(const QString& ATitle, const QString& ACaption, bool AShowLock,
    const QString& ConfigList, QString& AName, QString& CmdLine, const QString& APrompt)
{
    setWindowTitle(ATitle);
    // An empty APrompt gives the plain OK caption.
    OKBtn->setText(APrompt.isEmpty() ? DlgTr("OK") : APrompt);
    laName->setText(ACaption);
    edName->setText(AName);
    lbConfigs->clear();
    // The groups must be listed before ParseCommandLine, which selects them by name.
    lbConfigs->addItems(commaTextItems(ConfigList));
    // Set before parsing, because ParseCommandLine and Options read whether this box is hidden.
    cbLockScreen->setVisible(AShowLock);
    ParseCommandLine(CmdLine);
    // Comes after parsing because FIniPath is taken from the command line.
    showIniPath();
    if (ShowModal() != mrOk)
        return false;
    AName = edName->text();
    // Only OK rewrites AName and CmdLine; otherwise both stay as passed.
    CmdLine = BuildShortcutCommandLine(Options());
    return true;
}

void TShortcutDialog::ParseCommandLine(const QString& CmdLine)
{
    QStringList groups;
    for (int i = 0; i < lbConfigs->count(); ++i)
        groups << lbConfigs->item(i)->text();
    // A hidden box is never part of the line: isHidden, not isVisible, so the
    // rule holds before the dialog shows.
    const TShortcutOptions o = ParseShortcutCommandLine(CmdLine, groups, !cbLockScreen->isHidden());
    for (int i = 0; i < lbConfigs->count(); ++i)
        lbConfigs->item(i)->setSelected(o.Groups.contains(groups[i]));
    FActErr = o.ActErr;
    FIniPath = o.IniPath;
    cbWritelog->setChecked(o.WriteLog);
    cbLockScreen->setChecked(o.LockScreen);
    rgAction->SetItemIndex(o.Action);
    cbTerm->setChecked(o.Term);
    // Run after the action is set, so a loaded terminate flag is cleared when the action does not
    // allow it.
    rgActionClick();
}

TShortcutOptions TShortcutDialog::Options() const
{
    TShortcutOptions o;
    for (int i = 0; i < lbConfigs->count(); ++i)
        if (lbConfigs->item(i)->isSelected())
            o.Groups << lbConfigs->item(i)->text();
    o.IniPath = FIniPath;
    o.WriteLog = cbWritelog->isChecked();
    // A hidden box never puts the lock option in the line, whatever its check state.
    o.LockScreen = !cbLockScreen->isHidden() && cbLockScreen->isChecked();
    // No selection (-1) counts as the first item, "None".
    o.Action = std::max(rgAction->ItemIndex(), 0);
    o.Term = cbTerm->isEnabled() && cbTerm->isChecked();
    o.ActErr = FActErr;
    return o;
}

QString TShortcutDialog::BuildOptions() const
{
    return BuildShortcutOptions(Options());
}

void TShortcutDialog::rgActionClick()
{
    const bool applies = TermApplies(rgAction->ItemIndex());
    cbTerm->setEnabled(applies);
    // Cleared as well as disabled, so choosing an action that allows it again does not restore the
    // old check.
    if (!applies)
        cbTerm->setChecked(false);
}

void TShortcutDialog::showIniPath()
{
    // Without a path of its own, the shortcut uses SettingsDir, which is what is shown.
    const QString path = FIniPath.isEmpty() ? SettingsDir : FIniPath;
    lbIniPath->setToolTip(path);
    // Shortened to the list's width but at least 200 pixels; the tooltip keeps the full path.
    lbIniPath->setText(MinimizeName(path, lbIniPath->fontMetrics(), std::max(lbConfigs->width(), 200)));
}

void TShortcutDialog::done(int Result)
{
    if (Result == mrOk) {
        const QString name = edName->text();
        QString error;
        QWidget* focus = nullptr;
        // Checked in order: a selected group, a name, then the characters of the name; only the
        // first failure is shown and its field focused.
        if (lbConfigs->selectedItems().isEmpty()) {
            error = Tr("Please select at least one backup group!");
            focus = lbConfigs;
        } else if (name.isEmpty()) {
            error = Tr("Please specify a name for this task!");
            focus = edName;
        } else if (!IsValidFileName(name)) {
            error = TryFormat(Tr("\"%s\" contains invalid characters (%s)!"),
                { name, QStringLiteral("* ? < > : \" / \\ |") });
            focus = edName;
        }
        if (!error.isEmpty()) {
            ErrorDialog(error);
            focus->setFocus();
            return;
        }
    }
    TLvDialog::done(Result);
}
