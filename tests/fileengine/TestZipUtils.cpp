/*
 * Tests the zip helpers against hand-built and tool-built archives. Covered are probing a file as
 * one zipped file or as an archive, counting entries from a Zip64 end record, parsing local
 * headers with Zip64 and AES extra fields, decoding and checking entry names, naming split
 * segments, and error codes and texts. Headers are built byte by byte with localHeader and the
 * SuiteWriter Put helpers. Archives with several entries, Zip64 records or split disks come from
 * Python or the zip tool, run inside a TempHome folder.
 */
#include "ZipUtils.h"

#include "FileErrors.h"
#include "FileNames.h"
#include "FormatTestSupport.h"
#include "SuiteWriter.h"
#include "TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

using SuiteWriter::Put16;
using SuiteWriter::Put32;
using SuiteWriter::Put64;

// Builds a ZIP local file header in the standard field order (signature, version needed, flags,
// method, time and date, CRC, compressed and uncompressed size, name and extra lengths), then
// appends name and extra. The fixed part is 30 bytes, so a 4-byte name makes 34 bytes in all.
QByteArray localHeader(std::uint16_t flag, std::uint32_t csize, std::uint32_t usize, const QByteArray& name,
    const QByteArray& extra)
{
    QByteArray h;
    Put32(h, 0x04034B50);
    Put16(h, 45);
    Put16(h, flag);
    Put16(h, 8);
    Put32(h, 0x58A1'6000);
    Put32(h, 0x12345678);
    Put32(h, csize);
    Put32(h, usize);
    Put16(h, static_cast<std::uint32_t>(name.size()));
    Put16(h, static_cast<std::uint32_t>(extra.size()));
    return h + name + extra;
}

// Python script that writes two deflated entries to the path given as its first argument, giving a
// real archive with a count of 2.
const char* const kTwoEntries = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('one.txt', 'first')
    z.writestr('two.txt', 'second')
)";

} // namespace

// GetZipFileInfo returns 0 for a marked single zipped file, 1 for an ordinary archive and 2 for a
// missing file or one that is not a zip; info.Count is filled for the archive too.
TEST(ZipUtils, ProbeTellsSingleZippedFilesFromArchives)
{
    TempHome home;
    const QByteArray single
        = SuiteWriter::SingleZip("content of the file", "report.txt", 0x58A16000, 0x20, true);
    const QString s1 = home.file(QStringLiteral("report.txt.zip"));
    ASSERT_TRUE(WriteFileBytes(s1, single));
    TGzFileInfo info;
    EXPECT_EQ(GetZipFileInfo(s1, info), 0);
    EXPECT_EQ(info.Count, 1);
    EXPECT_EQ(info.Filename, QStringLiteral("report.txt"));
    // "content of the file" is 19 bytes, so the uncompressed size must be 19.
    EXPECT_EQ(info.USize, 19);
    EXPECT_FALSE(info.Encrypted);
    EXPECT_NE(info.UnixTime, 0u);

    // Without the suite's mark it is an ordinary archive.
    QByteArray unmarked = single;
    // Byte 6 is the low byte of the general purpose flags in the leading local header; clearing
    // its bit 7 removes the mark, so the probe answers 1 instead of 0.
    unmarked[6] = static_cast<char>(unmarked[6] & ~0x80);
    const QString s2 = home.file(QStringLiteral("unmarked.zip"));
    ASSERT_TRUE(WriteFileBytes(s2, unmarked));
    EXPECT_EQ(GetZipFileInfo(s2, info), 1);

    const QString two = home.file(QStringLiteral("two.zip"));
    ASSERT_EQ(RunPython(QString::fromLatin1(kTwoEntries), { two }), 0);
    EXPECT_EQ(GetZipFileInfo(two, info), 1);
    EXPECT_EQ(info.Count, 2);

    // An archive comment does not hide the archive.
    const QString commented = home.file(QStringLiteral("commented.zip"));
    QByteArray withComment = single;
    // The last two bytes of the end of central directory record hold the comment length; 11 is the
    // length of "hello world", appended next.
    withComment[withComment.size() - 2] = 11;
    withComment.append("hello world");
    ASSERT_TRUE(WriteFileBytes(commented, withComment));
    EXPECT_EQ(GetZipFileInfo(commented, info), 0);

    EXPECT_EQ(GetZipFileInfo(home.file(QStringLiteral("missing.zip")), info), 2);
    const QString text = home.file(QStringLiteral("text.zip"));
    ASSERT_TRUE(WriteFileBytes(text, QByteArray(100, 'x')));
    EXPECT_EQ(GetZipFileInfo(text, info), 2);
}

