/*
 * Checks TSchedRestore, which scans a schedule folder of run folders, picks for each relative name
 * the newest copy dated before the end of the restore date, and restores those candidates through
 * a TRestoreRun. The fixture shares one scripted host, a run aimed at Dst with omAlways, a scan
 * status and the schedule options. Each test places dated files with put, then calls Scan, which
 * must come before Candidates, PreviewLines or RestoreCandidates. SetRestoring(false) follows each
 * restore before counts, files and the log are checked. The cases cover the run mask, drive
 * folders, filters, preview headers, unpacking, decryption, links, cancel, unreadable folders, a
 * failing flush and a stopped run.
 */
#include "SchedRestore.h"

#include "FileErrors.h"
#include "SafeFile.h"
#include "RestoreTestSupport.h"
#include "SuiteWriter.h"
#include "TextFilter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QScopeGuard>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Local time (the tests run in Europe/Berlin) as Unix seconds.
qint64 at(int Month, int Day, int Hour, int Minute = 0)
{
    // The date and time are read in local time, so the result depends on the time zone the tests
    // run in; at(5, 3, 0) is the midnight that ends 2 May there.
    return QDateTime(QDate(2024, Month, Day), QTime(Hour, Minute)).toSecsSinceEpoch();
}

class SchedRestoreTest : public ::testing::Test {
protected:
    QTemporaryDir Work;
    QString Src;
    QString Dst;
    TScriptedHost Host;
    TRestoreRun Run { Host };
    IScanStatus Status;
    TSchedOptions Options;

    void SetUp() override
    {
        Src = Work.filePath(QStringLiteral("schedule"));
        Dst = Work.filePath(QStringLiteral("restored"));
        QDir().mkpath(Src);
        QDir().mkpath(Dst);
        Run.SetTarget(Dst);
        Run.Options.Overwrite = omAlways;
    }

    // Only Src and Dst exist after SetUp, so WriteFileAt has to create the run and sub folders
    // itself; Time becomes the file's modification time.
    void put(const QString& Rel, const QByteArray& Data, qint64 Time)
    {
        ASSERT_TRUE(WriteFileAt(Src + u'/' + Rel, Data, Time)) << Rel.toStdString();
    }

    // key -> the source path relative to Src.
    QMap<QString, QString> scan(const QDate& Date, TTextFilter* Filter = nullptr)
    {
        Options.RestoreDate = Date;
        TSchedRestore s(Run, Options, Filter, Status);
        // EXPECT is used here, not ASSERT, because gtest's fatal assertions need a function that
        // returns void.
        EXPECT_TRUE(s.Scan(Src));
        QMap<QString, QString> r;
        for (int i = 0; i < s.Candidates().Count(); ++i)
            r.insert(s.Candidates().Name(i), s.Candidates().Info(i).Source.mid(Src.size() + 1));
        return r;
    }
};

TEST_F(SchedRestoreTest, TheNewestCopyBeforeTheEndOfTheChosenDayWins)
{
    put(QStringLiteral("BD1/a/b.txt"), "1 May", at(5, 1, 10));
    put(QStringLiteral("BD2/a/b.txt"), "4 May", at(5, 4, 10));
    put(QStringLiteral("BD3/a/b.txt"), "6 May", at(5, 6, 10));
    put(QStringLiteral("BD2/top.txt"), "3 May", at(5, 3, 9));
    // Exactly the midnight after 2 May: not before the end of that day.
    put(QStringLiteral("BD3/edge.txt"), "edge", at(5, 3, 0));

    // Traced for 2 May: the end of that day is 3 May 00:00, so only BD1's copy from 1 May
    // qualifies, and edge.txt, dated exactly at that midnight, is left out. For 3 May, edge.txt
    // and top.txt join, while a/b.txt stays BD1 because BD2's copy is from 4 May. 30 April is
    // before every file, so the map is empty.
    struct Case {
        QDate date;
        QMap<QString, QString> expected;
    } cases[] = {
        { QDate(2024, 4, 30), {} },
        { QDate(2024, 5, 2), { { QStringLiteral("a/b.txt"), QStringLiteral("BD1/a/b.txt") } } },
        { QDate(2024, 5, 3),
            { { QStringLiteral("a/b.txt"), QStringLiteral("BD1/a/b.txt") },
                { QStringLiteral("top.txt"), QStringLiteral("BD2/top.txt") },
                { QStringLiteral("edge.txt"), QStringLiteral("BD3/edge.txt") } } },
        { QDate(2024, 5, 4),
            { { QStringLiteral("a/b.txt"), QStringLiteral("BD2/a/b.txt") },
                { QStringLiteral("top.txt"), QStringLiteral("BD2/top.txt") },
                { QStringLiteral("edge.txt"), QStringLiteral("BD3/edge.txt") } } },
        { QDate(2024, 6, 1),
            { { QStringLiteral("a/b.txt"), QStringLiteral("BD3/a/b.txt") },
                { QStringLiteral("top.txt"), QStringLiteral("BD2/top.txt") },
                { QStringLiteral("edge.txt"), QStringLiteral("BD3/edge.txt") } } },
    };
    for (const Case& c : cases) {
        // Labels any failure with the date being checked.
        SCOPED_TRACE(c.date.toString(Qt::ISODate).toStdString());
        EXPECT_EQ(scan(c.date), c.expected);
    }
}

