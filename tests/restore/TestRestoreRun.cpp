/*
 * Drives TRestoreRun through a scripted host against real temporary folders, then checks the
 * files, log lines and host messages that each restore leaves behind. Each fixture test fills a
 * source folder under a temporary work directory, using helper writers or external tools (gzip,
 * zip, 7z, python3, cp). It then runs StartLog, RestoreSelectedFiles, SetRestoring(false) and
 * SaveLog in that order. The host records prompts, questions, infos, errors and detail dialogs,
 * answers from queued passwords and confirmations, and its OnFile and OnPosition hooks let a test
 * act between files or between progress steps. Other tests call single steps directly:
 * CheckOverwrite, RestoreFile, RestoredFileName and the zip path helpers.
 */
#include "RestoreRun.h"

#include "CopyThreads.h"
#include "DirRestore.h"
#include "ExtAttrs.h"
#include "FileErrors.h"
#include "FormatTestSupport.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "RestoreTestSupport.h"
#include "SchedRestore.h"
#include "SuiteWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 T0 = 1700000000; // 2023-11-14, a fixed moment for the time stamps

// Fixture shared by all TEST_F cases: a fresh work directory with empty src and dst folders, a
// scripted host, and a run aimed at dst with both unpack options on and overwriting set to always.
class RestoreRunTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    QString Src;
    QString Dst;
    // Host must stay declared before Run: members are built in declaration order, and Run is
    // constructed from Host.
    TScriptedHost Host;
    // Receives the host at construction, so every prompt, message and progress hook of the run
    // goes to this scripted host.
    TRestoreRun Run { Host };

    void SetUp() override
    {
        Src = Work.filePath(QStringLiteral("src"));
        Dst = Work.filePath(QStringLiteral("dst"));
        QDir().mkpath(Src);
        QDir().mkpath(Dst);
        Run.SetTarget(Dst);
        // The log goes into the work directory, so LogLines and SaveLog never touch a real user
        // log.
        Run.LogName = Work.filePath(QStringLiteral("LvRestore.log"));
        Run.Options.GzUnpack = true;
        Run.Options.ZipUnpack = true;
        // Tests that compare times or test kept files switch this to omOlder or omNever
        // themselves; the default lets every restore overwrite.
        Run.Options.Overwrite = omAlways;
    }

    // Both helpers join with a plain slash, so Name may hold subfolders such as "tree/b.txt".
    QString src(const QString& Name) const { return Src + u'/' + Name; }
    QString dst(const QString& Name) const { return Dst + u'/' + Name; }

    // The whole run as the restore button does it, log saved.
    void RunSelected(const QStringList& Names)
    {
        // Selection paths are absolute and lie under Src; Src is also passed as both folder
        // arguments of RestoreSelectedFiles.
        QStringList paths;
        for (const QString& n : Names)
            paths << src(n);
        Run.StartLog();
        Run.RestoreSelectedFiles(Src, Src, paths);
        // Ends the restoring state before saving; the stop tests later check that Restoring() is
        // false after the run.
        Run.SetRestoring(false);
        // A fatal assertion here only leaves this helper, not the calling test, because gtest
        // fatal failures return from the current function.
        ASSERT_TRUE(Run.SaveLog());
    }

    // src/arch.zip of src/tree with tree/sub/a.txt ("alpha") and tree/b.txt
    // ("beta"), made by zip; its path.
    QString MakeTreeArchive()
    {
        // EXPECT rather than ASSERT, so the helper still returns the path even when a step fails
        // and the caller's own checks report the damage.
        EXPECT_TRUE(WriteFileBytes(src(QStringLiteral("tree/sub/a.txt")), "alpha"));
        EXPECT_TRUE(WriteFileBytes(src(QStringLiteral("tree/b.txt")), "beta"));
        // zip runs inside tree and archives ".", so entry names are relative to tree (sub/a.txt,
        // b.txt), and ../arch.zip lands in src beside the tree.
        EXPECT_EQ(RunTool(QStringLiteral("zip"),
                      { QStringLiteral("-qr"), QStringLiteral("../arch.zip"), QStringLiteral(".") },
                      src(QStringLiteral("tree"))),
            0);
        return src(QStringLiteral("arch.zip"));
    }

    QStringList LogLines() const
    {
        // SkipEmptyParts drops the empty piece after the final newline, so the line count equals
        // the number of logged lines.
        return QString::fromUtf8(ReadFileBytes(Run.LogName)).split(u'\n', Qt::SkipEmptyParts);
    }
};

} // namespace

// Overwrite-older with a two-second tolerance: a target counts as the same age when the difference
// is within DeltaTime of zero or, with DstIgnore, within DeltaTime of one hour.
TEST_F(RestoreRunTest, OverwriteOnlyOlderWithToleranceAndDaylightSaving)
{
    const QString target = dst(QStringLiteral("t.txt"));
    // The target carries time T0, so each case's Newer is the source's lead in seconds over it.
    ASSERT_TRUE(WriteFileAt(target, "old", T0));
    Run.Options.Overwrite = omOlder;
    // Tolerance in seconds; with 2, a lead of 2 is kept and a lead of 3 is restored, as the first
    // two cases show.
    Run.Options.DeltaTime = 2;
    struct Case {
        qint64 Newer;
        bool IgnoreDst;
        bool Restored;
    } cases[] = {
        { 2, false, false },
        { 3, false, true },
        { -100, false, false },
        { 3600, false, true },
        { 3598, true, false },
        { 3600, true, false },
        { 3602, true, false },
        { 3597, true, true },
        { 3603, true, true },
        { 7200, true, true },
        { 2, true, false },
        // Differences beyond 32 bits are not wrapped round.
        { 0x100000000LL + 3600, true, true },
    };
    // Worked with DstIgnore: a lead of 3597 is 3 away from 3600, beyond the tolerance, so it is
    // restored; 3598 is 2 away and kept; 7200 is far from both 0 and 3600 and restored.
    for (const Case& c : cases) {
        Run.Options.DstIgnore = c.IgnoreDst;
        // Returns true when the restore should go ahead and write the target.
        EXPECT_EQ(Run.CheckOverwrite(target, T0 + c.Newer), c.Restored)
            << "newer by " << c.Newer << (c.IgnoreDst ? " ignoring DST" : "");
    }
    // Never keeps an existing target however much newer the source is, but a missing target is
    // still restored.
    Run.Options.Overwrite = omNever;
    EXPECT_FALSE(Run.CheckOverwrite(target, T0 + 100000));
    EXPECT_TRUE(Run.CheckOverwrite(dst(QStringLiteral("missing.txt")), T0));
    Run.Options.Overwrite = omAlways;
    // Always overwrites even a target far newer than the source.
    EXPECT_TRUE(Run.CheckOverwrite(target, T0 - 100000));
}

