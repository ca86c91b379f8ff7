/*
 * Works out the running program's folder and name once, at start-up, from ProgramFile::Path, and
 * derives from them and from the XDG folders where the suite's settings, data and installed
 * programs lie. InitProgramIdentity fills the shared ProgVersInfo; ProgramVersionText and the
 * title it returns read that state, so it must run before the version text can come from the
 * program's own data.
 */
#include "InitProg.h"

#include "BuConsts.h"
#include "FileNames.h"
#include "PathUtils.h"
#include "ProgramFile.h"
#include "UnitConsts.h"
#include "XdgDirs.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString executablePath()
{
    return ProgramFile::Path();
}

QString initPath()
{
    const QString exe = executablePath();
    // Without a known executable the folder is "./", so PrgPath always ends with "/" and names can
    // be appended to it directly.
    return exe.isEmpty() ? QStringLiteral("./") : QFileInfo(exe).absolutePath() + u'/';
}

QString initName()
{
    return QFileInfo(executablePath()).completeBaseName();
}

QString withoutTrailingSlash(QString path)
{
    // A lone "/" is kept: "/" stays "/", and "/home/u//" becomes "/home/u".
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

const char* const CurrentVersionFolder = "LorvanSafe6/";
const char* const PreviousVersionFolder = "LorvanSafe5/";

QString PrgPath = initPath();
QString PrgName = initName();
TFileVersionInfo ProgVersInfo;

QString GetAppDataFolder()
{
    return withoutTrailingSlash(XdgDirs::ConfigHome());
}

QString AppDataSubFolder(const QString& Sub, bool Create)
{
    const QString base = GetAppDataFolder();
    // Both fallbacks give PrgPath, so callers always get some folder, never an empty string.
    if (base.isEmpty())
        return PrgPath;
    const QString folder = base + u'/' + Sub;
    if (Create && !MakeDirPath(folder))
        return PrgPath;
    return folder;
}

QString DefaultSettingsFolder()
{
    // Create is false: the settings folder is only named here, not made.
    return SetDirName(AppDataSubFolder(QString::fromLatin1(CurrentVersionFolder), false));
}

QString GetDocumentsFolder()
{
    return withoutTrailingSlash(XdgDirs::UserDir(QStringLiteral("DOCUMENTS")));
}

QString GetProgramFilesFolder()
{
    const QString programFolder = withoutTrailingSlash(PrgPath);
    const int slash = programFolder.lastIndexOf(u'/');
    // Traces: "/opt/lorvan/bin/" gives "/opt/lorvan"; "/bin/" finds the slash at 0 and gives "/";
    // "/" itself, or "./" (no slash left), gives "".
    if (slash < 0 || programFolder == QLatin1String("/"))
        return QString();
    return slash == 0 ? QStringLiteral("/") : programFolder.left(slash);
}

QString ProgramDataFolder(const QString& Name)
{
    const QString beside = PrgPath + Name;
    if (IsDirName(beside))
        return beside;
    // cleanPath folds the ".." steps of the relative data path, so the result holds no "bin/..".
    return QDir::cleanPath(PrgPath + QStringLiteral(LV_DATA_FROM_BIN) + u'/' + Name);
}

QString FormatVersionText(const QString& Version, int Parts)
{
    QString v = Version;
    int dots = v.count(u'.');
    while (dots > 0 && dots >= Parts) {
        v.truncate(v.lastIndexOf(u'.'));
        --dots;
    }
    return rsVersion() + u' ' + v;
}

QString ProgramVersionText(int Parts, const QString& Default)
{
    const QString version = ProgVersInfo.Version.isEmpty()
        ? FileVersionWithoutBuild(executablePath(), Default)
        : ProgVersInfo.Version;
    return FormatVersionText(version, Parts);
}

QString InitProgramIdentity(const QString& Name, const QString& Version, const QString& Copyright,
    int Reserved, int Parts, QString& BuildDate)
{
    Q_UNUSED(Reserved);
    const QString exe = executablePath();
    if (ReadFileVersionInfo(exe, ProgVersInfo)) {
        if (ProgVersInfo.InternalName.isEmpty())
            ProgVersInfo.InternalName = Name;
    } else {
        ProgVersInfo.InternalName = Name;
        ProgVersInfo.Version = Version;
        ProgVersInfo.Copyright = Copyright;
    }
    // This must follow the block above: ProgramVersionText reads ProgVersInfo.Version, which may
    // have just been set from the arguments.
    ProgVersInfo.Comments = ProgramVersionText(Parts, QStringLiteral("0.0.0.0"));
    // As every other date of the suite shows.
    BuildDate = LocaleDateText(FileNameTime(exe).date());
    return ProgVersInfo.InternalName + QStringLiteral(" (") + ProgVersInfo.Comments + u')';
}
