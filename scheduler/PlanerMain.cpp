#include "PlanerMain.h"

#include "BuConsts.h"
#include "EngineUtils.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "StyleUtils.h"
#include "WinUtils.h"

#include <QGuiApplication>
#include <QScreen>

namespace {

constexpr int DesignWidth = 640;
constexpr int DesignHeight = 420;

} // namespace

THauptForm::THauptForm(const QStringList& Params, QWidget* Parent)
    : QWidget(Parent)
    , FStart(FHost)
{
    setObjectName(QStringLiteral("HauptForm"));
    resize(DesignWidth, DesignHeight);
    FormCreate(Params);
}

void THauptForm::FormCreate(const QStringList& Params)
{
    SetStaticTextTabStops(this, ScreenReaderActive);
    FStart.Init(PrgName, Params);
    setWindowTitle(FStart.Caption());
    if (FStart.Top && FStart.Left)
        move(*FStart.Left, *FStart.Top);
    if (QGuiApplication::screens().size() == 1)
        move(FitRectToWorkArea(QGuiApplication::primaryScreen(), frameGeometry()));

    ApplyProgramStyle(FStart.UseDarkMode);
}

bool THauptForm::CheckSchedule()
{
    return FStart.CheckSchedule();
}

void THauptForm::RunScheduleStep(int AIndex, const QStringList& AOptions)
{
    FStart.RunScheduleStep(AIndex, AOptions);
}