// One run over five kinds of source file: each must restore under its expected name, with the same
// bytes and with the time stored in or carried by the source.
TEST_F(RestoreRunTest, RestoredNamesOfEachKind)
{
    // Large enough that the restores go beyond one small buffer, so size and content checks cover
    // the full data path.
    const QByteArray data = MixedData(200000, 3);
    // A plain copy keeps its name; gzip files restore under their stored
    // name; .enc loses its extension; a single zipped file gives its entry.
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("plain.txt")), data, T0));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("orig.txt")), data));
    ASSERT_TRUE(SetMTime(src(QStringLiteral("orig.txt")), T0 - 50));
    // gzip -N stores the original name and time in the header, so renaming the .gz afterwards must
    // not change the restored name.
    ASSERT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-N"), QStringLiteral("orig.txt") }, Src), 0);
    ASSERT_TRUE(QFile::rename(src(QStringLiteral("orig.txt.gz")), src(QStringLiteral("renamed.gz"))));
    // Encrypted gzip whose stored name and time differ from the file name, so the restore must
    // take both from inside the file.
    ASSERT_TRUE(WriteFileBytes(
        src(QStringLiteral("doc.gze")), SuiteWriter::Gze(data, "Report.docx", T0 - 100, "secret", 3)));
    ASSERT_TRUE(WriteFileBytes(
        src(QStringLiteral("x.txt.enc")), SuiteWriter::Enc(data, "secret", 1, T0 - 200, 0x20)));
    // Zip holding one entry; the hex value and flag are passed straight to the writer, and the zip
    // file itself gets time T0 - 300 on disk.
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("pack.zip")),
        SuiteWriter::SingleZip(data, "inner.bin", 0x56CF6000, 0x20, true), T0 - 300));

    // Only one queued password: a second prompt would get no answer, which makes the single-prompt
    // check meaningful.
    Host.Passwords = { QStringLiteral("secret") };
    RunSelected({ QStringLiteral("plain.txt"), QStringLiteral("renamed.gz"), QStringLiteral("doc.gze"),
        QStringLiteral("x.txt.enc"), QStringLiteral("pack.zip") });
    EXPECT_TRUE(Host.Errors.isEmpty()) << Host.Errors.join(u'\n').toStdString();
    EXPECT_TRUE(Host.Details.empty());
    ASSERT_EQ(Host.Infos.size(), 1);
    // A run without errors reports one info line and no detail dialog.
    EXPECT_EQ(Host.Infos[0], QStringLiteral("5 of 5 files restored"));
    // One password serves every encrypted file of the run.
    EXPECT_EQ(Host.Prompts.size(), 1);

    struct Expect {
        const char* Name;
        qint64 Time;
    } expected[] = {
        { "plain.txt", T0 },
        { "orig.txt", T0 - 50 },
        { "Report.docx", T0 - 100 },
        { "x.txt", T0 - 200 },
        { "inner.bin", T0 - 300 },
    };
    // Each restored file must match the source bytes and carry its expected time, traced from the
    // source as listed above.
    for (const Expect& e : expected) {
        const QString f = dst(QString::fromLatin1(e.Name));
        EXPECT_EQ(ReadFileBytes(f), data) << e.Name;
        EXPECT_EQ(MTime(f), e.Time) << e.Name;
    }
    // Exactly five entries: no temporary or leftover files may remain in the destination.
    EXPECT_EQ(FolderEntries(Dst).size(), 5) << FolderEntries(Dst).join(u' ').toStdString();
    // The counter sums the restored sizes, here five times the same data size.
    EXPECT_EQ(Run.RestoredBytes(), 5 * data.size());

    // Extension matching ignores case, so ".GZ" is dropped just like ".gz".
    EXPECT_EQ(Run.RestoredFileName(QStringLiteral("a.GZ")), QStringLiteral("a"));
    EXPECT_EQ(Run.RestoredFileName(QStringLiteral("a.txt.enc")), QStringLiteral("a.txt"));
    Run.Options.GzUnpack = false;
    Run.Options.ZipUnpack = false;
    // With both unpack options off, .gze and .zip names stay unchanged, yet .enc still loses its
    // extension.
    EXPECT_EQ(Run.RestoredFileName(QStringLiteral("a.gze")), QStringLiteral("a.gze"));
    EXPECT_EQ(Run.RestoredFileName(QStringLiteral("a.zip")), QStringLiteral("a.zip"));
    EXPECT_EQ(Run.RestoredFileName(QStringLiteral("a.enc")), QStringLiteral("a"));
}

// With unpacking off, or with a zip that holds more than one file, the source is copied byte for
// byte under its own name.
TEST_F(RestoreRunTest, ArchivesAreCopiedWhenNotUnpacked)
{
    const QByteArray data("some text to keep\n");
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("f.txt")), data));
    // -k keeps f.txt, so the zip below can hold both the text and its .gz, and thus more than one
    // entry.
    ASSERT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-k"), QStringLiteral("f.txt") }, Src), 0);
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("two.zip"), QStringLiteral("f.txt"),
                      QStringLiteral("f.txt.gz") },
                  Src),
        0);
    // "gz/gze" off: the .gz is copied under its own name. A zip that is not a
    // single zipped file is copied as well.
    Run.Options.GzUnpack = false;
    QString dest;
    // RestoreFile returns 0 on success and fills dest with the full path written; the last
    // argument is false in every call here.
    EXPECT_EQ(Run.RestoreFile(src(QStringLiteral("f.txt.gz")), Dst, dest, false), 0);
    EXPECT_EQ(dest, dst(QStringLiteral("f.txt.gz")));
    EXPECT_EQ(ReadFileBytes(dest), ReadFileBytes(src(QStringLiteral("f.txt.gz"))));
    EXPECT_EQ(Run.RestoreFile(src(QStringLiteral("two.zip")), Dst, dest, false), 0);
    EXPECT_EQ(dest, dst(QStringLiteral("two.zip")));
    EXPECT_EQ(ReadFileBytes(dest), ReadFileBytes(src(QStringLiteral("two.zip"))));
}

