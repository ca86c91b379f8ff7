#include "SafeTree.h"

#include "SafeFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

    // A folder beside the destination holding the files Names (each with
    // its own name as content), opened.
    TFolderRef MakeStage(const QStringList& Names)
    {
        TFolderRef stage;
        EXPECT_TRUE(QDir().mkpath(Dir.filePath(QStringLiteral("stage"))));
        EXPECT_EQ(OpenFolder(enc(Dir.filePath(QStringLiteral("stage"))), stage), 0);
        for (const QString& n : Names)
            EXPECT_TRUE(WriteFileBytes(Dir.filePath(QStringLiteral("stage/") + n), n.toUtf8()));
        return stage;
    }

    QTemporaryDir Dir;
    const QString Dest = Dir.filePath(QStringLiteral("dest"));
    const QString Outside = Dir.filePath(QStringLiteral("outside"));
    TFolderRef Root;
};

} // namespace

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

TEST_P(SafeTreeTest, ABatchChecksEveryTargetBeforeItMovesOne)
{
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old"), "old"));
    const TFolderRef stage = MakeStage({ QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3") });

    struct TCase {
        const char* What;
        QByteArray Second;
        QByteArray Third;
        int Error;
        QByteArray Failed;
    };
    const TCase cases[] = {
        { "the same name twice", "a/new", "a/new", EEXIST, "a/new" },
        { "a file that is also a folder", "x", "x/y", ENOTDIR, "x/y" },
        { "a folder on the disk", "a/new", "a/b", EISDIR, "a/b" },
        { "a file on the way", "a/new", "plain/y", ENOTDIR, "plain/y" },
        { "a link on the way", "a/new", "sub/y", ELOOP, "sub/y" },
        { "a link as the target", "a/new", "a/file-link", ELOOP, "a/file-link" },
        { "a name that climbs out", "a/new", "../y", EXDEV, "../y" },
    };
    for (const TCase& c : cases) {
        TBatch batch(Root);
        batch.AddFile(stage, "1", "a/old");
        batch.AddFile(stage, "2", c.Second);
        batch.AddFile(stage, "3", c.Third);
        QByteArray failed;
        EXPECT_EQ(batch.Commit(&failed), c.Error) << c.What;
        EXPECT_EQ(failed, c.Failed) << c.What;
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old")), QByteArray("old")) << c.What;
        EXPECT_EQ(AllEntries(Dest + QStringLiteral("/a")),
            (QStringList { QStringLiteral("b"), QStringLiteral("file-link"), QStringLiteral("old") }))
            << c.What;
        EXPECT_EQ(AllEntries(stage->Path()).size(), 3) << c.What;
    }
    EXPECT_EQ(AllEntries(Outside), QStringList { QStringLiteral("x") });
}

TEST_P(SafeTreeTest, ABatchThatFailsMidwayPutsEverythingBack)
{
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old"), "old"));
    const TFolderRef stage = MakeStage({ QStringLiteral("1"), QStringLiteral("2") });

    // The third file has gone from the stage: the checks pass, its move fails.
    TBatch batch(Root);
    batch.AddFile(stage, "1", "a/old");
    batch.AddFile(stage, "2", "made/deeper/fresh");
    batch.AddFolder("made/empty");
    batch.AddFile(stage, "3", "third");
    QByteArray failed;
    EXPECT_EQ(batch.Commit(&failed), ENOENT);
    EXPECT_EQ(failed, QByteArray("third"));
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old")), QByteArray("old"));
    EXPECT_EQ(AllEntries(Dest),
        (QStringList { QStringLiteral("a"), QStringLiteral("plain"), QStringLiteral("sub") }));
    EXPECT_EQ(AllEntries(Dest + QStringLiteral("/a")),
        (QStringList { QStringLiteral("b"), QStringLiteral("file-link"), QStringLiteral("old") }));
    EXPECT_EQ(AllEntries(stage->Path()), (QStringList { QStringLiteral("1"), QStringLiteral("2") }));

    // All of them in place; what they replaced is gone.
    ASSERT_TRUE(WriteFileBytes(Dir.filePath(QStringLiteral("stage/3")), "third"));
    EXPECT_EQ(batch.Commit(&failed), 0);
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old")), QByteArray("1"));
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/made/deeper/fresh")), QByteArray("2"));
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/third")), QByteArray("third"));
    EXPECT_TRUE(QDir(Dest + QStringLiteral("/made/empty")).exists());
    EXPECT_EQ(AllEntries(Dest + QStringLiteral("/a")),
        (QStringList { QStringLiteral("b"), QStringLiteral("file-link"), QStringLiteral("old") }));
    EXPECT_TRUE(AllEntries(stage->Path()).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Walks, SafeTreeTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "ComponentWalk" : "Openat2"; });
