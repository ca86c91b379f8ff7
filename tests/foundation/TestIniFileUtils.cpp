#include "FileNames.h"
#include "IniFileUtils.h"
#include "SettingsFile.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

QByteArray utf16be(const QString& text)
{
    QByteArray out("\xFE\xFF", 2);
    for (QChar c : text) {
        out.append(char(c.unicode() >> 8));
        out.append(char(c.unicode() & 0xFF));
    }
    return out;
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

const QString onlyUnicode = QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n");

} // namespace

TEST(IniFileUtils, NewWritableFileHoldsOnlyTheUnicodeSection)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("new.ini"));
    {
        auto ini = TUnicodeIniFile::CreateForWrite(f, false);
    }
    EXPECT_EQ(ReadFileBytes(f), Utf16LeBytes(onlyUnicode));
    EXPECT_EQ(filesIn(dir.path()), QStringList { QStringLiteral("new.ini") }); // no temporary file left
}

TEST(IniFileUtils, WritesSectionsAndKeysByteForByteInFirstWrittenOrder)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("LvRestore.ini"));
    {
        TUnicodeIniFile ini(f, TUnicodeIniFile::ForWrite, true);
        ini.WriteProgramInfo(QStringLiteral("Program"), QStringLiteral("LvRestore"));
        ini.WriteInteger(QStringLiteral("Config"), QStringLiteral("Top"), 10);
        ini.WriteBool(QStringLiteral("Config"), QStringLiteral("Dark"), true);
        ini.WriteBool(QStringLiteral("Config"), QStringLiteral("Zip"), false);
        ini.WriteInt64(QStringLiteral("Config"), QStringLiteral("Size"), std::int64_t(1) << 40);
        ini.WriteString(
            QStringLiteral("Paths"), QStringLiteral("Dir"), QStringLiteral("/home/jürgen/€ and 日本"));
        // Another letter case finds the same section and key; the key takes
        // the new spelling and keeps its place.
        ini.WriteString(QStringLiteral("CONFIG"), QStringLiteral("top"), QStringLiteral("11"));
        ini.WriteProgramInfo(QStringLiteral("Version"), QStringLiteral("6.0.1.2"));
        ini.UpdateFile();
    }
    const QString expected
        = QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\nProgram=LvRestore\r\nVersion=6.0.1.2\r\n\r\n"
                         "[Config]\r\ntop=11\r\nDark=1\r\nZip=0\r\nSize=1099511627776\r\n\r\n"
                         "[Paths]\r\nDir=/home/jürgen/€ and 日本\r\n\r\n");
    EXPECT_EQ(ReadFileBytes(f), Utf16LeBytes(expected));

    auto back = TUnicodeIniFile::CreateForRead(f);
    EXPECT_EQ(back->ReadInteger(QStringLiteral("config"), QStringLiteral("TOP"), 0), 11);
    EXPECT_TRUE(back->ReadBool(QStringLiteral("Config"), QStringLiteral("Dark"), false));
    EXPECT_FALSE(back->ReadBool(QStringLiteral("Config"), QStringLiteral("Zip"), true));
    EXPECT_EQ(back->ReadInt64(QStringLiteral("Config"), QStringLiteral("Size"), 0), std::int64_t(1) << 40);
    EXPECT_EQ(back->ReadString(QStringLiteral("Paths"), QStringLiteral("Dir"), QString()),
        QStringLiteral("/home/jürgen/€ and 日本"));
}

TEST(IniFileUtils, ReadsEveryEncodingTheSuiteWrote)
{
    const QString text = QStringLiteral("[Config]\r\nName=Müller €\r\n");
    auto encode = [](TIniEncoding e, const QString& t) {
        switch (e) {
        case TIniEncoding::Utf16LE:
            return Utf16LeBytes(t);
        case TIniEncoding::Utf16BE:
            return utf16be(t);
        case TIniEncoding::Utf8Bom:
            return QByteArray("\xEF\xBB\xBF") + t.toUtf8();
        case TIniEncoding::Utf8:
            return t.toUtf8();
        case TIniEncoding::Ansi:
            break;
        }
        return QString(t).replace(QStringLiteral("€"), QStringLiteral("\x80")).toLatin1();
    };
    QTemporaryDir dir;
    for (TIniEncoding e : { TIniEncoding::Utf16LE, TIniEncoding::Utf16BE, TIniEncoding::Utf8Bom,
             TIniEncoding::Utf8, TIniEncoding::Ansi }) {
        const QString f = dir.filePath(QString::number(int(e)));
        ASSERT_TRUE(WriteFileBytes(f, encode(e, text)));
        TMemIniFile ini(f);
        EXPECT_EQ(ini.ReadString(QStringLiteral("config"), QStringLiteral("name"), QString()),
            QStringLiteral("Müller €"))
            << int(e);
        EXPECT_EQ(ini.Encoding(), e);
        // A plain INI object writes the file back in the encoding it came in.
        ini.UpdateFile();
        EXPECT_EQ(ReadFileBytes(f), encode(e, text + QStringLiteral("\r\n"))) << int(e);
    }
}

