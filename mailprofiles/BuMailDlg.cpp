/*
 * Edits a profile's notification mail settings in a modal dialog and sends a test mail. The
 * constructor builds the controls and connects them. Execute copies a TMailData and a mail mode
 * into the controls, runs the dialog, and on OK reads them back through Settings. done runs
 * checkSettings first, so OK cannot close the dialog while an address or required setting is
 * faulty. The address history hl is shared by the sender and reply combos and the recipient
 * prompts. Init must run before Execute to load the histories, and the destructor writes hl back
 * to the file Init named.
 */
#include "BuMailDlg.h"

#include "BuConsts.h"
#include "EditHistListDlg.h"
#include "FileNames.h"
#include "HListBox.h"
#include "InpText.h"
#include "LangUtils.h"
#include "ListUtils.h"
#include "LvUtils.h"
#include "MailDlgUtils.h"
#include "MailTestDlg.h"
#include "MemoDlg.h"
#include "NewPwdDlg.h"
#include "NumberEd.h"
#include "PathUtils.h"
#include "PhDlg.h"
#include "ShowMessageDlg.h"
#include "StatWind.h"
#include "StringUtils.h"
#include "WinUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace BuMailDlg {

using namespace MailDlgUtils;

namespace {

// Section and key prefix under which LoadHistory and SaveHistory keep the address history hl in
// the settings file.
const QString secAddresses = QStringLiteral("MailTo");
const QString addressPrefix = QStringLiteral("Address");
// Entries a history combo keeps.
constexpr int ComboItems = 15;
// The sender and reply combos share the address history.
const char* const AddressCombo = "addressCombo";

// The history combos get their entries later, from LoadFromIni in Init.
THistoryCombo* newHistoryCombo(QWidget* Parent, const char* Name, const QString& Hint)
{
    auto* c = new THistoryCombo(Parent);
    c->setObjectName(QString::fromLatin1(Name));
    c->SetMaxItems(ComboItems);
    c->setToolTip(Hint);
    return c;
}

// NoInsert keeps a typed address out of the list. The lists are rebuilt from hl in Execute and
// historyMenu, and new addresses enter hl only through AddHistoryItem after OK.
QComboBox* newAddressCombo(QWidget* Parent, const char* Name, const QString& Hint)
{
    auto* c = new QComboBox(Parent);
    c->setObjectName(QString::fromLatin1(Name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setToolTip(Hint);
    // historyMenu tests this property to decide whether to edit the shared hl or the combo's own
    // items.
    c->setProperty(AddressCombo, true);
    return c;
}

QRadioButton* newRadio(QWidget* Parent, const char* Name, const QString& Text)
{
    auto* r = new QRadioButton(Text, Parent);
    r->setObjectName(QString::fromLatin1(Name));
    return r;
}

// Returns the item texts in order; an empty combo gives an empty list.
QStringList comboItems(const QComboBox* Combo)
{
    QStringList items;
    for (int i = 0; i < Combo->count(); ++i)
        items << Combo->itemText(i);
    return items;
}

// Maps rsOnErrors to partially checked, rsNever to unchecked and every other state to checked.
// recipientStateOf reverses it, so the three stored states survive the round trip through the
// list.
Qt::CheckState checkStateOf(TRecipientState State)
{
    return State == rsOnErrors ? Qt::PartiallyChecked : State == rsNever ? Qt::Unchecked : Qt::Checked;
}

// A fully checked item maps back to rsAlways.
TRecipientState recipientStateOf(Qt::CheckState State)
{
    return State == Qt::PartiallyChecked ? rsOnErrors : State == Qt::Unchecked ? rsNever : rsAlways;
}

// Exact, case-sensitive comparison. btnAddAttClick uses it to skip files that are already listed.
bool listed(const QListWidget* List, const QString& Text)
{
    for (int i = 0; i < List->count(); ++i)
        if (List->item(i)->text() == Text)
            return true;
    return false;
}

// A recipient with its three states: checked (always mailed), greyed (only
// after errors), unchecked (kept, not mailed).
void makeRecipient(QListWidgetItem* Item, Qt::CheckState State)
{
    // Without ItemIsUserTristate a click would only toggle between checked and unchecked, so the
    // user could never pick the errors-only state.
    Item->setFlags(Item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsUserTristate);
    Item->setCheckState(State);
}

} // namespace

// Builds the widgets top to bottom into one vertical layout, then connects the signals. The slots
// and lambdas use the member pointers, so every widget must exist before the connects.
TMailDialog::TMailDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("MailDialog"));
    setWindowTitle(Tr("E-Mail configuration"));
    auto* layout = new QVBoxLayout(this);

