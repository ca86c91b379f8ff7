/*
 * Drives the restore workers end to end against real files: TGUnZipThread for gzip and encrypted
 * gzip, TDecryptThread for encrypted single files and plain copies, TUnZipThread for one-entry
 * zips, and MakeLinkAt for links. Each test builds a source with SuiteWriter or an external tool
 * and usually puts an old target in place. It then runs the worker through run() and checks the
 * returned code, the restored bytes and time, and that a failure leaves the old target and the
 * folder as they were. Progress callbacks set with SetOnProgress watch phases, totals and
 * temporary files while a worker runs, and one of them cancels it. Damage, wrong passwords, full
 * disks, FIFOs, links and lying size fields each have their own expected code.
 */
#include "RestoreThreads.h"

#include "FileAttributes.h"
#include "FileErrors.h"
#include "FormatTestSupport.h"
#include "SuiteWriter.h"
#include "TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Buffer size handed to TEncryption and to most workers: 0x80000 is 524288 bytes.
// GzipSizeSubfieldsThatLie also uses it to bound how far inflating may run.
constexpr int kBuf = 0x80000;

// Runs a worker to its end and returns its code.
int run(TCopyThread& worker)
{
    // Overwrite is set on every worker so a target put in place beforehand, often holding "old",
    // may be replaced; the failure tests then check that it was not.
    worker.Overwrite = true;
    worker.Start();
    // WaitForWorker blocks until the worker ends, so the ErrorCode read next is final; 0 is
    // success.
    WaitForWorker(worker);
    return worker.ErrorCode();
}

std::unique_ptr<TEncryption> decryption(const QByteArray& password)
{
    // The key mode comes from PasswordKeyMode for the password, so tests that need a fixed mode
    // build TEncryption themselves.
    return std::make_unique<TEncryption>(password, PasswordKeyMode(password), kBuf);
}

qint64 mtime(const QString& path)
{
    // Modification time in whole seconds since the epoch; nanoseconds are dropped, which is why
    // the exact-time test reads stat instead.
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

void setMTime(const QString& path, qint64 secs)
{
    QFile f(path);
    // setFileTime needs an open file. A failed ASSERT here returns only from this helper, not from
    // the calling test.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime));
}

// A .gze file whose whole size is exactly Size bytes: random data set the
// size roughly, the length of the stored name to the byte.
QByteArray gzeOfSize(std::int64_t Size, const QByteArray& password)
{
    // Starting guess for the amount of random data: 400 bytes under the wanted size.
    std::int64_t n = Size - 400;
    std::int64_t d = 0;
    for (int i = 0; i < 50; ++i) {
        // d is how many bytes the file still lacks when the stored name is one byte long.
        d = Size - SuiteWriter::Gze(RandomData(n, 5), "b", 1, password, 3).size();
        // Stop once the file is short by 0 to 99 bytes; the name makes up those bytes.
        if (d >= 0 && d < 100)
            break;
        // Aim the next try at a shortfall of about 50. For example, a file 300 bytes short gives d
        // = 300 and adds 250 data bytes, so the next d lands near 50 if the size tracks the data
        // length.
        n += d - 50;
    }
    // Same data size with d extra name bytes; the caller asserts that the result is exactly Size.
    return SuiteWriter::Gze(RandomData(n, 5), "b" + QByteArray(d, 'x'), 1, password, 3);
}

} // namespace

TEST(RestoreThreads, GunzipsTheSuitesGzipFormWithItsTime)
{
    TempHome home;
    const QByteArray data = MixedData(700000);
    const QString gz = home.file(QStringLiteral("a.txt.gz"));
    ASSERT_TRUE(WriteFileBytes(gz, SuiteWriter::Gz(data, "a.txt", 1600000000)));
    const QString dst = home.file(QStringLiteral("a.txt"));
    TGUnZipThread worker(gz, dst, nullptr, kBuf, tpNormal);
    // A negative count reported for acUnCompress carries the total as its magnitude; with 700000
    // bytes of data it must be -700000.
    std::int64_t total = 0;
    worker.SetOnProgress([&](TFileAction a, std::int64_t c, bool) {
        if (c < 0 && a == acUnCompress)
            total = -c;
    });
    EXPECT_EQ(run(worker), 0) << worker.SysErrorMsg().toStdString();
    EXPECT_EQ(ReadFileBytes(dst), data);
    // Crc() is the CRC-32 of the restored bytes.
    EXPECT_EQ(worker.Crc(), SuiteWriter::Crc32(data));
    EXPECT_EQ(total, data.size());
    // The time stored in the gzip header, not the time the file was written here.
    EXPECT_EQ(mtime(dst), 1600000000);
}

