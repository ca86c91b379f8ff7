/*
 * Drives TZipRead through Google Test against real archives. Each test builds an archive with
 * Python's zipfile, the zip or 7z tools, or byte by byte, and opens it with a TZipRead. It usually
 * reads the directory first, then extracts, compares or inspects entries and checks both the
 * results and the EZipError codes raised. zipError turns a thrown error into its number, and
 * indexOf turns a name into a directory index. Many failure cases first write "old" into the
 * target, so a test can show that a refused extraction leaves the file untouched.
 */
#include "ZipRead.h"

#include "FileAttributes.h"
#include "FileErrors.h"
#include "FormatTestSupport.h"
#include "SafeFile.h"
#include "SafeTree.h"
#include "SuiteWriter.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace {

// The ZipError of what Fn raises; 0 when it raises nothing.
int zipError(const std::function<void()>& Fn)
{
    // Only EZipError is caught, so any other exception reaches the test unchanged. An EZipError
    // whose ZipError is 0 cannot be told apart from no error at all.
    try {
        Fn();
    } catch (const EZipError& e) {
        return e.ZipError;
    }
    return 0;
}

// Scans the directory in archive order and compares names exactly, case included. It returns the
// first match, or -1 when no name matches.
int indexOf(const TZipRead& zip, const QString& name)
{
    const TZipDirectory& dir = zip.Directory();
    for (size_t i = 0; i < dir.size(); ++i)
        if (dir[i].first == name)
            return static_cast<int>(i);
    return -1;
}

// Python script, with argv[1] as the archive, holding an archive comment, per-entry comments, an
// empty file, a folder entry ending in '/', a non-ASCII name in a subfolder, and a deflated first
// entry of 1100 bytes ('first file ' is 11 bytes, repeated 100 times) whose fixed time is checked
// after extraction.
const char* const kVariedArchive = R"(
import sys, zipfile
zf = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)
zf.comment = b'an archive comment'
i = zipfile.ZipInfo('first.txt', (2021, 5, 17, 10, 20, 30))
i.comment = b'a comment on the first entry'
i.compress_type = zipfile.ZIP_DEFLATED
zf.writestr(i, 'first file ' * 100)
zf.writestr(zipfile.ZipInfo('empty.txt', (2020, 1, 1, 0, 0, 0)), b'')
zf.writestr(zipfile.ZipInfo('empty dir/', (2020, 1, 1, 0, 0, 0)), b'')
j = zipfile.ZipInfo('Ordner/Gr\u00f6\u00dfe \u00fc.txt', (2022, 2, 2, 2, 2, 2))
j.comment = b'another comment'
zf.writestr(j, 'utf8 named')
zf.writestr('sub/deeper/last.txt', 'last')
zf.close()
)";

// Names as an archiver on Windows stores them (made on FAT, backslashes
// between folders), some with a drive or share in front, and names that
// leave the folder.
const char* const kUnsafeArchive = R"(
import sys, zipfile
zf = zipfile.ZipFile(sys.argv[1], 'w')
for name in ['good.txt', '../evil.txt', '/abs.txt', 'C:\\data\\x.txt', 'a/../../up.txt', 'dir\\win.txt',
             '\\\\srv\\share\\y.txt', 'C:\\..\\out.txt']:
    zi = zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0))
    zi.create_system = 0
    zf.writestr(zi, 'content of ' + name)
zf.close()
)";

// Forces the zip64 layout on one deflated entry of 60000 bytes ('zip64 entry ' is 12 bytes,
// repeated 5000 times), far below any size that needs zip64, and follows it with an ordinary
// entry.
const char* const kZip64Archive = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as zf:
    with zf.open(zipfile.ZipInfo('big.txt', (2020, 1, 1, 0, 0, 0)), 'w', force_zip64=True) as f:
        f.write(b'zip64 entry ' * 5000)
    zf.writestr('small.txt', 'small')
)";

// 70000 empty stored entries exceed 65535, the largest count the 16-bit fields of the classic end
// record can hold, so zipfile must write the zip64 end records to list them all.
const char* const kManyEntries = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as zf:
    for i in range(70000):
        zf.writestr('e%05d' % i, b'')
)";

// split.zip in Dir, split by zip into disks of 64 KiB (split.z01, split.z02,
// split.zip) around one entry big.bin of random data.
void makeSplitArchive(const QString& Dir)
{
    // 150000 random bytes barely compress, so the archive has to spread over more than one 64 KiB
    // disk.
    ASSERT_TRUE(WriteFileBytes(Dir + QStringLiteral("/big.bin"), RandomData(150000, 6)));
    // The zip tool runs in Dir, so names are stored without a path; a nonzero exit stops the
    // calling test.
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("64k"),
                      QStringLiteral("split.zip"), QStringLiteral("big.bin") },
                  Dir),
        0);
}

using SuiteWriter::Put16;
using SuiteWriter::Put32;

// One stored entry whose real name is kept encrypted in the field 0x9909.
QByteArray nameEncryptedArchive(
    const QByteArray& RealName, const QByteArray& Data, const QByteArray& Password)
{
    // plain is a 16-bit length followed by the real name. This is what the stream in mode 3
    // encrypts, and what the reader must decrypt to learn the name.
    QByteArray plain;
    Put16(plain, static_cast<std::uint32_t>(RealName.size()));
    plain.append(RealName);
    const QByteArray stream = SuiteWriter::AesStream(plain, Password, 3);
    QByteArray extra;
    // The extra field is the usual id/length pair followed by the encrypted bytes. It is copied
    // unchanged into both the local and the central header.
    Put16(extra, 0x9909);
    Put16(extra, static_cast<std::uint32_t>(stream.size()));
    extra.append(stream);
    // The name written in both headers, which the reader shows until it can decrypt the real one.
    const QByteArray placeholder = "00000001.dat";
    const std::uint32_t crc = SuiteWriter::Crc32(Data);
    QByteArray z;
    // Local and central headers share the run from general flags to extra length in the same
    // order, so one lambda writes it for both. Method 0 is stored, which is why both sizes equal
    // Data.size().
    auto common = [&](QByteArray& b) {
        Put16(b, 0x0100);
        Put16(b, 0);
        Put32(b, 0x58A16000);
        Put32(b, crc);
        Put32(b, static_cast<std::uint32_t>(Data.size()));
        Put32(b, static_cast<std::uint32_t>(Data.size()));
        Put16(b, static_cast<std::uint32_t>(placeholder.size()));
        Put16(b, static_cast<std::uint32_t>(extra.size()));
    };
    // Local header: signature and version needed, then the shared fields, the name, the extra
    // field and the data.
    Put32(z, 0x04034B50);
    Put16(z, 20);
    common(z);
    z.append(placeholder).append(extra).append(Data);
    // cd is the offset of the central directory, the number of bytes written so far; the end
    // record points to it.
    const std::uint32_t cd = static_cast<std::uint32_t>(z.size());
    // Central header: signature, version made by and version needed, then the shared fields.
    Put32(z, 0x02014B50);
    Put16(z, 20);
    Put16(z, 20);
    common(z);
    // Comment length, disk number start and internal attributes are all zero. They are followed by
    // external attributes 0x20 and local header offset 0, since the only local header opens the
    // archive.
    Put16(z, 0);
    Put16(z, 0);
    Put16(z, 0);
    Put32(z, 0x20);
    Put32(z, 0);
    z.append(placeholder).append(extra);
    // The directory's size is everything appended since cd.
    const std::uint32_t cdSize = static_cast<std::uint32_t>(z.size()) - cd;
    // End of central directory record: signature, both 16-bit disk numbers as 0 in one Put32, one
    // entry on this disk and one in all, the directory's size and offset, and an empty archive
    // comment.
    Put32(z, 0x06054B50);
    Put32(z, 0);
    Put16(z, 1);
    Put16(z, 1);
    Put32(z, cdSize);
    Put32(z, cd);
    Put16(z, 0);
    return z;
}

} // namespace

