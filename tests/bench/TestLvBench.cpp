// lvbench as a child process, as a user or a script runs it: it runs the
// restore program's own restores (an archive entry by entry as the zip page
// restores it, a single file as the file list does, a backup folder as the
// directory run does), links in the destination are never written through,
// signals and file-size limits end a restore without leaving anything
// half-written behind, and a kill at any call of a commit leaves each file
// whole and nothing but what docs/safety.md lists ("What a crash leaves").
#include "FailingDisk.h"
#include "FuseMount.h"
#include "LvFileList.h"
#include "RestoreRun.h"
#include "StickMount.h"
#include "TestSupport.h"
#include "ZipArchives.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString lvbench()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lvbench");
}

// Every file and folder below Dir with the content of the files, hidden
// ones included: what "left as it was" compares.
QStringList Snapshot(const QString& Dir)
{
    QStringList lines;
    QDirIterator it(Dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString line = path.mid(Dir.size() + 1);
        if (info.isSymLink())
            line += QStringLiteral(" -> ") + info.symLinkTarget();
        else if (info.isDir())
            line += u'/';
        else
            line += QStringLiteral(" = ") + QString::fromUtf8(ReadFileBytes(path).left(40));
        lines << line;
    }
    lines.sort();
    return lines;
}

// The same with each file's modification time and permissions: what two
// restores of one archive compare.
QStringList DetailedSnapshot(const QString& Dir)
{
    QStringList lines = Snapshot(Dir);
    for (QString& line : lines) {
        const QString path = Dir + u'/' + line.section(QStringLiteral(" = "), 0, 0);
        const QFileInfo info(path);
        if (info.isFile())
            line += QStringLiteral(" @%1 %2")
                        .arg(info.lastModified().toString(Qt::ISODate))
                        .arg(int(info.permissions()), 0, 16);
    }
    return lines;
}

// Dates Path 1 January 2001, older than the entries of every archive here:
// "Only older" replaces it.
bool Age(const QString& Path)
{
    // Both times: FUSE drivers ignore a change of the modification time alone.
    const time_t t = QDateTime(QDate(2001, 1, 1), QTime(0, 0)).toSecsSinceEpoch();
    const timespec times[2] = { { t, 0 }, { t, 0 } };
    return ::utimensat(AT_FDCWD, QFile::encodeName(Path).constData(), times, 0) == 0;
}

// Archives made with Python's zipfile and gzip in one run: the arguments are
// groups "ARCHIVE ENTRY..." separated by "--". A zip entry is "name=data",
// or "name=*zeros:N" for N MiB of zeros written in pieces; an archive whose
// name ends in ".gz" gets N MiB of zeros from its one entry "*zeros:N".
const char* const kMakeArchives = R"(
import gzip, sys, zipfile
def zeros(f, n):
    for _ in range(n):
        f.write(bytes(1 << 20))
args = sys.argv[1:]
while args:
    group = args[:args.index('--')] if '--' in args else args
    args = args[len(group) + 1:]
    path, entries = group[0], group[1:]
    if path.endswith('.gz'):
        with gzip.open(path, 'wb', 1) as f:
            zeros(f, int(entries[0][7:]))
        continue
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        for e in entries:
            name, _, data = e.partition('=')
            info = zipfile.ZipInfo(name, (2023, 11, 1, 10, 0, 0))
            if data.startswith('*zeros:'):
                with z.open(info, 'w', force_zip64=True) as f:
                    zeros(f, int(data[7:]))
            else:
                z.writestr(info, data.encode())
)";

class LvBenchTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    const QString Dest = Work.filePath(QStringLiteral("dest"));

    void SetUp() override { ASSERT_TRUE(QDir().mkpath(Dest)); }

    // Each archive's path followed by its entries.
    void MakeArchives(const QList<QStringList>& Archives)
    {
        QStringList args { QStringLiteral("-c"), QLatin1String(kMakeArchives) };
        for (const QStringList& a : Archives)
            args << a << QStringLiteral("--");
        ASSERT_EQ(RunTool(QStringLiteral("python3"), args), 0);
    }

    // Runs lvbench to its end: its exit code (-1 when a signal ended it).
    int Run(const QStringList& Args, QByteArray* Errors = nullptr)
    {
        QProcess p;
        p.start(lvbench(), Args);
        EXPECT_TRUE(p.waitForFinished(120000));
        if (Errors)
            *Errors = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
};

// A folder whose name holds a byte that is not UTF-8 ("in\xE9", Latin-1) is
// the folder the command line names, as cp -a takes it: restored into and
// from, never a look-alike folder with U+FFFD in its name.
TEST_F(LvBenchTest, APathWithAByteThatIsNotUtf8IsUsedByteForByte)
{
    const QByteArray work = QFile::encodeName(Work.path());
    const QByteArray odd = work + "/in\xE9";
    ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
    // QTemporaryDir cannot name it.
    struct Remove {
        std::string Path;
        ~Remove() { std::filesystem::remove_all(Path); }
    } remove { odd.toStdString() };
    ASSERT_TRUE(WriteFileBytes(Work.filePath(QStringLiteral("src/a.txt")), "a"));
    const auto exists = [](const QByteArray& Path) {
        struct stat st { };
        return ::lstat(Path.constData(), &st) == 0;
    };
    const struct {
        const char* What;
        QByteArray Source, Target, Restored;
    } cases[] = {
        { "into", work + "/src", odd + "/dest", odd + "/dest/a.txt" },
        { "from", odd + "/dest", work + "/back", work + "/back/a.txt" },
        { "relative", "in\xE9/dest", "in\xE9/again", odd + "/again/a.txt" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        QByteArray errors;
        // A relative path is taken from the folder the program starts in.
        const QString here = QDir::currentPath();
        QDir::setCurrent(Work.path());
        EXPECT_EQ(RunProgramBytesWithoutDisplay(
                      QStringLiteral("lvbench"), { "restore-dir", c.Source, c.Target }, {}, &errors),
            0)
            << errors.toStdString();
        QDir::setCurrent(here);
        EXPECT_TRUE(exists(c.Restored)) << errors.toStdString();
    }
    // Nothing went to a folder of another name.
    EXPECT_FALSE(exists(work + "/in\xEF\xBF\xBD"));
}

TEST_F(LvBenchTest, EachEntryIsRestoredOnItsOwnAndOneThatCannotBeIsOneErrorLine)
{
    // As the zip page restores an archive: entry by entry, each file whole;
    // an entry that cannot be restored is one error line that names it, the
    // others are restored, and the run ends with 1.
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a.txt"), "old a"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/dir/b.txt"), "old b"));
    ASSERT_TRUE(Age(Dest + QStringLiteral("/a.txt")));
    ASSERT_TRUE(Age(Dest + QStringLiteral("/dir/b.txt")));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/file"), "a file"));
    const QString outside = Work.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/x"), "outside"));
    ASSERT_TRUE(QFile::link(outside, Dest + QStringLiteral("/link")));
    struct TCase {
        const char* What;
        QStringList Entries;
        const char* Refused; // the entry named in the one error line
        const char* Says;
        QStringList Restored; // besides a.txt and dir/b.txt: "name = data"
    };
    const TCase cases[] = {
        { "the same name twice", { "c.txt=1", "c.txt=2" }, "c.txt", "an earlier entry of the archive",
            { "c.txt = 1" } },
        { "names that are the same once made safe", { "x/./y=1", "x/y=2" }, "x/y",
            "an earlier entry of the archive", { "x/", "x/y = 1" } },
        { "a target that is a folder", { "dir=3" }, "dir",
            "A file and a folder have the same name in the zip archive", {} },
        { "a target below a file", { "file/inner=4" }, "file/inner", "Could not create directory", {} },
        { "a symbolic link on the way", { "link/x=5" }, "link/x", "symbolic link", {} },
        { "a file and a folder of one name", { "x=6", "x/y=7" }, "x/y",
            "A file and a folder have the same name in the zip archive", { "x = 6" } },
    };
    QList<QStringList> archives;
    for (const TCase& c : cases)
        archives << (QStringList { Work.filePath(QStringLiteral("case%1.zip").arg(archives.size())),
                         QStringLiteral("a.txt=new a"), QStringLiteral("dir/b.txt=new b") }
            + c.Entries);
    MakeArchives(archives);
    const QStringList before = Snapshot(Dest);
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const QString zip = Work.filePath(QStringLiteral("case%1.zip").arg(n++));
        QByteArray errors;
        EXPECT_EQ(Run({ QStringLiteral("restore"), zip, Dest }, &errors), 1) << errors.toStdString();
        const QString said = QString::fromUtf8(errors).trimmed();
        EXPECT_EQ(said.count(QStringLiteral("Error restoring file: ")), 1) << errors.toStdString();
        EXPECT_TRUE(
            said.startsWith(QStringLiteral("Error restoring file: ") + QLatin1String(c.Refused) + u'\n'))
            << errors.toStdString();
        EXPECT_TRUE(said.contains(QLatin1String(c.Says))) << errors.toStdString();
        QStringList expected = before;
        expected.removeAll(QStringLiteral("a.txt = old a"));
        expected.removeAll(QStringLiteral("dir/b.txt = old b"));
        expected << QStringLiteral("a.txt = new a") << QStringLiteral("dir/b.txt = new b") << c.Restored;
        expected.sort();
        EXPECT_EQ(Snapshot(Dest), expected);
        EXPECT_EQ(AllEntries(outside), QStringList { QStringLiteral("x") });
        EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/x")), "outside");
        // Back to the files before the next case.
        ASSERT_TRUE(QDir(Dest).removeRecursively());
        ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a.txt"), "old a"));
        ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/dir/b.txt"), "old b"));
        ASSERT_TRUE(Age(Dest + QStringLiteral("/a.txt")));
        ASSERT_TRUE(Age(Dest + QStringLiteral("/dir/b.txt")));
        ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/file"), "a file"));
        ASSERT_TRUE(QFile::link(outside, Dest + QStringLiteral("/link")));
    }
}

TEST_F(LvBenchTest, AReplacedEntryIsCommittedWithoutAFailingLinkAndEachTimeIsConvertedOnce)
{
    // The destination check knows which targets exist: their commit goes
    // straight to the replacing rename. Each entry's time is converted
    // once, for the check and the file alike (a conversion looks at the
    // system's time zone, a call of its own, where TZ is not set).
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(int(sys.argv[2])):
        z.writestr(zipfile.ZipInfo('n%d.txt' % i, (2023, 11, 1, 10, i, 2 * i)), 'new %d' % i)
)";
    // The looks at the time zone of a run of Entries entries, every second
    // of them replacing an older file.
    const auto zoneLooks = [&](int Entries) {
        const QString zip = Work.filePath(QStringLiteral("times%1.zip").arg(Entries));
        const QString dest = Work.filePath(QStringLiteral("dest%1").arg(Entries));
        EXPECT_EQ(RunTool(QStringLiteral("python3"),
                      { QStringLiteral("-c"), QLatin1String(script), zip, QString::number(Entries) }),
            0);
        for (int i = 0; i < Entries; i += 2) {
            const QString old = dest + QStringLiteral("/n%1.txt").arg(i);
            EXPECT_TRUE(WriteFileBytes(old, "old") && Age(old));
        }
        // One trace file per thread (-ff): the flusher and the owner run
        // side by side, and a call split into "unfinished" and "resumed"
        // lines would not be counted whole.
        QDir traces(Work.filePath(QStringLiteral("trace%1").arg(Entries)));
        EXPECT_TRUE(traces.mkpath(QStringLiteral(".")));
        EXPECT_EQ(
            RunTool(QStringLiteral("env"),
                { QStringLiteral("-u"), QStringLiteral("TZ"), QStringLiteral("strace"), QStringLiteral("-ff"),
                    QStringLiteral("-qq"), QStringLiteral("-o"), traces.filePath(QStringLiteral("t")),
                    QStringLiteral("-e"), QStringLiteral("trace=linkat,renameat,renameat2,newfstatat,stat,statx"),
                    lvbench(), QStringLiteral("restore"), zip, dest }),
            0);
        for (int i = 0; i < Entries; ++i)
            EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/n%1.txt").arg(i)),
                QByteArray("new ") + QByteArray::number(i));
        QString trace;
        for (const QString& name : traces.entryList(QDir::Files))
            trace += u'\n' + QString::fromUtf8(ReadFileBytes(traces.filePath(name)));
        int looks = 0;
        for (const QString& line : trace.split(u'\n')) {
            EXPECT_FALSE(line.contains(QStringLiteral("EEXIST"))) << line.toStdString();
            if (line.contains(QStringLiteral("\"/etc/localtime\"")))
                ++looks;
        }
        // One replacing rename for each older file: held to the file the
        // check saw, it swaps the new one in (a plain rename where the file
        // system has no exchange).
        EXPECT_EQ(
            trace.count(QStringLiteral("\nrenameat(")) + trace.count(QStringLiteral("RENAME_EXCHANGE) = 0")),
            Entries / 2)
            << trace.toStdString();
        return looks;
    };
    const int six = zoneLooks(6);
    const int twelve = zoneLooks(12);
    EXPECT_LE(twelve - six, 6) << six << " looks for 6 entries, " << twelve << " for 12";
}