TEST(ZipUtils, EntryCountFromTheZip64EndRecord)
{
    TempHome home;
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("a.txt")), "hello"));
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("b.txt")), "world"));
    // The -fz option makes zip write Zip64 records, which the test then checks through end.Zip64.
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-fz"), QStringLiteral("z.zip"),
                      QStringLiteral("a.txt"), QStringLiteral("b.txt") },
                  home.path()),
        0);
    QByteArray bytes = ReadFileBytes(home.file(QStringLiteral("z.zip")));
    {
        TMemoryStream s(bytes);
        TZipEndInfo end;
        ASSERT_TRUE(ReadZipEndInfo(s, end));
        EXPECT_TRUE(end.Zip64);
        // Starting from an arbitrary position shows that ZipEntryCount finds the end records by
        // itself and leaves the stream back at position 0.
        s.SetPosition(17);
        EXPECT_EQ(ZipEntryCount(s), 2);
        EXPECT_EQ(s.Position(), 0);
    }
    // A damaged locator: no count.
    const int locator = bytes.lastIndexOf(QByteArray("PK\x06\x07", 4));
    ASSERT_GT(locator, 0);
    bytes[locator + 2] = 9;
    TMemoryStream broken(bytes);
    EXPECT_EQ(ZipEntryCount(broken), -1);
    // Fifty zero bytes hold no end record at all, so there is no count either.
    TMemoryStream none(QByteArray(50, '\0'));
    EXPECT_EQ(ZipEntryCount(none), -1);
}

TEST(ZipUtils, LocalHeaderTakesZip64Sizes)
{
    // Zip64 extra field (id 1, 16 bytes): the uncompressed size comes first, then the compressed
    // size, and both replace the 0xFFFFFFFF values in the header.
    QByteArray extra;
    Put16(extra, 1);
    Put16(extra, 16);
    Put64(extra, 0x1'2345'6789LL);
    Put64(extra, 0x1'0000'0005LL);
    // AES extra field (id 0x9901, 7 bytes): vendor version, "AE", a key byte of 3 that comes back
    // as KeyMode, and the real method 8 that comes back as EncMethod.
    QByteArray aes;
    Put16(aes, 0x9901);
    Put16(aes, 7);
    Put16(aes, 2);
    aes.append("AE", 2).append('\x03');
    Put16(aes, 8);
    // Flag bit 11 (0x0800) marks the name as UTF-8. After a successful read the stream stands
    // right at the entry data, which the four-byte read checks.
    TMemoryStream s(localHeader(0x0801, 0xFFFFFFFF, 0xFFFFFFFF, "dir/f\xC3\xBC.txt", extra + aes) + "DATA");
    TZipFileInfo info;
    ASSERT_TRUE(ReadZipLocalHeader(s, info));
    EXPECT_EQ(info.USize, 0x1'2345'6789LL);
    EXPECT_EQ(info.CSize, 0x1'0000'0005LL);
    EXPECT_EQ(info.KeyMode, 3);
    EXPECT_EQ(info.EncMethod, 8);
    EXPECT_EQ(info.Filename, QString::fromUtf8("dir/f\xC3\xBC.txt"));
    char data[4];
    ASSERT_EQ(s.Read(data, 4), 4);
    EXPECT_EQ(QByteArray(data, 4), QByteArray("DATA"));

    // Only the compressed size is 0xFFFFFFFF here, so the 8-byte Zip64 field holds that one value
    // and the uncompressed size of 1234 is taken from the header.
    QByteArray only;
    Put16(only, 1);
    Put16(only, 8);
    Put64(only, 0x2'0000'0000LL);
    TMemoryStream s2(localHeader(0, 0xFFFFFFFF, 1234, "x", only));
    ASSERT_TRUE(ReadZipLocalHeader(s2, info));
    EXPECT_EQ(info.CSize, 0x2'0000'0000LL);
    EXPECT_EQ(info.USize, 1234);

    // An end of central directory signature is not a local header, so the read fails.
    TMemoryStream bad(QByteArray("PK\x05\x06", 4) + QByteArray(40, '\0'));
    EXPECT_FALSE(ReadZipLocalHeader(bad, info));
    // Cutting the 34-byte header to 32 leaves only two bytes of "name", so the read fails instead
    // of returning a short name.
    TMemoryStream cut(localHeader(0, 1, 1, "name", QByteArray()).left(32));
    EXPECT_FALSE(ReadZipLocalHeader(cut, info));
}