TEST(ZipRead, ArchiveWithCommentsUtf8NamesEmptyFilesAndFolders)
{
    TempHome home;
    const QString zipName = home.file(QStringLiteral("varied.zip"));
    ASSERT_EQ(RunPython(QString::fromLatin1(kVariedArchive), { zipName }), 0);
    // An empty password, mode 0 and a last argument of 0 open the archive for plain reading, since
    // no entry here is encrypted.
    TZipRead zip(zipName, QByteArray(), 0, 0);
    QStringList reported;
    // ReadDirectory reports each name as it reads it, so the collected list shows archive order.
    zip.ReadDirectory([&](int, const QString& s) { reported << s; });
    const QStringList expected { QStringLiteral("first.txt"), QStringLiteral("empty.txt"),
        QStringLiteral("empty dir/"),
        QString::fromUtf8("Ordner/Gr\xC3\xB6\xC3\x9F"
                          "e \xC3\xBC.txt"),
        QStringLiteral("sub/deeper/last.txt") };
    EXPECT_EQ(reported, expected);
    ASSERT_EQ(zip.Directory().size(), 5u);
    // Index 1 is the empty file and index 2 the folder entry, which is marked IsDir because of its
    // trailing '/'.
    EXPECT_FALSE(zip.Directory()[1].second->IsDir);
    EXPECT_TRUE(zip.Directory()[2].second->IsDir);
    // NumberOfSegments is 0 for an archive that is not split.
    EXPECT_EQ(zip.NumberOfSegments(), 0);

    const QString out = home.file(QStringLiteral("out"));
    // Index 2, the folder, is skipped. ExtractToFile gets a full path whose parent folders must
    // already exist, hence the mkpath first.
    for (int i : { 0, 1, 3, 4 }) {
        const QString dest = out + u'/' + zip.Filename(i);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(dest).path()));
        zip.ExtractToFile(i, dest, false);
    }
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/first.txt")), QByteArray("first file ").repeated(100));
    EXPECT_TRUE(QFileInfo::exists(out + QStringLiteral("/empty.txt")));
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/empty.txt")).size(), 0);
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/") + expected[3]), QByteArray("utf8 named"));
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/sub/deeper/last.txt")), QByteArray("last"));
    // The extracted file's modification time is the entry's stored time, compared in local time as
    // QDateTime builds it.
    EXPECT_EQ(QFileInfo(out + QStringLiteral("/first.txt")).lastModified(),
        QDateTime(QDate(2021, 5, 17), QTime(10, 20, 30)));

    // Case-insensitive extraction into a stream.
    TMemoryStream stream;
    // Lookup by name ignores case: each part of the name differs in case from the stored
    // 'sub/deeper/last.txt'.
    EXPECT_TRUE(zip.ExtractToStream(QStringLiteral("SUB/Deeper/LAST.txt"), stream));
    EXPECT_EQ(stream.Data(), QByteArray("last"));
    // After the data are written, the stream is rewound to position 0, ready to be read.
    EXPECT_EQ(stream.Position(), 0);
    // An unknown name gives false rather than raising an error.
    EXPECT_FALSE(zip.ExtractToStream(QStringLiteral("nothing"), stream));
}

TEST(ZipRead, NamesOfWindowsDrivesAndSharesAreRestoredInsideAndEscapesRefused)
{
    TempHome home;
    const QString zipName = home.file(QStringLiteral("unsafe.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/python3"),
                  { QStringLiteral("-c"), QString::fromLatin1(kUnsafeArchive), zipName }),
        0);
    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    // All eight names are listed, unsafe ones included. A refusal shows in the header's ErrCode,
    // not in the entry being left out.
    ASSERT_EQ(zip.Directory().size(), 8u);
    // The drive and the share are gone; what follows them is kept.
    EXPECT_EQ(zip.Filename(3), QStringLiteral("data/x.txt"));
    EXPECT_EQ(zip.Filename(6), QStringLiteral("y.txt"));
    const QString out = home.file(QStringLiteral("dest/inner"));
    ASSERT_TRUE(QDir().mkpath(out));
    QStringList refused;
    // Entries with ErrCode 0 are extracted below out. Every other entry must raise the unsafe-name
    // error whatever target path it is given.
    for (const auto& [name, header] : zip.Directory()) {
        if (header->ErrCode == 0) {
            const QString dest = out + u'/' + name;
            QDir().mkpath(QFileInfo(dest).path());
            zip.ExtractToFile(*header, dest, false);
            continue;
        }
        refused << name;
        const auto& entry = *header; // a lambda may not capture a structured binding (C++20 in clang 14)
        EXPECT_EQ(zipError([&] { zip.ExtractToFile(entry, out + QStringLiteral("/x"), false); }),
            eaZip | ekError | errUnsafeName)
            << name.toStdString();
    }
    // Refused names are listed as the archive has them ('/' for '\').
    EXPECT_EQ(refused,
        QStringList({ QStringLiteral("../evil.txt"), QStringLiteral("/abs.txt"),
            QStringLiteral("a/../../up.txt"), QStringLiteral("C:/../out.txt") }));
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/good.txt")), QByteArray("content of good.txt"));
    // Backslashes of names written on Windows separate folders.
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/dir/win.txt")), QByteArray("content of dir\\win.txt"));
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/data/x.txt")), QByteArray("content of C:\\data\\x.txt"));
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/y.txt")), QByteArray("content of \\\\srv\\share\\y.txt"));
    // dest holds only inner, so nothing was written beside it, which '../evil.txt',
    // 'a/../../up.txt' or the drive name with '..' would have done.
    EXPECT_EQ(FolderEntries(home.file(QStringLiteral("dest"))), QStringList { QStringLiteral("inner") });
    // Only the four accepted entries appear; '/abs.txt' left nothing behind either.
    EXPECT_EQ(FolderEntries(out),
        (QStringList { QStringLiteral("data"), QStringLiteral("dir"), QStringLiteral("good.txt"),
            QStringLiteral("y.txt") }));
}

TEST(ZipRead, SplitArchivesAssembleEntriesOverDisks)
{
    TempHome home;
    // 200000 random bytes do not compress, so with 64 KiB disks the archive needs split.z01 to
    // split.z03 plus split.zip.
    const QByteArray big = RandomData(200000, 4);
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("big.bin")), big));
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("small.txt")), "small"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("64k"),
                      QStringLiteral("split.zip"), QStringLiteral("big.bin"), QStringLiteral("small.txt") },
                  home.path()),
        0);
    // split.z03 must exist; otherwise the entries would not cross enough disks for this test.
    ASSERT_TRUE(QFileInfo::exists(home.file(QStringLiteral("split.z03"))));
    const QString zipName = home.file(QStringLiteral("split.zip"));
    {
        TZipRead zip(zipName, QByteArray(), 0, 0);
        zip.ReadDirectory();
        // The count covers at least the three numbered disks.
        EXPECT_GE(zip.NumberOfSegments(), 3);
        ASSERT_EQ(zip.Directory().size(), 2u);
        zip.ExtractToFile(0, home.file(QStringLiteral("big.out")), false);
        zip.ExtractToFile(1, home.file(QStringLiteral("small.out")), false);
        EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("big.out"))), big);
        EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("small.out"))), QByteArray("small"));
        // CompareToFile raises on any difference, so returning normally is the check.
        zip.CompareToFile(0, home.file(QStringLiteral("big.bin")));
    }
    // With a middle disk gone, the directory still reads, but big.bin's data can no longer be put
    // together.
    ASSERT_TRUE(QFile::remove(home.file(QStringLiteral("split.z02"))));
    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("big.out")), "old"));
    // Extraction fails with 0x4124, and big.out keeps "old": the target is replaced only when the
    // whole entry came through.
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, home.file(QStringLiteral("big.out")), false); }), 0x4124);
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("big.out"))), QByteArray("old"));
}

TEST(ZipRead, LargeSplitEntriesAreAssembledInZipTmp)
{
    TempHome home;
    // 60 MiB of zeros shrink to little compressed data, but the uncompressed size is what makes
    // the entry large.
    const QByteArray zeros(60 << 20, '\0');
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("zeros.bin")), zeros));
    // pad.bin comes first in the archive, so zeros.bin begins after a disk's worth of random data.
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("pad.bin")), RandomData(40000, 8)));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-s"), QStringLiteral("64k"),
                      QStringLiteral("z.zip"), QStringLiteral("pad.bin"), QStringLiteral("zeros.bin") },
                  home.path()),
        0);
    const QString tmp = home.file(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    TZipRead zip(home.file(QStringLiteral("z.zip")), QByteArray(), 0, 0);
    // The temp folder is set before anything is read, so any file the reader makes there shows up
    // in tmp.
    zip.SetTempDir(tmp);
    zip.ReadDirectory();
    const int index = indexOf(zip, QStringLiteral("zeros.bin"));
    ASSERT_GE(index, 0);
    // The test goes on only when the entry's Segment differs from NumberOfSegments(); the checks
    // below are meant for an entry assembled from disks.
    ASSERT_NE(zip.Directory()[static_cast<size_t>(index)].second->Segment, zip.NumberOfSegments());
    bool assembledInFile = false;
    // While uncompressing, the callback looks for zip.tmp in tmp. Seeing it once is enough, so the
    // flag is never reset.
    zip.SetOnProgress([&](TFileAction a, std::int64_t, bool) {
        if (a == acUnCompress)
            assembledInFile = assembledInFile || FolderEntries(tmp).contains(QStringLiteral("zip.tmp"));
    });
    zip.ExtractToFile(index, home.file(QStringLiteral("zeros.out")), false);
    EXPECT_TRUE(assembledInFile);
    EXPECT_EQ(QFileInfo(home.file(QStringLiteral("zeros.out"))).size(), zeros.size());
    // tmp is empty again afterwards, so the assembly file is removed once extraction ends.
    EXPECT_EQ(FolderEntries(tmp), QStringList());
}

