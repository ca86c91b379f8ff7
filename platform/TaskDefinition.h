#pragma once
// Task definitions of the suite's scheduled tasks: what a task runs, when and
// with which settings, held as the task classes expect them (ISO-8601 texts
// for dates and durations, -1/0 for Booleans, the platform's numbers for
// kinds and policies), and their XML form, which is what the task store keeps
// on disk. Reading and writing the XML round-trips a definition unchanged.
//
// A new definition carries the platform's defaults: enabled, may be started
// on demand and hard-terminated, does not start on batteries and stops when
// going on batteries, runs at most PT72H, ignores a new instance while one
// runs, priority 7, idle duration PT10M and idle wait PT1H. Elements missing
// from an imported file take the same values.
#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// Booleans as the task interfaces pass them: any value but 0 is true.
using TVariantBool = short;
constexpr TVariantBool VariantTrue = -1;
constexpr TVariantBool VariantFalse = 0;

// Trigger kinds by their platform numbers.
enum TTaskTriggerKind : int {
    tkEvent = 0,
    tkTime = 1,
    tkDaily = 2,
    tkWeekly = 3,
    tkMonthly = 4,
    tkMonthlyDow = 5,
    tkIdle = 6,
    tkRegistration = 7,
    tkBoot = 8,
    tkLogon = 9,
    tkSessionStateChange = 11,
    tkCustom = 12,
};

// Action kinds by their platform numbers.
enum TTaskActionKind : int { akExec = 0, akComHandler = 5, akSendEmail = 6, akShowMessage = 7 };

// Logon types, multiple-instance policies and run levels by their numbers.
enum TTaskLogonType : int {
    ltkNone = 0,
    ltkPassword = 1,
    ltkS4U = 2,
    ltkInteractiveToken = 3,
    ltkGroup = 4,
    ltkServiceAccount = 5,
    ltkTokenOrPassword = 6
};
enum TTaskInstancesPolicy : int { ipParallel = 0, ipQueue = 1, ipIgnoreNew = 2, ipStopExisting = 3 };

// The day-of-month mask of a monthly trigger: bits 0-30 are days 1-31, the
// top bit is the last day of the month.
constexpr unsigned LastDayOfMonthBit = 0x80000000u;

struct TTaskRegistrationInfo {
    QString Author;
    QString Date; // ISO-8601
    QString Description;
    QString Documentation;
};

struct TTaskPrincipal {
    QString Id = QStringLiteral("Author");
    QString DisplayName;
    QString UserId;
    QString GroupId;
    int LogonType = ltkNone;
    int RunLevel = 0; // 1: highest available
};

struct TTaskIdleSettings {
    QString IdleDuration = QStringLiteral("PT10M");
    QString WaitTimeout = QStringLiteral("PT1H");
    TVariantBool StopOnIdleEnd = VariantTrue;
    TVariantBool RestartOnIdle = VariantFalse;
};

struct TTaskSettings {
    TVariantBool AllowDemandStart = VariantTrue;
    TVariantBool AllowHardTerminate = VariantTrue;
    int Compatibility = 2;
    QString DeleteExpiredTaskAfter;
    TVariantBool DisallowStartIfOnBatteries = VariantTrue;
    TVariantBool Enabled = VariantTrue;
    QString ExecutionTimeLimit = QStringLiteral("PT72H");
    TVariantBool Hidden = VariantFalse;
    int MultipleInstances = ipIgnoreNew;
    int Priority = 7;
    int RestartCount = 0;
    QString RestartInterval;
    TVariantBool StartWhenAvailable = VariantFalse;
    TVariantBool RunOnlyIfIdle = VariantFalse;
    TVariantBool RunOnlyIfNetworkAvailable = VariantFalse;
    TVariantBool StopIfGoingOnBatteries = VariantTrue;
    TVariantBool WakeToRun = VariantFalse;
    std::shared_ptr<TTaskIdleSettings> IdleSettings = std::make_shared<TTaskIdleSettings>();
};

struct TTaskRepetition {
    QString Interval; // ISO-8601 duration; empty: no repetition
    QString Duration; // empty: until the next start
    TVariantBool StopAtDurationEnd = VariantFalse;
};

struct TTaskTrigger {
    int Type = tkTime;
    QString Id;
    TVariantBool Enabled = VariantTrue;
    QString StartBoundary;
    QString EndBoundary;
    QString ExecutionTimeLimit;
    TTaskRepetition Repetition;
    QString Delay; // event, boot, logon, registration, session triggers
    QString RandomDelay; // time and calendar triggers
    short DaysInterval = 1;
    short WeeksInterval = 1;
    short DaysOfWeek = 0; // bit 0 Sunday .. bit 6 Saturday
    short WeeksOfMonth = 0; // bit 0 first .. bit 3 fourth week
    TVariantBool RunOnLastWeekOfMonth = VariantFalse;
    unsigned DaysOfMonth = 0; // see LastDayOfMonthBit
    short MonthsOfYear = 0; // bit 0 January .. bit 11 December
    QString UserId; // logon and session triggers
    QString Subscription; // event trigger: the event query
    QString StateChange; // session trigger
    QString Raw; // a trigger kind of its own, kept as its XML element
};

struct TTaskAction {
    int Type = akExec;
    QString Id;
    QString Path;
    QString Arguments;
    QString WorkingDirectory;
    QString Raw; // the XML element of an action that starts no program
};

struct TTaskDefinition {
    std::shared_ptr<TTaskRegistrationInfo> RegistrationInfo = std::make_shared<TTaskRegistrationInfo>();
    std::shared_ptr<TTaskPrincipal> Principal = std::make_shared<TTaskPrincipal>();
    std::shared_ptr<TTaskSettings> Settings = std::make_shared<TTaskSettings>();
    QList<std::shared_ptr<TTaskTrigger>> Triggers;
    QList<std::shared_ptr<TTaskAction>> Actions;
    QString Data;
};

namespace TaskXml {

// The XML text of a definition.
QString Write(const TTaskDefinition& Def);
// Reads Xml into Def. The parts that Def already holds are filled in place,
// so references to its registration info, principal and settings stay valid;
// triggers and actions are made anew. False with a description in Error (and
// Def untouched) for text that is no task definition, or one with a
// duration that no run could honour (see DurationFault).
bool Read(const QString& Xml, TTaskDefinition& Def, QString* Error = nullptr);
// Why a duration of Def (a time limit, delay, repetition interval or
// duration, restart interval, idle time) is no duration the runner can
// count (see IsIsoDuration), naming the trigger or the settings, the field
// and its text; empty when every one is, or is not given.
QString DurationFault(const TTaskDefinition& Def);
// The text of a task file as it was saved: UTF-16 or UTF-8 by its byte-order
// mark, else by the encoding its declaration names, else UTF-8.
QString DecodeFile(const QByteArray& Bytes);

} // namespace TaskXml

// The dequoting rule of task paths: a text in enclosing double quotes (with
// doubled quotes inside) gives what the quotes enclose; a quoted part
// followed by more text gives the quoted part; anything else stays.
QString DequoteTaskText(const QString& Text);
// The program path of a program-start action as stored (quoted or not).
QString TaskActionProgram(const QString& StoredPath);
