#pragma once
// LvRestore's start-up and event loop, shared by the program and the
// window probe of its tests, so that both start the window alike.
#include <QStringList>

#include <functional>
#include <memory>

class TMainForm;

// Makes the main form from the command line (without the program itself).
using TRestoreFormMaker = std::function<std::unique_ptr<TMainForm>(const QStringList& Params)>;

// Runs LvRestore with the form MakeForm gives; Shown, when given, runs
// once the form is shown, before the event loop starts. Returns the exit
// status.
int RunRestoreProgram(int argc, char** argv, const TRestoreFormMaker& MakeForm,
    const std::function<void(TMainForm& Form)>& Shown = {});
