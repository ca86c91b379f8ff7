// lvbench restore SOURCE DESTDIR: restores one backed-up file the way the
// restore program does (with unpacking of gz/gze and zip switched on)
// through the same workers, and times it.
#include "BenchCommands.h"

#include "AesLib.h"
#include "EncUtils.h"
#include "FileErrors.h"
#include "FileUtils.h"
#include "GzUtils.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "RestoreThreads.h"
#include "XlFileUtils.h"
#include "ZipRead.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdlib.h>
#include <utility>
#include <vector>

namespace {

constexpr int kBufSize = 0x80000;

QByteArray passwordFromEnvironment()
{
    const char* pw = std::getenv("LV_PASSWORD");
    return pw && *pw ? PasswordToAnsi(QString::fromLocal8Bit(pw)) : QByteArray();
}

// Runs one worker to its end: 0, or 1 with the engine's error text printed.
int runWorker(TCopyThread& Worker, const QString& Source)
{
    Worker.Overwrite = true;
    Worker.DirectProgress = true;
    Worker.Start();
    WaitForWorker(Worker);
    const int code = Worker.ErrorCode();
    if (code == 0)
        return 0;
    PrintError(GetFileErrorText(code, Source, Worker.SysErrorMsg()));
    // A warning leaves a complete file.
    return (code & 0xF00) == ekWarning ? 0 : 1;
}

// A zip archive with several entries: every entry below DestDir with its
// path. The entries go to a hidden folder in DestDir first and are moved
// into place only when all of them were restored, so a failure leaves
// DestDir as it was.
int restoreArchive(const QString& Source, const QString& DestDir, std::int64_t& Bytes)
{
    QByteArray staging = QFile::encodeName(SetDirName(DestDir) + QStringLiteral(".lvrestore-XXXXXX"));
    if (!::mkdtemp(staging.data())) {
        PrintError(GetFileErrorText(eaZip | ekError | errCreateDir, DestDir, SystemErrorMessage(errno)));
        return 1;
    }
    const QString stage = QFile::decodeName(staging);
    struct Cleanup {
        QString Dir;
        ~Cleanup() { DeleteDirectory(Dir, true); }
    } cleanup { stage };

    std::vector<std::pair<QString, bool>> restored; // name, is a folder
    try {
        TZipRead zip(Source, passwordFromEnvironment(), 0, kBufSize);
        zip.ReadDirectory();
        // Every name is checked before anything is written.
        for (const auto& [name, header] : zip.Directory())
            if (header->ErrCode != 0) {
                PrintError(GetFileErrorText(static_cast<int>(header->ErrCode) | eaZip, Source, name));
                return 1;
            }
        for (size_t i = 0; i < zip.Directory().size(); ++i) {
            const auto& [name, header] = zip.Directory()[i];
            const QString target = stage + u'/' + name;
            if (header->IsDir) {
                ForceDirectoriesXL(target);
                restored.emplace_back(name, true);
                continue;
            }
            ForceDirectoriesXL(ParentDir(target));
            try {
                zip.ExtractToFile(static_cast<int>(i), target, false);
            } catch (const EZipError& e) {
                if ((e.ZipError & 0xF00) != ekWarning)
                    throw;
                PrintError(GetFileErrorText(e.ZipError, name, e.SysErrorMsg));
            }
            restored.emplace_back(name, false);
            Bytes += header->USize;
        }
    } catch (const EZipError& e) {
        PrintError(GetFileErrorText(e.ZipError, Source, e.SysErrorMsg));
        return 1;
    }
    for (const auto& [name, isDir] : restored) {
        const QString target = SetDirName(DestDir) + name;
        if (isDir) {
            ForceDirectoriesXL(target);
            continue;
        }
        ForceDirectoriesXL(ParentDir(target));
        if (::rename(
                QFile::encodeName(stage + u'/' + name).constData(), QFile::encodeName(target).constData())
            != 0) {
            PrintError(GetFileErrorText(eaZip | ekError | errRename, target, SystemErrorMessage(errno)));
            return 1;
        }
    }
    return 0;
}

} // namespace

int RunRestore(const QStringList& Args)
{
    if (Args.size() != 2) {
        PrintError(QStringLiteral("usage: lvbench restore SOURCE DESTDIR"));
        return 2;
    }
    const QString source = Args.at(0);
    const QString destDir = Args.at(1);
    if (!DirectoryExistsXL(destDir)) {
        PrintError(GetFileErrorText(ekError | errNotFound, destDir));
        return 1;
    }
    if (!FileExistsXL(source)) {
        PrintError(GetFileErrorText(eaCopy | ekError | errNotFound, source));
        return 1;
    }
    const QByteArray password = passwordFromEnvironment();
    std::unique_ptr<TEncryption> decryption;
    if (!password.isEmpty())
        decryption = std::make_unique<TEncryption>(password, PasswordKeyMode(password), kBufSize);

    // The choice of the restore program: unpack gz/gze and single zipped
    // files under their stored names, decrypt ".enc", copy anything else.
    const QString name = source.mid(source.lastIndexOf(u'/') + 1);
    std::unique_ptr<TCopyThread> worker;
    QString dest;
    bool archive = false;
    try {
        TGzFileInfo info;
        if ((IsGzFile(source) || IsGzeFile(source)) && GetGzFileInfo(source, info)) {
            dest = SetDirName(destDir) + info.Filename;
            worker = std::make_unique<TGUnZipThread>(source, dest, decryption.get(), kBufSize, tpNormal);
        } else if (IsZipFile(source)) {
            const int kind = GetZipFileInfo(source, info);
            if (kind == 0) {
                dest = SetDirName(destDir) + info.Filename;
                worker = std::make_unique<TUnZipThread>(source, dest, decryption.get(), kBufSize, tpNormal);
            }
            // A split archive cannot show its first entry on its last disk.
            archive = kind == 1 || (kind == 2 && ZipLastDisk(source) > 0);
        }
    } catch (const std::exception& e) {
        PrintError(GetFileErrorText(ekError | errOpen, source, QString::fromLocal8Bit(e.what())));
        return 1;
    }
    if (!worker && !archive) {
        const bool encrypted = IsEncFile(source);
        dest = SetDirName(destDir) + (encrypted ? DelExt(name) : name);
        if (encrypted && !decryption) {
            PrintError(GetFileErrorText(eaDecrypt | ekError | errDecrypt, source, Tr("No password given")));
            return 1;
        }
        worker = std::make_unique<TDecryptThread>(
            source, dest, encrypted ? decryption.get() : nullptr, kBufSize, tpNormal);
    }

    const auto start = std::chrono::steady_clock::now();
    std::int64_t bytes = 0;
    int rc = 0;
    if (archive) {
        rc = restoreArchive(source, destDir, bytes);
    } else {
        rc = runWorker(*worker, source);
        if (rc == 0)
            bytes = GetFileSizeByName(dest);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0)
        return 1;
    PrintThroughput(bytes, seconds);
    return 0;
}
