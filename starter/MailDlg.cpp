/*
 * Builds the mail settings dialog and moves one TMailData into it and back out. LoadFromIni loads
 * the server, user and address histories once. Execute fills the fields, runs the dialog modally
 * and copies the fields back only on OK, after done has rejected a missing server, missing
 * recipients or bad addresses. The password lives in MailPwd; the read-only field only ever shows
 * its mask or, on request, its clear text. Choosing another TLS mode resets the port, and the
 * destructor writes the histories back to the file LoadFromIni named.
 */
#include "MailDlg.h"

#include "BuConsts.h"
#include "LangUtils.h"
#include "ListUtils.h"
#include "MailDlgUtils.h"
#include "MemoDlg.h"
#include "NewPwdDlg.h"
#include "NumberEd.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace MailDlg {

using namespace MailDlgUtils;

namespace {

// The main backup program's history sections.
const QString secServer = QStringLiteral("SmtpServer");
const QString secUser = QStringLiteral("MailUser");
const QString secAddresses = QStringLiteral("MailTo");
const QString addressPrefix = QStringLiteral("Address");
// Entries a history combo lists when it drops down.
constexpr int ComboItems = 15;

// NoInsert keeps typed text out of the item list, so only the histories loaded in LoadFromIni fill
// these combos, up to ComboItems entries at a time.
QComboBox* newCombo(QWidget* Parent, const char* Name)
{
    auto* c = new QComboBox(Parent);
    c->setObjectName(QString::fromLatin1(Name));
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setMaxVisibleItems(ComboItems);
    return c;
}

} // namespace