    lbTask = new QLabel(this);
    lbTask->setObjectName(QStringLiteral("lbTask"));
    QFont bold = lbTask->font();
    bold.setBold(true);
    lbTask->setFont(bold);
    layout->addWidget(lbTask);

    // Server and login.
    auto* smtp = new QGridLayout;
    layout->addLayout(smtp);
    edServer = newHistoryCombo(this, "edServer", Tr("SMTP server"));
    smtp->addWidget(NewLabel(this, Tr("SMTP server:"), edServer), 0, 0);
    smtp->addWidget(edServer, 0, 1);
    // The range covers every TCP port. The default 25 only holds until Execute sets the stored
    // port.
    edPort = new TRangeEdit(this);
    edPort->setObjectName(QStringLiteral("edPort"));
    edPort->SetMinValue(0);
    edPort->SetMaxValue(65535);
    edPort->SetValue(25);
    edPort->setFixedWidth(70);
    smtp->addWidget(NewLabel(this, Tr("Port:"), edPort), 0, 2);
    smtp->addWidget(edPort, 0, 3);
    edUsername = newHistoryCombo(this, "edUsername", Tr("User name"));
    smtp->addWidget(NewLabel(this, Tr("User name:"), edUsername), 1, 0);
    smtp->addWidget(edUsername, 1, 1);
    auto* pwdRow = new QHBoxLayout;
    edtSmtpPwd = new QLineEdit(this);
    edtSmtpPwd->setObjectName(QStringLiteral("edtSmtpPwd"));
    // The field shows only the mask from showPassword. The real value lives in MailPwd and changes
    // only through bbPasswordClick.
    edtSmtpPwd->setReadOnly(true);
    edtSmtpPwd->setToolTip(Tr("Click button to enter password"));
    bbPassword = NewButton(this, QStringLiteral("bbPassword"), QStringLiteral("..."));
    bbPassword->setFixedWidth(std::max(30, ButtonCaptionWidth(bbPassword)));
    pwdRow->addWidget(edtSmtpPwd, 1);
    pwdRow->addWidget(bbPassword);
    smtp->addWidget(NewLabel(this, Tr("Password:"), edtSmtpPwd), 1, 2);
    smtp->addLayout(pwdRow, 1, 3);
    gbSecure = new QGroupBox(Tr("Use secure data connection"), this);
    gbSecure->setObjectName(QStringLiteral("gbSecure"));
    auto* secure = new QHBoxLayout(gbSecure);
    cbSecure = new QComboBox(gbSecure);
    cbSecure->setObjectName(QStringLiteral("cbSecure"));
    // Each item's index is used as a TSecTransfer value in cbSecureCloseUp and Execute, so the
    // items must stay in enum order, from stNone to stImplicit.
    cbSecure->addItems(
        { Tr("None"), Tr("If available (explicit)"), Tr("Require (explicit)"), Tr("Always (implicit)") });
    SetSecureModeHints(cbSecure);
    secure->addWidget(cbSecure, 1);
    smtp->addWidget(gbSecure, 2, 0, 1, 4);
    smtp->setColumnStretch(1, 1);

