#pragma once
// LvPlaner's alternating backup schedules and the settings file that keeps
// them ("LvPlaner.ini"): what a schedule is, the run folder each step
// writes into and the command line that starts the main backup program for
// a step.
//
// A schedule divides time into Cycles cycles of Steps steps; the first step
// of every cycle is a full backup, the others are differential or
// incremental. Seven steps make the schedule weekly: its steps are days, and
// the full backup is bound to the weekday FirstDay.
#include <QList>
#include <QString>
#include <QStringList>

#include "ProcessIdentity.h"

#include <cstdint>
#include <optional>

class TMemIniFile;

struct TSchedTask {
    QString SName; // unique, compared without regard to case
    QString Task; // the main backup program's task file
    int Cycles = 2;
    int Steps = 7;
    int FirstDay = 1; // ISO weekday (1 = Monday) of a weekly schedule's full backup
    int NextCyc = 0; // the step the next run performs; 0 = not started yet
    int LastFull = 0; // step of the last full backup of a weekly schedule
    int LastDay = 0; // day number (DateToDayNumber) of the last successful start
    // The claim of a step that waits for the week's full backup (see
    // FullClaimText); '' when none. Stored as "FullClaim" beside LastFull,
    // which older versions read alone.
    QString FullClaim;
    bool Diff = true; // differential, else incremental
    bool Silent = false; // reports go to the event log also when a user is logged on
    bool Active = false; // a scheduled task exists for it; never stored
    // Added or replaced in the editor and not yet written, so its state is
    // the editor's; never stored. Once the editor has written the file, the
    // steps' states count for it as for any other schedule.
    bool Edited = false;
};

using TSchedules = QList<TSchedTask>;

constexpr int WeeklySteps = 7;
// The settings file keeps at most this many schedules.
constexpr int MaxSchedules = 99;

enum TRunMode { rmFull, rmDifferential, rmIncremental };

// What the settings file holds.
struct TPlanerSettings {
    std::optional<int> Top;
    std::optional<int> Left;
    QString JobDir;
    TSchedules Schedules;
};

// "Sched00", "Sched01", ...; from 100 on with three digits.
QString ScheduleSection(int Index);
// One schedule section; missing keys give the defaults, a missing name the
// section's name.
TSchedTask ReadSchedule(const TMemIniFile& Ini, int Index);
// [Config] and the "Count" schedule sections (no upper limit when reading; a
// negative count gives none). JobDir defaults to DefJobDir.
void ReadPlanerSettings(const TMemIniFile& Ini, const QString& DefJobDir, TPlanerSettings& S);
// The whole file as the main form leaves it, into an emptied Ini: [Unicode]
// "Program" and "Version", [Config] and at most MaxSchedules schedules.
void WritePlanerSettings(
    TMemIniFile& Ini, const TPlanerSettings& S, const QString& ProgramName, const QString& Version);
// The state a step changes: "NextCycle", "LastFull", "LastDay" and
// "FullClaim" (removed when empty).
void WriteScheduleState(TMemIniFile& Ini, int Index, const TSchedTask& S);

// A step that waits for the week's full backup sets LastFull to the week's
// first step before the backup ends, so that a second step does not run it
// too. The claim beside it names the step, the LastFull it replaced and its
// owners: the step's process and the full backup's (number and start time
// each) and the boot they ran in. Either one running holds the claim: a
// backup whose step was killed may still run.
struct TFullClaim {
    int Step = 0;
    int Previous = 0;
    ProcessIdentity::TOwner Owner;
    // Pid 0 in a claim of an older version, which named no backup.
    ProcessIdentity::TOwner Backup;
};
// "STEP PREVIOUS PID START BOOT BACKUPPID BACKUPSTART" with this process as
// the owner and BackupPid as the full backup.
QString FullClaimText(int Step, int Previous, pid_t BackupPid);
// False for a text that is not a claim (a hand edit, a damaged file).
bool ParseFullClaim(const QString& Text, TFullClaim& Claim);
// The lock file of a claim on the settings file IniName: the step holds it
// from before it writes the claim until the claim is gone, and passes it on
// to the full backup, so either running holds it in every pid namespace.
QString FullClaimLockName(const QString& IniName, const TFullClaim& Claim);
// Whether the claim's owner or its backup still runs. With IniName the
// claim's lock file tells, where there is one; a claim without (an older
// version's) is judged by its owners' process numbers.
bool FullClaimOwnerRuns(const TFullClaim& Claim, const QString& IniName = QString());
// A claim whose owners no longer run (killed, a power cut) is let go: its
// full backup never ended with success, so LastFull becomes what it was
// before, unless a later step has changed it since. A claim that cannot be
// read goes too, and the week's full backup it may have been about does
// not count as done: LastFull moves to the week before. True when S
// changed. IniName as for FullClaimOwnerRuns; the lock file of a claim let
// go is removed.
bool ReleaseDeadFullClaim(TSchedTask& S, const QString& IniName = QString());

bool IsWeekly(const TSchedTask& S);
// Cycles × Steps: the number of the last step.
std::int64_t ScheduleLength(const TSchedTask& S);
// Whether a step can work with S: at least one cycle and one step, a
// weekday for a weekly schedule and a step counter within the schedule.
// Anything else comes from a hand-edited file.
bool ScheduleIsValid(const TSchedTask& S);

// "Mo", "Tu", ... "Su" for ISO weekdays 1 to 7 (never translated: they name
// folders); '' for other numbers.
QString WeekdayAbbreviation(int Weekday);
// "full", "differential", "incremental": the main backup program's words.
QString RunModeName(TRunMode Mode);
// "F", "D", "I".
QString RunModeLetter(TRunMode Mode);
// The translated "Full", "Differential", "Incremental" of the reports.
QString RunModeText(TRunMode Mode);

// The run folder of step Step: weekly schedules "Bu" + the abbreviation of
// Weekday + the week of the step (BuMo1F, BuWe12D), others "Bu" + the step
// with two digits, three when the schedule has more than 99 steps (Bu01F,
// Bu101D); the mode letter last.
QString ScheduleRunFolder(const TSchedTask& S, int Step, int Weekday, TRunMode Mode);

// The arguments that start the main backup program for a step, after the
// program itself: the task file, -startapp:lvplaner, -mode:MODE,
// -backupdir:FOLDER, -force, then Options as they are.
QStringList MainProgramCommandLine(
    const QString& Task, TRunMode Mode, const QString& RunFolder, const QStringList& Options);
