#pragma once
// How time stamps are compared: the tolerance in seconds and the rule that a
// difference of exactly one hour (daylight saving) counts as equal; the full
// form also offers the comparison mode of a backup.
#include "DialogBase.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class TNumUpDown;
class TRangeEdit;

// Comparison modes.
enum TCompareMode { cmNewer = 0, cmExact = 1, cmTimeSize = 2, cmSizeOnly = 3 };

class TTimeCompareDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TTimeCompareDialog(QWidget* Parent = nullptr);

    // True and the values updated on OK; false and nothing changed
    // otherwise. A negative coordinate of Pos centres the dialog on the
    // screen; with BottomPos, Pos is its bottom-left corner.
    bool Execute(
        const QPoint& Pos, bool BottomPos, bool IsBackup, bool NoSzComp, int& AMode, int& ADiff, bool& ADlSt);
    // Tolerance and one-hour rule only (the restore program's time settings).
    bool Execute(const QPoint& Pos, int& ADiff, bool& ADlSt);

    QWidget* pnTop;
    QGroupBox* gbMode;
    QRadioButton* rbNewer;
    QRadioButton* rbExact;
    QRadioButton* rbTimeSize;
    QRadioButton* rbSizeOnly;
    QWidget* pnCenter;
    QGroupBox* gbTime;
    QLabel* laTimeDiff;
    TRangeEdit* reTimeDiff;
    TNumUpDown* udTimeDiff;
    QCheckBox* cbDstIgnore;
    QWidget* pnBottom;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    int BHeight;
};

// The dialog made at program start; null when there is none.
extern TTimeCompareDialog* TimeCompareDialog;
