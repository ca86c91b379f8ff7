/*
 * Checks the start-up helpers that locate the program and its per-user folders, format version
 * texts and set the program's identity, both when the binary carries no version data and when it
 * does. IdentityGuard copies the global ProgVersInfo when it is built and writes the copy back
 * when it is destroyed, so tests that overwrite the identity leave later tests untouched.
 * Compiled-in version data is checked by running the separate lvversionprobe tool and reading its
 * key=value output through keyValues.
 */
#include "BuConsts.h"
#include "InitProg.h"
#include "TestSupport.h"
#include "WinApiUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Restores the program identity a test changes.
class IdentityGuard {
public:
    // The copy is taken at construction, so the guard has to be declared before the test changes
    // ProgVersInfo; the destructor writes it back even when an assertion ends the test early.
    IdentityGuard()
        : FSaved(ProgVersInfo)
    {
    }
    ~IdentityGuard() { ProgVersInfo = FSaved; }

private:
    TFileVersionInfo FSaved;
};

// Each non-empty line is split at its first '='. The key is the text before it and the value is
// all the rest, so "a=b=c" maps a to "b=c". A line without '=' maps to an empty value, and a
// repeated key keeps its last value because QMap::insert replaces.
QMap<QString, QString> keyValues(const QByteArray& output)
{
    QMap<QString, QString> map;
    for (const QString& line : QString::fromUtf8(output).split(u'\n', Qt::SkipEmptyParts))
        map.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
    return map;
}

} // namespace

TEST(InitProg, ProgramPathAndName)
{
    // PrgPath must be an absolute folder that ends in '/', so that PrgPath + PrgName names the
    // running test binary.
    EXPECT_TRUE(PrgPath.startsWith(u'/'));
    EXPECT_TRUE(PrgPath.endsWith(u'/'));
    EXPECT_EQ(PrgName, QStringLiteral("test_foundation"));
    EXPECT_TRUE(QFileInfo::exists(PrgPath + PrgName));
}

TEST(InitProg, SpecialFolders)
{
    // Every expected path is built from home.path(), so these checks rely on the app-data folder
    // following the temporary home.
    TempHome home;
    EXPECT_EQ(GetAppDataFolder(), home.path() + QStringLiteral("/.config"));
    {
        // The trailing slash in XDG_CONFIG_HOME must be dropped. The block ends the override
        // before the default folder is used again.
        const ScopedEnv trailing("XDG_CONFIG_HOME", home.path() + QStringLiteral("/cfg/"));
        EXPECT_EQ(GetAppDataFolder(), home.path() + QStringLiteral("/cfg"));
    }
    // With false the folder is only named and not created, and the trailing slash of the argument
    // is kept.
    const QString sub = AppDataSubFolder(QStringLiteral("LorvanSafe6/"), false);
    EXPECT_EQ(sub, home.path() + QStringLiteral("/.config/LorvanSafe6/"));
    EXPECT_FALSE(QFileInfo::exists(sub));
    // With true the whole chain a/b/c is created. The result has no trailing slash because the
    // argument had none.
    EXPECT_EQ(
        AppDataSubFolder(QStringLiteral("a/b/c"), true), home.path() + QStringLiteral("/.config/a/b/c"));
    EXPECT_TRUE(QFileInfo(home.file(QStringLiteral(".config/a/b/c"))).isDir());
    // A folder that cannot be made falls back to the program folder.
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral(".config/file")), "x"));
    // ".config/file" is a plain file, so "file/sub" cannot be created beneath it and PrgPath is
    // returned instead.
    EXPECT_EQ(AppDataSubFolder(QStringLiteral("file/sub"), true), PrgPath);

    // The value is quoted, contains a space and starts with $HOME. The expected result has $HOME
    // replaced by the home path and the trailing slash removed.
    ASSERT_TRUE(WriteFileBytes(
        home.file(QStringLiteral(".config/user-dirs.dirs")), "XDG_DOCUMENTS_DIR=\"$HOME/My Docs/\"\n"));
    EXPECT_EQ(GetDocumentsFolder(), home.path() + QStringLiteral("/My Docs"));

    // For "/opt/app/bin/" this first gives "/opt/app/bin" and then "/opt/app", so the
    // program-files folder is the parent of the program folder.
    const QString programFolder = PrgPath.left(PrgPath.size() - 1);
    EXPECT_EQ(GetProgramFilesFolder(), programFolder.left(programFolder.lastIndexOf(u'/')));
}

TEST(InitProg, FormatVersionText)
{
    // A part count of zero or below still keeps the first part, and a count above the parts
    // present keeps all of them. An empty version yields just the prefix "Version ".
    struct Case {
        const char* version;
        int parts;
        const char* text;
    } cases[] = {
        { "4.6.2.17", 4, "Version 4.6.2.17" },
        { "4.6.2.17", 3, "Version 4.6.2" },
        { "4.6.2.17", 2, "Version 4.6" },
        { "4.6.2.17", 1, "Version 4" },
        { "4.6.2.17", 0, "Version 4" },
        { "4.6.2.17", -3, "Version 4" },
        { "4.6", 3, "Version 4.6" },
        { "4", 1, "Version 4" },
        { "", 2, "Version " },
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatVersionText(QString::fromLatin1(c.version), c.parts), QString::fromLatin1(c.text))
            << c.version << " " << c.parts;
}