TEST(RestoreThreads, AStoredTimeIsTheRestoredTimeExactlyWhateverTheBackupFilesNanoseconds)
{
    // The backup files carry nanoseconds of their own; a time stored in the
    // file is whole seconds and is what the restored file gets. Without a
    // stored time the backup file's own time is kept, nanoseconds and all.
    TempHome home;
    const QByteArray data = MixedData(5000);
    auto enc = decryption("secret");
    // A whole second plus 123456789 ns, given to every backup file; cases with a stored time of 0
    // expect exactly this back.
    const timespec own { 1710000000, 123456789 };
    struct TCase {
        const char* Name;
        QByteArray Backup;
        bool Gunzip;
        timespec Expected;
    };
    const TCase cases[] = {
        { "a.gz", SuiteWriter::Gz(data, "a", 1700000000), true, { 1700000000, 0 } },
        { "b.gze", SuiteWriter::Gze(data, "b", 1700000000, "secret", 3), true, { 1700000000, 0 } },
        { "c.enc", SuiteWriter::Enc(data, "secret", 2, 1700000000, 0x20), false, { 1700000000, 0 } },
        { "d.gz", SuiteWriter::Gz(data, "d", 0), true, own },
        { "e.enc", SuiteWriter::Enc(data, "secret", 2, 0, 0xFFFF), false, own },
    };
    for (const TCase& c : cases) {
        const QString backup = home.file(QString::fromLatin1(c.Name));
        ASSERT_TRUE(WriteFileBytes(backup, c.Backup));
        // Access and modification times are both set to own; flags 0 follows a link at the name.
        const timespec times[2] = { own, own };
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(backup).constData(), times, 0), 0);
        const QString dst = home.file(QStringLiteral("restored-") + QString::fromLatin1(c.Name));
        std::unique_ptr<TCopyThread> worker;
        if (c.Gunzip)
            worker = std::make_unique<TGUnZipThread>(backup, dst, enc.get(), kBuf, tpNormal);
        else
            worker = std::make_unique<TDecryptThread>(backup, dst, enc.get(), kBuf, tpNormal);
        ASSERT_EQ(run(*worker), 0) << c.Name << " " << worker->SysErrorMsg().toStdString();
        EXPECT_EQ(ReadFileBytes(dst), data) << c.Name;
        // stat rather than mtime(), because the nanosecond field is compared too.
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(dst).constData(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, c.Expected.tv_sec) << c.Name;
        EXPECT_EQ(st.st_mtim.tv_nsec, c.Expected.tv_nsec) << c.Name;
    }
}

TEST(RestoreThreads, GunzipsFilesOfGnuGzipAlsoConcatenatedOnes)
{
    TempHome home;
    // Two different inputs, so the concatenation test can tell their order.
    const QByteArray a = MixedData(100000, 1), b = MixedData(50000, 2);
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("a")), a));
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("b")), b));
    QByteArray ga, gb;
    // -N stores the original name and time in the header; -9 below only raises the compression
    // level, so the two members differ in both header and stream.
    ASSERT_EQ(
        RunTool(QStringLiteral("gzip"),
            { QStringLiteral("-c"), QStringLiteral("-N"), home.file(QStringLiteral("a")) }, QString(), &ga),
        0);
    ASSERT_EQ(
        RunTool(QStringLiteral("gzip"),
            { QStringLiteral("-c"), QStringLiteral("-9"), home.file(QStringLiteral("b")) }, QString(), &gb),
        0);
    const QString single = home.file(QStringLiteral("single.gz"));
    ASSERT_TRUE(WriteFileBytes(single, ga));
    TGUnZipThread w1(single, home.file(QStringLiteral("out1")), nullptr, kBuf, tpNormal);
    EXPECT_EQ(run(w1), 0);
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("out1"))), a);

    const QString both = home.file(QStringLiteral("both.gz"));
    // Two members one after the other, then 7 zero bytes: zero padding after the last member is
    // accepted, unlike the text garbage in DamagedGzipFilesKeepTheOldTarget.
    ASSERT_TRUE(WriteFileBytes(both, ga + gb + QByteArray(7, '\0')));
    TGUnZipThread w2(both, home.file(QStringLiteral("out2")), nullptr, kBuf, tpNormal);
    EXPECT_EQ(run(w2), 0);
    EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("out2"))), a + b);
    // Crc() covers the whole output across both members, not just the last one.
    EXPECT_EQ(w2.Crc(), SuiteWriter::Crc32(a + b));
    // The result matches what gzip itself gives.
    QByteArray viaGzip;
    ASSERT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-dc"), both }, QString(), &viaGzip), 0);
    EXPECT_EQ(viaGzip, a + b);
}

TEST(RestoreThreads, DamagedGzipFilesKeepTheOldTarget)
{
    TempHome home;
    const QByteArray data = MixedData(200000);
    QByteArray good = SuiteWriter::Gz(data, "x", 1);
    QByteArray flipped = good;
    // Flips bit 4 of the middle byte, inside the compressed stream.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x10);
    QByteArray badSize = good;
    // The last four bytes of a gzip member hold ISIZE, the input length modulo 2^32; here it
    // becomes one more than the real length.
    badSize[badSize.size() - 4] = static_cast<char>(badSize[badSize.size() - 4] + 1);
    // Cuts the final 1000 bytes, trailer included.
    QByteArray truncated = good.left(good.size() - 1000);
    QByteArray garbage = good + "trailing garbage";
    struct Case {
        const char* what;
        QByteArray bytes;
        // Where a case lists two codes, either is accepted.
        std::vector<int> codes;
    } cases[] = {
        { "flipped bit", flipped, { 0x3104, 0x3109 } },
        { "wrong ISIZE", badSize, { 0x3109 } },
        { "truncated", truncated, { 0x3104, 0x3109 } },
        { "garbage after the member", garbage, { 0x3109 } },
        { "not gzip", QByteArray("PK\x03\x04 not a gzip file"), { 0x3008 } },
    };
    const QString dst = home.file(QStringLiteral("target"));
    for (const Case& c : cases) {
        // The target is rewritten each round, so every case starts from the same old content.
        ASSERT_TRUE(WriteFileBytes(dst, "previous version"));
        const QString src = home.file(QStringLiteral("src.gz"));
        ASSERT_TRUE(WriteFileBytes(src, c.bytes));
        TGUnZipThread worker(src, dst, nullptr, kBuf, tpNormal);
        const int code = run(worker);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end()) << c.what << " " << code;
        // A failure leaves the target untouched.
        EXPECT_EQ(ReadFileBytes(dst), QByteArray("previous version")) << c.what;
        // No temporary file whose name contains lvtmp is left in the folder.
        EXPECT_EQ(FolderEntries(home.path()).filter(QStringLiteral("lvtmp")), QStringList()) << c.what;
    }
}

