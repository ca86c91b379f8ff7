#include "TaskStore.h"

#include "TaskTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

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
        EXPECT_TRUE(IsRunning(QStringLiteral("Job")));
        TRunLock second;
        EXPECT_EQ(second.Acquire(QStringLiteral("Job"), false, false), EWOULDBLOCK);
        EXPECT_EQ(second.Acquire(QStringLiteral("Job"), true, false), EWOULDBLOCK);
    }
    EXPECT_FALSE(IsRunning(QStringLiteral("Job")));
    TRunLock a, b;
    ASSERT_EQ(a.Acquire(QStringLiteral("Job"), true, false), 0);
    EXPECT_EQ(b.Acquire(QStringLiteral("Job"), true, false), 0);
    EXPECT_TRUE(IsRunning(QStringLiteral("Job")));
}
