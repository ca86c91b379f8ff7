/*
 * Edits a TTextFilter the caller hands to Execute, which copies the filter's mode, regular flag
 * and text into the controls and keeps a pointer to it in FFilter only while the modal run lasts.
 * The click handlers keep the controls consistent: "All" disables and resets the text, the
 * regular-expression box swaps the match-all text, and the OR/AND choice is stored as a leading
 * '+' of the text. OK passes through done into FormCloseQuery, which tests the text on a copy
 * before writing mode, kind and text back. LoadFromIni loads the combo history and the destructor
 * writes it; ShowFilterDialogPos takes the file and section from the two file-level strings that
 * SetFilterDialogIni sets.
 */
#include "FilterDlg.h"

#include "AccessKeys.h"
#include "ListUtils.h"
#include "SelectFromListDlg.h"
#include "ShowMessageDlg.h"
#include "SuiteIcons.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

namespace {

// The number of rows the filter drop-down shows at once.
constexpr int HistoryCount = 15;

// Where the dialogs of ShowFilterDialog keep their history.
QString FilterIniName;
// Both stay empty until SetFilterDialogIni is called; while either is empty, LoadFromIni loads
// nothing and the destructor saves nothing.
QString FilterIniSection;

// False gives the combo the sheet from ComboWithoutButtonStyle; true clears it back to the normal
// look. The constructor starts with false, and showEvent decides again once the history count is
// known.
void setDropDown(QComboBox* Combo, bool DropDown)
{
    Combo->setStyleSheet(DropDown ? QString()
                                  : ComboWithoutButtonStyle());
}

} // namespace

