// lvbench as a child process, as a user or a script runs it: archives are
// restored whole or not at all, links in the destination are never written
// through, and signals and file-size limits end a restore without leaving
// anything half-written behind.
#include "StickMount.h"
#include "TestSupport.h"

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
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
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

TEST_F(LvBenchTest, AnArchiveIsRestoredWholeOrNotAtAll)
{
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a.txt"), "old a"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/dir/b.txt"), "old b"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/file"), "a file"));
    const QString outside = Work.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/x"), "outside"));
    ASSERT_TRUE(QFile::link(outside, Dest + QStringLiteral("/link")));
    const QStringList before = Snapshot(Dest);

    struct TCase {
        const char* What;
        QStringList Entries;
        const char* Says = nullptr;
    };
    const TCase cases[] = {
        { "the same name twice", { "a.txt=new a", "dir/b.txt=new b", "c.txt=1", "c.txt=2" } },
        { "names that are the same once made safe",
            { "a.txt=new a", "dir/b.txt=new b", "x/./y=1", "x/y=2" } },
        { "a target that is a folder", { "a.txt=new a", "dir/b.txt=new b", "dir=3" } },
        { "a target below a file", { "a.txt=new a", "dir/b.txt=new b", "file/inner=4" } },
        { "a symbolic link on the way", { "a.txt=new a", "dir/b.txt=new b", "link/x=5" } },
        { "a file and a folder of one name", { "a.txt=new a", "dir/b.txt=new b", "x=6", "x/y=7" },
            "A file and a folder have the same name in the zip archive" },
    };
    // A good archive replaces and adds.
    const QString good = Work.filePath(QStringLiteral("good.zip"));
    QList<QStringList> archives { { good, QStringLiteral("a.txt=new a"), QStringLiteral("dir/b.txt=new b"),
        QStringLiteral("new/deep/c.txt=c"), QStringLiteral("empty/=") } };
    for (const TCase& c : cases)
        archives << (QStringList { Work.filePath(QStringLiteral("case%1.zip").arg(archives.size())) }
            + c.Entries);
    MakeArchives(archives);
    int n = 0;
    for (const TCase& c : cases) {
        const QString zip = Work.filePath(QStringLiteral("case%1.zip").arg(++n));
        QByteArray errors;
        EXPECT_EQ(Run({ QStringLiteral("restore"), zip, Dest }, &errors), 1) << c.What;
        EXPECT_FALSE(errors.isEmpty()) << c.What;
        if (c.Says) {
            EXPECT_TRUE(errors.contains(c.Says)) << c.What << ": " << errors.toStdString();
        }
        EXPECT_EQ(Snapshot(Dest), before) << c.What << ": " << errors.toStdString();
        EXPECT_EQ(AllEntries(outside), QStringList { QStringLiteral("x") }) << c.What;
    }

    // The good one; nothing of the restore is left.
    EXPECT_EQ(Run({ QStringLiteral("restore"), good, Dest }), 0);
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a.txt")), "new a");
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/dir/b.txt")), "new b");
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/new/deep/c.txt")), "c");
    EXPECT_TRUE(QFileInfo(Dest + QStringLiteral("/empty")).isDir());
    EXPECT_EQ(AllEntries(Dest),
        (QStringList { QStringLiteral("a.txt"), QStringLiteral("dir"), QStringLiteral("empty"),
            QStringLiteral("file"), QStringLiteral("link"), QStringLiteral("new") }));
}

// Many small entries, each with its own time, some read-only; a copy of the
// archive whose entry near the end is damaged.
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
    info = z.getinfo('d5/f590.txt')
start = info.header_offset + 30 + len(info.filename) + len(info.extra)
for k in range(min(info.compress_size, 8)):
    data[start + k] ^= 0x55
open(bad, 'wb').write(bytes(data))
)";

