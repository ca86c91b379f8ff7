/*
 * A dialog of three stacked panels: the compare modes on top, the time tolerance and the one-hour
 * rule in the centre, OK and Cancel below. The constructor builds them once at the design size;
 * each Execute loads the caller's values, hides the mode panel or only the two size modes, fixes
 * the height to the visible panels, places the window and runs it modally. Only on OK are the
 * values written back into the caller's references.
 */
#include "TimeCompareDlg.h"

#include "BuConsts.h"
#include "LangUtils.h"
#include "NumberEd.h"
#include "WinUtils.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

TTimeCompareDialog* TimeCompareDialog = nullptr;

namespace {

// Design sizes in pixels: the width and the heights of the mode, time and button panels; the
// dialog's height is the sum of the visible ones.
constexpr int DesignWidth = 431;
constexpr int TopHeight = 145;
constexpr int CenterHeight = 95;
constexpr int BottomHeight = 41;
// How much lower the mode area is without the two size modes.
constexpr int SizeModesHeight = 42;

} // namespace

TTimeCompareDialog::TTimeCompareDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("TimeCompareDialog"));
    setWindowTitle(Tr("Settings for file comparison"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnTop = new QWidget(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    auto* top = new QVBoxLayout(pnTop);
    top->setContentsMargins(8, 8, 8, 0);
    gbMode = new QGroupBox(Tr("Compare mode"), pnTop);
    gbMode->setObjectName(QStringLiteral("gbMode"));
    auto* modes = new QVBoxLayout(gbMode);
    rbNewer = new QRadioButton(Tr("Backup only files with newer timestamps"), gbMode);
    rbNewer->setObjectName(QStringLiteral("rbNewer"));
    rbNewer->setChecked(true);
    rbExact = new QRadioButton(Tr("Backup all files with differing timestamps"), gbMode);
    rbExact->setObjectName(QStringLiteral("rbExact"));
    rbTimeSize
        = new QRadioButton(Tr("Backup all files with differing timestamps or differing sizes"), gbMode);
    rbTimeSize->setObjectName(QStringLiteral("rbTimeSize"));
    rbSizeOnly = new QRadioButton(Tr("Backup all files with differing sizes, ignore timsteamps"), gbMode);
    rbSizeOnly->setObjectName(QStringLiteral("rbSizeOnly"));
    for (QRadioButton* rb : { rbNewer, rbExact, rbTimeSize, rbSizeOnly })
        modes->addWidget(rb);
    modes->addStretch(1);
    top->addWidget(gbMode);
    layout->addWidget(pnTop, 1);

    pnCenter = new QWidget(this);
    pnCenter->setObjectName(QStringLiteral("pnCenter"));
    // Centre and bottom panels have fixed heights, which Execute adds up; the top panel takes the
    // remaining height (stretch 1).
    pnCenter->setFixedHeight(CenterHeight);
    auto* center = new QVBoxLayout(pnCenter);
    center->setContentsMargins(8, 5, 8, 0);
    gbTime = new QGroupBox(Tr("Timestamp comparison"), pnCenter);
    gbTime->setObjectName(QStringLiteral("gbTime"));
    auto* time = new QVBoxLayout(gbTime);
    auto* row = new QHBoxLayout;
    laTimeDiff = new QLabel(Tr("Time comparison tolerance in s:"), gbTime);
    laTimeDiff->setObjectName(QStringLiteral("laTimeDiff"));
    row->addWidget(laTimeDiff);
    udTimeDiff = new TNumUpDown(gbTime);
    udTimeDiff->setObjectName(QStringLiteral("udTimeDiff"));
    reTimeDiff = new TRangeEdit(gbTime);
    reTimeDiff->setObjectName(QStringLiteral("reTimeDiff"));
    reTimeDiff->setToolTip(Tr("Number of seconds"));
    // The tolerance ranges from 1 to 7200 seconds and starts at 2.
    reTimeDiff->SetMinValue(1);
    reTimeDiff->SetMaxValue(7200);
    reTimeDiff->SetValue(2);
    reTimeDiff->setFixedWidth(60);
    laTimeDiff->setBuddy(reTimeDiff);
    row->addSpacing(20);
    row->addWidget(reTimeDiff);
    row->addStretch(1);
    udTimeDiff->SetAlignButton(udLeft);
    // The up-down buttons sit left of the edit and are bound to it.
    udTimeDiff->SetAssociate(reTimeDiff);
    time->addLayout(row);
    cbDstIgnore = new QCheckBox(Tr("Ignore 1 hour winter/summer time difference"), gbTime);
    cbDstIgnore->setObjectName(QStringLiteral("cbDstIgnore"));
    time->addWidget(cbDstIgnore);
    center->addWidget(gbTime);
    layout->addWidget(pnCenter);

    pnBottom = new QWidget(this);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    pnBottom->setFixedHeight(BottomHeight);
    auto* buttons = new QHBoxLayout(pnBottom);
    buttons->setContentsMargins(8, 5, 8, 5);
    OKBtn = NewButton(pnBottom, QStringLiteral("OKBtn"), Tr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    CancelBtn = NewButton(pnBottom, QStringLiteral("CancelBtn"), Tr("Cancel"), mrCancel);
    CancelBtn->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    layout->addWidget(pnBottom);
    SetDefaultButton(OKBtn);
    SetCancelButton(CancelBtn);

    SetStaticTextTabStops(this, ScreenReaderActive);
    // BHeight keeps the full height of the mode panel for Execute.
    BHeight = TopHeight;
    resize(DesignWidth, TopHeight + CenterHeight + BottomHeight);
}

bool TTimeCompareDialog::Execute(
    const QPoint& Pos, bool BottomPos, bool IsBackup, bool NoSzComp, int& AMode, int& ADiff, bool& ADlSt)
{
    // The caller's tolerance and one-hour flag are shown in every form.
    reTimeDiff->SetValue(ADiff);
    cbDstIgnore->setChecked(ADlSt);
    int h;
    if (IsBackup) {
        pnTop->setVisible(true);
        rbTimeSize->setVisible(!NoSzComp);
        rbSizeOnly->setVisible(!NoSzComp);
        // With the design heights: the full backup form is 145 + 95 + 41 = 281 pixels, without
        // size modes 145 - 42 + 95 + 41 = 239, the restore form 95 + 41 = 136.
        h = (NoSzComp ? BHeight - SizeModesHeight : BHeight) + pnCenter->height() + pnBottom->height();
    } else {
        pnTop->setVisible(false);
        h = pnCenter->height() + pnBottom->height();
        // Without the mode panel the mode is forced to cmNewer, so the hidden rbNewer is checked
        // and cmNewer is what OK returns.
        AMode = cmNewer;
    }
    setFixedSize(DesignWidth, h);
    // Unknown mode values fall back to rbNewer.
    switch (AMode) {
    case cmExact:
        rbExact->setChecked(true);
        break;
    case cmTimeSize:
        rbTimeSize->setChecked(true);
        break;
    case cmSizeOnly:
        rbSizeOnly->setChecked(true);
        break;
    default:
        rbNewer->setChecked(true);
    }

    // A negative x or y centres the dialog on the primary screen's available area; with no primary
    // screen it stays where it is.
    if (Pos.x() < 0 || Pos.y() < 0) {
        setProperty("CentreOnShow", false);
        if (const QScreen* s = QGuiApplication::primaryScreen()) {
            const QRect area = s->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    } else {
        setProperty("CentreOnShow", false);
        int x = Pos.x();
        int y = Pos.y();
        // With BottomPos the window is raised by its frame height so Pos becomes its bottom-left
        // corner.
        if (BottomPos)
            y -= frameGeometry().height();
        FitIntoWorkArea(x, y, frameGeometry().width(), frameGeometry().height());
        move(x, y);
    }

    // Any result but OK leaves every reference untouched.
    if (ShowModal() != mrOk)
        return false;
    reTimeDiff->SetValue(reTimeDiff->Value());
    ADiff = static_cast<int>(reTimeDiff->Value());
    ADlSt = cbDstIgnore->isChecked();
    // The checked radio button decides the mode, cmNewer when none of the other three is checked.
    AMode = rbExact->isChecked()  ? cmExact
        : rbTimeSize->isChecked() ? cmTimeSize
        : rbSizeOnly->isChecked() ? cmSizeOnly
                                  : cmNewer;
    return true;
}

bool TTimeCompareDialog::Execute(const QPoint& Pos, int& ADiff, bool& ADlSt)
{
    int mode = cmNewer;
    // The restore form: no mode panel, and the returned mode is discarded.
    return Execute(Pos, false, false, false, mode, ADiff, ADlSt);
}
