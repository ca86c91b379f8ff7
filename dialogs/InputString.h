#pragma once
// A one-line text input in a plain edit field.
#include "DialogBase.h"

class QLabel;
class QLineEdit;
class QPushButton;

class TInputStringDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TInputStringDialog(QWidget* Parent = nullptr);

    // True and the edited text in AText after OK; AText unchanged otherwise.
    bool Execute(const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText);

    QLabel* Descriptor;
    QLineEdit* TextFeld;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    bool FormKeyDown(QKeyEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    int defWidth;
};

// Goes through the dialog service.
bool InputStringText(const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText);
// Shows the real dialog.
bool RunInputStringDialog(const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText);