TEST(ZipRead, AesEncryptedArchivesOf7Zip)
{
    TempHome home;
    const QByteArray text = MixedData(30000);
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("a.txt")), text));
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("b.bin")), RandomData(5000, 2)));
    // -mx5 deflates before encrypting and -mx0 stores, which EncMeth reports as 8 and 0.
    for (const QString& level : { QStringLiteral("-mx5"), QStringLiteral("-mx0") }) {
        const QString zipName = home.file(QStringLiteral("aes%1.zip").arg(level));
        QByteArray log;
        ASSERT_EQ(RunTool(QStringLiteral("7z"),
                      { QStringLiteral("a"), QStringLiteral("-tzip"), QStringLiteral("-mem=AES256"),
                          QStringLiteral("-pSECRET"), level, zipName, QStringLiteral("a.txt"),
                          QStringLiteral("b.bin") },
                      home.path(), &log),
            0)
            << log.toStdString();
        TZipRead zip(zipName, QByteArray(), 0, 0);
        zip.ReadDirectory();
        ASSERT_EQ(zip.Directory().size(), 2u);
        const TPkHeader& h = *zip.Directory()[0].second;
        EXPECT_TRUE(zip.IsEncrypted(0));
        // Method 99 marks an AES-encrypted entry, and the real method is then found in EncMeth.
        EXPECT_EQ(h.CompMethod, 99);
        EXPECT_EQ(h.EncMode, 3);
        // level is compared by value, so each of the two rounds expects its own inner method.
        EXPECT_EQ(h.EncMeth, level == QStringLiteral("-mx0") ? 0 : 8);
        const QString dest = home.file(QStringLiteral("a.out"));
        ASSERT_TRUE(WriteFileBytes(dest, "old"));
        // With no password set, and then with a wrong one, extraction gives 0x410B, and the target
        // still reads "old".
        EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, dest, false); }), 0x410B);
        zip.InitEncryption("wrong", h.EncMode);
        EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, dest, false); }), 0x410B);
        EXPECT_EQ(ReadFileBytes(dest), QByteArray("old"));
        // InitEncryption on the same reader replaces the password; the directory is not read
        // again.
        zip.InitEncryption("SECRET", h.EncMode);
        zip.ExtractToFile(0, dest, false);
        EXPECT_EQ(ReadFileBytes(dest), text);
        zip.CompareToFile(0, home.file(QStringLiteral("a.txt")));
        // b.bin (5000 bytes) compared with a.txt (30000 bytes) gives 0x4115, the same code
        // CompareEntriesWithFiles gets for a file of another length.
        EXPECT_EQ(zipError([&] { zip.CompareToFile(1, home.file(QStringLiteral("a.txt"))); }), 0x4115);
    }
    // No file with "lvtmp" in its name is left in home after the extractions, failed ones
    // included.
    EXPECT_EQ(FolderEntries(home.path()).filter(QStringLiteral("lvtmp")), QStringList());
}

TEST(ZipRead, Zip64ArchivesAndManyEntries)
{
    TempHome home;
    const QString z64 = home.file(QStringLiteral("z64.zip"));
    ASSERT_EQ(RunPython(QString::fromLatin1(kZip64Archive), { z64 }), 0);
    {
        TZipRead zip(z64, QByteArray(), 0, 0);
        zip.ReadDirectory();
        ASSERT_EQ(zip.Directory().size(), 2u);
        zip.ExtractToFile(0, home.file(QStringLiteral("big.txt")), false);
        EXPECT_EQ(
            ReadFileBytes(home.file(QStringLiteral("big.txt"))), QByteArray("zip64 entry ").repeated(5000));
    }
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("f.txt")), "forced"));
    // zip -fz forces zip64 records even for a 6-byte file.
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-fz"), QStringLiteral("fz.zip"),
                      QStringLiteral("f.txt") },
                  home.path()),
        0);
    {
        TZipRead zip(home.file(QStringLiteral("fz.zip")), QByteArray(), 0, 0);
        zip.ReadDirectory();
        ASSERT_EQ(zip.Directory().size(), 1u);
        TMemoryStream s;
        ASSERT_TRUE(zip.ExtractToStream(QStringLiteral("f.txt"), s));
        EXPECT_EQ(s.Data(), QByteArray("forced"));
    }
    const QString many = home.file(QStringLiteral("many.zip"));
    ASSERT_EQ(RunPython(QString::fromLatin1(kManyEntries), { many }), 0);
    TZipRead zip(many, QByteArray(), 0, 0);
    zip.ReadDirectory();
    // All 70000 entries are found, more than the 16-bit count of the classic end record could
    // state.
    EXPECT_EQ(zip.Directory().size(), 70000u);
    // Index 69999 is the last entry, named by 'e%05d' from the script.
    EXPECT_EQ(zip.Filename(69999), QStringLiteral("e69999"));
    // An entry with no trailing '/' is a file, even when it is empty.
    EXPECT_FALSE(zip.Directory()[5].second->IsDir);
}

TEST(ZipRead, DamagedDirectoriesAndIndexes)
{
    TempHome home;
    const QString zipName = home.file(QStringLiteral("v.zip"));
    ASSERT_EQ(RunPython(QString::fromLatin1(kVariedArchive), { zipName }), 0);
    QByteArray bytes = ReadFileBytes(zipName);
    // The third central header gets a wrong signature: the first two stay listed.
    int pos = -1;
    // Each search starts at pos + 1, beginning at 0 from pos = -1. After three rounds, pos is the
    // third central header signature 'PK\x01\x02'.
    for (int i = 0; i < 3; ++i)
        pos = bytes.indexOf(QByteArray("PK\x01\x02", 4), pos + 1);
    // Byte 3 of that signature becomes 9 instead of 2, so the third header no longer matches.
    bytes[pos + 3] = 9;
    const QString broken = home.file(QStringLiteral("broken.zip"));
    ASSERT_TRUE(WriteFileBytes(broken, bytes));
    TZipRead b(broken, QByteArray(), 0, 0);
    // ReadDirectory raises 0x4120 but keeps the two entries it read before the bad header.
    EXPECT_EQ(zipError([&] { b.ReadDirectory(); }), 0x4120);
    EXPECT_EQ(b.Directory().size(), 2u);

    const QString notZip = home.file(QStringLiteral("not.zip"));
    ASSERT_TRUE(WriteFileBytes(notZip, QByteArray(100, 'x')));
    TZipRead n(notZip, QByteArray(), 0, 0);
    // 100 bytes with no end record give the same 0x4120 as a broken directory.
    EXPECT_EQ(zipError([&] { n.ReadDirectory(); }), 0x4120);
    // A missing archive raises 0x4102 from the constructor itself, before any directory is read.
    EXPECT_EQ(
        zipError([&] { TZipRead missing(home.file(QStringLiteral("missing.zip")), QByteArray(), 0, 0); }),
        0x4102);

    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    // Index 5 is one past the last of five entries. Extracting it raises 0x4104, CompareToFile
    // returns without raising, Filename gives an empty string, and IsEncrypted of -1 gives false.
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(5, home.file(QStringLiteral("x")), false); }), 0x4104);
    EXPECT_EQ(zipError([&] { zip.CompareToFile(5, home.file(QStringLiteral("x"))); }), 0);
    EXPECT_EQ(zip.Filename(5), QString());
    EXPECT_FALSE(zip.IsEncrypted(-1));
}