TFilterDialog::TFilterDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("FilterDialog"));
    setWindowTitle(DlgTr("Text filter dialog"));
    QStyle* st = style();

    gbFilter = new QGroupBox(this);
    gbFilter->setObjectName(QStringLiteral("gbFilter"));
    NoMaskBtn = new QRadioButton(DlgTr("All"), gbFilter);
    NoMaskBtn->setObjectName(QStringLiteral("NoMaskBtn"));
    NoMaskBtn->setChecked(true);
    IncMaskBtn = new QRadioButton(DlgTr("All matching"), gbFilter);
    IncMaskBtn->setObjectName(QStringLiteral("IncMaskBtn"));
    ExcMaskBtn = new QRadioButton(DlgTr("All not matching"), gbFilter);
    ExcMaskBtn->setObjectName(QStringLiteral("ExcMaskBtn"));
    lbMask = new QLabel(DlgTr("Filter expressions:"), gbFilter);
    lbMask->setObjectName(QStringLiteral("lbMask"));
    cbFilter = new QComboBox(gbFilter);
    cbFilter->setObjectName(QStringLiteral("cbFilter"));
    cbFilter->setEditable(true);
    // With NoInsert, pressing Enter never adds the typed text to the list; entries come only from
    // AddComboHistoryItem and the loaded history.
    cbFilter->setInsertPolicy(QComboBox::NoInsert);
    cbFilter->completer()->setCaseSensitivity(Qt::CaseSensitive);
    cbFilter->setMaxVisibleItems(HistoryCount);
    cbFilter->setToolTip(DlgTr("Filter expressions:"));
    lbMask->setBuddy(cbFilter);
    rgEval = new QGroupBox(DlgTr("Evaluate multiple expressions by"), gbFilter);
    rgEval->setObjectName(QStringLiteral("rgEval"));
    rbEvalOr = new QRadioButton(DlgTr("OR operation"), rgEval);
    rbEvalOr->setObjectName(QStringLiteral("rbEvalOr"));
    rbEvalOr->setChecked(true);
    rbEvalAnd = new QRadioButton(DlgTr("AND operation"), rgEval);
    rbEvalAnd->setObjectName(QStringLiteral("rbEvalAnd"));
    auto* evalLayout = new QHBoxLayout(rgEval);
    evalLayout->addWidget(rbEvalOr);
    evalLayout->addWidget(rbEvalAnd);
    btnEditMask = NewButton(gbFilter, QStringLiteral("btnEditMask"), DlgTr("Edit expressions"));
    // The style's list picture is a white sheet, a bright square on the
    // dark style; the suite's icon is drawn in the button's text colour.
    btnEditMask->setIcon(SuiteIcon(QStringLiteral("document-edit")));
    btnEditMask->setMinimumHeight(ScaleToForm(41, this));

    auto* group = new QGridLayout(gbFilter);
    group->addWidget(NoMaskBtn, 0, 0);
    group->addWidget(IncMaskBtn, 0, 1);
    group->addWidget(ExcMaskBtn, 0, 2);
    group->addWidget(lbMask, 1, 0, 1, 3);
    group->addWidget(cbFilter, 2, 0, 1, 3);
    group->addWidget(rgEval, 3, 0, 1, 2);
    group->addWidget(btnEditMask, 3, 2, Qt::AlignBottom);

    RegExpCB = new QCheckBox(DlgTr("Use regular expressions"), this);
    RegExpCB->setObjectName(QStringLiteral("RegExpCB"));
    OKBtn = NewButton(this, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(st->standardIcon(QStyle::SP_DialogOkButton));
    CancelBtn = NewButton(this, QStringLiteral("CancelBtn"), DlgTr("Cancel"), mrCancel);
    CancelBtn->setIcon(st->standardIcon(QStyle::SP_DialogCancelButton));
    for (QPushButton* b : { OKBtn, CancelBtn })
        b->setMinimumHeight(ScaleToForm(31, this));
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(RegExpCB);
    bottom->addStretch(1);
    bottom->addWidget(OKBtn);
    bottom->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbFilter);
    layout->addLayout(bottom);

    setTabOrder(gbFilter, RegExpCB);
    setTabOrder(RegExpCB, OKBtn);
    setTabOrder(OKBtn, CancelBtn);

    // toggled fires for the button turned off and for the one turned on; reacting only to On runs
    // NoMaskBtnClick once per change.
    for (QRadioButton* b : { NoMaskBtn, IncMaskBtn, ExcMaskBtn })
        connect(b, &QRadioButton::toggled, this, [this](bool On) {
            if (On)
                NoMaskBtnClick();
        });
    connect(RegExpCB, &QCheckBox::toggled, this, &TFilterDialog::RegExpCBClick);
    connect(rbEvalOr, &QRadioButton::clicked, this, &TFilterDialog::rgEvalClick);
    connect(rbEvalAnd, &QRadioButton::clicked, this, &TFilterDialog::rgEvalClick);
    // activated passes the index of the picked history entry, so the OR/AND buttons can follow
    // that entry's leading '+'.
    connect(cbFilter, &QComboBox::activated, this, &TFilterDialog::cbFilterCloseUp);
    connect(btnEditMask, &QPushButton::clicked, this, &TFilterDialog::btnEditMaskClick);

    setDropDown(cbFilter, false);
    resize(ScaleToForm(476, this), ScaleToForm(192, this));
}

TFilterDialog::~TFilterDialog()
{
    if (FIniName.isEmpty() || FSection.isEmpty())
        return;
    try {
        SaveComboHistory(FIniName, FSection, true, cbFilter, -1, false);
    } catch (...) {
        // A destructor must not raise; the history is simply not kept.
    }
}

void TFilterDialog::LoadFromIni(const QString& IniName, const QString& IniSection)
{
    FIniName = IniName;
    FSection = IniSection;
    if (!IniName.isEmpty() && !IniSection.isEmpty())
        LoadComboHistory(IniName, IniSection, cbFilter, -1, false);
}

int TFilterDialog::EvalIndex() const
{
    return rbEvalAnd->isChecked() ? 1 : 0;
}

// Any index other than 1 selects OR.
void TFilterDialog::setEvalIndex(int Index)
{
    (Index == 1 ? rbEvalAnd : rbEvalOr)->setChecked(true);
}

