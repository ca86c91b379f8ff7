#include "TestSupport.h"
#include "WinExecute.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A stand-in for the started program: it writes its folder, its standard
// handles, whether descriptor $LV_PROBE_FD is open and its arguments to
// $LV_PROBE_OUT, then exits with the code of its first argument; "sleep N"
// turns it into a sleeping process, "session" writes its process, group
// and session numbers instead.
const char* standInScript = R"(#!/bin/sh
if [ "$1" = sleep ]; then exec sleep "$2"; fi
if [ "$1" = session ]; then set -- $(cat /proc/$$/stat); echo "$1 $5 $6" > "$LV_PROBE_OUT"; exit 0; fi
handles=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
{
  pwd
  echo "$handles"
  if [ -n "$LV_PROBE_FD" ] && [ -e /proc/$$/fd/$LV_PROBE_FD ]; then echo fd-open; else echo fd-closed; fi
  for a in "$@"; do echo "[$a]"; done
} > "$LV_PROBE_OUT"
exit "${1:-0}"
)";

class WinExecuteTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FScript = FDir.filePath(QStringLiteral("stand-in.sh"));
        ASSERT_TRUE(WriteFileBytes(FScript, standInScript));
        ASSERT_TRUE(QFile::setPermissions(FScript, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        FOut = FDir.filePath(QStringLiteral("out.txt"));
    }
    QStringList recorded() const
    {
        return QString::fromLocal8Bit(ReadFileBytes(FOut)).split(u'\n', Qt::SkipEmptyParts);
    }
    QStringList args(const QStringList& rest) const { return QStringList { FScript } + rest; }

    QTemporaryDir FDir;
    QString FScript;
    QString FOut;
};

