#include "FileNames.h"
#include "SafeFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(FileNames, EveryByteStringComesBackAsItWent)
{
    const QByteArray names[] = {
        "plain.txt",
        "gr\xc3\xbc\xc3\x9f"
        "e",
        "bad\xff\xfename", "\x80", "cut\xe2\x82", "overlong\xc0\xaf", "surrogate\xed\xa0\x80",
        "beyond\xf4\x90\x80\x80", "emoji\xf0\x9f\x98\x80\xff",
        "\xed\xb2\x80", // what an escaped byte would look like in UTF-8
    };
    for (const QByteArray& n : names) {
        const QString s = DecodeFileName(n);
        EXPECT_EQ(EncodeFileName(s), n) << n.toHex().toStdString();
        // Valid UTF-8 reads as QFile reads it.
        if (QString::fromUtf8(n).toUtf8() == n) {
            EXPECT_EQ(s, QFile::decodeName(n));
        }
    }
    // Two names that differ only in a byte that is not UTF-8 stay two names.
    EXPECT_NE(DecodeFileName("a\xff"), DecodeFileName("a\xfe"));
}

namespace {

// Made and looked at by the bytes of its name, never through the toolkit.
void writeRaw(const QByteArray& Path, const QByteArray& Data)
{
    const int fd = ::open(Path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << Path.toStdString();
    ASSERT_EQ(::write(fd, Data.constData(), size_t(Data.size())), Data.size());
    ::close(fd);
}

QByteArray readRaw(const QByteArray& Path)
{
    QByteArray data;
    const int fd = ::open(Path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "<missing>";
    char buf[256];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        data.append(buf, n);
    ::close(fd);
    return data;
}

bool rawExists(const QByteArray& Path)
{
    struct stat st { };
    return ::lstat(Path.constData(), &st) == 0;
}

} // namespace

// Every door of FileNames under a folder whose name holds bytes that are
// not UTF-8 (a Latin-1 "é" and a byte no encoding uses): each reaches that
// very entry, never a look-alike with U+FFFD in its name.
TEST(FileNames, EveryDoorReachesANameThatIsNotUtf8)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    char* real = ::realpath(QFile::encodeName(tmp.path()).constData(), nullptr);
    const QByteArray root = real;
    std::free(real);
    const QByteArray dir = root + "/caf\xE9 \xFF";
    ASSERT_EQ(::mkdir(dir.constData(), 0700), 0);
    ASSERT_EQ(::mkdir((dir + "/sub\xE9").constData(), 0700), 0);
    writeRaw(dir + "/file\xFF", "data");
    ASSERT_EQ(::symlink("file\xFF", (dir + "/link\xE9").constData()), 0);
    ASSERT_EQ(::symlink("gone\xFF", (dir + "/dangling\xE9").constData()), 0);
    const QString d = DecodeFileName(dir);
    const auto name = [&](const QByteArray& Rel) { return DecodeFileName(dir + '/' + Rel); };

    // Canonical names: a link resolved, "." and ".." too; nothing for a
    // dangling link or a missing name.
    EXPECT_EQ(CanonicalName(name("link\xE9")), name("file\xFF"));
    EXPECT_EQ(CanonicalName(name("sub\xE9/../sub\xE9/.")), name("sub\xE9"));
    EXPECT_TRUE(CanonicalName(name("dangling\xE9")).isEmpty());
    EXPECT_TRUE(CanonicalName(name("missing\xE9")).isEmpty());

    // The listing: every entry, what it is, sorted by name.
    const QList<TDirEntry> entries = DirEntries(d);
    QStringList names;
    for (const TDirEntry& e : entries)
        names << e.Name;
    EXPECT_EQ(names,
        (QStringList { name("dangling\xE9").mid(d.size() + 1), name("file\xFF").mid(d.size() + 1),
            name("link\xE9").mid(d.size() + 1), name("sub\xE9").mid(d.size() + 1) }));
    EXPECT_EQ(DirNames(d), names);
    ASSERT_EQ(entries.size(), 4);
    EXPECT_TRUE(entries[0].Link && !entries[0].File && !entries[0].Dir);
    EXPECT_TRUE(entries[1].File && !entries[1].Link && entries[1].Size == 4);
    EXPECT_TRUE(entries[2].File && entries[2].Link);
    EXPECT_TRUE(entries[3].Dir && !entries[3].Link);
    int error = -1;
    EXPECT_TRUE(DirEntries(name("missing\xE9"), false, &error).isEmpty());
    EXPECT_EQ(error, ENOENT);

    // Looked at with and without following a link.
    struct TLook {
        const char* Rel;
        bool Exists, Entry, Link, Dir, File;
    };
    const TLook looks[] = {
        { "file\xFF", true, true, false, false, true },
        { "link\xE9", true, true, true, false, true },
        { "dangling\xE9", false, true, true, false, false },
        { "sub\xE9", true, true, false, true, false },
        { "missing\xE9", false, false, false, false, false },
    };
    for (const TLook& l : looks) {
        SCOPED_TRACE(QByteArray(l.Rel).toHex().toStdString());
        EXPECT_EQ(NameExists(name(l.Rel)), l.Exists);
        EXPECT_EQ(EntryExists(name(l.Rel)), l.Entry);
        EXPECT_EQ(IsLinkName(name(l.Rel)), l.Link);
        EXPECT_EQ(IsDirName(name(l.Rel)), l.Dir);
        EXPECT_EQ(IsFileName(name(l.Rel)), l.File);
    }
    EXPECT_EQ(FileNameSize(name("link\xE9")), 4);
    EXPECT_EQ(FileNameSize(name("missing\xE9")), -1);
    struct stat st { };
    ASSERT_EQ(::stat((dir + "/file\xFF").constData(), &st), 0);
    EXPECT_EQ(FileNameTime(name("file\xFF")).toSecsSinceEpoch(), qint64(st.st_mtim.tv_sec));
    EXPECT_FALSE(FileNameTime(name("missing\xE9")).isValid());

    // Read whole, through the link too; a link refused where asked.
    QByteArray data;
    EXPECT_EQ(ReadFileName(name("file\xFF"), data), 0);
    EXPECT_EQ(data, "data");
    EXPECT_EQ(ReadFileName(name("link\xE9"), data), 0);
    EXPECT_EQ(data, "data");
    EXPECT_EQ(ReadFileName(name("link\xE9"), data, 1 << 20, O_NOFOLLOW), ELOOP);
    EXPECT_EQ(ReadFileName(name("file\xFF"), data, 3), EFBIG);
    EXPECT_EQ(ReadFileName(name("sub\xE9"), data), EINVAL);
    EXPECT_EQ(ReadFileName(name("missing\xE9"), data), ENOENT);

    // Written: a new file, appended to, replaced.
    {
        QFile f;
        ASSERT_EQ(OpenFileName(f, name("new\xE9"), QIODevice::WriteOnly), 0);
        EXPECT_EQ(f.write("one"), 3);
    }
    {
        QFile f;
        ASSERT_EQ(OpenFileName(f, name("new\xE9"), QIODevice::Append), 0);
        EXPECT_EQ(f.write("two"), 3);
    }
    EXPECT_EQ(readRaw(dir + "/new\xE9"), "onetwo");
    {
        QFile f;
        EXPECT_EQ(OpenFileName(f, name("new\xE9"), QIODevice::WriteOnly | QIODevice::NewOnly), EEXIST);
        ASSERT_EQ(OpenFileName(f, name("new\xE9"), QIODevice::WriteOnly), 0);
        EXPECT_EQ(f.write("3"), 1);
    }
    EXPECT_EQ(readRaw(dir + "/new\xE9"), "3");
    EXPECT_EQ(SafeFile::WriteFileSafely(name("safe\xFF"), "whole"), 0);
    EXPECT_EQ(readRaw(dir + "/safe\xFF"), "whole");

    // Removed: the link, not what it leads to; a folder only when empty.
    EXPECT_EQ(RemoveName(name("link\xE9")), 0);
    EXPECT_FALSE(rawExists(dir + "/link\xE9"));
    EXPECT_TRUE(rawExists(dir + "/file\xFF"));
    EXPECT_EQ(RemoveName(name("dangling\xE9")), 0);
    EXPECT_FALSE(rawExists(dir + "/dangling\xE9"));
    EXPECT_EQ(RemoveName(name("missing\xE9")), ENOENT);
    writeRaw(dir + "/sub\xE9/x", "x");
    EXPECT_EQ(RemoveDirName(name("sub\xE9")), ENOTEMPTY);
    EXPECT_EQ(RemoveName(name("sub\xE9/x")), 0);
    EXPECT_EQ(RemoveDirName(name("sub\xE9")), 0);
    EXPECT_FALSE(rawExists(dir + "/sub\xE9"));

    // Made absolute against a current folder whose name holds such bytes.
    const QString before = CurrentDirName();
    ASSERT_EQ(::chdir(dir.constData()), 0);
    EXPECT_EQ(AbsoluteName(QStringLiteral("a/../b")), d + QStringLiteral("/b"));
    EXPECT_EQ(AbsoluteName(QStringLiteral("/x/./y")), QStringLiteral("/x/y"));
    EXPECT_EQ(AbsoluteName(QString()), QString());
    ASSERT_EQ(::chdir(EncodeFileName(before).constData()), 0);
    // By the bytes of the names: the temporary folder's removal cannot.
    std::filesystem::remove_all(dir.toStdString());
}

// A file dialog starts at the nearest folder above one whose name it cannot
// show; every other folder as it is.
TEST(FileNames, FileDialogsStartAtTheNearestFolderTheyCanShow)
{
    const struct {
        QByteArray Folder;
        QByteArray Shown;
    } cases[] = {
        { "/home/caf\xE9 home/Documents", "/home" },
        { "/home/ann/caf\xE9", "/home/ann" },
        { "/caf\xE9", "/" },
        { "caf\xE9/x", "" },
        { "/home/caf\xC3\xA9 home/Documents", "/home/caf\xC3\xA9 home/Documents" },
        { "/home/emoji\xF0\x9F\x98\x80", "/home/emoji\xF0\x9F\x98\x80" },
        { "", "" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder.toStdString());
        EXPECT_EQ(FileDialogFolder(DecodeFileName(c.Folder)), DecodeFileName(c.Shown));
    }
}
