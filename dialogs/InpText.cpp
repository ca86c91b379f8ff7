/*
 * A modal one-line text dialog built on an editable combo box, with an optional character-table
 * button. The constructor places the label, field and buttons at fixed positions and widens the
 * dialog when button captions need it; resizeEvent stretches the label and field and keeps OK and
 * Cancel at the right. LoadFromIni fills the entries from a settings section and keeps its names,
 * so that the destructor writes the entries back there. RunInputTextDialog copies a caller's list
 * into the combo box and back after OK, while InputTextHistory and InputText only pass a request
 * to the dialog service.
 */
#include "InpText.h"

#include "CharTableDlg.h"
#include "DialogService.h"
#include "ListUtils.h"
#include "WinUtils.h"

#include <QComboBox>
#include <QCompleter>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <memory>

namespace {

constexpr int Margin = 10;
constexpr int ButtonTop = 65;
constexpr int ButtonHeight = 31;
constexpr int DropDownCount = 15;

// True for both Enter keys and Escape; the caller checks the modifiers.
bool isEnterOrEsc(const QKeyEvent* Event)
{
    return Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter || Event->key() == Qt::Key_Escape;
}

} // namespace

TInputTextDialog::TInputTextDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("InputTextDialog"));
    setWindowTitle(DlgTr("Edit text"));

    Descriptor = new QLabel(this);
    Descriptor->setObjectName(QStringLiteral("Descriptor"));
    Descriptor->setTextFormat(Qt::PlainText);
    Descriptor->move(Margin, Margin);

    TextFeld = new QComboBox(this);
    TextFeld->setObjectName(QStringLiteral("TextFeld"));
    TextFeld->setEditable(true);
    // NoInsert keeps the combo box from adding typed text as an entry itself; Execute adds it
    // through AddComboHistoryItem, and only after OK.
    TextFeld->setInsertPolicy(QComboBox::NoInsert);
    TextFeld->setMaxVisibleItems(DropDownCount);
    // Leaving the field would swap the typed text for an entry that differs
    // only in letter case; the text as typed is what the caller gets.
    QObject::disconnect(TextFeld->lineEdit(), &QLineEdit::editingFinished, TextFeld, nullptr);
    TextFeld->move(Margin, 30);
    Descriptor->setBuddy(TextFeld);

    CharTabBtn = NewButton(this, QStringLiteral("CharTabBtn"), DlgTr("Character table"));
    // At least 121 pixels wide, more if the caption needs it; OK and Cancel below follow the same
    // rule with floors of 66 and 96.
    CharTabBtn->setGeometry(Margin, ButtonTop, std::max(121, ButtonCaptionWidth(CharTabBtn)), ButtonHeight);
    connect(CharTabBtn, &QPushButton::clicked, this, &TInputTextDialog::CharTabBtnClick);

    OKBtn = NewButton(this, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    OKBtn->resize(std::max(66, ButtonCaptionWidth(OKBtn)), ButtonHeight);
    CancelBtn = NewButton(this, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    CancelBtn->resize(std::max(96, ButtonCaptionWidth(CancelBtn)), ButtonHeight);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    // Wider where the captions of the buttons need it (the design leaves 3
    // pixels between the character table and OK, 5 between OK and Cancel).
    defWidth = std::max(311, 2 * Margin + CharTabBtn->width() + 3 + OKBtn->width() + 5 + CancelBtn->width());
    // With the minimum button widths the sum is 20 + 121 + 3 + 66 + 5 + 96 = 311, equal to the
    // floor. The height stays at 106, and Execute can still widen the dialog.
    setFixedSize(defWidth, 106);
}

TInputTextDialog::~TInputTextDialog()
{
    // Without both names there is nowhere to save, so nothing is written; only LoadFromIni sets
    // them.
    if (FIniName.isEmpty() || FIniSection.isEmpty())
        return;
    try {
        // Runs when the dialog is freed, so it saves the entries as they stand then, including the
        // text that Execute added after OK.
        SaveComboHistory(FIniName, FIniSection, true, TextFeld, -1, false);
    } catch (...) {
        // Losing an entry history is no reason to stop the program.
    }
}

void TInputTextDialog::resizeEvent(QResizeEvent* Event)
{
    const int w = width();
    // Widths follow the dialog width minus both margins; heights stay at each widget's preferred
    // height.
    Descriptor->resize(w - 2 * Margin, Descriptor->sizeHint().height());
    TextFeld->resize(w - 2 * Margin, TextFeld->sizeHint().height());
    // Cancel sits against the right margin and OK 5 pixels to its left; the character-table button
    // keeps its place at the left margin.
    CancelBtn->move(w - Margin - CancelBtn->width(), ButtonTop);
    OKBtn->move(CancelBtn->x() - 5 - OKBtn->width(), ButtonTop);
    TLvDialog::resizeEvent(Event);
}

void TInputTextDialog::LoadFromIni(const QString& AIniName, const QString& AIniSection)
{
    FIniName = AIniName;
    FIniSection = AIniSection;
    // The names are kept even when one is empty; the destructor's check then decides that nothing
    // is saved.
    if (!FIniName.isEmpty() && !FIniSection.isEmpty())
        LoadComboHistory(FIniName, FIniSection, TextFeld, -1, false);
    // Called even when nothing was loaded, so an empty list still gets the look without a
    // drop-down button.
    setComboLook();
}

void TInputTextDialog::setComboLook()
{
    // Without entries the drop-down button has nothing to offer.
    TextFeld->setStyleSheet(TextFeld->count() > 0
            ? QString()
            : ComboWithoutButtonStyle());
    // completer() may return null, hence the check; inline completion fills in the rest of a
    // matching entry, ignoring letter case.
    if (QCompleter* c = TextFeld->completer()) {
        c->setCaseSensitivity(Qt::CaseInsensitive);
        c->setCompletionMode(QCompleter::InlineCompletion);
    }
}

bool TInputTextDialog::Execute(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowTable,
    const QString& AFontName, QString& AText)
{
    // Placed first at the current width; the width can grow below, so the placement is repeated.
    SetFormPosition(this, APos, false);
    if (!Titel.isEmpty())
        setWindowTitle(Titel);
    Descriptor->setText(Desc);
    CharTabBtn->setVisible(ShowTable);
    TextFeld->setFocus();
    // An empty font name keeps the field's font.
    if (!AFontName.isEmpty()) {
        QFont f = TextFeld->font();
        f.setFamily(AFontName);
        TextFeld->setFont(f);
    }
    // Repeated here because entries may have been added since LoadFromIni, as RunInputTextDialog
    // does.
    setComboLook();
    TextFeld->setEditText(AText);
    TextFeld->setToolTip(Desc);

    // Sized once for the starting text plus 20 pixels scaled to the form, never below defWidth;
    // later typing does not resize the dialog.
    const int needed = TextWidthForFont(AText, TextFeld->font()) + ScaleToForm(20, this);
    setFixedWidth(std::max(needed, defWidth));
    // Placed again with the final width, so that it stays on the screen.
    SetFormPosition(this, APos, false);

    if (ShowModal() != mrOk)
        return false;
    // The text as typed, because the constructor cut the editingFinished link that could swap in
    // an entry of different case.
    AText = TextFeld->currentText();
    AddComboHistoryItem(TextFeld, AText);
    return true;
}

bool TInputTextDialog::FormKeyDown(QKeyEvent* Event)
{
    // The field ends the dialog itself: Enter with OK, Esc with Cancel.
    if (isEnterOrEsc(Event) && Event->modifiers() == Qt::NoModifier && focusWidget()
        && (focusWidget() == TextFeld || TextFeld->isAncestorOf(focusWidget()))) {
        // Only unmodified keys, and only while focus is in the combo box or its line edit, end the
        // dialog here; everything else goes to the base handler.
        SetModalResult(Event->key() == Qt::Key_Escape ? mrCancel : mrOk);
        return true;
    }
    return TLvDialog::FormKeyDown(Event);
}

void TInputTextDialog::CharTabBtnClick()
{
    // A null character means nothing was chosen and the text stays as it was; a chosen character
    // is appended at the end of the text, not at the cursor.
    const QChar ch = ShowCharTable(TopRightPos(CharTabBtn), TextFeld->font().family());
    if (!ch.isNull())
        TextFeld->setEditText(TextFeld->currentText() + ch);
    TextFeld->setFocus();
    if (QLineEdit* e = TextFeld->lineEdit())
        e->end(false);
}

bool RunInputTextDialog(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowTable,
    const QString& AFontName, QStringList* AList, bool Sorted, QString& AText)
{
    // Created without a parent and freed on return, so the destructor runs; no settings names are
    // set here, so nothing is saved to a file.
    auto dlg = std::make_unique<TInputTextDialog>();
    if (AList) {
        QStringList items = *AList;
        // Sorting works on a copy and ignores case; the caller's list changes only after OK.
        if (Sorted)
            std::sort(items.begin(), items.end(),
                [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        dlg->TextFeld->clear();
        dlg->TextFeld->addItems(items);
    }
    const bool ok = dlg->Execute(APos, Titel, Desc, ShowTable, AFontName, AText);
    // After Cancel, AList keeps its content and order; after OK it receives every combo entry in
    // the order Execute left them.
    if (ok && AList) {
        AList->clear();
        for (int i = 0; i < dlg->TextFeld->count(); ++i)
            *AList << dlg->TextFeld->itemText(i);
    }
    return ok;
}

bool InputTextHistory(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowTable,
    const QString& AFontName, QStringList* AList, bool Sorted, QString& AText)
{
    // Only fills in a request; the dialog service decides what answers it.
    TInputRequest r;
    r.Kind = ikText;
    r.Pos = APos;
    r.Title = Titel;
    r.Desc = Desc;
    r.ShowTable = ShowTable;
    r.FontName = AFontName;
    r.History = AList;
    r.Sorted = Sorted;
    return DialogService().Input(r, AText);
}

bool InputText(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowTable, QString& AText)
{
    // No font and no history list.
    return InputTextHistory(APos, Titel, Desc, ShowTable, QString(), nullptr, false, AText);
}