TEST(RestoreThreads, EncryptedGzipWithPasswordsAndWithout)
{
    TempHome home;
    const QByteArray data = MixedData(300000);
    const QString gze = home.file(QStringLiteral("x.gze"));
    ASSERT_TRUE(WriteFileBytes(gze, SuiteWriter::Gze(data, "x.txt", 1700000000, "correct horse", 1)));
    const QString dst = home.file(QStringLiteral("x.txt"));
    ASSERT_TRUE(WriteFileBytes(dst, "old"));

    // No encryption object gives the same code as a wrong password.
    TGUnZipThread none(gze, dst, nullptr, kBuf, tpNormal);
    EXPECT_EQ(run(none), 0x310B);

    auto wrong = decryption("wrong");
    TGUnZipThread w1(gze, dst, wrong.get(), kBuf, tpNormal);
    EXPECT_EQ(run(w1), 0x310B);
    // After both failed runs the target still holds "old".
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("old"));

    auto right = decryption("correct horse");
    TGUnZipThread w2(gze, dst, right.get(), kBuf, tpNormal);
    std::vector<TFileAction> phases;
    // Only negative counts are recorded; the expected list shows decryption reported before
    // inflating, each once.
    w2.SetOnProgress([&](TFileAction a, std::int64_t c, bool) {
        if (c < 0)
            phases.push_back(a);
    });
    EXPECT_EQ(run(w2), 0) << w2.SysErrorMsg().toStdString();
    EXPECT_EQ(ReadFileBytes(dst), data);
    EXPECT_EQ(mtime(dst), 1700000000);
    EXPECT_EQ(phases, (std::vector<TFileAction> { acDecrypt, acUnCompress }));
    // Only source and target remain: no temporary or leftover file.
    EXPECT_EQ(FolderEntries(home.path()), (QStringList { QStringLiteral("x.gze"), QStringLiteral("x.txt") }));
}

TEST(RestoreThreads, EncryptedDataGoStraightIntoTheInflaterWithoutATemporaryFile)
{
    // Whatever the size, the decrypted data are never kept in a temporary
    // file: a temporary folder on a small file system (where the test may
    // mount one) limits nothing.
    SmallDisk disk(256 * 1024);
    // A 256 KiB file system serves as the temporary folder, far smaller than the 1 MiB and 3 MiB
    // files.
    TempHome home;
    const QString tmp = disk.path();
    // Sizes exactly at 0x100000 bytes, one byte past it, and three times it.
    for (const std::int64_t size :
        { std::int64_t(0x100000), std::int64_t(0x100001), std::int64_t(0x300000) }) {
        const QByteArray file = gzeOfSize(size, "pw");
        ASSERT_EQ(file.size(), size);
        const QString gze = home.file(QStringLiteral("f.gze"));
        ASSERT_TRUE(WriteFileBytes(gze, file));
        for (const QByteArray& pw : { QByteArray("pw"), QByteArray("bad") }) {
            auto enc = decryption(pw);
            TGUnZipThread worker(gze, home.file(QStringLiteral("out")), enc.get(), kBuf, tpNormal);
            // SetTempDir points the worker at the small disk, so any temporary file would show up
            // there.
            worker.SetTempDir(tmp);
            bool tmpSeen = false;
            worker.SetOnProgress(
                [&](TFileAction, std::int64_t, bool) { tmpSeen = tmpSeen || !FolderEntries(tmp).isEmpty(); });
            const int code = run(worker);
            // A wrong password gives 0x310B, also without a temporary file.
            EXPECT_EQ(code, pw == "pw" ? 0 : 0x310B) << size;
            EXPECT_FALSE(tmpSeen) << size;
            EXPECT_EQ(FolderEntries(tmp), QStringList()) << size;
        }
    }
}

TEST(RestoreThreads, CancelWhileDecrypting)
{
    TempHome home;
    const QString gze = home.file(QStringLiteral("x.gze"));
    // The base64 text of 6 MiB of data is 8 MiB, large against the 65536-byte buffer, so
    // decryption reports progress before it ends.
    ASSERT_TRUE(WriteFileBytes(gze, SuiteWriter::Gze(MixedData(6 << 20, 5).toBase64(), "x", 1, "pw", 3)));
    // Key mode 3 set directly, the same mode the file was written with.
    auto enc = std::make_unique<TEncryption>("pw", 3, 65536);
    {
        TGUnZipThread worker(gze, home.file(QStringLiteral("x")), enc.get(), 65536, tpNormal);
        worker.SetOnProgress([&](TFileAction a, std::int64_t c, bool) {
            // The first positive decryption count cancels the worker from inside the callback.
            if (a == acDecrypt && c > 0)
                worker.CancelThread();
        });
        // Cancelling removes the partial target, so nothing exists at the name afterwards.
        EXPECT_EQ(run(worker), 0x3080);
        EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("x"))));
    }
    // The object can be used for the next file: the worker took back its
    // pause event and progress handler.
    EXPECT_FALSE(enc->OnProgress);
}