TEST(IniFileUtils, AnsiFileOpenedForWriteKeepsItsEntriesAndBecomesUtf16)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("old.ini"));
    ASSERT_TRUE(WriteFileBytes(
        f, QByteArray("[Config]\r\nName=M\xFCller\r\nTop = 5 \r\n[Dirs]\r\nLast=/srv/\x80\r\n")));
    {
        TUnicodeIniFile ini(f, TUnicodeIniFile::ForWrite);
    }
    EXPECT_EQ(ReadFileBytes(f),
        Utf16LeBytes(QStringLiteral("[Config]\r\nName=Müller\r\nTop=5\r\n\r\n"
                                    "[Dirs]\r\nLast=/srv/€\r\n\r\n")
            + onlyUnicode));
}

TEST(IniFileUtils, UnicodeSectionRule)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("u.ini"));
    // An existing key keeps its value; ClearEntries starts afresh.
    ASSERT_TRUE(
        WriteFileBytes(f, Utf16LeBytes(QStringLiteral("[Unicode]\r\nEncoding=other\r\n[A]\r\nx=1\r\n"))));
    {
        TUnicodeIniFile ini(f, TUnicodeIniFile::ForWrite);
    }
    EXPECT_EQ(ReadFileBytes(f),
        Utf16LeBytes(QStringLiteral("[Unicode]\r\nEncoding=other\r\n\r\n[A]\r\nx=1\r\n\r\n")));
    {
        TUnicodeIniFile ini(f, TUnicodeIniFile::ForWrite, true);
    }
    EXPECT_EQ(ReadFileBytes(f), Utf16LeBytes(onlyUnicode));
    // A section without the key gets it at its end.
    ASSERT_TRUE(WriteFileBytes(f, Utf16LeBytes(QStringLiteral("[Unicode]\r\nProgram=p\r\n"))));
    {
        TUnicodeIniFile ini(f, TUnicodeIniFile::ForWrite);
    }
    EXPECT_EQ(ReadFileBytes(f),
        Utf16LeBytes(QStringLiteral("[Unicode]\r\nProgram=p\r\nEncoding=UTF-16LE\r\n\r\n")));
}

TEST(IniFileUtils, OpenedForReadNeverWrites)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("r.ini"));
    const QByteArray original("[A]\nx=1\n");
    ASSERT_TRUE(WriteFileBytes(f, original));
    {
        auto ini = TUnicodeIniFile::CreateForRead(f);
        EXPECT_TRUE(ini->ReadOnly());
        ini->WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2"));
        ini->EraseSection(QStringLiteral("A"));
        ini->UpdateFile();
    }
    EXPECT_EQ(ReadFileBytes(f), original);
    // Nor does it create a missing file.
    {
        auto ini = TUnicodeIniFile::CreateForRead(dir.filePath(QStringLiteral("missing.ini")));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.ini"))));
}

// A write that an exception breaks off (a password that cannot be stored,
// halfway through the file's sections) leaves the file as it was: what the
// object holds by then is only part of the new content. Without one, the
// object still writes its file as it goes.
TEST(IniFileUtils, AWriteBrokenOffByAnExceptionLeavesTheFileAsItWas)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("w.ini"));
    const QString sec = QStringLiteral("Group");
    {
        TUnicodeIniFile ini(f, TUnicodeIniFile::ForWrite);
        ini.WriteString(sec, QStringLiteral("A"), QStringLiteral("1"));
        ini.WriteString(sec, QStringLiteral("B"), QStringLiteral("2"));
    }
    const QByteArray before = ReadFileBytes(f);
    ASSERT_FALSE(before.isEmpty());
    try {
        auto ini = TUnicodeIniFile::CreateForWrite(f, true);
        ini->WriteString(sec, QStringLiteral("A"), QStringLiteral("changed"));
        throw EWriteError(QStringLiteral("a value that cannot be stored"));
    } catch (const EWriteError&) {
    }
    EXPECT_EQ(ReadFileBytes(f), before);
    // An exception already on its way when the object was made is not its.
    try {
        struct TWritesWhileUnwinding {
            QString File;
            ~TWritesWhileUnwinding()
            {
                TUnicodeIniFile ini(File, TUnicodeIniFile::ForWrite);
                ini.WriteString(QStringLiteral("Group"), QStringLiteral("B"), QStringLiteral("3"));
            }
        } unwinding { f };
        throw EWriteError(QStringLiteral("elsewhere"));
    } catch (const EWriteError&) {
    }
    EXPECT_EQ(TUnicodeIniFile::CreateForRead(f)->ReadString(sec, QStringLiteral("B"), QString()), u"3");
    EXPECT_EQ(TUnicodeIniFile::CreateForRead(f)->ReadString(sec, QStringLiteral("A"), QString()), u"1");
}

