// lvbench stopped right after one call (strace stops it there and the test
// lets it go on), as a window's question or a slow disk holds a run, while
// another account swaps what the run was to use: the folder the run has just
// made for its destination, the backup file whose header it looks at next.
// The run writes nowhere else and reads nothing else.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lvbenchPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lvbench");
}

QByteArray pathBytes(const QString& Path)
{
    return QFile::encodeName(Path);
}

// One call of a run: its kind and which of its thread's calls of that kind
// it is, counted from 1 as strace counts them.
struct TCall {
    QString Kind;
    int When = 0;
};

// Runs lvbench with Args under strace and finds the first call of Kinds
// whose line matches Line; When 0 when there is none.
TCall FindCall(
    const QStringList& Args, const QStringList& Kinds, const QRegularExpression& Line, const QString& Log)
{
    RunTool(QStringLiteral("strace"),
        QStringList { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), Log,
            QStringLiteral("-e"), QStringLiteral("trace=") + Kinds.join(u','), lvbenchPath() }
            + Args);
    QHash<QString, int> counts;
    static const QRegularExpression call(QStringLiteral("^(\\d+)\\s+(\\w+)\\("));
    for (const QByteArray& raw : ReadFileBytes(Log).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QRegularExpressionMatch m = call.match(line);
        if (!m.hasMatch())
            continue;
        const int n = ++counts[m.captured(1) + u' ' + m.captured(2)];
        if (Line.match(line).hasMatch())
            return { m.captured(2), n };
    }
    return {};
}

// Runs lvbench with Args, stopped right after the call At returned; Swap
// runs while it is stopped, then it goes on. Its exit code (-1 when it was
// never stopped there or did not end), Errors its standard error.
int RunStoppedAfter(const QStringList& Args, const TCall& At, const std::function<void()>& Swap,
    QByteArray& Errors, const QString& Log)
{
    QFile::remove(Log);
    QProcess p;
    p.start(QStringLiteral("strace"),
        QStringList { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), Log,
            QStringLiteral("-e"), QStringLiteral("trace=") + At.Kind, QStringLiteral("-e"),
            QStringLiteral("inject=%1:signal=SIGSTOP:when=%2").arg(At.Kind).arg(At.When), lvbenchPath() }
            + Args);
    if (!p.waitForStarted(10000))
        return -1;
    // strace says so once the run is stopped.
    static const QRegularExpression stopped(
        QStringLiteral("^(\\d+)\\s+--- stopped by SIGSTOP ---$"), QRegularExpression::MultilineOption);
    QRegularExpressionMatch m;
    const bool held = WaitUntil(
                          [&] {
                              m = stopped.match(QString::fromUtf8(ReadFileBytes(Log)));
                              return m.hasMatch() || p.state() == QProcess::NotRunning;
                          },
                          60000)
        && m.hasMatch();
    if (held)
        Swap();
    if (held)
        ::kill(static_cast<pid_t>(m.captured(1).toLongLong()), SIGCONT);
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    Errors = p.readAllStandardError();
    return held && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

class LvBenchSwapsTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    const QString Backup = Work.filePath(QStringLiteral("backup"));
    // The account's folder the destination is made in.
    const QString Parent = Work.filePath(QStringLiteral("parent"));
    // Root's own folder (or, for an ordinary account, its own).
    const QString Private = Work.filePath(QStringLiteral("private"));
    const QString Log = Work.filePath(QStringLiteral("trace"));

    void SetUp() override
    {
        if (const QString why = StraceMissing(); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        ASSERT_TRUE(WriteFileBytes(Backup + QStringLiteral("/a.txt"), "backup"));
        ASSERT_TRUE(QDir().mkpath(Parent));
        ASSERT_TRUE(QDir().mkpath(Private));
        ASSERT_EQ(::chmod(pathBytes(Private).constData(), 0700), 0);
        GiveAway(Backup);
        GiveAway(Parent);
    }

    // As root: Path is another account's.
    static void GiveAway(const QString& Path)
    {
        if (::geteuid() == 0) {
            ASSERT_EQ(RunTool(QStringLiteral("chown"),
                          { QStringLiteral("-hR"), QStringLiteral("65534:65534"), Path }),
                0);
        }
    }

    // The other account puts a link to the private Target at Path.
    static void LinkAs(const QString& Target, const QString& Path)
    {
        ASSERT_TRUE(QFile::link(Target, Path));
        GiveAway(Path);
    }
};

