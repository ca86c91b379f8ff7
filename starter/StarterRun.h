#pragma once
// Running a backup group: the main backup program started under the group's
// account, once for all checked tasks or once per task in parallel, waited
// for, and its exit codes turned into messages. Interactive runs show each
// error at once; unattended runs add it to the run log and count it for the
// error mail. The run decides; its host asks for passwords, shows errors,
// starts the processes and keeps the windows alive, so the same run works
// from the main form, unattended and under test.
//
// Command lines are argument vectors; JoinCommandLine gives their text for
// display and tests.
#include "DesktopWindows.h"
#include "RunLogFile.h"
#include "StarterGroups.h"
#include "WinExecute.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class IStarterHost {
public:
    virtual ~IStarterHost() = default;
    // Asks for a password (the suite's password dialog); false when the user
    // cancelled.
    virtual bool QueryPassword(const QString& Title, const QString& Prompt, QString& Pwd);
    virtual void ShowError(const QString& Text);
    // The end-action choice before an unattended run: the index of the
    // button (+256 with the option ticked), -1 when closed without one.
    virtual int SelectEndAction(
        const QString& Title, const QString& Caption, const QStringList& Buttons, const QString& Option);
    // Starts Args under the account (see StartProcessAsUser); OwnSession
    // for a program that nobody waits for.
    virtual TProcessHandle StartAsUser(const QString& User, const QString& Domain, const QString& Password,
        const QStringList& Args, bool OwnSession);
    // The visible windows of the session: the window list the program set
    // (SetWindowLister); ENOSYS when it set none.
    virtual int ListWindows(QList<TDesktopWindow>& Windows);
    // Called between starts and while processes are polled.
    virtual void ProcessMessages();
    // The stop signal that came (StopSignals); 0 while none did. A run
    // passes it on to the processes it waits for and starts no more.
    virtual int StopSignal();
    // How many stop signals came (StopSignals::Count): a later one is heard
    // where the first has been acted on.
    virtual int StopCount();
    virtual QDateTime Now();
};

// The window list of the session (DesktopWindows::List, which needs X11);
// the program sets it as it starts, so the run links no library of the
// desktop.
using TWindowLister = int (*)(QList<TDesktopWindow>& Windows);
void SetWindowLister(TWindowLister Lister);

// An account written "DOMAIN\user" split into its name and its domain
// (empty for an account written without one).
void SplitAccount(const QString& User, QString& Name, QString& Domain);

// Results of a run step besides the exit code of the main program (1..255).
constexpr int rsSuccess = 0;
constexpr int rsStartFailed = 7;
constexpr int rsWaitFailed = 8;
constexpr int rsRunning = -1;

// Run-log line prefixes.
extern const char* const LogProgress; // "  ==> "
extern const char* const LogGroup; // "  ->  "
extern const char* const LogTask; // six blanks
extern const char* const LogError; // "  *** "

class TStarterRun {
public:
    explicit TStarterRun(IStarterHost& Host);

    // The main backup program.
    QString LvPath;
    // The folder of a settings file given on the command line ('' for none);
    // the main program gets it as "-ini:".
    QString AIniPath;
    // The title of the password prompt (the main form's caption).
    QString Caption;
    // No person is there to answer a password prompt (the task runner
    // started us, or there is no display).
    bool IsBatch = false;

    // The run log of an unattended run and its error count.
    QStringList LogList;
    int ErrCount = 0;
    // The log file the lines go to as the run adds them (none: kept in
    // LogList only), and how many of LogList it has.
    TRunLogFile* LogFile = nullptr;
    qsizetype LogWritten = 0;
    // What begins each of the run's lines in the file ('' none): the mark
    // that tells the lines of runs that write one file at once apart.
    QString LogMark;
    // True once a stop signal comes after this call: the first, or a later
    // one after a stop the run has acted on. Safe from any thread the
    // host's StopSignal and StopCount are.
    std::function<bool()> StopFromNow() const;
    // Hands the lines added since to LogFile; Force writes them now.
    void WriteLogLines(bool Force);

    // The base command line of a group.
    QStringList BuildCommandLine(const TTaskProperties& Group) const;
    // The command line of the task at position I of a parallel run.
    QStringList ParallelCommandLine(const TTaskProperties& Group, int I) const;
    // Runs Group. False only when the password prompt was cancelled. After
    // a stop signal it starts nothing more, stops the processes it waits
    // for and reports nothing of them: the caller says that the run was
    // stopped.
    bool RunGroup(const TTaskProperties& Group, bool Interactive);
    // A new run begins: logons refused in an earlier one are tried again
    // (the account may have been unlocked meanwhile).
    void NewRun();
    // The account of Name and Domain as the system names it (its user id
    // and name), the key of a refused logon; the text when there is none.
    static QByteArray LogonKey(const QString& Name, const QString& Domain);
    // Opens task TaskIndex of Group (the first when it is -1) in the main
    // program's editor and waits for it.
    void EditTask(const TTaskProperties& Group, int TaskIndex);

    // Starts Args as User ("DOMAIN\user" or "user"); false with ErrorText
    // when that failed. A logon refused once in this run is not tried again
    // with the same password (lockout rules count every try): later starts
    // of that account, however it is written, get the same ErrorText at
    // once.
    bool StartAsUser(const QString& User, const QString& Password, const QStringList& Args,
        QString& ErrorText, TProcessHandle& Process);
    // One look (at most 100 ms) at a started process: rsRunning, rsSuccess,
    // its exit code or rsWaitFailed, with ErrorText for the last two.
    int PollProcess(TProcessHandle& Process, QString& ErrorText);
    // Starts and waits without limit: rsSuccess, the exit code,
    // rsStartFailed or rsWaitFailed, with ErrorText for all but the first.
    // A stop meanwhile is passed on to the process (StopProcess).
    int StartAndWait(
        const QString& User, const QString& Password, const QStringList& Args, QString& ErrorText);

    // Asks the programs behind the visible windows of the session to end
    // (SIGTERM), only those of the user we run as, and neither us nor the
    // programs we run in (a terminal's end would end us); each failure gives
    // two log lines and counts as an error.
    void TerminatePrograms();

private:
    void reportError(const QString& Text, bool Interactive);
    bool shown(int Result, const TTaskProperties& Group, bool Interactive) const;
    void addError(const QString& Text, const QString& Detail);
    // A password for Group: the stored one or the prompt's answer. 1 got
    // one, 0 cancelled, -1 it must be asked for but nobody is there.
    int groupPassword(const TTaskProperties& Group, bool Interactive, QString& Pwd);

    IStarterHost& FHost;
    // Refused logons of this run: account and a digest of the password
    // (never the password itself), and the refusal's text.
    QHash<QByteArray, QString> FRefusedLogons;
};

// True for our own process and the processes it runs in (its parent, their
// parents up to the first process).
bool IsSelfOrAncestor(qint64 Pid);

// The text of a wait result (exit code with ExitCodeFlag, or a system
// error) and its result code: 0, the exit code, or rsWaitFailed.
int WaitResultCode(std::uint32_t Result, QString& ErrorText);