// Many small entries, each with its own time, some read-only; a copy of the
// archive whose entry in the middle is damaged.
const char* const kManyEntries = R"(
import sys, zipfile
good, bad = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(good, 'w', zipfile.ZIP_DEFLATED) as z:
    for i in range(600):
        info = zipfile.ZipInfo('d%d/f%03d.txt' % (i // 100, i), (2001 + i % 20, 1 + i % 12, 1 + i % 28, 10 + i % 12, i % 60, 2 * (i % 30)))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = (0o444 if i % 7 == 0 else 0o644) << 16 | (1 if i % 7 == 0 else 0)
        z.writestr(info, ('entry %d ' % i) * (1 + i % 50))
data = bytearray(open(good, 'rb').read())
with zipfile.ZipFile(good) as z:
    info = z.getinfo('d3/f300.txt')
start = info.header_offset + 30 + len(info.filename) + len(info.extra)
for k in range(min(info.compress_size, 8)):
    data[start + k] ^= 0x55
open(bad, 'wb').write(bytes(data))
)";

// The zip page's run in the test's own process, answered as nobody would
// answer it: its error lines are kept.
class TQuietHost : public IRestoreHost {
public:
    QStringList Details;
    void ShowDetails(const QString&, const QStringList& Lines) override { Details = Lines; }
};

TEST_F(LvBenchTest, ADamagedMiddleEntryIsNamedAndTheOthersAreRestoredAsOnTheZipPage)
{
    const QString good = Work.filePath(QStringLiteral("many.zip"));
    const QString bad = Work.filePath(QStringLiteral("damaged.zip"));
    ASSERT_EQ(
        RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), QLatin1String(kManyEntries), good, bad }),
        0);
    // One target is there already, older than its entry.
    const QString page = Work.filePath(QStringLiteral("page"));
    for (const QString& dest : { Dest, page }) {
        ASSERT_TRUE(WriteFileBytes(dest + QStringLiteral("/d2/f250.txt"), "old"));
        ASSERT_TRUE(Age(dest + QStringLiteral("/d2/f250.txt")));
    }
    QByteArray errors;
    EXPECT_EQ(Run({ QStringLiteral("restore"), bad, Dest }, &errors), 1);
    const QString said = QString::fromUtf8(errors);
    EXPECT_EQ(said.count(QStringLiteral("Error restoring file: ")), 1) << errors.toStdString();
    EXPECT_TRUE(said.startsWith(QStringLiteral("Error restoring file: d3/f300.txt\n")))
        << errors.toStdString();

    // The zip page, loaded with the same archive and run with the same
    // options, restores the same files with the same times and modes.
    TQuietHost host;
    TRestoreRun run(host);
    run.Options.GzUnpack = true;
    run.Options.ZipUnpack = true;
    run.Options.Overwrite = omOlder;
    run.SetTarget(page);
    TFileTransferList list;
    TZipArchives zips(run, list);
    IZipLoadStatus status;
    ASSERT_EQ(zips.Load(bad, false, status), zlLoaded);
    run.StartLog();
    zips.RestoreFromArchives();
    run.SetRestoring(false);
    EXPECT_EQ(run.ErrorCount(), 1);
    ASSERT_EQ(host.Details.size(), 2);
    EXPECT_EQ(host.Details[0], QStringLiteral("Error restoring file: d3/f300.txt"));
    const QStringList restored = DetailedSnapshot(Dest);
    EXPECT_EQ(restored, DetailedSnapshot(page));
    EXPECT_EQ(restored.size(), 600 - 1 + 6);
    EXPECT_FALSE(QFileInfo::exists(Dest + QStringLiteral("/d3/f300.txt")));

    // The good archive adds the one that was missing; the others are there.
    ASSERT_EQ(Run({ QStringLiteral("restore"), good, Dest }, &errors), 0) << errors.toStdString();
    for (int i = 0; i < 600; ++i) {
        const QString path
            = Dest + QStringLiteral("/d%1/f%2.txt").arg(i / 100).arg(i, 3, 10, QLatin1Char('0'));
        EXPECT_EQ(ReadFileBytes(path),
            QByteArray(("entry " + std::to_string(i) + " ").c_str()).repeated(1 + i % 50))
            << i;
        // Zip times are local times to two seconds (none near a clock change).
        const QDateTime expected(
            QDate(2001 + i % 20, 1 + i % 12, 1 + i % 28), QTime(10 + i % 12, i % 60, 2 * (i % 30)));
        EXPECT_EQ(QFileInfo(path).lastModified(), expected) << i;
        EXPECT_EQ(bool(QFileInfo(path).permissions() & QFileDevice::WriteOwner), i % 7 != 0) << i;
    }
    EXPECT_EQ(AllEntries(Dest).size(), 6);
}

TEST_F(LvBenchTest, OnAnExfatStickCaseTwinsAreErrorsAndTimesAreKept)
{
    // Through exfat-fuse, as a desktop mounts a stick: names that differ in
    // case alone are one name there. Of each pair the first keeps its name
    // and data, the second is an error line, the rest is restored and the
    // run ends with 1; every file keeps its time.
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    const QString zip = Work.filePath(QStringLiteral("twins.zip"));
    MakeArchives({ { zip, QStringLiteral("X.TXT=X"), QStringLiteral("x.txt=x"), QStringLiteral("d/k=dk"),
        QStringLiteral("D/k=Dk"), QStringLiteral("t/a.txt=a") } });
    const QString dest = stick.File(QStringLiteral("zip"));
    ASSERT_TRUE(QDir().mkpath(dest));
    const QDateTime zipTime(QDate(2023, 11, 1), QTime(10, 0));
    // Again onto what the first run left: the first of each pair is kept
    // ("Only older"), the second is still an error.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        QByteArray errors;
        EXPECT_EQ(Run({ QStringLiteral("restore"), zip, dest }, &errors), 1);
        EXPECT_TRUE(errors.contains("Error restoring file: x.txt\n")) << errors.toStdString();
        EXPECT_TRUE(errors.contains("Error restoring file: D/k\n")) << errors.toStdString();
        EXPECT_EQ(Snapshot(dest),
            (QStringList { QStringLiteral("X.TXT = X"), QStringLiteral("d/"), QStringLiteral("d/k = dk"),
                QStringLiteral("t/"), QStringLiteral("t/a.txt = a") }));
        for (const char* f : { "/X.TXT", "/d/k", "/t/a.txt" })
            EXPECT_EQ(QFileInfo(dest + QLatin1String(f)).lastModified(), zipTime) << f;
    }

    const QString src = Work.filePath(QStringLiteral("src"));
    const qint64 t = QDateTime(QDate(2022, 5, 6), QTime(7, 8, 9)).toSecsSinceEpoch();
    for (const char* f : { "/T.txt", "/t.txt", "/sub/P.txt", "/sub/p.txt", "/sub/q.txt" }) {
        const QString path = src + QLatin1String(f);
        ASSERT_TRUE(WriteFileBytes(path, QByteArray(f)));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(t), QFileDevice::FileModificationTime));
    }
    for (const bool existing : { false, true }) {
        SCOPED_TRACE(existing);
        const QString target = stick.File(existing ? QStringLiteral("there") : QStringLiteral("new"));
        if (existing) {
            ASSERT_TRUE(QDir().mkpath(target));
        }
        QByteArray errors;
        EXPECT_EQ(Run({ QStringLiteral("restore-dir"), src, target }, &errors), 1);
        EXPECT_TRUE(errors.contains("t.txt")) << errors.toStdString();
        EXPECT_TRUE(errors.contains("sub/p.txt")) << errors.toStdString();
        EXPECT_EQ(Snapshot(target),
            (QStringList { QStringLiteral("T.txt = /T.txt"), QStringLiteral("sub/"),
                QStringLiteral("sub/P.txt = /sub/P.txt"), QStringLiteral("sub/q.txt = /sub/q.txt") }));
        for (const char* f : { "/T.txt", "/sub/P.txt", "/sub/q.txt" })
            EXPECT_EQ(QFileInfo(target + QLatin1String(f)).lastModified().toSecsSinceEpoch(), t) << f;
    }
}

TEST_F(LvBenchTest, OnAnExfatStickCaseTwinsAreFoundAfterANameWithLettersTheStickMayNotPair)
{
    // The first file of each folder has a letter that Qt pairs with an
    // upper-case one and the stick's table may not (long s, Georgian, a
    // title-case letter, turned a): IMG1.JPG and img1.jpg after it are
    // still one name there, and the second is an error line.
    const TStickMount stick;
    LV_SKIP_WITHOUT_STICK(stick);
    const QString firsts[] = { QStringLiteral("0\u017f.txt"), QStringLiteral("0\u10d0\u10d1.txt"),
        QStringLiteral("0\u01c5.txt"), QStringLiteral("0\u0250.txt") };
    const QString zip = Work.filePath(QStringLiteral("twins.zip"));
    const QString src = Work.filePath(QStringLiteral("src"));
    QStringList entries { zip };
    QStringList expected;
    for (int i = 0; i < int(std::size(firsts)); ++i) {
        const QString d = QStringLiteral("g%1/").arg(i);
        for (const QString& name : { firsts[i], QStringLiteral("IMG1.JPG"), QStringLiteral("img1.jpg") }) {
            entries << d + name + u'=' + name;
            ASSERT_TRUE(WriteFileBytes(src + u'/' + d + name, name.toUtf8()));
        }
        expected << d.chopped(1) + u'/' << d + firsts[i] + QStringLiteral(" = ") + firsts[i]
                 << d + QStringLiteral("IMG1.JPG = IMG1.JPG");
    }
    expected.sort();
    MakeArchives({ entries });
    for (const bool fromZip : { true, false }) {
        SCOPED_TRACE(fromZip ? "zip" : "folder");
        const QString target = stick.File(fromZip ? QStringLiteral("zip") : QStringLiteral("dir"));
        ASSERT_TRUE(QDir().mkpath(target));
        QByteArray errors;
        EXPECT_EQ(Run({ fromZip ? QStringLiteral("restore") : QStringLiteral("restore-dir"),
                          fromZip ? zip : src, target },
                      &errors),
            1);
        for (int i = 0; i < int(std::size(firsts)); ++i)
            EXPECT_TRUE(errors.contains(QStringLiteral("g%1/img1.jpg").arg(i).toUtf8()))
                << errors.toStdString();
        EXPECT_EQ(Snapshot(target), expected);
    }
}

TEST_F(LvBenchTest, AFolderThatShutsItsSubFolderAsAnOrdinaryAccountLetsItTakeItsModeFirst)
{
    // Without search permission on "d" no account but root reaches "d/sub":
    // the folder inside gets its mode first. As root the run is made as an
    // ordinary account.
    QString program = lvbench();
    QStringList args;
    if (::geteuid() == 0) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            GTEST_SKIP() << "running as root and no setpriv to run lvbench as an ordinary account";
        program = QStringLiteral("setpriv");
        args = { QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
            QStringLiteral("--clear-groups"), lvbench() };
        ASSERT_EQ(::chmod(QFile::encodeName(Work.path()).constData(), 0755), 0);
        ASSERT_EQ(::chown(QFile::encodeName(Dest).constData(), 65534, 65534), 0);
    }
    const QString zip = Work.filePath(QStringLiteral("nested.zip"));
    const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, mode in (('d/', 0o40600), ('d/sub/', 0o40500), ('f.txt', 0o100644)):
        i = zipfile.ZipInfo(name, (2001, 1, 1, 10, 0, 0))
        i.create_system = 3
        i.external_attr = mode << 16 | (0x10 if name.endswith('/') else 0)
        z.writestr(i, '' if name.endswith('/') else 'F')
)";
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), QLatin1String(script), zip }), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(zip).constData(), 0644), 0);
    QProcess p;
    p.start(program, args + QStringList { QStringLiteral("restore"), zip, Dest });
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray errors = p.readAllStandardError();
    const mode_t mask = ::umask(022);
    ::umask(mask);
    struct stat d {
    }, sub {};
    const QByteArray dPath = QFile::encodeName(Dest + QStringLiteral("/d"));
    ASSERT_EQ(::stat(dPath.constData(), &d), 0);
    // Reachable and removable again by the account that runs the test.
    ::chmod(dPath.constData(), 0700);
    EXPECT_EQ(::stat(QByteArray(dPath + "/sub").constData(), &sub), 0);
    EXPECT_EQ(p.exitCode(), 0) << errors.toStdString();
    EXPECT_EQ(d.st_mode & 07777, 0600 & ~mask);
    EXPECT_EQ(sub.st_mode & 07777, 0500 & ~mask);
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/f.txt")), "F");
}

