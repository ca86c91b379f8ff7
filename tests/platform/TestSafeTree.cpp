#include "SafeTree.h"

#include "SafeFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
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

TEST_P(SafeTreeTest, ACleanUpRemovesOnlyWhatItMadeStillAsItWasMade)
{
    // Each case makes a file or folder, looks at it as a run does, then
    // lets another program act before the clean-up.
    struct TCase {
        const char* What;
        bool Folder;
        std::function<void(const QString& Path)> Meanwhile;
        bool Removed;
    };
    const auto editorSaves = [](const QString& Path) {
        ASSERT_TRUE(WriteFileBytes(Path + QStringLiteral(".tmp"), "the editor's"));
        ASSERT_EQ(::rename(enc(Path + QStringLiteral(".tmp")).constData(), enc(Path).constData()), 0);
    };
    const TCase cases[] = {
        { "a file left as it was", false, [](const QString&) {}, true },
        { "a file an editor saved over", false, editorSaves, false },
        { "a file written in place", false,
            [](const QString& Path) {
                QFile f(Path);
                ASSERT_TRUE(f.open(QIODevice::Append));
                f.write("more");
            },
            false },
        { "a file that became a link", false,
            [this](const QString& Path) {
                QFile::remove(Path);
                ASSERT_TRUE(QFile::link(Outside + QStringLiteral("/x"), Path));
            },
            false },
        { "a folder left as it was", true, [](const QString&) {}, true },
        { "a folder another one took the place of", true,
            [](const QString& Path) {
                ASSERT_EQ(
                    ::rename(enc(Path).constData(), enc(Path + QStringLiteral("-moved")).constData()), 0);
                ASSERT_TRUE(QDir().mkpath(Path));
            },
            false },
        { "a folder something was put in", true,
            [](const QString& Path) {
                ASSERT_TRUE(WriteFileBytes(Path + QStringLiteral("/theirs"), "theirs"));
            },
            false },
    };
    int n = 0;
    for (const TCase& c : cases) {
        const QByteArray rel = "a/made" + QByteArray::number(++n);
        const QString path = Dest + u'/' + QString::fromLatin1(rel);
        if (c.Folder)
            ASSERT_TRUE(QDir().mkpath(path));
        else
            ASSERT_TRUE(WriteFileBytes(path, "made by the run"));
        const TIdentity made = LookAtBeneath(*Root, rel);
        ASSERT_TRUE(made.Known);
        c.Meanwhile(path);
        TFolderRef a;
        ASSERT_EQ(OpenBeneath(*Root, "a", false, a), 0);
        const int rc
            = c.Folder ? RemoveFolderIfSame(*Root, rel, made) : RemoveFileIfSame(*a, rel.mid(2), made);
        EXPECT_EQ(rc == 0, c.Removed) << c.What << " " << rc;
        EXPECT_EQ(QFileInfo::exists(path) || isLink(path), !c.Removed) << c.What;
    }
    // Nothing is reached through a link: the folder behind "sub" is outside.
    struct stat st { };
    ASSERT_EQ(::stat(enc(Outside).constData(), &st), 0);
    EXPECT_NE(RemoveFolderIfSame(*Root, "sub", IdentityOf(st)), 0);
    EXPECT_EQ(AllEntries(Outside), QStringList { QStringLiteral("x") });
}

