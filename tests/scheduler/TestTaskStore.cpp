#include "TaskStore.h"

#include "TaskProcess.h"
#include "TaskTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace TaskStore;

TEST(TaskStore, NamesNeverLeaveTheStore)
{
    const QString names[] = { QStringLiteral("../../etc/passwd"), QStringLiteral(".hidden"),
        QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral("100%"), QStringLiteral("tab\there"),
        QStringLiteral("Sicherung für Anna"), QStringLiteral("%2F") };
    for (const QString& n : names) {
        const QString file = EncodeName(n);
        EXPECT_FALSE(file.contains(u'/')) << n.toStdString();
        EXPECT_FALSE(file.startsWith(u'.')) << n.toStdString();
        EXPECT_EQ(DecodeName(file), n);
    }
    EXPECT_EQ(EncodeName(QStringLiteral("Schedule-Weekly")), QStringLiteral("Schedule-Weekly"));
    EXPECT_EQ(CheckName(QString()), EINVAL);
    EXPECT_EQ(CheckName(QStringLiteral("a\\b")), EINVAL);
    EXPECT_EQ(CheckName(QStringLiteral("   ")), EINVAL);
    EXPECT_EQ(CheckName(QString(300, u'x')), ENAMETOOLONG);

    TaskHome home;
    for (const QString& n : names)
        ASSERT_EQ(Save(QStringLiteral("\\"), n, QStringLiteral("<Task/>")), 0) << n.toStdString();
    // Every file lies directly in the store folder, none of them hidden.
    const QStringList files = QDir(TasksFolder()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(files.size(), int(std::size(names)) + 1); // and the lock
    QList<TStoredTask> tasks;
    ASSERT_EQ(List(QStringLiteral("\\"), tasks), 0);
    QStringList listed;
    for (const auto& t : tasks)
        listed << t.Name;
    QStringList expected(std::begin(names), std::end(names));
    std::sort(expected.begin(), expected.end(),
        [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    EXPECT_EQ(listed, expected);
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("etc/passwd.xml"))));
}

TEST(TaskStore, SavesFindsAndRemovesIgnoringCase)
{
    TaskHome home;
    TStoredTask t;
    ASSERT_EQ(
        Save(QStringLiteral("\\"), QStringLiteral("Schedule-weekly"), QStringLiteral("<Task>1</Task>"), &t),
        0);
    EXPECT_EQ(t.Path(), QStringLiteral("\\Schedule-weekly"));
    // Another spelling replaces the task and keeps its name.
    ASSERT_EQ(
        Save(QStringLiteral("\\"), QStringLiteral("schedule-WEEKLY"), QStringLiteral("<Task>2</Task>"), &t),
        0);
    EXPECT_EQ(t.Name, QStringLiteral("Schedule-weekly"));
    ASSERT_EQ(Find(QStringLiteral("\\"), QStringLiteral("SCHEDULE-weekly"), t), 0);
    QString xml;
    ASSERT_EQ(Load(t, xml), 0);
    EXPECT_EQ(xml, QStringLiteral("<Task>2</Task>"));

    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(t.File).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(TasksFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(StateFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ASSERT_EQ(UpdateState(t.Key, [](TRunState& s) { s.MissedRuns = 3; }), 0);
    EXPECT_FALSE(IsEmpty());
    EXPECT_EQ(Remove(QStringLiteral("\\"), QStringLiteral("SCHEDULE-WEEKLY")), 0);
    EXPECT_EQ(Find(QStringLiteral("\\"), QStringLiteral("Schedule-weekly"), t), ENOENT);
    EXPECT_EQ(Remove(QStringLiteral("\\"), QStringLiteral("Schedule-weekly")), ENOENT);
    TRunState s;
    EXPECT_EQ(ReadState(t.Key, s), ENOENT);
    EXPECT_EQ(s.LastResult, ResultHasNotRun);
    EXPECT_TRUE(IsEmpty());
}

TEST(TaskStore, FoldersHoldTheirOwnTasks)
{
    TaskHome home;
    ASSERT_EQ(CreateFolder(QStringLiteral("\\"), QStringLiteral("Backups")), 0);
    EXPECT_EQ(CreateFolder(QStringLiteral("\\"), QStringLiteral("BACKUPS")), EEXIST);
    ASSERT_EQ(Save(QStringLiteral("\\Backups"), QStringLiteral("Nightly"), QStringLiteral("<Task/>")), 0);
    ASSERT_EQ(Save(QStringLiteral("\\"), QStringLiteral("Nightly"), QStringLiteral("<Task/>")), 0);
    QList<TStoredTask> all;
    ASSERT_EQ(ListAll(all), 0);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].Path(), QStringLiteral("\\Nightly"));
    EXPECT_EQ(all[1].Path(), QStringLiteral("\\Backups\\Nightly"));
    EXPECT_NE(all[0].Key, all[1].Key);
    EXPECT_EQ(RemoveFolder(QStringLiteral("\\"), QStringLiteral("backups")), ENOTEMPTY);
    ASSERT_EQ(Remove(QStringLiteral("\\Backups"), QStringLiteral("Nightly")), 0);
    EXPECT_EQ(RemoveFolder(QStringLiteral("\\"), QStringLiteral("backups")), 0);
    QStringList names;
    EXPECT_EQ(SplitFolderPath(QStringLiteral("Backups"), names), EINVAL);
    EXPECT_EQ(SplitFolderPath(QStringLiteral("\\a\\\\b"), names), EINVAL);
}