    // Sender.
    auto* sender = new QGridLayout;
    layout->addLayout(sender);
    edSender = newAddressCombo(this, "edSender", Tr("Sender"));
    sender->addWidget(NewLabel(this, Tr("Sender:"), edSender), 0, 0);
    sender->addWidget(edSender, 0, 1);
    edReply = newAddressCombo(this, "edReply", Tr("Reply-to address"));
    sender->addWidget(NewLabel(this, Tr("Reply-to address:"), edReply), 0, 2);
    sender->addWidget(edReply, 0, 3);
    sender->setColumnStretch(1, 1);
    sender->setColumnStretch(3, 1);

    // Recipients.
    lbRecipients = new QListWidget(this);
    lbRecipients->setObjectName(QStringLiteral("lbRecipients"));
    layout->addWidget(NewLabel(this, Tr("Recipients:"), lbRecipients));
    auto* recipients = new QHBoxLayout;
    recipients->addWidget(lbRecipients, 1);
    auto* recipientButtons = new QVBoxLayout;
    btnAddRec = NewButton(this, QStringLiteral("btnAddRec"), Tr("Add"));
    btnRemRec = NewButton(this, QStringLiteral("btnRemRec"), Tr("Remove"));
    btnEditRec = NewButton(this, QStringLiteral("btnEditRec"), Tr("Edit"));
    for (QPushButton* b : { btnAddRec, btnRemRec, btnEditRec })
        recipientButtons->addWidget(b);
    recipientButtons->addStretch(1);
    recipients->addLayout(recipientButtons);
    layout->addLayout(recipients, 1);
    auto* note = new QLabel(
        Tr("The recipients marked with a square will receive a mail only in case of errors"), this);
    note->setWordWrap(true);
    layout->addWidget(note);

    // Subject.
    auto* subject = new QHBoxLayout;
    edSubject = newHistoryCombo(this, "edSubject", Tr("Subject"));
    subject->addWidget(NewLabel(this, Tr("Subject:"), edSubject));
    subject->addWidget(edSubject, 1);
    btnPhSubject = NewButton(this, QStringLiteral("btnPhSubject"), QStringLiteral("%"));
    btnPhSubject->setToolTip(Tr("Insert placeholder"));
    btnPhSubject->setFixedWidth(std::max(30, ButtonCaptionWidth(btnPhSubject)));
    subject->addWidget(btnPhSubject);
    layout->addLayout(subject);

    // Attachments.
    auto* attachments = new QHBoxLayout;
    gbLog = new QGroupBox(Tr("Attach log file"), this);
    gbLog->setObjectName(QStringLiteral("gbLog"));
    auto* logBox = new QVBoxLayout(gbLog);
    rbLogNever = newRadio(gbLog, "rbLogNever", Tr("Never"));
    rbLogAlways = newRadio(gbLog, "rbLogAlways", Tr("Always"));
    rbLogError = newRadio(gbLog, "rbLogError", Tr("Only on errors"));
    for (QRadioButton* r : { rbLogNever, rbLogAlways, rbLogError })
        logBox->addWidget(r);
    attachments->addWidget(gbLog);
    rgZip = new QGroupBox(Tr("Pack as zip file"), this);
    rgZip->setObjectName(QStringLiteral("rgZip"));
    auto* zipBox = new QVBoxLayout(rgZip);
    // A button's position is its TZipMode value: Settings casts zipIndex and zipClick compares the
    // index with zmEncrypt. So the three texts must stay in this order.
    int zipIndex = 0;
    for (const QString& text : { Tr("No"), Tr("Plain text"), Tr("Encrypted") }) {
        auto* r = new QRadioButton(text, rgZip);
        r->setObjectName(QStringLiteral("rgZip%1").arg(zipIndex));
        // clicked fires only on user action, not on setChecked. The index is captured by value, so
        // each button reports its own position.
        connect(r, &QRadioButton::clicked, this, [this, zipIndex] { zipClick(zipIndex); });
        rgZipItems << r;
        zipBox->addWidget(r);
        ++zipIndex;
    }
    attachments->addWidget(rgZip);
    auto* other = new QVBoxLayout;
    lbAttach = new QListWidget(this);
    lbAttach->setObjectName(QStringLiteral("lbAttach"));
    // Extended selection lets btnRemAttClick remove several attachments at once.
    lbAttach->setSelectionMode(QAbstractItemView::ExtendedSelection);
    other->addWidget(NewLabel(this, Tr("Other attachments:"), lbAttach));
    auto* attachRow = new QHBoxLayout;
    attachRow->addWidget(lbAttach, 1);
    auto* attachButtons = new QVBoxLayout;
    btnAddAtt = NewButton(this, QStringLiteral("btnAddAtt"), Tr("Add"));
    btnRemAtt = NewButton(this, QStringLiteral("btnRemAtt"), Tr("Remove"));
    btnEditAtt = NewButton(this, QStringLiteral("btnEditAtt"), Tr("Edit"));
    for (QPushButton* b : { btnAddAtt, btnRemAtt, btnEditAtt })
        attachButtons->addWidget(b);
    attachButtons->addStretch(1);
    attachRow->addLayout(attachButtons);
    other->addLayout(attachRow);
    attachments->addLayout(other, 1);
    layout->addLayout(attachments);

