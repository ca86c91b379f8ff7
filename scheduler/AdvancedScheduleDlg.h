#pragma once
// "Advanced Schedule Options": the dialog behind the task wizard's
// "Advanced settings ..." buttons. It edits a TAdvancedSettings record and
// never touches a task; OK writes the record back, Cancel leaves it as it
// was.
#include "AdvancedSchedule.h"
#include "DialogBase.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTimeEdit;
class QWidget;
class TNumUpDown;
class TRangeEdit;

class TAdvancedScheduleDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TAdvancedScheduleDialog(QWidget* Parent = nullptr);

    // True after OK with AdvSet rewritten; false after Cancel, AdvSet as it
    // was.
    bool Execute(TAdvancedSettings& AdvSet);

    QWidget* pnEnd;
    QCheckBox* cbExpire;
    QDateEdit* dpExpire;
    QTimeEdit* dtExpire;
    QCheckBox* cbRepeat;
    QWidget* pnRepeat;
    TRangeEdit* edInterval;
    TNumUpDown* udInterval;
    QComboBox* cbRepUnit;
    TRangeEdit* edDuration;
    TNumUpDown* udDuration;
    QComboBox* cbDurUnit;
    QCheckBox* cbStopAtEnd;
    QWidget* pnLimit;
    QCheckBox* cbLimit;
    TRangeEdit* edLimit;
    TNumUpDown* udLimit;
    QComboBox* cbLimitUnit;
    QCheckBox* cbReRun;
    QWidget* pnPower;
    QCheckBox* cbPower;
    QCheckBox* cbOnBatteries;
    QCheckBox* cbWakeUp;
    // Says that the computer is not woken for a task here.
    QLabel* laWakeUp;
    QCheckBox* cbNetwork;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    void cbExpireClick();
    void EnableRepeatControls();
    void EnableLimitControls(bool AEnabled);
    void cbRepUnitCloseUp();
    void cbDurUnitCloseUp();
    void cbLimitUnitCloseUp();
    void cbPowerClick();
};

// Shows an amount in its number field, up-down and unit list; the field's
// hint names the unit. The wizard's delays are shown the same way.
void ShowUnitAmount(const TUnitAmount& A, TRangeEdit* Edit, TNumUpDown* UpDown, QComboBox* Units);

// Runs a dialog of its own on AdvSet.
bool EditAdvancedSchedule(TAdvancedSettings& AdvSet);