TEST(RestoreThreads, EncryptedSingleFiles)
{
    TempHome home;
    const QByteArray data = MixedData(50000);
    const QString dst = home.file(QStringLiteral("doc.txt"));
    // The long header gives time and attributes.
    const QString longForm = home.file(QStringLiteral("doc.txt.enc"));
    // Time 1650000000 and attributes 0x21 are stored in the long header; the checks below expect
    // that time and the read-only attribute on the restored file.
    ASSERT_TRUE(WriteFileBytes(longForm, SuiteWriter::Enc(data, "secret", 2, 1650000000, 0x21)));
    auto enc = decryption("secret");
    {
        TDecryptThread worker(longForm, dst, enc.get(), kBuf, tpNormal);
        // ErrorType is already eaDecrypt before the run when an encryption object is given.
        EXPECT_EQ(worker.ErrorType(), eaDecrypt);
        EXPECT_EQ(run(worker), 0) << worker.SysErrorMsg().toStdString();
        EXPECT_EQ(ReadFileBytes(dst), data);
        EXPECT_EQ(mtime(dst), 1650000000);
        EXPECT_EQ(FileAttributes::Get(dst, true) & FileAttributes::faReadOnly, FileAttributes::faReadOnly);
        // Clears the attributes again so the later cases can overwrite dst.
        FileAttributes::Set(dst, 0, true);
    }
    // The old form has no header: the caller's key mode is used, and the
    // restored file takes the time of the encrypted file.
    const QString oldForm = home.file(QStringLiteral("old.enc"));
    ASSERT_TRUE(
        WriteFileBytes(oldForm, SuiteWriter::Enc(data, "secret", 3, 0, 0, SuiteWriter::EncForm::Old)));
    setMTime(oldForm, 1234567890);
    {
        // The old form carries no key mode, so the caller's TEncryption sets it to 3, matching the
        // writer.
        auto mode3 = std::make_unique<TEncryption>("secret", 3, kBuf);
        TDecryptThread worker(oldForm, dst, mode3.get(), kBuf, tpNormal);
        EXPECT_EQ(run(worker), 0);
        EXPECT_EQ(ReadFileBytes(dst), data);
        EXPECT_EQ(mtime(dst), 1234567890);
    }
    // Time 0 and attributes 0xFFFF: those of the encrypted file.
    const QString zeroTime = home.file(QStringLiteral("zero.enc"));
    ASSERT_TRUE(WriteFileBytes(zeroTime, SuiteWriter::Enc(data, "secret", 1, 0, 0xFFFF)));
    setMTime(zeroTime, 1333333333);
    {
        TDecryptThread worker(zeroTime, dst, enc.get(), kBuf, tpNormal);
        EXPECT_EQ(run(worker), 0);
        EXPECT_EQ(mtime(dst), 1333333333);
        // Attributes 0xFFFF are not applied, so the restored file is not read-only.
        EXPECT_EQ(FileAttributes::Get(dst, true) & FileAttributes::faReadOnly, 0u);
    }
    // A wrong password keeps the old file.
    ASSERT_TRUE(WriteFileBytes(dst, "old"));
    {
        // Differs from the right password only in letter case.
        auto wrong = decryption("Secret");
        TDecryptThread worker(longForm, dst, wrong.get(), kBuf, tpNormal);
        // Single-file decryption reports a wrong password as 0x610B, unlike the 0x310B of the gzip
        // and zip workers.
        EXPECT_EQ(run(worker), 0x610B);
        EXPECT_EQ(ReadFileBytes(dst), QByteArray("old"));
    }
    // Without an encryption object the file is copied as it is.
    {
        TDecryptThread worker(longForm, home.file(QStringLiteral("copy.enc")), nullptr, kBuf, tpNormal);
        // Without an encryption object the worker's error type is eaCopy.
        EXPECT_EQ(worker.ErrorType(), eaCopy);
        EXPECT_EQ(run(worker), 0);
        EXPECT_EQ(ReadFileBytes(home.file(QStringLiteral("copy.enc"))), ReadFileBytes(longForm));
        TDecryptThread missing(home.file(QStringLiteral("none.enc")), dst, nullptr, kBuf, tpNormal);
        // A missing source fails with 0x110E.
        EXPECT_EQ(run(missing), 0x110E);
    }
    // After all the runs, no lvtmp file is left.
    EXPECT_EQ(FolderEntries(home.path()).filter(QStringLiteral("lvtmp")), QStringList());
}

TEST(RestoreThreads, FullDiskWhileDecryptingIsNoWrongPassword)
{
    // A 256 KiB file system, too small for the 1 MiB decrypted output and the 2 MiB inflated one.
    SmallDisk disk(256 * 1024);
    TempHome home;
    const QString src = home.file(QStringLiteral("big.enc"));
    ASSERT_TRUE(WriteFileBytes(src, SuiteWriter::Enc(MixedData(1 << 20), "pw", 1, 1, 0x20)));
    const QString gz = home.file(QStringLiteral("big.gz"));
    ASSERT_TRUE(WriteFileBytes(gz, SuiteWriter::Gz(MixedData(2 << 20), "big", 1)));
    // The target lives on the small disk, so writing the restored data fills it.
    const QString dst = disk.path() + QStringLiteral("/big");
    ASSERT_TRUE(WriteFileBytes(dst, "old"));
    auto enc = decryption("pw");
    TDecryptThread worker(src, dst, enc.get(), 65536, tpNormal);
    TGUnZipThread gunzip(gz, dst, nullptr, 65536, tpNormal);
    // The disk is armed only around the two runs and disarmed before the checks read files back.
    disk.Arm();
    const int decryptCode = run(worker);
    const int gunzipCode = run(gunzip);
    disk.Disarm();
    // Running out of space has its own code, never the wrong-password code that would make the
    // restore ask again.
    EXPECT_EQ(decryptCode, 0x6107) << worker.SysErrorMsg().toStdString();
    EXPECT_EQ(gunzipCode, 0x3107) << gunzip.SysErrorMsg().toStdString();
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("old"));
    // Only the old target remains on the disk, so partial files were removed.
    EXPECT_EQ(FolderEntries(disk.path()), QStringList { QStringLiteral("big") });
}

