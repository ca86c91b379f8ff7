// A file whose content and name are right but whose attributes could not be
// set (a FAT stick through fusefat keeps no permissions at all) is restored
// with a warning, in every way the restore program restores files: counted
// as restored, no error, and a line that says what was not set.
#include "DirRestore.h"
#include "FileErrors.h"
#include "StickMount.h"
#include "RestoreTestSupport.h"
#include "SafeFileScopes.h"
#include "SchedRestore.h"
#include "SuiteWriter.h"
#include "ZipArchives.h"

#include <QDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// An archive made by Python's zipfile: entries "name=data".
void makeZip(const QString& Path, const QStringList& Entries)
{
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                         "    for e in sys.argv[2:]:\n"
                         "        name, _, data = e.partition('=')\n"
                         "        z.writestr(zipfile.ZipInfo(name, (2023, 11, 1, 10, 0, 0)), data)\n");
    // Path is passed right after the script, so it becomes sys.argv[1] and every later argument is
    // one entry; partition splits at the first '=', so "a.txt=data of a.txt" stores "data of
    // a.txt" under a.txt, deflated and with one fixed entry time.
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  QStringList { QStringLiteral("-c"), script, Path } + Entries),
        0);
}

// Builds three sources under Work that the restore paths read: a plain folder, a zip archive and a
// schedule folder with one run BD1. Every file holds "data of " plus the relative name it is
// expected to have after the restore.
class RestoreWarningTest : public ::testing::Test {
protected:
    TempHome Home;
    QTemporaryDir Work;
    QString Plain = Work.filePath(QStringLiteral("plain"));
    QString Archive = Work.filePath(QStringLiteral("arc.zip"));
    QString Schedule = Work.filePath(QStringLiteral("schedule"));
    // One day before now; used as the modification time of every plain and schedule source file.
    const qint64 Yesterday = QDateTime::currentSecsSinceEpoch() - 86400;

    void SetUp() override
    {
        // The content matches the later check, which compares each restored file with "data of " +
        // its relative name.
        for (const char* rel : { "a.txt", "sub/b.txt", "sub/c.txt", "sub/d.txt" })
            ASSERT_TRUE(
                WriteFileAt(Plain + u'/' + QLatin1String(rel), QByteArray("data of ") + rel, Yesterday));
        // The gzip member is named e.txt and holds "data of e.txt", so with GzUnpack the restore
        // must produce e.txt; that is why plainFiles lists e.txt and not e.txt.gz.
        ASSERT_TRUE(WriteFileAt(Plain + QStringLiteral("/e.txt.gz"),
            SuiteWriter::Gz("data of e.txt", "e.txt", 1700000000), Yesterday));
        makeZip(Archive,
            { QStringLiteral("a.txt=data of a.txt"), QStringLiteral("sub/b.txt=data of sub/b.txt") });
        // rel + 4 skips the four characters "BD1/", so BD1/sub/b.txt holds "data of sub/b.txt".
        // That matches the archive's entries, which lets the schedule path reuse zipFiles.
        for (const char* rel : { "BD1/a.txt", "BD1/sub/b.txt" })
            ASSERT_TRUE(WriteFileAt(
                Schedule + u'/' + QLatin1String(rel), QByteArray("data of ") + (rel + 4), Yesterday));
    }

    // What labels failure messages, Restore drives one way of restoring into the prepared run, and
    // Files lists the relative names that must then exist below the target.
    struct TPath {
        const char* What;
        std::function<void(TRestoreRun&, TScriptedHost&)> Restore;
        QStringList Files;
    };

