/*
 * Answers system questions for the suite on Linux. Version data is not read from files. An
 * executable's generated code registers its texts once into a function-local record, and
 * ReadFileVersionInfo hands them out only for a name that matches /proc/self/exe. The user, host,
 * folder and 64-bit answers come from the user-info and XDG helpers, the environment and uname.
 * The process queries walk /proc, reading each process's exe link and comm file.
 */
#include "WinApiUtils.h"

#include "FileNames.h"

#include <QFile>
#include <QFileInfo>

// ---- Version information of a program file -------------------------------
namespace {

// Held in a function so registration from another object's static
// initialiser never meets an unconstructed value.
struct VersionRecord {
    bool present = false;
    TFileVersionInfo info;
};

// The one record that Register fills and Read consults; a second registration overwrites it.
VersionRecord& programVersionRecord()
{
    static VersionRecord record;
    return record;
}

// A null text counts as empty, and only trailing characters up to 0x20 go: "2.1" followed by CR,
// LF and a space gives "2.1", while leading blanks stay.
QString trimVersionText(const char* text)
{
    QString s = QString::fromUtf8(text ? text : "");
    int n = s.size();
    while (n > 0 && s.at(n - 1).unicode() <= 0x20)
        --n;
    s.truncate(n);
    return s;
}

// Compares the two names after CanonicalName; an empty self name never matches, so a failure to
// read /proc/self/exe gives false.
bool isRunningExecutable(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const QString self = CanonicalName(QStringLiteral("/proc/self/exe"));
    const QString other = CanonicalName(fileName);
    return !self.isEmpty() && self == other;
}

} // namespace

bool RegisterProgramVersionInfo(const char* Company, const char* Description, const char* Version,
    const char* InternalName, const char* Copyright, const char* Comments)
{
    VersionRecord& r = programVersionRecord();
    r.present = true;
    r.info.Company = trimVersionText(Company);
    r.info.Description = trimVersionText(Description);
    r.info.Version = trimVersionText(Version);
    r.info.InternalName = trimVersionText(InternalName);
    r.info.Copyright = trimVersionText(Copyright);
    r.info.Comments = trimVersionText(Comments);
    return true;
}

bool ReadFileVersionInfo(const QString& FileName, TFileVersionInfo& Info)
{
    Info = TFileVersionInfo();
    const VersionRecord& r = programVersionRecord();
    if (!r.present || !isRunningExecutable(FileName))
        return false;
    Info = r.info;
    return true;
}

QString FileVersionWithoutBuild(const QString& FileName, const QString& Default)
{
    TFileVersionInfo info;
    if (!ReadFileVersionInfo(FileName, info))
        return Default;
    QString v = info.Version;
    // Only the last part goes, so "1.0" gives "1" and an empty version stays empty.
    const int dot = v.lastIndexOf(u'.');
    if (dot >= 0)
        v.truncate(dot);
    return v;
}
// ---- End of version information ------------------------------------------

// ---- User, computer, system and processes --------------------------------
#include "SystemSleep.h"
#include "UserInfo.h"
#include "XdgDirs.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {

// Resolves a /proc link; a failure or empty result gives ''. The length comes from readlink's
// count, since readlink writes no terminating zero.
QString readLink(const QByteArray& path)
{
    char buf[4096];
    const ssize_t n = readlink(path.constData(), buf, sizeof buf - 1);
    if (n <= 0)
        return QString();
    QString target = DecodeFileName(QByteArray(buf, int(n)));
    // An executable replaced since the start still names its path.
    const QString deleted = QStringLiteral(" (deleted)");
    if (target.endsWith(deleted))
        target.chop(deleted.size());
    return target;
}

QString readComm(const QByteArray& procDir)
{
    QFile f(DecodeFileName(procDir + "/comm"));
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(f.readAll()).trimmed();
}

} // namespace

bool SystemSuspend(bool Hibernate, bool ForceCritical, bool DisableWakeEvent)
{
    (void)DisableWakeEvent;
    return SystemSleep::Sleep(Hibernate, ForceCritical);
}

bool ClearShutdownBlockReason(QWidget* Wnd)
{
    (void)Wnd;
    return false;
}

QString GetCurrentUserName()
{
    return UserInfo::UserName();
}

bool GetUserNameExText(int Format, QString& Name)
{
    const QString user = UserInfo::UserName();
    const QString host = UserInfo::HostName();
    if (Format != 2 || user.isEmpty() || host.isEmpty())
        return false;
    Name = host + u'\\' + user;
    return true;
}

QString GetDomainUserName()
{
    QString name;
    return GetUserNameExText(2, name) ? name : GetCurrentUserName();
}

QString GetComputerNameText()
{
    return UserInfo::HostName();
}

QString GetAllUsersProfileFolder()
{
    const QString v = qEnvironmentVariable("ALLUSERSPROFILE");
    if (!v.isEmpty())
        return v;
    return XdgDirs::DataDirs().value(0);
}

QString GetPublicFolder()
{
    return XdgDirs::UserDir(QStringLiteral("PUBLICSHARE"));
}

bool IsWinNT4OrLater()
{
    return true;
}

bool IsWin2000OrLater()
{
    return true;
}

bool IsWinVistaOrLater()
{
    return true;
}

// A 64-bit process needs a 64-bit kernel. A 32-bit one asks uname, whose machine name such as
// x86_64 or aarch64 contains "64"; s390x does not, so it is named separately.
bool IsWindows64()
{
    if (sizeof(void*) == 8)
        return true;
    utsname u {};
    if (uname(&u) != 0)
        return false;
    const QByteArray m(u.machine);
    return m.contains("64") || m == "s390x";
}

bool IsNative64Process()
{
    return sizeof(void*) == 8 && IsWindows64();
}

QString GetProcessImagePath(unsigned ProcessId)
{
    if (ProcessId == 0)
        return QString();
    return readLink("/proc/" + QByteArray::number(ProcessId) + "/exe");
}

bool IsProcessRunning(const QString& Name, bool FullPath, bool OwnOnly)
{
    if (Name.isEmpty())
        return false;
    DIR* d = opendir("/proc");
    if (!d)
        return false;
    bool found = false;
    while (!found) {
        const dirent* e = readdir(d);
        if (!e)
            break;
        // Only directories whose names are wholly digits are processes; an empty name is rejected
        // because numeric starts as false.
        bool numeric = e->d_name[0] != 0;
        for (const char* c = e->d_name; *c && numeric; ++c)
            numeric = *c >= '0' && *c <= '9';
        if (!numeric)
            continue;
        const QByteArray dir = QByteArray("/proc/") + e->d_name;
        struct stat st { };
        // With OwnOnly, the owner of the process directory must be the effective user. A process
        // that vanished since the listing fails stat and is skipped.
        if (OwnOnly && (::stat(dir.constData(), &st) != 0 || st.st_uid != ::geteuid()))
            continue;
        const QString exe = readLink(dir + "/exe");
        // The exact path must match; the loop's condition ends the scan at the first match.
        if (FullPath) {
            found = !exe.isEmpty() && exe == Name;
            continue;
        }
        const QString base = exe.mid(exe.lastIndexOf(u'/') + 1);
        // The comm name is checked too, so a process whose exe link cannot be read, such as
        // another user's, can still match by its command name.
        found = (!base.isEmpty() && base.compare(Name, Qt::CaseInsensitive) == 0)
            || readComm(dir).compare(Name, Qt::CaseInsensitive) == 0;
    }
    closedir(d);
    return found;
}
// ---- End of user, computer, system and processes -------------------------