// The process has ended but nobody collected its result yet.
bool isZombie(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

bool reaped(pid_t pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// A program that nobody waits for leads a session of its own, so that a
// stop of ours (Ctrl+C in our terminal, the end of our scheduled task)
// does not reach it; one that we wait for stays in our group.
TEST_F(WinExecuteTest, AProgramNotWaitedForLeadsASessionOfItsOwn)
{
    const ScopedEnv out("LV_PROBE_OUT", FOut);
    for (const bool own : { false, true }) {
        SCOPED_TRACE(own ? "own session" : "ours");
        TProcessHandle h = StartProcess(args({ QStringLiteral("session") }), QString(), own);
        const pid_t pid = h.Pid();
        ASSERT_EQ(WaitForProcess(h), 0u);
        const QStringList ids = recorded().value(0).split(u' ');
        ASSERT_EQ(ids.size(), 3) << recorded().join(u'|').toStdString();
        EXPECT_EQ(ids[0].toInt(), pid);
        EXPECT_EQ(ids[1].toInt(), own ? pid : ::getpgrp());
        EXPECT_EQ(ids[2].toInt(), own ? pid : ::getsid(0));
    }
}

TEST_F(WinExecuteTest, ExitCodesCarryTheFlag)
{
    const ScopedEnv out("LV_PROBE_OUT", FOut);
    struct Case {
        const char* code;
        std::uint32_t result;
    } cases[] = { { "0", 0 }, { "4", 0x20000004 }, { "69", 0x20000045 }, { "255", 0x200000FF } };
    for (const Case& c : cases) {
        TProcessHandle h = StartProcess(args({ QString::fromLatin1(c.code) }), QString());
        ASSERT_TRUE(h.IsValid());
        EXPECT_EQ(WaitForProcess(h, 0, false), c.result) << c.code;
        EXPECT_FALSE(h.IsValid());
    }
}

TEST_F(WinExecuteTest, ArgumentsFolderAndHandlesReachTheProgramUnchanged)
{
    const ScopedEnv out("LV_PROBE_OUT", FOut);
    // A descriptor of ours that is not marked close-on-exec must not leak.
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    const ScopedEnv fd("LV_PROBE_FD", QString::number(leaky));
    const QString work = FDir.filePath(QStringLiteral("work dir"));
    ASSERT_TRUE(QDir().mkpath(work));
    TProcessHandle h
        = StartProcess(args({ QStringLiteral("0"), QStringLiteral("a b"), QStringLiteral("x\"y"),
                           QStringLiteral("$HOME"), QStringLiteral("*"), QStringLiteral("; ls") }),
            work);
    EXPECT_EQ(WaitForProcess(h), 0u);
    ::close(leaky);
    EXPECT_EQ(recorded(),
        (QStringList { work, QStringLiteral("/dev/null"), QStringLiteral("/dev/null"),
            QStringLiteral("/dev/null"), QStringLiteral("fd-closed"), QStringLiteral("[0]"),
            QStringLiteral("[a b]"), QStringLiteral("[x\"y]"), QStringLiteral("[$HOME]"),
            QStringLiteral("[*]"), QStringLiteral("[; ls]") }));

    // Without a work folder the program starts in ours.
    TProcessHandle here = StartProcess(args({ QStringLiteral("0") }), QString());
    EXPECT_EQ(WaitForProcess(here), 0u);
    EXPECT_EQ(recorded().value(0), QDir::currentPath());
}

TEST_F(WinExecuteTest, TimeOutKeepsTheHandleUnlessTheCodeIsRead)
{
    TProcessHandle h = StartProcess(args({ QStringLiteral("sleep"), QStringLiteral("30") }), QString());
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(WaitForProcess(h, 300, false), WaitTimeoutResult);
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_TRUE(h.IsValid());
    EXPECT_EQ(WaitForProcess(h, 100, false), WaitTimeoutResult);
    EXPECT_TRUE(h.IsValid());
    const pid_t pid = h.Pid();
    EXPECT_EQ(WaitForProcess(h, 100, true), StillActiveCode | ExitCodeFlag);
    EXPECT_FALSE(h.IsValid());
    // Still running on its own; end it here.
    EXPECT_FALSE(reaped(pid));
    ::kill(pid, SIGKILL);
}

TEST_F(WinExecuteTest, EndedBySignal)
{
    struct Case {
        int signal;
        std::uint32_t result;
    } cases[] = { { SIGTERM, (128 + SIGTERM) | ExitCodeFlag }, { SIGKILL, (128 + SIGKILL) | ExitCodeFlag } };
    for (const Case& c : cases) {
        TProcessHandle h = StartProcess(args({ QStringLiteral("sleep"), QStringLiteral("30") }), QString());
        EXPECT_EQ(WaitForProcess(h, 50, false), WaitTimeoutResult);
        EXPECT_TRUE(h.Terminate(c.signal));
        EXPECT_EQ(WaitForProcess(h, 10000, false), c.result) << c.signal;
    }
}

// A stop passed on to the programs we wait for: each gets the signal, one
// that leads a group of its own with its helpers (as a program in a session
// of its own or under another account does), and one that ignores it is
// killed once the grace is over. Each is collected.
TEST_F(WinExecuteTest, AStopPassedOnEndsEveryProgramWaitedForWithItsHelpers)
{
    const QString helperFile = FDir.filePath(QStringLiteral("helper.pid"));
    TProcessHandle plain = StartProcess(args({ QStringLiteral("sleep"), QStringLiteral("30") }), QString());
    TProcessHandle leader
        = StartProcess({ QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                           QStringLiteral("sleep 30 & echo $! > \"$0\"; wait"), helperFile },
            QString(), true);
    const QString deafFile = FDir.filePath(QStringLiteral("deaf"));
    TProcessHandle deaf
        = StartProcess({ QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                           QStringLiteral("trap '' TERM; echo > \"$0\"; sleep 30"), deafFile },
            QString());
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadFileBytes(helperFile).endsWith('\n') && ReadFileBytes(deafFile).endsWith('\n'); }));
    const pid_t helper = ReadFileBytes(helperFile).trimmed().toInt();
    ASSERT_GT(helper, 0);
    const pid_t pids[] = { plain.Pid(), leader.Pid(), deaf.Pid() };

    const std::vector<std::uint32_t> results = StopProcesses({ &plain, &leader, &deaf }, SIGTERM, 300);
    EXPECT_EQ(results,
        (std::vector<std::uint32_t> { (128 + SIGTERM) | ExitCodeFlag, (128 + SIGTERM) | ExitCodeFlag,
            (128 + SIGKILL) | ExitCodeFlag }));
    for (const pid_t pid : pids)
        EXPECT_TRUE(reaped(pid)) << pid;
    EXPECT_FALSE(plain.IsValid() || leader.IsValid() || deaf.IsValid());
    // The helper, no child of ours, is gone or waits for its new parent.
    EXPECT_TRUE(WaitUntil([&] { return reaped(helper) || isZombie(helper); }, 10000));
    TProcessHandle none;
    EXPECT_EQ(StopProcess(none, SIGTERM), static_cast<std::uint32_t>(ECHILD));
}