TEST(IniFileUtils, NumbersAndBooleans)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("n.ini"));
    ASSERT_TRUE(WriteFileBytes(f,
        QByteArray("[N]\nhex=0x1F\nHEX=0X1f\nbare=0x\nneg=-5\ndollar=$10\nword=abc\n"
                   "max=9223372036854775807\nbig=99999999999\nseven=7\nzero=0\n")));
    auto ini = TUnicodeIniFile::CreateForRead(f);
    const QString n = QStringLiteral("N");
    struct Case {
        const char* key;
        std::int64_t int64;
        int integer;
    } cases[] = {
        { "hex", 31, 31 },
        { "bare", -1, -1 },
        { "neg", -5, -5 },
        { "dollar", 16, 16 },
        { "word", -1, -1 },
        { "missing", -1, -1 },
        { "max", INT64_MAX, -1 },
        { "big", 99999999999, -1 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ini->ReadInt64(n, QString::fromLatin1(c.key), -1), c.int64) << c.key;
        EXPECT_EQ(ini->ReadInteger(n, QString::fromLatin1(c.key), -1), c.integer) << c.key;
    }
    EXPECT_TRUE(ini->ReadBool(n, QStringLiteral("seven"), false));
    EXPECT_FALSE(ini->ReadBool(n, QStringLiteral("zero"), true));
    EXPECT_TRUE(ini->ReadBool(n, QStringLiteral("word"), true));
    EXPECT_FALSE(ini->ReadBool(n, QStringLiteral("word"), false));
    EXPECT_TRUE(ReadIniBool(f, QStringLiteral("n"), QStringLiteral("SEVEN"), false));
    EXPECT_TRUE(ReadIniBool(dir.filePath(QStringLiteral("none.ini")), n, QStringLiteral("x"), true));
}

TEST(IniFileUtils, LayoutRulesOfReading)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("l.ini"));
    // Lines before the first section, comments and blank lines go; LF and CR
    // alone end lines too; a repeated section continues the first; a line
    // without "=" stays as it is; the first of two equal keys is read.
    ASSERT_TRUE(WriteFileBytes(f,
        QByteArray("stray=1\n; comment\n[A]\r\n  key  =  spaced value  \r\n\r\n"
                   "[B]\rplain line\rdup=1\rDUP=2\n[ a ]\nlate=3\n")));
    TMemIniFile ini(f);
    EXPECT_EQ(ini.ReadSections(), (QStringList { QStringLiteral("A"), QStringLiteral("B") }));
    EXPECT_EQ(ini.ReadString(QStringLiteral("a"), QStringLiteral("KEY"), QString()),
        QStringLiteral("spaced value"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("A"), QStringLiteral("late"), QString()), QStringLiteral("3"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("dup"), QString()), QStringLiteral("1"));
    EXPECT_EQ(
        ini.ReadSection(QStringLiteral("B")), (QStringList { QStringLiteral("dup"), QStringLiteral("DUP") }));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("b")),
        (QStringList { QStringLiteral("plain line"), QStringLiteral("dup=1"), QStringLiteral("DUP=2") }));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("B"), QStringLiteral("plain line")));
    EXPECT_EQ(ini.FileContent(),
        QByteArray("[A]\r\nkey=spaced value\r\nlate=3\r\n\r\n"
                   "[B]\r\nplain line\r\ndup=1\r\nDUP=2\r\n\r\n"));

    // A section copied into another file stands there as it stood, in
    // place of what the section held.
    TMemIniFile copy(dir.filePath(QStringLiteral("copy.ini")));
    copy.WriteString(QStringLiteral("b"), QStringLiteral("dup"), QStringLiteral("old"));
    copy.WriteString(QStringLiteral("b"), QStringLiteral("gone"), QStringLiteral("x"));
    copy.WriteSectionValues(QStringLiteral("b"), ini.ReadSectionValues(QStringLiteral("B")));
    EXPECT_EQ(copy.FileContent(), QByteArray("[b]\r\nplain line\r\ndup=1\r\nDUP=2\r\n\r\n"));
    EXPECT_EQ(copy.ReadString(QStringLiteral("B"), QStringLiteral("DUP"), QString()), QStringLiteral("1"));
}

TEST(IniFileUtils, SectionAndKeyOperations)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("ops.ini"));
    TUnicodeIniFile ini(f, TUnicodeIniFile::ForWrite, true);
    ini.WriteString(QStringLiteral("A"), QStringLiteral("one"), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("A"), QStringLiteral("two"), QStringLiteral("2"));
    ini.WriteString(QStringLiteral("B"), QStringLiteral("x"), QString());
    ini.WriteString(QStringLiteral("C"), QStringLiteral("y"), QStringLiteral("3"));
    EXPECT_TRUE(ini.SectionExists(QStringLiteral("b")));
    EXPECT_TRUE(ini.ValueExists(QStringLiteral("B"), QStringLiteral("X")));
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("B"), QStringLiteral("y")));
    ini.DeleteKey(QStringLiteral("a"), QStringLiteral("ONE"));
    ini.EraseSection(QStringLiteral("c"));
    ini.EraseSectionValues(QStringLiteral("B"));
    ini.EraseSectionValues(QStringLiteral("missing"));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("B"))); // empty now, but still written
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("C")));
    EXPECT_FALSE(ini.SectionExists(QStringLiteral("missing")));
    EXPECT_EQ(ini.ReadSection(QStringLiteral("A")), QStringList { QStringLiteral("two") });
    ini.UpdateFile();
    EXPECT_EQ(
        ReadFileBytes(f), Utf16LeBytes(onlyUnicode + QStringLiteral("[A]\r\ntwo=2\r\n\r\n[B]\r\n\r\n")));
}

