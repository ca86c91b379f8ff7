// lvbench restore SOURCE DESTDIR: restores one backup file the way the
// restore program does and times it. A zip archive (a ".zip" that is no
// single zipped file, whether it can be read or not, or a file that holds
// an archive behind other bytes, such as a self-extractor) goes through the
// zip page: loaded as one archive with every entry marked, then restored
// entry by entry; what cannot be read is said there. Any other file
// (".gz", ".gze", ".enc", a single zipped file, a plain copy) is restored
// as the file list restores one selected file. The numbered pieces of an
// archive split by size (".zip.001", ...) are not read.
#include "BenchCommands.h"
#include "BenchHost.h"
#include "FileNames.h"
#include "PathUtils.h"

#include "ExtSysUtils.h"
#include "FileUtils.h"
#include "GzUtils.h"
#include "LangUtils.h"
#include "LvFileList.h"
#include "Streams.h"
#include "ZipArchives.h"
#include "ZipUtils.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <exception>

namespace {

enum TSourceKind { skFile, skArchive, skVolume };

// A file that is no zip archive by its name but holds one: an end record
// at its end, and no entry at its start (a ".docx" or ".jar" starts with
// one and is a file of its own).
bool holdsArchive(const QString& Source)
{
    try {
        TExtFileStream s(Source, fmOpenRead | fmShareDenyNone);
        std::uint8_t sig[4] = {};
        if (s.Read(sig, 4) == 4 && Le32(sig) == ZipLocalSignature)
            return false;
        return FindZipEndRecord(s) >= 0;
    } catch (const std::exception&) {
        return false;
    }
}

TSourceKind sourceKind(const QString& Source)
{
    static const QRegularExpression volume(
        QStringLiteral("\\.zip\\.[0-9]+$"), QRegularExpression::CaseInsensitiveOption);
    if (volume.match(Source).hasMatch() && IsFileName(Source))
        return skVolume;
    if (!IsZipFile(Source))
        return holdsArchive(Source) ? skArchive : skFile;
    // A single zipped file, whole on one disk, is the file list's; every
    // other ".zip" is an archive, also one that cannot be read: the zip
    // page says why instead of a copy of its bytes.
    try {
        TGzFileInfo info;
        return GetZipFileInfo(Source, info) == 0 && ZipLastDisk(Source) == 0 ? skFile : skArchive;
    } catch (const std::exception&) {
        return skArchive;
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
    const QString source = QDir::cleanPath(ExpandPath(paths.at(0)));
    const QString dest = QDir::cleanPath(ExpandPath(paths.at(1)));
    const TSourceKind kind = sourceKind(source);
    if (kind == skVolume) {
        PrintError(TryFormat(QStringLiteral("\"%s\" is one piece of an archive split into numbered pieces, "
                                            "which is not read: join the pieces in their order into one "
                                            "\".zip\" file and restore that."),
            { source }));
        return 1;
    }
    const bool archive = kind == skArchive;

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
        const QString folder = QFileInfo(AbsoluteName(source)).path();
        bench.Run().RestoreSelectedFiles(folder, folder, { source });
    }
    return bench.Finish();
}