TEST_F(LvBenchTest, ASignalStopsTheRestoreAndLeavesNothingHalfWrittenBehind)
{
    // 512 MiB of zeros pack into a few hundred kilobytes; the restore takes
    // long enough to be caught in the middle.
    const QString gz = Work.filePath(QStringLiteral("big.bin.gz"));
    const QString zip = Work.filePath(QStringLiteral("big.zip"));
    MakeArchives({ { gz, QStringLiteral("*zeros:512") },
        { zip, QStringLiteral("first.txt=first"), QStringLiteral("big.bin=*zeros:512"),
            QStringLiteral("last.txt=last") } });
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/big.bin"), "the old file"));
    ASSERT_TRUE(Age(Dest + QStringLiteral("/big.bin")));
    const QStringList before = Snapshot(Dest);

    for (const QString& source : { gz, zip }) {
        for (const int sig : { SIGINT, SIGTERM, SIGHUP }) {
            QProcess p;
            p.start(lvbench(), { QStringLiteral("restore"), QStringLiteral("--progress"), source, Dest });
            ASSERT_TRUE(p.waitForStarted());
            // Stopped partway through the large file.
            static const QRegularExpression partway(QStringLiteral("progress [1-9][0-9]?\\n"));
            QByteArray out;
            while (!QString::fromLatin1(out).contains(partway) && p.waitForReadyRead(60000))
                out += p.readAllStandardOutput();
            ASSERT_TRUE(QString::fromLatin1(out).contains(partway)) << p.readAllStandardError().toStdString();
            ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), sig), 0);
            ASSERT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << sig;
            EXPECT_EQ(p.exitCode(), 128 + sig) << source.toStdString();
            // The entry before it was restored; nothing of the large one
            // and none after it.
            QStringList expected = before;
            if (source == zip) {
                expected << QStringLiteral("first.txt = first");
                expected.sort();
            }
            EXPECT_EQ(Snapshot(Dest), expected) << source.toStdString() << " " << sig;
        }
    }
}

// A single zipped file as the suite's writers make one: one entry with the
// suite's mark (flag bit 7), dated 1 November 2023, 10:00.
void MakeSingleZip(const QString& Path, const QString& Name, const QByteArray& Data)
{
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "class Marked(zipfile.ZipInfo):\n"
                         "    def _encodeFilenameFlags(self):\n"
                         "        name, flags = super()._encodeFilenameFlags()\n"
                         "        return name, flags | 0x80\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    z.writestr(Marked(sys.argv[2], (2023, 11, 1, 10, 0, 0)), "
                         "sys.argv[3].encode())\n");
    ASSERT_EQ(RunTool(QStringLiteral("python3"),
                  { QStringLiteral("-c"), script, Path, Name, QString::fromUtf8(Data) }),
        0);
}

TEST_F(LvBenchTest, ASingleZippedFileGetsTheTimeOfItsZipFileAsInTheRestoreProgram)
{
    // The suite dates a single zipped file with the file's own time, to the
    // nanosecond; the entry holds a local DOS time of two seconds. The
    // restore program gives the unpacked file the zip file's time, and so
    // does lvbench.
    const QString zip = Work.filePath(QStringLiteral("note.txt.zip"));
    MakeSingleZip(zip, QStringLiteral("note.txt"), "a note");
    QFile f(zip);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime own = QDateTime::fromMSecsSinceEpoch(1612325106789);
    ASSERT_TRUE(f.setFileTime(own, QFileDevice::FileModificationTime));
    f.close();
    QByteArray errors;
    ASSERT_EQ(Run({ QStringLiteral("restore"), zip, Dest }, &errors), 0) << errors.toStdString();
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/note.txt")), "a note");
    EXPECT_EQ(QFileInfo(Dest + QStringLiteral("/note.txt")).lastModified(), own);
}

TEST_F(LvBenchTest, OnAFat32StickARefusedNameIsReportedWithTheEntrysName)
{
    // fusefat refuses names outside ASCII: the error names the entry whose
    // file could not be made, never the archive, in an archive of several
    // entries as in a single zipped file.
    const TStickMount stick(TStickFs::Fat32);
    LV_SKIP_WITHOUT_STICK(stick);
    const QString several = Work.filePath(QStringLiteral("several.zip"));
    MakeArchives({ { several, QStringLiteral("ok.txt=ok"), QStringLiteral("dir/Grüße.txt=g") } });
    const QString single = Work.filePath(QStringLiteral("single.zip"));
    MakeSingleZip(single, QStringLiteral("Grüße.txt"), "g");
    for (const QString& zip : { several, single }) {
        SCOPED_TRACE(zip.toStdString());
        const QString dest = stick.File(QFileInfo(zip).baseName());
        ASSERT_TRUE(QDir().mkpath(dest));
        QByteArray errors;
        EXPECT_EQ(Run({ QStringLiteral("restore"), zip, dest }, &errors), 1);
        const QString text = QString::fromUtf8(errors);
        EXPECT_TRUE(text.contains(QStringLiteral("Grüße.txt\""))) << errors.toStdString();
        EXPECT_FALSE(text.contains(QFileInfo(zip).fileName())) << errors.toStdString();
    }
}

TEST_F(LvBenchTest, AFileSizeLimitIsAnErrorThatKeepsTheOldFile)
{
    const QString gz = Work.filePath(QStringLiteral("big.bin.gz"));
    MakeArchives({ { gz, QStringLiteral("*zeros:8") } });
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/big.bin"), "the old file"));
    ASSERT_TRUE(Age(Dest + QStringLiteral("/big.bin")));
    const QStringList before = Snapshot(Dest);
    QProcess p;
    p.setChildProcessModifier([] {
        // As a shell with "ulimit -f" would start it, SIGXFSZ at its default.
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit limit { 1 << 20, 1 << 20 };
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    p.start(lvbench(), { QStringLiteral("restore"), gz, Dest });
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(p.readAllStandardError().contains("Low disk space"));
    EXPECT_EQ(Snapshot(Dest), before);
}

TEST_F(LvBenchTest, PackedDeviceFilesRestoreToTheSameBytes)
{
    // A device of the folder backend with a folder and names of both code pages.
    const QString device = Work.filePath(QStringLiteral("Phone"));
    QByteArray text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + QByteArray::number(i * 7919 % 1000) + '\n';
    // A video: noise that the writers store instead of deflating, with text behind it.
    QByteArray video(300000, Qt::Uninitialized);
    QRandomGenerator(5).fillRange(reinterpret_cast<quint32*>(video.data()), video.size() / 4);
    video += text;
    const QList<QPair<QString, QByteArray>> files {
        { QStringLiteral("Internal/notes.txt"), text },
        { QStringLiteral("Internal/DCIM/Café.jpg"), QByteArray(70000, '\x5A') },
        { QStringLiteral("Internal/Ωmega.bin"), QByteArray() },
        { QStringLiteral("Internal/DCIM/clip.mp4"), video },
    };
    for (const auto& [path, data] : files)
        ASSERT_TRUE(WriteFileBytes(device + u'/' + path, data));

    for (const QString& mode : { QStringLiteral("-gz"), QStringLiteral("-zip"), QStringLiteral("-copy") }) {
        SCOPED_TRACE(mode.toStdString());
        const QString packed = Work.filePath(QStringLiteral("packed") + mode);
        const QString back = Work.filePath(QStringLiteral("back") + mode);
        ASSERT_TRUE(QDir().mkpath(packed));
        ASSERT_TRUE(QDir().mkpath(back));
        QByteArray out;
        ASSERT_EQ(RunTool(lvbench(), { QStringLiteral("pack"), device, packed, mode }, QString(), &out), 0)
            << out.data();
        EXPECT_TRUE(out.startsWith("4 files, ")) << out.data();
        const QString ext = mode == QLatin1String("-copy") ? QString() : u'.' + mode.mid(1);
        for (const auto& [path, data] : files) {
            const QString name = path.mid(path.lastIndexOf(u'/') + 1);
            ASSERT_EQ(RunTool(lvbench(), { QStringLiteral("restore"), packed + u'/' + path + ext, back },
                          QString(), &out),
                0)
                << out.data();
            EXPECT_EQ(ReadFileBytes(back + u'/' + name), data) << name.toStdString();
        }
    }
}

// Waits, polling, until Condition holds; false after ten seconds or when
// the process has ended.
bool WaitFor(const QProcess& P, const std::function<bool()>& Condition)
{
    QElapsedTimer clock;
    clock.start();
    while (!Condition()) {
        if (P.state() == QProcess::NotRunning || clock.elapsed() > 10000)
            return false;
        QThread::usleep(500);
    }
    return true;
}

TEST_F(LvBenchTest, AFileAnotherProgramSavesWhileTheArchiveRestoresStays)
{
    // a.txt is restored first, then a large entry, then a damaged one: an
    // editor saves over the restored a.txt while the large one is written.
    const QString zip = Work.filePath(QStringLiteral("damaged.zip"));
    const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    z.writestr('a.txt', 'restored a')
    info = zipfile.ZipInfo('big.bin', (2023, 11, 1, 10, 0, 0))
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, 'w', force_zip64=True) as f:
        for _ in range(256):
            f.write(bytes(1 << 20))
    z.writestr('z.txt', 'last' * 1000)
data = bytearray(open(sys.argv[1], 'rb').read())
with zipfile.ZipFile(sys.argv[1]) as z:
    info = z.getinfo('z.txt')
start = info.header_offset + 30 + len(info.filename) + len(info.extra)
for k in range(8):
    data[start + k] ^= 0x55
open(sys.argv[1], 'wb').write(bytes(data))
)";
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), QLatin1String(script), zip }), 0);
    const QString a = Dest + QStringLiteral("/a.txt");
    for (const bool stop : { false, true }) {
        SCOPED_TRACE(stop ? "stopped" : "failed");
        ASSERT_TRUE(QDir(Dest).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Dest));
        QProcess p;
        p.start(lvbench(), { QStringLiteral("restore"), zip, Dest });
        ASSERT_TRUE(p.waitForStarted());
        // Held while the editor saves, as the scheduler might hold it.
        ASSERT_TRUE(WaitFor(p, [&] { return QFileInfo::exists(a); }))
            << p.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGSTOP), 0);
        ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/.a.txt.swp"), "the editor's a"));
        ASSERT_EQ(::rename(QFile::encodeName(Dest + QStringLiteral("/.a.txt.swp")).constData(),
                      QFile::encodeName(a).constData()),
            0);
        if (stop)
            ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        ::kill(static_cast<pid_t>(p.processId()), SIGCONT);
        ASSERT_TRUE(p.waitForFinished(60000));
        const QString said = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), stop ? 128 + SIGTERM : 1) << said.toStdString();
        // The editor's file stays. Failed: the large entry is restored and
        // the damaged one is the error line. Stopped: the large one is not.
        EXPECT_EQ(ReadFileBytes(a), "the editor's a");
        if (stop) {
            EXPECT_EQ(AllEntries(Dest), QStringList { QStringLiteral("a.txt") });
        } else {
            EXPECT_TRUE(said.startsWith(QStringLiteral("Error restoring file: z.txt\n")))
                << said.toStdString();
            EXPECT_EQ(AllEntries(Dest), (QStringList { QStringLiteral("a.txt"), QStringLiteral("big.bin") }));
            EXPECT_EQ(QFileInfo(Dest + QStringLiteral("/big.bin")).size(), 256 << 20);
        }
    }
}

TEST_F(LvBenchTest, AFolderAnotherProgramPutsAtANameMeanwhileStaysAndIsAnErrorLine)
{
    // While a large entry is written, another program makes a folder (with
    // a file of its own) where a later entry goes, and one where an entry
    // replaces an older file: each is that entry's error line, and the
    // folder stays with what it holds.
    const QString zip = Work.filePath(QStringLiteral("later.zip"));
    MakeArchives({ { zip, QStringLiteral("big.bin=*zeros:256"), QStringLiteral("c.txt=c"),
        QStringLiteral("d.txt=d"), QStringLiteral("e.txt=e") } });
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/d.txt"), "old d"));
    ASSERT_TRUE(Age(Dest + QStringLiteral("/d.txt")));
    QProcess p;
    p.start(lvbench(), { QStringLiteral("restore"), QStringLiteral("--progress"), zip, Dest });
    ASSERT_TRUE(p.waitForStarted());
    static const QRegularExpression partway(QStringLiteral("progress [1-9][0-9]?\\n"));
    QByteArray out;
    while (!QString::fromLatin1(out).contains(partway) && p.waitForReadyRead(60000))
        out += p.readAllStandardOutput();
    ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGSTOP), 0);
    ASSERT_TRUE(QFile::remove(Dest + QStringLiteral("/d.txt")));
    for (const char* name : { "/c.txt/theirs", "/d.txt/theirs" })
        ASSERT_TRUE(WriteFileBytes(Dest + QLatin1String(name), "their file"));
    ::kill(static_cast<pid_t>(p.processId()), SIGCONT);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString said = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1) << said.toStdString();
    EXPECT_EQ(said.count(QStringLiteral("Error restoring file: ")), 2) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Error restoring file: c.txt\n"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Error restoring file: d.txt\n"))) << said.toStdString();
    EXPECT_EQ(Snapshot(Dest),
        (QStringList { QStringLiteral("big.bin = ") + QString(40, QChar(0)), QStringLiteral("c.txt/"),
            QStringLiteral("c.txt/theirs = their file"), QStringLiteral("d.txt/"),
            QStringLiteral("d.txt/theirs = their file"), QStringLiteral("e.txt = e") }));
}