    // The lambdas capture this to reach Plain, Archive and Schedule, so the list is only valid
    // while the fixture lives.
    QList<TPath> Paths() const
    {
        const QStringList plainFiles { QStringLiteral("a.txt"), QStringLiteral("e.txt"),
            QStringLiteral("sub/b.txt"), QStringLiteral("sub/c.txt"), QStringLiteral("sub/d.txt") };
        const QStringList zipFiles { QStringLiteral("a.txt"), QStringLiteral("sub/b.txt") };
        // Two copy workers and zero copy workers run the same directory restore both with and
        // without copy threads.
        TDirRestoreOptions threads;
        threads.CopyWorkers = 2;
        TDirRestoreOptions alone;
        alone.CopyWorkers = 0;
        return {
            { "selected files",
                [this](TRestoreRun& Run, TScriptedHost&) {
                    // Only a.txt and e.txt.gz are selected, so just a.txt and the unpacked e.txt
                    // are expected.
                    Run.RestoreSelectedFiles(Plain, Plain,
                        { Plain + QStringLiteral("/a.txt"), Plain + QStringLiteral("/e.txt.gz") });
                },
                { QStringLiteral("a.txt"), QStringLiteral("e.txt") } },
            { "selected entries of an archive",
                [this](TRestoreRun& Run, TScriptedHost&) {
                    Run.RestoreSelectedFiles(Archive, Archive, { Archive + QStringLiteral("/a.txt") });
                },
                { QStringLiteral("a.txt") } },
            { "a directory with copy threads",
                [this, threads](TRestoreRun& Run, TScriptedHost&) {
                    TDirRestore(Run, threads, nullptr).RestoreDirectory(Plain);
                },
                plainFiles },
            { "a directory without copy threads",
                [this, alone](TRestoreRun& Run, TScriptedHost&) {
                    TDirRestore(Run, alone, nullptr).RestoreDirectory(Plain);
                },
                plainFiles },
            { "a directory in an archive",
                [this, alone](TRestoreRun& Run, TScriptedHost&) {
                    TDirRestore(Run, alone, nullptr).RestoreDirectory(Archive);
                },
                zipFiles },
            { "the runs of a schedule",
                [this](TRestoreRun& Run, TScriptedHost&) {
                    // Scan must succeed before RestoreCandidates has anything to restore; BD1
                    // yields a.txt and sub/b.txt.
                    IScanStatus status;
                    TSchedRestore s(Run, TSchedOptions(), nullptr, status);
                    ASSERT_TRUE(s.Scan(Schedule));
                    s.RestoreCandidates();
                },
                zipFiles },
            { "the zip page",
                [this](TRestoreRun& Run, TScriptedHost&) {
                    // The archive must load as zlLoaded before RestoreFromArchives restores its
                    // two entries.
                    TFileTransferList list;
                    TZipArchives zips(Run, list);
                    IZipLoadStatus status;
                    ASSERT_EQ(zips.Load(Archive, false, status), zlLoaded);
                    zips.RestoreFromArchives();
                },
                zipFiles },
        };
    }

    // Every path restores into a folder of its own below Root.
    void RestoreEveryPath(const QString& Root)
    {
        // n numbers the target folders 1, 2, 3 … so the seven paths never share a target.
        int n = 0;
        for (const TPath& p : Paths()) {
            const QString dest = Root + QStringLiteral("/%1").arg(++n);
            ASSERT_TRUE(QDir().mkpath(dest));
            TScriptedHost host;
            TRestoreRun run(host);
            // GzUnpack is needed for e.txt.gz to come back as e.txt; omAlways lets each path write
            // without asking about existing files.
            run.Options.GzUnpack = true;
            run.Options.Overwrite = omAlways;
            run.SetTarget(dest);
            // The log is started before the restore so LogList gathers its lines; counts and the
            // log are read only after SetRestoring(false) ends the run.
            run.StartLog();
            p.Restore(run, host);
            run.SetRestoring(false);
            const QString log = run.LogList.join(u'\n');
            for (const QString& f : p.Files)
                EXPECT_EQ(ReadFileBytes(dest + u'/' + f), "data of " + f.toUtf8())
                    << p.What << " " << f.toStdString();
            // A file whose attributes fail must still count as restored, with no error, no error
            // on the host and no details report.
            EXPECT_EQ(run.ErrorCount(), 0) << p.What << "\n" << log.toStdString();
            EXPECT_EQ(run.RestoredCount(), p.Files.size()) << p.What << "\n" << log.toStdString();
            EXPECT_TRUE(host.Errors.isEmpty()) << p.What << " " << host.Errors.join(u'\n').toStdString();
            EXPECT_TRUE(host.Details.empty()) << p.What;
            // Each file says what was not set, naming the restored file.
            const QStringList warnings = run.LogList.filter(QStringLiteral("  *** ")
                + GetFileErrorText(ekWarning | errSetAttr) + QStringLiteral(": \"") + dest + u'/');
            // At least one warning per file; GE leaves room for more warning lines than files.
            EXPECT_GE(warnings.size(), p.Files.size()) << p.What << "\n" << log.toStdString();
        }
    }
};

TEST_F(RestoreWarningTest, AFileWhosePermissionsCannotBeSetIsRestoredWithAWarningInEveryPath)
{
    // The scope lives until the test ends, so every path in RestoreEveryPath runs inside it.
    const TNoPermissionsScope noPermissions;
    const QString root = Work.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(root));
    RestoreEveryPath(root);
}

TEST_F(RestoreWarningTest, OnAFatStickThroughFusefatEveryPathRestoresWithAWarning)
{
    // If the stick cannot be mounted, the test is skipped and the reason is printed, rather than
    // failing.
    const TStickMount stick(TStickFs::Fat32);
    if (!stick.Mounted())
        GTEST_SKIP() << "no " << stick.What() << ": " << stick.Why().toStdString();
    // The mount point itself is the root, so every restore writes to the FAT file system.
    RestoreEveryPath(stick.Path());
}

} // namespace