TEST(ZipRead, CompareEntriesWithFiles)
{
    TempHome home;
    const QString zipName = home.file(QStringLiteral("v.zip"));
    ASSERT_EQ(RunPython(QString::fromLatin1(kVariedArchive), { zipName }), 0);
    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    const QString ref = home.file(QStringLiteral("ref.txt"));
    ASSERT_TRUE(WriteFileBytes(ref, QByteArray("first file ").repeated(100)));
    EXPECT_EQ(zipError([&] { zip.CompareToFile(0, ref); }), 0);
    QByteArray changed = QByteArray("first file ").repeated(100);
    // Position 500 lies inside the 1100 bytes, so the length stays the same and only the content
    // differs, giving 0x411E.
    changed[500] = 'X';
    ASSERT_TRUE(WriteFileBytes(ref, changed));
    EXPECT_EQ(zipError([&] { zip.CompareToFile(0, ref); }), 0x411E);
    // A file of another length gives 0x4115, and a missing file gives 0x410E.
    ASSERT_TRUE(WriteFileBytes(ref, "short"));
    EXPECT_EQ(zipError([&] { zip.CompareToFile(0, ref); }), 0x4115);
    EXPECT_EQ(zipError([&] { zip.CompareToFile(0, home.file(QStringLiteral("none"))); }), 0x410E);
}

TEST(ZipRead, CancelDuringALargeEntryKeepsTheOldFile)
{
    TempHome home;
    // 24 MiB deflated with zip -1 are large enough that decompression progress is reported before
    // the entry ends.
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("large.txt")), MixedData(24 << 20, 3)));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-1"), QStringLiteral("l.zip"),
                      QStringLiteral("large.txt") },
                  home.path()),
        0);
    TZipRead zip(home.file(QStringLiteral("l.zip")), QByteArray(), 0, 0x10000);
    zip.ReadDirectory();
    const QString dest = home.file(QStringLiteral("out.txt"));
    ASSERT_TRUE(WriteFileBytes(dest, "old"));
    // Cancel is called from inside the progress callback as soon as any uncompressed bytes are
    // reported, so the stop falls in the middle of the entry.
    zip.SetOnProgress([&](TFileAction a, std::int64_t c, bool) {
        if (a == acUnCompress && c > 0)
            zip.Cancel();
    });
    // A cancelled extraction raises 0x4180, the target keeps "old", and no lvtmp file is left
    // behind.
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, dest, false); }), 0x4180);
    EXPECT_EQ(ReadFileBytes(dest), QByteArray("old"));
    EXPECT_EQ(FolderEntries(home.path()).filter(QStringLiteral("lvtmp")), QStringList());

    // A caller that gives up waiting stops the extraction the same way.
    zip.SetOnProgress({});
    // With no progress callback set, OnTimeout answering true stops the next extraction with the
    // same 0x4180.
    zip.OnTimeout = [] { return true; };
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, dest, false); }), 0x4180);
    EXPECT_EQ(ReadFileBytes(dest), QByteArray("old"));
}

TEST(ZipRead, ReadOnlyTargetsAreReplacedAndArchiveBitsReset)
{
    TempHome home;
    const QString zipName = home.file(QStringLiteral("s.zip"));
    // SuiteWriter::SingleZip builds the one-entry archive in memory, holding "fresh" under f.txt
    // with attribute value 0x21.
    ASSERT_TRUE(WriteFileBytes(zipName, SuiteWriter::SingleZip("fresh", "f.txt", 0x58A16000, 0x21, true)));
    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    const QString dest = home.file(QStringLiteral("f.txt"));
    ASSERT_TRUE(WriteFileBytes(dest, "stale"));
    // The old target is made read-only first; ExtractToFile with true as third argument replaces
    // it anyway.
    ASSERT_EQ(FileAttributes::Set(dest, FileAttributes::faReadOnly, true), 0);
    zip.ExtractToFile(0, dest, true);
    EXPECT_EQ(ReadFileBytes(dest), QByteArray("fresh"));
    const int attr = FileAttributes::Get(dest, true);
    // Afterwards faReadOnly is set on the new file and faArchive is clear.
    EXPECT_EQ(attr & FileAttributes::faReadOnly, FileAttributes::faReadOnly);
    EXPECT_EQ(attr & FileAttributes::faArchive, 0);
    // Attributes go back to 0 at the end, so the file is no longer read-only.
    FileAttributes::Set(dest, 0, true);
}

TEST(ZipRead, EncryptedNames)
{
    TempHome home;
    const QString zipName = home.file(QStringLiteral("names.zip"));
    ASSERT_TRUE(WriteFileBytes(zipName, nameEncryptedArchive("real/report.txt", "payload", "names")));
    {
        TZipRead zip(zipName, QByteArray(), 0, 0);
        zip.ReadDirectory();
        // Without a password, the reader shows the placeholder name written in the headers.
        EXPECT_EQ(zip.Filename(0), QStringLiteral("00000001.dat"));
    }
    // The password and mode can also be given to the constructor. A wrong password makes
    // ReadDirectory itself raise 0x410B, because names are decrypted while the directory is read.
    TZipRead zip(zipName, "wrong", 3, 0);
    EXPECT_EQ(zipError([&] { zip.ReadDirectory(); }), 0x410B);
    // After InitEncryption, the same reader reads the directory again, lists the real name, and
    // ExtractToStream finds the entry under it.
    zip.InitEncryption("names", 3);
    zip.ReadDirectory();
    ASSERT_EQ(zip.Directory().size(), 1u);
    EXPECT_EQ(zip.Filename(0), QStringLiteral("real/report.txt"));
    TMemoryStream s;
    ASSERT_TRUE(zip.ExtractToStream(QStringLiteral("real/report.txt"), s));
    EXPECT_EQ(s.Data(), QByteArray("payload"));
}

TEST(ZipRead, OldZipEncryptionGivesAClearError)
{
    TempHome home;
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("s.txt")), QByteArray("secret ").repeated(50)));
    // zip -P uses the traditional zip encryption, not AES.
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"), QStringLiteral("z.zip"),
                      QStringLiteral("s.txt") },
                  home.path()),
        0);
    TZipRead zip(home.file(QStringLiteral("z.zip")), QByteArray(), 0, 0);
    zip.ReadDirectory();
    ASSERT_TRUE(zip.IsEncrypted(0));
    // Known from the directory already, so nobody is asked a password.
    EXPECT_EQ(zip.Directory()[0].second->ErrCode, static_cast<std::uint32_t>(ekError | errCryptMethod));
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, home.file(QStringLiteral("o")), false); }),
        0x4100 | errCryptMethod);
    // Setting the right password changes nothing, and the output file o is not created.
    zip.InitEncryption("pw", 0);
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, home.file(QStringLiteral("o")), false); }),
        0x4100 | errCryptMethod);
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("o"))));
}

TEST(ZipRead, InflatingStopsAtTheDeclaredSize)
{
    // 64 MiB of zeros deflate to some 64 KiB; the headers claim 10 bytes.
    TempHome home;
    const QByteArray zeros(64 << 20, '\0');
    // 64 MiB of zeros give a small archive; the uncompressed size is then rewritten to 10 in both
    // headers.
    QByteArray bomb = SuiteWriter::SingleZip(zeros, "z.bin", 0x58A16000, 0x20, true);
    const int central = static_cast<int>(bomb.indexOf(QByteArray("PK\x01\x02", 4)));
    // Offset 22 is the uncompressed size in the local header, and offset 24 is the same field in
    // the central header, counted from its signature.
    for (const int at : { 22, central + 24 })
        qToLittleEndian<std::uint32_t>(10, bomb.data() + at);
    const QString zipName = home.file(QStringLiteral("bomb.zip"));
    ASSERT_TRUE(WriteFileBytes(zipName, bomb));
    TZipRead zip(zipName, QByteArray(), 0, 0x10000);
    zip.ReadDirectory();
    std::int64_t inflated = 0;
    // The callback keeps the largest count reported while uncompressing, to show how far inflating
    // went.
    zip.SetOnProgress([&](TFileAction a, std::int64_t c, bool) {
        if (a == acUnCompress)
            inflated = std::max(inflated, c);
    });
    // The bound allows the 10 declared bytes plus 0x10000, the value passed as the reader's last
    // constructor argument.
    const std::int64_t bound = 10 + 0x10000;

    TMemoryStream memory;
    // Into a stream, the excess bytes raise 0x4104, and the stream holds no more than bound bytes.
    EXPECT_EQ(zipError([&] { zip.ExtractToStream(QStringLiteral("z.bin"), memory); }), 0x4104);
    EXPECT_LE(memory.Size(), bound);

    const QString dest = home.file(QStringLiteral("z.bin"));
    ASSERT_TRUE(WriteFileBytes(dest, "old"));
    inflated = 0;
    // Into a file, the same limit holds and the target keeps "old".
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, dest, false); }), 0x4104);
    EXPECT_LE(inflated, bound);
    EXPECT_EQ(ReadFileBytes(dest), QByteArray("old"));

    // A comparison extracts into memory when the sizes look small.
    inflated = 0;
    // Comparing also stops within the bound, with 0x4104.
    EXPECT_EQ(zipError([&] { zip.CompareToFile(0, dest); }), 0x4104);
    EXPECT_LE(inflated, bound);
}