TEST_F(LvBenchTest, AForgedStageThatARestoreBringsChangesNothingInTheNextRun)
{
    // The user's own file, and a stage with a journal that names it by what
    // any local account can read with stat, and a replacement for it.
    const QString mine = Dest + QStringLiteral("/mine.txt");
    ASSERT_TRUE(WriteFileBytes(mine, "the user's"));
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(mine).constData(), &st), 0);
    QByteArray id;
    for (const qlonglong v : { qlonglong(st.st_dev), qlonglong(st.st_ino), qlonglong(st.st_mode & S_IFMT),
             qlonglong(st.st_size), qlonglong(st.st_mtim.tv_sec), qlonglong(st.st_mtim.tv_nsec),
             qlonglong(st.st_ctim.tv_sec), qlonglong(st.st_ctim.tv_nsec) })
        id += ' ' + QByteArray::number(v);
    const QByteArray hex = QByteArray("mine.txt").toHex();
    const QString journal
        = QString::fromLatin1("lvrestore journal 1\nA .lvold-x " + hex + "\nN " + hex + id + "\n");
    const QString forged = QStringLiteral(".lvrestore-0123456789");
    const QString zip = Work.filePath(QStringLiteral("forged.zip"));
    const QString other = Work.filePath(QStringLiteral("other.zip"));
    MakeArchives({ { zip, forged + QStringLiteral("/run=") + journal,
                       forged + QStringLiteral("/.lvold-x=the archive's"), QStringLiteral("a.txt=a") },
        { other, QStringLiteral("b.txt=b") } });
    // The same as a backup folder.
    const QString folder = Work.filePath(QStringLiteral("backup"));
    ASSERT_TRUE(WriteFileBytes(folder + u'/' + forged + QStringLiteral("/run"), journal.toLatin1()));
    ASSERT_TRUE(WriteFileBytes(folder + u'/' + forged + QStringLiteral("/.lvold-x"), "the archive's"));
    ASSERT_TRUE(WriteFileBytes(folder + QStringLiteral("/a.txt"), "a"));
    ::chmod(QFile::encodeName(folder + u'/' + forged).constData(), 0700);

    for (const bool dir : { false, true }) {
        SCOPED_TRACE(dir ? "restore-dir" : "restore");
        QByteArray errors;
        ASSERT_EQ(
            Run({ dir ? QStringLiteral("restore-dir") : QStringLiteral("restore"), dir ? folder : zip, Dest },
                &errors),
            0)
            << errors.toStdString();
        ::chmod(QFile::encodeName(Dest + u'/' + forged).constData(), 0700);
        ASSERT_EQ(ReadFileBytes(Dest + u'/' + forged + QStringLiteral("/run")), journal.toLatin1());
        // Any later restore into the destination.
        for (const bool dirAgain : { false, true }) {
            EXPECT_EQ(Run({ dirAgain ? QStringLiteral("restore-dir") : QStringLiteral("restore"),
                              dirAgain ? folder : other, Dest },
                          &errors),
                0)
                << errors.toStdString();
            EXPECT_FALSE(errors.contains("unfinished")) << errors.toStdString();
            EXPECT_EQ(ReadFileBytes(mine), "the user's");
            EXPECT_EQ(ReadFileBytes(Dest + u'/' + forged + QStringLiteral("/run")), journal.toLatin1());
            EXPECT_EQ(ReadFileBytes(Dest + u'/' + forged + QStringLiteral("/.lvold-x")), "the archive's");
        }
        QDir(Dest + u'/' + forged).removeRecursively();
    }
}

TEST_F(LvBenchTest, RestoresSideBySideIntoOneFolderAllSucceed)
{
    // Four runs into one new folder at once: each makes the folders its
    // entries need while the others make the same.
    QList<QStringList> archives;
    QStringList zips;
    QStringList expected;
    for (const char* n : { "a", "b", "c", "d" }) {
        const QString name = QLatin1String(n);
        zips << Work.filePath(name + QStringLiteral(".zip"));
        archives << QStringList { zips.last(), name + QStringLiteral("0=") + name,
            name + QStringLiteral("1=") + name, QStringLiteral("s/t/") + name + QStringLiteral("2=") + name };
        expected << name + QStringLiteral("0 = ") + name << name + QStringLiteral("1 = ") + name
                 << QStringLiteral("s/t/") + name + QStringLiteral("2 = ") + name;
    }
    expected << QStringLiteral("s/") << QStringLiteral("s/t/");
    expected.sort();
    MakeArchives(archives);
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(QDir(Dest).removeRecursively());
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const QString& zip : std::as_const(zips)) {
            runs.push_back(std::make_unique<QProcess>());
            runs.back()->start(lvbench(), { QStringLiteral("restore"), zip, Dest });
        }
        for (const auto& p : runs) {
            ASSERT_TRUE(p->waitForFinished(60000));
            ASSERT_EQ(p->exitCode(), 0) << round << p->readAllStandardError().toStdString();
        }
        ASSERT_EQ(Snapshot(Dest), expected) << round;
    }
}

TEST_F(LvBenchTest, OnAFat32StickFilesAnArchiveReplacesKeepTheEntrysTime)
{
    // fusefat gives a renamed file the current time.
    const TStickMount stick(TStickFs::Fat32);
    LV_SKIP_WITHOUT_STICK(stick);
    const QString zip = Work.filePath(QStringLiteral("times.zip"));
    MakeArchives({ { zip, QStringLiteral("old.txt=new"), QStringLiteral("fresh.txt=fresh") } });
    const QString dest = stick.File(QStringLiteral("times"));
    ASSERT_TRUE(WriteFileBytes(dest + QStringLiteral("/old.txt"), "old"));
    ASSERT_TRUE(Age(dest + QStringLiteral("/old.txt")));
    QByteArray errors;
    ASSERT_EQ(Run({ QStringLiteral("restore"), zip, dest }, &errors), 0) << errors.toStdString();
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/old.txt")), "new");
    const QDateTime fresh = QFileInfo(dest + QStringLiteral("/fresh.txt")).lastModified();
    // The entry's time, not the moment of the restore.
    EXPECT_GT(fresh.secsTo(QDateTime::currentDateTime()), 3600 * 24 * 300);
    EXPECT_EQ(QFileInfo(dest + QStringLiteral("/old.txt")).lastModified(), fresh);
}

TEST_F(LvBenchTest, NoRestoreKeepsARecordOfItsRun)
{
    // What a run did is in its log and in the files it restored; nothing of
    // it is kept in the user's state folder.
    const QString zip = Work.filePath(QStringLiteral("two.zip"));
    const QString gz = Work.filePath(QStringLiteral("big.bin.gz"));
    MakeArchives({ { zip, QStringLiteral("a.txt=a"), QStringLiteral("s/b.txt=b") },
        { gz, QStringLiteral("*zeros:1") } });
    const QString src = Work.filePath(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/c.txt"), "c"));
    for (const QStringList& args : { QStringList { QStringLiteral("restore"), zip, Dest },
             QStringList { QStringLiteral("restore"), gz, Dest },
             QStringList { QStringLiteral("restore-dir"), src, Dest } }) {
        QByteArray errors;
        EXPECT_EQ(Run(args, &errors), 0) << errors.toStdString();
    }
    EXPECT_EQ(AllEntries(Dest),
        (QStringList { QStringLiteral("a.txt"), QStringLiteral("big.bin"), QStringLiteral("c.txt"),
            QStringLiteral("s") }));
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    ASSERT_FALSE(state.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(state + QStringLiteral("/lorvansafe/runs")));
}

TEST_F(LvBenchTest, ATargetOnAnotherFileSystemBelowTheDestinationIsReplacedAsOnTheZipPage)
{
    // A tmpfs mounted on a folder of the destination, in a mount namespace
    // of the test's own (as root, or as an account that may make one): the
    // file there is replaced and a new one is added, as the zip page does.
    const QString zip = Work.filePath(QStringLiteral("mounted.zip"));
    MakeArchives({ { zip, QStringLiteral("a.txt=new a"), QStringLiteral("mnt/f.txt=new f"),
        QStringLiteral("mnt/g.txt=new g") } });
    ASSERT_TRUE(QDir().mkpath(Dest + QStringLiteral("/mnt")));
    const char* const script = R"(
mount -t tmpfs lvtest "$1/mnt" || exit 97
printf old > "$1/mnt/f.txt" && touch -d 2001-01-01 "$1/mnt/f.txt" || exit 98
"$2" restore "$3" "$1"
echo "status $?"
cat "$1/mnt/f.txt"; echo; cat "$1/mnt/g.txt"; echo
)";
    QProcess p;
    p.start(QStringLiteral("unshare"),
        { QStringLiteral("--mount"), QStringLiteral("--map-root-user"), QStringLiteral("sh"),
            QStringLiteral("-c"), QLatin1String(script), QStringLiteral("sh"), Dest, lvbench(), zip });
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray errors = p.readAllStandardError();
    if (!out.contains("status "))
        GTEST_SKIP() << "no mount namespace with a tmpfs of the test's own: " << errors.toStdString();
    EXPECT_TRUE(out.contains("\nstatus 0\n")) << out.toStdString() << errors.toStdString();
    EXPECT_TRUE(out.endsWith("\nnew f\nnew g\n")) << out.toStdString() << errors.toStdString();
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a.txt")), "new a");
    // The tmpfs went with its namespace.
    EXPECT_TRUE(AllEntries(Dest + QStringLiteral("/mnt")).isEmpty());
}

TEST_F(LvBenchTest, AfterAKillOntoExfatTheNextRunDeletesNoEmptyFile)
{
    // Killed (SIGKILL) while a large entry is written onto the top folder of
    // an exFAT stick (inode 1, as every exFAT top folder), after two empty
    // entries were restored. The next run into that folder, and into the
    // top folder of another stick in the same slot where the user has empty
    // files of those names, deletes none of them.
    auto stick = std::make_unique<TStickMount>();
    LV_SKIP_WITHOUT_STICK(*stick);
    const QString zip = Work.filePath(QStringLiteral("empties.zip"));
    const QString other = Work.filePath(QStringLiteral("other.zip"));
    MakeArchives({ { zip, QStringLiteral(".keep="), QStringLiteral("__init__.py="),
                       QStringLiteral("big.bin=*zeros:40") },
        { other, QStringLiteral("other.txt=other") } });
    const QStringList empties { QStringLiteral(".keep"), QStringLiteral("__init__.py") };
    // The run, killed once the large entry's data are being written.
    const auto killRun = [&](const QString& Top) {
        QProcess p;
        p.start(lvbench(), { QStringLiteral("restore"), zip, Top });
        EXPECT_TRUE(p.waitForStarted());
        const bool caught = WaitFor(p, [&] {
            for (const QString& e : empties)
                if (!QFileInfo::exists(Top + u'/' + e))
                    return false;
            for (const QString& n : AllEntries(Top))
                if (n.startsWith(QLatin1String(".lvtmp-")) && QFileInfo(Top + u'/' + n).size() > 0)
                    return true;
            return false;
        });
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        p.waitForFinished();
        EXPECT_TRUE(caught) << p.readAllStandardError().toStdString();
        for (const QString& e : empties)
            EXPECT_EQ(QFileInfo(Top + u'/' + e).size(), 0) << e.toStdString();
    };
    const auto deviceOf = [](const QString& Path) {
        struct stat st { };
        ::stat(QFile::encodeName(Path).constData(), &st);
        return st.st_dev;
    };

    // The files the dead run restored.
    killRun(stick->Path());
    if (HasFailure())
        return;
    QByteArray errors;
    EXPECT_EQ(Run({ QStringLiteral("restore"), other, stick->Path() }, &errors), 0) << errors.toStdString();
    for (const QString& e : empties)
        EXPECT_TRUE(QFileInfo::exists(stick->File(e))) << e.toStdString();
    EXPECT_EQ(ReadFileBytes(stick->File(QStringLiteral("other.txt"))), "other");

    // The user's files on another stick in the same slot.
    for (const QString& n : AllEntries(stick->Path()))
        QFile::remove(stick->File(n));
    killRun(stick->Path());
    const dev_t first = deviceOf(stick->Path());
    stick.reset();
    const TStickMount second;
    LV_SKIP_WITHOUT_STICK(second);
    if (deviceOf(second.Path()) != first)
        std::printf("[   NOTE   ] the second stick has another device number than the first\n");
    for (const QString& e : empties)
        ASSERT_TRUE(WriteFileBytes(second.File(e), QByteArray()));
    EXPECT_EQ(Run({ QStringLiteral("restore"), other, second.Path() }, &errors), 0) << errors.toStdString();
    EXPECT_EQ(AllEntries(second.Path()),
        (QStringList {
            QStringLiteral(".keep"), QStringLiteral("__init__.py"), QStringLiteral("other.txt") }));
}

struct TKillMedium {
    const char* What;
    std::optional<TStickFs> Fs;
};