TEST(RestoreThreads, SingleZippedFiles)
{
    TempHome home;
    const QByteArray data = MixedData(120000);
    const QString dst = home.file(QStringLiteral("out.bin"));
    struct Case {
        const char* what;
        QByteArray zip;
        QByteArray password;
        int code;
    } cases[] = {
        { "stored", SuiteWriter::SingleZip(data, "out.bin", 0x58A16000, 0x20, false), {}, 0 },
        { "deflated", SuiteWriter::SingleZip(data, "out.bin", 0x58A16000, 0x20, true), {}, 0 },
        { "AES-256 (AE-1)", SuiteWriter::SingleZip(data, "out.bin", 0x58A16000, 0x20, true, "pw", 3), "pw",
            0 },
        { "AES wrong password", SuiteWriter::SingleZip(data, "out.bin", 0x58A16000, 0x20, true, "pw", 3),
            "nope", 0x310B },
        { "AES without password", SuiteWriter::SingleZip(data, "out.bin", 0x58A16000, 0x20, true, "pw", 3),
            {}, 0x310B },
        { "no local header", QByteArray("PK\x05\x06") + QByteArray(30, '\0'), {}, 0x3008 },
    };
    for (const Case& c : cases) {
        const QString zip = home.file(QStringLiteral("in.zip"));
        ASSERT_TRUE(WriteFileBytes(zip, c.zip));
        // The zip file's own time, which a successful restore gives the target instead of the
        // 0x58A16000 written into the entry.
        setMTime(zip, 1444444444);
        ASSERT_TRUE(WriteFileBytes(dst, "old"));
        // An empty password means no encryption object, as in the AES case without a password.
        auto enc = c.password.isEmpty() ? nullptr : decryption(c.password);
        TUnZipThread worker(zip, dst, enc.get(), kBuf, tpNormal);
        EXPECT_EQ(run(worker), c.code) << c.what << " " << worker.SysErrorMsg().toStdString();
        EXPECT_EQ(ReadFileBytes(dst), c.code == 0 ? data : QByteArray("old")) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(mtime(dst), 1444444444) << c.what; // the zip file's own time
        }
    }
    // A stored entry with a wrong CRC.
    QByteArray badCrc = SuiteWriter::SingleZip(data, "out.bin", 0x58A16000, 0x20, false);
    // Byte 14 of a local header starts its CRC-32 field; flipping one bit there makes the stored
    // entry's check fail.
    badCrc[14] = static_cast<char>(badCrc[14] ^ 1);
    const QString zip = home.file(QStringLiteral("in.zip"));
    ASSERT_TRUE(WriteFileBytes(zip, badCrc));
    ASSERT_TRUE(WriteFileBytes(dst, "old"));
    TUnZipThread worker(zip, dst, nullptr, kBuf, tpNormal);
    EXPECT_EQ(run(worker), 0x3104);
    EXPECT_EQ(ReadFileBytes(dst), QByteArray("old"));
}

TEST(RestoreThreads, SuiteZipWriterAgreesWith7Zip)
{
    TempHome home;
    const QByteArray data = MixedData(40000);
    // Both AES modes the suite writes must open with the external 7z tool and the same password.
    for (int mode : { 1, 3 }) {
        const QString zip = home.file(QStringLiteral("aes%1.zip").arg(mode));
        ASSERT_TRUE(WriteFileBytes(
            zip, SuiteWriter::SingleZip(data, "entry.txt", 0x58A16000, 0x20, true, "SECRET", mode)));
        const QString out = home.file(QStringLiteral("x%1").arg(mode));
        QByteArray log;
        ASSERT_EQ(RunTool(QStringLiteral("7z"),
                      { QStringLiteral("x"), QStringLiteral("-pSECRET"), QStringLiteral("-y"),
                          QStringLiteral("-o") + out, zip },
                      QString(), &log),
            0)
            << log.toStdString();
        EXPECT_EQ(ReadFileBytes(out + QStringLiteral("/entry.txt")), data);
    }
    const QString gz = home.file(QStringLiteral("suite.gz"));
    ASSERT_TRUE(WriteFileBytes(gz, SuiteWriter::Gz(data, "suite.txt", 1)));
    QByteArray viaGzip;
    // gzip -dc decodes the suite's gzip form to the same data.
    ASSERT_EQ(RunTool(QStringLiteral("gzip"), { QStringLiteral("-dc"), gz }, QString(), &viaGzip), 0);
    EXPECT_EQ(viaGzip, data);
}

TEST(RestoreThreads, OldZipEncryptionIsRefusedNotAskedAgain)
{
    TempHome home;
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral("s.txt")), "secret text"));
    // The zip tool with -P writes the traditional zip encryption.
    ASSERT_EQ(RunTool(QStringLiteral("zip"),
                  { QStringLiteral("-q"), QStringLiteral("-P"), QStringLiteral("pw"), QStringLiteral("z.zip"),
                      QStringLiteral("s.txt") },
                  home.path()),
        0);
    QByteArray z = ReadFileBytes(home.file(QStringLiteral("z.zip")));
    // Byte 6 is the low byte of the general-purpose flag; 0x80 is set on top of the encryption
    // bit.
    z[6] = static_cast<char>(z[6] | 0x80); // as if the suite had written it
    const QString zip = home.file(QStringLiteral("marked.zip"));
    ASSERT_TRUE(WriteFileBytes(zip, z));
    // With or without the right password the entry is refused with errCryptMethod, never treated
    // as a wrong password to be asked again.
    for (const QByteArray& pw : { QByteArray(), QByteArray("pw") }) {
        auto enc = pw.isEmpty() ? nullptr : decryption(pw);
        TUnZipThread worker(zip, home.file(QStringLiteral("out")), enc.get(), kBuf, tpNormal);
        EXPECT_EQ(run(worker), 0x3100 | errCryptMethod);
    }
}

