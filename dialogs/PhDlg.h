#pragma once
// Offers the placeholders for insertion into a text field: the caller names
// the kind of text being edited, the dialog shows the matching page of
// choices and returns the chosen placeholder (with the cycle length filled
// in for counters). The calling form inserts it into its field.
#include "DialogBase.h"

#include <QGroupBox>
#include <QList>
#include <QStringList>

class QButtonGroup;
class QRadioButton;
class QStackedWidget;
class TNumUpDown;
class TRangeEdit;

// The kind of text a placeholder is chosen for.
enum TPhType { ptTime, ptPath, ptMail, ptPreEx, ptPostEx, ptBuLog, ptOtherLog, ptPortable };

// A group box of radio buttons, one of which is the selected item.
class TPhRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TPhRadioGroup(const QString& Caption, const QStringList& Items, QWidget* Parent);

    int ItemIndex() const;
    // Selects an item (-1: none) without reporting a click.
    void SetItemIndex(int Index);
    int ItemCount() const { return FButtons.size(); }
    QRadioButton* Button(int Index) const { return FButtons.value(Index); }

signals:
    // The user clicked (or chose with the arrow keys) an item.
    void ItemClicked(int Index);

private:
    QButtonGroup* FGroup;
    QList<QRadioButton*> FButtons;
};

class TPlaceHolderDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TPlaceHolderDialog(QWidget* Parent = nullptr);

    // The chosen placeholder; '' on Cancel. A negative coordinate of APos
    // centres the dialog on the screen. AAction names the action of a mail
    // subject (ptMail).
    QString Execute(const QPoint& APos, TPhType pt, const QString& AAction);

    QStackedWidget* PageControl;
    QWidget* tsDateTime;
    QWidget* tsTime;
    QWidget* tsPath;
    QWidget* tsSystem;
    QWidget* tsMail;
    QWidget* tsPreExec;
    QWidget* tsPostExec;
    QWidget* tsBuLog;
    QWidget* tsOtherLog;
    QWidget* tsPortable;
    TPhRadioGroup* DaPlaceHolderRG;
    TPhRadioGroup* TmPlaceHolderRG;
    TPhRadioGroup* PaPlaceHolderRG;
    TPhRadioGroup* SyPlaceholderRG;
    TPhRadioGroup* MaPlaceHolderRG;
    TPhRadioGroup* PreExPlaceHolderRG;
    TPhRadioGroup* PostExPlaceholderRG;
    TPhRadioGroup* BuLogPlaceholderRG;
    TPhRadioGroup* LogPlaceholderRG;
    TPhRadioGroup* PortablePlaceholderRG;
    TRangeEdit* reCycle;
    TNumUpDown* udCycle;
    QWidget* pnBottom;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

private:
    struct TPage {
        QWidget* Page;
        TPhRadioGroup* Group;
        const QStringList* Table;
        // Item I returns Table[I - Offset].
        int Offset;
    };

    TPhRadioGroup* addPage(QWidget*& Page, const char* Name, const char* Title, const char* GroupName,
        const QStringList& Items, const QStringList* Table, int Offset);
    void showPage(QWidget* Page);
    void showCycle(int Item);
    QString chosen() const;

    void DaPlaceHolderRGClick(int Index);
    void TmPlaceHolderRGClick(int Index);
    void PaPlaceHolderRGClick(int Index);
    void ExPlaceHolderRGClick(int Index);

    QList<TPage> FPages;
};

// Creates the dialog, runs it and frees it; the chosen text.
QString SelectPlaceholder(const QPoint& APos, TPhType pt, const QString& AAction);
