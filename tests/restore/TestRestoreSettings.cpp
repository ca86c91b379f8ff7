/*
 * Tests that turn stored restore settings and command-line arguments into values. SplitToWidth and
 * WidthToSplit convert between a split string and a pixel width. ReadRestoreSettings fills
 * defaults when the ini file is missing. ReadRestoreCommandLine maps switches and file names to a
 * mode, a source folder, a preselected file list and zip fields.
 */
#include "RestoreSettings.h"

#include "IniFileUtils.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

TEST(RestoreSettings, SplitValuesAreClampedToThePanel)
{
    // Per-mille mark: a value carrying it is a share of the panel in thousandths, so 500 of a 600
    // panel is 300. A bare number is taken as pixels.
    const QChar pm(0x2030);
    struct Case {
        QString Split;
        int Panel;
        // Expected results: the padded " 700 " is read as 700, giving 420. 900 is held at 480. An
        // empty value, "wide" and a bare 200 all fall back to 480 on a 600 panel. A bare 800
        // stands on a 1200 panel.
        int Width;
    } cases[] = {
        { QStringLiteral("500") + pm, 600, 300 },
        { QStringLiteral(" 700 ") + pm, 600, 420 },
        { QStringLiteral("900") + pm, 600, 480 },
        { QString(), 600, 480 },
        { QStringLiteral("400"), 600, 400 },
        { QStringLiteral("200"), 600, 480 },
        { QStringLiteral("wide"), 600, 480 },
        { QStringLiteral("800"), 1200, 800 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitToWidth(c.Split, c.Panel), c.Width) << c.Split.toStdString();
    // The reverse conversion: 300 of 600 gives 500 per mille.
    EXPECT_EQ(WidthToSplit(300, 600), QStringLiteral("500") + pm);
}

TEST(RestoreSettings, MissingFileGivesTheDefaults)
{
    QTemporaryDir dir;
    // The file is never created, so every field below must come from its default.
    TMemIniFile ini(dir.filePath(QStringLiteral("none.ini")));
    TRestoreSettings s;
    ReadRestoreSettings(ini, QStringLiteral("/home/u/Documents/"), s);
    EXPECT_FALSE(s.Top.has_value());
    EXPECT_FALSE(s.PixelsPerInch.has_value());
    // With no stored target, the folder passed to the reader becomes the target.
    EXPECT_EQ(s.Target, QStringLiteral("/home/u/Documents/"));
    EXPECT_EQ(s.Mode, rmDirectory);
    EXPECT_TRUE(s.ReadProtected);
    EXPECT_FALSE(s.ArchiveBit);
    EXPECT_EQ(s.Unpack, 0);
    EXPECT_TRUE(s.SubDirs);
    EXPECT_EQ(s.Timespan, 2);
    EXPECT_EQ(s.BakSuffix, QStringLiteral("bak-#"));
    EXPECT_EQ(s.BakDate, QDate::currentDate());
    EXPECT_EQ(s.RestoreDate, QDate::currentDate());
    EXPECT_EQ(s.SubDirMask, QStringLiteral("*.*"));
    EXPECT_FALSE(s.Filter.has_value());
}

namespace {

TRestoreCommandLine parse(const QStringList& Params)
{
    // Fixed current folder, so relative names resolve against /work.
    return ReadRestoreCommandLine(Params, QStringLiteral("/work"));
}

} // namespace

TEST(RestoreSettings, CommandLineModes)
{
    // Without arguments no mode is set at all. Any argument, even one that only sets language,
    // portable or ini, gives files mode.
    EXPECT_FALSE(parse({}).RMode.has_value());
    struct Case {
        QStringList Params;
        int Mode;
        bool Dark;
        bool Zip;
    } cases[] = {
        { { QStringLiteral("-dark") }, rmFiles, true, false },
        { { QStringLiteral("-") }, rmDirectory, false, false },
        { { QStringLiteral("-d") }, rmDirectory, false, false },
        { { QStringLiteral("-da") }, rmFiles, true, false },
        { { QStringLiteral("--sched") }, rmSchedule, false, false },
        { { QStringLiteral("-s"), QStringLiteral("-z") }, rmSchedule, false, true },
        { { QStringLiteral("-lang:de"), QStringLiteral("-portable"), QStringLiteral("-ini:/x/y.cfg") },
            rmFiles, false, false },
    };
    for (const Case& c : cases) {
        const TRestoreCommandLine r = parse(c.Params);
        EXPECT_EQ(r.RMode.value_or(-1), c.Mode) << c.Params.join(u' ').toStdString();
        EXPECT_EQ(r.UseDarkMode, c.Dark) << c.Params.join(u' ').toStdString();
        EXPECT_EQ(r.ZipMode, c.Zip) << c.Params.join(u' ').toStdString();
    }
}

TEST(RestoreSettings, CommandLineFiles)
{
    QTemporaryDir dir;
    // An associated file: its folder is shown and the file preselected.
    TRestoreCommandLine r = parse({ QStringLiteral("/backup/run1/Report.docx.gze") });
    EXPECT_EQ(r.RMode.value_or(-1), rmFiles);
    EXPECT_EQ(r.Source.value_or(QString()), QStringLiteral("/backup/run1"));
    EXPECT_EQ(r.FileList, QStringList { QStringLiteral("Report.docx.gze") });
    EXPECT_FALSE(r.ZipArchive.has_value());

    // Later names are looked for in the first one's folder.
    r = parse({ QStringLiteral("/b/x.gz"), QStringLiteral("/other/y.enc"), QStringLiteral("x.gz") });
    EXPECT_EQ(r.Source.value_or(QString()), QStringLiteral("/b"));
    // The duplicate x.gz is listed once, and y.enc keeps only its name, as it is looked for in /b.
    EXPECT_EQ(r.FileList, (QStringList { QStringLiteral("x.gz"), QStringLiteral("y.enc") }));

    // Relative names against -path, else against the current folder.
    r = parse({ QStringLiteral("-path:/data"), QStringLiteral("sub/f.txt") });
    EXPECT_EQ(r.Source.value_or(QString()), QStringLiteral("/data/sub"));
    r = parse({ QStringLiteral("f.txt") });
    EXPECT_EQ(r.Source.value_or(QString()), QStringLiteral("/work"));

    // With "whole directory" nothing is preselected.
    r = parse({ QStringLiteral("-dir"), QStringLiteral("/b/x.gz") });
    EXPECT_EQ(r.RMode.value_or(-1), rmDirectory);
    EXPECT_TRUE(r.FileList.isEmpty());

    // A zip name opens the zip page, with or without -zip; -zip alone does not.
    r = parse({ QStringLiteral("/b/Archive.ZIP") });
    EXPECT_TRUE(r.ZipMode);
    EXPECT_EQ(r.ZipArchive.value_or(QString()), QStringLiteral("/b/Archive.ZIP"));
    r = parse({ QStringLiteral("-zip"), QStringLiteral("/b/x.gz") });
    // A plain file after -zip does not turn zip mode on.
    EXPECT_FALSE(r.ZipMode);

    // -zip and -path without names: every archive of that folder.
    r = parse({ QStringLiteral("-zip"), QStringLiteral("-path:") + dir.path() });
    EXPECT_TRUE(r.ZipMode);
    // The archive becomes a mask for every zip in that folder.
    EXPECT_EQ(r.ZipArchive.value_or(QString()), dir.path() + QStringLiteral("/*.zip"));
    r = parse({ QStringLiteral("-p:") + dir.path() });
    // "-p:" is accepted in place of "-path:".
    EXPECT_EQ(r.Source.value_or(QString()), dir.path());
    r = parse({ QStringLiteral("-path:/does/not/exist") });
    // A -path folder that does not exist leaves Source unset.
    EXPECT_FALSE(r.Source.has_value());
}