    // When to mail, and the buttons.
    gbAction = new QGroupBox(Tr("Send mail after action"), this);
    gbAction->setObjectName(QStringLiteral("gbAction"));
    auto* actionBox = new QHBoxLayout(gbAction);
    rbNever = newRadio(gbAction, "rbNever", Tr("Never"));
    rbError = newRadio(gbAction, "rbError", Tr("Only on errors"));
    rbAlways = newRadio(gbAction, "rbAlways", Tr("As specified in list of recipients"));
    for (QRadioButton* r : { rbNever, rbError, rbAlways })
        actionBox->addWidget(r);
    QHBoxLayout* bottom = NewOkCancelRow(this, OKBtn, CancelBtn);
    btnTest = NewButton(this, QStringLiteral("btnTest"), Tr("Test"));
    // The group in the place of the row's stretch, the test before OK.
    delete bottom->takeAt(0);
    bottom->insertWidget(0, gbAction, 1);
    bottom->insertWidget(1, btnTest, 0, Qt::AlignBottom);
    layout->addLayout(bottom);

    // Each combo's custom context menu goes to historyMenu. The lambda captures the combo so
    // historyMenu knows which list to edit.
    for (QComboBox* c :
        std::initializer_list<QComboBox*> { edServer, edUsername, edSubject, edSender, edReply }) {
        c->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(
            c, &QWidget::customContextMenuRequested, this, [this, c](const QPoint& P) { historyMenu(c, P); });
    }
    connect(bbPassword, &QPushButton::clicked, this, &TMailDialog::bbPasswordClick);
    connect(cbSecure, &QComboBox::activated, this, &TMailDialog::cbSecureCloseUp);
    for (QRadioButton* r : { rbLogNever, rbLogAlways, rbLogError })
        connect(r, &QRadioButton::clicked, this, &TMailDialog::logModeClick);
    connect(btnAddRec, &QPushButton::clicked, this, &TMailDialog::btnAddRecClick);
    connect(btnRemRec, &QPushButton::clicked, this, &TMailDialog::btnRemRecClick);
    connect(btnEditRec, &QPushButton::clicked, this, &TMailDialog::btnEditRecClick);
    connect(lbRecipients, &QListWidget::itemDoubleClicked, this, &TMailDialog::btnEditRecClick);
    EnableWithRecipient(lbRecipients, btnRemRec, btnEditRec);
    connect(btnPhSubject, &QPushButton::clicked, this, &TMailDialog::btnPhSubjectClick);
    connect(btnAddAtt, &QPushButton::clicked, this, &TMailDialog::btnAddAttClick);
    connect(btnRemAtt, &QPushButton::clicked, this, &TMailDialog::btnRemAttClick);
    connect(btnEditAtt, &QPushButton::clicked, this, &TMailDialog::btnEditAttClick);
    connect(btnTest, &QPushButton::clicked, this, &TMailDialog::btnTestClick);

    SetStaticTextTabStops(this, ScreenReaderActive);
    resize(620, 620);
}