TEST_F(WinExecuteTest, StartFailuresRaiseWithTheSystemText)
{
    struct Case {
        QStringList args;
        QString workDir;
        QString message;
        int code;
    } cases[] = {
        { { FDir.filePath(QStringLiteral("missing")) }, QString(),
            QStringLiteral("No such file or directory"), ENOENT },
        { { QStringLiteral("lv-no-such-program-here") }, QString(),
            QStringLiteral("No such file or directory"), ENOENT },
        { { FOut }, QString(), QStringLiteral("Permission denied"), EACCES },
        { { FScript }, FDir.filePath(QStringLiteral("no-dir")), QStringLiteral("No such file or directory"),
            ENOENT },
        { {}, QString(), QStringLiteral("No such file or directory"), ENOENT },
    };
    ASSERT_TRUE(WriteFileBytes(FOut, "not a program"));
    // A program name is searched along PATH, and a folder on it that the
    // account may not search turns "not found" into "Permission denied" (as
    // root's own folders in a PATH kept by su or runuser do): the search goes
    // through folders every account may search.
    ScopedEnv path("PATH", QStringLiteral("/usr/bin:/bin"));
    for (const Case& c : cases) {
        try {
            StartProcess(c.args, c.workDir);
            ADD_FAILURE() << c.args.value(0).toStdString() << " started";
        } catch (const EProcessError& e) {
            EXPECT_EQ(e.Message(), c.message) << c.args.value(0).toStdString();
            EXPECT_EQ(e.ErrorCode(), c.code) << c.args.value(0).toStdString();
        }
    }
}

TEST_F(WinExecuteTest, WaitWithoutLimitKeepsEventsFlowing)
{
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start(20);
    TProcessHandle h = StartProcess(args({ QStringLiteral("sleep"), QStringLiteral("0.6") }), QString());
    EXPECT_EQ(WaitForProcess(h, 0, false), 0u);
    EXPECT_GT(ticks, 0);
}

TEST_F(WinExecuteTest, EmptyHandleReportsAnError)
{
    TProcessHandle none;
    EXPECT_EQ(WaitForProcess(none, 0, false), static_cast<std::uint32_t>(ECHILD));
    EXPECT_FALSE(none.Terminate());
}

TEST_F(WinExecuteTest, DroppedHandlesLeaveNoZombie)
{
    const ScopedEnv out("LV_PROBE_OUT", FOut);
    pid_t running = 0;
    pid_t ended = 0;
    {
        TProcessHandle h = StartProcess(args({ QStringLiteral("sleep"), QStringLiteral("0.3") }), QString());
        running = h.Pid();
    }
    {
        TProcessHandle h = StartProcess(args({ QStringLiteral("3") }), QString());
        ended = h.Pid();
        QElapsedTimer clock;
        clock.start();
        while (!isZombie(ended) && clock.elapsed() < 10000)
            QThread::msleep(10);
        ASSERT_TRUE(isZombie(ended));
    }
    EXPECT_TRUE(reaped(ended)); // collected at once when the handle went
    TProcessHandle moved = StartProcess(args({ QStringLiteral("sleep"), QStringLiteral("0.3") }), QString());
    const pid_t released = moved.Pid();
    TProcessHandle target = std::move(moved);
    EXPECT_FALSE(moved.IsValid());
    target.Release();
    EXPECT_FALSE(target.IsValid());

    QElapsedTimer clock;
    clock.start();
    while (!(reaped(running) && reaped(ended) && reaped(released)) && clock.elapsed() < 10000)
        QThread::msleep(20);
    EXPECT_TRUE(reaped(running));
    EXPECT_TRUE(reaped(ended));
    EXPECT_TRUE(reaped(released));
}

