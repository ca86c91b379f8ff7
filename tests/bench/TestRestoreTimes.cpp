// The times of restored files, on a local disk and on real sticks (exFAT
// through exfat-fuse, FAT32 through fusefat): each file either has the time
// its backup stores (to the medium's two seconds) or its time is reported
// and the run ends with status 1. A stick's driver may show a time it did
// not store (exfat-fuse keeps 1970 in memory and writes 1980), so a time
// the medium cannot hold is never taken for kept. A time more than a day
// ahead becomes the time of the restore where the copy workers restore the
// file; a zip entry keeps its time. A backup folder, a single file and an
// archive end alike: with status 1 when a time was not kept.
#include "StickMount.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Runs lvbench to its end: its exit code (-1 when a signal ended it).
int runLvbench(const QStringList& Args, QByteArray& Errors)
{
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/lvbench"), Args);
    EXPECT_TRUE(p.waitForFinished(120000));
    Errors = p.readAllStandardError() + p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct TMedium {
    const char* What;
    std::optional<TStickFs> Stick; // none: the test's own temporary folder
};

struct TDated {
    const char* Name;
    QDateTime Time;
};

class RestoreTimesTest : public ::testing::TestWithParam<TMedium> {
protected:
    TempHome Home;
    QTemporaryDir Work;
    std::unique_ptr<TStickMount> Stick;
    QString Root;

    void SetUp() override
    {
        if (GetParam().Stick) {
            Stick = std::make_unique<TStickMount>(*GetParam().Stick);
            LV_SKIP_WITHOUT_STICK(*Stick);
            Root = Stick->Path();
        } else {
            Root = Work.filePath(QStringLiteral("local"));
            ASSERT_TRUE(QDir().mkpath(Root));
        }
    }

    // When the run under test began.
    QDateTime RunStart;

    // True when the medium stores Time: a stick from 1980 to 2107 (a day's
    // margin at the start for its driver's zone), a local disk any time.
    bool Holds(const QDateTime& Time) const
    {
        if (!Stick)
            return true;
        return Time >= QDateTime(QDate(1980, 1, 2), QTime(0, 0), QTimeZone::utc())
            && Time < QDateTime(QDate(2108, 1, 1), QTime(0, 0), QTimeZone::utc());
    }

    // True when Errors has a line that says the time of Name was not set.
    static bool TimeReported(const QByteArray& Errors, const char* Name)
    {
        for (const QByteArray& line : Errors.split('\n'))
            if (line.contains("Timestamp could not be set") && line.contains(Name))
                return true;
        return false;
    }

    // Each file of Dated below Dest has its time, or its name is in Errors
    // and the run failed; a time the medium cannot hold is never kept.
    void CheckTimes(const QString& Dest, const QList<TDated>& Dated, int Status, const QByteArray& Errors,
        bool AheadBecomesNow)
    {
        bool reported = false;
        for (const TDated& d : Dated) {
            SCOPED_TRACE(d.Name);
            const QString path = Dest + u'/' + QLatin1String(d.Name);
            ASSERT_TRUE(QFileInfo::exists(path)) << Errors.toStdString();
            const QDateTime got = QFileInfo(path).lastModified().toUTC();
            const bool said = TimeReported(Errors, d.Name);
            reported = reported || said;
            if (AheadBecomesNow && d.Time > RunStart.addDays(1)) {
                // The copy workers take a time more than a day ahead for a
                // wrong one: the file gets the time of its restore, on
                // every medium. A zip entry keeps its DOS time.
                EXPECT_FALSE(said) << Errors.toStdString();
                EXPECT_GE(got, RunStart.addSecs(-2)) << got.toString(Qt::ISODate).toStdString();
                EXPECT_LE(got, QDateTime::currentDateTimeUtc().addSecs(2))
                    << got.toString(Qt::ISODate).toStdString();
                continue;
            }
            if (said)
                continue;
            EXPECT_TRUE(Holds(d.Time)) << "a time the medium cannot hold passes for kept: "
                                       << got.toString(Qt::ISODate).toStdString();
            EXPECT_LE(std::abs(got.secsTo(d.Time)), Stick ? 2 : 0)
                << got.toString(Qt::ISODate).toStdString() << " for "
                << d.Time.toString(Qt::ISODate).toStdString();
        }
        EXPECT_EQ(Status, reported ? 1 : 0) << Errors.toStdString();
        if (!Stick) {
            EXPECT_FALSE(reported) << Errors.toStdString();
        }
    }
};

TEST_P(RestoreTimesTest, AFileHasItsBackupsTimeOrItIsReported)
{
    const QList<TDated> dated {
        { "f1970.txt", QDateTime(QDate(1970, 1, 1), QTime(0, 0), QTimeZone::utc()) },
        { "f2020.txt", QDateTime(QDate(2020, 6, 1), QTime(12, 0), QTimeZone::utc()) },
        { "f2040.txt", QDateTime(QDate(2040, 6, 1), QTime(12, 0), QTimeZone::utc()) },
        { "f2099.txt", QDateTime(QDate(2099, 6, 1), QTime(12, 0), QTimeZone::utc()) },
    };
    const QString src = Work.filePath(QStringLiteral("src"));
    for (const TDated& d : dated) {
        const QString path = src + u'/' + QLatin1String(d.Name);
        ASSERT_TRUE(WriteFileBytes(path, QByteArray("data of ") + d.Name));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(d.Time, QFileDevice::FileModificationTime));
    }
    const QString dest = Root + QStringLiteral("/dir");
    QByteArray errors;
    RunStart = QDateTime::currentDateTimeUtc();
    const int status = runLvbench({ QStringLiteral("restore-dir"), src, dest }, errors);
    CheckTimes(dest, dated, status, errors, true);

    // Each file alone, as the file list restores one selected file: the same
    // times, and the same status when one is not kept.
    for (const TDated& d : dated) {
        const QString single = Root + QStringLiteral("/single-") + QLatin1String(d.Name);
        ASSERT_TRUE(QDir().mkpath(single));
        RunStart = QDateTime::currentDateTimeUtc();
        const int singleStatus
            = runLvbench({ QStringLiteral("restore"), src + u'/' + QLatin1String(d.Name), single }, errors);
        CheckTimes(single, { d }, singleStatus, errors, true);
    }

    // Zip entries carry local times from 1980 to 2107.
    const QList<TDated> entries {
        { "z2099.txt", QDateTime(QDate(2099, 6, 1), QTime(12, 0)) },
        { "z2107.txt", QDateTime(QDate(2107, 12, 31), QTime(23, 59, 58)) },
    };
    const QString zip = Work.filePath(QStringLiteral("t.zip"));
    ASSERT_EQ(
        RunTool(QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral("import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    z.writestr(zipfile.ZipInfo('z2099.txt', (2099, 6, 1, 12, 0, 0)), 'a')\n"
                               "    z.writestr(zipfile.ZipInfo('z2107.txt', (2107, 12, 31, 23, 59, 58)), "
                               "'b')\n"),
                zip }),
        0);
    const QString zipDest = Root + QStringLiteral("/zip");
    ASSERT_TRUE(QDir().mkpath(zipDest));
    RunStart = QDateTime::currentDateTimeUtc();
    const int zipStatus = runLvbench({ QStringLiteral("restore"), zip, zipDest }, errors);
    CheckTimes(zipDest, entries, zipStatus, errors, false);
}

INSTANTIATE_TEST_SUITE_P(Media, RestoreTimesTest,
    ::testing::Values(TMedium { "local", std::nullopt }, TMedium { "exfat", TStickFs::Exfat },
        TMedium { "fat32", TStickFs::Fat32 }),
    [](const ::testing::TestParamInfo<TMedium>& Info) { return std::string(Info.param.What); });

} // namespace
