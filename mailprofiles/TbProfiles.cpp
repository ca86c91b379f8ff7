/*
 * Reads the current user's Thunderbird profile list from profiles.ini and installs.ini, writes a
 * moved profile's folder back into both, and checks whether Thunderbird is using a profile.
 * ReadProfiles fills a TProfileList, records each profile's section and its Name and Path as read,
 * and then settles the default. UpdateProfilesIni later relies on those recorded values to find
 * the right section again. Every path read from the files passes profileFolder before it is listed
 * or returned, and every write goes through TTbIniFile, which keeps unchanged lines as they were.
 */
#include "TbProfiles.h"

#include "ExtSysUtils.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "SafeFile.h"
#include "TbIniFile.h"
#include "WinApiUtils.h"
#include "XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString profilesIni = QStringLiteral("profiles.ini");
const QString installsIni = QStringLiteral("installs.ini");
const QString keyName = QStringLiteral("Name");
const QString keyPath = QStringLiteral("Path");
const QString keyIsRelative = QStringLiteral("IsRelative");
const QString keyDefault = QStringLiteral("Default");

// A missing key or a value that is not an integer (for example "yes") gives Default; any other
// integer counts as true unless it is 0.
bool readFlag(const TTbIniFile& Ini, const QString& Section, const QString& Key, bool Default)
{
    bool ok = false;
    const int v = Ini.ReadString(Section, Key, QString()).toInt(&ok);
    return ok ? v != 0 : Default;
}

QString canonical(const QString& Path)
{
    const QString c = CanonicalName(Path);
    return c.isEmpty() ? QDir::cleanPath(Path) : c;
}

// The folder a profile section names, or '' when it must not be used: a
// relative path that leaves Thunderbird's folder, a path that is not
// absolute, or a folder that is or holds Thunderbird's folder.
QString profileFolder(const QString& TbApp, const QString& Path, bool IsRelative)
{
    const QString app = QDir::cleanPath(TbApp);
    QString full;
    if (IsRelative) {
        // cleanPath folds "..", so "../other" ends up outside app and is refused, and "." ends up
        // equal to app and is refused as well.
        full = QDir::cleanPath(app + u'/' + Path);
        if (!IsPathBelow(app, full) || full == app)
            return QString();
    } else {
        full = QDir::cleanPath(Path);
        if (!full.startsWith(u'/'))
            return QString();
    }
    // The second test compares the resolved names, so an absolute path that only reaches
    // Thunderbird's folder through a link is caught too.
    if (IsPathBelow(full, app) || IsPathBelow(canonical(full), canonical(app)))
        return QString();
    return full;
}

// The Default of installs.ini for the installation that profiles.ini names
// first; '' without one.
QString readInstallDefault(const QString& TbApp, const TTbIniFile& Profiles)
{
    // Only the first section whose name starts with "install" counts; its remainder, for example
    // "1234" from "Install1234", is the section name looked up in installs.ini.
    const QString prefix = QStringLiteral("install");
    QString id;
    for (const QString& s : Profiles.Sections())
        if (s.startsWith(prefix, Qt::CaseInsensitive)) {
            id = s.mid(prefix.size());
            break;
        }
    if (id.isEmpty())
        return QString();
    TTbIniFile installs;
    if (!installs.Load(TbApp + installsIni))
        return QString();
    return installs.ReadString(id, keyDefault, QString());
}

bool isProfileSection(const QString& Section)
{
    const QString prefix = QStringLiteral("Profile");
    // "Profile" alone is refused, as is anything after the prefix that is not all digits, such as
    // "ProfileX"; "Profile12" is accepted.
    if (!Section.startsWith(prefix, Qt::CaseInsensitive) || Section.size() == prefix.size())
        return false;
    for (const QChar c : QStringView(Section).mid(prefix.size()))
        if (!c.isDigit())
            return false;
    return true;
}

QString profileName(const TTbIniFile& Ini, const QString& Section)
{
    // A section without a Name key is read as "default-release", here and wherever names are
    // compared.
    return Ini.ReadString(Section, keyName, QStringLiteral("default-release"));
}

// The section of a profile: the one it was read from while it still holds
// the same name and path, else any profile section that does.
QString findProfileSection(const TTbIniFile& Ini, const TMailProfile& Profile)
{
    // Both the name and the path must equal the values recorded at reading, compared
    // case-sensitively. After a hand edit of either, no section matches and the caller reports
    // that the profile is gone.
    auto matches = [&](const QString& Section) {
        return Ini.SectionExists(Section) && profileName(Ini, Section) == Profile.IniName
            && Ini.ReadString(Section, keyPath, QString()) == Profile.IniPath;
    };
    if (!Profile.Section.isEmpty() && matches(Profile.Section))
        return Profile.Section;
    for (const QString& s : Ini.Sections())
        if (isProfileSection(s) && matches(s))
            return s;
    return QString();
}

