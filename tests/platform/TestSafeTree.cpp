#include "SafeTree.h"

#include "SafeFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

using namespace SafeTree;

namespace {

QByteArray enc(const QString& path)
{
    return QFile::encodeName(path);
}

bool isLink(const QString& path)
{
    struct stat st { };
    return ::lstat(enc(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A destination with a real folder, a link to a folder outside, a link to a
// file outside and a plain file; and the outside folder beside it.
class SafeTreeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        SetComponentWalk(GetParam());
        ASSERT_TRUE(QDir().mkpath(Dest + QStringLiteral("/a/b")));
        ASSERT_TRUE(QDir().mkpath(Outside));
        ASSERT_TRUE(WriteFileBytes(Outside + QStringLiteral("/x"), "outside"));
        ASSERT_TRUE(QFile::link(Outside, Dest + QStringLiteral("/sub")));
        ASSERT_TRUE(QFile::link(Outside + QStringLiteral("/x"), Dest + QStringLiteral("/a/file-link")));
        ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/plain"), "plain"));
        ASSERT_EQ(OpenFolder(enc(Dest), Root), 0);
    }
    void TearDown() override { SetComponentWalk(false); }

    TempHome Home;
    QTemporaryDir Dir;
    const QString Dest = Dir.filePath(QStringLiteral("dest"));
    const QString Outside = Dir.filePath(QStringLiteral("outside"));
    TFolderRef Root;
};

TEST_P(SafeTreeTest, FoldersBelowTheDestinationAreReachedWithoutLinks)
{
    TFolderRef f;
    ASSERT_EQ(OpenBeneath(*Root, "a/b", false, f), 0);
    EXPECT_EQ(f->Path(), enc(Dest + QStringLiteral("/a/b")));
    ASSERT_EQ(OpenBeneath(*Root, "", false, f), 0);
    EXPECT_EQ(OpenBeneath(*Root, "missing/deeper", false, f), ENOENT);

    // A link on the way, or at the end, is refused and nothing is made in
    // the folder it leads to; so is a file on the way.
    for (const char* rel : { "sub", "sub/new", "sub/new/deeper", "a/file-link/x" }) {
        EXPECT_EQ(OpenBeneath(*Root, rel, true, f), ELOOP) << rel;
        EXPECT_FALSE(f);
    }
    EXPECT_EQ(OpenBeneath(*Root, "plain/x", true, f), ENOTDIR);
    EXPECT_EQ(AllEntries(Outside), QStringList { QStringLiteral("x") });
    EXPECT_TRUE(isLink(Dest + QStringLiteral("/sub")));

    // Paths that climb out are refused before anything is made anywhere.
    const QStringList before = AllEntries(Dir.path());
    for (const char* rel : { "../d", "a/../../d", "/abs/d", "new/../../d", "./a", "a//b" })
        EXPECT_EQ(OpenBeneath(*Root, rel, true, f), EXDEV) << rel;
    EXPECT_EQ(AllEntries(Dir.path()), before);
    EXPECT_EQ(AllEntries(Dest),
        (QStringList { QStringLiteral("a"), QStringLiteral("plain"), QStringLiteral("sub") }));

    // Missing folders are made, parents first.
    QList<QByteArray> made;
    ASSERT_EQ(OpenBeneath(*Root, "a/new/deeper/", true, f, &made), 0);
    EXPECT_EQ(made, (QList<QByteArray> { "a/new", "a/new/deeper" }));
    EXPECT_TRUE(QDir(Dest + QStringLiteral("/a/new/deeper")).exists());
}

TEST_P(SafeTreeTest, TheDestinationItselfMayBeALinkAndFilesStayInTheFolderOpened)
{
    // The user chose a link to a folder: it is followed.
    const QString chosen = Dir.filePath(QStringLiteral("chosen"));
    ASSERT_TRUE(QFile::link(Dest, chosen));
    TFolderRef root, folder;
    ASSERT_EQ(OpenFolder(enc(chosen), root), 0);
    ASSERT_EQ(OpenBeneath(*root, "a", false, folder), 0);

    // The folder is swapped for a link after the walk: the file still goes
    // to the folder that was opened, never to the link's target.
    ASSERT_TRUE(QDir(Dest).rename(QStringLiteral("a"), QStringLiteral("a-moved")));
    ASSERT_TRUE(QFile::link(Outside, Dest + QStringLiteral("/a")));
    SafeFile::TSafeFile file;
    ASSERT_EQ(file.OpenAt(folder->Fd(), folder->Path(), "new.txt"), 0);
    ASSERT_EQ(file.Write(QByteArray("data")), 0);
    ASSERT_EQ(file.Commit(), 0);
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a-moved/new.txt")), QByteArray("data"));
    EXPECT_EQ(AllEntries(Outside), QStringList { QStringLiteral("x") });
}

// The destination as the user named it: a link on the way is followed only
// when root or the account that runs owns it, and a missing folder is made
// and entered as made.
TEST_P(SafeTreeTest, TheNamedDestinationLeadsOnlyThroughLinksOfRootOrTheRunningAccount)
{
    const bool root = ::geteuid() == 0;
    const QString own = Dir.filePath(QStringLiteral("own"));
    const QString theirs = Dir.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QFile::link(Dest, own));
    ASSERT_TRUE(QFile::link(QStringLiteral("dest"), theirs));
    // As root the link is another account's; otherwise it is one's own.
    if (root) {
        ASSERT_EQ(::lchown(enc(theirs).constData(), 65534, 65534), 0);
    }
    struct TCase {
        QString Path;
        bool Create;
        int Result;
        bool Made;
        const char* Reached; // below Dest, '' for Dest itself
        bool RootOnly;
    };
    const TCase cases[] = {
        { Dest, false, 0, false, "", false },
        { Dest + QStringLiteral("/a/b/"), false, 0, false, "a/b", false },
        { own, false, 0, false, "", false },
        { own + QStringLiteral("/a/./b"), false, 0, false, "a/b", false },
        { own + QStringLiteral("/a/new/deeper"), true, 0, true, "a/new/deeper", false },
        { own + QStringLiteral("/missing"), false, ENOENT, false, nullptr, false },
        // A link below the destination is one too: it leads outside.
        { Dest + QStringLiteral("/sub"), false, 0, false, nullptr, false },
        { Dest + QStringLiteral("/plain"), false, ENOTDIR, false, nullptr, false },
        { theirs, false, root ? ELOOP : 0, false, root ? nullptr : "", false },
        { theirs + QStringLiteral("/a/made"), true, ELOOP, false, nullptr, true },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path.toStdString());
        if (c.RootOnly && !root)
            continue;
        TFolderRef folder;
        bool made = !c.Made;
        QByteArray refused;
        ASSERT_EQ(OpenDestination(enc(c.Path), c.Create, folder, &made, &refused), c.Result);
        EXPECT_EQ(made, c.Made);
        if (c.Result == ELOOP) {
            EXPECT_EQ(refused, enc(theirs));
        }
        if (c.Result != 0) {
            EXPECT_FALSE(folder);
            continue;
        }
        ASSERT_TRUE(folder);
        EXPECT_EQ(folder->Path(), enc(c.Path.endsWith(u'/') ? c.Path.chopped(1) : c.Path));
        TFolderRef expected;
        const QString reached
            = c.Reached ? Dest + (*c.Reached ? u'/' + QLatin1String(c.Reached) : QString()) : Outside;
        ASSERT_EQ(OpenFolder(enc(reached), expected), 0);
        EXPECT_TRUE(FolderId(folder->Fd()) == FolderId(expected->Fd()));
    }
    // Nothing was made through another account's link.
    EXPECT_FALSE(QFileInfo::exists(Dest + QStringLiteral("/a/made")));
    EXPECT_EQ(AllEntries(Outside), QStringList { QStringLiteral("x") });
}

