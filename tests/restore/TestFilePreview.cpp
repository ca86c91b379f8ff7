/*
 * Tests how a backup folder or zip archive is turned into a flat preview list of folder header
 * lines, each followed by the file lines under it, together with file and byte totals, and tests
 * the helpers that choose visible rows and search them. The fixture writes files with set
 * modification times into a temporary backup folder. It then builds a TDirPreview over the shared
 * TRestoreRun, using a backup-copy rule with the given mode and date, and calls PreviewFolder on
 * the whole folder. texts flattens the result so that whole lists can be compared, and expected
 * file lines come from PreviewFileLine via fileLine.
 */
#include "FilePreview.h"

#include "EngineUtils.h"
#include "RestoreTestSupport.h"
#include "SuiteWriter.h"
#include "TextFilter.h"
#include "ZipUtils.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// Local time (Europe/Berlin in the tests) as Unix seconds.
qint64 at(int Month, int Day, int Hour)
{
    // The date is built in local time, so the Unix value depends on the test time zone; files and
    // expected lines both go through this helper, so they agree.
    return QDateTime(QDate(2024, Month, Day), QTime(Hour, 0)).toSecsSinceEpoch();
}

QString fileLine(const QString& Name, qint64 Time, qint64 Size)
{
    // The inverse of at: seconds go back to a local QDateTime before formatting.
    return PreviewFileLine(Name, QDateTime::fromSecsSinceEpoch(Time), Size);
}

// Header lines get their Count appended, so "*./" with Count 2 becomes "*./ [2]" and the
// expectations also check how many files each folder holds.
QStringList texts(const TPreviewLines& Lines)
{
    QStringList r;
    for (const TPreviewLine& l : Lines)
        r << (l.IsHeader() ? l.Text + QStringLiteral(" [") + QString::number(l.Count) + u']' : l.Text);
    return r;
}

class FilePreviewTest : public ::testing::Test {
protected:
    // The temporary folder is removed when the fixture ends; Src, the backup folder, lives below
    // it.
    QTemporaryDir Work;
    QString Src;
    TScriptedHost Host;
    // Run takes Host by reference, so Host must be declared before Run, since members are
    // initialised in declaration order.
    TRestoreRun Run { Host };
    IScanStatus Status;

    void SetUp() override
    {
        Src = Work.filePath(QStringLiteral("backup"));
        QDir().mkpath(Src);
    }

    void put(const QString& Rel, const QByteArray& Data, qint64 Time)
    {
        ASSERT_TRUE(WriteFileAt(Src + u'/' + Rel, Data, Time)) << Rel.toStdString();
    }

    // Every preview uses the suffix "bak-#" with the given mode and date; SubDirs false keeps sub
    // out of the lines, and Filter may be null.
    TDirPreview preview(int Mode, const QDate& Date, bool SubDirs, TTextFilter* Filter = nullptr)
    {
        TDirPreview p(Run, Filter, TBakRules(Mode, QStringLiteral("bak-#"), Date), SubDirs, Status);
        p.PreviewFolder(Src, QString());
        return p;
    }
};

TEST_F(FilePreviewTest, FolderWithHistoryCopiesByMode)
{
    // a.txt.bak-1 is a copy of a.txt from 3 May; a.bak-old also matches "*.bak-*" and lists as
    // plain "a".
    put(QStringLiteral("a.txt"), "current", at(5, 10, 12));
    put(QStringLiteral("a.txt.bak-1"), "week old", at(5, 3, 12));
    put(QStringLiteral("a.bak-old"), "x", at(5, 2, 12));
    put(QStringLiteral("sub/c.txt"), "sub file", at(5, 4, 12));

    // Include, date before today's change: the security copy stands for a.txt.
    TDirPreview include = preview(bmInclude, QDate(2024, 5, 9), true);
    QStringList lines = texts(include.Lines);
    // Expected: root header with 2 files, a.txt and a, the sub header with 1 file, then c.txt.
    ASSERT_EQ(lines.size(), 5) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("*./ [2]"));
    // Newest first.
    EXPECT_EQ(lines[1], fileLine(QStringLiteral("a.txt"), at(5, 3, 12), 8));
    EXPECT_EQ(lines[2], fileLine(QStringLiteral("a"), at(5, 2, 12), 1));
    EXPECT_EQ(lines[3], QStringLiteral("*./sub/ [1]"));
    EXPECT_EQ(lines[4], fileLine(QStringLiteral("c.txt"), at(5, 4, 12), 8));
    EXPECT_EQ(include.FileCount, 3);
    // 8 bytes (the copy) + 1 (a) + 8 (sub/c.txt) = 17.
    EXPECT_EQ(include.TotalSize, 17);

    // With the date of the change the current file wins.
    lines = texts(preview(bmInclude, QDate(2024, 5, 10), false).Lines);
    EXPECT_EQ(lines.mid(0, 2),
        (QStringList { QStringLiteral("*./ [2]"), fileLine(QStringLiteral("a.txt"), at(5, 10, 12), 7) }));

    // Ignore lists every file under its own name; Exclude leaves out what
    // matches *.bak-*.
    lines = texts(preview(bmIgnore, QDate(), false).Lines);
    // Without subfolders: the header plus a.txt, a.txt.bak-1 and a.bak-old.
    EXPECT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.contains(fileLine(QStringLiteral("a.txt.bak-1"), at(5, 3, 12), 8)));
    lines = texts(preview(bmExclude, QDate(), false).Lines);
    // Both copies are dropped, so the root header counts only a.txt.
    EXPECT_EQ(lines,
        (QStringList { QStringLiteral("*./ [1]"), fileLine(QStringLiteral("a.txt"), at(5, 10, 12), 7) }));
}