// A gzip stored name that climbs above the destination must still restore inside it.
TEST_F(RestoreRunTest, StoredNamesStayInsideTheDestination)
{
    // The stored name holds two parent steps, which would point at the work directory if it were
    // used as given.
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("evil.gz")), SuiteWriter::Gz("x", "../../escape.txt", T0)));
    QString dest;
    EXPECT_EQ(Run.RestoreFile(src(QStringLiteral("evil.gz")), Dst, dest, false), 0);
    EXPECT_EQ(dest, dst(QStringLiteral("escape.txt")));
    // Nothing may appear beside src and dst in the work folder.
    EXPECT_FALSE(QFile::exists(Work.filePath(QStringLiteral("escape.txt"))));

    // ConfinedArchivePath turns a name from an archive into a relative path below the destination,
    // or an empty string when none can be made.
    struct Case {
        const char* Name;
        const char* Confined;
    } cases[] = {
        { "a/b.txt", "a/b.txt" },
        { "/abs/x", "abs/x" },
        { "a\\b\\c.txt", "a/b/c.txt" },
        { "./a//b", "a/b" },
        { "a/../../b", "" },
        { "..", "" },
        { "a/b\x01.txt", "a/b_.txt" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfinedArchivePath(QString::fromLatin1(c.Name)), QString::fromLatin1(c.Confined))
            << c.Name;
}

// Password handling across files: a wrong password is asked for again, a password that worked is
// tried first on the next file, and cancelling ends the whole run.
TEST_F(RestoreRunTest, WrongPasswordIsAskedAgainAndCancelStopsTheRun)
{
    const QByteArray data = MixedData(5000, 7);
    ASSERT_TRUE(
        WriteFileBytes(src(QStringLiteral("a.gze")), SuiteWriter::Gze(data, "a.txt", T0, "right", 3)));
    ASSERT_TRUE(
        WriteFileBytes(src(QStringLiteral("b.gze")), SuiteWriter::Gze(data, "b.txt", T0, "other", 1)));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("c.txt")), data));
    // Answers in order: "wrong" fails on a.gze, "right" opens it, and nullopt cancels the second
    // prompt for b.gze, whose password differs.
    Host.Passwords = { QStringLiteral("wrong"), QStringLiteral("right"), std::nullopt };
    RunSelected({ QStringLiteral("a.gze"), QStringLiteral("b.gze"), QStringLiteral("c.txt") });

    // Three prompts: the first request, the retry for a.gze, and the retry for b.gze after the
    // reused password failed.
    ASSERT_EQ(Host.Prompts.size(), 3);
    // Prompts use CR LF between their lines.
    EXPECT_TRUE(Host.Prompts[0].startsWith(QStringLiteral("To restore encrypted file:\r\n")));
    EXPECT_TRUE(Host.Prompts[0].endsWith(QStringLiteral("requires a password!")));
    EXPECT_TRUE(Host.Prompts[0].contains(QStringLiteral("a.gze")));
    EXPECT_TRUE(Host.Prompts[1].startsWith(QStringLiteral("The password entered for\r\n")));
    // b.gze fails with the password of a.gze, so the user is asked again.
    EXPECT_TRUE(Host.Prompts[2].startsWith(QStringLiteral("The password entered for\r\n")));
    EXPECT_TRUE(Host.Prompts[2].contains(QStringLiteral("b.gze")));
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("a.txt"))), data);
    // Cancel ends the run: c.txt is never reached.
    EXPECT_FALSE(QFile::exists(dst(QStringLiteral("b.txt"))));
    EXPECT_FALSE(QFile::exists(dst(QStringLiteral("c.txt"))));
    EXPECT_EQ(FolderEntries(Dst), QStringList { QStringLiteral("a.txt") });
    ASSERT_EQ(Host.Infos.size(), 1);
    // The total counts the two files reached before the cancel, not all three selected.
    EXPECT_EQ(Host.Infos[0], QStringLiteral("1 of 2 files restored"));
    // A cancel is not counted as an error in the log summary.
    EXPECT_EQ(LogLines().last(), QStringLiteral("1 of 2 files restored (No errors)"));
}

// An empty password acts differently for each kind: a .enc file is kept as it is, and an encrypted
// gzip file fails.
TEST_F(RestoreRunTest, EmptyPasswordCopiesEncFilesAndFailsEncryptedGzip)
{
    const QByteArray enc = SuiteWriter::Enc("content", "pw", 3, T0, 0x20);
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("x.txt.enc")), enc));
    ASSERT_TRUE(
        WriteFileBytes(src(QStringLiteral("y.gze")), SuiteWriter::Gze("content", "y.txt", T0, "pw", 3)));
    // Two empty answers, one for each encrypted file, which is why two prompts are expected below.
    Host.Passwords = { QString(), QString() };
    RunSelected({ QStringLiteral("x.txt.enc"), QStringLiteral("y.gze") });
    // The .enc file is copied unchanged under its own name.
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("x.txt.enc"))), enc);
    EXPECT_FALSE(QFile::exists(dst(QStringLiteral("x.txt"))));
    // The encrypted gzip file fails and is not asked for again.
    EXPECT_EQ(Host.Prompts.size(), 2);
    EXPECT_EQ(FolderEntries(Dst), QStringList { QStringLiteral("x.txt.enc") });
    // With more than one file and at least one error, failures go to a single detail dialog rather
    // than separate error messages.
    ASSERT_EQ(Host.Details.size(), 1u);
    EXPECT_EQ(Host.Details[0].first, QStringLiteral("1 files copied - 1 errors"));
    // value(1) is the second line of the dialog, which holds the reason for the first failure.
    EXPECT_TRUE(Host.Details[0].second.value(1).contains(Tr("Decryption failed")));
}