INSTANTIATE_TEST_SUITE_P(Walks, SafeTreeTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "ComponentWalk" : "Openat2"; });

} // namespace

namespace {

// Every look at a file of a backup goes through one door: the regular file
// itself, never a link at its name nor what is no regular file (a FIFO is
// not waited for), and once seen, only the file seen.
TEST(SafeTreeFile, AFileOfABackupIsOpenedOnlyAsTheRegularFileSeen)
{
    TempHome home;
    QTemporaryDir dir;
    const QString d = dir.path();
    ASSERT_TRUE(WriteFileBytes(d + QStringLiteral("/file"), "data"));
    ASSERT_TRUE(WriteFileBytes(d + QStringLiteral("/other"), "other"));
    ASSERT_TRUE(QFile::link(d + QStringLiteral("/file"), d + QStringLiteral("/link")));
    ASSERT_EQ(::mkfifo(enc(d + QStringLiteral("/fifo")).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(d + QStringLiteral("/folder")));
    TFolderRef folder;
    ASSERT_EQ(OpenFolder(enc(d), folder), 0);
    struct stat st { };
    ASSERT_EQ(::lstat(enc(d + QStringLiteral("/file")).constData(), &st), 0);
    const TFolderId seen = IdOf(st);
    struct TCase {
        const char* Name;
        const TFolderId* Seen;
        int Result;
    };
    const TCase cases[] = {
        { "file", nullptr, 0 },
        { "file", &seen, 0 },
        { "link", nullptr, ELOOP },
        { "fifo", nullptr, EINVAL },
        { "folder", nullptr, EISDIR },
        { "missing", nullptr, ENOENT },
        { "folder/../file", nullptr, ENOENT },
        { "other", &seen, ESTALE },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int fd = -1;
        ASSERT_EQ(OpenFileIn(*folder, c.Name, fd, c.Seen), c.Result);
        if (c.Result != 0) {
            EXPECT_EQ(fd, -1);
            continue;
        }
        char buf[8] = {};
        EXPECT_EQ(::read(fd, buf, sizeof buf), 4);
        ::close(fd);
    }
    // Another file renamed over the one seen is not it.
    ASSERT_EQ(
        ::rename(enc(d + QStringLiteral("/other")).constData(), enc(d + QStringLiteral("/file")).constData()),
        0);
    int fd = -1;
    EXPECT_EQ(OpenFileIn(*folder, "file", fd, &seen), ESTALE);
}

} // namespace