TEST_F(FilePreviewTest, NamesAreThoseOfTheRestoreAndTheFilterSeesThem)
{
    // r.txt is plain and dated 1 May; r.txt.gz holds the stored name r.txt and is dated 2 May.
    put(QStringLiteral("r.txt"), "plain", at(5, 1, 12));
    put(QStringLiteral("r.txt.gz"), SuiteWriter::Gz("newer", "r.txt", at(5, 2, 12)), at(5, 2, 12));
    put(QStringLiteral("s.doc.enc"), "enc", at(5, 1, 12));
    put(QStringLiteral("t.log"), "log", at(5, 1, 12));
    // GzUnpack lets the .gz be listed under its inner name, so it collides with r.txt.
    Run.Options.GzUnpack = true;
    TTextFilter filter(true, true);
    filter.SetMode(fmExclude);
    // The filter excludes *.log, so t.log gets no line; the third line is the root header.
    filter.SetFilter(QStringLiteral("*.log"));
    const TDirPreview p = preview(bmIgnore, QDate(), false, &filter);
    const QStringList lines = texts(p.Lines);
    // r.txt and r.txt.gz both restore to r.txt: one line with the later one.
    ASSERT_EQ(lines.size(), 3) << lines.join(u'\n').toStdString();
    EXPECT_TRUE(lines.contains(fileLine(
        QStringLiteral("r.txt"), at(5, 2, 12), QFileInfo(Src + QStringLiteral("/r.txt.gz")).size())));
    // The .enc extension is dropped from the name, and the size stays the 3 bytes on disk.
    EXPECT_TRUE(lines.contains(fileLine(QStringLiteral("s.doc"), at(5, 1, 12), 3)));
}