// A destination of old files, and what the killed run restores there: the
// archive's or backup folder's files replace two older ones and add four,
// two of them empty and two in a new folder. An empty file of the user's
// that the run does not touch lies beside them.
class TKillTable {
public:
    QString Dest;
    QStringList Names { QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("n0.txt"),
        QStringLiteral("__init__.py"), QStringLiteral("s/n1.txt"), QStringLiteral("s/.keep") };
    const QString Users = QStringLiteral("user.empty");
    // f0 and f1 exist; the others are new.
    bool Exists(const QString& Name) const { return Name.startsWith(u'f'); }
    QByteArray Old(const QString& Name) const { return "old " + Name.toUtf8(); }
    QByteArray New(const QString& Name) const
    {
        return Name.contains(QLatin1String("__init__")) || Name.endsWith(QLatin1String(".keep"))
            ? QByteArray()
            : "new " + Name.toUtf8();
    }

    bool Reset() const
    {
        QDir(Dest).removeRecursively();
        for (const QString& n : Names)
            if (Exists(n) && (!WriteFileBytes(Dest + u'/' + n, Old(n)) || !Age(Dest + u'/' + n)))
                return false;
        return WriteFileBytes(Dest + u'/' + Users, QByteArray());
    }
};

// The calls of each kind that a run traced into Log makes on the
// destination Dest, as ordinals for strace's "when" (counted per thread).
// The count begins with the first call that names Dest; a call that is
// known to concern something else (the archive, the source folder, the
// run's log, stdout: a descriptor opened from a path outside Dest, or such
// a path itself) is passed over.
QMap<QString, QList<int>> CallsToKill(const QString& Log, const QStringList& Kinds, const QString& Dest)
{
    QMap<QString, QList<int>> result;
    QHash<QString, QHash<QString, int>> counts;
    QSet<int> outside { 0, 1, 2 };
    bool begun = false;
    const QString quoted = u'"' + Dest;
    for (const QByteArray& raw : ReadFileBytes(Log).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        const QString pid = line.left(space);
        const QString call = line.mid(space + 1).trimmed();
        const QString kind = call.section(u'(', 0, 0);
        if (!Kinds.contains(kind) || !call.startsWith(kind + u'('))
            continue;
        const int n = ++counts[pid][kind];
        const bool atDest = call.contains(quoted + u'"') || call.contains(quoted + u'/');
        begun = begun || atDest;
        const QString first = call.mid(kind.size() + 1).section(u',', 0, 0).section(u')', 0, 0).trimmed();
        bool isFd = false;
        const int fd = first.toInt(&isFd);
        const bool elsewhere = first == QLatin1String("AT_FDCWD") ? !atDest : isFd && outside.contains(fd);
        if (kind == QLatin1String("openat")) {
            bool opened = false;
            const int got = call.section(QStringLiteral(" = "), -1).section(u' ', 0, 0).toInt(&opened);
            if (opened && got >= 0) {
                if (elsewhere)
                    outside.insert(got);
                else
                    outside.remove(got);
            }
        }
        if (begun && !elsewhere && !result[kind].contains(n))
            result[kind] << n;
    }
    return result;
}

TEST_F(LvBenchTest, AReadOnlyFileKeepsItsModeAndDataWhenTheFlushFailsOrTheRunIsKilledThere)
{
    // The flush before the names fails (a disk's EIO) or the run is killed
    // there: the user's read-only file stays as it was, content and mode,
    // in a restore of an archive as of a folder. A run that goes through
    // replaces it.
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString zip = Work.filePath(QStringLiteral("ro.zip"));
    const QString src = Work.filePath(QStringLiteral("src"));
    MakeArchives({ { zip, QStringLiteral("ro.txt=new"), QStringLiteral("a.txt=a") } });
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/ro.txt"), "new"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/a.txt"), "a"));
    const QString ro = Dest + QStringLiteral("/ro.txt");
    const auto modeOf = [&] {
        struct stat st { };
        return ::lstat(QFile::encodeName(ro).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    };
    for (const bool dir : { false, true }) {
        for (const QString& inject : { QStringLiteral("error=EIO"), QStringLiteral("signal=SIGKILL") }) {
            SCOPED_TRACE((dir ? "restore-dir, " : "restore, ") + inject.toStdString());
            ASSERT_TRUE(QDir(Dest).removeRecursively());
            ASSERT_TRUE(WriteFileBytes(ro, "old"));
            ASSERT_TRUE(Age(ro));
            ASSERT_EQ(::chmod(QFile::encodeName(ro).constData(), 0444), 0);
            QProcess p;
            p.start(QStringLiteral("strace"),
                QStringList { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                    QStringLiteral("/dev/null"), QStringLiteral("-e"), QStringLiteral("trace=fsync,syncfs"),
                    QStringLiteral("-e"), QStringLiteral("inject=fsync,syncfs:") + inject, lvbench(),
                    dir ? QStringLiteral("restore-dir") : QStringLiteral("restore"), dir ? src : zip, Dest });
            ASSERT_TRUE(p.waitForFinished(120000));
            const QByteArray said = p.readAllStandardError();
            if (inject.startsWith(u'e')) {
                EXPECT_EQ(p.exitCode(), 1) << said.toStdString();
                EXPECT_TRUE(said.contains("ro.txt")) << said.toStdString();
            }
            EXPECT_EQ(ReadFileBytes(ro), "old");
            EXPECT_EQ(modeOf(), 0444u);
            for (const QString& n : AllEntries(Dest))
                EXPECT_TRUE(n == QLatin1String("ro.txt") || n == QLatin1String("a.txt")) << n.toStdString();
            QByteArray errors;
            EXPECT_EQ(Run({ dir ? QStringLiteral("restore-dir") : QStringLiteral("restore"), dir ? src : zip,
                              Dest },
                          &errors),
                0)
                << errors.toStdString();
            EXPECT_EQ(ReadFileBytes(ro), "new");
        }
    }
}

TEST_F(LvBenchTest, AFlushThatFailsTellsEachFileItsOwnResultAndTheCountIsTheNewFiles)
{
    // The run's second flush fails (a disk's EIO), whatever it carries:
    // the names given before it, or the data of the files after them. The
    // count the run gives is the files that hold the new content, and every
    // file it names as failed holds its old one.
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString zip = Work.filePath(QStringLiteral("many.zip"));
    QStringList entries { zip };
    const int files = 1500;
    for (int i = 0; i < files; ++i)
        entries << QStringLiteral("f%1.txt=new %1").arg(i, 4, 10, QLatin1Char('0'));
    MakeArchives({ entries });
    for (int i = 0; i < files; ++i) {
        const QString old = Dest + QStringLiteral("/f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(WriteFileBytes(old, "old"));
        ASSERT_TRUE(Age(old));
    }
    QProcess p;
    p.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-e"), QStringLiteral("trace=syncfs"), QStringLiteral("-e"),
            QStringLiteral("inject=syncfs:error=EIO:when=2"), lvbench(), QStringLiteral("restore"), zip,
            Dest });
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString said = QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 1) << said.toStdString();
    int renewed = 0;
    int failed = 0;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        const QByteArray data = ReadFileBytes(Dest + u'/' + name);
        const bool isNew = data == "new " + QByteArray::number(i).rightJustified(4, '0');
        EXPECT_TRUE(isNew || data == "old") << name.toStdString() << ": " << data.toStdString();
        renewed += isNew ? 1 : 0;
        if (said.contains(name)) {
            ++failed;
            EXPECT_EQ(data, "old") << name.toStdString();
        }
    }
    EXPECT_GT(failed, 0) << said.toStdString();
    static const QRegularExpression count(QStringLiteral("(\\d+) of \\d+ files"));
    const QRegularExpressionMatch m = count.match(said);
    ASSERT_TRUE(m.hasMatch()) << said.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), renewed) << said.left(2000).toStdString();
    EXPECT_EQ(renewed + failed, files);
}

TEST_F(LvBenchTest, AWriteErrorForAMomentNeverLetsAFileCountWithoutItsData)
{
    // The disk fails every write of file data for a moment (ext4 on a loop
    // device whose free blocks lie in a tmpfs that is full): the run's first
    // flush fails, and the disk works again before the second (held back
    // for seconds) writes the files that came meanwhile, some of whose
    // pages failed during the first. Read back after a remount (the disk,
    // not the cache): every file the run counted holds its entry, every
    // file it names as failed is not there, and the count is the files
    // there.
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    TFailingDisk disk(true);
    if (!disk.Mounted())
        GTEST_SKIP() << disk.Why().toStdString();
    const QString zip = Work.filePath(QStringLiteral("many.zip"));
    const int files = 400;
    ASSERT_EQ(RunTool(QStringLiteral("python3"),
                  { QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    for i in range(int(sys.argv[2])):\n"
                                     "        n = 'f%04d.bin' % i\n"
                                     "        z.writestr(n, ((n + ' ') * 1700).encode()[:16384])\n"),
                      zip, QString::number(files) }),
        0);
    const QString dest = disk.Path() + QStringLiteral("/dest");
    ASSERT_TRUE(QDir().mkpath(dest));
    // The folder's own blocks reach the disk while it has room.
    const int folder = ::open(QFile::encodeName(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    ASSERT_EQ(::syncfs(folder), 0);
    ::close(folder);
    ASSERT_TRUE(disk.Fill(true));
    const QString trace = Work.filePath(QStringLiteral("trace"));
    QProcess p;
    p.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), trace, QStringLiteral("-e"),
            QStringLiteral("trace=syncfs"), QStringLiteral("-e"),
            QStringLiteral("inject=syncfs:delay_enter=5s:when=2"), lvbench(), QStringLiteral("restore"), zip,
            dest });
    ASSERT_TRUE(p.waitForStarted());
    // Room again once the first flush has ended.
    bool flushed = false;
    for (int i = 0; i < 6000 && !flushed && p.state() == QProcess::Running; ++i) {
        static const QRegularExpression done(QStringLiteral("(syncfs\\(\\d+|syncfs resumed>)\\)\\s*= "));
        flushed = done.match(QString::fromLatin1(ReadFileBytes(trace))).hasMatch();
        if (!flushed)
            QThread::msleep(10);
    }
    ASSERT_TRUE(disk.Fill(false));
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString said = QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
    ASSERT_TRUE(flushed) << said.toStdString();
    EXPECT_EQ(p.exitCode(), 1) << said.toStdString();
    ASSERT_EQ(disk.Remount(), QString());
    int there = 0;
    int failed = 0;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
        const QString file = dest + u'/' + name;
        const bool exists = QFileInfo::exists(file);
        there += exists ? 1 : 0;
        if (said.contains(name)) {
            ++failed;
            EXPECT_FALSE(exists) << name.toStdString();
        } else {
            EXPECT_EQ(ReadFileBytes(file), (name + u' ').repeated(1700).toUtf8().left(16384))
                << name.toStdString();
        }
    }
    EXPECT_GT(failed, 0) << said.toStdString();
    EXPECT_GT(there, 0) << said.toStdString();
    static const QRegularExpression count(QStringLiteral("(\\d+) of \\d+ files"));
    const QRegularExpressionMatch m = count.match(said);
    ASSERT_TRUE(m.hasMatch()) << said.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), there);
    EXPECT_EQ(there + failed, files);
}

namespace {

// Grows the folder Dir by Count entries, made and removed again, with one
// entry ("last") left behind them; Grown: its size with them.
void GrowFolder(const QString& Dir, int Count, qint64* Grown = nullptr)
{
    const auto grow
        = [&](int I) { return Dir + QStringLiteral("/.lvtmp-grow%1").arg(I, 8, 10, QLatin1Char('0')); };
    for (int i = 0; i < Count; ++i)
        ASSERT_TRUE(WriteFileBytes(grow(i), {}));
    ASSERT_TRUE(WriteFileBytes(Dir + QStringLiteral("/last"), {}));
    if (Grown)
        *Grown = QFileInfo(Dir).size();
    for (int i = 0; i < Count; ++i)
        ASSERT_TRUE(QFile::remove(grow(i)));
}

} // namespace

