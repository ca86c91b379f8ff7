#include "TbMain.h"

#include "EngineUtils.h"
#include "LangUtils.h"
#include "SelectProfileDlg.h"
#include "ShellDirDlg.h"
#include "StyleUtils.h"
#include "WinUtils.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>

namespace {

constexpr int DesignWidth = 640;
constexpr int DesignHeight = 480;

} // namespace

TMainFormHost::TMainFormHost(TMainForm& Form)
    : FForm(Form)
{
}

bool TMainFormHost::FormShown()
{
    return FForm.isVisible();
}

QPoint TMainFormHost::DialogPos()
{
    // Below the top of the form, a little to the right.
    return FForm.mapToGlobal(QPoint(20, 60));
}

bool TMainFormHost::SelectDirectory(const QString& Title, const QString& StartDir, QString& Dir)
{
    return ShowDirDialog(Title, false, false, StartDir, Dir);
}

bool TMainFormHost::SelectProfile(TProfileList& List, QString& Profile)
{
    auto dlg = std::make_unique<TSelectProfileDialog>();
    return dlg->Execute(FormShown() ? DialogPos() : DefaultDialogPos, List, Profile);
}

TMainForm::TMainForm(const QStringList& Params, QWidget* Parent)
    : QWidget(Parent)
    , FHost(*this)
    , FCore(FHost)
{
    setObjectName(QStringLiteral("MainForm"));
    resize(DesignWidth, DesignHeight);
    FormCreate(Params);
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate(const QStringList& Params)
{
    SetStaticTextTabStops(this, ScreenReaderActive);
    // The mail sender's texts are the starter's: its catalog is searched
    // after the program's own.
    AddTextDomain(QStringLiteral("LvStarter"));
    FCore.Init(QStringLiteral("LvMailSafe"), Params);
    setWindowTitle(Tr("Backup and restore Thunderbird mail data"));
    if (FCore.Top && FCore.Left)
        move(*FCore.Left, *FCore.Top);
    if (QGuiApplication::screens().size() == 1)
        move(FitRectToWorkArea(QGuiApplication::primaryScreen(), frameGeometry()));

    ApplyProgramStyle(FCore.UseDarkMode);
}

bool TMainForm::CheckForce()
{
    return FCore.CheckForce();
}
