#pragma once
// "Mail delivery status": the outcome of a test mail with its icon, and the
// protocol log the test wrote, to be read or deleted.
#include "DialogBase.h"

#include <QList>
#include <QPixmap>

class QGroupBox;
class QLabel;
class QPushButton;

class TMailTestDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TMailTestDialog(QWidget* Parent = nullptr);

    // Shows ACaption with the icon of DlgType (none for mtCustom), sized to
    // the text, and keeps ALogFile for the log buttons. Always true.
    bool Execute(const QString& ACaption, const QString& ALogFile, TMsgDlgType DlgType);

    QLabel* imgIcon;
    QLabel* stInfo;
    QGroupBox* gbLog;
    QPushButton* btbShowLog;
    QPushButton* btbDelLog;
    QPushButton* btbOK;

private:
    // Sizes the dialog and places its controls for the message Caption.
    void layoutFor(const QString& ACaption, TMsgDlgType DlgType);
    void btbShowLogClick();
    void btbDelLogClick();

    // 0 warning, 1 error, 2 information, 3 confirmation.
    QList<QPixmap> ilIcons;
    QString lfn;
};

// Runs the one dialog of the program (made on first use and kept).
void ShowMailTestResult(const QString& ACaption, const QString& ALogFile, TMsgDlgType DlgType);