TEST_F(LvBenchTest, OnAFailingStickNoFailedFileKeepsOtherBytesAndTheRerunRestoresAll)
{
    // An exFAT stick through FUSE whose device fails writes mid-run: the
    // driver reports a file's write error to other files' flushes, or to
    // their folder's. Read back after the stick is attached again: a file
    // the run counted holds its entry, one it names as failed is not there
    // or holds its entry; a rerun with room ("Only older") restores every
    // file as its entry.
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    TFailingStick stick;
    if (!stick.Mounted())
        GTEST_SKIP() << stick.Why().toStdString();
    const QString zip = Work.filePath(QStringLiteral("many.zip"));
    const int files = 1500;
    ASSERT_EQ(RunTool(QStringLiteral("python3"),
                  { QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    for i in range(int(sys.argv[2])):\n"
                                     "        n = 'f%04d.bin' % i\n"
                                     "        z.writestr(zipfile.ZipInfo(n, (2001, 9, 9, 3, 46, 40)),\n"
                                     "                   ((n + ' ') * 400).encode()[:3000])\n"),
                      zip, QString::number(files) }),
        0);
    const auto entry = [](const QString& Name) { return (Name + u' ').repeated(400).toUtf8().left(3000); };
    const QString dest = stick.Path() + QStringLiteral("/dest");
    ASSERT_TRUE(QDir().mkpath(dest));
    // The folder's entries lie on blocks the device holds: only the files'
    // data fail. The driver cuts a folder back to its last entry, so one
    // entry stays behind the room the run's names take; without it the
    // folder grows during the run onto blocks that fail, and the driver
    // then refuses the whole folder, the names counted before included.
    qint64 grown = 0;
    ASSERT_NO_FATAL_FAILURE(GrowFolder(dest, 2 * files, &grown));
    // Room for about a third of the files.
    ASSERT_TRUE(stick.Fill(qint64(2) << 20));
    QByteArray said;
    EXPECT_EQ(Run({ QStringLiteral("restore"), zip, dest }, &said), 1) << said.toStdString();
    ASSERT_EQ(QFileInfo(dest).size(), grown) << "the folder took blocks that fail";
    ASSERT_TRUE(stick.Fill(-1));
    ASSERT_EQ(stick.Reattach(), QString());
    int failed = 0;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
        const QString file = dest + u'/' + name;
        if (said.contains(name.toUtf8())) {
            ++failed;
            if (QFileInfo::exists(file)) {
                EXPECT_EQ(ReadFileBytes(file), entry(name)) << name.toStdString() << " failed";
            }
        } else {
            EXPECT_EQ(ReadFileBytes(file), entry(name)) << name.toStdString();
        }
    }
    EXPECT_GT(failed, 0) << said.toStdString();
    EXPECT_LT(failed, files) << said.toStdString();
    // The rerun with room.
    QByteArray again;
    EXPECT_EQ(Run({ QStringLiteral("restore"), zip, dest }, &again), 0) << again.toStdString();
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
        EXPECT_EQ(ReadFileBytes(dest + u'/' + name), entry(name)) << name.toStdString() << " after the rerun";
    }
    EXPECT_EQ(AllEntries(dest).filter(QStringLiteral(".lvtmp-")), QStringList());
}

TEST_F(LvBenchTest, ASignalWhileFilesWaitForTheirNamesGivesThemTheirNamesAndEndsTheRun)
{
    // SIGTERM comes while the first files of many wait in the batch, at the
    // look at the target of f029.txt, right before that file is made: the
    // 29 files before it are complete and get their names, the run says how
    // many it named, ends with 128 + 15 and leaves nothing hidden nor
    // half-written. The run may finish a few more before it sees the
    // signal, always in order.
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString zip = Work.filePath(QStringLiteral("many.zip"));
    QStringList entries { zip };
    for (int i = 0; i < 300; ++i)
        entries << QStringLiteral("f%1.txt=file %1").arg(i, 3, 10, QLatin1Char('0'));
    MakeArchives({ entries });
    // Chosen by the file's own name, not by counting calls: the count of a
    // thread's calls differs from run to run.
    const QString fstatat = QStringLiteral("/^(new)?fstatat(64)?$");
    QProcess p;
    p.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-P"), QStringLiteral("f029.txt"), QStringLiteral("-e"),
            QStringLiteral("trace=") + fstatat, QStringLiteral("-e"),
            QStringLiteral("inject=") + fstatat + QStringLiteral(":signal=SIGTERM:when=1"),
            QStringLiteral("--"), lvbench(), QStringLiteral("restore"), zip, Dest });
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString said = QString::fromUtf8(p.readAllStandardError() + p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << said.toStdString();
    QStringList files = AllEntries(Dest);
    files.sort();
    ASSERT_GE(files.size(), 29) << said.toStdString();
    EXPECT_LT(files.size(), 300);
    // The first ones in order, each whole: none that was complete is left
    // out.
    for (int i = 0; i < files.size(); ++i) {
        const QString n = QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
        EXPECT_EQ(files.at(i), n);
        EXPECT_EQ(ReadFileBytes(Dest + u'/' + files.at(i)), "file " + n.mid(1, 3).toUtf8())
            << n.toStdString();
    }
    // The count the run gives is the files that are there.
    static const QRegularExpression copied(QStringLiteral("(\\d+) of \\d+ files"));
    const QRegularExpressionMatch m = copied.match(said);
    ASSERT_TRUE(m.hasMatch()) << said.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), files.size()) << said.toStdString();
}

TEST_F(LvBenchTest, AStickThatRefusesFilesWithoutANameIsAskedOnce)
{
    // exFAT and FAT32 through FUSE have no files without a name: the run
    // asks once, not for every file (each a failing round trip to the
    // driver).
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString zip = Work.filePath(QStringLiteral("many.zip"));
    QStringList entries { zip };
    for (int i = 0; i < 20; ++i)
        entries << QStringLiteral("d/f%1.txt=file %1").arg(i);
    MakeArchives({ entries });
    for (const TStickFs fs : { TStickFs::Exfat, TStickFs::Fat32 }) {
        const TStickMount stick(fs);
        if (!stick.Mounted()) {
            std::printf("[  SKIPPED ] no %s to test on: %s\n", stick.What(), qPrintable(stick.Why()));
            continue;
        }
        SCOPED_TRACE(stick.What());
        const QString log = Work.filePath(QStringLiteral("trace"));
        ASSERT_EQ(RunTool(QStringLiteral("strace"),
                      { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), log,
                          QStringLiteral("-e"), QStringLiteral("trace=openat"), lvbench(),
                          QStringLiteral("restore"), zip, stick.File(QStringLiteral("dst")) }),
            0);
        EXPECT_LE(ReadFileBytes(log).count("O_TMPFILE"), 1);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(ReadFileBytes(stick.File(QStringLiteral("dst/d/f%1.txt").arg(i))),
                "file " + QByteArray::number(i));
    }
}

// What a kill left of one kind (docs/safety.md, "What a crash leaves").
struct TKillFindings {
    int Kills = 0;
    int Temporary = 0; // hidden temporary files
    int Reservations1980 = 0; // empty reservations dated 2 January 1980
    int ReservationsNow = 0; // empty reservations dated at the kill
    int EmptyFolders = 0; // a folder made for new files, left empty
};

TEST_F(LvBenchTest, AKillAtAnyCallOfTheCommitLeavesEveryFileWholeAndOnlyWhatTheReadmeLists)
{
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    // A killed run leaves its private temporary folder, as a crash does:
    // here, not in the machine's.
    const QString temp = Work.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temp));
    const ScopedEnv ownTemp("TMPDIR", temp);
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QStringList kinds { QStringLiteral("renameat2"), QStringLiteral("rename"),
        QStringLiteral("renameat"), QStringLiteral("linkat"), QStringLiteral("write"),
        QStringLiteral("utimensat"), QStringLiteral("unlinkat"), QStringLiteral("openat"),
        QStringLiteral("openat2"), QStringLiteral("mkdirat"), QStringLiteral("fsync"),
        QStringLiteral("syncfs") };
    const QString zip = Work.filePath(QStringLiteral("kill.zip"));
    const QString other = Work.filePath(QStringLiteral("other.zip"));
    const QString src = Work.filePath(QStringLiteral("src"));
    TKillTable table;
    {
        QStringList entries { zip };
        for (const QString& n : table.Names) {
            entries << n + u'=' + QString::fromUtf8(table.New(n));
            ASSERT_TRUE(WriteFileBytes(src + u'/' + n, table.New(n)));
        }
        MakeArchives({ entries, { other, QStringLiteral("other.txt=other") } });
    }
    static const QRegularExpression hidden(QStringLiteral("^\\.lvtmp-[0-9a-f]{12}$"));
    const QDateTime reservationTime(QDate(1980, 1, 2), QTime(0, 0), QTimeZone::utc());
    const TKillMedium media[] = { { "the test's folder", std::nullopt }, { "exFAT", TStickFs::Exfat },
        { "FAT32", TStickFs::Fat32 } };
    for (const TKillMedium& medium : media) {
        SCOPED_TRACE(medium.What);
        std::unique_ptr<TStickMount> stick;
        if (medium.Fs) {
            stick = std::make_unique<TStickMount>(*medium.Fs);
            if (!stick->Mounted()) {
                std::printf("[  SKIPPED ] no %s to test on: %s\n", stick->What(), qPrintable(stick->Why()));
                continue;
            }
        }
        table.Dest = stick ? stick->File(QStringLiteral("kill")) : Work.filePath(QStringLiteral("kill"));
        for (const bool dir : { false, true }) {
            SCOPED_TRACE(dir ? "restore-dir" : "restore");
            const QStringList args { dir ? QStringLiteral("restore-dir") : QStringLiteral("restore"),
                dir ? src : zip, table.Dest };
            // The calls of a whole run, counted.
            ASSERT_TRUE(table.Reset());
            const QString log = Work.filePath(QStringLiteral("trace"));
            ASSERT_EQ(RunTool(QStringLiteral("strace"),
                          QStringList { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                              log, QStringLiteral("-e"), QStringLiteral("trace=") + kinds.join(u',') }
                              + QStringList { lvbench() } + args),
                0);
            const QMap<QString, QList<int>> calls = CallsToKill(log, kinds, table.Dest);
            TKillFindings found;
            for (auto it = calls.constBegin(); it != calls.constEnd(); ++it) {
                for (const int n : it.value()) {
                    SCOPED_TRACE(QStringLiteral("%1 #%2").arg(it.key()).arg(n).toStdString());
                    ASSERT_TRUE(table.Reset());
                    const QDateTime killed = QDateTime::currentDateTimeUtc().addSecs(-2);
                    RunTool(QStringLiteral("strace"),
                        QStringList { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                            QStringLiteral("/dev/null"), QStringLiteral("-e"),
                            QStringLiteral("trace=") + it.key(), QStringLiteral("-e"),
                            QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(it.key()).arg(n) }
                            + QStringList { lvbench() } + args);
                    ++found.Kills;
                    // Every file whole, old or new, none of the user's
                    // missing; besides them only what docs/safety.md lists.
                    for (const QString& n : table.Names) {
                        if (table.Exists(n)) {
                            EXPECT_TRUE(QFileInfo::exists(table.Dest + u'/' + n)) << n.toStdString();
                        }
                    }
                    EXPECT_TRUE(QFileInfo::exists(table.Dest + u'/' + table.Users));
                    QList<QString> reservationsNow;
                    int reservations = 0;
                    QDirIterator entries(table.Dest,
                        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
                    while (entries.hasNext()) {
                        const QString path = entries.next();
                        const QString rel = path.mid(table.Dest.size() + 1);
                        const QFileInfo info(path);
                        const QByteArray now = info.isFile() ? ReadFileBytes(path) : QByteArray();
                        if (info.isDir() && !info.isSymLink() && rel == QLatin1String("s")) {
                            found.EmptyFolders += AllEntries(path).isEmpty() ? 1 : 0;
                        } else if (!info.isFile() || info.isSymLink()) {
                            ADD_FAILURE() << "not a file: " << rel.toStdString();
                        } else if (rel == table.Users) {
                            EXPECT_TRUE(now.isEmpty());
                        } else if (table.Names.contains(rel) && table.Exists(rel)) {
                            EXPECT_TRUE(now == table.Old(rel) || now == table.New(rel))
                                << rel.toStdString() << ": " << now.toStdString();
                        } else if (table.Names.contains(rel)) {
                            EXPECT_TRUE(now == table.New(rel) || (stick && now.isEmpty()))
                                << rel.toStdString() << ": " << now.toStdString();
                            // An empty file at a new name on a stick: the
                            // reservation of the name, or an empty entry.
                            if (stick && now.isEmpty() && !table.New(rel).isEmpty()) {
                                const QDateTime t = info.lastModified().toUTC();
                                ++reservations;
                                if (std::abs(t.secsTo(reservationTime)) <= 24 * 3600) {
                                    ++found.Reservations1980;
                                } else {
                                    EXPECT_GE(t, killed) << rel.toStdString();
                                    EXPECT_LE(t, QDateTime::currentDateTimeUtc().addSecs(2))
                                        << rel.toStdString();
                                    ++found.ReservationsNow;
                                    reservationsNow << rel;
                                }
                            }
                        } else if (rel.section(u'/', -1).contains(hidden)) {
                            ++found.Temporary;
                        } else {
                            ADD_FAILURE() << "not in the list of docs/safety.md: " << rel.toStdString();
                        }
                    }
                    // The next run into the destination deletes nothing
                    // and changes nothing of what is there.
                    QStringList expected = Snapshot(table.Dest);
                    QByteArray errors;
                    ASSERT_EQ(Run({ QStringLiteral("restore"), other, table.Dest }, &errors), 0)
                        << errors.toStdString();
                    expected << QStringLiteral("other.txt = other");
                    expected.sort();
                    EXPECT_EQ(Snapshot(table.Dest), expected);
                    // A run of the same restore again replaces what it
                    // restores "Only older": a reservation dated 1980, and
                    // one dated at the kill too, an empty file being no
                    // copy of one with bytes.
                    if (reservations > 0) {
                        EXPECT_EQ(Run(args, &errors), 0) << errors.toStdString();
                        for (const QString& n : table.Names)
                            EXPECT_EQ(ReadFileBytes(table.Dest + u'/' + n), table.New(n))
                                << n.toStdString()
                                << (reservationsNow.contains(n) ? " (dated at the kill)" : "");
                    }
                    if (HasFailure())
                        return;
                }
            }
            EXPECT_GT(found.Kills, 10);
            std::printf(
                "[   INFO   ] %s, %s: %d kills; left: %d temporary files, %d reservations dated 1980, "
                "%d dated at the kill, %d empty folders\n",
                medium.What, dir ? "restore-dir" : "restore", found.Kills, found.Temporary,
                found.Reservations1980, found.ReservationsNow, found.EmptyFolders);
        }
    }
}

} // namespace