TEST_P(SafeTreeTest, AStoppedBatchPutsEverythingBackButWhatAnotherProgramWroteMeanwhile)
{
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old1"), "old 1"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old2"), "old 2"));
    for (const bool editor : { false, true }) {
        TStage stage(Root);
        ASSERT_EQ(stage.Make(), 0);
        for (const char* n : { "1", "2", "3" }) {
            ASSERT_TRUE(WriteFileBytes(QFile::decodeName(stage.Folder()->PathOf(n)), QByteArray("new ") + n));
            stage.Track(n);
        }
        TBatch batch(Root);
        batch.AddFile(stage.Folder(), "1", "a/old1");
        batch.AddFile(stage.Folder(), "2", "a/old2");
        batch.AddFile(stage.Folder(), "3", "made/new3");
        int asked = 0;
        // Asked before each move: the third time a signal has come; with
        // editor, another program has saved over a/old1 just before.
        const auto stop = [&] {
            if (++asked < 3)
                return false;
            if (editor) {
                WriteFileBytes(Dest + QStringLiteral("/a/.edit"), "the editor's");
                ::rename(enc(Dest + QStringLiteral("/a/.edit")).constData(),
                    enc(Dest + QStringLiteral("/a/old1")).constData());
            }
            return true;
        };
        QByteArray failed;
        EXPECT_EQ(batch.Commit(&failed, &stage, stop), ECANCELED);
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old2")), "old 2");
        EXPECT_FALSE(QFileInfo::exists(Dest + QStringLiteral("/made")));
        if (!editor) {
            EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old1")), "old 1");
            EXPECT_TRUE(stage.Kept().isEmpty());
            continue;
        }
        // The editor's file stays; the file it replaced is kept in the stage.
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old1")), "the editor's");
        ASSERT_EQ(stage.Kept().size(), 1);
        EXPECT_EQ(stage.Kept()[0].second, QByteArray("a/old1"));
        EXPECT_EQ(ReadFileBytes(QFile::decodeName(stage.Folder()->PathOf(stage.Kept()[0].first))), "old 1");
    }
}

// Runs Work in a child process that a SIGKILL ends wherever Work raises it
// (as a crash would): nothing of its own cleans up. True when the child died
// of that signal.
bool DiesInTheMiddle(const std::function<void()>& Work)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        Work();
        ::_exit(0);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

QStringList StageFolders(const QString& Dir)
{
    return AllEntries(Dir).filter(QStringLiteral(".lvrestore-"));
}