TEST_F(LvBenchTest, ManyEntriesRestoreWithTheirTimesOrNotAtAll)
{
    const QString good = Work.filePath(QStringLiteral("many.zip"));
    const QString bad = Work.filePath(QStringLiteral("damaged.zip"));
    ASSERT_EQ(
        RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), QLatin1String(kManyEntries), good, bad }),
        0);
    // One target is there already: the damaged archive keeps it, and the
    // files it placed at new targets before the damage are gone again.
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/d2/f250.txt"), "old"));
    const QStringList before = Snapshot(Dest);
    QByteArray errors;
    EXPECT_EQ(Run({ QStringLiteral("restore"), bad, Dest }, &errors), 1);
    EXPECT_FALSE(errors.isEmpty());
    EXPECT_EQ(Snapshot(Dest), before) << errors.toStdString();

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
    // Again onto what the first run left: the first of each pair replaces
    // its old copy, the second is still an error.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        QByteArray errors;
        EXPECT_EQ(Run({ QStringLiteral("restore"), zip, dest }, &errors), 1);
        EXPECT_TRUE(errors.contains("\"x.txt\"")) << errors.toStdString();
        EXPECT_TRUE(errors.contains("\"D/k\"")) << errors.toStdString();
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
    const QStringList before = Snapshot(Dest);

    for (const QString& source : { gz, zip }) {
        for (const int sig : { SIGINT, SIGTERM, SIGHUP }) {
            QProcess p;
            p.start(lvbench(), { QStringLiteral("restore"), QStringLiteral("--progress"), source, Dest });
            ASSERT_TRUE(p.waitForStarted());
            bool progress = false;
            while (!progress && p.waitForReadyRead(60000))
                progress = p.readAllStandardOutput().contains("progress ");
            ASSERT_TRUE(progress) << p.readAllStandardError().toStdString();
            ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), sig), 0);
            ASSERT_TRUE(p.waitForFinished(60000));
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << sig;
            EXPECT_EQ(p.exitCode(), 128 + sig) << source.toStdString();
            EXPECT_EQ(Snapshot(Dest), before) << source.toStdString() << " " << sig;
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

// The private folder of a run in Dir, '' when there is none.
QString StageIn(const QString& Dir)
{
    const QStringList stages = AllEntries(Dir).filter(QStringLiteral(".lvrestore-"));
    return stages.isEmpty() ? QString() : Dir + u'/' + stages.first();
}

TEST_F(LvBenchTest, AFileAnotherProgramSavesWhileTheArchiveRestoresSurvivesAFailureOrAStop)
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
        QFile::remove(a);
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
        EXPECT_EQ(p.exitCode(), stop ? 128 + SIGTERM : 1);
        // The editor's file stays; what the run made of its own is gone.
        EXPECT_EQ(ReadFileBytes(a), "the editor's a");
        EXPECT_EQ(AllEntries(Dest), QStringList { QStringLiteral("a.txt") });
    }
}

