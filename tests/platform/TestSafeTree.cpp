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
    // Names swapped in one step, and (as on a FAT stick) a copy of the old
    // file kept while the new one is renamed over it.
    for (const bool stick : { false, true })
        for (const bool editor : { false, true }) {
            SCOPED_TRACE(QStringLiteral("stick %1 editor %2").arg(stick).arg(editor).toStdString());
            SafeFile::SimulateCaseFolding(stick);
            TStage stage(Root);
            ASSERT_EQ(stage.Make(), 0);
            for (const char* n : { "1", "2", "3" })
                ASSERT_TRUE(
                    WriteFileBytes(QFile::decodeName(stage.Folder()->PathOf(n)), QByteArray("new ") + n));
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
                EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old2")), "new 2");
                if (editor) {
                    WriteFileBytes(Dest + QStringLiteral("/a/.edit"), "the editor's");
                    ::rename(enc(Dest + QStringLiteral("/a/.edit")).constData(),
                        enc(Dest + QStringLiteral("/a/old1")).constData());
                }
                return true;
            };
            QByteArray failed;
            EXPECT_EQ(batch.Commit(&failed, &stage, stop), ECANCELED);
            SafeFile::SimulateCaseFolding(false);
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
            EXPECT_EQ(
                ReadFileBytes(QFile::decodeName(stage.Folder()->PathOf(stage.Kept()[0].first))), "old 1");
            ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old1"), "old 1"));
        }
    // The kept files stay where the messages said, out of any recovery's reach.
    const QStringList stages = AllEntries(Dest).filter(QStringLiteral(".lvrestore-"));
    ASSERT_EQ(stages.size(), 2);
    EXPECT_TRUE(RecoverStages(Root).isEmpty());
    for (const QString& s : stages)
        EXPECT_EQ(AllEntries(Dest + u'/' + s).size(), 1);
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

QStringList Records()
{
    return AllEntries(QFile::decodeName(TStage::RecordFolder()));
}

TEST_P(SafeTreeTest, TheNextRunRemovesWhatARunThatDiedLeftAndNothingElse)
{
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old1"), "old 1"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old2"), "old 2"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/empty"), ""));
    // Folders that only look like stages, as a restored archive can bring
    // them: no record of this user names them.
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/.lvrestore-open/x"), "x"));
    ASSERT_TRUE(QFile::link(Outside, Dest + QStringLiteral("/.lvrestore-link")));
    ASSERT_TRUE(
        WriteFileBytes(Dest + QStringLiteral("/.lvrestore-other/run"), "lvrestore journal 1\nN 61 0\n"));
    ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/.lvrestore-other/token"), "0123"));
    const QStringList untouched = AllEntries(Dest);
    const QStringList untouchedA = AllEntries(Dest + QStringLiteral("/a"));

    for (const bool stick : { false, true }) {
        SCOPED_TRACE(stick ? "names are not swapped" : "names are swapped");
        // A run that placed new files (one through a reservation of its
        // name that it never used), left a temporary file, replaced a/old1
        // and died before a/old2.
        const bool died = DiesInTheMiddle([&] {
            SafeFile::SimulateCaseFolding(stick);
            TStage stage(Root);
            if (stage.Make() != 0)
                return;
            for (const char* n : { "1", "2", "3" })
                WriteFileBytes(QFile::decodeName(stage.Folder()->PathOf(n)), QByteArray("new ") + n);
            SafeFile::TSafeFile temp;
            temp.OpenAt(Root->Fd(), Root->Path(), "fresh.txt");
            temp.Write(QByteArray("half"));
            // "a/empty" (the user's) could not be reserved; "reserved" was,
            // on the stick, as the run died.
            TFolderRef a;
            OpenBeneath(*Root, "a", false, a);
            WriteFileBytes(Dest + QStringLiteral("/.x"), "x");
            SafeFile::RenameNoReplaceAt(Root->Fd(), ".x", a->Fd(), "empty");
            TBatch batch(Root);
            batch.AddFile(stage.Folder(), "3", "made/new3");
            batch.AddFile(stage.Folder(), "1", "a/old1");
            batch.AddFile(stage.Folder(), "2", "a/old2");
            int asked = 0;
            batch.Commit(nullptr, &stage, [&] {
                if (++asked < 3)
                    return false;
                if (stick) {
                    SafeFile::SetCommitProbe([](int, const QByteArray&) { ::raise(SIGKILL); });
                    SafeFile::RenameNoReplaceAt(Root->Fd(), ".x", Root->Fd(), "reserved");
                }
                ::raise(SIGKILL);
                return false;
            });
        });
        ASSERT_TRUE(died);
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old1")), "new 1");
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/made/new3")), "new 3");
        ASSERT_EQ(Records().size(), 1);

        const QList<TRecovered> recovered = RecoverStages(Root);
        ASSERT_EQ(recovered.size(), 1);
        EXPECT_TRUE(Records().isEmpty());
        EXPECT_TRUE(RecoverStages(Root).isEmpty());
        // Each file whole, old or new; what the run made of its own gone.
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old1")), "new 1");
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/a/old2")), "old 2");
        EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/made/new3")), "new 3");
        EXPECT_TRUE(QFileInfo::exists(Dest + QStringLiteral("/a/empty")));
        EXPECT_EQ(AllEntries(Dest + QStringLiteral("/a")), untouchedA);
        QStringList expected = untouched;
        expected << QStringLiteral(".x") << QStringLiteral("made");
        expected.sort();
        EXPECT_EQ(AllEntries(Dest), expected);
        ASSERT_TRUE(WriteFileBytes(Dest + QStringLiteral("/a/old1"), "old 1"));
        ASSERT_TRUE(QDir(Dest + QStringLiteral("/made")).removeRecursively());
        QFile::remove(Dest + QStringLiteral("/.x"));
    }
    EXPECT_EQ(ReadFileBytes(Dest + QStringLiteral("/.lvrestore-open/x")), "x");
    EXPECT_EQ(AllEntries(Dest + QStringLiteral("/.lvrestore-other")),
        (QStringList { QStringLiteral("run"), QStringLiteral("token") }));
    EXPECT_TRUE(isLink(Dest + QStringLiteral("/.lvrestore-link")));
    EXPECT_EQ(AllEntries(Outside), QStringList { QStringLiteral("x") });
}

TEST_P(SafeTreeTest, ARunThatIsStillAtWorkIsLeftAloneAndARecordOfAnotherDestinationStays)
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
    // Its run is over now: another destination's recovery leaves it.
    TFolderRef other;
    ASSERT_EQ(OpenFolder(enc(Outside), other), 0);
    EXPECT_TRUE(RecoverStages(other).isEmpty());
    EXPECT_EQ(Records().size(), 1);
    const QList<TRecovered> recovered = RecoverStages(Root);
    ASSERT_EQ(recovered.size(), 1);
    EXPECT_EQ(recovered[0].Destination, Root->Path());
    EXPECT_TRUE(StageFolders(Dest).isEmpty());
    EXPECT_TRUE(Records().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Walks, SafeTreeTest, ::testing::Values(false, true),
    [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "ComponentWalk" : "Openat2"; });

} // namespace