// Checks the exact log of a run with one restore, one kept newer target and one file that vanished
// after selection.
TEST_F(RestoreRunTest, LogLinesOfARun)
{
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("new.txt")), "new", T0 + 100));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("kept.txt")), "source", T0));
    // The target is ten seconds newer than its source, so with omOlder it is kept.
    ASSERT_TRUE(WriteFileAt(dst(QStringLiteral("kept.txt")), "newer target", T0 + 10));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("gone.txt")), "x"));
    Run.Options.Overwrite = omOlder;
    // The file vanishes after it was selected.
    Host.OnFile = [this](int) { QFile::remove(src(QStringLiteral("gone.txt"))); };
    RunSelected({ QStringLiteral("new.txt"), QStringLiteral("kept.txt"), QStringLiteral("gone.txt") });

    const QStringList log = LogLines();
    // Eight lines: version, start, three "Restore:" lines, the note about the kept file, the
    // failure line, and the summary.
    ASSERT_EQ(log.size(), 8) << log.join(u'\n').toStdString();
    EXPECT_EQ(log[0], ProgramVersionLine(4));
    EXPECT_TRUE(log[1].startsWith(QStringLiteral("  ==> Start: "))) << log[1].toStdString();
    const QString target = Dst + u'/';
    // The destination always ends with a slash in these lines.
    EXPECT_EQ(log[2],
        QStringLiteral("Restore: ") + src(QStringLiteral("new.txt")) + QStringLiteral(" to ") + target);
    EXPECT_EQ(log[3],
        QStringLiteral("Restore: ") + src(QStringLiteral("kept.txt")) + QStringLiteral(" to ") + target);
    EXPECT_EQ(log[4], QStringLiteral("   => An existing file was not overwritten"));
    EXPECT_EQ(log[5],
        QStringLiteral("Restore: ") + src(QStringLiteral("gone.txt")) + QStringLiteral(" to ") + target);
    // Failure lines carry a "  *** " prefix before the formatted code of action, kind and error
    // with the path.
    EXPECT_EQ(log[6],
        QStringLiteral("  *** ")
            + FailureLine(
                eaCopy | ekError | errNotFound, src(QStringLiteral("gone.txt")), TFailReason::InMessage()));
    EXPECT_TRUE(log[6].contains(QStringLiteral("File not found")));
    EXPECT_EQ(log[7], QStringLiteral("1 of 3 files restored (1 error)"));
    // The newer target kept its own content.
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("kept.txt"))), QByteArray("newer target"));

    // Three files, one failing: the detail dialog with two lines per error.
    ASSERT_EQ(Host.Details.size(), 1u);
    // The dialog title counts copies and errors; below it come two lines for each error, the file
    // line and the indented reason.
    EXPECT_EQ(Host.Details[0].first, QStringLiteral("1 files copied - 1 errors"));
    EXPECT_EQ(Host.Details[0].second,
        (QStringList { QStringLiteral("Error restoring file: ") + src(QStringLiteral("gone.txt")),
            QStringLiteral("   ")
                + FailureLine(eaCopy | ekError | errNotFound, src(QStringLiteral("gone.txt")),
                    TFailReason::InMessage()) }));
    EXPECT_TRUE(Host.Errors.isEmpty());
}

// When the only selected file fails, the error is shown at once, not in a detail dialog, and no
// partial output is left.
TEST_F(RestoreRunTest, OneFailingFileIsShownAtOnce)
{
    // A damaged gzip file with a valid header.
    QByteArray gz = SuiteWriter::Gz(MixedData(10000, 1), "bad.txt", T0);
    // Twenty bytes from the end lies before the eight-byte gzip trailer of CRC and length, so the
    // header stays valid and the compressed data is damaged.
    gz[gz.size() - 20] = static_cast<char>(gz[gz.size() - 20] ^ 0x55);
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("bad.gz")), gz));
    RunSelected({ QStringLiteral("bad.gz") });
    ASSERT_EQ(Host.Errors.size(), 1);
    ASSERT_EQ(Host.Infos.size(), 1);
    EXPECT_EQ(Host.Infos[0], QStringLiteral("0 of 1 files restored"));
    EXPECT_TRUE(Host.Details.empty());
    EXPECT_EQ(LogLines().last(), QStringLiteral("0 of 1 files restored (1 error)"));
    // Nothing half-written is left.
    EXPECT_TRUE(FolderEntries(Dst).isEmpty()) << FolderEntries(Dst).join(u' ').toStdString();
}

// A write-protected target is only replaced when OverwriteProtected is on; otherwise the write
// error is returned with its action.
TEST_F(RestoreRunTest, ReadOnlyTargetsAndTheProtectedOption)
{
    const QString target = dst(QStringLiteral("ro.txt"));
    ASSERT_TRUE(WriteFileAt(src(QStringLiteral("ro.txt")), "fresh", T0));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("ro.gz")), SuiteWriter::Gz("fresh", "ro.txt", T0)));
    ASSERT_TRUE(WriteFileBytes(target, "old"));
    // Read-only for the owner; the test relies on this blocking the write for the user running it.
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::ReadUser));
    // Off: a write-protected file stays as it is and the failure is reported.
    Run.Options.OverwriteProtected = false;
    QString dest;
    // The code combines the action (plain copy here, gunzip below), the kind and the error, so the
    // same write failure differs by action.
    EXPECT_EQ(Run.RestoreFile(src(QStringLiteral("ro.txt")), Dst, dest, false), eaCopy | ekError | errWrite);
    // Checked before the option is turned on, so the protected target is still in place for the
    // gunzip attempt.
    EXPECT_EQ(Run.RestoreFile(src(QStringLiteral("ro.gz")), Dst, dest, false), eaGunzip | ekError | errWrite);
    EXPECT_EQ(ReadFileBytes(target), QByteArray("old"));
    // On: the protection is removed and the file restored.
    Run.Options.OverwriteProtected = true;
    EXPECT_EQ(Run.RestoreFile(src(QStringLiteral("ro.txt")), Dst, dest, false), 0);
    EXPECT_EQ(ReadFileBytes(target), QByteArray("fresh"));
}