TEST(ZipRead, SplitEntryWithASizeBeyondEveryDiskFailsCleanly)
{
    // The first entry's local header on the first disk claims a size near
    // 2^63 through a zip64 field (in place of the extended time field).
    TempHome home;
    makeSplitArchive(home.path());
    const QString first = home.file(QStringLiteral("split.z01"));
    QByteArray disk = ReadFileBytes(first);
    const int local = static_cast<int>(disk.indexOf(QByteArray("PK\x03\x04", 4)));
    ASSERT_GE(local, 0);
    const auto* h = reinterpret_cast<const std::uint8_t*>(disk.constData()) + local;
    // Extra fields start after the 30-byte fixed header and the name, whose length is stored at
    // offset 26; their total length is stored at offset 28.
    int extra = local + 30 + qFromLittleEndian<std::uint16_t>(h + 26);
    const int extraEnd = extra + qFromLittleEndian<std::uint16_t>(h + 28);
    bool patched = false;
    // Walks the id/length pairs until one is at least 8 bytes long, enough for one 64-bit value.
    while (!patched && extra + 4 <= extraEnd) {
        const auto* x = reinterpret_cast<const std::uint8_t*>(disk.constData()) + extra;
        const int len = qFromLittleEndian<std::uint16_t>(x + 2);
        if (len >= 8) {
            // That field becomes a zip64 field (id 1) whose first 8 bytes hold 0x7FFFFFFFFFFFFFF0.
            // Its length is unchanged, so the fields after it keep their places.
            qToLittleEndian<std::uint16_t>(0x0001, disk.data() + extra);
            qToLittleEndian<std::uint64_t>(0x7FFFFFFFFFFFFFF0ull, disk.data() + extra + 4);
            // Only the compressed size at offset 18 becomes 0xFFFFFFFF, so by the zip64 rules the
            // 8 bytes stand for that size.
            qToLittleEndian<std::uint32_t>(0xFFFFFFFF, disk.data() + local + 18);
            patched = true;
        }
        // Moves on to the next field: 4 header bytes plus its data.
        extra += 4 + len;
    }
    ASSERT_TRUE(patched);
    ASSERT_TRUE(WriteFileBytes(first, disk));
    TZipRead zip(home.file(QStringLiteral("split.zip")), QByteArray(), 0, 0);
    zip.ReadDirectory();
    // The entry must start on segment 0, the disk that was patched.
    ASSERT_EQ(zip.Directory()[0].second->Segment, 0);
    const QString dest = home.file(QStringLiteral("out.bin"));
    ASSERT_TRUE(WriteFileBytes(dest, "old"));
    // Any error code is accepted, but one must be raised, and the target must keep "old".
    EXPECT_NE(zipError([&] { zip.ExtractToFile(0, dest, false); }), 0);
    EXPECT_EQ(ReadFileBytes(dest), QByteArray("old"));
}

namespace {

// Archives whose entries share their data, written byte by byte.
const char* const kOverlapping = R"(
import sys, struct, zlib
def local(name, data):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                       len(name), 0) + name + data
def central(name, data, offset, size=None):
    size = len(data) if size is None else size
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, zlib.crc32(data), size, size,
                       len(name), 0, 0, 0, 0, 0, offset) + name
def write(kind, body, cd):
    n = cd.count(b'PK\x01\x02')
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(cd), len(body), 0)
    open(sys.argv[1] + '/' + kind + '.zip', 'wb').write(body + cd + end)
data = b'A' * 100000
# a thousand names for the same data
write('same', local(b'a', data), b''.join(central(b'n%04d' % i, data, 0) for i in range(1000)))
# the first entry's data hold the second entry
inner = local(b'b', data)
write('nested', local(b'a', inner), central(b'a', inner, 0) + central(b'b', data, 31))
# the data reach into the central directory
write('directory', local(b'a', data), central(b'a', data, 0, len(data) + 40))
# neighbours that only touch
write('touching', local(b'a', data) + local(b'b', data),
      central(b'a', data, 0) + central(b'b', data, 31 + len(data)))
)";

} // namespace

TEST(ZipRead, EntriesWhoseDataOverlapAreRefusedOneByOne)
{
    // An entry whose data reach into the next entry or the directory is an
    // entry that cannot be restored; the others are read: of a thousand
    // names for one data only the last could be.
    TempHome home;
    // The script writes same.zip, nested.zip, directory.zip and touching.zip into home.
    ASSERT_EQ(RunPython(QLatin1String(kOverlapping), { home.path() }), 0);
    // Refused lists the indexes expected to be marked as overlapping in each archive.
    struct TCase {
        const char* Kind;
        std::vector<int> Refused;
    };
    // In same.zip all 1000 entries point at offset 0, and each but the last is refused, so the
    // expected list runs from 0 to 998.
    std::vector<int> all999(999);
    for (int i = 0; i < 999; ++i)
        all999[size_t(i)] = i;
    const TCase cases[]
        = { { "same", all999 }, { "nested", { 0 } }, { "directory", { 0 } }, { "touching", {} } };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Kind);
        const QString name = home.file(QLatin1String(c.Kind) + QStringLiteral(".zip"));
        TZipRead zip(name, QByteArray(), 0, 0);
        // ReadDirectory itself raises nothing, since overlaps are marked entry by entry.
        EXPECT_EQ(zipError([&] { zip.ReadDirectory(); }), 0);
        std::vector<int> refused;
        for (size_t i = 0; i < zip.Directory().size(); ++i) {
            const TPkHeader& h = *zip.Directory()[i].second;
            const QString dest = home.file(QStringLiteral("out/%1/%2").arg(QLatin1String(c.Kind)).arg(i));
            ASSERT_TRUE(QDir().mkpath(QFileInfo(dest).path()));
            // Every entry is extracted. A marked entry must raise eaZip | ekError | errOverlap and
            // create no file.
            const int error = zipError([&] { zip.ExtractToFile(h, dest, false); });
            if (h.ErrCode != 0) {
                EXPECT_EQ(h.ErrCode, ekError | errOverlap);
                EXPECT_EQ(error, eaZip | ekError | errOverlap);
                EXPECT_FALSE(QFileInfo::exists(dest));
                refused.push_back(int(i));
            } else if (QLatin1String(c.Kind) == QLatin1String("same")) {
                // Its local header names the data "a": not this entry's.
                EXPECT_EQ(error, eaZip | ekError | errHeader);
                // No file is made for the header mismatch either.
                EXPECT_FALSE(QFileInfo::exists(dest));
            } else {
                EXPECT_EQ(error, 0);
                EXPECT_EQ(ReadFileBytes(dest), QByteArray(100000, 'A'));
            }
        }
        // The refused indexes must match the case's list exactly, in order.
        EXPECT_EQ(refused, c.Refused);
    }
    // 0x412B maps to the message for overlapping entries.
    EXPECT_EQ(
        GetFileErrorText(0x412B), QStringLiteral("Error - Entries of the zip archive overlap (-> Zip)"));
}

TEST(ZipRead, ArchivesAndDisksThatAreNoRegularFilesAreRefusedWithoutWaiting)
{
    TempHome home;
    TFifo fifo(home.file(QStringLiteral("fifo.zip")));
    ASSERT_TRUE(fifo.Made());
    // A FIFO opened for reading waits for a writer, so the constructor is expected to refuse it
    // with errNotRegular instead of blocking.
    EXPECT_EQ(zipError([&] { TZipRead zip(home.file(QStringLiteral("fifo.zip")), QByteArray(), 0, 0); }),
        eaZip | ekError | errNotRegular);

    // A split archive whose first disk is a FIFO.
    makeSplitArchive(home.path());
    // The first disk is replaced by a FIFO. The directory, read from split.zip, still loads, and
    // the refusal comes when the entry's data are needed.
    ASSERT_TRUE(QFile::remove(home.file(QStringLiteral("split.z01"))));
    TFifo disk(home.file(QStringLiteral("split.z01")));
    ASSERT_TRUE(disk.Made());
    TZipRead zip(home.file(QStringLiteral("split.zip")), QByteArray(), 0, 0);
    zip.ReadDirectory();
    const QString dest = home.file(QStringLiteral("out.bin"));
    // The entry on the FIFO disk is refused with errNotRegular, and no target is created.
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, dest, false); }), eaZip | ekError | errNotRegular);
    EXPECT_FALSE(QFileInfo::exists(dest));
    EXPECT_FALSE(fifo.Released());
    EXPECT_FALSE(disk.Released());
}