TEST(InitProg, IdentityWithoutVersionData)
{
    const IdentityGuard guard;
    // The test program has no version data.
    TFileVersionInfo info { QStringLiteral("c"), QStringLiteral("d"), QStringLiteral("v"),
        QStringLiteral("i"), QStringLiteral("r"), QStringLiteral("m") };
    // All fields are filled beforehand to show that a failed read clears them rather than leaving
    // old values in place.
    EXPECT_FALSE(ReadFileVersionInfo(PrgPath + PrgName, info));
    EXPECT_TRUE(info.Company.isEmpty() && info.Description.isEmpty() && info.Version.isEmpty()
        && info.InternalName.isEmpty() && info.Copyright.isEmpty() && info.Comments.isEmpty());
    EXPECT_FALSE(ReadFileVersionInfo(QStringLiteral("/no/such/file"), info));
    // When there is no version data, the given default is returned unchanged.
    EXPECT_EQ(FileVersionWithoutBuild(PrgPath + PrgName, QStringLiteral("1.0")), QStringLiteral("1.0"));

    ProgVersInfo = TFileVersionInfo();
    EXPECT_EQ(ProgramVersionText(3, QStringLiteral("0.0.0.0")), QStringLiteral("Version 0.0.0"));
    QString buildDate;
    // With no version data, the arguments fill ProgVersInfo. The title is the name followed by the
    // version cut to three parts, and buildDate is an output parameter filled by the call.
    const QString title = InitProgramIdentity(
        QStringLiteral("Restore"), QStringLiteral("6.1.2.33"), QStringLiteral("(c) us"), 12345, 3, buildDate);
    EXPECT_EQ(title, QStringLiteral("Restore (Version 6.1.2)"));
    EXPECT_EQ(ProgVersInfo.InternalName, QStringLiteral("Restore"));
    EXPECT_EQ(ProgVersInfo.Version, QStringLiteral("6.1.2.33"));
    EXPECT_EQ(ProgVersInfo.Copyright, QStringLiteral("(c) us"));
    EXPECT_EQ(ProgVersInfo.Comments, QStringLiteral("Version 6.1.2"));
    EXPECT_TRUE(ProgVersInfo.Company.isEmpty());
    // The about boxes show it as every other date of the suite.
    EXPECT_EQ(buildDate, LocaleDateText(QFileInfo(PrgPath + PrgName).lastModified().date()));
    EXPECT_EQ(ProgramVersionText(2, QStringLiteral("0.0.0.0")), QStringLiteral("Version 6.1"));
}

TEST(InitProg, CompiledInVersionData)
{
    // A program built with lv_set_version_info reads its own data; any
    // other file has none.
    QByteArray output;
    // The probe receives the test binary's path as its argument. It must exit with 0 before its
    // output is parsed.
    ASSERT_EQ(
        RunTool(PrgPath + QStringLiteral("lvversionprobe"), { PrgPath + PrgName }, QString(), &output), 0);
    const QMap<QString, QString> v = keyValues(output);
    // "Own" is the probe's reading of its own binary, and "Other" is its reading of the file
    // passed as the argument.
    EXPECT_EQ(v.value(QStringLiteral("Own")), QStringLiteral("true"));
    EXPECT_EQ(v.value(QStringLiteral("Company")), QStringLiteral("Probe Makers"));
    EXPECT_EQ(v.value(QStringLiteral("Description")), QStringLiteral("Prints its own version data"));
    EXPECT_EQ(v.value(QStringLiteral("Version")), QStringLiteral("4.6.2.17"));
    EXPECT_EQ(v.value(QStringLiteral("InternalName")), QStringLiteral("Version Probe"));
    EXPECT_EQ(v.value(QStringLiteral("Copyright")), QStringLiteral("© 2024 \"Probe\" Makers"));
    EXPECT_EQ(v.value(QStringLiteral("Comments")), QStringLiteral("Built for tests")); // trailing blanks go
    EXPECT_EQ(v.value(QStringLiteral("WithoutBuild")), QStringLiteral("4.6.2"));
    EXPECT_EQ(v.value(QStringLiteral("Other")), QStringLiteral("false"));
    // The arguments of InitProgramIdentity give way to the version data.
    EXPECT_EQ(v.value(QStringLiteral("Title")), QStringLiteral("Version Probe (Version 4.6.2)"));
    EXPECT_EQ(v.value(QStringLiteral("ProgComments")), QStringLiteral("Version 4.6.2"));
    EXPECT_EQ(v.value(QStringLiteral("ProgCopyright")), QStringLiteral("© 2024 \"Probe\" Makers"));
    EXPECT_FALSE(v.value(QStringLiteral("BuildDate")).isEmpty());
}