// A missing destination is created only when the user agrees; the run also reports an empty
// selection and a missing source folder.
TEST_F(RestoreRunTest, MissingDestinationIsCreatedAfterAsking)
{
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("a.txt")), "a"));
    // Two levels are missing, so agreeing must create both.
    Run.SetTarget(Work.filePath(QStringLiteral("new/deeper")));
    // Refusing leaves the folder uncreated and stops the run without any info message.
    Host.ConfirmAnswers = { false };
    RunSelected({ QStringLiteral("a.txt") });
    EXPECT_EQ(Host.Questions, QStringList { QStringLiteral("Destination directory not found - create?") });
    EXPECT_FALSE(QFileInfo::exists(Work.filePath(QStringLiteral("new"))));
    EXPECT_TRUE(Host.Infos.isEmpty());
    Host.ConfirmAnswers = { true };
    RunSelected({ QStringLiteral("a.txt") });
    EXPECT_EQ(ReadFileBytes(Work.filePath(QStringLiteral("new/deeper/a.txt"))), QByteArray("a"));

    // No selection, and a source folder that is gone.
    RunSelected({});
    EXPECT_EQ(Host.Errors.last(), QStringLiteral("No files selected!"));
    QStringList none;
    // Empty selection with a folder that does not exist: the missing folder is reported first,
    // with its name in quotes.
    Run.RestoreSelectedFiles(Work.filePath(QStringLiteral("nowhere")), QString(), none);
    EXPECT_TRUE(Host.Errors.last().startsWith(QStringLiteral("Directory \"")));
}

// Selecting entries inside a zip: restored entries keep their path inside the archive, a missing
// entry is an error, and the archive is closed when the run ends.
TEST_F(RestoreRunTest, SelectionInsideAZipArchive)
{
    const QString archive = MakeTreeArchive();
    // A path below the archive's file name counts as a zip path.
    ASSERT_TRUE(IsZipPath(archive + QStringLiteral("/sub")));

    Run.StartLog();
    Run.RestoreSelectedFiles(archive + QStringLiteral("/sub"), archive + QStringLiteral("/sub"),
        { archive + QStringLiteral("/sub/a.txt"), archive + QStringLiteral("/sub/missing.txt") });
    Run.SetRestoring(false);
    // The entry keeps its sub folder under the destination.
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("sub/a.txt"))), QByteArray("alpha"));
    // Index 2 follows the version and start lines; archive runs log their archive first, then one
    // indented line per entry.
    EXPECT_EQ(Run.LogList.value(2), QStringLiteral("Restore files from zip archive: ") + archive);
    EXPECT_EQ(Run.LogList.value(3), QStringLiteral("  ->  Restore: sub/a.txt to ") + Dst + u'/');
    // An entry the archive does not list is error 14.
    EXPECT_EQ(Run.LogList.value(5),
        QStringLiteral("  *** ")
            + FailureLine(errNotFound, QStringLiteral("sub/missing.txt"), TFailReason::InMessage()));
    EXPECT_EQ(Run.LogList.last(), QStringLiteral("1 of 2 files restored (1 error)"));
    // No archive stays open once the run has ended.
    EXPECT_EQ(Run.Zip(), nullptr);
}

// Links already in the destination must block the restore: an archive entry whose path passes
// through a linked folder, and a plain file whose target name is a link.
TEST_F(RestoreRunTest, ALinkInTheDestinationIsNeverWrittenThroughNorRemoved)
{
    const QString outside = Work.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(WriteFileBytes(outside + QStringLiteral("/a.txt"), "old"));
    // dst/sub points to a folder outside the destination, so writing sub/a.txt through it would
    // change outside/a.txt.
    ASSERT_TRUE(QFile::link(outside, dst(QStringLiteral("sub"))));
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/a.txt"), dst(QStringLiteral("b.txt"))));
    const QString archive = MakeTreeArchive();

    // An entry below the link, and a single file whose target is a link.
    Run.StartLog();
    Run.RestoreSelectedFiles(archive + QStringLiteral("/sub"), archive + QStringLiteral("/sub"),
        { archive + QStringLiteral("/sub/a.txt") });
    Run.SetRestoring(false);
    // The selected file lies in tree, yet the error below names dst/b.txt, the link, as the
    // target.
    RunSelected({ QStringLiteral("tree/b.txt") });
    // The outside folder still holds only its own file, with its old content.
    EXPECT_EQ(AllEntries(outside), QStringList { QStringLiteral("a.txt") });
    EXPECT_EQ(ReadFileBytes(outside + QStringLiteral("/a.txt")), "old");
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("sub"))).isSymLink());
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("b.txt"))).isSymLink());
    // Each refused target gets its own error, with its action and an ELOOP message; the zip error
    // uses SystemErrorMessage while the copy error uses FormatSystemError.
    EXPECT_EQ(Host.Errors,
        (QStringList { GetFileErrorText(eaZip | ekError | errLinkInPath, dst(QStringLiteral("sub/a.txt")),
                           SystemErrorMessage(ELOOP)),
            GetFileErrorText(
                eaCopy | ekError | errLinkInPath, dst(QStringLiteral("b.txt")), FormatSystemError(ELOOP)) }));
}

// Links in the source are restored as links with the same target, never replaced by the contents
// they point to.
TEST_F(RestoreRunTest, ASelectedLinkIsRestoredAsALinkNeverReadThrough)
{
    // The file list shows a link of the backup folder as a file: restored,
    // it stays a link, to a private file or a folder alike.
    const QString priv = Work.filePath(QStringLiteral("private"));
    ASSERT_TRUE(WriteFileBytes(priv + QStringLiteral("/ledger.txt"), "the ledger"));
    ASSERT_TRUE(QFile::link(priv + QStringLiteral("/ledger.txt"), src(QStringLiteral("ledger.txt"))));
    ASSERT_TRUE(QFile::link(priv, src(QStringLiteral("docs"))));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("plain.txt")), "plain"));
    RunSelected({ QStringLiteral("ledger.txt"), QStringLiteral("docs"), QStringLiteral("plain.txt") });
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("ledger.txt"))).isSymLink());
    // The target path is copied as it is, still absolute.
    EXPECT_EQ(QFile::symLinkTarget(dst(QStringLiteral("ledger.txt"))), priv + QStringLiteral("/ledger.txt"));
    EXPECT_TRUE(QFileInfo(dst(QStringLiteral("docs"))).isSymLink());
    EXPECT_EQ(QFile::symLinkTarget(dst(QStringLiteral("docs"))), priv);
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("plain.txt"))), "plain");
    // Both links count as restored files next to the plain one.
    EXPECT_EQ(Run.RestoredCount(), 3);
    EXPECT_EQ(Run.ErrorCount(), 0) << Run.LogList.join(u'\n').toStdString();
}

