/*
 * Builds and runs the question for an existing password. The constructor stacks four panels in a
 * margin-free vertical layout: the prompt, the field with its paste button, the encryption depth
 * and the button bar. Execute then sizes the prompt and the whole window for each call's text and
 * options, shows the dialog modally and copies the answer out only on OK. The shorter Execute
 * overloads call the full one with no Skip, no encryption and, for the shortest, the default
 * position. RunPasswordDialog makes a new dialog for each question and deletes it when the call
 * returns.
 */
#include "PwdDlg.h"

#include "DialogService.h"
#include "SuiteIcons.h"
#include "WinUtils.h"

#include <QApplication>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// The prompt's left offset and the input panel's side margins; Execute adds it on both sides when
// it widens the window for a long prompt.
constexpr int PromptLeft = 10;
// The starting width; Execute only ever widens from it, never narrows.
constexpr int DesignWidth = 345;

} // namespace

TPasswordDialog::TPasswordDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("PasswordDialog"));
    // Customizing with only the title hint leaves the title bar without window buttons of its own,
    // so the dialog ends through its OK, Cancel or Skip buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(DlgTr("Dialog"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnTop = new QWidget(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    lblPrompt = new QLabel(pnTop);
    lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
    // Plain text, so a prompt containing markup characters shows exactly as passed.
    lblPrompt->setTextFormat(Qt::PlainText);
    lblPrompt->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The prompt can take keyboard focus, so Tab can reach it like a control.
    lblPrompt->setFocusPolicy(Qt::StrongFocus);
    // Sized by Execute for its prompt; empty until then.
    lblPrompt->setGeometry(PromptLeft, 0, 0, 0);
    layout->addWidget(pnTop);

    pnInput = new QWidget(this);
    pnInput->setObjectName(QStringLiteral("pnInput"));
    auto* input = new QVBoxLayout(pnInput);
    input->setContentsMargins(PromptLeft, 2, PromptLeft, 2);
    input->setSpacing(2);
    Label1 = new QLabel(DlgTr("Password:"), pnInput);
    Label1->setObjectName(QStringLiteral("Label1"));
    input->addWidget(Label1);
    auto* row = new QHBoxLayout;
    edtPwd = new QLineEdit(pnInput);
    edtPwd->setObjectName(QStringLiteral("edtPwd"));
    edtPwd->setEchoMode(QLineEdit::Password);
    edtPwd->setToolTip(DlgTr("Password"));
    edtPwd->setPlaceholderText(DlgTr("Password"));
    // With the buddy, an access key in the label's text, where the translation has one, focuses
    // the field.
    Label1->setBuddy(edtPwd);
    bbPaste = new QToolButton(pnInput);
    bbPaste->setObjectName(QStringLiteral("bbPaste"));
    bbPaste->setIcon(SuiteIcon(QStringLiteral("edit-paste")));
    bbPaste->setToolTip(DlgTr("Paste from clipboard"));
    // The paste button replaces the field's whole content with the clipboard text (bbPasteClick).
    connect(bbPaste, &QToolButton::clicked, this, &TPasswordDialog::bbPasteClick);
    row->addWidget(edtPwd, 1);
    row->addWidget(bbPaste);
    input->addLayout(row);
    // At least the design height, more where the desktop's font needs it.
    pnInput->setFixedHeight(std::max(55, input->sizeHint().height()));
    layout->addWidget(pnInput);

    gbEncrypt = new QGroupBox(DlgTr("AES encryption depth:"), this);
    gbEncrypt->setObjectName(QStringLiteral("gbEncrypt"));
    auto* radios = new QHBoxLayout(gbEncrypt);
    rbEncAuto = new QRadioButton(DlgTr("Automatic"), gbEncrypt);
    rbEncAuto->setObjectName(QStringLiteral("rbEncAuto"));
    rbEnc128 = new QRadioButton(DlgTr("128 bit"), gbEncrypt);
    rbEnc128->setObjectName(QStringLiteral("rbEnc128"));
    rbEnc256 = new QRadioButton(DlgTr("256 bit"), gbEncrypt);
    rbEnc256->setObjectName(QStringLiteral("rbEnc256"));
    radios->addWidget(rbEncAuto);
    radios->addWidget(rbEnc128);
    radios->addWidget(rbEnc256);
    // Kept in Hgt because Execute adds the group's height only when encryption is asked for; a
    // hidden group adds nothing.
    Hgt = std::max(54, gbEncrypt->sizeHint().height());
    gbEncrypt->setFixedHeight(Hgt);
    layout->addWidget(gbEncrypt, 1);

    pnBottom = new QWidget(this);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    auto* buttons = new QHBoxLayout(pnBottom);
    buttons->setContentsMargins(5, 5, 5, 5);
    // Skip ends the dialog with mrYes, which callers tell apart from OK and Cancel.
    btnSkip = NewButton(pnBottom, QStringLiteral("btnSkip"), DlgTr("Skip"), mrYes);
    OKBtn = NewButton(pnBottom, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    CancelBtn = NewButton(pnBottom, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    buttons->addWidget(btnSkip);
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    pnBottom->setFixedHeight(std::max(41, buttons->sizeHint().height()));
    layout->addWidget(pnBottom);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    // A first size only: Execute fixes the real size for each prompt.
    resize(DesignWidth, pnBottom->height() + pnInput->height() + 40);
}

QString TPasswordDialog::HintText(QWidget* Control) const
{
    // A line edit with placeholder text uses that text as its hint; any other control, or an edit
    // with no placeholder, falls back to the base dialog's hint.
    if (auto* e = qobject_cast<QLineEdit*>(Control))
        if (!e->placeholderText().isEmpty())
            return e->placeholderText();
    return TLvDialog::HintText(Control);
}

TModalResult TPasswordDialog::Execute(const QPoint& APos, const QString& Title, const QString& Prompt,
    bool Skip, bool Enc, QString& Pwd, int& EncMode)
{
    // Placed once now and again after the size is fixed below, since the size changes in between.
    SetFormPosition(this, APos, false);
    setWindowTitle(Title);

    // The width of the prompt's widest line in the label's font; it sets both the label's width
    // and the least width of the window.
    const int w = MaxTextWidthForFont(Prompt, lblPrompt->font());
    const int g = ScaleToForm(2, this);
    // A line is the font's height plus the gap, and never less than Qt's
    // line spacing, so no descender is cut.
    const int line = std::max(
        QFontInfo(lblPrompt->font()).pixelSize() + g, QFontMetrics(lblPrompt->font()).lineSpacing());
    lblPrompt->setText(TextLines(Prompt).join(u'\n'));
    // Height is the number of lines times the line step plus the gaps; e.g. pixel size 13, gap 2
    // and line spacing 16 give a line of max(15, 16) = 16, so three lines are 3 × 16 + 4 = 52 high
    // and pnTop 56.
    lblPrompt->setGeometry(PromptLeft, 2 * g, w, TextLineCount(Prompt) * line + 2 * g);
    pnTop->setFixedHeight(2 * g + lblPrompt->height());

    // Cleared on each call, so a dialog shown again never offers the previous answer.
    edtPwd->clear();
    btnSkip->setVisible(Skip);
    edtPwd->setFocus();
    gbEncrypt->setVisible(Enc);

    // The prompt keeps its margin on both sides.
    int cw = width();
    // E.g. a width of 345 and a prompt of 400 give a window 400 + 2 × 10 = 420 wide.
    if (cw < w + 2 * PromptLeft)
        cw = w + 2 * PromptLeft;
    // The sum of the panels' fixed heights; the group's height counts only when it is shown.
    const int ch = pnTop->height() + pnInput->height() + pnBottom->height() + (Enc ? Hgt : 0);
    setFixedSize(cw, ch);

    // The key modes of the encryption: 1 = 128 bit, 3 = 256 bit.
    rbEnc128->setChecked(EncMode == 1);
    rbEnc256->setChecked(EncMode == 3);
    // Any other mode, 0 included, checks Automatic.
    rbEncAuto->setChecked(EncMode != 1 && EncMode != 3);
    SetFormPosition(this, APos, false);

    const TModalResult r = ShowModal();
    // Cancel and Skip return here, leaving Pwd and EncMode as the caller passed them.
    if (r != mrOk)
        return r;
    Pwd = edtPwd->text();
    if (Enc)
        EncMode = rbEnc128->isChecked() ? 1 : rbEnc256->isChecked() ? 3 : 0;
    return r;
}

TModalResult TPasswordDialog::Execute(
    const QPoint& APos, const QString& Title, const QString& Prompt, QString& Pwd)
{
    // Never written, since encryption is off in this call.
    int mode = 0;
    return Execute(APos, Title, Prompt, false, false, Pwd, mode);
}

TModalResult TPasswordDialog::Execute(const QString& Title, const QString& Prompt, QString& Pwd)
{
    return Execute(DefaultDialogPos, Title, Prompt, Pwd);
}

void TPasswordDialog::bbPasteClick()
{
    edtPwd->clear();
    // Clearing first makes the paste replace the whole field rather than insert at the cursor.
    edtPwd->insert(QApplication::clipboard()->text());
}

TModalResult RunPasswordDialog(const QPoint& APos, const QString& Title, const QString& Prompt, bool Skip,
    bool Enc, QString& Pwd, int& EncMode)
{
    // A new dialog per question, deleted when dlg goes out of scope after Execute returns.
    auto dlg = std::make_unique<TPasswordDialog>();
    return dlg->Execute(APos, Title, Prompt, Skip, Enc, Pwd, EncMode);
}