bool TFilterDialog::Execute(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowRegular,
    bool ShowListBtn, TTextFilter& AFilter)
{
    SetFormPosition(this, APos, false);
    setWindowTitle(Titel);
    gbFilter->setTitle(Desc);
    RegExpCB->setVisible(ShowRegular);
    btnEditMask->setVisible(ShowListBtn);
    // The AND/OR choice is read from the stored text itself: "+*.txt|*.doc" selects AND.
    setEvalIndex(AFilter.Filter().startsWith(u'+') ? 1 : 0);
    FFilter = &AFilter;
    AddComboHistoryItem(cbFilter, AFilter.Filter());
    // The check box is set before the mode radio. Choosing fmOff then runs NoMaskBtnClick, which
    // clears it again. When NoMaskBtn is already checked, no toggled signal fires, and showEvent
    // makes up for that.
    RegExpCB->setChecked(AFilter.Regular());
    switch (AFilter.Mode()) {
    case fmInclude:
        IncMaskBtn->setChecked(true);
        break;
    case fmExclude:
        ExcMaskBtn->setChecked(true);
        break;
    case fmOff:
        NoMaskBtn->setChecked(true);
        break;
    }
    const bool ok = ShowModal() == mrOk;
    // Cleared after the run, so a later FormCloseQuery returns true without touching a filter the
    // caller may no longer hold.
    FFilter = nullptr;
    return ok;
}

void TFilterDialog::showEvent(QShowEvent* Event)
{
    TLvDialog::showEvent(Event);
    // The drop button is shown only when there is history to pick from. NoMaskBtnClick then brings
    // the enabled states in line with the mode Execute set, because setChecked on an already
    // checked radio emits nothing.
    setDropDown(cbFilter, cbFilter->count() > 0);
    cbFilter->setEnabled(!NoMaskBtn->isChecked());
    NoMaskBtnClick();
}

// With "All", the regular-expression box is cleared and disabled and the text is forced to "*".
// Unchecking the box also runs RegExpCBClick through its toggled signal. The list button follows
// the box, and the label follows the box's enabled state, which means not "All".
void TFilterDialog::NoMaskBtnClick()
{
    const bool all = NoMaskBtn->isChecked();
    RegExpCB->setEnabled(!all);
    if (all)
        RegExpCB->setChecked(false);
    btnEditMask->setEnabled(!RegExpCB->isChecked());
    cbFilter->setEnabled(!all);
    if (all)
        cbFilter->setEditText(QStringLiteral("*"));
    lbMask->setEnabled(RegExpCB->isEnabled());
    // The focus is set only when the dialog is visible, because Execute's radio changes run before
    // the dialog is shown.
    if (isVisible() && !all)
        cbFilter->setFocus();
}

void TFilterDialog::RegExpCBClick()
{
    // List editing and the OR/AND choice apply only to masks, so both are hidden or disabled while
    // the text is a regular expression.
    btnEditMask->setEnabled(!RegExpCB->isChecked());
    rgEval->setVisible(btnEditMask->isEnabled());
    const QString text = cbFilter->currentText();
    // The match-all text is swapped between the two kinds: "*" becomes "." when the box is
    // checked, and "." becomes "*" when it is cleared. Any other text is kept.
    if (RegExpCB->isChecked() && text == QStringLiteral("*"))
        cbFilter->setEditText(QStringLiteral("."));
    else if (!RegExpCB->isChecked() && text == QStringLiteral("."))
        cbFilter->setEditText(QStringLiteral("*"));
}

void TFilterDialog::rgEvalClick()
{
    QString text = cbFilter->currentText();
    // AND is marked by one leading '+'. For example, "*.txt|*.doc" becomes "+*.txt|*.doc", and
    // choosing OR removes that single '+'.
    if (EvalIndex() == 1) {
        if (!text.startsWith(u'+'))
            text.prepend(u'+');
    } else if (text.startsWith(u'+')) {
        text.remove(0, 1);
    }
    cbFilter->setEditText(text);
}

void TFilterDialog::cbFilterCloseUp(int Index)
{
    setEvalIndex(cbFilter->itemText(Index).startsWith(u'+') ? 1 : 0);
}

