// lvbench restore-dir [OPTIONS] SOURCEDIR DESTDIR: restores a whole backup
// folder (sub-folders included) through the restore program's own directory
// run with lvbench's options (TBenchRestore; empty folders removed) and
// times it. Options choose the treatment of security copies:
// --bak=ignore|exclude|include, --suffix=PATTERN (default "bak-#"),
// --date=YYYY-MM-DD (include: the newest version up to that day; default
// today), --top-only, --progress (each step of a file's progress as
// "progress PERCENT" on stdout) and --log=FILE (the run log, written as the
// program writes it; by default to a temporary file removed at the end).
#include "BenchCommands.h"
#include "BenchHost.h"
#include "PathUtils.h"

#include "DirRestore.h"
#include "ExtSysUtils.h"
#include "XlFileUtils.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>

int RunRestoreDir(const QStringList& Args)
{
    TDirRestoreOptions options;
    QStringList paths;
    bool progress = false;
    QString logName;
    for (const QString& a : Args) {
        if (a.startsWith(QLatin1String("--bak="))) {
            const QString m = a.mid(6);
            if (m == QLatin1String("ignore"))
                options.BakMode = bmIgnore;
            else if (m == QLatin1String("exclude"))
                options.BakMode = bmExclude;
            else if (m == QLatin1String("include"))
                options.BakMode = bmInclude;
            else
                paths << QString(); // reported below
        } else if (a.startsWith(QLatin1String("--suffix="))) {
            options.BakSuffix = a.mid(9);
        } else if (a.startsWith(QLatin1String("--date="))) {
            options.BakDate = QDate::fromString(a.mid(7), Qt::ISODate);
            if (!options.BakDate.isValid())
                paths << QString();
        } else if (a == QLatin1String("--top-only")) {
            options.SubDirs = false;
        } else if (a.startsWith(QLatin1String("--log="))) {
            logName = a.mid(6);
            if (logName.isEmpty())
                paths << QString();
        } else if (a == QLatin1String("--progress")) {
            progress = true;
        } else {
            paths << a;
        }
    }
    if (paths.size() != 2 || paths.contains(QString())) {
        PrintError(
            QStringLiteral("usage: lvbench restore-dir [--bak=ignore|exclude|include] [--suffix=PATTERN] "
                           "[--date=YYYY-MM-DD] [--top-only] [--progress] [--log=FILE] SOURCEDIR DESTDIR"));
        return 2;
    }
    const QString source = QDir::cleanPath(ExpandPath(paths.at(0)));
    const QString dest = QDir::cleanPath(ExpandPath(paths.at(1)));
    if (!DirectoryExistsXL(source)) {
        PrintError(TryFormat(QStringLiteral("Directory \"%s\" not found!"), { source }));
        return 1;
    }
    TBenchRestore bench(dest, progress, logName);
    bench.Start();
    TDirRestore(bench.Run(), options, nullptr).RestoreDirectory(source);
    return bench.Finish();
}