TEST_F(LvBenchTest, ASignalDuringTheFinalMovesPutsEveryFileBackAndEndsAsStopped)
{
    // Every entry replaces a file: the moves at the end take a while.
    const QString zip = Work.filePath(QStringLiteral("many.zip"));
    QStringList entries { zip };
    for (int i = 0; i < 600; ++i) {
        const QString name = QStringLiteral("d%1/f%2.txt").arg(i / 100).arg(i, 3, 10, QLatin1Char('0'));
        entries << name + QStringLiteral("=new ") + QString::number(i);
        ASSERT_TRUE(WriteFileBytes(Dest + u'/' + name, "old " + QByteArray::number(i)));
    }
    MakeArchives({ entries });
    const QStringList before = Snapshot(Dest);
    const QString other = Work.filePath(QStringLiteral("other.zip"));
    MakeArchives({ { other, QStringLiteral("other.txt=other"), QStringLiteral("d0/x.txt=x") } });

    for (const int sig : { SIGTERM, SIGKILL }) {
        SCOPED_TRACE(sig);
        QProcess p;
        p.start(lvbench(), { QStringLiteral("restore"), zip, Dest });
        ASSERT_TRUE(p.waitForStarted());
        // The first file it replaces is new: the moves have begun.
        const auto begun = [&] { return ReadFileBytes(Dest + QStringLiteral("/d0/f000.txt")) == "new 0"; };
        ASSERT_TRUE(WaitFor(p, begun)) << p.readAllStandardError().toStdString();
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), SIGSTOP), 0);
        if (ReadFileBytes(Dest + QStringLiteral("/d5/f599.txt")) == "new 599") {
            ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
            p.waitForFinished();
            GTEST_SKIP() << "the moves were over before the signal could come (a disk that takes no time)";
        }
        ::kill(static_cast<pid_t>(p.processId()), sig);
        ::kill(static_cast<pid_t>(p.processId()), SIGCONT);
        ASSERT_TRUE(p.waitForFinished(60000));
        const QByteArray out = p.readAllStandardOutput();
        if (sig == SIGTERM) {
            // Stopped as a cancel stops it: every old file is back, no
            // success is claimed.
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(p.exitCode(), 128 + SIGTERM);
            EXPECT_FALSE(out.contains("bytes in")) << out.toStdString();
            EXPECT_EQ(Snapshot(Dest), before);
            continue;
        }
        // Killed: the next run into the destination removes what it left;
        // each file is the old or the new one.
        EXPECT_NE(Snapshot(Dest), before);
        QByteArray errors;
        EXPECT_EQ(Run({ QStringLiteral("restore"), other, Dest }, &errors), 0) << errors.toStdString();
        EXPECT_TRUE(errors.contains("An unfinished restore into")) << errors.toStdString();
        EXPECT_TRUE(StageIn(Dest).isEmpty());
        QFile::remove(Dest + QStringLiteral("/other.txt"));
        QFile::remove(Dest + QStringLiteral("/d0/x.txt"));
        const QStringList after = Snapshot(Dest);
        ASSERT_EQ(after.size(), before.size());
        for (qsizetype i = 0; i < after.size(); ++i) {
            QString old = before[i];
            EXPECT_TRUE(after[i] == before[i]
                || after[i] == old.replace(QStringLiteral("= old"), QStringLiteral("= new")))
                << after[i].toStdString();
        }
        for (int i = 0; i < 600; ++i)
            ASSERT_TRUE(WriteFileBytes(
                Dest + QStringLiteral("/d%1/f%2.txt").arg(i / 100).arg(i, 3, 10, QLatin1Char('0')),
                "old " + QByteArray::number(i)));
    }
}

