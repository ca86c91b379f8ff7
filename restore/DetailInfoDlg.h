#pragma once
// The summary of a run that had errors, with a button that unfolds the
// list of its error lines.
#include "DialogBase.h"

#include <QIcon>
#include <QList>
#include <QPixmap>
#include <QStringList>

class QLabel;
class QListWidget;
class QPushButton;

enum TInfoIcon { iiInfo, iiError };

class TDetailInfoDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TDetailInfoDialog(QWidget* Parent = nullptr);

    // Shows the dialog modally at Apos (a negative coordinate centres it on
    // the main form), folded.
    void Execute(const QPoint& Apos, const QString& Title, const QString& Info, TInfoIcon InfoIcon,
        const QStringList& Details);

    QWidget* pnTop;
    QLabel* imIcon;
    QLabel* laInfo;
    QPushButton* btDetails;
    QPushButton* OKBtn;
    QListWidget* lbDetails;

    bool DetailsShown() const { return ShowDetails; }
    // Height of the unfolded error list.
    static constexpr int DetailsHeight = 94;

private:
    void btDetailsClick();

    // 0 information, 1 error.
    QList<QPixmap> ilIcon;
    // 0 details shown, 1 details hidden.
    QList<QIcon> ilButton;
    bool ShowDetails = false;
};

// The dialog made at program start; used once, then every call makes its own.
extern TDetailInfoDialog* DetailInfoDialog;

// Runs the dialog (the one made at start, else a new one) and releases it.
void ShowDetailInfo(const QPoint& Apos, const QString& Title, const QString& Info, TInfoIcon InfoIcon,
    const QStringList& Details);
