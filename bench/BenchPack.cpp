// lvbench pack SOURCE DESTDIR [-gz|-zip|-copy]: backs up every storage of a
// device of the folder backend into DESTDIR through LvDevices' backup run
// (TDeviceBackupRun: the folders made once, one long-lived worker, small
// files on the run's own thread), and times it.
#include "BenchCommands.h"
#include "PathUtils.h"

#include "DeviceBackupRun.h"
#include "DeviceCore.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "PortableDeviceUtils.h"
#include "XlFileUtils.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// The run without a window: errors go to the standard error.
class TBenchDeviceHost : public IDeviceHost {
public:
    void ShowError(const QString& Text) override { PrintError(Text); }
    bool Confirm(const QString&, TDialogAnchor) override { return false; }
};

} // namespace

int RunPack(const QStringList& Args)
{
    QStringList paths;
    bool compress = true;
    bool zip = false;
    for (const QString& a : Args) {
        if (a == QLatin1String("-gz")) {
            compress = true;
            zip = false;
        } else if (a == QLatin1String("-zip")) {
            compress = true;
            zip = true;
        } else if (a == QLatin1String("-copy")) {
            compress = false;
            zip = false;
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
    const QFileInfo source(AbsoluteName(paths.at(0)));
    const QString destDir = ExpandPath(paths.at(1));
    const bool sourceIsDir = IsDirName(source.filePath());
    if (!sourceIsDir || !DirectoryExistsXL(destDir)) {
        PrintError(GetFileErrorText(ekError | errNotFound, sourceIsDir ? destDir : paths.at(0)));
        return 1;
    }
    // The process set up as LvDevices sets itself up: TZ read once, the
    // heap kept between files; the run waits for its worker through the
    // event loop.
    PrepareDeviceRunProcess();
    const std::unique_ptr<QCoreApplication> app = MakeCoreApplication();

    std::int64_t files = 0;
    std::int64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
        std::vector<std::unique_ptr<PortableDevices::IDeviceBackend>> backends;
        backends.push_back(PortableDevices::NewFolderBackend(source.path()));
        auto layer = std::make_shared<PortableDevices::TDeviceLayer>(std::move(backends));
        TBenchDeviceHost host;
        TDeviceCore core(host, layer);
        core.DevManager = std::make_unique<TPortableDeviceManager>(layer);
        core.LoadDeviceList(QString());
        const int index = static_cast<int>(core.DeviceNames().indexOf(source.fileName()));
        if (index >= 0)
            core.SelectDevice(index, true);
        if (!core.Device) {
            PrintError(GetFileErrorText(ekError | errNotFound, paths.at(0)));
            return 1;
        }
        // Every file of every storage, each written anew.
        core.DestDir = destDir;
        core.Overwrite = owAll;
        core.Compress = compress;
        core.CompressAsZip = zip;
        core.AktNoComp.clear();
        core.ErrorCount = 0;
        core.RunBackup();
        if (core.ErrorCount != 0) {
            for (const QString& line : core.Memo)
                if (line.trimmed().startsWith(QLatin1String("***")))
                    PrintError(line.trimmed());
            return 1;
        }
        const TPortableDeviceContent* content = core.Device->Content();
        for (int i = 0; i < content->ObjectCount(); ++i)
            if (const TPortableDeviceObject* object = content->GetObject(i); object->ObjectType() == otFile) {
                ++files;
                bytes += object->Size();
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
