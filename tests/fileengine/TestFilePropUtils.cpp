/*
 * Checks the reading and writing of document properties kept in extended attributes.
 * ReadFileSummary groups the recognised user attributes into property sets by format id.
 * WriteFileSummary writes such sets onto a file. The cases cover an empty summary, copying between
 * files, a set with a format id the writer cannot map, and a ramfs mount without attribute
 * support.
 */
#include "FilePropUtils.h"

#include "ExtAttrs.h"
#include "TestSupport.h"
#include "WinShell.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/mount.h>

namespace {

// The names are sorted so comparisons do not depend on the order the file system lists them in.
QStringList attrNames(const QString& path)
{
    QStringList names;
    ExtAttrs::List(path, names);
    names.sort();
    return names;
}

} // namespace

TEST(FilePropUtils, PlainFileHasAnEmptySummaryAndAnEmptyWriteTouchesNothing)
{
    TempHome home;
    const QString f = home.file(QStringLiteral("plain.txt"));
    ASSERT_TRUE(WriteFileBytes(f, "text"));
    // The summary starts with one empty set, so the isEmpty check shows that reading replaces its
    // contents.
    TFileSummary summary { TFilePropertySet { FmtIdXdg, {} } };
    EXPECT_EQ(ReadFileSummary(f, summary), 0);
    EXPECT_TRUE(summary.isEmpty());
    EXPECT_EQ(WriteFileSummary(f, summary), 0);
    EXPECT_TRUE(attrNames(f).isEmpty());
    // A missing file gives a nonzero code.
    EXPECT_NE(ReadFileSummary(home.file(QStringLiteral("missing")), summary), 0);
}

TEST(FilePropUtils, CopiesTheDocumentAttributesOnly)
{
    TempHome home;
    const QString src = home.file(QStringLiteral("src.odt"));
    const QString dst = home.file(QStringLiteral("dst.odt"));
    ASSERT_TRUE(WriteFileBytes(src, "doc"));
    ASSERT_TRUE(WriteFileBytes(dst, "doc"));
    // The dublincore and xdg attributes map to two sets holding three properties between them.
    // user.other belongs to neither.
    ASSERT_EQ(ExtAttrs::Write(src, QStringLiteral("user.dublincore.title"), "Annual report"), 0);
    ASSERT_EQ(ExtAttrs::Write(src, QStringLiteral("user.xdg.comment"), "draft"), 0);
    ASSERT_EQ(ExtAttrs::Write(src, QStringLiteral("user.xdg.tags"), "work,2024"), 0);
    ASSERT_EQ(ExtAttrs::Write(src, QStringLiteral("user.other"), "not a document property"), 0);

    TFileSummary summary;
    ASSERT_EQ(ReadFileSummary(src, summary), 0);
    ASSERT_EQ(summary.size(), 2);
    int props = 0;
    for (const TFilePropertySet& set : summary) {
        EXPECT_TRUE(set.FormatId == FmtIdXdg || set.FormatId == FmtIdDublinCore);
        props += set.PropArray.size();
    }
    EXPECT_EQ(props, 3);

    ASSERT_EQ(WriteFileSummary(dst, summary), 0);
    QByteArray v;
    EXPECT_EQ(ExtAttrs::Read(dst, QStringLiteral("user.dublincore.title"), v), 0);
    EXPECT_EQ(v, QByteArray("Annual report"));
    EXPECT_EQ(ExtAttrs::Read(dst, QStringLiteral("user.xdg.tags"), v), 0);
    EXPECT_EQ(v, QByteArray("work,2024"));
    // ENODATA shows that the unrelated attribute was not carried over.
    EXPECT_EQ(ExtAttrs::Read(dst, QStringLiteral("user.other"), v), ENODATA);
}

TEST(FilePropUtils, ASetThatCannotBeCreatedIsSkipped)
{
    TempHome home;
    const QString dst = home.file(QStringLiteral("dst"));
    ASSERT_TRUE(WriteFileBytes(dst, "x"));
    // The first set's format id is not one the writer maps, so it is skipped without an error. The
    // xdg set is still written.
    TFileSummary summary {
        TFilePropertySet { QStringLiteral("{F29F85E0-4FF9-1068-AB91-08002B27B3D9}"),
            { TFileProperty { 2, QStringLiteral("title"), "foreign" } } },
        TFilePropertySet { FmtIdXdg, { TFileProperty { 2, QStringLiteral("comment"), "kept" } } },
    };
    EXPECT_EQ(WriteFileSummary(dst, summary), 0);
    EXPECT_EQ(attrNames(dst), QStringList { QStringLiteral("user.xdg.comment") });
}

TEST(FilePropUtils, FileSystemWithoutExtendedAttributes)
{
    TempHome home;
    const QString mnt = home.file(QStringLiteral("ramfs"));
    ASSERT_TRUE(QDir().mkpath(mnt));
    if (::mount("ramfs", QFile::encodeName(mnt).constData(), "ramfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a ramfs here (needs root)";
    const QString f = mnt + QStringLiteral("/file");
    const bool written = WriteFileBytes(f, "x");
    TFileSummary summary;
    // Every call runs before the unmount and every check after it, so a failing assertion cannot
    // leave the mount behind.
    const int readRc = ReadFileSummary(f, summary);
    const TFileSummary some { TFilePropertySet {
        FmtIdXdg, { TFileProperty { 2, QStringLiteral("comment"), "x" } } } };
    const int writeRc = WriteFileSummary(f, some);
    const int emptyRc = WriteFileSummary(f, TFileSummary());
    ::umount2(QFile::encodeName(mnt).constData(), MNT_DETACH);
    ASSERT_TRUE(written);
    EXPECT_EQ(readRc, 0);
    EXPECT_TRUE(summary.isEmpty());
    // Reading gives an empty summary without an error. Writing properties fails with EOPNOTSUPP as
    // converted by HResultFromErrno. Writing nothing succeeds.
    EXPECT_EQ(writeRc, HResultFromErrno(EOPNOTSUPP));
    EXPECT_EQ(emptyRc, 0);
}
