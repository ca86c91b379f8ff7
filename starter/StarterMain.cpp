#include "StarterMain.h"

#include "EngineUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "StyleUtils.h"
#include "WinUtils.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

constexpr int DesignWidth = 640;
constexpr int DesignHeight = 480;

} // namespace

TMainForm::TMainForm(const QStringList& Params, QWidget* Parent)
    : QWidget(Parent)
    , FStart(FHost)
{
    setObjectName(QStringLiteral("MainForm"));
    resize(DesignWidth, DesignHeight);
    FormCreate(Params);
}

void TMainForm::FormCreate(const QStringList& Params)
{
    SetStaticTextTabStops(this, ScreenReaderActive);
    FStart.Init(PrgName, Params);
    setWindowTitle(TStarterStart::Caption());
    if (FStart.Settings.Top && FStart.Settings.Left)
        move(*FStart.Settings.Left, *FStart.Settings.Top);
    if (QGuiApplication::screens().size() == 1)
        move(FitRectToWorkArea(QGuiApplication::primaryScreen(), frameGeometry()));

    ApplyProgramStyle(FStart.UseDarkMode);
}

bool TMainForm::CheckForce()
{
    return FStart.CheckForce();
}