TEST(RestoreThreads, GzipSizeSubfieldsThatLie)
{
    TempHome home;
    // 64 MiB of zeros compress to a small gzip, so a lying size could let a small file inflate to
    // far more.
    const QByteArray zeros(64 << 20, '\0');
    const QByteArray data = MixedData(50000);
    QByteArray small = SuiteWriter::Gz(zeros, "z", 1);
    // Writes the 64-bit little-endian value at byte 24 of the suite's gzip form, which the cases
    // treat as the declared size; here it is 10.
    qToLittleEndian<std::uint64_t>(10, small.data() + 24);
    QByteArray noSize = SuiteWriter::Gz(data, "d", 1);
    // 2^63 as the declared size.
    qToLittleEndian<std::uint64_t>(0x8000000000000000ull, noSize.data() + 24);
    struct Case {
        const char* what;
        QByteArray gz;
        int code;
        QByteArray restored;
    } cases[] = {
        // Inflating stops soon after the 10 bytes the header declares.
        { "64 MiB claiming 10 bytes", small, 0x3109, "old" },
        // No size at all: ISIZE and the CRC check the data.
        { "size of 2^63", noSize, 0, data },
    };
    const QString dst = home.file(QStringLiteral("out"));
    for (const Case& c : cases) {
        const QString src = home.file(QStringLiteral("in.gz"));
        ASSERT_TRUE(WriteFileBytes(src, c.gz));
        ASSERT_TRUE(WriteFileBytes(dst, "old"));
        TGUnZipThread worker(src, dst, nullptr, kBuf, tpNormal);
        std::int64_t inflated = 0;
        // Keeps the largest inflated count that any progress call reports.
        worker.SetOnProgress([&](TFileAction a, std::int64_t n, bool) {
            if (a == acUnCompress)
                inflated = std::max(inflated, n);
        });
        EXPECT_EQ(run(worker), c.code) << c.what;
        // The bound is the larger of 50000 and 10 plus one buffer, that is 524298 bytes, so the 64
        // MiB stream must stop within one buffer past its 10 declared bytes.
        EXPECT_LE(inflated, std::max<std::int64_t>(data.size(), 10 + kBuf)) << c.what;
        EXPECT_EQ(ReadFileBytes(dst), c.restored) << c.what;
    }
}

TEST(RestoreThreads, ZipSizesBeyondTwoToThe63AreDamagedHeaders)
{
    // A one-entry zip whose zip64 field gives a size of 2^63: no wrong
    // password (the restore would ask again and again), no size taken as it is.
    using SuiteWriter::Put16;
    using SuiteWriter::Put32;
    using SuiteWriter::Put64;
    TempHome home;
    const QByteArray data = MixedData(5000);
    // Builds one local header by hand: signature, version 45, flags, method, time, CRC, the two
    // 32-bit sizes, name and extra lengths, then the name, the extra and the payload.
    const auto entry = [&](bool aes, bool bigCompressed) {
        const QByteArray deflated = SuiteWriter::Deflate(data);
        const QByteArray payload = aes ? SuiteWriter::AesStream(deflated, "pw", 3) : deflated;
        QByteArray extra;
        // Zip64 extra field: tag 1, 8 bytes, holding one 64-bit size of 2^63.
        Put16(extra, 0x0001);
        Put16(extra, 8);
        Put64(extra, 0x8000000000000000ull);
        if (aes) {
            // AES extra field: tag 0x9901, 7 bytes, version 1, vendor "AE", strength 3 and real
            // method 8 (deflate).
            Put16(extra, 0x9901);
            Put16(extra, 7);
            Put16(extra, 1);
            extra.append("AE", 2);
            extra.append('\3');
            Put16(extra, 8);
        }
        QByteArray z;
        Put32(z, 0x04034B50);
        Put16(z, 45);
        // Bit 0 marks encryption; 0x80 is set in both forms.
        Put16(z, aes ? 0x81 : 0x80);
        // Method 99 means AES, with the real method given in the AES extra; 8 is deflate.
        Put16(z, aes ? 99 : 8);
        Put32(z, 0x58A16000);
        Put32(z, SuiteWriter::Crc32(data));
        // Whichever 32-bit size is 0xFFFFFFFF is taken from the zip64 field: the compressed size
        // when bigCompressed is set, otherwise the uncompressed size.
        Put32(z, bigCompressed ? 0xFFFFFFFF : static_cast<std::uint32_t>(payload.size()));
        Put32(z, bigCompressed ? static_cast<std::uint32_t>(data.size()) : 0xFFFFFFFF);
        Put16(z, 5);
        Put16(z, static_cast<std::uint32_t>(extra.size()));
        return z + "e.txt" + extra + payload;
    };
    for (const bool aes : { false, true })
        for (const bool bigCompressed : { false, true }) {
            const QString zip = home.file(QStringLiteral("in.zip"));
            ASSERT_TRUE(WriteFileBytes(zip, entry(aes, bigCompressed)));
            const QString dst = home.file(QStringLiteral("out"));
            ASSERT_TRUE(WriteFileBytes(dst, "old"));
            auto enc = decryption("pw");
            TUnZipThread worker(zip, dst, enc.get(), kBuf, tpNormal);
            // All four combinations count as damaged headers, not as a wrong password, even though
            // a password is given.
            EXPECT_EQ(run(worker), 0x3100 | errHeader) << aes << bigCompressed;
            EXPECT_EQ(ReadFileBytes(dst), QByteArray("old"));
        }
}

