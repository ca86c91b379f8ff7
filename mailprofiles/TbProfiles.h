#pragma once
// The Thunderbird profiles of the current user: where Thunderbird keeps
// them, which one is the default, how a profile's new folder is written
// back into profiles.ini and installs.ini, and whether Thunderbird is using
// a profile right now.
//
// profiles.ini comes from outside, so its paths are taken with care: a
// relative path stays below Thunderbird's folder (one that climbs out is
// skipped), and no profile folder may be or hold Thunderbird's folder
// itself, which a restore into it or a move of it would wreck.
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// Thunderbird's folder with a trailing '/': the first of ~/.thunderbird,
// $XDG_CONFIG_HOME/thunderbird, the Flatpak and the Snap folder that holds
// profiles.ini; the first of them when none does.
QString ThunderbirdFolder();

class TMailProfile {
public:
    TMailProfile(const QString& AProfileName, const QString& APath, const QString& AFull, bool ARelative,
        bool ADefault);

    // The display name (see TProfileList::DisplayName).
    QString ProfileName;
    // Path as profiles.ini writes it (relative ones with '/').
    QString Path;
    // The absolute folder, without trailing '/'.
    QString FullPath;
    bool Default = false;
    bool Relative = false;

    // Where the profile stands in profiles.ini: its section, and its Name
    // and Path as read there. The write-back finds the section by these, so
    // sections skipped while reading cannot shift it onto another profile.
    QString Section;
    QString IniName;
    QString IniPath;
};

// The profiles in the order of their sections; names are looked up without
// regard to letter case, and each name is listed once.
class TProfileList {
public:
    TProfileList() = default;
    TProfileList(const TProfileList&) = delete;
    TProfileList& operator=(const TProfileList&) = delete;

    // The name of the default profile; '' until one is known.
    QString DefProfile;

    int Count() const { return static_cast<int>(FItems.size()); }
    // The name of entry Index exactly as profiles.ini gives it.
    QString Name(int Index) const { return FItems[Index].first; }
    TMailProfile* Profile(int Index) const { return FItems[Index].second.get(); }
    // The profile of a listed name; nullptr for an unknown one.
    TMailProfile* Find(const QString& AProfile) const;

    void Clear();
    // Appends AProfile; DefProfile becomes AProfile when it is still empty
    // and ADefault is set. Returns the new index.
    int AddProfile(
        const QString& AProfile, const QString& APath, const QString& AFull, bool ARelative, bool ADefault);
    int IndexOf(const QString& AProfile) const;
    bool IsInList(const QString& AProfile) const { return IndexOf(AProfile) >= 0; }
    bool NotInList(const QString& AProfile) const { return IndexOf(AProfile) < 0; }
    // AName, followed by the translated "(default)" for the default profile.
    QString DisplayName(const QString& AName) const;
    // The display name of a listed profile; an unknown name as it stands.
    QString GetProfileName(const QString& AProfile) const;
    // Makes AProfile the default (only its entry carries Default and the
    // "(default)" mark); DefProfile = AProfile in every case.
    void SetDefault(const QString& AProfile);
    // The default profile, chosen and marked: DefProfile, else the profile
    // "default-release", else "default", else the first whose folder ends
    // in ".default-release", else the first.
    QString DefaultProfile();
    // Path with "<Thunderbird>/" before a relative one; '' for an unknown
    // name. What the main form shows as the mail directory.
    QString GetPathName(const QString& AProfile) const;
    QString GetFullPath(const QString& AProfile) const;
    // SetDefault on the first profile whose Path is APath.
    void SetDefaultFromPath(const QString& APath);

private:
    std::vector<std::pair<QString, std::unique_ptr<TMailProfile>>> FItems;
};

// Fills List from TbApp + "profiles.ini" (TbApp with trailing '/'): the
// sections Profile0 to Profile9 in that order, skipping a section whose
// folder is missing or unsafe (see the top) or whose name is listed
// already. The default comes from the first Default=1, replaced by the
// installation's default of installs.ini when it names a listed profile.
// False, with List left as it was, without profiles.ini; otherwise true
// when a profile was listed, and then the default is settled.
bool ReadProfiles(const QString& TbApp, TProfileList& List);

// Points the profile at its new folder NewFull: its own section of
// profiles.ini (found by its name and path as read) gets Path and
// IsRelative, and every installation default that named the old path, in
// profiles.ini and in installs.ini, names the new one. Other sections and
// keys stay as they are. Both files are written or neither: '' on success,
// else the message to report. Profile follows the files.
QString UpdateProfilesIni(const QString& TbApp, TMailProfile& Profile, const QString& NewFull);
// The folder profiles.ini names for the profile Name (whether or not it is
// there; never one ReadProfiles would refuse) and its Path as written;
// false when no usable section names it.
bool FindProfileFolder(const QString& TbApp, const QString& Name, QString& Full, QString& IniPath);
// The installation defaults of installs.ini that still name OldPath (as
// profiles.ini wrote it) name NewPath; '' when done or nothing named it.
QString RepointInstalls(const QString& TbApp, const QString& OldPath, const QString& NewPath);

// Thunderbird counts as running when a process thunderbird or
// thunderbird-bin of this user runs, or when ProfileDir ('' for none) holds
// a live lock: the "lock" link naming a process that still exists, or
// ".parentlock" locked by a process.
bool ThunderbirdRunning(const QString& ProfileDir);
bool ProfileLocked(const QString& ProfileDir);
