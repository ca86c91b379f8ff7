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

INSTANTIATE_TEST_SUITE_P(Walks, SafeTreeTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "ComponentWalk" : "Openat2"; });

} // namespace
