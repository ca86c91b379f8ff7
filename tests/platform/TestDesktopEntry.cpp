/*
 * Tests the desktop entry writer and reader: quoting of single Exec arguments, building and
 * parsing a whole Exec line, escaping of string values, and a full Write/Read round trip. Write
 * must refuse names whose bytes are not UTF-8 with EILSEQ and leave no file. It must also replace
 * a symbolic link at the target path rather than write through it. The last test hands a written
 * entry to gio launch and compares what the started script received with what was written, so the
 * quoting is checked by a real launcher and not only by ParseExec.
 */
#include "DesktopEntry.h"

#include "FileNames.h"
#include "TestSupport.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

// Arguments that need every rule of the Exec syntax.
const QStringList awkwardArgs {
    QStringLiteral("plain"),
    QStringLiteral("with blank"),
    QStringLiteral("quote\"inside"),
    QStringLiteral("back\\slash"),
    QStringLiteral("$HOME"),
    QStringLiteral("`cmd`"),
    QStringLiteral("50%"),
    QStringLiteral("%f"),
    QStringLiteral("semi;colon&amp"),
    QStringLiteral("it's"),
    QString(),
    QString::fromUtf8("Ünïcode ☃"),
};

} // namespace

TEST(DesktopEntry, ExecQuotingTable)
{
    struct Case {
        QString arg;
        QString quoted;
    } cases[] = {
        { QStringLiteral("plain"), QStringLiteral("plain") },
        { QStringLiteral("a b"), QStringLiteral("\"a b\"") },
        { QStringLiteral("q\"x"), QStringLiteral("\"q\\\"x\"") },
        { QStringLiteral("a\\b"), QStringLiteral("\"a\\\\b\"") },
        { QStringLiteral("$x"), QStringLiteral("\"\\$x\"") },
        { QStringLiteral("`x`"), QStringLiteral("\"\\`x\\`\"") },
        { QStringLiteral("50%"), QStringLiteral("50%%") },
        { QString(), QStringLiteral("\"\"") },
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopEntry::QuoteExecArg(c.arg), c.quoted) << c.arg.toStdString();

    QStringList args;
    // BuildExec then ParseExec must give back every awkward argument, including the empty one and
    // %f as plain text.
    EXPECT_TRUE(DesktopEntry::ParseExec(DesktopEntry::BuildExec(awkwardArgs), args));
    EXPECT_EQ(args, awkwardArgs);
    // Field codes of foreign entries are dropped.
    EXPECT_TRUE(DesktopEntry::ParseExec(QStringLiteral("prog --x %U \"%f\""), args));
    // Of the unquoted %U and the quoted "%f", only %U is removed; "%f" comes back as the text %f.
    EXPECT_EQ(args, (QStringList { QStringLiteral("prog"), QStringLiteral("--x"), QStringLiteral("%f") }));
    // An unclosed quote makes ParseExec return false.
    EXPECT_FALSE(DesktopEntry::ParseExec(QStringLiteral("prog \"open"), args));

    // A leading blank becomes \s, and backslash, newline and tab become \\, \n and \t.
    // UnescapeValue must undo all four.
    const QString v = QStringLiteral(" lead\\back\nline\ttab");
    EXPECT_EQ(DesktopEntry::EscapeValue(v), QStringLiteral("\\slead\\\\back\\nline\\ttab"));
    EXPECT_EQ(DesktopEntry::UnescapeValue(DesktopEntry::EscapeValue(v)), v);
}

TEST(DesktopEntry, WriteAndReadBack)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Backup now.desktop"));
    // The comment holds quotes and a newline, and Exec holds every awkward argument, so each
    // escaping rule passes through the file.
    DesktopEntry::Entry e;
    e.Name = QStringLiteral("Backup now");
    e.Comment = QStringLiteral("Runs the \"daily\" task\nunattended");
    e.Exec = QStringList { QStringLiteral("/opt/lv/bin/LvStarter") } + awkwardArgs;
    e.Path = QStringLiteral("/home/alice/Tasks");
    e.Icon = QStringLiteral("/opt/lv/share/lv.png");
    e.RunAsAdmin = true;
    ASSERT_EQ(DesktopEntry::Write(file, e), 0);
    EXPECT_TRUE(QFileInfo(file).isExecutable());
    // One key per line, whatever the texts hold.
    EXPECT_EQ(ReadFileBytes(file).count("\nComment="), 1);

    DesktopEntry::Entry r;
    ASSERT_EQ(DesktopEntry::Read(file, r), 0);
    EXPECT_EQ(r.Name, e.Name);
    EXPECT_EQ(r.Comment, e.Comment);
    EXPECT_EQ(r.Exec, e.Exec);
    EXPECT_EQ(r.Path, e.Path);
    EXPECT_EQ(r.Icon, e.Icon);
    EXPECT_TRUE(r.RunAsAdmin);

    // A missing file gives ENOENT. A file without the expected group gives EINVAL. After these
    // failed reads, r.Exec, which the read above had filled, must be empty.
    EXPECT_EQ(DesktopEntry::Read(dir.filePath(QStringLiteral("missing.desktop")), r), ENOENT);
    WriteFileBytes(dir.filePath(QStringLiteral("junk.desktop")), "[Other]\nExec=x\n");
    EXPECT_EQ(DesktopEntry::Read(dir.filePath(QStringLiteral("junk.desktop")), r), EINVAL);
    EXPECT_TRUE(r.Exec.isEmpty());
}

