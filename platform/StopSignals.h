#pragma once
// Termination signals as a cancel. SIGINT, SIGTERM and SIGHUP do not end
// the program where it stands, which would leave a half-written temporary
// file or a staging folder behind: the handler only records the signal and
// wakes the program, whose own cancel path then stops the run as the user's
// Cancel does, cleans up, and ends the program with 128 + the signal's
// number. SIGXFSZ is ignored, so a write beyond the file-size limit fails
// with EFBIG and is reported like a full disk instead of killing the
// program.
#include <string>
#include <string_view>

namespace StopSignals {

// Installs the handlers (once; later calls do nothing) and unblocks the
// signals, so one that came before is taken now. Ignores SIGPIPE as well.
void Install();
// SIGPIPE ignored, from a program's start on: a write to a pipe whose
// reader is gone (a standard error read by a closed terminal's "| tee" or
// by a killed task runner) fails with EPIPE, which the writer of lines
// passes by, instead of ending the program in the middle of its run or of
// its clean-up. The programs it starts get the default back (ProcessSpawn).
void IgnoreBrokenPipes();
// The first signal received since Install; 0 when none came.
int Received();
// How many signals came since Install: a later one is heard as well (a
// second SIGTERM ends what the first let go on).
int Count();
// 128 + Received(), the exit code of a program ended by the signal.
int ExitCode();
// A descriptor that becomes readable when a signal arrives, for an event
// loop to watch; -1 before Install.
int NotifyFd();
// Empties NotifyFd, so a watching event loop is not woken again for the
// same signal (Received keeps it).
void Acknowledge();
// Tests only, which raise signals one test after another in one process:
// forgets the signals received and empties NotifyFd, as before the first
// one came. The handlers stay installed; a program never calls it.
void ForgetForTests();

// How long a program may take to end after a signal: the bound the programs
// give themselves (EndWithin), within which a stopped run stops its backups
// and mails its report. Whoever stops a program from outside (the task
// runner) waits at least OutsideStopMs before it kills it.
constexpr int EndMs = 10000;
// EndMs and the time a program ended by its bound needs to be gone.
constexpr int OutsideStopMs = EndMs + 2000;
// From now on a signal ends the program within Ms whatever its main thread
// waits for (a display that never answers, a device that hangs): when it
// has not ended by then, a thread of its own writes the text prepared for
// the signal (SetEndText) on the standard error, removes the folder
// prepared (SetEndFolder) and ends the program at once with ExitCode().
// That thread does nothing else: it reads only what was handed to it as
// plain bytes, so a main thread that is tearing the program down meanwhile
// (static destructors in exit()) takes nothing from under it. The first
// call counts; later ones change nothing.
void EndWithin(int Ms);
// The bound EndWithin armed; 0 before.
int EndBoundMs();
// Milliseconds left until the bound ends the program (0 when it is due);
// -1 while no signal came or no bound is armed. Work that would outlast it
// ends before, so that what it has to say is written.
int EndLeftMs();
// What the end after SIGINT, SIGTERM or SIGHUP (Sig) writes: whole lines,
// in the language of the run. Written only to a standard error that is a
// terminal, a file, a pipe or a socket. The latest counts.
void SetEndText(int Sig, std::string_view Text);
// The program's private folder, which that end removes ('' none): only a
// folder of this user's that nobody else may enter, its links removed,
// never followed. The latest counts.
void SetEndFolder(std::string_view Path);
// The program ends by itself now: from here on a signal's bound ends
// nothing. Called before the main thread returns from main. When the bound
// has already begun to end the program, its end is the program's: this
// waits for it.
void Disarm();

} // namespace StopSignals