namespace {

mode_t currentUmask()
{
    // umask can only be read by setting it, so the old mask is put back at once.
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
}

mode_t modeOf(const QString& path)
{
    struct stat st { };
    // lstat, so a link reports its own mode; the result is 0 when the name is missing.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

TEST(RestoreThreads, SourcesThatAreNoRegularFilesAreRefusedWithoutWaiting)
{
    TempHome home;
    const QString out = home.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    // A folder whose name ends in .gz, to show that the check looks at the kind of file, not its
    // name.
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("a-folder.gz"))));
    auto enc = decryption("pw");
    struct TCase {
        const char* Source;
        int Kind; // 0 copy, 1 decrypt, 2 gunzip, 3 unzip
        // Action is the error action each worker reports; the unzip worker also reports eaGunzip.
        int Action;
    };
    for (const TCase& c :
        { TCase { "fifo", 0, eaCopy }, TCase { "fifo.enc", 1, eaDecrypt }, TCase { "fifo.gz", 2, eaGunzip },
            TCase { "fifo.zip", 3, eaGunzip }, TCase { "a-folder.gz", 2, eaGunzip } }) {
        const QString source = home.file(QLatin1String(c.Source));
        std::unique_ptr<TFifo> fifo;
        // A FIFO is made at every source name except the folder.
        if (!QFileInfo(source).isDir()) {
            fifo = std::make_unique<TFifo>(source);
            ASSERT_TRUE(fifo->Made());
        }
        const QString dest = out + QStringLiteral("/restored");
        std::unique_ptr<TCopyThread> worker;
        if (c.Kind <= 1)
            worker = std::make_unique<TDecryptThread>(
                source, dest, c.Kind ? enc.get() : nullptr, kBuf, tpNormal);
        else if (c.Kind == 2)
            worker = std::make_unique<TGUnZipThread>(source, dest, enc.get(), kBuf, tpNormal);
        else
            worker = std::make_unique<TUnZipThread>(source, dest, enc.get(), kBuf, tpNormal);
        // The source is refused at once with errNotRegular; opening a FIFO for reading would
        // otherwise block until a writer opens it.
        EXPECT_EQ(run(*worker), c.Action | ekError | errNotRegular) << c.Source;
        EXPECT_TRUE(worker->SysErrorMsg().contains(QStringLiteral("Not a regular file"))) << c.Source;
        if (fifo) {
            EXPECT_FALSE(fifo->Released()) << c.Source << ": the restore waited for a writer";
        }
        // Nothing is created in the output folder.
        EXPECT_TRUE(AllEntries(out).isEmpty()) << c.Source;
    }
}

TEST(RestoreThreads, TheRestoredFileIsTheOwnersAloneUntilItIsComplete)
{
    TempHome home;
    const QString enc = home.file(QStringLiteral("secret.txt.enc"));
    ASSERT_TRUE(WriteFileBytes(enc, SuiteWriter::Enc(MixedData(3 << 20, 4), "pw", 3, 1600000000, 0x20)));
    const QString out = home.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    auto crypt = decryption("pw");
    TDecryptThread worker(enc, out + QStringLiteral("/secret.txt"), crypt.get(), 65536, tpNormal);
    worker.DirectProgress = true;
    QStringList temps;
    mode_t tempMode = 0;
    worker.SetOnProgress([&](TFileAction a, std::int64_t c, bool) {
        // The folder is listed only at the first positive decryption count, while the restore is
        // still writing.
        if (a == acDecrypt && c > 0 && temps.isEmpty()) {
            temps = AllEntries(out);
            if (!temps.isEmpty())
                tempMode = modeOf(out + u'/' + temps.first()) & 07777;
        }
    });
    EXPECT_EQ(run(worker), 0);
    ASSERT_EQ(temps.size(), 1);
    EXPECT_TRUE(temps.first().startsWith(QStringLiteral(".lvtmp-"))) << temps.first().toStdString();
    // Until it is complete, the file can be read and written only by its owner.
    EXPECT_EQ(tempMode, 0600u);
    // The finished file gets ordinary new-file permissions, 0666 minus the umask: for example 0644
    // under a umask of 022.
    EXPECT_EQ(modeOf(out + QStringLiteral("/secret.txt")) & 07777, 0666 & ~currentUmask());
    EXPECT_EQ(mtime(out + QStringLiteral("/secret.txt")), 1600000000);
}

TEST(RestoreThreads, ATargetThatIsASymbolicLinkIsRefusedAndKept)
{
    TempHome home;
    const QString outside = home.file(QStringLiteral("outside.txt"));
    ASSERT_TRUE(WriteFileBytes(outside, "outside"));
    const QString gz = home.file(QStringLiteral("x.gz"));
    ASSERT_TRUE(WriteFileBytes(gz, SuiteWriter::Gz("new content", "x.txt", 1)));
    const QString out = home.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    const QString target = out + QStringLiteral("/x.txt");
    // The target name is a link pointing outside the output folder.
    ASSERT_TRUE(QFile::link(outside, target));
    TGUnZipThread worker(gz, target, nullptr, kBuf, tpNormal);
    // The worker refuses to write through the link and returns errLinkInPath.
    EXPECT_EQ(run(worker), eaGunzip | ekError | errLinkInPath);
    EXPECT_EQ(ReadFileBytes(outside), QByteArray("outside"));
    EXPECT_TRUE(QFileInfo(target).isSymLink());
    // The link is the only entry, with no temporary file left beside it.
    EXPECT_EQ(AllEntries(out), QStringList { QStringLiteral("x.txt") });
}

