/*
 * Builds the start-under-another-account dialog and turns its fields into the account, password
 * and command line the caller needs. The constructor lays out the two program rows and the account
 * field and wires up the buttons. LoadFromIni must run before the dialog is shown, both to restore
 * its place, history and fields and to let the destructor write them back. A start button records
 * Mode and closes with mrOk. done then checks the matching program and keeps the dialog open if it
 * does not exist. After that, Execute asks for a password when needed and picks the field named by
 * Mode.
 */
#include "AppDlg.h"

#include "AppData.h"
#include "BuConsts.h"
#include "CommandLine.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "ListUtils.h"
#include "NewPwdDlg.h"
#include "PathUtils.h"
#include "ShowMessageDlg.h"
#include "WinShell.h"
#include "WinUtils.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

TAppDialog::TAppDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("AppDialog"));
    setWindowTitle(Tr("Start an application under different user account"));
    auto* layout = new QVBoxLayout(this);

    auto* gbFileMgr = new QGroupBox(Tr("User selected file manager"), this);
    auto* fileMgr = new QHBoxLayout(gbFileMgr);
    edFileMgr = new QLineEdit(gbFileMgr);
    edFileMgr->setObjectName(QStringLiteral("edFileMgr"));
    bbSelFileMgr = NewButton(gbFileMgr, QStringLiteral("bbSelFileMgr"), Tr("Select file manager"));
    bbStartFileMgr = NewButton(gbFileMgr, QStringLiteral("bbStartFileMgr"), Tr("Start"));
    bbStartFileMgr->setToolTip(Tr("Run file manager"));
    fileMgr->addWidget(edFileMgr, 1);
    fileMgr->addWidget(bbSelFileMgr);
    fileMgr->addWidget(bbStartFileMgr);
    layout->addWidget(gbFileMgr);

    auto* gbApp = new QGroupBox(Tr("Other application"), this);
    auto* app = new QHBoxLayout(gbApp);
    cbApp = new QComboBox(gbApp);
    cbApp->setObjectName(QStringLiteral("cbApp"));
    cbApp->setEditable(true);
    // Typed text never joins the list by itself; only a program picked in the file dialog is
    // added, in bbSelAppClick.
    cbApp->setInsertPolicy(QComboBox::NoInsert);
    // Program paths differ by letter case.
    SetComboHistoryCase(cbApp, Qt::CaseSensitive);
    bbSelApp = NewButton(gbApp, QStringLiteral("bbSelApp"), Tr("Select application"));
    bbStartApp = NewButton(gbApp, QStringLiteral("bbStartApp"), Tr("Start"));
    bbStartApp->setToolTip(Tr("Run selected application"));
    app->addWidget(cbApp, 1);
    app->addWidget(bbSelApp);
    app->addWidget(bbStartApp);
    layout->addWidget(gbApp);

    auto* bottom = new QHBoxLayout;
    edAccount = new QLineEdit(this);
    edAccount->setObjectName(QStringLiteral("edAccount"));
    edAccount->setPlaceholderText(Tr("User account"));
    auto* laAccount = new QLabel(Tr("User account:"), this);
    laAccount->setBuddy(edAccount);
    bottom->addWidget(laAccount);
    bottom->addWidget(edAccount, 1);
    btnClose = NewButton(this, QStringLiteral("btnClose"), Tr("Close"), mrCancel);
    btnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    bottom->addWidget(btnClose);
    layout->addLayout(bottom);
    SetCancelButton(btnClose);
    SetDefaultButton(nullptr);

    // Mode is set before done because done validates the field it names; done(mrOk) on its own
    // would check whatever Mode was left from before.
    connect(bbStartFileMgr, &QPushButton::clicked, this, [this] {
        Mode = amFileMgr;
        done(mrOk);
    });
    connect(bbStartApp, &QPushButton::clicked, this, [this] {
        Mode = amApp;
        done(mrOk);
    });
    connect(bbSelFileMgr, &QPushButton::clicked, this, &TAppDialog::bbSelFileMgrClick);
    connect(bbSelApp, &QPushButton::clicked, this, &TAppDialog::bbSelAppClick);
    connect(edFileMgr, &QLineEdit::textChanged, this, &TAppDialog::UpdateStartButtons);
    connect(cbApp, &QComboBox::currentTextChanged, this, &TAppDialog::UpdateStartButtons);
    connect(edAccount, &QLineEdit::textChanged, this, &TAppDialog::UpdateStartButtons);
    // Runs once so that both start buttons begin disabled while the fields are empty.
    UpdateStartButtons();

    SetStaticTextTabStops(this, ScreenReaderActive);
    resize(560, 200);
}

TAppDialog::~TAppDialog()
{
    // A dialog never given a settings file writes nothing.
    if (FIniName.isEmpty())
        return;
    TAppSettings s;
    s.Top = y();
    s.Left = x();
    s.Height = height();
    s.Width = width();
    s.FileManager = edFileMgr->text();
    // The current text is saved apart from the list, so a typed command that never entered the
    // history still comes back.
    s.Application = cbApp->currentText();
    for (int i = 0; i < cbApp->count(); ++i)
        s.History << cbApp->itemText(i);
    // A destructor must not raise: settings that cannot be written are lost.
    try {
        SaveAppSettings(FIniName, FSection, s);
    } catch (...) {
    }
}