// The records of runs in the user's state folder.
QStringList RunRecords()
{
    return AllEntries(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/lorvansafe/runs"));
}

// What a run leaves only while it works, anywhere below Dir.
QStringList Leftovers(const QString& Dir)
{
    QStringList found;
    QDirIterator it(Dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString name = it.next().mid(Dir.size() + 1);
        const QString last = name.mid(name.lastIndexOf(u'/') + 1);
        if (last.startsWith(QLatin1String(".lvrestore-")) || last.startsWith(QLatin1String(".lvtmp-"))
            || last.startsWith(QLatin1String(".lvold-")))
            found << name;
    }
    return found;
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

QString StraceMissing();

// LeakSanitizer cannot work in a process traced by strace: the runs that
// strace starts go without it (the same runs are checked untraced).
QString withoutLeakCheck()
{
    const QString old = qEnvironmentVariable("ASAN_OPTIONS");
    return old.isEmpty() ? QStringLiteral("detect_leaks=0") : old + QStringLiteral(":detect_leaks=0");
}

TEST_F(LvBenchTest, RestoresSideBySideIntoOneFolderAllSucceed)
{
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", withoutLeakCheck());
    // Each run's recovery looks at the destination while the others make
    // their stages.
    QList<QStringList> archives;
    QStringList zips;
    for (const char* n : { "a", "b", "c", "d" }) {
        const QString name = QLatin1String(n);
        zips << Work.filePath(name + QStringLiteral(".zip"));
        archives << QStringList { zips.last(), name + QStringLiteral("0=") + name,
            name + QStringLiteral("1=") + name, QStringLiteral("s/") + name + QStringLiteral("2=") + name };
    }
    MakeArchives(archives);
    // Where strace can, the first run's locks wait a moment each (fault
    // injection): the others' recoveries then surely look in between.
    const bool slowLocks = StraceMissing().isEmpty();
    for (int round = 0; round < 40; ++round) {
        std::vector<std::unique_ptr<QProcess>> runs;
        for (const QString& zip : std::as_const(zips)) {
            runs.push_back(std::make_unique<QProcess>());
            const QStringList args { QStringLiteral("restore"), zip, Dest };
            if (slowLocks && runs.size() == 1)
                runs.back()->start(QStringLiteral("strace"),
                    QStringList { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                        QStringLiteral("/dev/null"), QStringLiteral("-e"), QStringLiteral("trace=flock"),
                        QStringLiteral("-e"), QStringLiteral("inject=flock:delay_enter=150000"), lvbench() }
                        + args);
            else
                runs.back()->start(lvbench(), args);
        }
        for (const auto& p : runs) {
            ASSERT_TRUE(p->waitForFinished(60000));
            ASSERT_EQ(p->exitCode(), 0) << round << p->readAllStandardError().toStdString();
        }
    }
    EXPECT_TRUE(Leftovers(Dest).isEmpty()) << Leftovers(Dest).join(u' ').toStdString();
    EXPECT_TRUE(RunRecords().isEmpty());
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/s/d2")), "d");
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
    QByteArray errors;
    ASSERT_EQ(Run({ QStringLiteral("restore"), zip, dest }, &errors), 0) << errors.toStdString();
    EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/old.txt")), "new");
    const QDateTime fresh = QFileInfo(dest + QStringLiteral("/fresh.txt")).lastModified();
    // The entry's time, not the moment of the restore.
    EXPECT_GT(fresh.secsTo(QDateTime::currentDateTime()), 3600 * 24 * 300);
    EXPECT_EQ(QFileInfo(dest + QStringLiteral("/old.txt")).lastModified(), fresh);
}

// How a run is killed at a system call: strace's fault injection.
QString StraceMissing()
{
    QByteArray out;
    if (RunTool(QStringLiteral("strace"),
            { QStringLiteral("-f"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-e"),
                QStringLiteral("inject=getppid:error=EPERM"), QStringLiteral("true") },
            QString(), &out)
        != 0)
        return QStringLiteral("strace cannot trace or inject here: ") + QString::fromLocal8Bit(out);
    return QString();
}

struct TKillMedium {
    const char* What;
    std::optional<TStickFs> Fs;
};

// A destination of old files, and what the killed run restores there: "new"
// the archive's or backup folder's files, "old" what is there before.
class TKillTable {
public:
    QString Dest;
    QStringList Names { QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("n0.txt"),
        QStringLiteral("s/n1.txt") };
    // f0 and f1 exist; n0 and s/n1 are new.
    bool Exists(const QString& Name) const { return Name.startsWith(u'f'); }
    QByteArray Old(const QString& Name) const { return "old " + Name.toUtf8(); }
    QByteArray New(const QString& Name) const { return "new " + Name.toUtf8(); }

    bool Reset() const
    {
        QDir(Dest).removeRecursively();
        for (const QString& n : Names) {
            if (!Exists(n))
                continue;
            if (!WriteFileBytes(Dest + u'/' + n, Old(n)))
                return false;
            QFile f(Dest + u'/' + n);
            // Older than the backup: restore-dir replaces it.
            if (!f.open(QIODevice::ReadWrite)
                || !f.setFileTime(
                    QDateTime(QDate(2001, 1, 1), QTime(0, 0)), QFileDevice::FileModificationTime))
                return false;
        }
        return QDir().mkpath(Dest);
    }
};

// The calls of each kind that a run traced into Log makes once it has begun
// its record, as ordinals for strace's "when" (counted per thread).
QMap<QString, QList<int>> CallsToKill(const QString& Log, const QStringList& Kinds)
{
    QMap<QString, QList<int>> result;
    QHash<QString, QHash<QString, int>> counts;
    bool begun = false;
    for (const QByteArray& raw : ReadFileBytes(Log).split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype space = line.indexOf(u' ');
        if (space < 0)
            continue;
        const QString pid = line.left(space);
        const QString call = line.mid(space + 1).trimmed();
        if (call.contains(QLatin1String("lorvansafe/runs")))
            begun = true;
        for (const QString& k : Kinds) {
            if (!call.startsWith(k + u'('))
                continue;
            const int n = ++counts[pid][k];
            if (begun && !result[k].contains(n))
                result[k] << n;
        }
    }
    return result;
}

TEST_F(LvBenchTest, AKillAtAnyCallOfTheCommitLeavesEveryFileWholeAndTheNextRunCleansUp)
{
    const ScopedEnv noLeakCheck("ASAN_OPTIONS", withoutLeakCheck());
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
        QStringLiteral("mkdirat"), QStringLiteral("fsync") };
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
            const QMap<QString, QList<int>> calls = CallsToKill(log, kinds);
            int kills = 0;
            for (auto it = calls.constBegin(); it != calls.constEnd(); ++it) {
                for (const int n : it.value()) {
                    SCOPED_TRACE(QStringLiteral("%1 #%2").arg(it.key()).arg(n).toStdString());
                    ASSERT_TRUE(table.Reset());
                    RunTool(QStringLiteral("strace"),
                        QStringList { QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"),
                            QStringLiteral("/dev/null"), QStringLiteral("-e"),
                            QStringLiteral("trace=") + it.key(), QStringLiteral("-e"),
                            QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(it.key()).arg(n) }
                            + QStringList { lvbench() } + args);
                    ++kills;
                    const bool recorded = !RunRecords().isEmpty();
                    // The next run into the destination.
                    QByteArray errors;
                    ASSERT_EQ(Run({ QStringLiteral("restore"), other, table.Dest }, &errors), 0)
                        << errors.toStdString();
                    // fusefat keeps no permissions: that warning is true.
                    QStringList lines = QString::fromUtf8(errors).trimmed().split(u'\n', Qt::SkipEmptyParts);
                    lines.removeIf([](const QString& L) {
                        return L.contains(QLatin1String("Attributes could not be set"));
                    });
                    const QString said = lines.join(u'\n');
                    if (recorded)
                        EXPECT_TRUE(
                            said.startsWith(QStringLiteral("An unfinished restore into \"%1\" was cleaned up")
                                                .arg(table.Dest)))
                            << said.toStdString();
                    else
                        EXPECT_TRUE(said.isEmpty()) << said.toStdString();
                    EXPECT_EQ(said.count(u'\n'), 0) << said.toStdString();
                    EXPECT_TRUE(RunRecords().isEmpty());
                    EXPECT_TRUE(Leftovers(table.Dest).isEmpty())
                        << Leftovers(table.Dest).join(u' ').toStdString();
                    for (const QString& n : table.Names) {
                        const QString path = table.Dest + u'/' + n;
                        if (!table.Exists(n) && !QFileInfo::exists(path))
                            continue;
                        const QByteArray now = ReadFileBytes(path);
                        EXPECT_TRUE(now == table.Old(n) || now == table.New(n))
                            << n.toStdString() << ": " << now.toStdString();
                    }
                    QStringList expected { QStringLiteral("other.txt") };
                    for (const QString& n : table.Names)
                        if (QFileInfo::exists(table.Dest + u'/' + n))
                            expected << n.section(u'/', 0, 0);
                    expected.removeDuplicates();
                    expected.sort();
                    QStringList present = AllEntries(table.Dest);
                    // A folder made for a new file may stay empty.
                    present.removeAll(QStringLiteral("s"));
                    expected.removeAll(QStringLiteral("s"));
                    EXPECT_EQ(present, expected);
                    if (HasFailure())
                        return;
                }
            }
            EXPECT_GT(kills, 10);
        }
    }
}

} // namespace