TEST(IniFileUtils, WriteErrorRaisesAndLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    // A folder that does not exist.
    const QString missing = dir.filePath(QStringLiteral("no/such/x.ini"));
    auto ini = TUnicodeIniFile::CreateForWrite(missing, false);
    try {
        ini->UpdateFile();
        FAIL() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(),
            QStringLiteral("Error writing to \"") + missing
                + QStringLiteral("\": No such file or directory (0x00000002)"));
    }
    EXPECT_NO_THROW(ini.reset()); // the destructor swallows the same failure

    // A full disk: the file size limit makes the write fail part way.
    const QString f = dir.filePath(QStringLiteral("full.ini"));
    const QByteArray old = Utf16LeBytes(QStringLiteral("[Keep]\r\nA=1\r\n\r\n"));
    ASSERT_TRUE(WriteFileBytes(f, old));
    TUnicodeIniFile big(f, TUnicodeIniFile::ForWrite);
    big.WriteString(QStringLiteral("Big"), QStringLiteral("Value"), QString(4096, u'x'));
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    try {
        big.UpdateFile();
        ADD_FAILURE() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(),
            QStringLiteral("Error writing to \"") + f + QStringLiteral("\": File too large (0x0000001B)"));
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ReadFileBytes(f), old);
    EXPECT_EQ(filesIn(dir.path()), QStringList { QStringLiteral("full.ini") });
}

// A settings folder on a file system without a free inode: the write fails
// with the system's reason, and the file stays as it was.
TEST(IniFileUtils, AWriteWithoutAFreeInodeSaysWhy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    QTemporaryDir dir;
    const QByteArray mnt = QFile::encodeName(dir.path());
    if (::mount("tmpfs", mnt.constData(), "tmpfs", 0, "size=1m,nr_inodes=16,mode=0700") != 0)
        GTEST_SKIP() << "tmpfs cannot be mounted here: " << std::strerror(errno);
    struct Unmount {
        QByteArray Path;
        ~Unmount() { ::umount2(Path.constData(), MNT_DETACH); }
    } unmount { mnt };
    const QString settings = dir.filePath(QStringLiteral("LvPlaner.ini"));
    const QByteArray old = Utf16LeBytes(QStringLiteral("[Keep]\r\nA=1\r\n\r\n"));
    ASSERT_TRUE(WriteFileBytes(settings, old));
    // Every inode taken.
    for (int i = 0; i < 64; ++i) {
        const int fd = ::open(QFile::encodeName(dir.filePath(QStringLiteral("f%1").arg(i))).constData(),
            O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (fd < 0) {
            ASSERT_EQ(errno, ENOSPC);
            break;
        }
        ::close(fd);
    }
    TUnicodeIniFile ini(settings, TUnicodeIniFile::ForWrite);
    ini.WriteString(QStringLiteral("Keep"), QStringLiteral("B"), QStringLiteral("2"));
    try {
        ini.UpdateFile();
        ADD_FAILURE() << "no error";
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(),
            QStringLiteral("Error writing to \"") + settings
                + QStringLiteral("\": No space left on device (0x0000001C)"));
    }
    EXPECT_EQ(ReadFileBytes(settings), old);
}