TEST_F(FilePreviewTest, ZipArchiveLinesWithAndWithoutAnInnerFolder)
{
    const QString archive = Work.filePath(QStringLiteral("arch.zip"));
    // Every entry gets the zip date 2024-05-06 07:08:10; the docs/, docs/sub/ and other/ entries
    // are explicit folders.
    const QString script
        = QStringLiteral("import sys, zipfile\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                         "    def add(n, d):\n"
                         "        z.writestr(zipfile.ZipInfo(n, (2024, 5, 6, 7, 8, 10)), d)\n"
                         "    add('top.txt', b'top')\n"
                         "    add('docs/', b'')\n"
                         "    add('docs/a.txt', b'alpha')\n"
                         "    add('docs/sub/', b'')\n"
                         "    add('docs/sub/b.txt', b'beta!')\n"
                         "    add('other/', b'')\n"
                         "    add('other/c.txt', b'gamma')\n");
    // Needs python3 on the path; a nonzero exit fails the test here.
    ASSERT_EQ(RunTool(QStringLiteral("python3"), { QStringLiteral("-c"), script, archive }), 0);
    // The zip time read as local time: 07:00 plus 8 minutes and 10 seconds.
    const qint64 t = at(5, 6, 7) + 8 * 60 + 10;

    TDirPreview all(Run, nullptr, TBakRules(), true, Status);
    all.PreviewZip(archive, QString());
    // top.txt comes first with no root header; each folder header counts only its direct files, so
    // docs counts a.txt but not sub/b.txt.
    EXPECT_EQ(texts(all.Lines),
        (QStringList { fileLine(QStringLiteral("top.txt"), t, 3), QStringLiteral("*./docs/ [1]"),
            fileLine(QStringLiteral("a.txt"), t, 5), QStringLiteral("*./docs/sub/ [1]"),
            fileLine(QStringLiteral("b.txt"), t, 5), QStringLiteral("*./other/ [1]"),
            fileLine(QStringLiteral("c.txt"), t, 5) }));
    EXPECT_EQ(all.FileCount, 4);
    // 3 + 5 + 5 + 5 = 18 bytes in four files.
    EXPECT_EQ(all.TotalSize, 18);

    // Below docs: every folder keeps its header, files only from below it.
    TDirPreview docs(Run, nullptr, TBakRules(), true, Status);
    docs.PreviewZip(archive, QStringLiteral("docs"));
    // other/ keeps its header with Count 0, because its file lies outside docs.
    EXPECT_EQ(texts(docs.Lines),
        (QStringList { QStringLiteral("*./docs/ [1]"), fileLine(QStringLiteral("a.txt"), t, 5),
            QStringLiteral("*./docs/sub/ [1]"), fileLine(QStringLiteral("b.txt"), t, 5),
            QStringLiteral("*./other/ [0]") }));

    // A damaged archive raises.
    ASSERT_TRUE(WriteFileBytes(Work.filePath(QStringLiteral("bad.zip")), "not a zip archive at all"));
    TDirPreview bad(Run, nullptr, TBakRules(), true, Status);
    // Garbage bytes raise EZipError from PreviewZip instead of returning an empty preview.
    EXPECT_THROW(bad.PreviewZip(Work.filePath(QStringLiteral("bad.zip")), QString()), EZipError);
}

TEST(PreviewLines, VisibleRowsAndSearch)
{
    // The first character gives the kind: '*' marks a folder header, a space an included file and
    // '#' an excluded file.
    const TPreviewLines lines = {
        { QStringLiteral("*./"), 1 },
        { QStringLiteral(" abc.txt|2024-05-06 07:08:10|3 B"), 0 },
        { QStringLiteral("*./empty/"), 0 },
        { QStringLiteral("#excluded.tmp|2024-05-06 07:08:10|1 B"), 0 },
        { QStringLiteral("*./more/"), 1 },
        { QStringLiteral(" x.doc|2024-05-06 07:08:10|12 abc"), 0 },
    };
    EXPECT_EQ(VisiblePreviewRows(lines, pdAll), (QList<int> { 0, 1, 2, 3, 4, 5 }));
    // pdSelected drops the '#' row, which is row 3.
    EXPECT_EQ(VisiblePreviewRows(lines, pdSelected), (QList<int> { 0, 1, 2, 4, 5 }));
    // pdNotEmpty also drops the header whose Count is 0, "*./empty/".
    EXPECT_EQ(VisiblePreviewRows(lines, pdNotEmpty), (QList<int> { 0, 1, 4, 5 }));

    const QList<int> rows = VisiblePreviewRows(lines, pdSelected);
    // "abc" anywhere, also in the size column; letter case ignored.
    EXPECT_EQ(PreviewSearchMask(QStringLiteral("abc")), QStringLiteral("*abc*"));
    // The start and the result are positions in rows, not line numbers: from 0, the first match is
    // at position 1, abc.txt.
    EXPECT_EQ(FindPreviewRow(lines, rows, 0, PreviewSearchMask(QStringLiteral("ABC"))), 1);
    // From position 2, the match is at position 4, x.doc, whose size column holds "abc".
    EXPECT_EQ(FindPreviewRow(lines, rows, 2, PreviewSearchMask(QStringLiteral("abc"))), 4);
    // Position 5 lies past the end of rows (five entries), so nothing is found.
    EXPECT_EQ(FindPreviewRow(lines, rows, 5, PreviewSearchMask(QStringLiteral("abc"))), -1);
    // Every line starts with its kind character, so "abc*" matches nothing.
    EXPECT_EQ(FindPreviewRow(lines, rows, 0, PreviewSearchMask(QStringLiteral("abc*"))), -1);
    EXPECT_EQ(FindPreviewRow(lines, rows, 0, PreviewSearchMask(QStringLiteral("*./more*"))), 3);
}

} // namespace