void TFilterDialog::btnEditMaskClick()
{
    QString text = cbFilter->currentText();
    if (text.startsWith(u'+'))
        text.remove(0, 1);
    // For example, "+*.txt|*.doc" yields the lines "*.txt" and "*.doc". An empty text gives one
    // empty line.
    QStringList lines = text.split(u'|');
    // The default is these lines, quoted where a mask holds a blank or a
    // comma, so that "Default" brings back exactly what was there.
    const QString defaultText = MakeDelimitedText(lines, u',', u'"');
    QString answer;
    // SelectFromList edits lines in place. If it returns false, the combo text stays unchanged.
    if (!SelectFromList(TopRightPos(this), AccessKeys::PlainCaption(lbMask->text()), windowTitle() + u':', QString(),
            soEdit | soOrder | soDelAll | soNoConfirm, 0, tcLower, defaultText, lines, answer))
        return;
    // The edited lines are joined again with '|', and the '+' is put back when AND is selected.
    QString s;
    for (const QString& line : lines) {
        if (!s.isEmpty())
            s += u'|';
        s += line;
    }
    if (EvalIndex() == 1)
        s.prepend(u'+');
    cbFilter->setEditText(s);
}

bool TFilterDialog::FormCloseQuery()
{
    if (!FFilter)
        return true;
    QString text = cbFilter->currentText();
    bool regular = false;
    // An empty text means "*" and is never taken as regular. The regular flag counts only while
    // the box is shown, that is, when Execute got ShowRegular.
    if (!text.isEmpty())
        regular = !RegExpCB->isHidden() && RegExpCB->isChecked();
    else
        text = QStringLiteral("*");
    const TFilterMode mode = IncMaskBtn->isChecked() ? fmInclude
        : ExcMaskBtn->isChecked()                    ? fmExclude
                                                     : fmOff;
    // With "All", no text is checked and the caller's text is left as it was; only the mode and
    // the regular flag are written.
    if (!NoMaskBtn->isChecked()) {
        // Tried on a copy first: a refused text must not cost the caller
        // the filter it had.
        TTextFilter probe(FFilter->IsFileFilter(), FFilter->CaseInsensitive());
        // The copy takes the caller's file-filter, case and separator settings, so it parses the
        // text as the real filter will.
        probe.SetSeparator(FFilter->Separator());
        probe.SetRegular(regular);
        try {
            probe.SetFilter(text);
        } catch (const EFilterError&) {
            const QString msg = DlgTr("Invalid filter mask!\r\nShould resemble %s or %s");
            ErrorDialog(regular ? SafeFormat(msg, { QStringLiteral("\\D"), QStringLiteral("A+[bc].") })
                                : SafeFormat(msg, { QStringLiteral("*"), QStringLiteral("[ab]*") }));
            // Returning false keeps the dialog open with the rejected text still in the combo.
            return false;
        }
    }
    FFilter->SetRegular(regular);
    FFilter->SetMode(mode);
    if (!NoMaskBtn->isChecked()) {
        FFilter->SetFilter(text);
        // Only a text that was accepted and stored enters the history.
        AddComboHistoryItem(cbFilter, FFilter->Filter());
    }
    return true;
}

void TFilterDialog::done(int Result)
{
    try {
        // Only OK is checked. Cancel and other results close without touching the filter.
        if (Result == mrOk && !FormCloseQuery())
            return;
    } catch (const Exception& e) {
        ErrorDialog(e.Message());
        return;
    }
    TLvDialog::done(Result);
}

void SetFilterDialogIni(const QString& IniName, const QString& Section)
{
    FilterIniName = IniName;
    FilterIniSection = Section;
}

bool ShowFilterDialogPos(const QPoint& Pos, const QString& Title, const QString& Desc, bool ShowRegular,
    bool ShowListBtn, TTextFilter& Filter)
{
    // The unique_ptr deletes the dialog on return, so its destructor writes the history after
    // every call.
    auto dlg = std::make_unique<TFilterDialog>();
    dlg->LoadFromIni(FilterIniName, FilterIniSection);
    return dlg->Execute(Pos, Title, Desc, ShowRegular, ShowListBtn, Filter);
}

bool ShowFilterDialog(
    const QString& Title, const QString& Desc, bool ShowRegular, bool ShowListBtn, TTextFilter& Filter)
{
    return ShowFilterDialogPos(DefaultDialogPos, Title, Desc, ShowRegular, ShowListBtn, Filter);
}
