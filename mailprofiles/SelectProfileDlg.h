#pragma once
// The choice among several Thunderbird profiles ("Multiple profiles
// found"): the profiles by their display names, the default one marked
// "(default)".
#include "DialogBase.h"

class QLabel;
class QListWidget;
class QPushButton;
class TProfileList;

class TSelectProfileDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TSelectProfileDialog(QWidget* Parent = nullptr);

    // Shows the profiles of ProfList with AProfile (else the default one)
    // selected, at APos (centred on the screen for a negative coordinate).
    // OK, or a double-click, gives true and the chosen profile's name in
    // AProfile; Cancel gives false and leaves it.
    bool Execute(const QPoint& APos, TProfileList& ProfList, QString& AProfile);

    QLabel* laProfiles;
    QListWidget* lbProfiles;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};