// A program started held runs once its caller lets it go, never when the
// caller drops it, and, when the caller is killed before its word, only if
// the caller had recorded the start by replacing the record file.
TEST_F(WinExecuteTest, AHeldProgramRunsOnlyOnceItsStartIsRecorded)
{
    const ScopedEnv out("LV_PROBE_OUT", FOut);
    const QString record = FDir.filePath(QStringLiteral("state.ini"));
    const QString next = FDir.filePath(QStringLiteral("state.ini.new"));
    enum TCaller { LetsGo, Drops, IsKilled };
    struct TCase {
        const char* What;
        TCaller Caller;
        bool RecordBefore;
        bool Recorded;
        bool Runs;
    };
    const TCase cases[] = {
        { "let go", LetsGo, true, false, true },
        { "dropped after its record", Drops, true, true, false },
        { "caller killed after the record", IsKilled, true, true, true },
        { "caller killed before the record", IsKilled, true, false, false },
        { "caller killed after the first record", IsKilled, false, true, true },
        { "caller killed before the first record", IsKilled, false, false, false },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        QFile::remove(FOut);
        QFile::remove(record);
        if (c.RecordBefore) {
            ASSERT_TRUE(WriteFileBytes(record, "old"));
        }
        ASSERT_TRUE(WriteFileBytes(next, "new"));
        const auto recordStart = [&] {
            return ::rename(QFile::encodeName(next).constData(), QFile::encodeName(record).constData()) == 0;
        };
        pid_t held = 0;
        if (c.Caller != IsKilled) {
            THeldProcess h = StartProcessHeld(args({ QStringLiteral("session") }), QString(), true, record);
            ASSERT_TRUE(h.IsHeld());
            ASSERT_TRUE(recordStart());
            if (c.Caller == LetsGo) {
                TProcessHandle p = h.Release();
                held = p.Pid();
                EXPECT_FALSE(h.IsHeld());
                EXPECT_EQ(WaitForProcess(p), 0u);
            }
        } else {
            // The caller is a process of its own, killed before its word.
            int pipe[2];
            ASSERT_EQ(::pipe(pipe), 0);
            std::fflush(nullptr);
            const pid_t caller = ::fork();
            if (caller == 0) {
                ::close(pipe[0]);
                try {
                    THeldProcess h
                        = StartProcessHeld(args({ QStringLiteral("session") }), QString(), true, record);
                    const pid_t pid
                        = ReadFileBytes(QStringLiteral("/proc/%1/task/%1/children").arg(::getpid()))
                              .trimmed()
                              .toInt();
                    if (::write(pipe[1], &pid, sizeof pid) != sizeof pid || (c.Recorded && !recordStart()))
                        ::_exit(3);
                    ::raise(SIGKILL);
                } catch (...) {
                    ::_exit(4);
                }
                ::_exit(5);
            }
            ::close(pipe[1]);
            EXPECT_EQ(::read(pipe[0], &held, sizeof held), static_cast<ssize_t>(sizeof held));
            ::close(pipe[0]);
            int status = 0;
            ASSERT_EQ(::waitpid(caller, &status, 0), caller);
            ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
            ASSERT_GT(held, 0);
            // Run or given up.
            EXPECT_TRUE(WaitUntil([&] { return ProcessEnded(held); }));
        }
        const QStringList ids = recorded().value(0).split(u' ', Qt::SkipEmptyParts);
        if (!c.Runs) {
            EXPECT_TRUE(ids.isEmpty()) << ids.join(u' ').toStdString();
            continue;
        }
        ASSERT_EQ(ids.size(), 3);
        EXPECT_EQ(ids[0].toInt(), held);
        // In a session of its own.
        EXPECT_EQ(ids[2], ids[0]);
    }
}

TEST(WinExecute, SplitCommandLine)
{
    struct Case {
        const char* line;
        QStringList args;
    } cases[] = {
        { "", {} },
        { "   ", {} },
        { "prog", { QStringLiteral("prog") } },
        { "  prog  a\tb ", { QStringLiteral("prog"), QStringLiteral("a"), QStringLiteral("b") } },
        { "\"/opt/my prog/run\" -f", { QStringLiteral("/opt/my prog/run"), QStringLiteral("-f") } },
        { "x \"-dir:/a b\"", { QStringLiteral("x"), QStringLiteral("-dir:/a b") } },
        { "x -dir:\"/a b\"c", { QStringLiteral("x"), QStringLiteral("-dir:/a bc") } },
        { "\"say \"\"hi\"\"\"", { QStringLiteral("say \"hi\"") } },
        { "a \"\" b", { QStringLiteral("a"), QString(), QStringLiteral("b") } },
        { "C:\\dir\\ a\\\"b", { QStringLiteral("C:\\dir\\"), QStringLiteral("a\\b") } },
        { "\"open end", { QStringLiteral("open end") } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(QString::fromUtf8(c.line)), c.args) << c.line;
}

TEST(WinExecute, JoinCommandLineRoundTrips)
{
    const QStringList cases[] = {
        {},
        { QStringLiteral("prog") },
        { QStringLiteral("/opt/my prog/run"), QStringLiteral("-dir:/a b"), QStringLiteral("-f") },
        { QStringLiteral("say \"hi\""), QString(), QStringLiteral("tab\there"), QStringLiteral("a\"b") },
        { QStringLiteral("C:\\dir\\"), QStringLiteral("\"\""), QStringLiteral(" lead"),
            QStringLiteral("trail ") },
    };
    for (const QStringList& args : cases)
        EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args) << JoinCommandLine(args).toStdString();
    // Arguments that need no quotes stand as they are; the others as the
    // suite's option builders quote them.
    EXPECT_EQ(
        JoinCommandLine({ QStringLiteral("/usr/bin/x"), QStringLiteral("-ini:/a b/"), QStringLiteral("-f") }),
        QStringLiteral("/usr/bin/x \"-ini:/a b/\" -f"));
    EXPECT_EQ(JoinCommandLine({ QStringLiteral("a\"b"), QString() }), QStringLiteral("\"a\"\"b\" \"\""));
}

} // namespace