TMailDialog::~TMailDialog()
{
    // Without Init there is no file, so changes to the address history are discarded.
    if (FIniName.isEmpty())
        return;
    // A destructor must not raise: a history that cannot be written is lost.
    try {
        SaveHistory(FIniName, secAddresses, addressPrefix, true, hl, false);
    } catch (...) {
    }
}

void TMailDialog::Init(const QString& AIniName)
{
    // Only the first call with a nonempty name acts, so the file the destructor writes is always
    // the one the histories came from.
    if (!FIniName.isEmpty() || AIniName.isEmpty())
        return;
    FIniName = AIniName;
    edServer->LoadFromIni(FIniName, QStringLiteral("SmtpServer"));
    edUsername->LoadFromIni(FIniName, QStringLiteral("MailUser"));
    edSubject->LoadFromIni(FIniName, QStringLiteral("Subjects"));
    // hl is filled here. Execute copies it into the sender and reply lists on each run.
    LoadHistory(FIniName, secAddresses, addressPrefix, hl, false);
}

bool TMailDialog::Execute(TmMailer* AMailer, const QString& ATask, TMailData& AMailDat, TMailMode& AMode)
{
    lbTask->setText(ATask);
    fMailer = AMailer;
    // For example, "Backup: Mail" has its colon at index 6, so Action is "Backup". A task without
    // a colon is used whole.
    const int colon = ATask.indexOf(u':');
    Action = colon < 0 ? ATask : ATask.left(colon);
    (AMode == mmAlways ? rbAlways : AMode == mmError ? rbError : rbNever)->setChecked(true);

    edServer->setEditText(AMailDat.SMTP);
    edUsername->setEditText(AMailDat.Username);
    // MailPwd keeps the form StorablePassword returns. Settings hands it back as it is.
    MailPwd = StorablePassword(AMailDat.Password);
    showPassword();
    // The lists are cleared first, so repeated Execute calls do not pile up duplicate entries.
    for (QComboBox* c : { edSender, edReply }) {
        c->clear();
        c->addItems(hl);
    }
    // This must come after addItems. Adding to an empty editable combo selects the first item and
    // overwrites the edit text.
    edSender->setEditText(AMailDat.Sender);
    edReply->setEditText(AMailDat.ReplyTo);
    lbRecipients->clear();
    for (const TRecipient& r : SplitRecipients(AMailDat.Recipients)) {
        makeRecipient(new QListWidgetItem(r.Address, lbRecipients), checkStateOf(r.State));
    }
    SelectFirstRecipient(lbRecipients);
    // Storing the mode before the combo index means that picking the same mode again in
    // cbSecureCloseUp leaves the stored port alone.
    fSecureMode = AMailDat.SecureMode;
    cbSecure->setCurrentIndex(fSecureMode);
    edPort->SetValue(AMailDat.Port);
    (AMailDat.LogMode == mmAlways         ? rbLogAlways
            : AMailDat.LogMode == mmError ? rbLogError
                                          : rbLogNever)
        ->setChecked(true);
    // With FZipPrompt cleared, restoring a stored encrypted mode never asks for a password;
    // zipClick returns while the flag is false.
    FZipPrompt = false;
    setZipIndex(AMailDat.ZipMode);
    FZipPrompt = true;
    // The zip choice only matters when a log is attached. logModeClick keeps this in step
    // afterwards.
    rgZip->setEnabled(AMailDat.LogMode != mmNone);
    // The key is kept even for other zip modes, so switching to encrypted and back does not lose
    // it; Settings drops it unless zmEncrypt is chosen.
    CryptPwd = AMailDat.CryptKey;
    edSubject->setEditText(AMailDat.Subject);
    lbAttach->clear();
    lbAttach->addItems(CommaTextToLines(AMailDat.Attachments));
    edServer->setFocus();

    // On Cancel, AMailDat and AMode stay as they were.
    if (ShowModal() != mrOk)
        return false;
    AMode = rbError->isChecked() ? mmError : rbAlways->isChecked() ? mmAlways : mmNone;
    AMailDat = Settings();
    // Addresses reach the history only after OK. The destructor writes them to the file.
    AddHistoryItem(hl, AMailDat.Sender);
    AddHistoryItem(hl, AMailDat.ReplyTo);
    return true;
}