namespace {

// Archives lvbench restore cannot take for a plain file, made from one
// archive of three entries: cut in half, padded with zeros, behind the
// bytes of a program (as written and as `zip -A` adjusts it) and split by
// 7z into numbered pieces.
const char* const kOddArchives = R"(
import os, sys, zipfile
d = sys.argv[1]
with zipfile.ZipFile(d + '/whole.zip', 'w', zipfile.ZIP_STORED) as z:
    for i in range(3):
        z.writestr(zipfile.ZipInfo('d/f%d.txt' % i, (2023, 11, 1, 10, 0, 0)), ('entry %d ' % i) * 300)
data = open(d + '/whole.zip', 'rb').read()
open(d + '/cut.zip', 'wb').write(data[:len(data) // 2])
open(d + '/padded.zip', 'wb').write(data + bytes(100))
stub = b'\x7fELF' + bytes(range(256)) * 12
open(d + '/setup', 'wb').write(stub + data)
open(d + '/setup-adjusted', 'wb').write(stub + data)
)";

} // namespace

TEST_F(LvBenchTest, AnArchiveIsNeverCopiedAsAFileItIsRestoredOrSaidToBeUnreadable)
{
    const QString src = Work.filePath(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(src));
    ASSERT_EQ(
        RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), QLatin1String(kOddArchives), src }), 0);
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-A"), QStringLiteral("setup-adjusted") }, src),
        0);
    ASSERT_EQ(RunTool(QStringLiteral("7z"),
                  { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mx0"),
                      QStringLiteral("-v1k"), QStringLiteral("pieces.zip"), QStringLiteral("whole.zip") },
                  src),
        0);
    ASSERT_TRUE(QFileInfo::exists(src + QStringLiteral("/pieces.zip.002")));
    QStringList entries;
    for (int i = 0; i < 3; ++i)
        entries << QStringLiteral("d/f%1.txt = ").arg(i)
                + QStringLiteral("entry %1 ").arg(i).repeated(300).left(40);
    entries.prepend(QStringLiteral("d/"));
    struct TCase {
        const char* Source;
        int Status;
        const char* Says; // in the error lines; none for a restore
    } cases[] = {
        { "cut.zip", 1, "cut.zip: " },
        { "padded.zip", 0, nullptr },
        { "setup", 0, nullptr },
        { "setup-adjusted", 0, nullptr },
        { "pieces.zip.001", 1, "one piece of an archive split into numbered pieces" },
        { "pieces.zip.002", 1, "one piece of an archive split into numbered pieces" },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Source);
        ASSERT_TRUE(QDir(Dest).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Dest));
        QByteArray errors;
        EXPECT_EQ(
            Run({ QStringLiteral("restore"), src + u'/' + QLatin1String(c.Source), Dest }, &errors), c.Status)
            << errors.toStdString();
        if (c.Says) {
            EXPECT_TRUE(errors.contains(c.Says)) << errors.toStdString();
            EXPECT_EQ(Snapshot(Dest), QStringList());
        } else {
            EXPECT_EQ(Snapshot(Dest), entries) << errors.toStdString();
        }
    }
}

TEST_F(LvBenchTest, ADamagedAesEntryIsOneErrorLineAndTheRunAsksNoPasswordAgain)
{
    // Right password; one entry's ciphertext damaged after its password
    // check value: an error line for it, every other entry restored.
    const QString plain = Work.filePath(QStringLiteral("plain"));
    QStringList names;
    for (int i = 0; i < 12; ++i) {
        names << QStringLiteral("f%1.txt").arg(i, 2, 10, QLatin1Char('0'));
        ASSERT_TRUE(WriteFileBytes(plain + u'/' + names.last(), QByteArray("secret ").repeated(100 + i)));
    }
    const QString zip = Work.filePath(QStringLiteral("aes.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("7z"),
                  QStringList { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                      QStringLiteral("-pright"), zip }
                      + names,
                  plain),
        0);
    // Past the salt (16) and the check value (2).
    ASSERT_EQ(FlipZipEntryDataByte(zip, QStringLiteral("f04.txt"), 18 + 3, 0x01), 0);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LV_PASSWORD"), QStringLiteral("right"));
    p.setProcessEnvironment(env);
    p.start(lvbench(), { QStringLiteral("restore"), zip, Dest });
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString errors = QString::fromUtf8(p.readAllStandardError());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 1) << errors.toStdString();
    EXPECT_TRUE(out.startsWith(QStringLiteral("11 of 12 files"))) << out.toStdString();
    EXPECT_EQ(errors.count(QStringLiteral("Error restoring file: ")), 1) << errors.toStdString();
    EXPECT_TRUE(errors.startsWith(QStringLiteral("Error restoring file: f04.txt\n"))) << errors.toStdString();
    EXPECT_FALSE(errors.contains(QStringLiteral("password"))) << errors.toStdString();
    for (const QString& n : names) {
        if (n != QLatin1String("f04.txt")) {
            EXPECT_EQ(ReadFileBytes(Dest + u'/' + n), ReadFileBytes(plain + u'/' + n)) << n.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(Dest + QStringLiteral("/f04.txt")));
}

namespace {

QString lvbenchWindow()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lvbench_window");
}

// The environment of lvbench_window: offscreen, its home and its private
// folders in Home.
QProcessEnvironment windowEnvironment(const QString& Home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), Home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), Home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Home);
    env.insert(QStringLiteral("TMPDIR"), Home);
    return env;
}

} // namespace

TEST_F(LvBenchTest, TheWindowRunEndsOnItsErrorLinesAndASignalLeavesNoPrivateFolder)
{
    const QString home = Work.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0700), 0);
    const auto privateFolders = [&] {
        return QDir(home).entryList({ QStringLiteral("lvsuite-*") }, QDir::AllEntries | QDir::Hidden);
    };

    // One entry damaged: the run ends with the window of its error lines,
    // which lvbench_window answers, prints and ends with 1.
    const QString bad = Work.filePath(QStringLiteral("bad.zip"));
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                          "    for i in range(3):\n"
                                          "        z.writestr('f%d.txt' % i, ('entry %d ' % i) * 100)\n"
                                          "with zipfile.ZipFile(sys.argv[1]) as z:\n"
                                          "    i = z.getinfo('f1.txt')\n"
                                          "with open(sys.argv[1], 'r+b') as f:\n"
                                          "    f.seek(i.header_offset + 30 + 6 + 10)\n"
                                          "    f.write(b'X')\n");
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, bad }), 0);
    {
        QProcess p;
        p.setProcessEnvironment(windowEnvironment(home));
        p.start(lvbenchWindow(), { bad, Dest });
        ASSERT_TRUE(p.waitForFinished(120000)) << "the run's error window was never answered";
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString errors = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), 1) << errors.toStdString();
        EXPECT_TRUE(out.startsWith(QStringLiteral("2 files copied - 1 errors: "))) << out.toStdString();
        EXPECT_TRUE(errors.contains(QStringLiteral("Error restoring file: f1.txt\n")))
            << errors.toStdString();
        EXPECT_EQ(privateFolders(), QStringList());
    }

    // A stop signal once the window has made its private folder: the run
    // stops, the window closes as the program's does, the folder goes.
    const QString big = Work.filePath(QStringLiteral("big.zip"));
    MakeArchives({ { big, QStringLiteral("first.txt=first"), QStringLiteral("big.bin=*zeros:512") } });
    for (const int sig : { SIGINT, SIGTERM, SIGHUP }) {
        SCOPED_TRACE(sig);
        ASSERT_TRUE(QDir(Dest).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Dest));
        QProcess p;
        p.setProcessEnvironment(windowEnvironment(home));
        p.start(lvbenchWindow(), { big, Dest });
        ASSERT_TRUE(p.waitForStarted());
        ASSERT_TRUE(
            WaitUntil([&] { return !privateFolders().isEmpty() || p.state() == QProcess::NotRunning; }));
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), sig), 0);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 128 + sig) << p.readAllStandardError().toStdString();
        EXPECT_EQ(privateFolders(), QStringList());
        // Nothing half-written: the large file is whole or not there.
        const QStringList left = Snapshot(Dest);
        for (const QString& line : left)
            EXPECT_TRUE(
                line == QLatin1String("first.txt = first") || line.startsWith(QLatin1String("big.bin = ")))
                << line.toStdString();
        if (QFileInfo::exists(Dest + QStringLiteral("/big.bin"))) {
            EXPECT_EQ(QFileInfo(Dest + QStringLiteral("/big.bin")).size(), qint64(512) << 20);
        }
    }
}

