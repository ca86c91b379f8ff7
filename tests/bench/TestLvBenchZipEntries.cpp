// `lvbench restore ARCHIVE DEST` (the zip page's classes) with archives as
// other tools make them: what an entry holds beyond its data (Unix modes,
// exact times, symbolic links), entries the reader does not unpack or whose
// headers disagree, and archives with bytes before or after them. Where it
// helps, the result is held against bsdtar's on the same archive.
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString benchProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/lvbench");
}

mode_t currentUmask()
{
    const mode_t m = ::umask(022);
    ::umask(m);
    return m;
}

// Archives written byte by byte or with Python's zipfile into argv[1]; each
// file's name says what it holds.
const char* const kArchives = R"(
import os, struct, sys, zipfile, zlib
d = sys.argv[1]

def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()

# entries: (name, data, central fields to lie about, local name)
def write(path, entries, prefix=b'', suffix=b''):
    body, cd = b'', b''
    for name, data, lie, lname in entries:
        c = deflate(data)
        crc = zlib.crc32(data)
        lname = lname or name
        local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x5621, crc, len(c), len(data),
                            len(lname), 0) + lname
        extra = b''
        csize = lie.get('csize', len(c))
        if csize >= 0xFFFFFFFF:
            extra = struct.pack('<HHQ', 1, 8, csize)
            csize = 0xFFFFFFFF
        cd += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x5621, lie.get('crc', crc),
                          csize, lie.get('usize', len(data)), len(name), len(extra), 0, 0, 0, 0,
                          len(body)) + name + extra
        body += local + c
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(entries), len(entries), len(cd), len(body), 0)
    open(path, 'wb').write(prefix + body + cd + end + suffix)

big = bytes(4 << 20)
write(d + '/lying.zip', [
    (b'good.txt', b'good', {}, None),
    (b'bomb.bin', big, {'csize': 10, 'usize': 4}, None),
    (b'renamed.txt', b'renamed', {}, b'other.txt'),
    (b'crc.txt', b'crc', {'crc': 1}, None)])
write(d + '/huge.zip', [
    (b'a.txt', b'a', {}, None),
    (b'two-gb.bin', b'b', {'csize': 0x7FFFFFF0}, None),
    (b'exabytes.bin', b'c', {'csize': 1 << 62}, None),
    (b'd.txt', b'd', {}, None)])
plain = [(b'one.txt', b'one', {}, None), (b'sub/two.txt', b'two', {}, None)]
write(d + '/padded.zip', plain, suffix=bytes(10240 - 200))
write(d + '/junk.zip', plain, suffix=b'some bytes appended later')
write(d + '/sfx.zip', plain, prefix=b'\x7fELF' + bytes(4000))

with zipfile.ZipFile(d + '/methods.zip', 'w') as z:
    z.writestr('a.txt', 'deflated', zipfile.ZIP_DEFLATED)
    z.writestr('b.bin', 'bzip2 ' * 100, zipfile.ZIP_BZIP2)
    z.writestr('c.txt', 'lzma ' * 100, zipfile.ZIP_LZMA)
    z.writestr('d.txt', 'stored', zipfile.ZIP_STORED)

with zipfile.ZipFile(d + '/names.zip', 'w') as z:
    for name in ('/tmp/x', 'ok.txt', 'up/../../y'):
        i = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
        i.create_system = 3
        z.writestr(i, 'content')
    i = zipfile.ZipInfo('zero.txt', (1980, 0, 0, 0, 0, 0))
    z.writestr(i, 'no time')
# A name in Latin-1 bytes, as a Unix archiver stores it (no UTF-8 flag).
b = bytearray(open(d + '/names.zip', 'rb').read())
b = b.replace(b'ok.txt', b'caf\xe9.t')
open(d + '/names.zip', 'wb').write(bytes(b))

# An exact time in the NTFS field (1 March 2021 12:34:57 UTC), the DOS time
# written in another zone.
ntfs_time = (1614602097 + 11644473600) * 10000000
ntfs = struct.pack('<HHIHHQQQ', 0x000a, 32, 0, 1, 24, ntfs_time, ntfs_time, ntfs_time)
with zipfile.ZipFile(d + '/ntfs.zip', 'w') as z:
    i = zipfile.ZipInfo('ntfs.txt', (2021, 3, 1, 21, 34, 56))
    i.extra = ntfs
    z.writestr(i, 'ntfs')
)";