TEST_F(SchedRestoreTest, RunMaskDriveFoldersFilterCaseAndLinks)
{
    const qint64 t = at(5, 1, 12);
    put(QStringLiteral("BD1/DrvE/x.txt"), "x", t);
    put(QStringLiteral("BD1/DrvF/sub/y.txt"), "y", t);
    put(QStringLiteral("BD1/Other/z.txt"), "z", t);
    put(QStringLiteral("BD1/root.txt"), "r", t);
    // X.txt differs from BD1's x.txt only in case and is one minute newer; both must appear as
    // separate keys.
    put(QStringLiteral("BD2/DrvE/X.txt"), "X", t + 60);
    // x.log is excluded by the *.txt include filter.
    put(QStringLiteral("BD2/DrvE/x.log"), "log", t);
    // Newest of all, but "old" does not match the run mask BD*, so it must never be chosen.
    put(QStringLiteral("old/DrvE/x.txt"), "never", t + 120);
    // Links to folders are not entered, as run folders or deeper down.
    ASSERT_TRUE(QFile::link(Src + QStringLiteral("/BD1/DrvE"), Src + QStringLiteral("/BD3")));
    // A link inside a drive folder that points to DrvF; if it were followed, link/sub/y.txt would
    // appear.
    ASSERT_TRUE(QFile::link(Src + QStringLiteral("/BD1/DrvF"), Src + QStringLiteral("/BD2/DrvE/link")));

    // The run mask selects BD1 and BD2. The drive identifier Drv? matches DrvE and DrvF but not
    // Other, so z.txt and root.txt fall outside.
    Options.DirFilter = QStringLiteral("BD*");
    Options.DriveId = QStringLiteral("Drv?");
    TTextFilter filter(true, true);
    filter.SetMode(fmInclude);
    filter.SetFilter(QStringLiteral("*.txt"));
    // Keys are relative to the drive folders; names differing in case are
    // two files.
    EXPECT_EQ(scan(QDate(2024, 5, 31), &filter),
        (QMap<QString, QString> { { QStringLiteral("x.txt"), QStringLiteral("BD1/DrvE/x.txt") },
            { QStringLiteral("sub/y.txt"), QStringLiteral("BD1/DrvF/sub/y.txt") },
            { QStringLiteral("X.txt"), QStringLiteral("BD2/DrvE/X.txt") } }));

    // Without a drive identifier the run folders themselves are searched.
    Options.DriveId.clear();
    // With no drive identifier, keys are relative to the run folder itself, so they keep the DrvE/
    // prefix and the run-level root.txt shows up.
    const QMap<QString, QString> all = scan(QDate(2024, 5, 31));
    EXPECT_EQ(all.value(QStringLiteral("root.txt")), QStringLiteral("BD1/root.txt"));
    EXPECT_EQ(all.value(QStringLiteral("DrvE/x.txt")), QStringLiteral("BD1/DrvE/x.txt"));
    EXPECT_FALSE(all.contains(QStringLiteral("DrvE/link/sub/y.txt")));
    EXPECT_FALSE(all.contains(QStringLiteral("x.txt")));

    // An empty run mask finds nothing.
    Options.DirFilter.clear();
    // With an empty run mask, no folder matches, not even BD1 and BD2.
    EXPECT_TRUE(scan(QDate(2024, 5, 31)).isEmpty());
}