// A text with a line break would come back from the file cut, its rest a
// line of its own; a section or key that begins or ends with a blank or a
// control character, or a value that ends with one, would come back
// trimmed (a folder "Backup " kept by cp -a as "Backup"): nothing is
// written, the error names the entry (and, but in a private file, a value
// that would be trimmed), and the file stays as it was. Other texts come
// back as they were.
TEST(IniFileUtils, AnEntryThatWouldNotReadBackIsRefusedAndTheFileKept)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("bu-profiles.ini"));
    const QByteArray old = Utf16LeBytes(QStringLiteral("[Keep]\r\nA=1\r\n\r\n"));
    const QString broken = QStringLiteral(" holds a line break, which a settings file cannot keep");
    const QString trimmed = QStringLiteral(
        " begins or ends with a blank or a control character, which a settings file cannot keep");
    const struct {
        const char* Name;
        QString Section, Key, Value, Entry, Why;
        bool Private = false;
    } cases[] = {
        { "LF in a value", "work", "Path", "/home/two\nlines home/mail", "[work] Path", broken },
        { "CR LF in a value", "work", "Path", "/x\r\nJunk=1", "[work] Path", broken },
        { "CR in a value", "work", "Path", "/x\ry", "[work] Path", broken },
        { "LF in a section", "wo\nrk", "Path", "/x", "[wo\nrk]", broken },
        { "LF in a key", "work", "Pa\nth", "/x", "[work] Pa\nth", broken },
        { "a blank at a value's end", "Dirs", "Dir0", "/srv/Backup ", "[Dirs] Dir0 = \"/srv/Backup \"",
            trimmed },
        { "a tab at a value's end", "Dirs", "Dir0", "/srv\t", "[Dirs] Dir0 = \"/srv\\x09\"", trimmed },
        { "a control at a value's end", "Dirs", "Dir0", "/srv\x01", "[Dirs] Dir0 = \"/srv\\x01\"", trimmed },
        { "a blank at a key's end", "Dirs", "Dir0 ", "/srv", "[Dirs] Dir0 ", trimmed },
        { "a blank at a section's start", " Dirs", "Dir0", "/srv", "[ Dirs]", trimmed },
        { "a private value", "Mail", "Password", "secret ", "[Mail] Password", trimmed, true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(WriteFileBytes(f, old));
        TUnicodeIniFile ini(f, TUnicodeIniFile::ForWrite);
        if (c.Private)
            ini.SetPrivate();
        ini.WriteString(c.Section, c.Key, c.Value);
        try {
            ini.UpdateFile();
            ADD_FAILURE() << "no error";
        } catch (const EWriteError& e) {
            EXPECT_EQ(e.Message(),
                QStringLiteral("Error writing to \"") + f + QStringLiteral("\": ") + c.Entry + c.Why);
        }
        EXPECT_EQ(ReadFileBytes(f), old);
        ini.EraseSection(c.Section);
    }
    // What a line holds whole is read back exactly.
    const QString kept = QStringLiteral("/home/a\tb \u2028c\x0B=d;e[f]");
    {
        TUnicodeIniFile ini(f, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("work"), QStringLiteral("Path"), kept);
        ASSERT_NO_THROW(ini.UpdateFile());
    }
    EXPECT_EQ(TUnicodeIniFile(f, TUnicodeIniFile::ForRead)
                  .ReadString(QStringLiteral("work"), QStringLiteral("Path"), {}),
        kept);
}

TEST(IniFileUtils, AnUnreadableFileIsNeverOverwritten)
{
    QTemporaryDir dir;
    // A folder in place of the file cannot be read as one.
    const QString f = dir.filePath(QStringLiteral("dir.ini"));
    ASSERT_TRUE(QDir().mkpath(f + QStringLiteral("/inside")));
    TMemIniFile ini(f);
    ini.WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("1"));
    EXPECT_THROW(ini.UpdateFile(), EWriteError);
    EXPECT_TRUE(QFileInfo(f + QStringLiteral("/inside")).isDir());
}

TEST(IniFileUtils, ReplacingKeepsModeAndRefusesSymbolicLinks)
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.ini"));
    ASSERT_TRUE(WriteFileBytes(real, QByteArray("[A]\nx=1\n")));
    ASSERT_EQ(chmod(QFile::encodeName(real).constData(), 0640), 0);
    {
        TUnicodeIniFile ini(real, TUnicodeIniFile::ForWrite);
        ini.WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2"));
    }
    EXPECT_EQ(TMemIniFile(real).ReadString(QStringLiteral("A"), QStringLiteral("x"), QString()),
        QStringLiteral("2"));
    struct stat st { };
    ASSERT_EQ(stat(QFile::encodeName(real).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link planted at a settings file's name, to a file or dangling, is
    // never written through: the write fails and names the file.
    const QString link = dir.filePath(QStringLiteral("link.ini"));
    const QString dangling = dir.filePath(QStringLiteral("dangling.ini"));
    const QString nowhere = dir.filePath(QStringLiteral("made-through-link"));
    ASSERT_TRUE(QFile::link(real, link));
    ASSERT_TRUE(QFile::link(nowhere, dangling));
    const QByteArray before = ReadFileBytes(real);
    for (const QString& name : { link, dangling }) {
        TMemIniFile ini(name);
        ini.WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("3"));
        try {
            ini.UpdateFile();
            ADD_FAILURE() << name.toStdString();
        } catch (const EWriteError& e) {
            EXPECT_EQ(ExceptionMessage(e),
                QStringLiteral("Error writing to \"%1\": a symbolic link stands at its name").arg(name))
                << ExceptionMessage(e).toStdString();
        }
        EXPECT_TRUE(QFileInfo(name).isSymLink());
    }
    EXPECT_EQ(ReadFileBytes(real), before);
    EXPECT_FALSE(QFileInfo::exists(nowhere));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}

TEST(IniFileUtils, PrivateFilesAreTheOwnersAlone)
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath(QStringLiteral("fresh.ini"));
    const QString loose = dir.filePath(QStringLiteral("loose.ini"));
    const QString readOnly = dir.filePath(QStringLiteral("readonly.ini"));
    ASSERT_TRUE(WriteFileBytes(loose, QByteArray("[A]\nx=1\n")));
    ASSERT_TRUE(WriteFileBytes(readOnly, QByteArray("[A]\nx=1\n")));
    ASSERT_EQ(chmod(QFile::encodeName(loose).constData(), 0666), 0);
    ASSERT_EQ(chmod(QFile::encodeName(readOnly).constData(), 0444), 0);
    const std::pair<QString, mode_t> cases[] = { { fresh, 0600 }, { loose, 0600 }, { readOnly, 0400 } };
    for (const auto& [name, mode] : cases) {
        TMemIniFile ini(name);
        ini.SetPrivate();
        ini.WriteString(QStringLiteral("A"), QStringLiteral("Password"), QStringLiteral("x"));
        ini.UpdateFile();
        struct stat st { };
        ASSERT_EQ(stat(QFile::encodeName(name).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode) << name.toStdString();
    }
}

