#pragma once
// LvStarter's main form. Its creation performs the program's start (see
// StarterStart); CheckForce decides whether it is ever shown. The editor of
// the groups is still to come: until then the form is an empty window.
#include "StarterStart.h"

#include <QStringList>
#include <QWidget>

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Params: the command line without the program itself.
    explicit TMainForm(const QStringList& Params, QWidget* Parent = nullptr);

    // True when the program has done its work and ends without showing the
    // form; see TStarterStart::CheckForce.
    bool CheckForce();

    TStarterStart& Start() { return FStart; }

private:
    void FormCreate(const QStringList& Params);

    IStarterHost FHost;
    TStarterStart FStart;
};