class LvBenchZipEntries : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    const QString Dest = Work.filePath(QStringLiteral("dest"));
    const QString Src = Work.filePath(QStringLiteral("src"));

    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(Dest));
        ASSERT_TRUE(QDir().mkpath(Src));
    }

    void MakeArchives()
    {
        ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                      { QStringLiteral("-c"), QLatin1String(kArchives), Work.path() }),
            0);
    }

    // lvbench restore to its end: its exit code; Errors gets its standard
    // error. Tz: the time zone it runs in ('' the test's).
    int Restore(
        const QString& Zip, const QString& To, QByteArray* Errors = nullptr, const QString& Tz = QString())
    {
        QProcess p;
        if (!Tz.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("TZ"), Tz);
            p.setProcessEnvironment(env);
        }
        p.start(benchProgram(), { QStringLiteral("restore"), Zip, To });
        EXPECT_TRUE(p.waitForFinished(120000));
        if (Errors)
            *Errors = p.readAllStandardError();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The entries named in the error lines of Errors, in their order.
    static QStringList Refused(const QByteArray& Errors)
    {
        QStringList names;
        const QString prefix = QStringLiteral("Error restoring file: ");
        for (const QString& line : QString::fromUtf8(Errors).split(u'\n'))
            if (line.startsWith(prefix))
                names << line.mid(prefix.size());
        return names;
    }
};

// Every path below Dir as "path", "path/" for a folder, "path -> target"
// for a link, with the mode's permission bits.
QStringList Tree(const QString& Dir)
{
    QStringList lines;
    QDirIterator it(Dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st { };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        QString line = path.mid(Dir.size() + 1);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            line += QStringLiteral(" -> ") + QString::fromUtf8(target, n > 0 ? n : 0);
        } else {
            if (S_ISDIR(st.st_mode))
                line += u'/';
            line += QStringLiteral(" %1").arg(st.st_mode & 07777, 4, 8, QChar(u'0'));
        }
        lines << line;
    }
    lines.sort();
    return lines;
}

// Every file below Dir with its content.
QStringList AllFiles(const QString& Dir)
{
    QStringList lines;
    QDirIterator it(Dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        lines << path.mid(Dir.size() + 1) + QStringLiteral(" = ") + QString::fromUtf8(ReadFileBytes(path));
    }
    lines.sort();
    return lines;
}

} // namespace

TEST_F(LvBenchZipEntries, LocalHeadersThatDisagreeWithTheDirectoryAreOneErrorLineEach)
{
    // A directory of small sizes over local headers of the real ones would
    // get by the check of overlapping entries: such an entry, one whose
    // local name or CRC is another, is an error line; the others come.
    MakeArchives();
    QByteArray errors;
    EXPECT_EQ(Restore(Work.filePath(QStringLiteral("lying.zip")), Dest, &errors), 1);
    EXPECT_EQ(Refused(errors),
        (QStringList {
            QStringLiteral("bomb.bin"), QStringLiteral("renamed.txt"), QStringLiteral("crc.txt") }))
        << errors.toStdString();
    EXPECT_EQ(errors.count("Illegal file header"), 3) << errors.toStdString();
    EXPECT_EQ(AllEntries(Dest), QStringList { QStringLiteral("good.txt") });
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/good.txt")), QByteArray("good"));
}

TEST_F(LvBenchZipEntries, EntriesInMethodsThatAreNotReadAreOneErrorLineEach)
{
    MakeArchives();
    QByteArray errors;
    EXPECT_EQ(Restore(Work.filePath(QStringLiteral("methods.zip")), Dest, &errors), 1);
    EXPECT_EQ(Refused(errors), (QStringList { QStringLiteral("b.bin"), QStringLiteral("c.txt") }))
        << errors.toStdString();
    EXPECT_EQ(errors.count("Unsupported file format"), 2) << errors.toStdString();
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a.txt")), QByteArray("deflated"));
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/d.txt")), QByteArray("stored"));
    EXPECT_EQ(AllEntries(Dest), (QStringList { QStringLiteral("a.txt"), QStringLiteral("d.txt") }));
}

TEST_F(LvBenchZipEntries, AnEntryDeclaringMoreThanFollowsIsOneErrorLine)
{
    MakeArchives();
    QByteArray errors;
    EXPECT_EQ(Restore(Work.filePath(QStringLiteral("huge.zip")), Dest, &errors), 1);
    EXPECT_EQ(Refused(errors), (QStringList { QStringLiteral("two-gb.bin"), QStringLiteral("exabytes.bin") }))
        << errors.toStdString();
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a.txt")), QByteArray("a"));
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/d.txt")), QByteArray("d"));
    EXPECT_EQ(AllEntries(Dest), (QStringList { QStringLiteral("a.txt"), QStringLiteral("d.txt") }));
}

