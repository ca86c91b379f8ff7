#pragma once
// A text input of several lines.
#include "DialogBase.h"

#include <QStringList>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

class TMemoDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TMemoDialog(QWidget* Parent = nullptr);

    // True and the edited text in AText after OK; AText unchanged otherwise.
    // With UseCommaText, AText is a comma text whose entries are the lines.
    bool Execute(
        const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText, bool UseCommaText);

    QWidget* paTop;
    QLabel* Descriptor;
    QPlainTextEdit* Memo;
    QWidget* paBottom;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

// Goes through the dialog service.
bool InputMemoText(const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText);
// Shows the real dialog.
bool RunMemoDialog(
    const QPoint& APos, const QString& Titel, const QString& Desc, QString& AText, bool UseCommaText);

// Comma text: entries separated by commas; an entry holding a blank, a
// control character, a comma or a double quote is enclosed in double quotes
// with inner quotes doubled. Reading, a blank outside quotes also separates.
QStringList CommaTextToLines(const QString& Text);
QString LinesToCommaText(const QStringList& Lines);
