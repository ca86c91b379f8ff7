#pragma once
// The 256 characters 00 to FF in a 16 x 16 table in a given font; returns
// the one the user picks.
#include "DialogBase.h"

class QLineEdit;
class QPushButton;
class QTableWidget;

class TCharTableDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TCharTableDialog(QWidget* Parent = nullptr);

    // The font the characters are shown in (the headers keep the table's own).
    void SetGridFontName(const QString& AFontName);
    // The character of the selected cell (row = high digit, column = low digit).
    QChar SelectedChar() const;

    QTableWidget* CharGrid;
    QLineEdit* leValue;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QString DefFontName;
    QString GridFontName;

private:
    void leValueChange(const QString& Text);
};

// Goes through the dialog service: the chosen character after "Select" or a
// double click, else the character with code 0.
QChar ShowCharTable(const QPoint& APos, const QString& AFontName);
// Shows the real dialog.
QChar RunCharTable(const QPoint& APos, const QString& AFontName);