namespace {

// Small entries, whole or damaged in one way each: the name says how. The
// sizes go either side of where the in-memory inflater changes its engine.
const char* const kSmallEntries = R"(
import struct, sys, zipfile
def make(path, name, data, method, crc=None, usize=None, flip=False):
    with zipfile.ZipFile(path, 'w', method) as z:
        z.writestr(zipfile.ZipInfo(name, (2021, 3, 4, 5, 6, 8)), data)
    b = bytearray(open(path, 'rb').read())
    cd = b.index(b'PK\x01\x02')
    if crc is not None:
        struct.pack_into('<I', b, 14, crc)
        struct.pack_into('<I', b, cd + 16, crc)
    if usize is not None:
        struct.pack_into('<I', b, 22, usize)
        struct.pack_into('<I', b, cd + 24, usize)
    if flip:
        start = 30 + len(name)
        for k in range(start + 2, start + 10):
            b[k] ^= 0xA5
    open(path, 'wb').write(bytes(b))
text = lambda n: (b'small entry data ' * (n // 17 + 1))[:n]
d, D, S = sys.argv[1], zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED
make(d + '/ok10.zip', 'e', text(10), D)
make(d + '/ok4095.zip', 'e', text(4095), D)
make(d + '/ok5000.zip', 'e', text(5000), D)
make(d + '/okstored.zip', 'e', text(300), S)
make(d + '/crc.zip', 'e', text(300), D, crc=0x12345678)
make(d + '/crc5000.zip', 'e', text(5000), D, crc=0x12345678)
make(d + '/storedcrc.zip', 'e', text(300), S, crc=0x12345678)
make(d + '/longer.zip', 'e', text(300), D, usize=200)
make(d + '/longer5000.zip', 'e', text(5000), D, usize=4500)
make(d + '/shorter.zip', 'e', text(300), D, usize=400)
make(d + '/damaged.zip', 'e', text(3000), D, flip=True)
)";

} // namespace

TEST(ZipRead, SmallEntriesAreCheckedAsLargeOnesAndADamagedOneKeepsTheOldFile)
{
    TempHome home;
    ASSERT_EQ(RunPython(QString::fromLatin1(kSmallEntries), { home.path() }), 0);
    // The same text helper as in the script: the phrase repeated and cut to n bytes.
    const auto text = [](int n) { return QByteArray("small entry data ").repeated(n / 17 + 1).left(n); };
    struct TCase {
        const char* Zip;
        int Error; // 0: restored as Data
        QByteArray Data;
    };
    // Whole entries must come back exactly. A changed CRC, a declared size below (longer) or above
    // (shorter) the real data, and flipped compressed bytes each give 0x4104, for stored and
    // deflated entries of several sizes.
    const TCase cases[] = {
        { "ok10.zip", 0, text(10) },
        { "ok4095.zip", 0, text(4095) },
        { "ok5000.zip", 0, text(5000) },
        { "okstored.zip", 0, text(300) },
        { "crc.zip", 0x4104, {} },
        { "crc5000.zip", 0x4104, {} },
        { "storedcrc.zip", 0x4104, {} },
        { "longer.zip", 0x4104, {} },
        { "longer5000.zip", 0x4104, {} },
        { "shorter.zip", 0x4104, {} },
        { "damaged.zip", 0x4104, {} },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Zip);
        TZipRead zip(home.file(QLatin1String(c.Zip)), QByteArray(), 0, 0);
        zip.ReadDirectory();
        const QString dest = home.file(QStringLiteral("out/e"));
        ASSERT_TRUE(WriteFileBytes(dest, "old"));
        std::int64_t total = 0;
        // A negative count carries the entry's total size, and its magnitude is kept.
        zip.SetOnProgress([&](TFileAction, std::int64_t n, bool) {
            if (n < 0)
                total = -n;
        });
        EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, dest, false); }), c.Error);
        EXPECT_EQ(ReadFileBytes(dest), c.Error == 0 ? c.Data : QByteArray("old"));
        // out holds only e afterwards, so no temporary file stays beside the target whether
        // extraction worked or not.
        EXPECT_EQ(FolderEntries(home.file(QStringLiteral("out"))), QStringList { QStringLiteral("e") });
        // The progress knows the entry's size before its data come.
        EXPECT_EQ(total, zip.Directory()[0].second->USize);
    }
}

TEST(ZipRead, EntriesOfDifferentTimesEachGetTheirOwn)
{
    // A time converted once serves the next entry only when it has the same.
    TempHome home;
    const QString zipName = home.file(QStringLiteral("t.zip"));
    // Entries a, c and d share one time and b has another. A conversion cached from a must not
    // serve b, and c must be converted again after b. e carries an all-zero date.
    const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name, t in (('a', (2020, 3, 29, 1, 30, 0)), ('b', (2021, 7, 1, 12, 0, 2)), ('c', (2020, 3, 29, 1, 30, 0)),
                    ('d', (2020, 3, 29, 1, 30, 0)), ('e', (1980, 0, 0, 0, 0, 0))):
        z.writestr(zipfile.ZipInfo(name, t), name)
)";
    ASSERT_EQ(RunPython(QString::fromLatin1(script), { zipName }), 0);
    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("out"))));
    // The expected times come from QDateTime in local time, as the files' modification times are
    // read.
    const qint64 winter = QDateTime(QDate(2020, 3, 29), QTime(1, 30)).toSecsSinceEpoch();
    const qint64 summer = QDateTime(QDate(2021, 7, 1), QTime(12, 0, 2)).toSecsSinceEpoch();
    const qint64 expected[] = { winter, summer, winter, winter };
    for (int i = 0; i < 4; ++i) {
        const QString dest = home.file(QStringLiteral("out/%1").arg(QChar(u'a' + i)));
        zip.ExtractToFile(i, dest, false);
        EXPECT_EQ(QFileInfo(dest).lastModified().toSecsSinceEpoch(), expected[i]) << i;
        TFileTime utc = 0;
        // EntryTime turns the stored TimeStamp into UTC, which must equal DosTimeToUnixTime of the
        // same value.
        ASSERT_TRUE(zip.EntryTime(zip.Directory()[i].second->TimeStamp, utc));
        EXPECT_EQ(FileTimeToUnixTime(utc), DosTimeToUnixTime(zip.Directory()[i].second->TimeStamp));
    }
    // A time of zeros is the first day of 1980, as the other tools read it.
    TFileTime utc = 0;
    // EntryTime accepts the zero date and returns true.
    EXPECT_TRUE(zip.EntryTime(zip.Directory()[4].second->TimeStamp, utc));
    const qint64 first1980 = QDateTime(QDate(1980, 1, 1), QTime(0, 0)).toSecsSinceEpoch();
    EXPECT_EQ(FileTimeToUnixTime(utc), first1980);
    // The zero-time entry still extracts, and its file gets the first day of 1980 as its time.
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(4, home.file(QStringLiteral("out/e")), false); }), 0);
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("out/e"))), QByteArray("e"));
    EXPECT_EQ(QFileInfo(home.file(QStringLiteral("out/e"))).lastModified().toSecsSinceEpoch(), first1980);
}

