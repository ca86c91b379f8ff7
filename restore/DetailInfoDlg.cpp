/*
 * Builds an information dialog: a fixed-height top panel with an icon, a wrapped plain-text
 * message, a Details toggle and OK, above a list of detail lines. Execute resets the dialog to its
 * folded state, fills it and shows it modally. btDetailsClick shows or hides the list and changes
 * the fixed height by DetailsHeight. ShowDetailInfo takes over the dialog held in
 * DetailInfoDialog, or makes one on the active window, and deletes it once the modal run returns.
 */
#include "DetailInfoDlg.h"

#include "WinUtils.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <memory>

// ShowDetailInfo takes this dialog and clears the pointer on its first call, so each later call
// makes a dialog of its own.
TDetailInfoDialog* DetailInfoDialog = nullptr;

namespace {

constexpr int DesignWidth = 386;
// The folded window height: both size changes start from pnTop's height, which this fixes.
constexpr int TopHeight = 91;

} // namespace

TDetailInfoDialog::TDetailInfoDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("DetailInfoDialog"));
    setWindowTitle(DlgTr("Information"));
    // No border icons: the dialog ends with OK only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    const int iconSize = 32;
    // The order follows TInfoIcon: iiInfo (0) picks the information pixmap and iiError (1) the
    // critical one.
    ilIcon << style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(iconSize, iconSize)
           << style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(iconSize, iconSize);
    // Index 0, the up arrow, shows while the list is open; index 1, the down arrow, shows while it
    // is folded.
    ilButton << style()->standardIcon(QStyle::SP_ArrowUp) << style()->standardIcon(QStyle::SP_ArrowDown);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnTop = new QWidget(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    pnTop->setFixedHeight(TopHeight);
    auto* top = new QGridLayout(pnTop);
    top->setContentsMargins(10, 10, 10, 8);
    imIcon = new QLabel(pnTop);
    imIcon->setObjectName(QStringLiteral("imIcon"));
    imIcon->setFixedSize(iconSize, iconSize);
    laInfo = new QLabel(pnTop);
    laInfo->setObjectName(QStringLiteral("laInfo"));
    laInfo->setTextFormat(Qt::PlainText);
    laInfo->setWordWrap(true);
    laInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    btDetails = NewButton(pnTop, QStringLiteral("btDetails"), DlgTr("Details"));
    connect(btDetails, &QPushButton::clicked, this, &TDetailInfoDialog::btDetailsClick);
    OKBtn = NewButton(pnTop, QStringLiteral("OKBtn"), DlgTr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    top->addWidget(imIcon, 0, 0, Qt::AlignTop);
    top->addWidget(laInfo, 0, 1, 1, 3);
    top->setColumnStretch(1, 1);
    top->addWidget(btDetails, 1, 2);
    top->addWidget(OKBtn, 1, 3);
    layout->addWidget(pnTop);

    lbDetails = new QListWidget(this);
    lbDetails->setObjectName(QStringLiteral("lbDetails"));
    layout->addWidget(lbDetails, 1);

    SetDefaultButton(OKBtn);
    SetCancelButton(OKBtn);
    resize(DesignWidth, 201);
}

void TDetailInfoDialog::Execute(const QPoint& Apos, const QString& Title, const QString& Info,
    TInfoIcon InfoIcon, const QStringList& Details)
{
    // QList::value gives a null pixmap for an index outside the list instead of failing.
    imIcon->setPixmap(ilIcon.value(InfoIcon));
    btDetails->setIcon(ilButton.value(1));
    ShowDetails = false;
    lbDetails->setVisible(false);
    // The dialog is folded at 386 x 91, so the hidden list takes no room and the user cannot drag
    // it open.
    setFixedSize(DesignWidth, pnTop->height());
    if (!Title.isEmpty())
        setWindowTitle(Title);
    laInfo->setText(Info);
    lbDetails->clear();
    lbDetails->addItems(Details);
    SetFormPosition(this, Apos, false);
    ShowModal();
}

void TDetailInfoDialog::btDetailsClick()
{
    ShowDetails = !ShowDetails;
    btDetails->setIcon(ilButton.value(ShowDetails ? 0 : 1));
    lbDetails->setVisible(ShowDetails);
    // Unfolding gives 91 + 94 = 185; folding again returns to 91.
    setFixedSize(DesignWidth, pnTop->height() + (ShowDetails ? DetailsHeight : 0));
}

void ShowDetailInfo(const QPoint& Apos, const QString& Title, const QString& Info, TInfoIcon InfoIcon,
    const QStringList& Details)
{
    TDetailInfoDialog* dlg = DetailInfoDialog;
    DetailInfoDialog = nullptr;
    // The global is cleared first, so the dialog made at start is used only once; the unique_ptr
    // deletes whichever dialog runs when Execute returns or throws.
    std::unique_ptr<TDetailInfoDialog> owned(dlg ? dlg : new TDetailInfoDialog(QApplication::activeWindow()));
    owned->Execute(Apos, Title, Info, InfoIcon, Details);
}
