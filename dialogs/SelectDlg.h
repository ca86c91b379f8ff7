#pragma once
// A question with answer buttons that the caller names at run time, a
// closing button and an optional check box whose state comes back with the
// answer.
#include "DialogBase.h"

#include <QList>
#include <QPixmap>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;

class TSelectDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TSelectDialog(QWidget* Parent = nullptr);

    // The index (from 0) of the answer pressed, plus 256 when the option is
    // ticked; -1 when the closing button, Esc or the close box ended it.
    // PreSelection: low 8 bits = the answer that gets the focus, bit 8 = the
    // option starts ticked; 0 or below = no tick (below 0 focuses the
    // closing button). ButtonWidth 0 = 105. An empty DefaultButton = "Cancel".
    int Execute(const QPoint& APos, const QString& ATitle, const QString& ACaption, TMsgDlgType DlgType,
        TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption, int ButtonWidth,
        int PreSelection, const QString& DefaultButton);

    QLabel* imgIcon;
    QCheckBox* cbOption;
    QLabel* stCaption;
    // The buttons of the running Execute ("Buttons0", ...; the closing button last).
    QList<QPushButton*> Buttons;
    int Selection = -1;
    bool ActiveScreenReader = false;

private:
    // 0 warning, 1 error, 2 information, 3 question.
    QList<QPixmap> ilIcons;
};

// Goes through the dialog service; the dialog is centred on the main form.
int ShowSelectDialog(const QString& ATitle, const QString& ACaption, TMsgDlgType DlgType,
    TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption, int ButtonWidth,
    int PreSelection, const QString& DefaultButton);
// Shows the real dialog.
int RunSelectDialog(const QPoint& APos, const QString& ATitle, const QString& ACaption, TMsgDlgType DlgType,
    TFontStyles ACaptionFormat, const QStringList& AButtons, const QString& AOption, int ButtonWidth,
    int PreSelection, const QString& DefaultButton);