TEST(TaskStore, RefusesWhatWasPlantedInIt)
{
    TaskHome home;
    ASSERT_EQ(Prepare(), 0);
    // A link named like a task, a FIFO, and a file far too large.
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("secret")), "<Task/>"));
    ASSERT_EQ(::symlink(QFile::encodeName(home.file(QStringLiteral("secret"))).constData(),
                  QFile::encodeName(TasksFolder() + QStringLiteral("/Link.xml")).constData()),
        0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(TasksFolder() + QStringLiteral("/Fifo.xml")).constData(), 0600), 0);
    QList<TStoredTask> tasks;
    ASSERT_EQ(List(QStringLiteral("\\"), tasks), 0);
    EXPECT_TRUE(tasks.isEmpty());
    QString xml;
    EXPECT_EQ(Load({ QStringLiteral("Fifo"), QStringLiteral("\\"),
                       TasksFolder() + QStringLiteral("/Fifo.xml"), QStringLiteral("Fifo") },
                  xml),
        EINVAL);
    EXPECT_EQ(Load({ QStringLiteral("Link"), QStringLiteral("\\"),
                       TasksFolder() + QStringLiteral("/Link.xml"), QStringLiteral("Link") },
                  xml),
        EINVAL);

    // A store folder opened to others is closed again.
    ASSERT_EQ(::chmod(QFile::encodeName(TasksFolder()).constData(), 0755), 0);
    ASSERT_EQ(Prepare(), 0);
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(TasksFolder()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(TaskStore, ImportsReadRegularFilesOnly)
{
    TaskHome home;
    const QString file = home.file(QStringLiteral("import.xml"));
    const QString xml = QStringLiteral("<?xml version=\"1.0\"?><Task>f\u00fcr</Task>");
    ASSERT_TRUE(WriteFileBytes(file, Utf16LeBytes(xml)));
    QString read;
    ASSERT_EQ(ReadImportFile(file, read), 0);
    EXPECT_EQ(read, xml);
    // The user chose the file: a link to it is followed.
    const QString link = home.file(QStringLiteral("link.xml"));
    ASSERT_EQ(::symlink(QFile::encodeName(file).constData(), QFile::encodeName(link).constData()), 0);
    read.clear();
    ASSERT_EQ(ReadImportFile(link, read), 0);
    EXPECT_EQ(read, xml);

    // A FIFO is refused at once instead of waited on; so are folders, files
    // larger than a definition may be, and names that do not exist.
    const QString fifo = home.file(QStringLiteral("fifo.xml"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(ReadImportFile(fifo, read), EINVAL);
    EXPECT_EQ(ReadImportFile(home.path(), read), EINVAL);
    const QString big = home.file(QStringLiteral("big.xml"));
    ASSERT_TRUE(WriteFileBytes(big, QByteArray(5 << 20, ' ')));
    EXPECT_EQ(ReadImportFile(big, read), EINVAL);
    EXPECT_EQ(ReadImportFile(home.file(QStringLiteral("none.xml")), read), ENOENT);
    EXPECT_EQ(read, xml);
}

TEST(TaskStore, RunLocksTellWhetherATaskRuns)
{
    TaskHome home;
    ASSERT_EQ(Prepare(), 0);
    EXPECT_FALSE(IsRunning(QStringLiteral("Job")));
    {
        TRunLock lock;
        ASSERT_EQ(lock.Acquire(QStringLiteral("Job"), false, false), 0);
        // Held, but not shown until the run's record names its watcher.
        EXPECT_FALSE(IsRunning(QStringLiteral("Job")));
        lock.Show();
        EXPECT_TRUE(IsRunning(QStringLiteral("Job")));
        TRunLock second;
        EXPECT_EQ(second.Acquire(QStringLiteral("Job"), false, false), EWOULDBLOCK);
        EXPECT_EQ(second.Acquire(QStringLiteral("Job"), true, false), EWOULDBLOCK);
    }
    EXPECT_FALSE(IsRunning(QStringLiteral("Job")));
    TRunLock a, b;
    ASSERT_EQ(a.Acquire(QStringLiteral("Job"), true, false), 0);
    EXPECT_EQ(b.Acquire(QStringLiteral("Job"), true, false), 0);
    b.Show();
    EXPECT_TRUE(IsRunning(QStringLiteral("Job")));
}

// Whether a task runs is asked without taking its lock: a start that comes
// while the task list looks is never turned away as a second instance.
TEST(TaskStore, ALookAtARunNeverTurnsAStartAway)
{
    TaskHome home;
    ASSERT_EQ(Prepare(), 0);
    const QString key = QStringLiteral("Job");
    {
        TRunLock first;
        ASSERT_EQ(first.Acquire(key, false, false), 0);
    }
    std::atomic<bool> done { false };
    std::thread look([&] {
        while (!done)
            IsRunning(key);
    });
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        TRunLock lock;
        if (lock.Acquire(key, false, false) != 0)
            ++refused;
        lock.Show();
    }
    done = true;
    look.join();
    EXPECT_EQ(refused, 0);
}

// A link planted where a subfolder of the store is expected: no operation on
// a path through it writes, makes or deletes anything where it leads.
TEST(TaskStore, LinksPlantedAtASubfolderAreNeverFollowed)
{
    TaskHome home;
    ASSERT_EQ(Prepare(), 0);
    const QString outside = home.file(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/Deeper")));
    const QString victim = outside + QStringLiteral("/Deeper/Victim.xml");
    ASSERT_TRUE(WriteFileBytes(victim, "<Task/>"));
    ASSERT_TRUE(QFile::link(outside, TasksFolder() + QStringLiteral("/Sub")));
    const QString xml = TaskXml::Write(TTaskDefinition());

    EXPECT_NE(Save(QStringLiteral("\\Sub\\Deeper"), QStringLiteral("Planted"), xml), 0);
    EXPECT_NE(Save(QStringLiteral("\\Sub"), QStringLiteral("Planted"), xml), 0);
    EXPECT_NE(CreateFolder(QStringLiteral("\\Sub"), QStringLiteral("Made")), 0);
    EXPECT_NE(CreateFolder(QStringLiteral("\\Sub\\Deeper"), QStringLiteral("Made")), 0);
    EXPECT_NE(Remove(QStringLiteral("\\Sub\\Deeper"), QStringLiteral("Victim")), 0);
    EXPECT_NE(RemoveFolder(QStringLiteral("\\Sub"), QStringLiteral("Deeper")), 0);
    QList<TStoredTask> tasks;
    EXPECT_NE(List(QStringLiteral("\\Sub\\Deeper"), tasks), 0);
    ASSERT_EQ(ListAll(tasks), 0);
    EXPECT_TRUE(tasks.isEmpty());

    const auto entries = [](const QString& Dir) {
        return QDir(Dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    EXPECT_EQ(entries(outside), QStringList { QStringLiteral("Deeper") });
    EXPECT_EQ(entries(outside + QStringLiteral("/Deeper")), QStringList { QStringLiteral("Victim.xml") });
    EXPECT_EQ(ReadFileBytes(victim), QByteArray("<Task/>"));
}

// What another account could have written is never loaded, so never run as
// this user: a definition or a folder on its way writable by group or
// others, and (with a second account, when the test runs as root) one that
// account owns.
TEST(TaskStore, DefinitionsOthersCouldWriteAreRefused)
{
    TaskHome home;
    ASSERT_EQ(Prepare(), 0);
    const QString xml = TaskXml::Write(TTaskDefinition());
    ASSERT_EQ(CreateFolder(QStringLiteral("\\"), QStringLiteral("Sub")), 0);
    TStoredTask top;
    TStoredTask sub;
    ASSERT_EQ(Save(QStringLiteral("\\"), QStringLiteral("Top"), xml, &top), 0);
    ASSERT_EQ(Save(QStringLiteral("\\Sub"), QStringLiteral("Inner"), xml, &sub), 0);
    const auto mode = [](const QString& Path, mode_t Mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(Path).constData(), Mode), 0);
    };
    const QString subDir = TasksFolder() + QStringLiteral("/Sub");
    const struct {
        const char* What;
        QString Path;
        mode_t Bad;
        mode_t Good;
        const TStoredTask& Task;
    } cases[] = {
        { "definition writable by the group", top.File, 0620, 0600, top },
        { "definition writable by others", top.File, 0602, 0600, top },
        { "folder writable by others", subDir, 0777, 0700, sub },
        { "folder writable by the group", subDir, 0770, 0700, sub },
        { "store writable by others", TasksFolder(), 0777, 0700, sub },
    };
    QString read;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        mode(c.Path, c.Bad);
        EXPECT_EQ(Load(c.Task, read), EPERM);
        mode(c.Path, c.Good);
        EXPECT_EQ(Load(c.Task, read), 0);
    }

    if (::geteuid() != 0)
        GTEST_SKIP() << "a second account needs root";
    const QString account = QStringLiteral("lvstore%1").arg(::getpid());
    // Other tests make accounts too: a locked account database is waited for.
    int made = -1;
    for (int i = 0; i < 20 && made != 0; ++i) {
        if (i > 0)
            ::usleep(250000);
        made = RunTool(QStringLiteral("useradd"), { QStringLiteral("-M"), QStringLiteral("-N"), account });
    }
    ASSERT_EQ(made, 0);
    struct Remover {
        QString Name;
        ~Remover()
        {
            for (int i = 0; i < 20 && RunTool(QStringLiteral("userdel"), { Name }) != 0; ++i)
                ::usleep(250000);
        }
    } remover { account };
    QByteArray uid;
    ASSERT_EQ(RunTool(QStringLiteral("id"), { QStringLiteral("-u"), account }, QString(), &uid), 0);
    ASSERT_EQ(::chown(QFile::encodeName(top.File).constData(), uid_t(uid.trimmed().toUInt()), gid_t(-1)), 0);
    EXPECT_EQ(Load(top, read), EPERM);
    ASSERT_EQ(::chown(QFile::encodeName(subDir).constData(), uid_t(uid.trimmed().toUInt()), gid_t(-1)), 0);
    EXPECT_EQ(Load(sub, read), EPERM);
}

// A tick keeps each folder open while it reads the definitions: every
// definition is still its own, and each file is checked as it is read.
TEST(TaskStore, AScopeKeepsFoldersButChecksEveryDefinition)
{
    TaskHome home;
    ASSERT_EQ(Prepare(), 0);
    ASSERT_EQ(CreateFolder(QStringLiteral("\\"), QStringLiteral("Sub")), 0);
    TTaskDefinition a;
    a.RegistrationInfo->Description = QStringLiteral("top");
    TTaskDefinition b;
    b.RegistrationInfo->Description = QStringLiteral("inner");
    TStoredTask top;
    TStoredTask sub;
    TStoredTask other;
    ASSERT_EQ(Save(QStringLiteral("\\"), QStringLiteral("Top"), TaskXml::Write(a), &top), 0);
    ASSERT_EQ(Save(QStringLiteral("\\Sub"), QStringLiteral("Inner"), TaskXml::Write(b), &sub), 0);
    ASSERT_EQ(Save(QStringLiteral("\\"), QStringLiteral("Other"), TaskXml::Write(a), &other), 0);

    TLoadScope scope;
    QString read;
    for (const TStoredTask* t : { &top, &sub, &top, &sub }) {
        ASSERT_EQ(Load(*t, read), 0);
        EXPECT_EQ(read, TaskXml::Write(t == &top ? a : b));
    }
    ASSERT_EQ(::chmod(QFile::encodeName(top.File).constData(), 0620), 0);
    EXPECT_EQ(Load(top, read), EPERM);
    ASSERT_EQ(QFile::remove(other.File), true);
    ASSERT_TRUE(QFile::link(sub.File, other.File));
    EXPECT_NE(Load(other, read), 0);
}

// What a task prints stays inside its own run's record, whatever it is: a
// task that prints the records' headers itself never displaces real runs.
TEST(TaskStore, OutputRecordsAreFramedBySizeNotByWhatATaskPrints)
{
    TaskHome home;
    ASSERT_EQ(Prepare(), 0);
    const QString key = QStringLiteral("Forger");
    const QByteArray forged = "=== Run 2020-01-01 00:00:00: forged - exit code 0 [0 bytes]\n"
                              "=== Run 2020-01-01 00:00:01: forged - exit code 0\n";
    const QList<QByteArray> outputs = {
        forged, // lines that look like headers
        forged + "no line end", // a last line without its end
        QByteArray(), // nothing printed
        QByteArray("ok\n=== Run "), // a header's start as the last bytes
    };
    for (int run = 0; run < 12; ++run)
        ASSERT_EQ(
            AppendOutput(key, "run " + QByteArray::number(run) + " - exit code 3", outputs[run % 4]), 0);

    QByteArray text;
    ASSERT_EQ(ReadOutput(key, text), 0);
    const QList<QByteArray> records = SplitOutputRecords(text);
    // The last runs, each whole, the newest last.
    ASSERT_EQ(records.size(), MaxOutputRuns);
    for (int i = 0; i < records.size(); ++i) {
        const int run = 12 - MaxOutputRuns + i;
        SCOPED_TRACE(run);
        QByteArray output = outputs[run % 4];
        if (!output.isEmpty() && !output.endsWith('\n'))
            output += '\n';
        EXPECT_EQ(records[i],
            "=== Run run " + QByteArray::number(run) + " - exit code 3 [" + QByteArray::number(output.size())
                + " bytes]\n" + output);
    }
}

TEST(TaskStore, AKeptLogOfAnEarlierFormIsKeptAsOneRecordThatAgesOut)
{
    TaskHome home;
    ASSERT_EQ(Prepare(), 0);
    const QString key = QStringLiteral("Old");
    // Headers without sizes, as the runner wrote them before.
    const QByteArray old = "=== Run 2024-03-04 09:00:00: /bin/job - exit code 1\nDestination missing\n"
                           "=== Run 2024-03-05 09:00:00: /bin/job - exit code 0\n";
    ASSERT_TRUE(WriteFileBytes(OutputFile(key), old));
    ASSERT_EQ(AppendOutput(key, "new - exit code 0", "fine\n"), 0);
    QByteArray text;
    ASSERT_EQ(ReadOutput(key, text), 0);
    QList<QByteArray> records = SplitOutputRecords(text);
    ASSERT_EQ(records.size(), 2);
    // The old text stands as it was, inside a record of its own.
    EXPECT_TRUE(records[0].endsWith("]\n" + old)) << records[0].toStdString();
    EXPECT_TRUE(records[1].startsWith("=== Run new - exit code 0 [5 bytes]\n"));

    // A damaged tail (a size beyond the file's end) is kept the same way.
    ASSERT_TRUE(WriteFileBytes(OutputFile(key), text + "=== Run cut - exit code 0 [999 bytes]\nhalf"));
    ASSERT_EQ(AppendOutput(key, "next - exit code 0", "x\n"), 0);
    ASSERT_EQ(ReadOutput(key, text), 0);
    records = SplitOutputRecords(text);
    ASSERT_EQ(records.size(), 4);
    EXPECT_TRUE(records[2].endsWith("=== Run cut - exit code 0 [999 bytes]\nhalf\n"))
        << records[2].toStdString();

    // It ages out like a run.
    for (int run = 0; run < MaxOutputRuns; ++run)
        ASSERT_EQ(AppendOutput(key, "later - exit code 0", "y\n"), 0);
    ASSERT_EQ(ReadOutput(key, text), 0);
    EXPECT_FALSE(text.contains("Destination missing"));
    EXPECT_EQ(SplitOutputRecords(text).size(), MaxOutputRuns);
}

// The state lists every running instance (the newest also as Runner and
// Pid, where a stop looked before), forgets those whose watcher is gone,
// and a run's writes reach only the state it began in: not one removed with
// its task, nor one a new task of the same name made since.
TEST(TaskStore, RunStateListsInstancesAndKeepsRunsToTheirOwnState)
{
    TaskHome home;
    TStoredTask t;
    ASSERT_EQ(Save(QStringLiteral("\\"), QStringLiteral("Side"), QStringLiteral("<Task/>"), &t), 0);
    const pid_t self = ::getpid();
    const std::int64_t selfStart = TaskProcess::StartTime(self);
    std::int64_t id = 0;
    ASSERT_EQ(UpdateState(t.Key,
                  [&](TRunState& s) {
                      s.Id = id = NewStateId();
                      s.SetInstance({ self, selfStart, 0, 0 });
                      // A watcher that is gone: its start time does not match.
                      s.SetInstance({ self + 1, 1, 77, 1 });
                      s.SetInstance({ self, selfStart, 42, 4242 });
                  }),
        0);
    ASSERT_NE(id, 0);
    TRunState s;
    ASSERT_EQ(ReadState(t.Key, s), 0);
    EXPECT_EQ(s.Id, id);
    ASSERT_EQ(s.Instances.size(), 2);
    EXPECT_EQ(s.Instances[0].Pid, 42);
    EXPECT_EQ(s.Instances[0].PidStart, 4242);
    // The newest stays named while an older one changes.
    EXPECT_EQ(s.Runner, self + 1);
    EXPECT_EQ(s.Pid, 77);
    s.DropDeadInstances();
    ASSERT_EQ(s.Instances.size(), 1);
    EXPECT_EQ(s.Instances[0].Runner, self);
    s.DropInstance(self);
    EXPECT_TRUE(s.Instances.isEmpty());
    EXPECT_EQ(s.Runner, 0);
    EXPECT_EQ(s.Pid, 0);

    // A run of this state writes; one of another state does not.
    EXPECT_EQ(UpdateRunState(t.Key, id, [](TRunState& r) { r.LastResult = 1; }), 0);
    EXPECT_EQ(UpdateRunState(t.Key, id + 1, [](TRunState& r) { r.LastResult = 2; }), ENOENT);
    EXPECT_EQ(AppendOutput(t.Key, "run", "text", id), 0);
    EXPECT_EQ(AppendOutput(t.Key, "other", "text", id + 1), ENOENT);
    ASSERT_EQ(ReadState(t.Key, s), 0);
    EXPECT_EQ(s.LastResult, 1);
    QByteArray text;
    ASSERT_EQ(ReadOutput(t.Key, text), 0);
    EXPECT_EQ(text.count("=== Run "), 1);

    // Removed, and made anew under its name: the old run writes nothing.
    ASSERT_EQ(Remove(QStringLiteral("\\"), QStringLiteral("Side")), 0);
    ASSERT_EQ(Save(QStringLiteral("\\"), QStringLiteral("Side"), QStringLiteral("<Task/>"), &t), 0);
    EXPECT_EQ(UpdateRunState(t.Key, id, [](TRunState& r) { r.LastResult = 3; }), ENOENT);
    EXPECT_EQ(AppendOutput(t.Key, "late", "text", id), ENOENT);
    EXPECT_EQ(ReadState(t.Key, s), ENOENT);
    EXPECT_EQ(ReadOutput(t.Key, text), ENOENT);
}
