// lvbench pack SOURCE DESTDIR [-gz|-zip|-copy]: writes every file of a
// device of the folder backend through the device program's copy worker,
// one worker per file as the device backup runs them, and times it.
#include "BenchCommands.h"

#include "DeviceCopyThreads.h"
#include "FileErrors.h"
#include "PathUtils.h"
#include "PortableDeviceUtils.h"
#include "StopSignals.h"
#include "XlFileUtils.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <memory>

namespace {

// The device's path of a file as a path below DestDir, each name made fit
// for a local file name.
QString targetOf(const QString& DestDir, const QString& DevicePath)
{
    QString target = ExcludeTrailingDelimiter(DestDir);
    for (const QString& part : DevicePath.split(u'/'))
        target += u'/' + SafeDeviceFileName(part);
    return target;
}

} // namespace

int RunPack(const QStringList& Args)
{
    QStringList paths;
    TCopyOptions options { coOverwrite, coTimeStamp, coCompress };
    QString ext = QStringLiteral(".gz");
    for (const QString& a : Args) {
        if (a == QLatin1String("-gz")) {
            options = { coOverwrite, coTimeStamp, coCompress };
            ext = QStringLiteral(".gz");
        } else if (a == QLatin1String("-zip")) {
            options = { coOverwrite, coTimeStamp, coCompress, coZipCompress };
            ext = QStringLiteral(".zip");
        } else if (a == QLatin1String("-copy")) {
            options = { coOverwrite, coTimeStamp };
            ext.clear();
        } else {
            paths << a;
        }
    }
    if (paths.size() != 2) {
        PrintError(QStringLiteral("usage: lvbench pack SOURCE DESTDIR [-gz|-zip|-copy]"));
        return 2;
    }
    // SOURCE is one device of the folder backend: its subfolders are the
    // device's storages.
    const QFileInfo source(paths.at(0));
    const QString destDir = paths.at(1);
    if (!source.isDir() || !DirectoryExistsXL(destDir)) {
        PrintError(GetFileErrorText(ekError | errNotFound, source.isDir() ? destDir : paths.at(0)));
        return 1;
    }

    std::int64_t files = 0;
    std::int64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        std::vector<std::unique_ptr<PortableDevices::IDeviceBackend>> backends;
        backends.push_back(PortableDevices::NewFolderBackend(source.absolutePath()));
        TPortableDeviceManager manager(std::make_shared<PortableDevices::TDeviceLayer>(std::move(backends)));
        TPortableDevice* device = manager.GetDeviceByName(source.fileName());
        if (!device) {
            PrintError(GetFileErrorText(ekError | errNotFound, paths.at(0)));
            return 1;
        }
        TPortableDeviceContent* content = device->Content();
        content->Refresh();
        for (int i = 0; i < content->ObjectCount(); ++i) {
            const TPortableDeviceObject* object = content->GetObject(i);
            if (object->ObjectType() != otFile)
                continue;
            const QString target = targetOf(destDir, object->Path()) + ext;
            ForceDirectoriesXL(ParentDir(target));
            TFileData record;
            if (const int hr = object->GetFileData(record, true); hr != 0) {
                PrintError(GetFileErrorText(ekError | errOpen, object->Path(), SystemErrorMessage(hr)));
                return 1;
            }
            TWinCopyThread worker(record, target, options, tpNormal);
            worker.Start();
            // A termination signal cancels the file as a cancel does: the
            // old copy stays and nothing half written is left behind.
            WaitForWorker(worker, [&worker] {
                if (StopSignals::Received() != 0)
                    worker.CancelThread();
                return false;
            });
            if (worker.ErrorCode() != 0) {
                PrintError(GetFileErrorText(worker.ErrorCode(), object->Path(), worker.SysErrorMsg()));
                return 1;
            }
            ++files;
            bytes += record.FileSize;
        }
    } catch (const std::exception& e) {
        PrintError(ExceptionMessage(e));
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld files, ", static_cast<long long>(files));
    PrintThroughput(bytes, seconds);
    return 0;
}
