// lvbench restore SOURCE DESTDIR: restores one backup file the way the
// restore program does and times it. A zip archive of several entries (or a
// split one) goes through the zip page: loaded as one archive with every
// entry marked, then restored entry by entry. Any other file (".gz",
// ".gze", ".enc", a single zipped file, a plain copy) is restored as the
// file list restores one selected file.
#include "BenchCommands.h"
#include "BenchHost.h"

#include "GzUtils.h"
#include "LvFileList.h"
#include "ZipArchives.h"
#include "ZipUtils.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

// True for a zip archive that is no single zipped file: several entries,
// or a split archive, whose first entry its last disk cannot show.
bool isArchive(const QString& Source)
{
    if (!IsZipFile(Source))
        return false;
    try {
        TGzFileInfo info;
        const int kind = GetZipFileInfo(Source, info);
        return kind == 1 || (kind == 2 && ZipLastDisk(Source) > 0);
    } catch (const std::exception&) {
        // Unreadable: the file list's restore reports it.
        return false;
    }
}

} // namespace

int RunRestore(const QStringList& Args)
{
    QStringList paths = Args;
    const bool progress = paths.removeAll(QStringLiteral("--progress")) > 0;
    if (paths.size() != 2 || paths.contains(QString())) {
        PrintError(QStringLiteral("usage: lvbench restore [--progress] SOURCE DESTDIR"));
        return 2;
    }
    const QString source = QDir::cleanPath(QFileInfo(paths.at(0)).absoluteFilePath());
    const QString dest = QDir::cleanPath(QFileInfo(paths.at(1)).absoluteFilePath());
    const bool archive = isArchive(source);

    TBenchRestore bench(dest, progress, QString());
    bench.Start();
    if (archive) {
        TFileTransferList list;
        TZipArchives zips(bench.Run(), list);
        TBenchLoadStatus status(bench.Host());
        // An archive that could not be read has said so and holds nothing.
        if (zips.Load(source, false, status) == zlLoaded && zips.LoadErrors().isEmpty())
            zips.RestoreFromArchives();
    } else {
        const QString folder = QFileInfo(source).absolutePath();
        bench.Run().RestoreSelectedFiles(folder, folder, { source });
    }
    return bench.Finish();
}
