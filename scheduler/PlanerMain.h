#pragma once
// LvPlaner's main form. Its creation performs the program's start (see
// PlanerStart); CheckSchedule decides whether it is ever shown. The editor
// of the schedules is still to come: until then the form is an empty
// window.
#include "PlanerStart.h"
#include "ScheduleStep.h"

#include <QStringList>
#include <QWidget>

class THauptForm : public QWidget {
    Q_OBJECT
public:
    // Params: the command line without the program itself.
    explicit THauptForm(const QStringList& Params, QWidget* Parent = nullptr);

    // True when the program has done its work and ends without showing the
    // form; see TPlanerStart::CheckSchedule.
    bool CheckSchedule();
    void RunScheduleStep(int AIndex, const QStringList& AOptions);

    TPlanerStart& Start() { return FStart; }

private:
    void FormCreate(const QStringList& Params);

    IScheduleHost FHost;
    TPlanerStart FStart;
};