TEST_F(LvBenchZipEntries, ArchivesWithBytesBeforeOrAfterThemAreRestoredWhole)
{
    // Zero padding to a block, bytes appended, and a self-extractor whose
    // offsets count from the archive's own start: all of it restored, as
    // bsdtar restores it.
    MakeArchives();
    for (const char* name : { "padded.zip", "junk.zip", "sfx.zip" }) {
        SCOPED_TRACE(name);
        const QString dest = Work.filePath(QStringLiteral("out-") + QLatin1String(name));
        const QString peer = Work.filePath(QStringLiteral("bsdtar-") + QLatin1String(name));
        ASSERT_TRUE(QDir().mkpath(dest));
        ASSERT_TRUE(QDir().mkpath(peer));
        QByteArray errors;
        EXPECT_EQ(Restore(Work.filePath(QLatin1String(name)), dest, &errors), 0) << errors.toStdString();
        EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/one.txt")), QByteArray("one"));
        EXPECT_EQ(ReadFileBytes(dest + QStringLiteral("/sub/two.txt")), QByteArray("two"));
        if (QLatin1String(name) != QLatin1String("sfx.zip")) {
            // (bsdtar reads a zip from its first local header on: one with
            // data in front is not one for it.)
            ASSERT_EQ(RunTool(QStringLiteral("bsdtar"),
                          { QStringLiteral("-xf"), Work.filePath(QLatin1String(name)), QStringLiteral("-C"),
                              peer }),
                0);
            EXPECT_EQ(AllFiles(dest), AllFiles(peer));
        }
    }
}

TEST_F(LvBenchZipEntries, UnixModesComeBackLessTheUmaskWithoutSetuid)
{
    // Made by Info-ZIP's zip on this system: a key 0600, a script 0755, a
    // setuid program, a file 0640. They come back as bsdtar makes them for
    // a user: the permissions less the umask, never setuid, setgid or
    // sticky. An archive of DOS attributes only keeps the read-only rule.
    const struct {
        const char* Name;
        mode_t Mode;
    } files[]
        = { { "key", 0600 }, { "script", 0755 }, { "suid", 04755 }, { "shared", 0640 }, { "open", 0666 } };
    for (const auto& f : files) {
        const QString path = Src + u'/' + QLatin1String(f.Name);
        ASSERT_TRUE(WriteFileBytes(path, f.Name));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), f.Mode), 0);
    }
    const QString zip = Work.filePath(QStringLiteral("modes.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), zip, QStringLiteral("key"), QStringLiteral("script"),
                      QStringLiteral("suid"), QStringLiteral("shared"), QStringLiteral("open") },
                  Src),
        0);
    QByteArray errors;
    EXPECT_EQ(Restore(zip, Dest, &errors), 0) << errors.toStdString();
    const mode_t mask = currentUmask();
    for (const auto& f : files) {
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(Dest + u'/' + QLatin1String(f.Name)).constData(), &st), 0)
            << f.Name;
        EXPECT_EQ(st.st_mode & 07777, f.Mode & 0777 & ~mask) << f.Name;
    }
    const QString peer = Work.filePath(QStringLiteral("peer"));
    ASSERT_TRUE(QDir().mkpath(peer));
    ASSERT_EQ(
        RunTool(QStringLiteral("bsdtar"), { QStringLiteral("-xf"), zip, QStringLiteral("-C"), peer }), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(Tree(Dest), Tree(peer));
    }

    // DOS attributes only (made on Windows): read-only takes the write bits.
    const char* const dos = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, attr in (('ro.txt', 0x01), ('rw.txt', 0x20)):
        i = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
        i.create_system = 0
        i.external_attr = attr
        z.writestr(i, name)
)";
    const QString dosZip = Work.filePath(QStringLiteral("dos.zip"));
    ASSERT_EQ(
        RunTool(QStringLiteral("/usr/bin/python3"), { QStringLiteral("-c"), QLatin1String(dos), dosZip }), 0);
    const QString dosDest = Work.filePath(QStringLiteral("dos"));
    ASSERT_TRUE(QDir().mkpath(dosDest));
    EXPECT_EQ(Restore(dosZip, dosDest, &errors), 0) << errors.toStdString();
    EXPECT_EQ(QFileInfo(dosDest + QStringLiteral("/ro.txt")).permissions() & QFileDevice::WriteOwner, 0);
    EXPECT_NE(QFileInfo(dosDest + QStringLiteral("/rw.txt")).permissions() & QFileDevice::WriteOwner, 0);
}