TEST(ZipRead, ADirectoryKeptServesAnotherReaderOfTheUnchangedArchiveOnly)
{
    TempHome home;
    const QString zipName = home.file(QStringLiteral("v.zip"));
    ASSERT_EQ(RunPython(QString::fromLatin1(kVariedArchive), { zipName }), 0);
    const auto names = [](const TZipRead& Zip) {
        QStringList n;
        for (const auto& [name, header] : Zip.Directory())
            n << name;
        return n;
    };
    QStringList read;
    std::unique_ptr<TZipRead::TKeptDirectory> kept;
    {
        TZipRead first(zipName, QByteArray(), 0, 0);
        // Identify runs before ReadDirectory and records the archive as it is at that moment.
        auto identified = std::make_unique<TZipRead::TKeptDirectory>();
        ASSERT_TRUE(identified->Identify(first));
        first.ReadDirectory();
        read = names(first);
        // KeepDirectory moves the directory out of first, leaving first empty, and returns it for
        // another reader.
        kept = first.KeepDirectory(std::move(identified));
        ASSERT_TRUE(kept);
        EXPECT_TRUE(first.Directory().empty());
    }
    TZipRead second(zipName, QByteArray(), 0, 0);
    // A new reader of the unchanged archive adopts the kept directory and extracts with it without
    // reading the directory itself.
    ASSERT_TRUE(second.AdoptDirectory(std::move(kept)));
    EXPECT_EQ(names(second), read);
    const QString dest = home.file(QStringLiteral("first.txt"));
    second.ExtractToFile(indexOf(second, QStringLiteral("first.txt")), dest, false);
    EXPECT_EQ(ReadFileBytes(dest), QByteArray("first file ").repeated(100));

    // Written again since (same content, a new time): read anew.
    auto identified = std::make_unique<TZipRead::TKeptDirectory>();
    ASSERT_TRUE(identified->Identify(second));
    second.ReadDirectory();
    kept = second.KeepDirectory(std::move(identified));
    ASSERT_TRUE(kept);
    // The pause lets the rewritten archive get a different modification time.
    QThread::msleep(20);
    ASSERT_EQ(RunPython(QString::fromLatin1(kVariedArchive), { zipName }), 0);
    TZipRead third(zipName, QByteArray(), 0, 0);
    // The archive has been written again, so adoption fails and the reader's directory stays
    // empty.
    EXPECT_FALSE(third.AdoptDirectory(std::move(kept)));
    EXPECT_TRUE(third.Directory().empty());

    // Written in place between the look and the keeping (the same bytes),
    // its modification time put back: the identity is the one from before the
    // directory was read, so the change shows.
    identified = std::make_unique<TZipRead::TKeptDirectory>();
    ASSERT_TRUE(identified->Identify(third));
    third.ReadDirectory();
    // The script writes the first four bytes back unchanged and restores the old access and
    // modification times to the nanosecond.
    ASSERT_EQ(RunPython(QStringLiteral("import os, sys\n"
                                       "st = os.stat(sys.argv[1])\n"
                                       "with open(sys.argv[1], 'r+b') as f:\n"
                                       "    head = f.read(4)\n"
                                       "    f.seek(0)\n"
                                       "    f.write(head)\n"
                                       "os.utime(sys.argv[1], ns=(st.st_atime_ns, st.st_mtime_ns))\n"),
                  { zipName }),
        0);
    // KeepDirectory still hands out the directory, but it carries the identity from before the
    // rewrite, so fourth refuses it.
    kept = third.KeepDirectory(std::move(identified));
    ASSERT_TRUE(kept);
    TZipRead fourth(zipName, QByteArray(), 0, 0);
    EXPECT_FALSE(fourth.AdoptDirectory(std::move(kept)));
    // Not identified before the read: nothing is kept.
    fourth.ReadDirectory();
    // A TKeptDirectory that never ran Identify gets nothing back.
    EXPECT_FALSE(fourth.KeepDirectory(std::make_unique<TZipRead::TKeptDirectory>()));

    // A split archive keeps nothing.
    makeSplitArchive(home.path());
    TZipRead split(home.file(QStringLiteral("split.zip")), QByteArray(), 0, 0);
    identified = std::make_unique<TZipRead::TKeptDirectory>();
    ASSERT_TRUE(identified->Identify(split));
    split.ReadDirectory();
    // For a split archive, KeepDirectory returns nothing even after Identify.
    EXPECT_FALSE(split.KeepDirectory(std::move(identified)));
}

TEST(ZipRead, AFileAfterTheFilesOfItsFolderNameIsStillAClash)
{
    // The files of one folder check its parents once; a later entry at the
    // folder's path or below one of its files is refused all the same.
    TempHome home;
    const QString zipName = home.file(QStringLiteral("c.zip"));
    // Order matters here: p/q comes after its files, p/r comes before its child p/r/x, and p/s
    // comes after p/s/t.
    const char* const script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for n in ('p/q/a', 'p/q/b', 'p/q', 'p/r', 'p/r/x', 'p/s/t', 'p/s'):
        z.writestr(n, n)
)";
    ASSERT_EQ(RunPython(QString::fromLatin1(script), { zipName }), 0);
    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    QStringList refused;
    for (const auto& [name, header] : zip.Directory())
        if (header->ErrCode != 0)
            refused << name;
    EXPECT_EQ(
        refused, (QStringList { QStringLiteral("p/q"), QStringLiteral("p/r/x"), QStringLiteral("p/s") }));
    // No two files of one name here; a name that comes twice, also once made
    // safe, is found as the names are read.
    EXPECT_FALSE(zip.MayHaveSameNames());
    // In the first set, 'a/./b' becomes 'a/b' once made safe; in the second, 'x' simply occurs
    // twice. warnings.simplefilter silences zipfile's warning about duplicate names.
    for (const char* names : { "('a/b', 'x', 'a/./b')", "('x', 'y', 'x')" }) {
        SCOPED_TRACE(names);
        const QString twice = QStringLiteral("import sys, zipfile, warnings\n"
                                             "warnings.simplefilter('ignore')\n"
                                             "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                             "    for n in %1:\n"
                                             "        z.writestr(n, n)\n")
                                  .arg(QLatin1String(names));
        ASSERT_EQ(RunPython(twice, { zipName }), 0);
        TZipRead same(zipName, QByteArray(), 0, 0);
        same.ReadDirectory();
        // Each duplicate is already noticed when the directory is read.
        EXPECT_TRUE(same.MayHaveSameNames());
    }
}

namespace {

// Two stored entries whose directory agrees with their local headers; the
// first local header carries a long extra field, so its data, as long as
// both say, would be read from the second entry's header on.
const char* const kLongLocalExtra = R"(
import struct, sys, zlib
def entry(name, data, extra=b''):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data), len(data),
                       len(name), len(extra)) + name + extra + data
def central(name, data, offset):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x21, zlib.crc32(data), len(data),
                       len(data), len(name), 0, 0, 0, 0, 0, offset) + name
a, b = b'A' * 100, b'B' * 100
first = entry(b'a', a, struct.pack('<HH', 0xCAFE, 200) + bytes(200))
second_at = 30 + 1 + 100
body = first[:second_at] + entry(b'b', b)
cd = central(b'a', a, 0) + central(b'b', b, second_at)
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 2, 2, len(cd), len(body), 0)
open(sys.argv[1], 'wb').write(body + cd + end)
)";

} // namespace

TEST(ZipRead, WhatIsReadOfAnEntryEndsBeforeTheNextOne)
{
    // The check of overlapping entries counts the bytes actually read: the
    // local header's extra fields too.
    TempHome home;
    const QString zipName = home.file(QStringLiteral("extra.zip"));
    ASSERT_EQ(RunPython(QLatin1String(kLongLocalExtra), { zipName }), 0);
    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    ASSERT_EQ(zip.Directory().size(), 2u);
    // The directory sees no fault in entry a, because its central header has no extra field.
    EXPECT_EQ(zip.Directory()[0].second->ErrCode, 0u);
    const QString a = home.file(QStringLiteral("out/a"));
    const QString b = home.file(QStringLiteral("out/b"));
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("out"))));
    // Entry a's data would start after its 204-byte local extra field, at 235, past b's header at
    // 131. So a is refused as overlapping and no file is written.
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(0, a, false); }), eaZip | ekError | errOverlap);
    EXPECT_FALSE(QFileInfo::exists(a));
    // b is unaffected and extracts normally.
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(1, b, false); }), 0);
    EXPECT_EQ(ReadFileBytes(b), QByteArray(100, 'B'));
}