// A program or folder whose name holds a byte that is not UTF-8 (E9, a
// Latin-1 "é") cannot be named in a desktop entry, which is UTF-8 text: no
// launcher is written, rather than one that names a look-alike with '?'.
TEST(DesktopEntry, ANameThatIsNotUtf8IsRefusedNotWrittenAsALookAlike)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("LvSched-Daily.desktop"));
    const QString odd = DecodeFileName(QFile::encodeName(dir.path()) + "/caf\xE9");
    // Both places a name can appear are tried: the program in Exec, then the working folder in
    // Path.
    for (const bool inPath : { false, true }) {
        DesktopEntry::Entry e;
        e.Name = QStringLiteral("LvSched-Daily");
        e.Exec = { inPath ? QStringLiteral("/opt/lv/bin/LvPlaner") : odd + QStringLiteral("/LvPlaner"),
            QStringLiteral("Daily") };
        e.Path = inPath ? odd : QString();
        EXPECT_EQ(DesktopEntry::Write(file, e), EILSEQ);
        EXPECT_FALSE(EntryExists(file));
    }
}

TEST(DesktopEntry, ALinkOfTheNameIsReplacedNotItsTarget)
{
    QTemporaryDir dir;
    const QString elsewhere = dir.filePath(QStringLiteral("profile"));
    ASSERT_TRUE(WriteFileBytes(elsewhere, "export PATH=/usr/bin\n"));
    const QString file = dir.filePath(QStringLiteral("LvSched-Daily.desktop"));
    // The target path is first made a symbolic link to another file. Write must replace the link
    // itself, so that file's contents stay as they were.
    ASSERT_TRUE(QFile::link(elsewhere, file));
    DesktopEntry::Entry e;
    e.Name = QStringLiteral("LvSched-Daily");
    e.Exec = { QStringLiteral("/opt/lv/bin/LvPlaner"), QStringLiteral("Daily") };
    ASSERT_EQ(DesktopEntry::Write(file, e), 0);
    EXPECT_EQ(ReadFileBytes(elsewhere), QByteArray("export PATH=/usr/bin\n"));
    EXPECT_FALSE(QFileInfo(file).isSymLink());
    EXPECT_TRUE(QFileInfo(file).isExecutable());
    DesktopEntry::Entry r;
    ASSERT_EQ(DesktopEntry::Read(file, r), 0);
    EXPECT_EQ(r.Exec, e.Exec);
}

TEST(DesktopEntry, TheDesktopLauncherPassesTheArgumentsUnchanged)
{
    // GLib's own launcher reads the entry and starts a stand-in program that
    // records the arguments it got.
    QTemporaryDir dir;
    const QString recorder = dir.filePath(QStringLiteral("record args.sh"));
    const QString out = dir.filePath(QStringLiteral("args.txt"));
    // The script writes to a temporary file and renames it, so args.txt appears only once complete
    // and the wait below never reads it half written.
    WriteFileBytes(recorder,
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"[$a]\"; done > \"$0.tmp\"\n"
        "mv \"$0.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
    QFile::setPermissions(recorder, QFile::permissions(recorder) | QFile::ExeOwner);
    DesktopEntry::Entry e;
    e.Name = QStringLiteral("probe");
    e.Exec = QStringList { recorder } + awkwardArgs;
    const QString file = dir.filePath(QStringLiteral("probe.desktop"));
    ASSERT_EQ(DesktopEntry::Write(file, e), 0);

    ASSERT_EQ(RunTool(QStringLiteral("gio"), { QStringLiteral("launch"), file }), 0) << "gio is required";
    // The script may finish after gio returns, so the test polls every 20 ms for args.txt, for up
    // to 10 seconds.
    QDeadlineTimer deadline(10000);
    while (!QFileInfo::exists(out) && !deadline.hasExpired())
        QThread::msleep(20);
    QStringList expected;
    for (const QString& a : awkwardArgs)
        expected << u'[' + a + u']';
    const QString got = QString::fromUtf8(ReadFileBytes(out));
    EXPECT_EQ(got.split(u'\n', Qt::SkipEmptyParts), expected);
}