TEST_F(SchedRestoreTest, PreviewLinesHaveAHeaderPerFolderChange)
{
    // Sizes 5, 1 and 2 bytes: the total checked at the end is 5 + 1 + 2 = 8.
    put(QStringLiteral("BD1/a.txt"), "12345", at(5, 1, 10));
    put(QStringLiteral("BD1/docs/b.txt"), "1", at(5, 1, 11));
    put(QStringLiteral("BD1/docs/c.txt"), "12", at(5, 1, 12));
    Options.RestoreDate = QDate(2024, 5, 31);
    TSchedRestore s(Run, Options, nullptr, Status);
    ASSERT_TRUE(s.Scan(Src));
    const TPreviewLines lines = s.PreviewLines();
    // Five lines: one header for the run's top level and one for docs/, plus three file lines.
    ASSERT_EQ(lines.size(), 5);
    int headers = 0;
    for (const TPreviewLine& l : lines)
        if (l.IsHeader()) {
            ++headers;
            EXPECT_TRUE(l.Text == QStringLiteral("*./") || l.Text == QStringLiteral("*./docs/"))
                << l.Text.toStdString();
            // Each header's Count is the number of files below it: 1 for a.txt under "*./", and 2
            // for b.txt and c.txt under "*./docs/".
            EXPECT_EQ(l.Count, l.Text == QStringLiteral("*./") ? 1 : 2);
        }
    EXPECT_EQ(headers, 2);
    // A file line carries the bare name, the file's date and its size in bytes.
    EXPECT_TRUE(lines.contains(TPreviewLine {
        PreviewFileLine(QStringLiteral("c.txt"), QDateTime::fromSecsSinceEpoch(at(5, 1, 12)), 2) }));
    EXPECT_EQ(s.TotalSize(), 8);
}

TEST_F(SchedRestoreTest, RestoresNewestCopiesUnpackedAndDecryptedAndCountsHeaderErrors)
{
    Run.Options.GzUnpack = true;
    // Both runs hold doc.txt.gz; the BD2 copy is newer, so "new text" must be restored.
    put(QStringLiteral("BD1/doc.txt.gz"), SuiteWriter::Gz("old text", "doc.txt", at(5, 1, 8)), at(5, 1, 8));
    put(QStringLiteral("BD2/doc.txt.gz"), SuiteWriter::Gz("new text", "doc.txt", at(5, 2, 8)), at(5, 2, 8));
    put(QStringLiteral("BD2/sub/secret.txt.enc"), SuiteWriter::Enc("classified", "pw", 3, at(5, 2, 9), 0x20),
        at(5, 2, 9));
    // Not gzip data: it is a candidate, but unpacking fails on its header, which gives the single
    // error.
    put(QStringLiteral("BD1/broken.gz"), "this is no gzip", at(5, 1, 9));
    // The scripted host answers the first prompt with a wrong password and the second with the
    // right one.
    Host.Passwords = { QStringLiteral("wrong"), QStringLiteral("pw") };

    Options.RestoreDate = QDate(2024, 5, 10);
    TSchedRestore s(Run, Options, nullptr, Status);
    ASSERT_TRUE(s.Scan(Src));
    // Three candidates: doc.txt.gz, sub/secret.txt.enc and broken.gz.
    ASSERT_EQ(s.Candidates().Count(), 3);
    Run.StartLog();
    s.RestoreCandidates();
    Run.SetRestoring(false);
    s.ClearPassword();

    EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/doc.txt")), QByteArray("new text"));
    EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/sub/secret.txt")), QByteArray("classified"));
    // The failed unpack must leave no file behind under the unpacked name.
    EXPECT_FALSE(QFile::exists(Dst + QStringLiteral("/broken")));
    EXPECT_EQ(Host.Prompts.size(), 2); // the wrong password, then the right one
    EXPECT_TRUE(Host.Prompts[1].startsWith(QStringLiteral("The password entered for")));
    EXPECT_EQ(Run.RestoredCount(), 2);
    EXPECT_EQ(Run.ErrorCount(), 1);
    ASSERT_EQ(Host.Details.size(), 1u);
    // The report title counts restored files against candidates, and errors: 2 of 3, with 1 error
    // from broken.gz.
    EXPECT_EQ(Host.Details[0].first, QStringLiteral("2 of 3 files restored - 1 errors"));
    const QString broken = Src + QStringLiteral("/BD1/broken.gz");
    EXPECT_EQ(Host.Details[0].second,
        (QStringList { QStringLiteral("Error reading gz-header: ") + broken,
            QStringLiteral("Error restoring file: ") + broken,
            QStringLiteral("   ") + FailureLine(errHeader, broken, TFailReason::InMessage()) }));
    EXPECT_EQ(Run.LogList.filter(QStringLiteral("  *** ")).size(), 1);
    // The log names the source relative to its run folder, and the target folder.
    EXPECT_TRUE(Run.LogList.contains(QStringLiteral("Restore: sub/secret.txt.enc to ") + Dst + u'/'));

    // Unpacking off: the gzip file is copied as it is; an empty password
    // keeps the encrypted file unchanged under its own name.
    QDir(Dst).removeRecursively();
    QDir().mkpath(Dst);
    Run.Options.GzUnpack = false;
    // An empty password is a reply, not a cancel, so the encrypted file is copied as it is.
    Host.Passwords = { QString() };
    TSchedRestore plain(Run, Options, nullptr, Status);
    ASSERT_TRUE(plain.Scan(Src));
    plain.RestoreCandidates();
    Run.SetRestoring(false);
    EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/doc.txt.gz")),
        ReadFileBytes(Src + QStringLiteral("/BD2/doc.txt.gz")));
    EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/sub/secret.txt.enc")),
        ReadFileBytes(Src + QStringLiteral("/BD2/sub/secret.txt.enc")));
    EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/broken.gz")), QByteArray("this is no gzip"));
    ASSERT_EQ(Host.Infos.size(), 1u);
    // With nothing unpacked or decrypted, all three files are copied, and the host gets an info
    // message instead of details.
    EXPECT_TRUE(Host.Infos[0].startsWith(QStringLiteral("3 of 3 files restored (")))
        << Host.Infos[0].toStdString();
}