TMailDialog::TMailDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("MailDialog"));
    setWindowTitle(Tr("Mail settings"));
    auto* layout = new QVBoxLayout(this);

    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    cbServer = newCombo(this, "cbServer");
    grid->addWidget(NewLabel(this, Tr("SMTP server:"), cbServer), 0, 0);
    grid->addWidget(cbServer, 0, 1);
    edPort = new TRangeEdit(this);
    edPort->setObjectName(QStringLiteral("edPort"));
    // Every TCP port; the mail settings of task files allow the same range.
    edPort->SetMinValue(1);
    edPort->SetMaxValue(65535);
    // A starting value only: Execute overwrites it with the port of the data.
    edPort->SetValue(25);
    edPort->setFixedWidth(70);
    grid->addWidget(NewLabel(this, Tr("Port:"), edPort), 0, 2);
    grid->addWidget(edPort, 0, 3);

    cbUser = newCombo(this, "cbUser");
    grid->addWidget(NewLabel(this, Tr("User name:"), cbUser), 1, 0);
    grid->addWidget(cbUser, 1, 1);
    auto* pwdRow = new QHBoxLayout;
    edSmtpPwd = new QLineEdit(this);
    edSmtpPwd->setObjectName(QStringLiteral("edSmtpPwd"));
    // Read-only so that MailPwd changes only through bbPasswordClick; the text is whatever
    // showPassword puts there.
    edSmtpPwd->setReadOnly(true);
    edSmtpPwd->setToolTip(Tr("Click button to enter password"));
    bbPassword = new QPushButton(QStringLiteral("..."), this);
    bbPassword->setObjectName(QStringLiteral("bbPassword"));
    bbPassword->setAutoDefault(false);
    // At least 30 pixels wide, or wider when the caption needs it.
    bbPassword->setFixedWidth(std::max(30, ButtonCaptionWidth(bbPassword)));
    pwdRow->addWidget(edSmtpPwd, 1);
    pwdRow->addWidget(bbPassword);
    grid->addWidget(NewLabel(this, Tr("Password:"), edSmtpPwd), 1, 2);
    grid->addLayout(pwdRow, 1, 3);
    cbShowPwd = new QCheckBox(Tr("Show password"), this);
    cbShowPwd->setObjectName(QStringLiteral("cbShowPwd"));
    grid->addWidget(cbShowPwd, 2, 3);

    cbSender = newCombo(this, "cbSender");
    grid->addWidget(NewLabel(this, Tr("Sender:"), cbSender), 3, 0);
    grid->addWidget(cbSender, 3, 1);
    cbReply = newCombo(this, "cbReply");
    grid->addWidget(NewLabel(this, Tr("Reply-To:"), cbReply), 3, 2);
    grid->addWidget(cbReply, 3, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    lbRecipients = new QListWidget(this);
    lbRecipients->setObjectName(QStringLiteral("lbRecipients"));
    layout->addWidget(NewLabel(this, Tr("Recipients:"), lbRecipients));
    auto* recipients = new QHBoxLayout;
    recipients->addWidget(lbRecipients, 1);
    auto* recipientButtons = new QVBoxLayout;
    btnAdd = NewButton(this, QStringLiteral("btnAdd"), Tr("Add recipient"));
    btnRemove = NewButton(this, QStringLiteral("btnRemove"), Tr("Remove recipient"));
    btnEdit = NewButton(this, QStringLiteral("btnEdit"), Tr("Edit recipient"));
    // Add is always enabled; EnableWithRecipient below ties Remove and Edit to whether the list
    // has a current row.
    for (QPushButton* b : { btnAdd, btnRemove, btnEdit })
        recipientButtons->addWidget(b);
    recipientButtons->addStretch(1);
    recipients->addLayout(recipientButtons);
    layout->addLayout(recipients, 1);

    auto* subject = new QHBoxLayout;
    edSubject = new QLineEdit(this);
    edSubject->setObjectName(QStringLiteral("edSubject"));
    subject->addWidget(NewLabel(this, Tr("Subject:"), edSubject));
    subject->addWidget(edSubject, 1);
    layout->addLayout(subject);
    cbMailLog = new QCheckBox(Tr("Write communication log to file"), this);
    cbMailLog->setObjectName(QStringLiteral("cbMailLog"));
    layout->addWidget(cbMailLog);

    gbSecure = new QGroupBox(Tr("Use secure data connection"), this);
    gbSecure->setObjectName(QStringLiteral("gbSecure"));
    auto* secure = new QHBoxLayout(gbSecure);
    cbSecure = new QComboBox(gbSecure);
    cbSecure->setObjectName(QStringLiteral("cbSecure"));
    cbSecure->addItems(
        { Tr("None"), Tr("If available (explicit)"), Tr("Require (explicit)"), Tr("Always (implicit)") });
    // The hints go onto existing items in TSecTransfer order, so these four captions must stay in
    // that order, as Execute's setCurrentIndex(fSecureMode) also relies on.
    SetSecureModeHints(cbSecure);
    secure->addWidget(cbSecure);
    secure->addStretch(1);
    layout->addWidget(gbSecure);

    auto* bottom = new QHBoxLayout;
    cbMail = new QCheckBox(Tr("Enable mail delivery"), this);
    cbMail->setObjectName(QStringLiteral("cbMail"));
    bottom->addWidget(cbMail);
    bottom->addStretch(1);
    OKBtn = NewButton(this, QStringLiteral("OKBtn"), Tr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    CancelBtn = NewButton(this, QStringLiteral("CancelBtn"), Tr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    layout->addLayout(bottom);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    connect(bbPassword, &QPushButton::clicked, this, &TMailDialog::bbPasswordClick);
    connect(cbShowPwd, &QCheckBox::clicked, this, &TMailDialog::cbShowPwdClick);
    // activated is emitted only when the user picks an item, so the setCurrentIndex in Execute
    // does not reach cbSecureCloseUp and the stored port survives.
    connect(cbSecure, &QComboBox::activated, this, &TMailDialog::cbSecureCloseUp);
    connect(btnAdd, &QPushButton::clicked, this, &TMailDialog::btnAddClick);
    connect(btnRemove, &QPushButton::clicked, this, &TMailDialog::btnRemoveClick);
    connect(btnEdit, &QPushButton::clicked, this, &TMailDialog::btnEditClick);
    // A double-click edits the clicked entry, which a click has already made the current row.
    connect(lbRecipients, &QListWidget::itemDoubleClicked, this, &TMailDialog::btnEditClick);
    EnableWithRecipient(lbRecipients, btnRemove, btnEdit);

    SetStaticTextTabStops(this, ScreenReaderActive);
    resize(560, 480);
}

TMailDialog::~TMailDialog()
{
    // Without LoadFromIni nothing was loaded and there is no file name, so nothing is saved.
    if (FIniName.isEmpty())
        return;
    // A destructor must not raise: a history that cannot be written is lost.
    try {
        SaveComboHistory(FIniName, secServer, true, cbServer, ComboItems, false);
        SaveComboHistory(FIniName, secUser, true, cbUser, ComboItems, false);
        // The address history hl collects the sender and reply addresses of each OK and the
        // entries of the recipient prompts.
        SaveHistory(FIniName, secAddresses, addressPrefix, true, hl, false);
    } catch (...) {
    }
}

void TMailDialog::LoadFromIni(const QString& AIniName)
{
    // Only the first call with a name loads, so a later call cannot reload the histories over the
    // entries gathered in this run.
    if (!FIniName.isEmpty() || AIniName.isEmpty())
        return;
    FIniName = AIniName;
    LoadComboHistory(FIniName, secServer, cbServer, ComboItems, false);
    LoadComboHistory(FIniName, secUser, cbUser, ComboItems, false);
    LoadHistory(FIniName, secAddresses, addressPrefix, hl, false);
}

bool TMailDialog::Execute(const QString& Prompt, bool ShowPwd, TMailData& AMailDat)
{
    cbShowPwd->setVisible(ShowPwd);
    // Unchecked on every run, so the password always starts masked even if the last run showed it.
    cbShowPwd->setChecked(false);
    cbMail->setText(Prompt);
    // A hidden box still gets Enabled below and returns it unchanged, since the user cannot toggle
    // it.
    cbMail->setVisible(!Prompt.isEmpty());

    cbServer->setEditText(AMailDat.SMTP);
    cbUser->setEditText(AMailDat.Username);
    // Passing the password through StorablePassword means the dialog shows and returns only what
    // the 8-bit stored text can keep.
    MailPwd = StorablePassword(AMailDat.Password);
    showPassword();
    // Both combos are refilled from hl on each run, so addresses added after an earlier OK are
    // offered again.
    for (QComboBox* c : { cbSender, cbReply }) {
        c->clear();
        c->addItems(hl);
    }
    cbSender->setEditText(AMailDat.Sender);
    cbReply->setEditText(AMailDat.ReplyTo);
    lbRecipients->clear();
    lbRecipients->addItems(CommaTextToLines(AMailDat.Recipients));
    SelectFirstRecipient(lbRecipients);
    fSecureMode = AMailDat.SecureMode;
    // The index equals the enum value because the combo items follow TSecTransfer order; setting
    // it here does not touch the port.
    cbSecure->setCurrentIndex(fSecureMode);
    edPort->SetValue(AMailDat.Port);
    edSubject->setText(AMailDat.Subject);
    cbMailLog->setChecked(AMailDat.WriteLog);
    cbMail->setChecked(AMailDat.Enabled);
    cbServer->setFocus();

    // On Cancel or close, AMailDat is left exactly as passed in.
    if (ShowModal() != mrOk)
        return false;
    edPort->SetValue(edPort->Value());
    AMailDat.SMTP = cbServer->currentText().trimmed();
    AMailDat.Port = static_cast<int>(edPort->Value());
    AMailDat.Username = cbUser->currentText().trimmed();
    AMailDat.Password = MailPwd;
    AMailDat.Sender = cbSender->currentText().trimmed();
    // The sender and reply join the address history, which the destructor saves.
    AddHistoryItem(hl, AMailDat.Sender);
    AMailDat.ReplyTo = cbReply->currentText().trimmed();
    AddHistoryItem(hl, AMailDat.ReplyTo);
    QStringList recipients;
    for (int i = 0; i < lbRecipients->count(); ++i)
        recipients << lbRecipients->item(i)->text();
    // The reverse of the CommaTextToLines split in the fill step above, one entry per list row.
    AMailDat.Recipients = LinesToCommaText(recipients);
    AMailDat.SecureMode = fSecureMode;
    AMailDat.Subject = edSubject->text();
    AMailDat.WriteLog = cbMailLog->isChecked();
    AMailDat.Enabled = cbMail->isChecked();
    return true;
}

void TMailDialog::done(int Result)
{
    // The checks run only for OK on a shown dialog; any other result, or a hidden dialog, closes
    // at once.
    if (Result == mrOk && isVisible()) {
        if (cbServer->currentText().trimmed().isEmpty()) {
            ErrorDialog(DlgTr("Please specify an SMTP server!"));
            cbServer->setFocus();
            return;
        }
        if (lbRecipients->count() == 0) {
            ErrorDialog(DlgTr("Please specify at least one recipient!"));
            // With no recipients the add prompt opens at once instead of only focusing the empty
            // list.
            btnAddClick();
            return;
        }
        // Addresses the mailer would drop are named now, not after a mail
        // that never arrives. A sender without '@' is the sender's name; the
        // mail then goes from the reply address.
        const QString sender = cbSender->currentText().trimmed();
        const QString reply = cbReply->currentText().trimmed();
        // A sender without '@' is taken as a display name and not checked as an address; with '@'
        // it must pass AddressFault.
        QString fault = sender.contains(u'@') ? AddressFault(sender) : QString();
        QComboBox* field = cbSender;
        // The reply address is checked only when the sender passed; an empty reply is no fault
        // here.
        if (fault.isEmpty()) {
            fault = AddressFault(reply);
            field = cbReply;
        }
        // Sender "Backup" with an empty reply fails here; field is already cbReply, so focus goes
        // to the reply box that must be filled.
        if (fault.isEmpty() && !sender.isEmpty() && !sender.contains(u'@') && reply.isEmpty())
            fault = SafeFormat(Tr("The sender \"%s\" is a name: give the mail address it sends from as "
                                  "reply address"),
                { sender });
        // The fault is assigned inside the condition, so the loop stops at the first bad recipient
        // and leaves it as the current row.
        for (int i = 0; fault.isEmpty() && i < lbRecipients->count(); ++i)
            if (!(fault = AddressFault(lbRecipients->item(i)->text())).isEmpty())
                lbRecipients->setCurrentRow(i);
        if (!fault.isEmpty()) {
            ErrorDialog(fault);
            // The list takes focus only when its current entry itself fails the check; otherwise
            // the sender or reply combo picked above does.
            if (lbRecipients->currentItem() && !AddressFault(lbRecipients->currentItem()->text()).isEmpty())
                lbRecipients->setFocus();
            else
                field->setFocus();
            return;
        }
    }
    TLvDialog::done(Result);
}

void TMailDialog::showPassword()
{
    // The mask is one bullet per character, so even a masked password shows its length.
    edSmtpPwd->setText(cbShowPwd->isChecked() ? MailPwd : PasswordMask(MailPwd));
}

void TMailDialog::bbPasswordClick()
{
    QString pwd = MailPwd;
    // The prompt edits a copy, so a cancelled prompt leaves MailPwd as it was; it opens at the
    // button's top-left corner.
    if (InputNewPasswordNoConfirm(TopLeftPos(bbPassword), windowTitle(), pwd)) {
        MailPwd = StorablePassword(pwd);
        showPassword();
    }
}

void TMailDialog::cbShowPwdClick()
{
    showPassword();
}

void TMailDialog::cbSecureCloseUp(int Index)
{
    // Out-of-range indexes and the mode already set are ignored, so picking the same item again
    // keeps a port the user typed.
    if (Index < stNone || Index > stImplicit || Index == fSecureMode)
        return;
    fSecureMode = static_cast<TSecTransfer>(Index);
    // Picking the stImplicit item sets 465, and going back to any other item sets 25.
    edPort->SetValue(TlsModePort(fSecureMode));
}

void TMailDialog::btnAddClick()
{
    AddRecipient(lbRecipients, hl);
}

void TMailDialog::btnRemoveClick()
{
    RemoveRecipient(lbRecipients);
}

void TMailDialog::btnEditClick()
{
    EditRecipient(lbRecipients, hl);
}

} // namespace MailDlg