TEST_F(LvBenchZipEntries, ExactTimesOfTheExtendedFieldsHoldInAnyTimeZone)
{
    // zip writes the extended timestamp (UT) beside a DOS time in the local
    // time of where it ran: made in UTC, restored in Tokyo, the file gets
    // its exact time, to the second, and "Only older" compares that one.
    const QString file = Src + QStringLiteral("/stamp.txt");
    ASSERT_TRUE(WriteFileBytes(file, "stamp"));
    const time_t exact = QDateTime(QDate(2022, 6, 1), QTime(8, 0, 7), QTimeZone::utc()).toSecsSinceEpoch();
    const timespec times[2] = { { exact, 0 }, { exact, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), times, 0), 0);
    const QString zip = Work.filePath(QStringLiteral("ut.zip"));
    QProcess zipper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    zipper.setProcessEnvironment(env);
    zipper.setWorkingDirectory(Src);
    zipper.start(QStringLiteral("zip"), { QStringLiteral("-q"), zip, QStringLiteral("stamp.txt") });
    ASSERT_TRUE(zipper.waitForFinished(60000));
    ASSERT_EQ(zipper.exitCode(), 0);
    MakeArchives();

    // A file at the target that is newer than the DOS time read in Tokyo
    // but older than the entry.
    const QString target = Dest + QStringLiteral("/stamp.txt");
    ASSERT_TRUE(WriteFileBytes(target, "older"));
    const timespec older[2] = { { exact - 3600, 0 }, { exact - 3600, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), older, 0), 0);
    const QString tokyo = QStringLiteral("Asia/Tokyo");
    QByteArray errors;
    EXPECT_EQ(Restore(zip, Dest, &errors, tokyo), 0) << errors.toStdString();
    EXPECT_EQ(ReadFileBytes(target), QByteArray("stamp"));
    EXPECT_EQ(QFileInfo(target).lastModified().toSecsSinceEpoch(), exact);

    // The NTFS field's time, where there is no extended timestamp.
    EXPECT_EQ(Restore(Work.filePath(QStringLiteral("ntfs.zip")), Dest, &errors, tokyo), 0)
        << errors.toStdString();
    EXPECT_EQ(QFileInfo(Dest + QStringLiteral("/ntfs.txt")).lastModified().toSecsSinceEpoch(), 1614602097);
}

TEST_F(LvBenchZipEntries, SymbolicLinksComeBackAsLinksAndNothingIsWrittenThroughThem)
{
    const QString outside = Work.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(WriteFileBytes(Src + QStringLiteral("/sub/f"), "f"));
    ASSERT_TRUE(QFile::link(QStringLiteral("sub/f"), Src + QStringLiteral("/inside")));
    ASSERT_TRUE(QFile::link(outside, Src + QStringLiteral("/absolute")));
    ASSERT_TRUE(QFile::link(QStringLiteral("../../outside"), Src + QStringLiteral("/sub/up")));
    ASSERT_TRUE(QFile::link(QStringLiteral("sub/f"), Src + QStringLiteral("/replaced")));
    ASSERT_TRUE(QFile::link(QStringLiteral("sub/f"), Src + QStringLiteral("/kept")));
    const QString zip = Work.filePath(QStringLiteral("links.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-qry"), zip, QStringLiteral("sub"), QStringLiteral("inside"),
                      QStringLiteral("absolute"), QStringLiteral("replaced"), QStringLiteral("kept") },
                  Src),
        0);
    // An existing file at a link's name follows the overwrite rule: an
    // older one is replaced, a newer one stays.
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/replaced"), "old"));
    const timespec old[2] = { { 978307200, 0 }, { 978307200, 0 } };
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(Dest + QStringLiteral("/replaced")).constData(), old, 0), 0);
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/kept"), "newer"));
    QByteArray errors;
    EXPECT_EQ(Restore(zip, Dest, &errors), 0) << errors.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(Dest + QStringLiteral("/inside")), Dest + QStringLiteral("/sub/f"));
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/inside")), QByteArray("f"));
    EXPECT_TRUE(QFileInfo(Dest + QStringLiteral("/absolute")).isSymLink());
    EXPECT_TRUE(QFileInfo(Dest + QStringLiteral("/sub/up")).isSymLink());
    EXPECT_TRUE(QFileInfo(Dest + QStringLiteral("/replaced")).isSymLink());
    EXPECT_FALSE(QFileInfo(Dest + QStringLiteral("/kept")).isSymLink());
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/kept")), QByteArray("newer"));
    // The same links as bsdtar makes.
    const QString peer = Work.filePath(QStringLiteral("peer"));
    ASSERT_TRUE(QDir().mkpath(peer));
    ASSERT_EQ(
        RunTool(QStringLiteral("bsdtar"), { QStringLiteral("-xf"), zip, QStringLiteral("-C"), peer }), 0);
    const auto links = [](const QString& Dir) {
        QStringList l = Tree(Dir).filter(QStringLiteral(" -> "));
        l.removeIf([](const QString& s) { return s.startsWith(QStringLiteral("kept")); });
        return l;
    };
    EXPECT_EQ(links(Dest), links(peer));
    EXPECT_EQ(links(Dest).size(), 4);

    // A link someone put at a link entry's name stays, as it would at a
    // file entry's name: older than the entry by its own time, which the
    // rule goes by, the entry is an error line.
    const QString again = Work.filePath(QStringLiteral("again"));
    ASSERT_TRUE(QDir().mkpath(again));
    ASSERT_TRUE(QFile::link(QStringLiteral("nowhere"), again + QStringLiteral("/inside")));
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(again + QStringLiteral("/inside")).constData(), old,
                  AT_SYMLINK_NOFOLLOW),
        0);
    EXPECT_EQ(Restore(zip, again, &errors), 1);
    EXPECT_EQ(Refused(errors), QStringList { QStringLiteral("inside") }) << errors.toStdString();
    EXPECT_EQ(
        QFileInfo(again + QStringLiteral("/inside")).symLinkTarget(), again + QStringLiteral("/nowhere"));
    EXPECT_TRUE(QFileInfo(again + QStringLiteral("/replaced")).isSymLink());

    // A link entry, then an entry below it: nothing goes through the link,
    // neither in the run that made it nor in a later one.
    const char* const evil = R"(
