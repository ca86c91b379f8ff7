// lvtaskrunner-core: the task runner proper, which lvtaskrunner hands every
// tick it cannot answer alone, every logon and every start on request. It
// links the platform layer and no GUI library.
#include "TaskRunner.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const TaskRunner::TRunnerEnvironment env = TaskRunner::SystemEnvironment();
    // A person's start waits for the run and ends with the task's status;
    // the task classes' start (--start) returns once the run is handed on.
    // Both say their failures themselves, naming the task.
    if (argc == 3 && (std::strcmp(argv[1], "--run") == 0 || std::strcmp(argv[1], "--start") == 0)) {
        const int rc
            = TaskRunner::RunNow(QString::fromLocal8Bit(argv[2]), env, std::strcmp(argv[1], "--run") == 0);
        return rc > 255 ? 255 : rc;
    }
    int rc = -1;
    if (argc == 2 && std::strcmp(argv[1], "--tick") == 0)
        rc = TaskRunner::Tick(env);
    else if (argc == 2 && std::strcmp(argv[1], "--logon") == 0)
        rc = TaskRunner::Logon(env);
    if (rc < 0) {
        std::fputs(
            "usage: lvtaskrunner --tick | --logon | --run \\FOLDER\\TASK | --start \\FOLDER\\TASK\n", stderr);
        return 64;
    }
    if (rc != 0)
        std::fprintf(stderr, "lvtaskrunner: %s\n", std::strerror(rc));
    // The result is an errno value, which the task classes turn into theirs.
    return rc > 255 ? 255 : rc;
}