// Every installation default that names OldPath names NewPath; true when
// one did.
bool repointInstallDefaults(
    TTbIniFile& Ini, const QStringList& Sections, const QString& OldPath, const QString& NewPath)
{
    bool changed = false;
    for (const QString& s : Sections) {
        const QString d = Ini.ReadString(s, keyDefault, QString());
        // An empty Default is skipped, so an installation with no default never receives NewPath.
        if (!d.isEmpty() && SamePath(d, OldPath)) {
            Ini.WriteString(s, keyDefault, NewPath);
            changed = true;
        }
    }
    return changed;
}

QString writeFailure(const QString& FileName, int Error)
{
    return TryFormat(Tr("Could not write \"%s\":\r\n%s"), { FileName, SystemErrorMessage(Error) });
}

bool processAlive(pid_t Pid)
{
    // Signal 0 only tests whether the process exists. EPERM means it exists but belongs to someone
    // else. Pid 0 or a negative pid would address a process group, so such values are refused.
    return Pid > 0 && (::kill(Pid, 0) == 0 || errno == EPERM);
}

} // namespace

QString ThunderbirdFolder()
{
    const QString home = XdgDirs::Home();
    const QStringList candidates { home + QStringLiteral("/.thunderbird"),
        XdgDirs::ConfigHome() + QStringLiteral("/thunderbird"),
        home + QStringLiteral("/.var/app/org.mozilla.Thunderbird/.thunderbird"),
        home + QStringLiteral("/snap/thunderbird/common/.thunderbird") };
    // The first candidate holding profiles.ini wins. When none does, ~/.thunderbird is returned
    // even if it does not exist.
    for (const QString& c : candidates)
        if (IsFileName(c + u'/' + profilesIni))
            return SetDirName(c);
    return SetDirName(candidates.first());
}

// ---- TMailProfile -------------------------------------------------------

TMailProfile::TMailProfile(
    const QString& AProfileName, const QString& APath, const QString& AFull, bool ARelative, bool ADefault)
    : ProfileName(AProfileName)
    , Path(APath)
    , FullPath(AFull)
    , Default(ADefault)
    , Relative(ARelative)
{
}

// ---- TProfileList -------------------------------------------------------

void TProfileList::Clear()
{
    FItems.clear();
}

int TProfileList::AddProfile(
    const QString& AProfile, const QString& APath, const QString& AFull, bool ARelative, bool ADefault)
{
    // DisplayName runs before DefProfile is set below. The first default added therefore gets its
    // mark only later, from SetDefault, when DefaultProfile runs at the end of ReadProfiles.
    FItems.emplace_back(
        AProfile, std::make_unique<TMailProfile>(DisplayName(AProfile), APath, AFull, ARelative, ADefault));
    if (DefProfile.isEmpty() && ADefault)
        DefProfile = AProfile;
    return Count() - 1;
}