TEST(ZipUtils, NamesInCodePage437AndUtf8)
{
    // Each byte is mapped from code page 437 to the 8-bit set; the plain 'a' stays as it is. The
    // length is passed so that all seven bytes are taken.
    EXPECT_EQ(OemToAnsiName(QByteArray("\x81\x84\x94\x14\x15\x9E"
                                       "a",
                  7)),
        QByteArray("\xFC\xE4\xF6\xB6\xA7\xD7"
                   "a",
            7));
    // With flag 0 the bytes are read as code page 437; with 0x800 they are read as UTF-8. Both
    // give the same text.
    EXPECT_EQ(ZipNameToText(QByteArray("\x81\x84\x94", 3), 0), QString::fromUtf8("\xC3\xBC\xC3\xA4\xC3\xB6"));
    EXPECT_EQ(ZipNameToText(QByteArray("\xC3\xBC\xC3\xA4\xC3\xB6"), 0x800),
        QString::fromUtf8("\xC3\xBC\xC3\xA4\xC3\xB6"));
    EXPECT_EQ(ZipNameToText("dir/sub/file.txt", 0), QStringLiteral("dir/sub/file.txt"));
    // Backslash separators come out as forward slashes.
    EXPECT_EQ(ZipNameToText("dir\\sub\\file.txt", 0), QStringLiteral("dir/sub/file.txt"));
    // Raw UTF-8 of an archive made on Unix without the flag.
    EXPECT_EQ(ZipNameToText(QByteArray("\xC3\xBC.txt"), 0, true), QString::fromUtf8("\xC3\xBC.txt"));
    // Other bytes of a Unix name are kept as they are: the file is made
    // under the stored bytes, not under their code page 437 reading.
    EXPECT_EQ(EncodeFileName(ZipNameToText(QByteArray("\x81.txt"), 0, true)), QByteArray("\x81.txt"));
    // With the third argument true, a non-UTF-8 name decodes as DecodeFileName would, so
    // EncodeFileName gives back the stored bytes. With false, the same byte is read as code page
    // 437.
    EXPECT_EQ(ZipNameToText(QByteArray("\x81.txt"), 0, true), DecodeFileName(QByteArray("\x81.txt")));
    EXPECT_EQ(ZipNameToText(QByteArray("\x81.txt"), 0, false), QString::fromUtf8("\xC3\xBC.txt"));
}

TEST(ZipUtils, EntryNamesStayBelowTheDestination)
{
    // Names as stored ('\' of names written on Windows included), each read
    // as the directory reader reads it.
    struct Case {
        const char* name;
        int rc;
        const char* cleaned;
    } cases[] = {
        { "dir/sub/file.txt", 0, "dir/sub/file.txt" },
        { "dir/", 0, "dir/" },
        { "./a//b/./c", 0, "a/b/c" },
        { "ctl\x01name\x1F", 0, "ctl_name_" },
        { "../evil.txt", errUnsafeName, nullptr },
        { "a/../../evil.txt", errUnsafeName, nullptr },
        { "a/..", errUnsafeName, nullptr },
        { "/etc/passwd", errUnsafeName, nullptr },
        { "\\etc\\passwd", errUnsafeName, nullptr },
        // A drive or share in front is dropped; the rest counts from it.
        { "C:\\data\\a.txt", 0, "data/a.txt" },
        { "C:/Windows/x.dll", 0, "Windows/x.dll" },
        { "c:x.txt", 0, "x.txt" },
        { "D:\\data\\", 0, "data/" },
        { "C:\\", 0, "" },
        { "\\\\srv\\share\\a.txt", 0, "a.txt" },
        { "\\\\srv\\share\\docs\\b.txt", 0, "docs/b.txt" },
        { "//srv/share/a.txt", 0, "a.txt" },
        { "C:\\\\srv\\share\\x", 0, "srv/share/x" },
        // What is left must still stay inside.
        { "C:\\..\\evil.txt", errUnsafeName, nullptr },
        { "\\\\srv\\share\\..\\..\\evil.txt", errUnsafeName, nullptr },
        // Nothing left but the drive or share.
        { "C:", errUnsafeName, nullptr },
        { "\\\\srv\\share", errUnsafeName, nullptr },
        // No share: an absolute name.
        { "\\\\srv", errUnsafeName, nullptr },
        { "\\\\srv\\\\x", errUnsafeName, nullptr },
        { "///x", errUnsafeName, nullptr },
        // Not in front, or no drive letter: a name like any other.
        { "a/C:/x", 0, "a/C:/x" },
        { "1:/x", 0, "1:/x" },
        { "\xC3\xA9:x", 0, "\xC3\xA9:x" },
    };
    // Each name is read as UTF-8 (0x800) and then checked. The cleaned text is compared only for
    // accepted names, since a rejected name's contents are left unspecified here.
    for (const Case& c : cases) {
        QString name = ZipNameToText(QByteArray(c.name), 0x800);
        EXPECT_EQ(CheckZipEntryName(name), c.rc) << c.name;
        if (c.cleaned) {
            EXPECT_EQ(name, QString::fromUtf8(c.cleaned)) << c.name;
        }
    }
}

