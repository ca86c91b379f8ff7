#pragma once
// The exit statuses of the suite's programs, one table for all of them, so
// that the task runner, cron and shell scripts can tell a failed unattended
// run from a good one. 0 means the run did what was asked, nothing else.
namespace ExitStatus {
// The run did what was asked.
constexpr int Ok = 0;
// The run went wrong: errors during the run, a backup program that could
// not be started or ended with an error, a mail that could not be sent, or
// a question that nobody is there to answer (no display, a batch run).
constexpr int RunFailed = 1;
// The command line or a settings file is unusable: an unknown schedule,
// group, profile or task, an option that does not fit, a settings file
// that cannot be read.
constexpr int BadInput = 2;
// An internal error: an exception reached the program's main block.
constexpr int InternalError = 70;
// Ended by signal N: 128 + N, as shells report it (StopSignals::ExitCode).
constexpr int SignalBase = 128;
} // namespace ExitStatus