int TProfileList::IndexOf(const QString& AProfile) const
{
    // A linear search in which "Work" and "work" match. Together with the IsInList check in
    // ReadProfiles, this keeps names unique regardless of case.
    for (int i = 0; i < Count(); ++i)
        if (FItems[i].first.compare(AProfile, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

TMailProfile* TProfileList::Find(const QString& AProfile) const
{
    const int i = IndexOf(AProfile);
    return i < 0 ? nullptr : Profile(i);
}

QString TProfileList::DisplayName(const QString& AName) const
{
    // The profile's own name always shows: a stand-in word for the default
    // read as if another profile were the default one.
    if (!DefProfile.isEmpty() && AName.compare(DefProfile, Qt::CaseInsensitive) == 0)
        return AName + u' ' + Tr("(default)");
    return AName;
}

QString TProfileList::GetProfileName(const QString& AProfile) const
{
    const TMailProfile* p = Find(AProfile);
    return p ? DisplayName(p->ProfileName) : AProfile;
}

void TProfileList::SetDefault(const QString& AProfile)
{
    const int i = IndexOf(AProfile);
    if (i >= 0) {
        // Every entry is first reset to its plain name, so at most one entry carries the mark
        // afterwards.
        for (auto& item : FItems) {
            item.second->ProfileName = item.first;
            item.second->Default = false;
        }
        // Judged against the default before this one, as the list was shown.
        FItems[i].second->ProfileName = DisplayName(AProfile);
        FItems[i].second->Default = true;
    }
    // This is also set when AProfile is not listed, including '', which is how an empty list
    // clears the default.
    DefProfile = AProfile;
}

QString TProfileList::DefaultProfile()
{
    QString name;
    // With no profiles, name stays '' and SetDefault clears DefProfile.
    if (Count() == 1)
        name = Name(0);
    else if (Count() > 1) {
        if (!DefProfile.isEmpty())
            name = DefProfile;
        else if (IsInList(QStringLiteral("default-release")))
            name = QStringLiteral("default-release");
        else if (IsInList(QStringLiteral("default")))
            name = QStringLiteral("default");
        else {
            name = Name(0);
            for (int i = 0; i < Count(); ++i)
                if (Profile(i)->FullPath.endsWith(QStringLiteral(".default-release"), Qt::CaseInsensitive)) {
                    name = Name(i);
                    break;
                }
        }
        // The list's own spelling of the name.
        if (const int i = IndexOf(name); i >= 0)
            name = Name(i);
    }
    SetDefault(name);
    return name;
}

QString TProfileList::GetPathName(const QString& AProfile) const
{
    const TMailProfile* p = Find(AProfile);
    if (!p)
        return QString();
    // For example, a relative "Profiles/x.default" shows as "<Thunderbird>/Profiles/x.default".
    return p->Relative ? QStringLiteral("<Thunderbird>/") + p->Path : p->Path;
}

QString TProfileList::GetFullPath(const QString& AProfile) const
{
    const TMailProfile* p = Find(AProfile);
    return p ? p->FullPath : QString();
}

void TProfileList::SetDefaultFromPath(const QString& APath)
{
    for (int i = 0; i < Count(); ++i)
        if (SamePath(Profile(i)->Path, APath)) {
            SetDefault(Name(i));
            return;
        }
}

// ---- profiles.ini -------------------------------------------------------

bool ReadProfiles(const QString& TbApp, TProfileList& List)
{
    TTbIniFile ini;
    // A file that cannot be loaded returns before Clear, so List keeps its earlier contents.
    if (!ini.Load(TbApp + profilesIni) || !ini.Exists())
        return false;
    const QString installDefault = readInstallDefault(TbApp, ini);
    List.Clear();
    List.DefProfile.clear();
    // Only Profile0 to Profile9 are read; a section such as Profile10 is never listed.
    for (int i = 0; i <= 9; ++i) {
        const QString section = QStringLiteral("Profile") + QString::number(i);
        if (!ini.SectionExists(section))
            continue;
        const QString name = profileName(ini, section);
        const QString path = ini.ReadString(section, keyPath, QString());
        const bool relative = readFlag(ini, section, keyIsRelative, true);
        const bool isDefault = readFlag(ini, section, keyDefault, false);
        const QString full = profileFolder(TbApp, path, relative);
        // A later section whose name differs only in case from one already listed is dropped, so
        // the first occurrence is kept.
        if (full.isEmpty() || !IsDirName(full) || List.IsInList(name))
            continue;
        const int n = List.AddProfile(name, path, full, relative, isDefault);
        TMailProfile* p = List.Profile(n);
        p->Section = section;
        p->IniName = name;
        p->IniPath = path;
    }
    // The installation default is applied after all sections are added, so it overrides any
    // Default=1 flag. A path that matches no listed profile changes nothing.
    if (!installDefault.isEmpty())
        List.SetDefaultFromPath(installDefault);
    // The list has already been cleared at this point, so false here means the list is now empty.
    if (List.Count() == 0)
        return false;
    List.DefaultProfile();
    return true;
}

QString UpdateProfilesIni(const QString& TbApp, TMailProfile& Profile, const QString& NewFull)
{
    TTbIniFile profiles;
    // Nothing has been written yet, so every early return leaves both files as they were.
    if (!profiles.Load(TbApp + profilesIni) || !profiles.Exists())
        return TryFormat(Tr("Could not read \"%s\"!"), { TbApp + profilesIni });
    const QString section = findProfileSection(profiles, Profile);
    if (section.isEmpty())
        return TryFormat(
            Tr("Profile \"%s\" is no longer in \"%s\"!"), { Profile.IniName, TbApp + profilesIni });

    // Unchanged lines are kept byte for byte, so this is the file as read.
    const QByteArray oldProfiles = profiles.Content();
    const QString full = ExcludeTrailingDelimiter(NewFull);
    // The profile counts as relative only when MakeRelativePath returns something other than full
    // or ''. Otherwise the absolute folder is written with IsRelative=0.
    QString path = MakeRelativePath(QDir::cleanPath(TbApp), full);
    const bool relative = path != full && !path.isEmpty();
    if (!relative)
        path = full;
    profiles.WriteString(section, keyIsRelative, relative ? QStringLiteral("1") : QStringLiteral("0"));
    profiles.WriteString(section, keyPath, path);

    QStringList installSections;
    for (const QString& s : profiles.Sections())
        if (s.startsWith(QStringLiteral("install"), Qt::CaseInsensitive))
            installSections << s;
    // The old path comes from IniPath as recorded at reading, which is the same form the
    // installation defaults store.
    repointInstallDefaults(profiles, installSections, Profile.IniPath, path);

    TTbIniFile installs;
    // installs.ini is loaded before any save, so failing to read it aborts with nothing written.
    if (!installs.Load(TbApp + installsIni))
        return TryFormat(Tr("Could not read \"%s\"!"), { TbApp + installsIni });
    const bool installsChanged = repointInstallDefaults(installs, installs.Sections(), Profile.IniPath, path);

    // profiles.ini is Thunderbird's own record; installs.ini only repeats
    // its installation defaults. Should the second write fail, the first
    // is undone, so the two never disagree.
    if (const int e = profiles.Save())
        return writeFailure(profiles.FileName(), e);
    if (installsChanged) {
        if (const int e = installs.Save()) {
            SafeFile::WriteFileSafely(profiles.FileName(), oldProfiles, 0666, SafeFile::sfUpdate);
            return writeFailure(installs.FileName(), e);
        }
    }

    // Profile changes only after both saves have succeeded. After any failure it still describes
    // the old folder.
    Profile.FullPath = full;
    Profile.Path = path;
    Profile.Relative = relative;
    Profile.IniPath = path;
    Profile.Section = section;
    return QString();
}

bool FindProfileFolder(const QString& TbApp, const QString& Name, QString& Full, QString& IniPath)
{
    TTbIniFile ini;
    if (!ini.Load(TbApp + profilesIni) || !ini.Exists())
        return false;
    // Only the first section whose name matches exactly (case-sensitive) is used. If its folder is
    // refused, the function returns false without trying later sections, and IniPath is still
    // filled in.
    for (int i = 0; i <= 9; ++i) {
        const QString section = QStringLiteral("Profile") + QString::number(i);
        if (!ini.SectionExists(section) || profileName(ini, section) != Name)
            continue;
        IniPath = ini.ReadString(section, keyPath, QString());
        Full = profileFolder(TbApp, IniPath, readFlag(ini, section, keyIsRelative, true));
        return !Full.isEmpty();
    }
    return false;
}

QString RepointInstalls(const QString& TbApp, const QString& OldPath, const QString& NewPath)
{
    TTbIniFile installs;
    if (!installs.Load(TbApp + installsIni))
        return TryFormat(Tr("Could not read \"%s\"!"), { TbApp + installsIni });
    // A file that loads but does not exist, or one with no default naming OldPath, is left
    // unwritten and counts as success.
    if (!installs.Exists() || !repointInstallDefaults(installs, installs.Sections(), OldPath, NewPath))
        return QString();
    if (const int e = installs.Save())
        return writeFailure(installs.FileName(), e);
    return QString();
}

// ---- Thunderbird running ------------------------------------------------

bool ProfileLocked(const QString& ProfileDir)
{
    if (ProfileDir.isEmpty())
        return false;
    const QByteArray dir = EncodeFileName(SetDirName(ProfileDir));
    // "lock" is a link whose target ends in ":+PID" (or ":PID").
    char buf[512];
    // readlink does not add a terminating NUL, so the length n builds the byte array; one byte of
    // the buffer is left unused.
    const ssize_t n = ::readlink((dir + "lock").constData(), buf, sizeof buf - 1);
    if (n > 0) {
        QByteArray target(buf, int(n));
        // Without a ':', lastIndexOf gives -1 and the whole target is parsed. For example,
        // "host:+4321" yields "4321".
        QByteArray pid = target.mid(target.lastIndexOf(':') + 1);
        if (pid.startsWith('+'))
            pid.remove(0, 1);
        bool ok = false;
        const long p = pid.toLong(&ok);
        if (ok && processAlive(static_cast<pid_t>(p)))
            return true;
    }
    // O_NOFOLLOW refuses a link and O_NONBLOCK keeps a FIFO from blocking the open. The S_ISREG
    // test below then limits the lock query to a regular file.
    const int fd = ::open((dir + ".parentlock").constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool locked = false;
    struct stat st { };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        struct flock fl { };
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // F_GETLK asks whether a write lock over the whole file (l_start and l_len left at 0)
        // would conflict. Any answer other than F_UNLCK means another process holds a lock.
        locked = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    }
    ::close(fd);
    return locked;
}

bool ThunderbirdRunning(const QString& ProfileDir)
{
    // The process checks come first; the profile's lock files are examined only when no such
    // process is found.
    return IsProcessRunning(QStringLiteral("thunderbird"), false, true)
        || IsProcessRunning(QStringLiteral("thunderbird-bin"), false, true) || ProfileLocked(ProfileDir);
}