TEST(RestoreThreads, DamagedEncryptedDataAreRefusedAndKeepTheOldTarget)
{
    // The data are inflated as they are decrypted; the authentication code
    // at their end still decides, whether inflating them failed first or not.
    // The password passed its check: what the code refuses is damage, not a
    // wrong password to be asked again.
    TempHome home;
    const QByteArray data = MixedData(700000, 6);
    const QByteArray gze = SuiteWriter::Gze(data, "x", 1, "pw", 3);
    const QByteArray zip = SuiteWriter::SingleZip(data, "x", 0x57210000, 0x20, true, "pw", 3);
    // Returns a copy with bit 2 of one byte flipped.
    const auto flip = [](QByteArray b, qsizetype at) {
        b[at] = static_cast<char>(b[at] ^ 0x04);
        return b;
    };
    struct TCase {
        const char* What;
        QByteArray Bytes;
        bool Zip;
        int Code;
    } cases[] = {
        { "gze intact", gze, false, 0 },
        { "gze, a byte in the middle", flip(gze, gze.size() / 2), false, 0x3109 },
        { "gze, a byte near the end", flip(gze, gze.size() - 40), false, 0x3109 },
        { "gze, the code", flip(gze, gze.size() - 12), false, 0x3109 },
        { "zip intact", zip, true, 0 },
        { "zip, a byte in the middle", flip(zip, zip.size() / 2), true, 0x3109 },
        // A wrong password fails its check before any data are read.
        { "zip, another password", SuiteWriter::SingleZip(data, "x", 0x57210000, 0x20, true, "other", 3),
            true, 0x310B },
    };
    const QString dst = home.file(QStringLiteral("target"));
    for (const TCase& c : cases) {
        ASSERT_TRUE(WriteFileBytes(dst, "previous version"));
        const QString src = home.file(c.Zip ? QStringLiteral("src.zip") : QStringLiteral("src.gze"));
        ASSERT_TRUE(WriteFileBytes(src, c.Bytes));
        // A fresh encryption object for each case, all with the right password.
        auto enc = decryption("pw");
        std::unique_ptr<TCopyThread> worker;
        if (c.Zip)
            worker = std::make_unique<TUnZipThread>(src, dst, enc.get(), kBuf, tpNormal);
        else
            worker = std::make_unique<TGUnZipThread>(src, dst, enc.get(), kBuf, tpNormal);
        EXPECT_EQ(run(*worker), c.Code) << c.What;
        EXPECT_EQ(ReadFileBytes(dst), c.Code == 0 ? data : QByteArray("previous version")) << c.What;
        // Whatever the damage, no lvtmp file is left.
        EXPECT_EQ(FolderEntries(home.path()).filter(QStringLiteral("lvtmp")), QStringList()) << c.What;
    }
}

TEST(RestoreThreads, ALinkReplacesOnlyWhatWasSeenAtItsName)
{
    // What the caller saw at the name, and what another program did there
    // since: a link takes a free name only while free, replaces a file only
    // while it is the file seen, is the same as a link of its target, and
    // leaves another link or a folder.
    TempHome home;
    const QString dir = home.file(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString at = dir + QStringLiteral("/l");
    const QByteArray name = "l";
    // Captures what the caller saw at the name before anything changes meanwhile.
    const auto seen = [&] {
        struct stat st { };
        EXPECT_EQ(::lstat(QFile::encodeName(at).constData(), &st), 0);
        return st;
    };
    // Another program's file, renamed over the name so it replaces whatever was there in one step.
    const auto theirs = [&] {
        ASSERT_TRUE(WriteFileBytes(at + QStringLiteral(".new"), "theirs"));
        ASSERT_EQ(::rename(QFile::encodeName(at + QStringLiteral(".new")).constData(),
                      QFile::encodeName(at).constData()),
            0);
    };
    struct TCase {
        const char* What;
        std::function<void()> Before; // what was there when the caller looked
        bool Looked; // the caller saw something there
        std::function<void()> Meanwhile;
        // The value MakeLinkAt returns: 0 or an errno value.
        int Rc;
        QString Link; // the link's target afterwards ('' no link)
        QByteArray Data; // what the file there holds otherwise
    } cases[] = {
        { "a free name", [] {}, false, [] {}, 0, QStringLiteral("target"), {} },
        { "a free name taken meanwhile", [] {}, false, theirs, EEXIST, {}, "theirs" },
        { "a file seen", [&] { ASSERT_TRUE(WriteFileBytes(at, "old")); }, true, [] {}, 0,
            QStringLiteral("target"), {} },
        { "a file seen, replaced meanwhile", [&] { ASSERT_TRUE(WriteFileBytes(at, "old")); }, true, theirs,
            EEXIST, {}, "theirs" },
        { "a link of the same target", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("target"), at)); }, true,
            [] {}, 0, QStringLiteral("target"), {} },
        { "a link elsewhere", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("elsewhere"), at)); }, true, [] {},
            ELOOP, QStringLiteral("elsewhere"), {} },
        { "a folder", [&] { ASSERT_TRUE(QDir().mkdir(at)); }, true, [] {}, EISDIR, {}, {} },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        ASSERT_TRUE(QDir(dir).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(dir));
        c.Before();
        // When the caller did not look, the zeroed stat is never passed on, because nullptr is
        // given instead.
        const struct stat st = c.Looked ? seen() : (struct stat) {};
        c.Meanwhile();
        // MakeLinkAt works relative to an open directory descriptor.
        const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        int timeRc = 0;
        const TFileTime utc = UnixTimeToFileTime(1600000000);
        // The link points at the relative name "target". The seen stat is passed only when the
        // caller looked; otherwise the name must still be free.
        EXPECT_EQ(MakeLinkAt(fd, name, "target", &utc, c.Looked ? &st : nullptr, timeRc), c.Rc);
        ::close(fd);
        const QFileInfo info(at);
        // symLinkTarget gives an absolute path; cutting off the folder and its slash leaves the
        // name as given, for example "target".
        EXPECT_EQ(info.isSymLink() ? QFile::symLinkTarget(at).mid(dir.size() + 1) : QString(), c.Link);
        if (!c.Data.isEmpty()) {
            EXPECT_EQ(ReadFileBytes(at), c.Data);
        }
        // Nothing else is left in the folder: no hidden name.
        EXPECT_EQ(AllEntries(dir), QStringList { QStringLiteral("l") });
    }
}