TEST(IniFileUtils, AnsiFileWithTextsOutsideTheCodePageBecomesUtf16)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("a.ini"));
    ASSERT_TRUE(WriteFileBytes(f, QByteArray("[A]\r\nx=caf\xE9\r\n")));
    TMemIniFile ini(f);
    ini.WriteString(QStringLiteral("A"), QStringLiteral("y"), QStringLiteral("€"));
    ini.UpdateFile();
    EXPECT_EQ(ReadFileBytes(f), QByteArray("[A]\r\nx=caf\xE9\r\ny=\x80\r\n\r\n"));
    ini.WriteString(QStringLiteral("A"), QStringLiteral("z"), QStringLiteral("日本"));
    ini.UpdateFile();
    EXPECT_EQ(ReadFileBytes(f), Utf16LeBytes(QStringLiteral("[A]\r\nx=café\r\ny=€\r\nz=日本\r\n\r\n")));
}

// A settings file saved as UTF-8 from an editor, with and without a BOM,
// into which the folder history writes a folder whose name holds a byte
// that is not UTF-8 (E9, a Latin-1 "é"): it reads back as that folder,
// the file written as UTF-16LE; texts UTF-8 holds keep the file's encoding.
TEST(IniFileUtils, Utf8FileWithANameThatIsNotUtf8KeepsItAsItIs)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("history.ini"));
    const QString odd = DecodeFileName("/home/u/caf\xE9/Backup");
    for (const QByteArray& bom : { QByteArray(), QByteArray("\xEF\xBB\xBF") }) {
        SCOPED_TRACE(bom.isEmpty() ? "UTF-8" : "UTF-8 with a BOM");
        const QByteArray utf8 = bom + "[Dirs]\r\nDir0=/home/u/caf\xC3\xA9\r\n\r\n";
        ASSERT_TRUE(WriteFileBytes(f, utf8));
        {
            TMemIniFile ini(f);
            ini.WriteString(
                QStringLiteral("Dirs"), QStringLiteral("Dir0"), QStringLiteral("/home/u/caf\u00e9"));
            ini.UpdateFile();
        }
        EXPECT_EQ(ReadFileBytes(f), utf8);
        {
            TMemIniFile ini(f);
            ini.WriteString(QStringLiteral("Dirs"), QStringLiteral("Dir1"), odd);
            ini.UpdateFile();
        }
        EXPECT_EQ(TMemIniFile(f).ReadString(QStringLiteral("Dirs"), QStringLiteral("Dir1"), {}), odd);
        EXPECT_EQ(TMemIniFile(f).ReadString(QStringLiteral("Dirs"), QStringLiteral("Dir0"), {}),
            QStringLiteral("/home/u/caf\u00e9"));
        EXPECT_TRUE(ReadFileBytes(f).startsWith("\xFF\xFE"));
    }
}

