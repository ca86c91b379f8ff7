#pragma once
// The choice of the errors on which a scheduled or shortcut-started backup
// leaves out its subsequent action (standby, shutdown, ...). The choice is
// a bit mask that the calling dialog writes as the value of the main backup
// program's option "erractions".
#include "DialogBase.h"

#include <QPoint>
#include <QString>

#include <cstdint>

class QCheckBox;
class QGroupBox;
class QPushButton;

// The errors of the mask, one bit each.
enum : std::int32_t {
    eaTaskNotFound = 1,
    eaDestinationFailed = 2,
    eaSourceNotFound = 4,
    eaInvalidTask = 8,
    eaOtherErrors = 16,
    eaAllErrors = 31
};

class TErrorActionDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TErrorActionDialog(QWidget* Parent = nullptr);

    // Shows the mask's known bits for the subsequent action SubAction (its
    // text as the caller's list shows it) at APos (a negative coordinate
    // centres the dialog on the main form). On OK CheckMask becomes the
    // checked bits alone and the result is true; otherwise it stays.
    bool Execute(const QPoint& APos, const QString& SubAction, std::int32_t& CheckMask);

    QGroupBox* gbSettings;
    QCheckBox* cbErr1;
    QCheckBox* cbErr2;
    QCheckBox* cbErr4;
    QCheckBox* cbErr8;
    QCheckBox* cbErr16;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    QCheckBox* box(std::int32_t Bit) const;
};

// Runs a dialog of its own for one choice.
bool EditErrorActions(const QPoint& APos, const QString& SubAction, std::int32_t& CheckMask);