// An AES-encrypted zip entry, made by 7z, prompts for a password and asks again after a wrong one.
TEST_F(RestoreRunTest, EncryptedZipEntryAsksForItsPassword)
{
    QDir().mkpath(src(QStringLiteral("tree")));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("tree/s.txt")), MixedData(3000, 9)));
    ASSERT_EQ(RunTool(QStringLiteral("7z"),
                  { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                      QStringLiteral("-psecret"), QStringLiteral("../aes.zip"), QStringLiteral("s.txt") },
                  src(QStringLiteral("tree"))),
        0);
    const QString archive = src(QStringLiteral("aes.zip"));
    // "nope" fails and "secret" opens the entry, which gives two prompts.
    Host.Passwords = { QStringLiteral("nope"), QStringLiteral("secret") };
    Run.StartLog();
    Run.RestoreSelectedFiles(archive, archive, { archive + QStringLiteral("/s.txt") });
    Run.SetRestoring(false);
    EXPECT_EQ(Host.Prompts.size(), 2);
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("s.txt"))), MixedData(3000, 9));
    // value(0) gives an empty string if no info was shown, so the check fails cleanly rather than
    // reading out of range.
    EXPECT_EQ(Host.Infos.value(0), QStringLiteral("1 of 1 files restored"));
}

// A stop request must end the run even while it waits in a pause, and only files already done
// remain.
TEST_F(RestoreRunTest, StopEndsTheRunAlsoWhenPaused)
{
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("f%1.txt").arg(i)), "data"));
    // The second file pauses the run; once it is restored and the run waits
    // in its pause, a stop ends the run. The stop waits for that state, not
    // for a time: on a busy machine the file may take longer than any delay.
    QTimer stopper;
    bool stoppedWhilePaused = false;
    // Fires every millisecond once started, and acts only after two files are restored, so the
    // stop lands while the run waits in its pause.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (Run.RestoredCount() < 2)
            return;
        stopper.stop();
        // Records the state at the moment of the stop; it is true only if the run was paused and
        // still restoring.
        stoppedWhilePaused = Run.Paused() && Run.Restoring();
        Run.RequestStop();
    });
    // OnFile gets the index of the file about to be processed; index 1 is f1.txt, so the pause
    // takes effect after it.
    Host.OnFile = [&](int i) {
        if (i == 1) {
            Run.SetPaused(true);
            // The timer can only fire while the run serves events in its pause, so reaching the
            // stop shows the pause does not block the event loop.
            stopper.start(1);
        }
    };
    RunSelected({ QStringLiteral("f0.txt"), QStringLiteral("f1.txt"), QStringLiteral("f2.txt"),
        QStringLiteral("f3.txt") });
    EXPECT_TRUE(stoppedWhilePaused);
    EXPECT_TRUE(QFile::exists(dst(QStringLiteral("f0.txt"))));
    EXPECT_TRUE(QFile::exists(dst(QStringLiteral("f1.txt"))));
    EXPECT_FALSE(QFile::exists(dst(QStringLiteral("f2.txt"))));
    EXPECT_FALSE(QFile::exists(dst(QStringLiteral("f3.txt"))));
    const QStringList log = LogLines();
    ASSERT_GE(log.size(), 2);
    // The summary comes second to last, followed by the stop notice.
    EXPECT_TRUE(log[log.size() - 2].endsWith(QStringLiteral("files restored (No errors)")));
    EXPECT_EQ(log.last(), QStringLiteral("The restore was stopped before it was complete."));
    EXPECT_FALSE(Run.Restoring());
}

// A stop while the worker thread is paused in the middle of a file cancels that file and leaves
// the old target unchanged.
TEST_F(RestoreRunTest, StopWhileTheWorkerIsPaused)
{
    // Six buffers of data give the gunzip worker several progress steps, so a pause at the first
    // one falls in the middle of the file.
    const QByteArray data = MixedData(6 * RestoreBufferSize, 11);
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("big.gz")), SuiteWriter::Gz(data, "big.bin", T0)));
    ASSERT_TRUE(WriteFileBytes(dst(QStringLiteral("big.bin")), "the old version"));
    // The worker is paused at its first progress step, then the run is stopped.
    bool paused = false;
    // Pauses only on the first position report; later reports are ignored.
    Host.OnPosition = [&](int) {
        if (paused)
            return;
        paused = true;
        Run.SetPaused(true);
        // The stop arrives 50 ms later from the event loop, while the worker waits in its pause.
        QTimer::singleShot(50, [this] { Run.RequestStop(); });
    };
    RunSelected({ QStringLiteral("big.gz") });
    EXPECT_TRUE(paused);
    EXPECT_FALSE(Run.Restoring());
    // Nothing is logged for the cancelled file; the old file is untouched.
    const QStringList log = LogLines();
    ASSERT_GE(log.size(), 2);
    // The cancelled file is neither counted as restored nor as an error.
    EXPECT_EQ(log[log.size() - 2], QStringLiteral("0 of 1 files restored (No errors)"));
    EXPECT_EQ(log.last(), QStringLiteral("The restore was stopped before it was complete."));
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("big.bin"))), QByteArray("the old version"));
    // Only the old file remains: no partial or temporary output.
    EXPECT_EQ(FolderEntries(Dst), QStringList { QStringLiteral("big.bin") });
}