// Whatever stands where a settings file is expected, reading it returns at
// once with an error that names the file, yields no entries, and the thing
// itself is never written over, not even by a writer that drops what it
// read (a file above the size limit included: the editor's close emptied
// one).
TEST(IniFileUtils, HostileSettingsFilesAreRefusedPromptly)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zeroLink = dir.filePath(QStringLiteral("zero.ini"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zeroLink));
    // Larger than any settings file, and sparse so the test stays cheap.
    const QString huge = dir.filePath(QStringLiteral("huge.ini"));
    ASSERT_TRUE(WriteFileBytes(huge, "[A]\r\nx=1\r\n"));
    ASSERT_EQ(::truncate(QFile::encodeName(huge).constData(), SettingsFiles::MaxSize + 1), 0);
    const QString folder = dir.filePath(QStringLiteral("folder.ini"));
    ASSERT_TRUE(QDir().mkdir(folder));

    const struct {
        const char* What;
        QString File;
    } cases[] = {
        { "FIFO", fifo },
        { "link to /dev/zero", zeroLink },
        { "/dev/zero itself", QStringLiteral("/dev/zero") },
        { "file above the size limit", huge },
        { "folder", folder },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        auto reading = std::async(std::launch::async, [&] {
            const TMemIniFile ini(c.File);
            return std::make_pair(ini.LoadError(), ini.ReadSections());
        });
        if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Free the blocked reader so the test can end.
            const int w = ::open(QFile::encodeName(c.File).constData(), O_WRONLY | O_NONBLOCK);
            if (w >= 0)
                ::close(w);
            FAIL() << "reading blocked";
        }
        const auto [error, sections] = reading.get();
        EXPECT_TRUE(error.contains(u'"' + c.File + u'"')) << error.toStdString();
        EXPECT_TRUE(sections.isEmpty());

        const QFileInfo before(c.File);
        {
            TMemIniFile ini(c.File);
            ini.WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2"));
            EXPECT_THROW(ini.UpdateFile(), EWriteError);
        }
        {
            auto writer = TUnicodeIniFile::CreateForWrite(c.File, true);
            EXPECT_THROW(writer->UpdateFile(), EWriteError);
        }
        const QFileInfo after(c.File);
        EXPECT_EQ(after.isFile(), before.isFile());
        EXPECT_EQ(after.isSymLink(), before.isSymLink());
        EXPECT_EQ(after.size(), before.size());
    }
    EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/zero")).exists());
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A file that a reader of this run refused is not written by the run, even
// when its name holds a readable file by the time a writer comes (the user
// shortened it, another program put its own there): the run never read what
// it would write over. The writer says so, naming the file.
TEST(IniFileUtils, ARefusedFileIsNeverWrittenByThatRun)
{
    QTemporaryDir dir;
    const struct {
        const char* What;
        std::function<bool(const QString&)> Make;
    } cases[] = {
        { "too large",
            [](const QString& f) {
                return WriteFileBytes(f, "[A]\r\nx=1\r\n")
                    && ::truncate(QFile::encodeName(f).constData(), SettingsFiles::MaxSize + 1) == 0;
            } },
        { "FIFO", [](const QString& f) { return ::mkfifo(QFile::encodeName(f).constData(), 0600) == 0; } },
        { "folder", [](const QString& f) { return QDir().mkdir(f); } },
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const QString file = dir.filePath(QStringLiteral("s%1.ini").arg(++n));
        ASSERT_TRUE(c.Make(file));
        EXPECT_FALSE(TUnicodeIniFile::CreateForRead(file)->LoadError().isEmpty());
        EXPECT_NE(SettingsFiles::RefusedError(file), 0);

        // Now a small readable file stands there.
        const QString other = dir.filePath(QStringLiteral("other.ini"));
        ASSERT_TRUE(WriteFileBytes(other, "[Kept]\r\nk=v\r\n"));
        if (QFileInfo(file).isDir())
            ASSERT_TRUE(QDir(file).removeRecursively());
        else
            ASSERT_TRUE(QFile::remove(file));
        ASSERT_TRUE(QFile::rename(other, file));

        for (const bool clear : { true, false }) {
            auto writer = TUnicodeIniFile::CreateForWrite(file, clear);
            writer->WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2"));
            try {
                writer->UpdateFile();
                ADD_FAILURE() << "written";
            } catch (const EWriteError& e) {
                EXPECT_TRUE(e.Message().contains(u'"' + file + u'"')) << e.Message().toStdString();
            }
        }
        // Another spelling of the same name is the same file.
        TMemIniFile again(dir.path() + QStringLiteral("/./") + QFileInfo(file).fileName());
        EXPECT_THROW(again.UpdateFile(), EWriteError);
        EXPECT_EQ(ReadFileBytes(file), QByteArray("[Kept]\r\nk=v\r\n"));
    }
    // A missing file is no refusal: it is made.
    const QString fresh = dir.filePath(QStringLiteral("fresh.ini"));
    TUnicodeIniFile::CreateForWrite(fresh, true)->UpdateFile();
    EXPECT_TRUE(ReadFileBytes(fresh).startsWith("\xFF\xFE"));
    EXPECT_EQ(SettingsFiles::RefusedError(fresh), 0);
}