TEST(ZipRead, UnixModesLinksAndExactTimesOfTheEntries)
{
    // What the zip page and the folder restore code against: the mode and
    // link of an entry made on Unix, and its exact time, read once with the
    // directory.
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/key"), "key"));
    // Mode 0600 and the link to 'key' give the archive a Unix mode and a symlink to check.
    ASSERT_EQ(::chmod(QFile::encodeName(src + QStringLiteral("/key")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("key"), src + QStringLiteral("/link")));
    // 9:09:09 is an odd second, which the two-second steps of a DOS time cannot hold. An exact
    // match therefore shows EntryTime uses a more precise stored time.
    const qint64 exact = QDateTime(QDate(2019, 9, 9), QTime(9, 9, 9)).toSecsSinceEpoch();
    const timespec times[2] = { { exact, 0 }, { exact, 0 } };
    // Access and modification times are both set to exact, with no nanoseconds.
    ASSERT_EQ(
        ::utimensat(AT_FDCWD, QFile::encodeName(src + QStringLiteral("/key")).constData(), times, 0), 0);
    const QString zipName = home.file(QStringLiteral("unix.zip"));
    // zip -y stores the link itself, not the file it points to.
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-qy"), zipName, QStringLiteral("key"), QStringLiteral("link") }, src),
        0);
    // An entry made on DOS (create_system 0) at an even second, with no Unix mode to report.
    const char* const dos = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    i = zipfile.ZipInfo('dos.txt', (2019, 9, 9, 9, 9, 8))
    i.create_system = 0
    i.external_attr = 0x21
    z.writestr(i, 'dos')
)";
    const QString dosName = home.file(QStringLiteral("dos.zip"));
    ASSERT_EQ(RunPython(QLatin1String(dos), { dosName }), 0);

    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    const TPkHeader& key = *zip.Directory()[size_t(indexOf(zip, QStringLiteral("key")))].second;
    const TPkHeader& link = *zip.Directory()[size_t(indexOf(zip, QStringLiteral("link")))].second;
    mode_t mode = 0;
    ASSERT_TRUE(key.UnixMode(mode));
    EXPECT_EQ(mode, mode_t(S_IFREG | 0600));
    EXPECT_FALSE(key.IsSymlink());
    EXPECT_TRUE(link.IsSymlink());
    TFileTime utc = 0;
    ASSERT_TRUE(zip.EntryTime(key, utc));
    EXPECT_EQ(FileTimeToUnixTime(utc), exact);
    // The link is made with its stored target, by any ExtractToFile.
    const QString out = home.file(QStringLiteral("out/link"));
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("out"))));
    // The link is made through the plain-path form of ExtractToFile.
    EXPECT_EQ(zipError([&] { zip.ExtractToFile(link, out, false); }), 0);
    // The stored target 'key' is relative, so it resolves to out/key beside the link.
    EXPECT_EQ(QFileInfo(out).symLinkTarget(), home.file(QStringLiteral("out/key")));

    TZipRead dosZip(dosName, QByteArray(), 0, 0);
    dosZip.ReadDirectory();
    const TPkHeader& d = *dosZip.Directory()[0].second;
    // For the DOS entry, UnixMode returns false, it is no link, and EntryTime falls back to the
    // DOS time.
    EXPECT_FALSE(d.UnixMode(mode));
    EXPECT_FALSE(d.IsSymlink());
    ASSERT_TRUE(dosZip.EntryTime(d, utc));
    EXPECT_EQ(FileTimeToUnixTime(utc), DosTimeToUnixTime(d.TimeStamp));
}

TEST(ZipRead, ALinkEntryTakesNoBatchAndEndsTheOneGivenForIt)
{
    // A file entry waits in the batch for its name; the link after it is
    // made at once, and the entry after that, given no batch, is named at
    // once too.
    TempHome home;
    const QString src = home.file(QStringLiteral("src"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/a.txt"), "a"));
    ASSERT_TRUE(WriteFileBytes(src + QStringLiteral("/b.txt"), "b"));
    ASSERT_TRUE(QFile::link(QStringLiteral("a.txt"), src + QStringLiteral("/link")));
    const QString zipName = home.file(QStringLiteral("l.zip"));
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-qy"), zipName, QStringLiteral("a.txt"), QStringLiteral("link"),
                      QStringLiteral("b.txt") },
                  src),
        0);
    const QString out = home.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    // SafeTree::OpenFolder yields the folder reference that the folder-relative ExtractToFile
    // writes into.
    SafeTree::TFolderRef folder;
    ASSERT_EQ(SafeTree::OpenFolder(QFile::encodeName(out), folder), 0);

    TZipRead zip(zipName, QByteArray(), 0, 0);
    zip.ReadDirectory();
    const auto header = [&](const char* Name) -> const TPkHeader& {
        return *zip.Directory()[size_t(indexOf(zip, QLatin1String(Name)))].second;
    };
    SafeFile::TCommitBatch batch;
    QStringList told;
    // tell builds a callback that records the entry's name and the result code it was committed
    // with.
    const auto tell = [&](const char* Name) {
        return [&told, Name](const SafeFile::TCommitBatch::TResult& R) {
            told << QLatin1String(Name) + QString::number(R.Rc);
        };
    };
    // a.txt is given the batch and waits in it, so Batched() is true.
    zip.SetCommitBatch(&batch, tell("a.txt"));
    zip.ExtractToFile(header("a.txt"), folder, QStringLiteral("a.txt"), false);
    EXPECT_TRUE(zip.Batched());
    // The batch given for link goes unused: the link is created at once, and the batch setting
    // ends with it.
    zip.SetCommitBatch(&batch, tell("link"));
    zip.ExtractToFile(header("link"), folder, QStringLiteral("link"), false);
    EXPECT_FALSE(zip.Batched()) << "the link is made, not waiting";
    EXPECT_TRUE(QFileInfo(out + QStringLiteral("/link")).isSymLink());
    // b.txt, with no SetCommitBatch call before it, is written and named at once.
    zip.ExtractToFile(header("b.txt"), folder, QStringLiteral("b.txt"), false);
    EXPECT_FALSE(zip.Batched());
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/b.txt")), "b");
    // Only a.txt is in the batch. Commit returns 0 and calls its callback once with Rc 0, and only
    // after that is a.txt present.
    EXPECT_EQ(batch.Count(), 1);
    EXPECT_EQ(batch.Commit(), 0);
    EXPECT_EQ(told, QStringList { QStringLiteral("a.txt0") });
    EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/a.txt")), "a");
}

TEST(ZipRead, Zip64RecordsWithSizesOrOffsetsNearTwoToThe63AreDamagedArchives)
{
    // One stored entry written by hand: its offset in the zip64 field, the
    // directory's size in the zip64 end record, and bytes in front that
    // the offsets do not count.
    const char* const crafted = R"(
import struct, sys, zlib
def write(path, prefix, offset, dirsize):
    data, name = b'hello', b'a.txt'
    crc = zlib.crc32(data)
    local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 45, 0, 0, 0, 0x21, crc, 5, 5, len(name), 0) + name + data
    extra = struct.pack('<HHQ', 1, 8, offset) if offset >= 0 else b''
    central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 45, 45, 0, 0, 0, 0x21, crc, 5, 5, len(name),
                          len(extra), 0, 0, 0, 0, 0xFFFFFFFF if offset >= 0 else 0) + name + extra
    size = len(central) if dirsize == 'real' else int(dirsize)
    z64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, 1, 1, size, len(local))
    loc = struct.pack('<IIQI', 0x07064b50, 0, len(local) + len(central), 1)
    end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    open(path, 'wb').write(b'X' * prefix + local + central + z64 + loc + end)
args = sys.argv[1:]
for i in range(0, len(args), 4):
    write(args[i], int(args[i + 1]), int(args[i + 2]), args[i + 3])
)";
    TempHome home;
    struct TCase {
        const char* What;
        int Prefix;
        qint64 Offset; // -1: the plain 32-bit offset 0
        const char* DirSize;
        int DirectoryError; // of ReadDirectory
        bool EntryRefused;
    } cases[] = {
        { "sound, with bytes in front", 100, 0, "real", 0, false },
        { "a directory of 2^63 bytes", 0, -1, "9223372036854775808", 0x4120, false },
        { "a directory of 2^64 - 1 bytes", 0, -1, "18446744073709551615", 0x4120, false },
        { "an offset near 2^63 with bytes in front", 100, 0x7FFFFFFFFFFFFFF0, "real", 0, true },
    };
    // Each case adds four arguments (path, prefix, offset, directory size), so one Python run
    // writes all four archives. &c - cases is the case's index, naming the files c0.zip to c3.zip.
    QStringList args;
    for (const TCase& c : cases)
        args << home.file(QStringLiteral("c%1.zip").arg(&c - cases)) << QString::number(c.Prefix)
             << QString::number(c.Offset) << QLatin1String(c.DirSize);
    ASSERT_EQ(RunPython(QLatin1String(crafted), args), 0);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        const QString zipName = home.file(QStringLiteral("c%1.zip").arg(&c - cases));
        TZipRead zip(zipName, QByteArray(), 0, 0);
        // Directory sizes of 2^63 and 2^64 - 1 make ReadDirectory raise 0x4120, and those cases
        // stop there.
        EXPECT_EQ(zipError([&] { zip.ReadDirectory(); }), c.DirectoryError);
        if (c.DirectoryError != 0)
            continue;
        ASSERT_EQ(zip.Directory().size(), 1u);
        const QString out = home.file(QStringLiteral("out.txt"));
        // The output is removed first, so a refused case can show that no file was made.
        QFile::remove(out);
        const int r = zipError([&] { zip.ExtractToFile(0, out, false); });
        // A refused entry carries a nonzero ErrCode, and its error has ekError in the 0xF00 bits.
        if (c.EntryRefused) {
            EXPECT_NE(zip.Directory()[0].second->ErrCode, 0u);
            EXPECT_EQ(r & 0xF00, ekError);
            EXPECT_FALSE(QFileInfo::exists(out));
        } else {
            // Even with 100 bytes in front that its offsets leave out, the sound archive is read
            // and extracted.
            EXPECT_EQ(r, 0);
            EXPECT_EQ(ReadFileBytes(out), "hello");
        }
    }
}
