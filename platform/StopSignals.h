#pragma once
// Termination signals as a cancel. SIGINT, SIGTERM and SIGHUP do not end
// the program where it stands, which would leave a half-written temporary
// file or a staging folder behind: the handler only records the signal and
// wakes the program, whose own cancel path then stops the run as the user's
// Cancel does, cleans up, and ends the program with 128 + the signal's
// number. SIGXFSZ is ignored, so a write beyond the file-size limit fails
// with EFBIG and is reported like a full disk instead of killing the
// program.
namespace StopSignals {

// Installs the handlers (once; later calls do nothing) and unblocks the
// signals, so one that came before is taken now.
void Install();
// The first signal received since Install; 0 when none came.
int Received();
// 128 + Received(), the exit code of a program ended by the signal.
int ExitCode();
// A descriptor that becomes readable when a signal arrives, for an event
// loop to watch; -1 before Install.
int NotifyFd();
// Empties NotifyFd, so a watching event loop is not woken again for the
// same signal (Received keeps it).
void Acknowledge();

// How long a program may take to end after a signal.
constexpr int EndMs = 10000;
// From now on a signal ends the program within Ms whatever its main thread
// waits for (a display that never answers, a device that hangs): when it
// has not ended by then, AtEnd runs (on a thread of its own; it says why
// and removes what the program keeps only for itself) and the program ends
// at once with ExitCode(). The first call counts; later ones change
// nothing.
void EndWithin(int Ms, void (*AtEnd)());

} // namespace StopSignals
