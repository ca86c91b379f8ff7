#pragma once
// The message box of every program: notices with one "Close" button,
// questions with two or three buttons, and a button-less hint window that
// closes itself.
#include "DialogBase.h"

#include <QList>
#include <QPixmap>

class QLabel;
class QPushButton;
class QTimer;

enum TMsgDialogType {
    mdtInformation,
    mdtWarning,
    mdtError,
    mdtConfirm,
    mdtConfirmError,
    mdtConfirmRetry,
    mdtConfirmCancel,
    mdtConfirmYesNo,
    mdtCustom
};

class TShowMsgDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TShowMsgDialog(QWidget* Parent = nullptr);

    // Shows AHint and returns the result of the button pressed; mrCancel when
    // the close box, the timer or a key ended it; mrNone (nothing shown) for
    // an empty AHint. Delay is in seconds.
    TModalResult Execute(const QPoint& APos, const QString& AHint, int Delay, TMsgDialogType DlgType,
        TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor);

    // The auto-close interval in milliseconds for a message that closes
    // itself: Delay seconds, or 2000 ms plus 120 ms per character.
    static int TimerInterval(const QString& AHint, int Delay);

    QPushButton* btClose;
    QPushButton* btCenter;
    QPushButton* btLeft;
    QTimer* Timer;
    QLabel* imgIcon;
    QLabel* stInfo;

protected:
    bool FormKeyDown(QKeyEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void setButton(QPushButton* Button, const QString& Caption, int Glyph, TModalResult Result, bool Default);
    void TimerTimer();

    // 0 warning, 1 error, 2 information, 3 question.
    QList<QPixmap> ilIcons;
    // 0 close, 1 cancel, 2 yes, 3 no, 4 retry.
    QList<QIcon> ilGlyphs;
    bool RunTimer = false;
    TDefaultMonitor FDefaultMonitor = dmActiveForm;
};

// Goes through the dialog service.
TModalResult MessageDialogPos(const QPoint& APos, const QString& AHint, int Delay, TMsgDialogType DlgType,
    TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor);
// Shows the real dialog (the standard service's way).
TModalResult RunMessageDialog(const QPoint& APos, const QString& AHint, int Delay, TMsgDialogType DlgType,
    TMsgDlgBtn DefaultButton, TDefaultMonitor AMonitor);

TModalResult MessageDialog(const QString& AHint, TMsgDialogType DlgType);
TModalResult ErrorDialog(const QString& AHint, int Delay = 0);
TModalResult ErrorDialogPos(
    const QPoint& APos, const QString& AHint, TDefaultMonitor AMonitor = dmActiveForm);
TModalResult InfoDialog(const QString& AHint, int Delay = 0);
TModalResult InfoDialogPos(const QPoint& APos, const QString& AHint, TDefaultMonitor AMonitor = dmActiveForm);
bool ConfirmDialog(const QString& AHint);
bool ConfirmDialogPos(const QPoint& APos, const QString& AHint, TMsgDlgBtn DefaultButton = mbYes,
    TDefaultMonitor AMonitor = dmActiveForm);
bool ConfirmRetryDialog(const QString& AHint);
TModalResult ConfirmYesNoDialogPos(const QPoint& APos, const QString& AHint, TMsgDlgBtn DefaultButton = mbYes,
    TDefaultMonitor AMonitor = dmActiveForm);