TEST_F(SchedRestoreTest, LinksOfTheRunsAreRestoredAsLinksNeverReadThrough)
{
    // The newest version of a name may be a link, to a private file or a
    // folder: it comes back as a link, dated as the link is.
    const QString priv = Work.filePath(QStringLiteral("private"));
    // The private file lies outside Src, so reading through the link would expose its content.
    ASSERT_TRUE(WriteFileBytes(priv + QStringLiteral("/ledger.txt"), "the ledger"));
    put(QStringLiteral("BD1/ledger.txt"), "old ledger", at(5, 1, 8));
    put(QStringLiteral("BD1/plain.txt"), "plain", at(5, 1, 8));
    QDir().mkpath(Src + QStringLiteral("/BD2"));
    const QString link = Src + QStringLiteral("/BD2/ledger.txt");
    const QString docs = Src + QStringLiteral("/BD2/docs");
    ASSERT_TRUE(QFile::link(priv + QStringLiteral("/ledger.txt"), link));
    ASSERT_TRUE(QFile::link(priv, docs));
    for (const QString& l : { link, docs }) {
        // AT_SYMLINK_NOFOLLOW sets the access and modification times of the link itself, not of
        // its target. This makes BD2's ledger.txt newer than BD1's regular file, so the link wins.
        const timespec times[2] = { { at(5, 2, 8), 0 }, { at(5, 2, 8), 0 } };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(l).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    }

    Options.RestoreDate = QDate(2024, 5, 10);
    TSchedRestore s(Run, Options, nullptr, Status);
    ASSERT_TRUE(s.Scan(Src));
    // ledger.txt, plain.txt and the docs link: a link to a folder counts as one candidate and is
    // not entered.
    ASSERT_EQ(s.Candidates().Count(), 3);
    Run.StartLog();
    s.RestoreCandidates();
    Run.SetRestoring(false);
    EXPECT_EQ(
        QFile::symLinkTarget(Dst + QStringLiteral("/ledger.txt")), priv + QStringLiteral("/ledger.txt"));
    EXPECT_TRUE(QFileInfo(Dst + QStringLiteral("/ledger.txt")).isSymLink());
    EXPECT_TRUE(QFileInfo(Dst + QStringLiteral("/docs")).isSymLink());
    EXPECT_EQ(QFile::symLinkTarget(Dst + QStringLiteral("/docs")), priv);
    EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/plain.txt")), "plain");
    struct stat st { };
    // lstat reads the restored link's own time, which must equal the source link's time.
    ASSERT_EQ(::lstat(QFile::encodeName(Dst + QStringLiteral("/ledger.txt")).constData(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, at(5, 2, 8));
    EXPECT_EQ(Run.RestoredCount(), 3);
    EXPECT_EQ(Run.ErrorCount(), 0) << Run.LogList.join(u'\n').toStdString();
}

TEST_F(SchedRestoreTest, CancelInThePasswordPromptEndsTheRestore)
{
    put(QStringLiteral("BD1/a.enc"), SuiteWriter::Enc("a", "pw", 3, at(5, 1, 9), 0x20), at(5, 1, 9));
    put(QStringLiteral("BD1/b.enc"), SuiteWriter::Enc("b", "pw", 3, at(5, 1, 9), 0x20), at(5, 1, 9));
    Options.RestoreDate = QDate(2024, 5, 10);
    TSchedRestore s(Run, Options, nullptr, Status);
    ASSERT_TRUE(s.Scan(Src));
    // nullopt is the host's cancel reply. The one prompt must end the whole restore, so the second
    // file is never asked for or copied.
    Host.Passwords = { std::nullopt };
    s.RestoreCandidates();
    Run.SetRestoring(false);
    EXPECT_EQ(Host.Prompts.size(), 1);
    EXPECT_EQ(Run.RestoredCount(), 0);
    EXPECT_EQ(Run.ErrorCount(), 0);
    EXPECT_TRUE(QDir(Dst).isEmpty());
}

TEST_F(SchedRestoreTest, AnEmptyPasswordNeverOverwritesAKeptEncryptedCopy)
{
    put(QStringLiteral("BD1/a.txt.enc"), SuiteWriter::Enc("a", "pw", 3, at(5, 1, 9), 0x20), at(5, 1, 9));
    // An empty password keeps the encrypted file under its own name, which collides with this file
    // in the target.
    ASSERT_TRUE(WriteFileBytes(Dst + QStringLiteral("/a.txt.enc"), "kept by the user"));
    Run.Options.Overwrite = omNever;
    Options.RestoreDate = QDate(2024, 5, 10);
    TSchedRestore s(Run, Options, nullptr, Status);
    ASSERT_TRUE(s.Scan(Src));
    Host.Passwords = { QString() };
    s.RestoreCandidates();
    Run.SetRestoring(false);
    EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/a.txt.enc")), QByteArray("kept by the user"));
    // With omNever the collision is logged and not counted as restored.
    EXPECT_TRUE(Run.LogList.contains(QStringLiteral("   => An existing file was not overwritten")));
    EXPECT_EQ(Run.RestoredCount(), 0);
}

TEST_F(SchedRestoreTest, RunFoldersThatCannotBeReadAreErrorsOfTheRestore)
{
    put(QStringLiteral("BD1/a.txt"), "a", at(5, 1, 8));
    put(QStringLiteral("BD1/locked/b.txt"), "b", at(5, 1, 8));
    put(QStringLiteral("BD2/c.txt"), "c", at(5, 1, 8));
    const QByteArray locked = QFile::encodeName(Src + QStringLiteral("/BD1/locked"));
    const QByteArray run2 = QFile::encodeName(Src + QStringLiteral("/BD2"));
    // 0300 gives write and search permission but no read permission, so BD1/locked cannot be
    // listed. 0000 shuts out the whole run folder BD2.
    ASSERT_EQ(::chmod(locked.constData(), 0300), 0);
    ASSERT_EQ(::chmod(run2.constData(), 0000), 0);
    // Restores 0700 on leaving the test, so the temporary folder can be removed even when an
    // assertion ends the test early.
    const auto unlock = qScopeGuard([&] {
        ::chmod(locked.constData(), 0700);
        ::chmod(run2.constData(), 0700);
    });
    ScopedPermissionsBindRoot asAnyone;
    // Root ignores these modes, so the test is skipped when the scope cannot make permissions
    // apply.
    if (!asAnyone.Active())
        GTEST_SKIP() << "the system keeps root's way past permissions";
    Options.RestoreDate = QDate(2024, 5, 10);
    TSchedRestore s(Run, Options, nullptr, Status);
    ASSERT_TRUE(s.Scan(Src));
    // Both unreadable folders count as scan errors, and only BD1/a.txt is left as a candidate.
    EXPECT_EQ(s.ScanErrorCount(), 2);
    ASSERT_EQ(s.Candidates().Count(), 1);
    Run.StartLog();
    s.RestoreCandidates();
    Run.SetRestoring(false);
    EXPECT_EQ(ReadFileBytes(Dst + QStringLiteral("/a.txt")), QByteArray("a"));
    EXPECT_EQ(Run.RestoredCount(), 1);
    // The two scan errors are carried into the run's error count, although the only candidate
    // restores fine.
    EXPECT_EQ(Run.ErrorCount(), 2);
    ASSERT_EQ(Host.Details.size(), 1u);
    EXPECT_EQ(Host.Details[0].first, QStringLiteral("1 of 1 files restored - 2 errors"));
    EXPECT_EQ(Host.Details[0].second.filter(QStringLiteral("Error restoring directory: ")),
        (QStringList { QStringLiteral("Error restoring directory: ") + Src + QStringLiteral("/BD1/locked"),
            QStringLiteral("Error restoring directory: ") + Src + QStringLiteral("/BD2") }));
    EXPECT_EQ(Run.LogList.filter(QStringLiteral("  *** ")).size(), 2);
}

} // namespace

// A file whose name fails when the batch is flushed is no restored file:
// neither counted nor its bytes, whichever files the failing flush held.
TEST_F(SchedRestoreTest, AFileWhoseNameFailsCountsNeitherItselfNorItsBytes)
{
    // Enough files that the failure is told while the run goes on.
    const int count = 400;
    // The sizes 100 + i differ from file to file, so the byte total shows exactly which files made
    // it to disk.
    for (int i = 0; i < count; ++i)
        put(QStringLiteral("BD1/f%1.txt").arg(i), QByteArray(100 + i, 'a'), at(5, 1, 8));
    Options.RestoreDate = QDate(2024, 5, 10);
    TSchedRestore s(Run, Options, nullptr, Status);
    ASSERT_TRUE(s.Scan(Src));
    ASSERT_EQ(s.Candidates().Count(), count);
    // The next flush fails with EIO. Whichever files that batch held must not count as restored.
    SafeFile::FailNextFlush(EIO);
    s.RestoreCandidates();
    Run.SetRestoring(false);
    // Resets the failure so that later tests flush normally.
    SafeFile::FailNextFlush(0);
    std::int64_t there = 0;
    int files = 0;
    // Counts what actually exists on disk, which the run's counts must match.
    for (int i = 0; i < count; ++i) {
        const QFileInfo f(Dst + QStringLiteral("/f%1.txt").arg(i));
        if (f.exists()) {
            there += f.size();
            ++files;
        }
    }
    // The failure must have cost at least one file.
    EXPECT_LT(files, count);
    EXPECT_EQ(Run.RestoredCount(), files);
    EXPECT_EQ(Run.RestoredBytes(), there);
}

// The schedule's log ends as every run's does: the summary, and after a stop
// (a termination signal asks for one) the line that says the run is not
// complete.
TEST_F(SchedRestoreTest, TheLogEndsWithTheSummaryAndAStoppedRunSaysSo)
{
    // Counts each non-empty file name shown and asks the run to stop when the count reaches
    // StopAt; with StopAt 0 it never stops, since Files is at least 1 when compared.
    struct TStopHost : TScriptedHost {
        TRestoreRun* Run = nullptr;
        int StopAt = 0;
        int Files = 0;
        void ShowFileName(const QString& Name) override
        {
            if (!Name.isEmpty() && ++Files == StopAt)
                Run->RequestStop();
        }
    };
    for (const char* f : { "BD1/a.txt", "BD1/b.txt", "BD1/c.txt" })
        put(QLatin1String(f), "x", at(5, 1, 10));
    Options.RestoreDate = QDate(2024, 5, 10);
    // 0 restores all three files; 2 requests the stop while the second file is shown.
    for (const int stopAt : { 0, 2 }) {
        SCOPED_TRACE(stopAt);
        TStopHost host;
        TRestoreRun run(host);
        run.SetTarget(Dst);
        run.Options.Overwrite = omAlways;
        host.Run = &run;
        host.StopAt = stopAt;
        TSchedRestore s(run, Options, nullptr, Status);
        ASSERT_TRUE(s.Scan(Src));
        run.StartLog();
        s.RestoreCandidates();
        run.SetRestoring(false);
        const QString stopped = QStringLiteral("The restore was stopped before it was complete.");
        if (stopAt == 0) {
            // An unstopped run's log ends with the summary: 3 of 3 restored, no errors.
            EXPECT_EQ(run.LogList.constLast(), QStringLiteral("3 of 3 files restored (No errors)"));
        } else {
            ASSERT_GE(run.LogList.size(), 2);
            // After a stop, the stop line comes last and the summary sits just before it.
            EXPECT_EQ(run.LogList.constLast(), stopped);
            EXPECT_TRUE(run.LogList[run.LogList.size() - 2].contains(QStringLiteral(" files restored (")))
                << run.LogList.join(u'\n').toStdString();
        }
    }
}