// SIGTERM while many files wait for their names on a medium that slowed
// down (each naming 100 ms from the 400th on, as a stick whose cache
// filled): the stop ends within its bound in time, and what the batch
// removes then is left out as the files not begun are: no error line, the
// count is the files there, the log ends with the summary without errors
// and the stopped line, and the status is the signal's.
TEST_F(LvBenchTest, FilesAStopLeavesOutAtItsBoundInTimeAreNoErrorLines)
{
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    if (const QString why = StraceMissing(); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString src = Work.filePath(QStringLiteral("src"));
    ASSERT_TRUE(QDir().mkpath(src));
    const int count = 1500;
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/f%1.txt").arg(i, 4, 10, QLatin1Char('0')), "x"));
    const QString log = Work.filePath(QStringLiteral("LvRestore.log"));
    const QString naming = QStringLiteral("linkat,renameat2");
    QProcess p;
    p.start(QStringLiteral("strace"),
        { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
            QStringLiteral("-e"), QStringLiteral("trace=") + naming, QStringLiteral("-e"),
            QStringLiteral("inject=") + naming + QStringLiteral(":delay_enter=100000:when=400+"),
            QStringLiteral("--"), lvbench(), QStringLiteral("restore-dir"), QStringLiteral("--log=") + log,
            src, Dest });
    ASSERT_TRUE(p.waitForStarted());
    const auto named
        = [&] { return AllEntries(Dest).size() - AllEntries(Dest).filter(QStringLiteral(".lvtmp-")).size(); };
    ASSERT_TRUE(WaitFor(p, [&] { return named() >= 400; })) << p.readAllStandardError().toStdString();
    // lvbench itself, strace's child.
    const QByteArray children = ReadFileBytes(QStringLiteral("/proc/%1/task/%1/children").arg(p.processId()));
    const pid_t bench = pid_t(children.trimmed().split(' ').value(0).toInt());
    ASSERT_GT(bench, 0);
    QThread::msleep(300);
    QElapsedTimer clock;
    clock.start();
    ASSERT_EQ(::kill(bench, SIGTERM), 0);
    ASSERT_TRUE(p.waitForFinished(60000));
    const qint64 took = clock.elapsed();
    const QString said = QString::fromUtf8(p.readAllStandardError());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << said.toStdString();
    EXPECT_EQ(said, QString());
    EXPECT_LT(took, 10000);
    const QStringList there = AllEntries(Dest);
    EXPECT_EQ(there.filter(QStringLiteral(".lvtmp-")), QStringList());
    static const QRegularExpression counted(QStringLiteral("^(\\d+) of (\\d+) files"));
    const QRegularExpressionMatch m = counted.match(out);
    ASSERT_TRUE(m.hasMatch()) << out.toStdString();
    EXPECT_EQ(m.captured(1).toInt(), there.size());
    EXPECT_LT(there.size(), count);
    const QStringList lines = QString::fromUtf8(ReadFileBytes(log)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.filter(QRegularExpression(QStringLiteral("^  \\*\\*\\* "))), QStringList());
    EXPECT_EQ(lines[lines.size() - 2],
        m.captured(1) + QStringLiteral(" of ") + m.captured(2)
            + QStringLiteral(" files restored (No errors)"));
    EXPECT_EQ(lines.last(), QStringLiteral("The restore was stopped before it was complete."));
}

namespace {

// A backup folder of Count small files, 100 to a folder (d000/f00000.bin
// ...), each of its own bytes: the relative paths.
QStringList MakeSmallFiles(const QString& Dir, int Count)
{
    QStringList names;
    for (int i = 0; i < Count; ++i) {
        const QString name = QStringLiteral("d%1/f%2.bin")
                                 .arg(i / 100, 3, 10, QLatin1Char('0'))
                                 .arg(i, 5, 10, QLatin1Char('0'));
        if (!WriteFileBytes(Dir + u'/' + name, (name.toUtf8() + ' ').repeated(1 + i % 40)))
            return {};
        names << name;
    }
    return names;
}

// What a run left below Dir: the batch's hidden files (Hidden) or empty
// files with no permission at all, as a placeholder is made.
QStringList Leftovers(const QString& Dir, bool Hidden)
{
    QStringList found;
    QDirIterator it(Dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st { };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        if (Hidden ? it.fileName().startsWith(QLatin1String(".lvtmp-"))
                   : st.st_size == 0 && (st.st_mode & 07777) == 0)
            found << path.mid(Dir.size() + 1);
    }
    return found;
}

// The options of a medium as a stick's driver is: no hard links, no rename
// flags, so every new name is taken by a placeholder first.
const QStringList kStickLike { QStringLiteral("--no-links"), QStringLiteral("--no-rename-flags") };

} // namespace

TEST_F(LvBenchTest, AMediumPulledWhileAPlaceholderHoldsANameFailsWithItsErrorAndTheRerunRestoresAll)
{
    // A medium without hard links goes (its driver ends) once the
    // placeholder of the first new name was made: before the run heard of
    // it, or at the next call, before the placeholder is dated. The run ends
    // with status 1 and names the medium's failure, not an existing file.
    // Mounted again, the rerun with the default rule replaces the
    // placeholder: every file whole, nothing empty and without permissions
    // left. So it does where the backup's files are older than the
    // placeholder's 2 January 1980: the same files as the entries of an
    // archive made for a reproducible build, which carry DOS date zero
    // (1 January 1980).
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    const QString src = Work.filePath(QStringLiteral("src"));
    const QStringList names = MakeSmallFiles(src, 400);
    ASSERT_EQ(names.size(), 400);
    const QString zip = Work.filePath(QStringLiteral("repro.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("python3"),
                  QStringList { QStringLiteral("-c"),
                      QStringLiteral(
                          "import sys, zipfile\n"
                          "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                          "    for n in sys.argv[3:]:\n"
                          "        with open(sys.argv[2] + '/' + n, 'rb') as f:\n"
                          "            z.writestr(zipfile.ZipInfo(n, (1980, 0, 0, 0, 0, 0)), f.read())\n"),
                      zip, src }
                      + names),
        0);
    const struct {
        const char* What;
        QStringList Args;
    } runs[] = {
        { "a backup folder", { QStringLiteral("restore-dir"), src } },
        { "an archive dated 1 January 1980", { QStringLiteral("restore"), zip } },
    };
    for (const auto& run : runs)
        for (const char* cut : { "1", "1:1" }) {
            SCOPED_TRACE(std::string(run.What) + ", " + cut);
            const QString backing
                = Work.filePath(QStringLiteral("backing-%1-").arg(&run - runs) + QLatin1String(cut));
            ASSERT_TRUE(QDir().mkpath(backing + QStringLiteral("/dest")));
            TFuseMount medium(backing,
                kStickLike + QStringList { QStringLiteral("--pull-on-reserve=") + QLatin1String(cut) });
            LV_SKIP_WITHOUT_FUSE(medium);
            const QString dest = medium.File(QStringLiteral("dest"));

            QByteArray said;
            EXPECT_EQ(Run(run.Args + QStringList { dest }, &said), 1) << said.toStdString();
            ASSERT_TRUE(medium.Ended()) << "no placeholder was made: " << said.toStdString();
            EXPECT_TRUE(said.contains("Transport endpoint is not connected")) << said.toStdString();
            EXPECT_FALSE(said.contains("File exists")) << said.toStdString();
            // The placeholder the pull left, what the rerun must take over.
            EXPECT_EQ(Leftovers(backing, false), QStringList { QStringLiteral("dest/d000/f00000.bin") });

            ASSERT_EQ(medium.Remount(kStickLike), QString());
            QByteArray again;
            EXPECT_EQ(Run(run.Args + QStringList { dest }, &again), 0) << again.toStdString();
            int whole = 0;
            for (const QString& n : names)
                whole += ReadFileBytes(dest + u'/' + n) == ReadFileBytes(src + u'/' + n);
            EXPECT_EQ(whole, names.size()) << again.toStdString();
            EXPECT_EQ(Leftovers(backing, false), QStringList());
            // Hidden files of the pulled run may stay (docs/safety.md, "A
            // stick pulled out"), named as it says.
            for (const QString& h : Leftovers(backing, true))
                EXPECT_TRUE(QRegularExpression(QStringLiteral("^dest/d\\d+/\\.lvtmp-[0-9a-f]{12}$"))
                                .match(h)
                                .hasMatch())
                    << h.toStdString();
        }
}

TEST_F(LvBenchTest, AFolderARunKilledWasFillingStaysClosed)
{
    // A private folder of the backup is made closed and opened to the
    // backup's permissions only once its files are in: SIGKILL while they
    // are written (the medium slowed from the first one on) leaves it, and
    // every folder the run made, readable by its maker alone.
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    const QString src = Work.filePath(QStringLiteral("src"));
    for (int i = 1; i <= 50; ++i)
        ASSERT_TRUE(
            WriteFileBytes(src + QStringLiteral("/priv/f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "secret"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/pub/a.txt"), "public"));
    ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/priv")).constData(), 0700), 0);
    const QString backing = Work.filePath(QStringLiteral("backing"));
    ASSERT_TRUE(QDir().mkpath(backing + QStringLiteral("/dest")));
    TFuseMount medium(backing, { QStringLiteral("--slow-ms=40"), QStringLiteral("--slow-on=f001.txt") });
    LV_SKIP_WITHOUT_FUSE(medium);

    QProcess p;
    p.start(lvbench(), { QStringLiteral("restore-dir"), src, medium.File(QStringLiteral("dest")) });
    ASSERT_TRUE(p.waitForStarted());
    const QString priv = backing + QStringLiteral("/dest/priv");
    ASSERT_TRUE(WaitFor(p, [&] { return QFileInfo::exists(priv + QStringLiteral("/f001.txt")); }))
        << p.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(medium.Remount(), QString());
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(priv).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << std::oct << (st.st_mode & 07777);
    QDirIterator it(
        backing + QStringLiteral("/dest"), QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        ASSERT_EQ(::stat(QFile::encodeName(it.next()).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 077, 0u)
            << it.filePath().toStdString() << " " << std::oct << (st.st_mode & 07777);
    }
}

TEST_F(LvBenchTest, AStopOnAMediumThatSlowsDownEndsWithinABoundInTime)
{
    // A medium as a cheap stick whose cache filled: fast at first, then
    // 50 ms a call from when f00500.bin appears. SIGTERM 0.4 s after the
    // change ends the run within seconds, not after every file that waits:
    // one second of the medium's work, then what is left is removed, a few
    // calls a file. The bound leaves room for the restore's own calls after
    // the stop (the folders' times, about 3 s at this speed). What ends
    // under its name is whole; nothing hidden stays.
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    const QString src = Work.filePath(QStringLiteral("src"));
    const QStringList names = MakeSmallFiles(src, 2000);
    ASSERT_EQ(names.size(), 2000);
    const QString backing = Work.filePath(QStringLiteral("backing"));
    ASSERT_TRUE(QDir().mkpath(backing + QStringLiteral("/dest")));
    TFuseMount medium(backing,
        kStickLike + QStringList { QStringLiteral("--slow-ms=50"), QStringLiteral("--slow-on=f00500.bin") });
    LV_SKIP_WITHOUT_FUSE(medium);
    const QString dest = medium.File(QStringLiteral("dest"));

    QProcess p;
    p.start(lvbench(), { QStringLiteral("restore-dir"), src, dest });
    ASSERT_TRUE(p.waitForStarted());
    const bool slowed
        = WaitFor(p, [&] { return QFileInfo::exists(backing + QStringLiteral("/dest/d005/f00500.bin")); });
    ASSERT_TRUE(slowed) << p.readAllStandardError().toStdString();
    QThread::msleep(400);
    QElapsedTimer stop;
    stop.start();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    EXPECT_TRUE(p.waitForFinished(120000));
    const qint64 ms = stop.elapsed();
    std::printf("[   NOTE   ] ended %lld ms after SIGTERM\n", static_cast<long long>(ms));
    const QByteArray said = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << said.toStdString();
    EXPECT_LT(ms, 10000) << said.toStdString();
    // What the stop removed is left out, not failed.
    EXPECT_FALSE(said.contains("Operation canceled")) << said.toStdString();
    int named = 0;
    for (const QString& n : names)
        if (QFileInfo::exists(backing + QStringLiteral("/dest/") + n)) {
            ++named;
            EXPECT_EQ(ReadFileBytes(backing + QStringLiteral("/dest/") + n), ReadFileBytes(src + u'/' + n))
                << n.toStdString();
        }
    EXPECT_GE(named, 400);
    EXPECT_LT(named, names.size());
    EXPECT_EQ(Leftovers(backing, true), QStringList());
    EXPECT_EQ(Leftovers(backing, false), QStringList());
}

TEST_F(LvBenchTest, TwoSticksInOneRunOneFailingFailsOnlyItsOwnFiles)
{
    // One restore onto two exFAT sticks through FUSE, bound below the
    // destination (a/ and b/, in a mount namespace of the test's own), its
    // entries taking turns: the first stick's device fails writes mid-run,
    // the second is healthy. Only the first stick's files are error lines;
    // every file of the second is on it, whole, once it is mounted again.
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", WithoutLeakCheck());
    TFailingStick failing;
    if (!failing.Mounted())
        GTEST_SKIP() << failing.Why().toStdString();
    TStickMount healthy;
    LV_SKIP_WITHOUT_STICK(healthy);
    const QString zip = Work.filePath(QStringLiteral("two.zip"));
    const int files = 1500;
    ASSERT_EQ(RunTool(QStringLiteral("python3"),
                  { QStringLiteral("-c"),
                      QStringLiteral("import sys, zipfile\n"
                                     "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                     "    for i in range(int(sys.argv[2])):\n"
                                     "        for n in ('a/f%04d.bin' % i, 'b/g%04d.bin' % i):\n"
                                     "            z.writestr(zipfile.ZipInfo(n, (2001, 9, 9, 3, 46, 40)),\n"
                                     "                       ((n + ' ') * 400).encode()[:3000])\n"),
                      zip, QString::number(files) }),
        0);
    const auto entry = [](const QString& Name) { return (Name + u' ').repeated(400).toUtf8().left(3000); };
    const QString bad = failing.Path() + QStringLiteral("/dest");
    const QString good = healthy.File(QStringLiteral("dest"));
    ASSERT_TRUE(QDir().mkpath(bad) && QDir().mkpath(good));
    // The failing stick's folder holds its entries on blocks the device
    // keeps (as in the failing stick's test above): only the files fail.
    ASSERT_NO_FATAL_FAILURE(GrowFolder(bad, 2 * files));
    ASSERT_TRUE(QDir().mkpath(Dest + QStringLiteral("/a")) && QDir().mkpath(Dest + QStringLiteral("/b")));
    ASSERT_TRUE(failing.Fill(qint64(2) << 20));
    const char* const script = R"(
mount --bind "$2" "$1/a" && mount --bind "$3" "$1/b" || exit 97
"$4" restore "$5" "$1"
echo "status $?"
)";
    QProcess p;
    p.start(QStringLiteral("unshare"),
        { QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), QLatin1String(script),
            QStringLiteral("sh"), Dest, bad, good, lvbench(), zip });
    ASSERT_TRUE(p.waitForFinished(300000));
    const QByteArray out = p.readAllStandardOutput();
    const QByteArray said = p.readAllStandardError();
    if (!out.contains("status "))
        GTEST_SKIP() << "no mount namespace of the test's own: " << said.toStdString();
    EXPECT_TRUE(out.contains("\nstatus 1\n")) << out.toStdString() << said.toStdString();
    ASSERT_TRUE(failing.Fill(-1));
    QSet<QString> failed;
    static const QRegularExpression ownFile(QStringLiteral("a/f\\d{4}\\.bin"));
    for (const QByteArray& line : said.split('\n')) {
        if (line.contains("b/g"))
            ADD_FAILURE() << "the healthy stick's file failed: " << line.toStdString();
        if (const QRegularExpressionMatch m = ownFile.match(QString::fromUtf8(line)); m.hasMatch())
            failed.insert(m.captured(0));
    }
    EXPECT_GT(failed.size(), 0) << said.toStdString();
    static const QRegularExpression copied(QStringLiteral("\\d+ of \\d+ files"));
    std::printf("[   NOTE   ] %d files of the failing stick failed, %s\n", int(failed.size()),
        qPrintable(copied.match(QString::fromUtf8(out + said)).captured(0)));
    ASSERT_EQ(healthy.Remount(QString()), QString());
    int whole = 0;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("g%1.bin").arg(i, 4, 10, QLatin1Char('0'));
        const QByteArray data = ReadFileBytes(healthy.File(QStringLiteral("dest/") + name));
        whole += data == entry(QStringLiteral("b/") + name);
    }
    EXPECT_EQ(whole, files);
    EXPECT_EQ(
        AllEntries(healthy.File(QStringLiteral("dest"))).filter(QStringLiteral(".lvtmp-")), QStringList());
}