// The other account renames the destination the run has just made away and
// puts a link to root's folder at its name: the run never writes through
// it, whichever path made the folder.
TEST_F(LvBenchSwapsTest, ADestinationSwappedForALinkRightAfterItIsMadeIsNeverWrittenThrough)
{
    const QString zip = Work.filePath(QStringLiteral("backup.zip"));
    ASSERT_EQ(
        RunTool(QStringLiteral("zip"), { QStringLiteral("-qj"), zip, Backup + QStringLiteral("/a.txt") }), 0);
    const QString dst = Parent + QStringLiteral("/nd");
    const QRegularExpression made(QStringLiteral("mkdir(at)?\\((\\d+, )?\"(%1|nd)\", .*\\)\\s+= 0$")
                                      .arg(QRegularExpression::escape(dst)));
    const std::pair<const char*, QStringList> cases[] = {
        { "restore-dir", { QStringLiteral("restore-dir"), Backup, dst } },
        { "restore of a file", { QStringLiteral("restore"), Backup + QStringLiteral("/a.txt"), dst } },
        { "restore of an archive", { QStringLiteral("restore"), zip, dst } },
    };
    for (const auto& [what, args] : cases) {
        SCOPED_TRACE(what);
        const auto clear = [&] {
            for (const QString& f : { dst, dst + QStringLiteral(".away") })
                ASSERT_TRUE(QFile::remove(f) || QDir(f).removeRecursively() || !QFileInfo::exists(f));
        };
        clear();
        const TCall at = FindCall(args, { QStringLiteral("mkdir"), QStringLiteral("mkdirat") }, made, Log);
        ASSERT_GT(at.When, 0) << ReadFileBytes(Log).toStdString();
        clear();
        QByteArray errors;
        const int code = RunStoppedAfter(
            args, at,
            [&] {
                ASSERT_TRUE(QDir(Parent).rename(QStringLiteral("nd"), QStringLiteral("nd.away")));
                LinkAs(Private, dst);
            },
            errors, Log);
        EXPECT_EQ(AllEntries(Private), QStringList()) << errors.toStdString();
        EXPECT_TRUE(QFileInfo(dst).isSymLink());
        EXPECT_EQ(code, 1) << errors.toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(errors).contains(dst)) << errors.toStdString();
    }
}

// The file list's look at a ".gz" (the name stored in its header is the
// name restored to): the other account puts a link to root's ".gz" at the
// file's name right after the run looked at it. Nothing of root's file is
// read, not even its header.
TEST_F(LvBenchSwapsTest, ALinkAtABackupFilesNameBeforeItsHeaderIsReadIsNeverOpened)
{
    const QString gz = Backup + QStringLiteral("/r.gz");
    const QString dst = Work.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(dst));
    ASSERT_EQ(
        RunTool(QStringLiteral("sh"),
            { QStringLiteral("-c"),
                QStringLiteral("printf backup > \"$1/r.txt\" && printf private > \"$2/secret-name.txt\" && "
                               "gzip -N \"$1/r.txt\" && gzip -N \"$2/secret-name.txt\" && mv \"$1/r.txt.gz\" "
                               "\"$1/r.gz\" && mv \"$2/secret-name.txt.gz\" \"$2/p.gz\""),
                QStringLiteral("sh"), Backup, Private }),
        0);
    GiveAway(Backup);
    const QStringList args { QStringLiteral("restore"), gz, dst };
    const TCall at = FindCall(args, { QStringLiteral("newfstatat") },
        QRegularExpression(QStringLiteral("newfstatat\\(\\d+, \"r.gz\", .*AT_SYMLINK_NOFOLLOW\\)\\s+= 0$")),
        Log);
    ASSERT_GT(at.When, 0) << ReadFileBytes(Log).toStdString();
    ASSERT_TRUE(QDir(dst).removeRecursively() && QDir().mkpath(dst));
    QByteArray errors;
    TOpenWatch watch(Private);
    ASSERT_TRUE(watch.Watching());
    const int code = RunStoppedAfter(
        args, at,
        [&] {
            ASSERT_TRUE(QFile::remove(gz));
            LinkAs(Private + QStringLiteral("/p.gz"), gz);
        },
        errors, Log);
    EXPECT_EQ(watch.Opened(), QStringList()) << "root's file was opened";
    EXPECT_EQ(AllEntries(dst), QStringList());
    EXPECT_EQ(code, 1) << errors.toStdString();
    EXPECT_FALSE(errors.contains("secret-name")) << errors.toStdString();
    EXPECT_TRUE(errors.contains("symbolic link")) << errors.toStdString();
}

} // namespace