// Trims the server, user name and addresses. The subject is kept exactly as typed, since it may
// hold placeholders and intended blanks.
TMailData TMailDialog::Settings() const
{
    TMailData d;
    d.SMTP = edServer->currentText().trimmed();
    d.Port = static_cast<int>(edPort->Value());
    d.Username = edUsername->currentText().trimmed();
    d.Password = MailPwd;
    d.Sender = edSender->currentText().trimmed();
    d.ReplyTo = edReply->currentText().trimmed();
    QList<TRecipient> recipients;
    for (int i = 0; i < lbRecipients->count(); ++i)
        recipients << TRecipient { lbRecipients->item(i)->text(),
            recipientStateOf(lbRecipients->item(i)->checkState()) };
    d.Recipients = JoinRecipients(recipients);
    d.SecureMode = fSecureMode;
    d.LogMode = rbLogError->isChecked() ? mmError : rbLogAlways->isChecked() ? mmAlways : mmNone;
    // When no zip button is checked, zipIndex is -1. It is clamped to 0, the first choice, "No".
    d.ZipMode = static_cast<TZipMode>(std::max(zipIndex(), 0));
    // The encryption key is stored only with zmEncrypt; otherwise the field is empty.
    d.CryptKey = d.ZipMode == zmEncrypt ? CryptPwd : QString();
    d.Subject = edSubject->currentText();
    QStringList attachments;
    for (int i = 0; i < lbAttach->count(); ++i)
        attachments << lbAttach->item(i)->text();
    d.Attachments = LinesToCommaText(attachments);
    return d;
}

int TMailDialog::zipIndex() const
{
    for (int i = 0; i < rgZipItems.size(); ++i)
        if (rgZipItems[i]->isChecked())
            return i;
    return -1;
}

// An index outside the three buttons is ignored and leaves the previous choice.
void TMailDialog::setZipIndex(int Index)
{
    if (Index >= 0 && Index < rgZipItems.size())
        rgZipItems[Index]->setChecked(true);
}

// Checks in order: sender and reply, then each recipient in list order, then CheckSettings on the
// full settings. The first fault stops the check.
bool TMailDialog::checkSettings()
{
    // Addresses the mailer would drop are named now, not after a mail that
    // never arrives.
    // A sender without '@' is the sender's name.
    for (QComboBox* c : { edSender, edReply }) {
        if (c == edSender && !c->currentText().contains(u'@'))
            continue;
        const QString fault = AddressFault(c->currentText());
        if (!fault.isEmpty()) {
            ErrorDialog(fault);
            c->setFocus();
            return false;
        }
    }
    for (int i = 0; i < lbRecipients->count(); ++i) {
        const QString fault = AddressFault(lbRecipients->item(i)->text());
        if (!fault.isEmpty()) {
            ErrorDialog(fault);
            lbRecipients->setCurrentRow(i);
            lbRecipients->setFocus();
            return false;
        }
    }
    QString message;
    const TSettingsFault fault = CheckSettings(Settings(), &message);
    if (fault == sfNone)
        return true;
    ErrorDialog(message);
    // A missing recipient opens the add prompt straight away. Any fault other than a missing
    // server or recipient focuses the reply field.
    switch (fault) {
    case sfNoServer:
        edServer->setFocus();
        break;
    case sfNoRecipient:
        btnAddRecClick();
        break;
    default:
        edReply->setFocus();
        break;
    }
    return false;
}

void TMailDialog::done(int Result)
{
    // Only an OK on a shown dialog is checked. Cancel, or done called while hidden, closes without
    // the check.
    if (Result == mrOk && isVisible() && !checkSettings())
        return;
    TLvDialog::done(Result);
}