import stat, sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    i = zipfile.ZipInfo('a', (2020, 1, 1, 0, 0, 0))
    i.create_system = 3
    i.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(i, sys.argv[2])
    z.writestr(zipfile.ZipInfo('a/evil', (2020, 1, 1, 0, 0, 0)), 'evil')
with zipfile.ZipFile(sys.argv[3], 'w') as z:
    z.writestr(zipfile.ZipInfo('a/evil', (2020, 1, 1, 0, 0, 0)), 'evil')
)";
    const QString evilZip = Work.filePath(QStringLiteral("evil.zip"));
    const QString laterZip = Work.filePath(QStringLiteral("later.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  { QStringLiteral("-c"), QLatin1String(evil), evilZip, outside, laterZip }),
        0);
    const QString evilDest = Work.filePath(QStringLiteral("evil"));
    ASSERT_TRUE(QDir().mkpath(evilDest));
    EXPECT_EQ(Restore(evilZip, evilDest, &errors), 1);
    EXPECT_EQ(Refused(errors), QStringList { QStringLiteral("a/evil") }) << errors.toStdString();
    EXPECT_EQ(QFile::symLinkTarget(evilDest + QStringLiteral("/a")), outside);
    EXPECT_EQ(Restore(laterZip, evilDest, &errors), 1);
    EXPECT_EQ(Refused(errors), QStringList { QStringLiteral("a/evil") }) << errors.toStdString();
    EXPECT_TRUE(errors.contains("symbolic link")) << errors.toStdString();
    EXPECT_TRUE(AllEntries(outside).isEmpty());
}

TEST_F(LvBenchZipEntries, NamesTimesAndRefusalsAsTheArchiveHasThem)
{
    // A refused name is named as stored; a Unix name that is no UTF-8 is
    // made with its bytes; a DOS time of zeros is 1 January 1980.
    MakeArchives();
    QByteArray errors;
    EXPECT_EQ(Restore(Work.filePath(QStringLiteral("names.zip")), Dest, &errors), 1);
    EXPECT_EQ(Refused(errors), (QStringList { QStringLiteral("/tmp/x"), QStringLiteral("up/../../y") }))
        << errors.toStdString();
    EXPECT_FALSE(errors.contains("Timestamp")) << errors.toStdString();
    // (A QString cannot name the file: it is looked at with its bytes.)
    struct stat st { };
    EXPECT_EQ(::stat((QFile::encodeName(Dest) + "/caf\xe9.t").constData(), &st), 0);
    EXPECT_EQ(st.st_size, 7);
    // (Nor can the temporary folder's removal name it.)
    ::unlink((QFile::encodeName(Dest) + "/caf\xe9.t").constData());
    const QString zero = Dest + QStringLiteral("/zero.txt");
    EXPECT_EQ(ReadFileBytes(zero), QByteArray("no time"));
    EXPECT_EQ(QFileInfo(zero).lastModified(), QDateTime(QDate(1980, 1, 1), QTime(0, 0)));
}