TEST_P(SafeTreeTest, TheNextRunUndoesWhatARunThatDiedLeftAndNothingElse)
{
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old1"), "old 1"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old2"), "old 2"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old3"), "old 3"));
    // Folders that only look like stages: another user's mode, a link, one
    // without a journal of ours.
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/.lvrestore-open/x"), "x"));
    ASSERT_TRUE(QFile::link(Outside, Dest + QStringLiteral("/.lvrestore-link")));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/.lvrestore-other/run"), "something else\n"));
    ::chmod(enc(Dest + QStringLiteral("/.lvrestore-other")).constData(), 0700);

    for (const bool editor : { false, true }) {
        // A run that placed a new file in a folder it made, replaced a/old3
        // but died before it noted that, replaced a/old1, and died before
        // a/old2.
        const bool died = DiesInTheMiddle([this] {
            TStage stage(Root);
            if (stage.Make() != 0)
                return;
            for (const char* n : { "1", "2", "3" }) {
                WriteFileBytes(QFile::decodeName(stage.Folder()->PathOf(n)), QByteArray("new ") + n);
                stage.Track(n);
            }
            QList<QByteArray> made;
            TFolderRef fresh;
            OpenBeneath(*Root, "fresh/deep", true, fresh, &made);
            for (const QByteArray& m : made)
                stage.NoteMadeFolder(m, LookAtBeneath(*Root, m));
            stage.NotePlacing("fresh/deep/f");
            WriteFileBytes(Dest + QStringLiteral("/fresh/deep/f"), "placed");
            stage.NotePlaced("fresh/deep/f", LookAt(fresh->Fd(), "f"));
            TFolderRef a;
            OpenBeneath(*Root, "a", false, a);
            const int stageFd = stage.Folder()->Fd();
            stage.NoteAside(".lvold-000000000003", "a/old3");
            SafeFile::RenameNoReplaceAt(a->Fd(), "old3", stageFd, ".lvold-000000000003");
            stage.NoteMoving("a/old3", LookAt(stageFd, "3"));
            SafeFile::RenameNoReplaceAt(stageFd, "3", a->Fd(), "old3");
            TBatch batch(Root);
            batch.AddFile(stage.Folder(), "1", "a/old1");
            batch.AddFile(stage.Folder(), "2", "a/old2");
            int asked = 0;
            batch.Commit(nullptr, &stage, [&asked] {
                if (++asked == 2)
                    ::raise(SIGKILL);
                return false;
            });
        });
        ASSERT_TRUE(died);
        ASSERT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old1")), "new 1");
        ASSERT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old3")), "new 3");
        ASSERT_EQ(StageFolders(Dest).size(), 4) << StageFolders(Dest).join(u' ').toStdString();
        if (editor) {
            // Another program saves over a file the dead run had replaced.
            ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/.edit"), "the editor's"));
            ASSERT_EQ(::rename(enc(Dest + QStringLiteral("/a/.edit")).constData(),
                          enc(Dest + QStringLiteral("/a/old1")).constData()),
                0);
        }

        const QList<TRecovered> recovered = RecoverStages(Root);
        ASSERT_EQ(recovered.size(), 1);
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old2")), "old 2");
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old3")), "old 3");
        EXPECT_FALSE(QFileInfo::exists(Dest + QStringLiteral("/fresh")));
        EXPECT_TRUE(recovered[0].Unsure.isEmpty());
        if (!editor) {
            EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old1")), "old 1");
            // Two new files out, two old ones back, the new file and its
            // two folders gone.
            EXPECT_EQ(recovered[0].Undone, 7);
            EXPECT_TRUE(recovered[0].Kept.isEmpty());
            EXPECT_EQ(StageFolders(Dest).size(), 3);
        } else {
            EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old1")), "the editor's");
            ASSERT_EQ(recovered[0].Kept.size(), 1);
            EXPECT_EQ(recovered[0].Kept[0].second, QByteArray("a/old1"));
            const QString kept = QFile::decodeName(recovered[0].Stage + '/' + recovered[0].Kept[0].first);
            EXPECT_EQ(ReadFileBytes(kept), "old 1");
            // The stage stays with that file and its journal, and says so again.
            EXPECT_EQ(StageFolders(Dest).size(), 4);
            EXPECT_EQ(AllEntries(QFile::decodeName(recovered[0].Stage)).size(), 2);
            const QList<TRecovered> again = RecoverStages(Root);
            ASSERT_EQ(again.size(), 1);
            EXPECT_EQ(again[0].Kept, recovered[0].Kept);
            EXPECT_EQ(ReadFileBytes(kept), "old 1");
        }
    }
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/.lvrestore-open/x")), "x");
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/.lvrestore-other/run")), "something else\n");
    EXPECT_TRUE(isLink(Dest + QStringLiteral("/.lvrestore-link")));
    EXPECT_EQ(AllEntries(Outside), QStringList { QStringLiteral("x") });
}

TEST_P(SafeTreeTest, AStageOfARunThatIsStillAtWorkIsLeftAlone)
{
    int ready[2];
    int finish[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(finish), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        ::close(finish[1]);
        TStage stage(Root);
        stage.Make();
        stage.NotePlacing("a/b");
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(finish[0], &c, 1);
        // Gone without its clean-up, as after a crash.
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(ready[1]);
    ::close(finish[0]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_TRUE(RecoverStages(Root).isEmpty());
    EXPECT_EQ(StageFolders(Dest).size(), 1);
    ::close(finish[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(ready[0]);
    // Its run is over now; the folder "b" it may have been placing stays.
    const QList<TRecovered> recovered = RecoverStages(Root);
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_EQ(recovered[0].Unsure, QList<QByteArray> { QByteArray("a/b") });
    EXPECT_TRUE(StageFolders(Dest).isEmpty());
    EXPECT_TRUE(QFileInfo(Dest + QStringLiteral("/a/b")).isDir());
}

INSTANTIATE_TEST_SUITE_P(Walks, SafeTreeTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "ComponentWalk" : "Openat2"; });

} // namespace
