/*
 * Exercises the path and file-name helpers: reading and replacing extensions, joining folders and
 * names, shortening paths for display, parent and containment checks, relative and absolute
 * conversion, finding the nearest existing folder, and file-name validity. Paths use "/" and are
 * compared case-sensitively. The tests that touch the file system work inside a QTemporaryDir. One
 * switches the current directory and back; another points MountTable at a fake mount table through
 * MountTable::ScopedRoots, so a network mount can be simulated.
 */
#include "PathUtils.h"

#include "MountTable.h"
#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Row for the one- and two-argument tables; the one-argument tables leave b empty.
struct Case2 {
    const char* a;
    const char* b;
    const char* expected;
};

// Short UTF-8 to QString conversion for the table rows.
QString q(const char* s)
{
    return QString::fromUtf8(s);
}

} // namespace

TEST(PathUtils, ExtensionFunctions)
{
    // The extension is the text after the last dot of the last component. A dot in a folder name
    // does not count ("a.b/c" gives empty), a trailing dot gives empty, and a name that starts
    // with a dot has that rest as its extension.
    const Case2 getExt[] = {
        { "a.txt", "", "txt" },
        { "dir/a.tar.gz", "", "gz" },
        { "a.b/c", "", "" },
        { "name.", "", "" },
        { "noext", "", "" },
        { ".bashrc", "", "bashrc" },
    };
    for (const Case2& c : getExt)
        EXPECT_EQ(GetExt(q(c.a)), q(c.expected)) << c.a;

    // DelExt likewise ignores a dot in a folder name.
    EXPECT_EQ(DelExt(QStringLiteral("a.b/c")), QStringLiteral("a.b/c"));
    EXPECT_EQ(DelExt(QStringLiteral("x/y.txt")), QStringLiteral("x/y"));

    // The leading dot of the new extension is optional, an empty extension removes the old one,
    // and an empty name stays empty rather than becoming ".log".
    const Case2 newExt[] = {
        { "x.txt", ".log", "x.log" },
        { "x.txt", "log", "x.log" },
        { "x.txt", "", "x" },
        { "", "log", "" },
        { "a.b/c", "d", "a.b/c.d" },
    };
    for (const Case2& c : newExt)
        EXPECT_EQ(NewExt(q(c.a), q(c.b)), q(c.expected)) << c.a << " " << c.b;
}

