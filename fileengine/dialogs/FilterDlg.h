#pragma once
// Edits a file-name filter: off, include or exclude; masks joined by OR or
// AND, or one regular expression; with a history of earlier filter texts in
// a section of the calling program's settings file. The caller's filter
// changes only when the user confirms a valid filter.
#include "DialogBase.h"
#include "TextFilter.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

class TFilterDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TFilterDialog(QWidget* Parent = nullptr);
    // Writes the history to the section given to LoadFromIni (nothing
    // without it); a failure to write is dropped.
    ~TFilterDialog() override;

    // Keeps both names; when both are given, loads the history (at most 15
    // entries).
    void LoadFromIni(const QString& IniName, const QString& IniSection);
    // True when the user confirmed with OK; AFilter then holds the new
    // mode, kind and text. On Cancel AFilter is as it was.
    bool Execute(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowRegular,
        bool ShowListBtn, TTextFilter& AFilter);

    // 0: OR, 1: AND.
    int EvalIndex() const;

    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QGroupBox* gbFilter;
    QRadioButton* NoMaskBtn;
    QRadioButton* IncMaskBtn;
    QRadioButton* ExcMaskBtn;
    QLabel* lbMask;
    QComboBox* cbFilter;
    QGroupBox* rgEval;
    QRadioButton* rbEvalOr;
    QRadioButton* rbEvalAnd;
    QPushButton* btnEditMask;
    QCheckBox* RegExpCB;

public slots:
    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void NoMaskBtnClick();
    void RegExpCBClick();
    void rgEvalClick();
    void cbFilterCloseUp(int Index);
    void btnEditMaskClick();
    // The checks of OK; false keeps the dialog open.
    bool FormCloseQuery();
    void setEvalIndex(int Index);

    TTextFilter* FFilter = nullptr;
    QString FIniName;
    QString FSection;
};

// The settings file and section in which the dialogs that ShowFilterDialog
// makes keep their history.
void SetFilterDialogIni(const QString& IniName, const QString& Section);
// Edits Filter in a dialog of its own at Pos (its history loaded from the
// file and section of SetFilterDialogIni and written back when it closes);
// true when the user confirmed.
bool ShowFilterDialogPos(const QPoint& Pos, const QString& Title, const QString& Desc, bool ShowRegular,
    bool ShowListBtn, TTextFilter& Filter);
// The same at the default dialog position.
bool ShowFilterDialog(
    const QString& Title, const QString& Desc, bool ShowRegular, bool ShowListBtn, TTextFilter& Filter);