// Under a folder whose name holds a byte that is not UTF-8, a refused file
// is still known by another spelling of its name (through a link to the
// folder): its canonical name is that of the file itself, not of a
// look-alike, and the writer leaves it alone.
TEST(IniFileUtils, ARefusedFileUnderAFolderThatIsNotUtf8IsKnownByEverySpelling)
{
    QTemporaryDir dir;
    char* real = ::realpath(QFile::encodeName(dir.path()).constData(), nullptr);
    const QByteArray root = real;
    std::free(real);
    const QByteArray folder = root + "/caf\xE9";
    ASSERT_EQ(::mkdir(folder.constData(), 0700), 0);
    ASSERT_EQ(::mkfifo((folder + "/s.ini").constData(), 0600), 0);
    ASSERT_EQ(::symlink(folder.constData(), (root + "/alias").constData()), 0);
    const QString file = DecodeFileName(folder + "/s.ini");
    const QString alias = DecodeFileName(root + "/alias/s.ini");
    EXPECT_FALSE(TUnicodeIniFile::CreateForRead(file)->LoadError().isEmpty());
    EXPECT_NE(SettingsFiles::RefusedError(alias), 0);
    auto writer = TUnicodeIniFile::CreateForWrite(alias, true);
    writer->WriteString(QStringLiteral("A"), QStringLiteral("x"), QStringLiteral("2"));
    EXPECT_THROW(writer->UpdateFile(), EWriteError);
    struct stat st { };
    ASSERT_EQ(::lstat((folder + "/s.ini").constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ::unlink((folder + "/s.ini").constData());
    ::rmdir(folder.constData());
}

// Lookups go through an index: every entry of a file of many sections, or of
// one section of many keys, is found, letter case ignored. How fast is not a
// test's to say (a clock fails on a busy machine, and a sanitized build is
// slow by design).
TEST(IniFileUtils, ManySectionsAndKeysAreAllFound)
{
    QTemporaryDir dir;
    constexpr int n = 20000;
    QByteArray sections;
    QByteArray keys("[Big]\r\n");
    for (int i = 0; i < n; ++i) {
        sections += "[S" + QByteArray::number(i) + "]\r\nv=" + QByteArray::number(i) + "\r\n";
        keys += "K" + QByteArray::number(i) + "=" + QByteArray::number(i) + "\r\n";
    }
    const QString a = dir.filePath(QStringLiteral("sections.ini"));
    const QString b = dir.filePath(QStringLiteral("keys.ini"));
    ASSERT_TRUE(WriteFileBytes(a, sections));
    ASSERT_TRUE(WriteFileBytes(b, keys));

    const TMemIniFile many(a);
    const TMemIniFile big(b);
    int found = 0;
    for (int i = 0; i < n; ++i) {
        found += many.ReadInteger(QStringLiteral("s%1").arg(i), QStringLiteral("V"), -1) == i;
        found += big.ReadInteger(QStringLiteral("big"), QStringLiteral("k%1").arg(i), -1) == i;
    }
    EXPECT_EQ(found, 2 * n);
    EXPECT_EQ(many.ReadSections().size(), n);
}

TEST(IniFileUtils, IndexFollowsChanges)
{
    TMemIniFile ini { QString() };
    ini.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("B"), QStringLiteral("k"), QStringLiteral("2"));
    ini.WriteString(QStringLiteral("C"), QStringLiteral("k"), QStringLiteral("3"));
    ini.EraseSection(QStringLiteral("a"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("K"), QString()), QStringLiteral("2"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("c"), QStringLiteral("k"), QString()), QStringLiteral("3"));
    ini.WriteString(QStringLiteral("a"), QStringLiteral("k"), QStringLiteral("4"));
    EXPECT_EQ(
        ini.ReadSections(), (QStringList { QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("a") }));

    ini.WriteString(QStringLiteral("B"), QStringLiteral("x"), QStringLiteral("5"));
    ini.WriteString(QStringLiteral("B"), QStringLiteral("y"), QStringLiteral("6"));
    ini.DeleteKey(QStringLiteral("B"), QStringLiteral("K"));
    EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("y"), QString()), QStringLiteral("6"));
    ini.WriteString(QStringLiteral("B"), QStringLiteral("X"), QStringLiteral("7"));
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("B")),
        (QStringList { QStringLiteral("X=7"), QStringLiteral("y=6") }));
    ini.Clear();
    EXPECT_FALSE(ini.ValueExists(QStringLiteral("B"), QStringLiteral("y")));
}

TEST(IniFileUtils, HeldIndexesAreTheItemsPresentBelowTheCount)
{
    const QStringList names { QStringLiteral("Config"), QStringLiteral("Sched00"), QStringLiteral("sched03"),
        QStringLiteral("Sched"), QStringLiteral("Schedx9"), QStringLiteral("Sched-7"),
        QStringLiteral("Sched3"), QStringLiteral("Sched1a") };
    const struct {
        int Count;
        QList<int> Expected;
    } cases[]
        = { { 0, {} }, { 1, { 0 } }, { 3, { 0 } }, { 4, { 0, 3 } }, { 2147483647, { 0, 3 } }, { -5, {} } };
    for (const auto& c : cases)
        EXPECT_EQ(HeldIndexes(c.Count, names, QStringLiteral("Sched")), c.Expected) << c.Count;
    // One key with a huge number is one item, not two thousand million.
    EXPECT_EQ(HeldIndexes(2147483647, { QStringLiteral("Dir2147483646") }, QStringLiteral("Dir")),
        QList<int> { 2147483646 });
    EXPECT_TRUE(
        HeldIndexes(2147483647, { QStringLiteral("Dir99999999999") }, QStringLiteral("Dir")).isEmpty());
}

TEST(IniFileUtils, SectionsHeldEndAtTheFirstMissing)
{
    TMemIniFile ini(QString {});
    for (const char* name : { "Task00", "task01", "Task03" })
        ini.WriteString(QString::fromLatin1(name), QStringLiteral("Description"), QStringLiteral("x"));
    // A section with no line is still there.
    ini.WriteString(QStringLiteral("Task02"), QStringLiteral("k"), QStringLiteral("v"));
    ini.DeleteKey(QStringLiteral("Task02"), QStringLiteral("k"));
    const auto section = [](int I) { return QStringLiteral("Task%1").arg(I, 2, 10, QChar(u'0')); };
    EXPECT_EQ(SectionsHeld(ini, 2147483647, section), 4);
    EXPECT_EQ(SectionsHeld(ini, 2, section), 2);
    EXPECT_EQ(SectionsHeld(ini, -1, section), 0);
    ini.EraseSection(QStringLiteral("task01"));
    EXPECT_EQ(SectionsHeld(ini, 2147483647, section), 1);
}
