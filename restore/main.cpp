// LvRestore: restores files from the suite's backups.
#include "RestoreMain.h"
#include "RestoreProgram.h"

int main(int argc, char** argv)
{
    return RunRestoreProgram(
        argc, argv, [](const QStringList& Params) { return std::make_unique<TMainForm>(Params); });
}