// SplitZipPath cuts a path at a ".zip" component, matched without regard to case, into the archive
// path and the inner path; IsZipPath agrees with it on every case.
TEST(RestoreZipPaths, SplitAndExtract)
{
    struct Case {
        const char* Path;
        bool Split;
        const char* Archive;
        const char* Inner;
    } cases[] = {
        { "/b/a.zip/x/y", true, "/b/a.zip", "x/y" },
        { "/b/A.ZIP", true, "/b/A.ZIP", "" },
        { "/b/a.zip/", true, "/b/a.zip", "" },
        { "/b/c/d", false, "/b/c/d", "" },
        { "/b/a.zipper/x", false, "/b/a.zipper/x", "" },
    };
    for (const Case& c : cases) {
        QString p = QString::fromLatin1(c.Path);
        // Preset with junk to show that the inner path is overwritten, set to empty when the path
        // does not split.
        QString inner = QStringLiteral("junk");
        // The path is changed in place to the archive part when the split succeeds, and left as it
        // was otherwise.
        EXPECT_EQ(SplitZipPath(p, inner), c.Split) << c.Path;
        EXPECT_EQ(p, QString::fromLatin1(c.Archive)) << c.Path;
        EXPECT_EQ(inner, QString::fromLatin1(c.Inner)) << c.Path;
        EXPECT_EQ(IsZipPath(QString::fromLatin1(c.Path)), c.Split) << c.Path;
    }
    QString p = QStringLiteral("/b/a.ZIP/x/y.txt");
    QString inner;
    // ExtractZipPath splits the same way, including an upper-case extension.
    EXPECT_TRUE(ExtractZipPath(p, inner));
    EXPECT_EQ(p, QStringLiteral("/b/a.ZIP"));
    EXPECT_EQ(inner, QStringLiteral("x/y.txt"));
    p = QStringLiteral("/b/a.zip");
    EXPECT_TRUE(ExtractZipPath(p, inner));
    // A bare archive path succeeds with an empty inner path.
    EXPECT_TRUE(inner.isEmpty());
    p = QStringLiteral("/b/a.txt");
    EXPECT_FALSE(ExtractZipPath(p, inner));
}

// With omNever, a .enc copy kept under its own name after an empty password is checked against an
// existing file like any other restore.
TEST_F(RestoreRunTest, AnEmptyPasswordNeverOverwritesAKeptEncryptedCopy)
{
    // "Never": the copy kept under its own name is an existing file too.
    const QByteArray enc = SuiteWriter::Enc("content", "pw", 3, T0, 0x20);
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("x.txt.enc")), enc));
    ASSERT_TRUE(WriteFileBytes(dst(QStringLiteral("x.txt.enc")), "kept by the user"));
    Run.Options.Overwrite = omNever;
    Host.Passwords = { QString() };
    RunSelected({ QStringLiteral("x.txt.enc") });
    EXPECT_EQ(ReadFileBytes(dst(QStringLiteral("x.txt.enc"))), QByteArray("kept by the user"));
    EXPECT_TRUE(LogLines().contains(QStringLiteral("   => An existing file was not overwritten")));
    // Keeping the existing file counts as no restore.
    EXPECT_EQ(Run.RestoredCount(), 0);
}

namespace {

// Reads the permission bits including setuid, setgid and sticky; returns 0 when stat fails, for
// example on a missing file. stat follows links.
mode_t modeOf(const QString& Path)
{
    struct stat st { };
    return ::stat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

// Plain restores keep the mode, a user extended attribute, the access ACL and the modification
// time, both for a small file and a large one.
TEST_F(RestoreRunTest, APlainRestoreKeepsModeUserAttributesAccessListAndTime)
{
    // A small file (restored on the run's thread) and a large one (on its
    // worker thread) keep what cp -a keeps.
    struct TCase {
        const char* Name;
        int Size;
        mode_t Mode;
    } cases[] = { { "run.sh", 2000, 0750 }, { "data.bin", 3 << 20, 0640 } };
    QStringList names;
    for (const TCase& c : cases) {
        const QString s = src(QLatin1String(c.Name));
        ASSERT_TRUE(WriteFileBytes(s, MixedData(c.Size, 4)));
        // Each file gets its own attribute value, so a mix-up between the two files is caught.
        ASSERT_EQ(ExtAttrs::Write(s, QStringLiteral("user.comment"), QByteArray("kept ") + c.Name), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(s).constData(), c.Mode), 0);
        // One day before T0, so the restored time cannot match merely by being set to T0.
        ASSERT_TRUE(SetMTime(s, T0 - 86400));
        names << QLatin1String(c.Name);
    }
    // The ACL step is optional: when the file system does not accept it, the test checks the plain
    // mode instead.
    const bool acl
        = SetAccessAcl(src(QStringLiteral("run.sh")), "u::rwx,u:12345:rw-,g::r-x,m::rwx,o::---") == 0;
    RunSelected(names);
    EXPECT_EQ(Host.Infos.value(0), QStringLiteral("2 of 2 files restored"));
    for (const TCase& c : cases) {
        const QString d = dst(QLatin1String(c.Name));
        EXPECT_EQ(ReadFileBytes(d), MixedData(c.Size, 4)) << c.Name;
        // Compared with the source's mode, which an ACL with a mask entry may have changed from
        // the chmod value.
        EXPECT_EQ(modeOf(d), modeOf(src(QLatin1String(c.Name)))) << c.Name;
        EXPECT_EQ(MTime(d), T0 - 86400) << c.Name;
        QByteArray v;
        EXPECT_EQ(ExtAttrs::Read(d, QStringLiteral("user.comment"), v), 0) << c.Name;
        EXPECT_EQ(v, QByteArray("kept ") + c.Name);
    }
    EXPECT_EQ(modeOf(dst(QStringLiteral("data.bin"))), 0640u);
    // With an ACL, its text must be non-empty and the same on both files.
    if (acl) {
        EXPECT_FALSE(AccessAclText(dst(QStringLiteral("run.sh"))).isEmpty());
        EXPECT_EQ(AccessAclText(dst(QStringLiteral("run.sh"))), AccessAclText(src(QStringLiteral("run.sh"))));
    } else {
        EXPECT_EQ(modeOf(dst(QStringLiteral("run.sh"))), 0750u);
    }
}

// The log view in memory keeps a bounded number of lines while the saved file holds every line,
// and a link at the log's path is replaced, not written through.
TEST_F(RestoreRunTest, ALongLogKeepsABoundedViewWhileItsFileHoldsEveryLine)
{
    // The log's name may have been made a link meanwhile: the new log
    // replaces the link and the file it led to stays as it was.
    const QString other = Work.filePath(QStringLiteral("other.txt"));
    ASSERT_TRUE(WriteFileBytes(other, "not a log"));
    // The log path is made a link to an unrelated file before the run begins.
    ASSERT_EQ(::symlink(QFile::encodeName(other).constData(), QFile::encodeName(Run.LogName).constData()), 0);
    Run.StartLog();
    // Three times the view limit plus seven, so the view must have been trimmed more than once.
    const int count = 3 * TRestoreRun::LogViewLimit + 7;
    for (int i = 0; i < count; ++i)
        Run.Log(QStringLiteral("line %1").arg(i));
    ASSERT_TRUE(Run.SaveLog());
    const QStringList lines = LogLines();
    // Two extra lines: the version line and the start line come before the logged lines.
    ASSERT_EQ(lines.size(), count + 2);
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  ==> Start: ")));
    EXPECT_EQ(lines[2], QStringLiteral("line 0"));
    EXPECT_EQ(lines.last(), QStringLiteral("line %1").arg(count - 1));
    // The view stays within twice the limit while its last line matches the file's last line.
    EXPECT_LE(Run.LogList.size(), 2 * TRestoreRun::LogViewLimit);
    EXPECT_EQ(Run.LogList.last(), lines.last());
    EXPECT_EQ(ReadFileBytes(other), QByteArray("not a log"));
    // The link was replaced by a regular log file, and the file it pointed to kept its content.
    EXPECT_FALSE(QFileInfo(Run.LogName).isSymLink());
    // The next run starts a new log, with the permissions the last one had.
    ASSERT_EQ(::chmod(QFile::encodeName(Run.LogName).constData(), 0600), 0);
    Run.StartLog();
    ASSERT_TRUE(Run.SaveLog());
    // The new log starts over rather than appending: only the version and start lines remain.
    EXPECT_EQ(LogLines().size(), 2);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(Run.LogName).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A file restored leaves the bar full, whatever its form: the counts of an
// encrypted one leave out the encryption's header and code.
TEST_F(RestoreRunTest, TheBarEndsFullForEveryFileRestored)
{
    const QByteArray small("a small secret");
    ASSERT_TRUE(
        WriteFileBytes(src(QStringLiteral("g.txt.gze")), SuiteWriter::Gze(small, "g.txt", T0, "pw", 3)));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("e.txt.enc")), SuiteWriter::Enc(small, "pw", 3, T0, 0x20)));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("z.txt.zip")),
        SuiteWriter::SingleZip(small, "z.txt", 0x57000000, 0x20, true, "pw", 3)));
    ASSERT_TRUE(WriteFileBytes(src(QStringLiteral("p.txt")), small));
    QList<int> last;
    Host.OnFile = [&](int) { last << -1; };
    Host.OnPosition = [&](int p) {
        if (!last.isEmpty())
            last.back() = p;
    };
    // One password serves all three encrypted files.
    Host.Passwords = { QStringLiteral("pw") };
    RunSelected({ QStringLiteral("e.txt.enc"), QStringLiteral("g.txt.gze"), QStringLiteral("p.txt"),
        QStringLiteral("z.txt.zip") });
    EXPECT_EQ(Run.RestoredCount(), 4);
    // Four slots, one per file, in selection order, each ending at 100.
    EXPECT_EQ(last, QList<int>({ 100, 100, 100, 100 }));
}