// Mode 0 adds the extension unless the name already has it, compared without case ("report.TXT"
// stays). Mode 1 replaces an existing extension. Mode 2 always appends, but reuses a trailing dot.
// An empty name stays empty and an empty extension changes nothing.
TEST(PathUtils, AddExtModes)
{
    struct Case {
        const char* name;
        const char* ext;
        int mode;
        const char* expected;
    } cases[] = {
        { "report.TXT", "txt", 0, "report.TXT" },
        { "report.doc", "txt", 0, "report.doc.txt" },
        { "report.doc", "txt", 1, "report.txt" },
        { "report.txt", "txt", 2, "report.txt.txt" },
        { "report.", "txt", 2, "report.txt" },
        { "report", ".txt", 2, "report.txt" },
        { "report", "txt", 7, "report.txt" },
        { "", "txt", 0, "" },
        { "report", "", 2, "report" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(AddExt(q(c.name), q(c.ext), c.mode), q(c.expected)) << c.name << " " << c.mode;
}

TEST(PathUtils, JoiningAndFileNames)
{
    // SetDirName adds one trailing slash and leaves empty text empty.
    EXPECT_EQ(SetDirName(QString()), QString());
    EXPECT_EQ(SetDirName(QStringLiteral("/a")), QStringLiteral("/a/"));
    EXPECT_EQ(SetDirName(QStringLiteral("/a/")), QStringLiteral("/a/"));
    // All trailing slashes go, but the root keeps its slash.
    EXPECT_EQ(ExcludeTrailingDelimiter(QStringLiteral("/a//")), QStringLiteral("/a"));
    EXPECT_EQ(ExcludeTrailingDelimiter(QStringLiteral("/a")), QStringLiteral("/a"));
    EXPECT_EQ(ExcludeTrailingDelimiter(QStringLiteral("/")), QStringLiteral("/"));
    EXPECT_EQ(ExcludeTrailingDelimiter(QString()), QString());
    // When one side is empty, the other comes back as it is; otherwise the two are joined with one
    // slash.
    EXPECT_EQ(AddPath(QStringLiteral("/d"), QString()), QStringLiteral("/d"));
    EXPECT_EQ(AddPath(QString(), QStringLiteral("f")), QStringLiteral("f"));
    EXPECT_EQ(AddPath(QStringLiteral("/d"), QStringLiteral("f")), QStringLiteral("/d/f"));

    // MakeFileName and ComposeFileName must agree on every row. A name with a full path ignores
    // the folder. A name that already has an extension keeps it, and the extension is added with
    // or without its dot.
    struct Case {
        const char* dir;
        const char* name;
        const char* ext;
        const char* expected;
    } cases[] = {
        { "/d", "f", ".ini", "/d/f.ini" },
        { "/d/", "f", "ini", "/d/f.ini" },
        { "/d", "/x/f.ini", "ini", "/x/f.ini" },
        { "/d", "f.cfg", "ini", "/d/f.cfg" },
        { "", "f", "ini", "f.ini" },
        { "/d", "f", "", "/d/f" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeFileName(q(c.dir), q(c.name), q(c.ext)), q(c.expected)) << c.dir << " " << c.name;
        EXPECT_EQ(ComposeFileName(q(c.dir), q(c.name), q(c.ext)), q(c.expected));
    }
}

// The file name and as many leading components as fit are kept, with "..." for the middle. At max
// 30, "/home/user/projects/.../file.txt" would be 32 characters, so one more component goes,
// giving 23. Where even "/.../file.txt" is too long, only the tail remains: max 10 gives "..."
// plus the last 7 characters. A max of 3 or less returns the path unchanged.
TEST(PathUtils, ShortenPath)
{
    const QString p = QStringLiteral("/home/user/projects/suite/file.txt"); // 34 characters
    struct Case {
        QString path;
        int max;
        QString expected;
    } cases[] = {
        { p, 3, p },
        { p, 34, p },
        { p, 30, QStringLiteral("/home/user/.../file.txt") },
        { p, 25, QStringLiteral("/home/user/.../file.txt") },
        { p, 22, QStringLiteral("/home/.../file.txt") },
        { p, 16, QStringLiteral("/.../file.txt") },
        { p, 10, QStringLiteral("...ile.txt") },
        { QStringLiteral("averyveryverylongname.txt"), 10, QStringLiteral("...ame.txt") },
        { QStringLiteral("/home/user/projects/suite/"), 20, QStringLiteral("/home/.../suite/") },
    };
    for (const auto& c : cases) {
        const QString r = ShortenPath(c.path, c.max);
        EXPECT_EQ(r, c.expected) << c.max;
        // The length bound holds only above 3, since smaller limits return the whole path.
        if (c.max > 3) {
            EXPECT_LE(r.size(), c.max);
        }
    }
}

TEST(PathUtils, ParentAndComparisons)
{
    // A trailing slash is ignored, a child of the root gives "/", the root stays the root, and a
    // name without a slash is its own parent.
    const Case2 parents[] = {
        { "/a/b", "", "/a" },
        { "/a/b/", "", "/a" },
        { "/a", "", "/" },
        { "/", "", "/" },
        { "a", "", "a" },
        { "a/b", "", "a" },
    };
    for (const Case2& c : parents)
        EXPECT_EQ(ParentDir(q(c.a)), q(c.expected)) << c.a;

    // The path must be the base itself or lie below it on a component boundary, so "/ab" is not
    // below "/a". An empty base is never a parent.
    EXPECT_TRUE(IsPathBelow(QStringLiteral("/a"), QStringLiteral("/a/b")));
    EXPECT_TRUE(IsPathBelow(QStringLiteral("/a/"), QStringLiteral("/a")));
    EXPECT_FALSE(IsPathBelow(QStringLiteral("/a"), QStringLiteral("/ab")));
    EXPECT_FALSE(IsPathBelow(QString(), QStringLiteral("/a")));
    // File names differ by case on Linux.
    EXPECT_FALSE(IsPathBelow(QStringLiteral("/A"), QStringLiteral("/a/b")));
    EXPECT_TRUE(SamePath(QStringLiteral("/a/b"), QStringLiteral("/a/b/")));
    EXPECT_FALSE(SamePath(QStringLiteral("/a/B"), QStringLiteral("/a/b")));
    // Two empty paths are not the same path.
    EXPECT_FALSE(SamePath(QString(), QString()));
}

// Every pair of sample paths, including doubled slashes, case variants and non-ASCII extensions,
// is checked against the formulas the helpers are defined by.
TEST(PathUtils, PathComparisonsAgreeWithTheirDefinitions)
{
    // They compare without copies, as SetDirName and GetExt define them.
    const char* const paths[] = { "", "/", "//", "/a", "/a/", "/a//", "/ab", "/a/b", "/a//b", "a", "a/", "/A",
        "x.GZ", "d/f.gz", "f.gZe", "f.zip/x", "f.", "f.enc", "f.zi\xc3\xb0", "f.z\xc4\xb0p", "f.gz.bak" };
    for (const char* b : paths) {
        for (const char* p : paths) {
            const QString base = q(b);
            const QString path = q(p);
            SCOPED_TRACE(std::string(b) + " | " + p);
            EXPECT_EQ(
                IsPathBelow(base, path), !base.isEmpty() && SetDirName(path).startsWith(SetDirName(base)));
            EXPECT_EQ(SamePath(base, path), !base.isEmpty() && SetDirName(base) == SetDirName(path));
            // For a strict descendant, the relative path is the path minus the base with its
            // trailing slash.
            if (!base.isEmpty() && !SamePath(base, path) && IsPathBelow(base, path)) {
                EXPECT_EQ(MakeRelativePath(base, path), path.mid(SetDirName(base).size()));
            }
        }
        // HasExt must match GetExt compared without case, for each sample path and each extension.
        for (const char* ext : { "gz", "gze", "enc", "zip", "" })
            EXPECT_EQ(HasExt(q(b), QLatin1StringView(ext)),
                GetExt(q(b)).compare(QLatin1StringView(ext), Qt::CaseInsensitive) == 0)
                << b << " " << ext;
    }
    // A folder that already ends in a slash, including the root, gets no second slash.
    EXPECT_EQ(AddPath(QStringLiteral("/d/"), QStringLiteral("f")), QStringLiteral("/d/f"));
    EXPECT_EQ(AddPath(QStringLiteral("/"), QStringLiteral("f")), QStringLiteral("/f"));
}

TEST(PathUtils, RelativeAndAbsolute)
{
    // A full path starts with a slash or with a ":LABEL:" volume form; "a:b" is neither.
    EXPECT_TRUE(ContainsFullPath(QStringLiteral("/x")));
    EXPECT_TRUE(ContainsFullPath(QStringLiteral(":BACKUP1:/Data")));
    EXPECT_FALSE(ContainsFullPath(QStringLiteral("x/y")));
    EXPECT_FALSE(ContainsFullPath(QStringLiteral("a:b")));
    EXPECT_FALSE(ContainsFullPath(QString()));

    // The same folder gives empty text, a trailing slash on the path is kept, and a path outside
    // the base comes back unchanged.
    EXPECT_EQ(MakeRelativePath(QStringLiteral("/a"), QStringLiteral("/a/")), QString());
    EXPECT_EQ(MakeRelativePath(QStringLiteral("/a"), QStringLiteral("/a/b/c")), QStringLiteral("b/c"));
    EXPECT_EQ(MakeRelativePath(QStringLiteral("/a/"), QStringLiteral("/a/b/")), QStringLiteral("b/"));
    EXPECT_EQ(MakeRelativePath(QStringLiteral("/a"), QStringLiteral("/x/y")), QStringLiteral("/x/y"));

    EXPECT_EQ(
        MakeAbsolutePath(QStringLiteral("/base"), QStringLiteral("rel/f")), QStringLiteral("/base/rel/f"));
    EXPECT_EQ(MakeAbsolutePath(QStringLiteral("/base"), QStringLiteral("/abs")), QStringLiteral("/abs"));

    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    // ExpandPath resolves relative paths against the current directory, so the test moves into the
    // temporary folder and moves back at the end.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString cwd = QDir::currentPath();
    // ".." is folded and a trailing slash kept for relative input, while absolute input comes back
    // untouched, as the "/abs/../x" case shows.
    EXPECT_EQ(ExpandPath(QStringLiteral("x/../y")), cwd + QStringLiteral("/y"));
    EXPECT_EQ(ExpandPath(QStringLiteral("sub/")), cwd + QStringLiteral("/sub/"));
    EXPECT_EQ(ExpandPath(QStringLiteral("/abs/../x")), QStringLiteral("/abs/../x"));
    QDir::setCurrent(old);
}

TEST(PathUtils, NearestExistingDir)
{
    QTemporaryDir dir;
    const QString base = dir.path();
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral("/a/b")));
    // The deepest existing ancestor is returned, or the path itself when it exists. Relative,
    // empty and volume-label paths give the default.
    EXPECT_EQ(NearestExistingDir(base + QStringLiteral("/a/b"), QStringLiteral("D")),
        base + QStringLiteral("/a/b"));
    EXPECT_EQ(NearestExistingDir(base + QStringLiteral("/a/b/x/y"), QStringLiteral("D")),
        base + QStringLiteral("/a/b"));
    EXPECT_EQ(NearestExistingDir(QStringLiteral("rel/x"), QStringLiteral("D")), QStringLiteral("D"));
    EXPECT_EQ(NearestExistingDir(QString(), QStringLiteral("D")), QStringLiteral("D"));
    EXPECT_EQ(NearestExistingDir(QStringLiteral(":VOL:/x"), QStringLiteral("D")), QStringLiteral("D"));

    // A missing folder on a network mount gives the default, not a folder
    // further up.
    const QString table = base + QStringLiteral("/mountinfo");
    // A mount table with a local root and an nfs4 mount at /net/share.
    ASSERT_TRUE(WriteFileBytes(table,
        "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "30 20 0:50 / /net/share rw - nfs4 server:/export rw\n"));
    MountTable::Roots roots;
    roots.MountInfo = table;
    roots.ByLabel = base + QStringLiteral("/none");
    roots.Sys = base + QStringLiteral("/none");
    // For this scope, MountTable reads the table above, and its label and sys roots point at a
    // folder that does not exist.
    MountTable::ScopedRoots fake(roots);
    EXPECT_EQ(NearestExistingDir(QStringLiteral("/net/share/missing/folder"), QStringLiteral("D")),
        QStringLiteral("D"));
    // A missing folder on the local disk still walks up to its parent.
    EXPECT_EQ(
        NearestExistingDir(base + QStringLiteral("/a/zz"), QStringLiteral("D")), base + QStringLiteral("/a"));
}

TEST(PathUtils, FileNameValidity)
{
    // Empty names and non-ASCII names are valid.
    EXPECT_TRUE(IsValidFileName(QString()));
    EXPECT_TRUE(IsValidFileName(QStringLiteral("report 2024 (final).txt")));
    EXPECT_TRUE(IsValidFileName(QString::fromUtf8("Übersicht–Ω.txt")));
    for (const char* bad : { "a\tb", "a\"b", "a*b", "a/b", "a:b", "a<b", "a>b", "a?b", "a\\b", "a|b" })
        EXPECT_FALSE(IsValidFileName(q(bad))) << bad;
    // Each invalid character, including the control character, is replaced by the given one.
    EXPECT_EQ(ReplaceInvalidChars(QStringLiteral("a:b/c?d\x01"), u'_'), QStringLiteral("a_b_c_d_"));

    // "." and ".." are always special; the optional second argument lists leading characters that
    // also mark a name as special.
    EXPECT_FALSE(NotSpecialDir(QStringLiteral(".")));
    EXPECT_FALSE(NotSpecialDir(QStringLiteral("..")));
    EXPECT_TRUE(NotSpecialDir(QStringLiteral(".hidden")));
    EXPECT_FALSE(NotSpecialDir(QStringLiteral(".hidden"), QStringLiteral(".~")));
    EXPECT_FALSE(NotSpecialDir(QStringLiteral("~tmp"), QStringLiteral(".~")));
    EXPECT_TRUE(NotSpecialDir(QStringLiteral("tmp"), QStringLiteral(".~")));
}