TEST(ZipUtils, SegmentNamesAndErrors)
{
    // Segment n is named .z followed by n+1, with at least two digits: 0 gives z01, 8 gives z09
    // and 99 gives z100.
    EXPECT_EQ(ZipSegmentName(QStringLiteral("/b/arc.zip"), 0), QStringLiteral("/b/arc.z01"));
    EXPECT_EQ(ZipSegmentName(QStringLiteral("/b/arc.zip"), 8), QStringLiteral("/b/arc.z09"));
    EXPECT_EQ(ZipSegmentName(QStringLiteral("/b/arc.zip"), 9), QStringLiteral("/b/arc.z10"));
    EXPECT_EQ(ZipSegmentName(QStringLiteral("/b/arc.zip"), 99), QStringLiteral("/b/arc.z100"));
    // In this case the stored ZipError is 0x4000 above the given code: 0x104 becomes 0x4104.
    EXPECT_EQ(EZipError(QStringLiteral("x"), 0x104, QString()).ZipError, 0x4104);
    // The .zip extension is matched regardless of case, and it must end the name.
    EXPECT_TRUE(IsZipFile(QStringLiteral("/a/B.ZIP")));
    EXPECT_FALSE(IsZipFile(QStringLiteral("/a/b.zip.1")));
}

TEST(ZipUtils, FoldersAreNamedSoEmptyFilesAreNot)
{
    // A file with zero sizes and no trailing slash is not a folder. Folders are told by a trailing
    // '/' or by the directory attribute 0x10.
    const TPkHeader empty("empty.txt", QByteArray(), 0, 55, 0, 0, 0x20, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_FALSE(empty.IsDir);
    const TPkHeader dir("dir/", QByteArray(), 0, 50, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(dir.IsDir);
    const TPkHeader winDir("dir", QByteArray(), 0, 49, 0, 0, 0x10, 20, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(winDir.IsDir);
    // A size of 0x1'0000'0000 does not fit in 32 bits, so the header needs Zip64.
    const TPkHeader big("big", QByteArray(), 0, 49, 0, 0, 0, 45, 0, 8, 0, 0, 0, 0, 0, 0x1'0000'0000LL, 1);
    EXPECT_TRUE(big.Zip64);
    // The copy constructor with an offset replaces only Offset and keeps the sizes.
    const TPkHeader moved(big, 5);
    EXPECT_EQ(moved.Offset, 5);
    EXPECT_EQ(moved.CSize, big.CSize);
}

TEST(ZipUtils, EncryptedNameMarkOfTheFirstEntry)
{
    TempHome home;
    // AES field with key byte 2, which ZipHasEncryptedNames must report through keyMode for the
    // first entry.
    QByteArray aes;
    Put16(aes, 0x9901);
    Put16(aes, 7);
    Put16(aes, 1);
    aes.append("AE", 2).append('\x02');
    Put16(aes, 8);
    const QString marked = home.file(QStringLiteral("names.zip"));
    ASSERT_TRUE(WriteFileBytes(marked, localHeader(0x0181, 4, 4, "placeholder", aes) + "DATA"));
    int keyMode = 0;
    EXPECT_TRUE(ZipHasEncryptedNames(marked, keyMode));
    EXPECT_EQ(keyMode, 2);

    // A split archive: the first disk starts with the spanning signature.
    const QDir dir(home.path());
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("big.bin")), MixedData(200000, 3)));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-0"), QStringLiteral("-s"), QStringLiteral("64k"),
                      QStringLiteral("split.zip"), QStringLiteral("big.bin") },
                  home.path()),
        0);
    ASSERT_GT(ZipLastDisk(home.file(QStringLiteral("split.zip"))), 0);
    ASSERT_EQ(ReadFileBytes(home.file(QStringLiteral("split.z01"))).left(4), QByteArray("PK\x07\x08", 4));
    // Starting at -5 shows that keyMode is overwritten. The split archive's first entry is read
    // past the spanning marker, and since it has no AES field keyMode becomes 0.
    keyMode = -5;
    EXPECT_FALSE(ZipHasEncryptedNames(home.file(QStringLiteral("split.zip")), keyMode));
    EXPECT_EQ(keyMode, 0); // the header after the marker was read
    // An archive that is not split reports 0 as its last disk.
    EXPECT_EQ(ZipLastDisk(home.file(QStringLiteral("names.zip"))), 0);
}

TEST(ZipUtils, NewErrorTexts)
{
    // A text is built from area, kind and code OR-ed together: the kind as a prefix, the message,
    // and the area in parentheses.
    EXPECT_EQ(GetFileErrorText(eaZip | ekError | errUnsafeName),
        QStringLiteral("Error - File name leads outside the destination folder (-> Zip)"));
    EXPECT_EQ(GetFileErrorText(eaGunzip | ekError | errCryptMethod),
        QStringLiteral("Error - Encryption method not supported (-> gunzip)"));
}