void TAppDialog::LoadFromIni(const QString& AIniName, const QString& ASection)
{
    FIniName = AIniName;
    FSection = ASection;
    const TAppSettings s = LoadAppSettings(AIniName, ASection);
    // Cleared first so that a second load does not add the history twice.
    cbApp->clear();
    cbApp->addItems(s.History);
    // Where the user left it; the first time over the starter's window.
    if (s.Left && s.Top)
        move(*s.Left, *s.Top);
    // A missing size keeps the current one, which is 560 by 200 from the constructor when nothing
    // was stored.
    resize(s.Width.value_or(width()), s.Height.value_or(height()));
    edFileMgr->setText(s.FileManager);
    // Set after addItems, which makes the first history entry current; the stored text then
    // replaces it.
    cbApp->setCurrentText(s.Application);
}

bool TAppDialog::Execute(QString& User, QString& Pwd, QString& App)
{
    const QString account = User;
    edAccount->setText(User);
    if (ShowModal() != mrOk)
        return false;
    QString pwd = Pwd;
    const QString newAccount = edAccount->text();
    // Case is ignored when comparing accounts: with User "Admin" and a known password, "admin"
    // keeps that password, while "guest" or an empty Pwd asks again.
    if (pwd.isEmpty() || newAccount.compare(account, Qt::CaseInsensitive) != 0) {
        pwd.clear();
        // A cancelled prompt returns false before any of the three outputs is written.
        if (!InputNewPasswordNoConfirm(DefaultDialogPos, Tr("Password for user: ") + newAccount, pwd))
            return false;
    }
    User = newAccount;
    Pwd = pwd;
    // Mode still holds the button that closed the dialog.
    App = Mode == amApp ? cbApp->currentText() : edFileMgr->text();
    return true;
}

void TAppDialog::done(int Result)
{
    if (Result == mrOk) {
        // Only OK is checked, and Close passes straight through. A failed check returns without
        // closing, so the user can correct the field.
        if (Mode == amFileMgr && !ProgramExists(edFileMgr->text())) {
            ErrorDialog(Tr("Please specify a file manager!"));
            edFileMgr->setFocus();
            return;
        }
        if (Mode == amApp && !ProgramExists(cbApp->currentText())) {
            ErrorDialog(Tr("Please specify an application!"));
            cbApp->setFocus();
            return;
        }
    }
    TLvDialog::done(Result);
}

QFileDialog* TAppDialog::OpenDialog()
{
    if (!FOpenDialog) {
        // Parented to the dialog, so Qt deletes it along with the dialog.
        FOpenDialog = new QFileDialog(this);
        FOpenDialog->setObjectName(QStringLiteral("OpenDialog"));
        FOpenDialog->setFileMode(QFileDialog::ExistingFile);
        // Programs have no extension here: the first view lists what can be
        // run.
        FOpenDialog->setNameFilters(
            { Tr("Programs") + QStringLiteral(" (*)"), Tr("all") + QStringLiteral(" (*)") });
        // Shows folders to move through and only the files marked executable.
        FOpenDialog->setFilter(QDir::AllDirs | QDir::Files | QDir::Executable | QDir::NoDotAndDotDot);
    }
    return FOpenDialog;
}

QString TAppDialog::selectProgram(const QString& Title, const QString& Current)
{
    const QString program = ProgramOfCommandLine(Current);
    OpenDialog()->setWindowTitle(Title);
    // Opens in the folder of the current program when it has a path, and otherwise in the program
    // files folder.
    OpenDialog()->setDirectory(
        FileDialogFolder(program.contains(u'/') ? ParentDir(program) : GetShellFolder(CSIDL_PROGRAM_FILES)));
    // Clears the previous choice before each use.
    OpenDialog()->selectFile(QString());
    if (OpenDialog()->exec() != QDialog::Accepted || OpenDialog()->selectedFiles().isEmpty())
        return QString();
    // Both fields hold command lines, which are split at blanks.
    return JoinCommandLine({ OpenDialog()->selectedFiles().first() });
}

void TAppDialog::UpdateStartButtons()
{
    // A start needs a program and the account to run it under.
    const bool account = !edAccount->text().trimmed().isEmpty();
    bbStartFileMgr->setEnabled(account && !edFileMgr->text().trimmed().isEmpty());
    bbStartApp->setEnabled(account && !cbApp->currentText().trimmed().isEmpty());
}

void TAppDialog::bbSelFileMgrClick()
{
    const QString f = selectProgram(Tr("Select file manager"), edFileMgr->text());
    if (!f.isEmpty())
        edFileMgr->setText(f);
}

void TAppDialog::bbSelAppClick()
{
    const QString f = selectProgram(Tr("Select application"), cbApp->currentText());
    if (f.isEmpty())
        return;
    // Added to the history first, then shown as the current text.
    AddComboHistoryItem(cbApp, f);
    cbApp->setCurrentText(f);
}