// Every run over many small files serves the window's events by the clock,
// not after every file: the selection inside an archive or a folder, a
// folder inside an archive as a whole directory, the runs of a schedule.
TEST_F(RestoreRunTest, EveryRunOverManySmallFilesServesEventsByTheClock)
{
    // Enough small files that serving events after each file would give far more rounds than the
    // limit checked below.
    constexpr int files = 1500;
    const QString archive = src(QStringLiteral("many.zip"));
    // Writes 1500 deflated entries named d/f0000.txt upward, in the same four-digit form as the
    // names built below.
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    for i in range(int(sys.argv[2])):\n"
                         "        z.writestr('d/f%04d.txt' % i, 'entry %d' % i)\n");
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  { QStringLiteral("-c"), script, archive, QString::number(files) }),
        0);
    QStringList inArchive;
    QStringList plain;
    for (int i = 0; i < files; ++i) {
        const QString name = QStringLiteral("f%1.txt").arg(i, 4, 10, QLatin1Char('0'));
        inArchive << archive + QStringLiteral("/d/") + name;
        plain << src(QStringLiteral("plain/") + name);
        // runs/BD1 serves as the folder scanned by the schedule case; its files are written with
        // time T0.
        ASSERT_TRUE(WriteFileAt(src(QStringLiteral("runs/BD1/") + name), "entry", T0));
    }
    // cp -a copies BD1 to plain with the same times, giving the folder case an identical set of
    // files.
    ASSERT_EQ(RunTool(QStringLiteral("cp"),
                  { QStringLiteral("-a"), QStringLiteral("runs/BD1"), QStringLiteral("plain") }, Src),
        0);

    struct Case {
        const char* What;
        // Each case runs a different restore path over the same 1500 files.
        std::function<void()> Restore;
    } cases[] = {
        { "selected entries of an archive",
            [&] {
                Run.RestoreSelectedFiles(
                    archive + QStringLiteral("/d"), archive + QStringLiteral("/d"), inArchive);
            } },
        { "selected files of a folder",
            [&] {
                Run.RestoreSelectedFiles(src(QStringLiteral("plain")), src(QStringLiteral("plain")), plain);
            } },
        { "a folder inside an archive, as a whole directory",
            [&] {
                // The whole folder d inside the archive is restored as a directory, with default
                // options.
                TDirRestore(Run, TDirRestoreOptions(), nullptr)
                    .RestoreDirectory(archive + QStringLiteral("/d"));
            } },
        { "the runs of a schedule",
            [&] {
                IScanStatus status;
                TSchedOptions options;
                // The schedule scans src/runs first, then restores what its scan found.
                TSchedRestore schedule(Run, options, nullptr, status);
                ASSERT_TRUE(schedule.Scan(src(QStringLiteral("runs"))));
                schedule.RestoreCandidates();
            } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Each case starts with an empty destination, so it restores all files rather than meeting
        // existing ones.
        ASSERT_TRUE(QDir(Dst).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(Dst));
        // Host counts each round of event serving; reset so each case is measured alone.
        Host.MessageRounds = 0;
        Run.StartLog();
        c.Restore();
        Run.SetRestoring(false);
        EXPECT_EQ(Run.RestoredCount(), files);
        EXPECT_EQ(Run.ErrorCount(), 0);
        // Every 20 ms at most: a few dozen rounds even in a slow build,
        // where one per file were thousands.
        EXPECT_LT(Host.MessageRounds, files / 10);
    }
}