bool TMailDialog::FormKeyDown(QKeyEvent* Event)
{
    // Only plain F1 opens help; every other key goes to the base dialog.
    if (Event->key() == Qt::Key_F1 && Event->modifiers() == Qt::NoModifier) {
        ShowHelp(QStringLiteral("lv-options.html#mail"));
        return true;
    }
    return TLvDialog::FormKeyDown(Event);
}

void TMailDialog::showPassword()
{
    edtSmtpPwd->setText(PasswordMask(MailPwd));
}

// The prompt starts from the stored password and edits a copy, so Cancel leaves MailPwd and the
// mask unchanged.
void TMailDialog::bbPasswordClick()
{
    QString pwd = MailPwd;
    if (InputNewPasswordNoConfirm(TopLeftPos(bbPassword), windowTitle(), pwd)) {
        MailPwd = StorablePassword(pwd);
        showPassword();
    }
}

void TMailDialog::cbSecureCloseUp(int Index)
{
    // Indexes outside the enum and a repeat of the current mode are ignored. A real change
    // replaces the port with TlsModePort's value for the new mode, even over a port the user
    // typed.
    if (Index < stNone || Index > stImplicit || Index == fSecureMode)
        return;
    fSecureMode = static_cast<TSecTransfer>(Index);
    edPort->SetValue(TlsModePort(fSecureMode));
}

void TMailDialog::logModeClick()
{
    // Disabling the group keeps its choice, and Settings still reports it.
    rgZip->setEnabled(!rbLogNever->isChecked());
}

void TMailDialog::zipClick(int Index)
{
    // Asks only when the user picks Encrypted while the dialog is shown and prompting is on.
    if (Index != zmEncrypt || !FZipPrompt || !isVisible())
        return;
    QString pwd = CryptPwd;
    // Cancel keeps the old password and the choice.
    if (InputNewPassword(TopRightPos(rgZip), Tr("File encryption"), pwd, true, false, 0))
        CryptPwd = StorablePassword(pwd);
}

void TMailDialog::btnAddRecClick()
{
    // A new recipient starts fully checked, so it is mailed after every run.
    if (QListWidgetItem* item = AddRecipient(lbRecipients, hl))
        makeRecipient(item, Qt::Checked);
}

void TMailDialog::btnRemRecClick()
{
    RemoveRecipient(lbRecipients);
}

void TMailDialog::btnEditRecClick()
{
    EditRecipient(lbRecipients, hl);
}

void TMailDialog::btnPhSubjectClick()
{
    // The placeholder offer depends on Action. The chosen text is inserted at the cursor of the
    // subject's line edit.
    const QString ph = SelectPlaceholder(BottomRightPos(btnPhSubject), ptMail, Action);
    if (!ph.isEmpty() && edSubject->lineEdit())
        edSubject->lineEdit()->insert(ph);
}

void TMailDialog::btnAddAttClick()
{
    // The limit is checked before the file dialog opens, so a full list never shows it.
    if (lbAttach->count() >= MaxAttachments) {
        ErrorDialogPos(CursorPos(),
            TryFormat(
                Tr("The maximum number of attachments is %u!"), { static_cast<unsigned>(MaxAttachments) }));
        return;
    }
    const QListWidgetItem* current = lbAttach->currentItem();
    // The file dialog starts in the folder of the current attachment, if there is one.
    const QString start = current ? FileDialogFolder(QFileInfo(current->text()).path()) : QString();
    const QStringList files = QFileDialog::getOpenFileNames(
        this, Tr("Select files to be attached"), start, Tr("All files") + QStringLiteral(" (*)"));
    // The list holds ten files: what does not fit is left out.
    for (const QString& f : files)
        if (lbAttach->count() < MaxAttachments && !listed(lbAttach, f))
            lbAttach->addItem(f);
}

void TMailDialog::btnRemAttClick()
{
    if (lbAttach->selectedItems().isEmpty())
        return;
    if (!ConfirmDialogPos(CursorPos(), Tr("Remove selected attachments?")))
        return;
    // Deleting a QListWidgetItem removes it from its list widget.
    qDeleteAll(lbAttach->selectedItems());
}

void TMailDialog::btnEditAttClick()
{
    // With no selected current item, Edit acts as Add: it asks for a typed path, under the same
    // limit as btnAddAttClick.
    QListWidgetItem* item = lbAttach->currentItem();
    if (!item || !item->isSelected()) {
        if (lbAttach->count() >= MaxAttachments) {
            ErrorDialogPos(CursorPos(),
                TryFormat(Tr("The maximum number of attachments is %u!"),
                    { static_cast<unsigned>(MaxAttachments) }));
            return;
        }
        QString path;
        if (InputText(CursorPos(), Tr("Add attachment"), Tr("File path:"), false, path)
            && !path.trimmed().isEmpty())
            lbAttach->addItem(path.trimmed());
        return;
    }
    QString path = item->text();
    // Cancel or an empty path leaves the item as it was; otherwise the trimmed path replaces it.
    if (InputText(CursorPos(), Tr("Edit attachment"), Tr("File path:"), false, path)
        && !path.trimmed().isEmpty())
        item->setText(path.trimmed());
}

void TMailDialog::historyMenu(QComboBox* Combo, const QPoint& Pos)
{
    QMenu menu(this);
    QAction* edit = menu.addAction(Tr("Edit list ..."));
    menu.addAction(Tr("Cancel"));
    // Any choice other than the edit entry, including Cancel or a click outside the menu, changes
    // nothing.
    if (menu.exec(Combo->mapToGlobal(Pos)) != edit)
        return;
    const QPoint at = BottomLeftPos(Combo);
    if (Combo->property(AddressCombo).toBool()) {
        // Both address combos share hl, so both are rebuilt after an edit. The text each one shows
        // is kept.
        if (!DeleteHistoryItems(at, windowTitle(), Combo->toolTip(), hl))
            return;
        for (QComboBox* c : { edSender, edReply }) {
            const QString text = c->currentText();
            c->clear();
            c->addItems(hl);
            c->setEditText(text);
        }
        return;
    }
    // The cast relies on every combo without the address property being one of the three
    // THistoryCombo members.
    auto* history = static_cast<THistoryCombo*>(Combo);
    QStringList items = comboItems(history);
    // The combo's own items are edited as a copy, and AssignList applies them only when the edit
    // is confirmed.
    if (!DeleteHistoryItems(at, windowTitle(), Combo->toolTip(), items))
        return;
    const QString text = history->currentText();
    history->AssignList(items);
    history->setEditText(text);
}

void TMailDialog::btnTestClick()
{
    // Does nothing while a test is running, when the settings fail the check, or when there is no
    // mailer.
    if (!btnTest->isEnabled() || !checkSettings() || !fMailer)
        return;
    TStatusWindow status;
    status.ShowStatus(DefaultDialogPos, Tr("Checking mail settings"), Tr("Sending mail"), false, 5);
    // The mail goes out with the event loop running: a second click would
    // start another send on the same sender and close this one's log.
    btnTest->setEnabled(false);
    // The scope guard re-enables the button on every way out of this method, including a throw
    // from the send.
    const auto enable = qScopeGuard([this] { btnTest->setEnabled(true); });
    // Lets the status window paint before the send blocks.
    QApplication::processEvents();
    const QString logFile = GetLogDir() + QStringLiteral("LvSmtp.log");
    QString result;
    // The test uses the settings shown in the controls, not the ones Execute was given.
    const bool sent = SendTestMail(*fMailer, Settings(), logFile, result);
    status.hide();
    ShowMailTestResult(result, logFile, sent ? mtInformation : mtError);
}

bool EditMailSettings(TmMailer* AMailer, const QString& ATask, TMailData& AMailDat, TMailMode& AMode)
{
    // The dialog is destroyed when this returns, so its destructor writes the address history to
    // SettingsFile.
    auto dlg = std::make_unique<TMailDialog>();
    dlg->Init(SettingsFile);
    return dlg->Execute(AMailer, ATask, AMailDat, AMode);
}

} // namespace BuMailDlg
