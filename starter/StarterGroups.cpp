/*
 * Keeps the starter's group list and maps it to and from the settings file. TTaskProperties holds
 * one group and its task entries, and the free functions look up, check, add and reorder groups as
 * the list editor and dialogs need. ReadStarterSettings and WriteStarterSettings walk the groups
 * by position, using GroupSection(i) for the section of group i. Reading stops at the sections
 * actually held, and writing erases each group's section before filling it again.
 */
#include "StarterGroups.h"

#include "Crypt.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "MemoDlg.h"
#include "NumberUtils.h"
#include "PathUtils.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

// Read and write share this section name for the window, last group and group count.
const QString config = QStringLiteral("Config");

// Used for both section numbers and TaskFile keys: 7 gives "07" and 123 gives "123".
QString zeroPad(int N)
{
    return ZeroPadInt(N, 2);
}

} // namespace

// ---- TTaskProperties ------------------------------------------------------

TTaskProperties::TTaskProperties(const QString& ADesc)
    : Desc(ADesc)
{
    // Reset gives the same values as the member initializers; Index is not touched and keeps its
    // initial 0.
    Reset();
}

void TTaskProperties::Reset()
{
    User.clear();
    Pwd.clear();
    AltLogDir.clear();
    PwdPrompt = true;
    NoSplash = false;
    PlaySound = false;
    ParProc = false;
    RunAs = false;
    Delay = 5;
    StartDelay = 0;
    Status = 1;
    Tasks.clear();
}

int TTaskProperties::AddTask(const QString& AFilename, bool AEnabled)
{
    // Names starting with '/' and empty names are stored as given, and only others go through
    // AbsoluteName; the returned index is the new last position.
    Tasks.append({ AFilename.startsWith(u'/') || AFilename.isEmpty() ? AFilename : AbsoluteName(AFilename),
        AEnabled });
    return static_cast<int>(Tasks.size()) - 1;
}

bool TTaskProperties::IsChecked(int AIndex) const
{
    // An index out of range reads as unchecked rather than failing.
    return AIndex >= 0 && AIndex < Tasks.size() && Tasks[AIndex].Checked;
}

void TTaskProperties::RemoveTask(int AIndex)
{
    // An index out of range is ignored.
    if (AIndex >= 0 && AIndex < Tasks.size())
        Tasks.removeAt(AIndex);
}

int FindGroup(const TTaskList& Groups, const QString& Name)
{
    // The first match wins, so if two names differ only in letter case the earlier group is found;
    // GroupListFault keeps the editor from making such pairs.
    for (int i = 0; i < Groups.size(); ++i)
        if (Groups[i].Desc.compare(Name, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QString GroupNameFault(const QString& Name)
{
    // The checks run on the trimmed name, so " -x" is refused as well, and an empty name is
    // reported before the other faults.
    const QString name = Name.trimmed();
    if (name.isEmpty())
        return Tr("Please enter a name for the group!");
    if (name.contains(u','))
        return TryFormat(Tr("The group name \"%s\" must not contain a comma!"), { name });
    if (name.startsWith(u'-'))
        return TryFormat(Tr("The group name \"%s\" must not start with \"-\"!"), { name });
    return QString();
}

QString GroupListFault(const QStringList& Names)
{
    // The first fault in list order is returned, and each name is compared only with earlier ones,
    // so the duplicate message names the later of the two.
    for (int i = 0; i < Names.size(); ++i) {
        const QString fault = GroupNameFault(Names[i]);
        if (!fault.isEmpty())
            return fault;
        for (int j = 0; j < i; ++j)
            if (Names[j].trimmed().compare(Names[i].trimmed(), Qt::CaseInsensitive) == 0)
                return TryFormat(Tr("Group \"%s\" already exists!"), { Names[i].trimmed() });
    }
    return QString();
}

QString NewGroupName()
{
    return Tr("New group");
}

int AddGroup(TTaskList& Groups, const QString& Name)
{
    TTaskProperties g(Name);
    // Index records the position at the time of appending; ApplyGroupList does not renumber it
    // later.
    g.Index = static_cast<int>(Groups.size());
    Groups.append(g);
    return g.Index;
}

// Groups not named in Order are dropped; each entry of Order must be a valid index into Groups,
// and a missing entry in Names gives an empty name. Example: groups A, B, C with Order {2, 0} and
// Names {"C2", "A"} give C2, A, and B is gone.
void ApplyGroupList(TTaskList& Groups, const QList<int>& Order, const QStringList& Names, int& Index)
{
    TTaskList kept;
    for (int k = 0; k < Order.size(); ++k) {
        kept.append(Groups.at(Order[k]));
        kept.last().Desc = Names.value(k);
    }
    Groups = kept;
    // An Index at or past the new end also becomes 0, not only a negative one.
    if (Groups.isEmpty())
        Index = AddGroup(Groups, NewGroupName());
    else if (Index < 0 || Index >= Groups.size())
        Index = 0;
}

QString GroupListText(const TTaskList& Groups)
{
    QStringList names;
    for (const TTaskProperties& g : Groups)
        names << g.Desc;
    return LinesToCommaText(names);
}

QString GroupSection(int I)
{
    // GroupSection(3) gives "Task03".
    return QStringLiteral("Task") + zeroPad(I);
}

// ---- Reading and writing --------------------------------------------------

void ReadStarterSettings(const TMemIniFile& Ini, const QString& KeepLastTask, TStarterSettings& Settings)
{
    // Top and Left are set only when present, so a missing value stays empty and
    // WriteStarterSettings leaves it out again.
    if (Ini.ValueExists(config, QStringLiteral("Top")))
        Settings.Top = Ini.ReadInteger(config, QStringLiteral("Top"), 0);
    if (Ini.ValueExists(config, QStringLiteral("Left")))
        Settings.Left = Ini.ReadInteger(config, QStringLiteral("Left"), 0);
    Settings.MailData = MailDlg::ReadMailData(Ini);
    Settings.LastTask = KeepLastTask.isEmpty() ? Ini.ReadString(config, QStringLiteral("LastTask"), QString())
                                               : KeepLastTask;
    // LastDir falls back to the folder of LastTask only when LastTask holds a '/'; otherwise the
    // fallback is empty.
    const QString lastTaskDir = Settings.LastTask.contains(u'/') ? ParentDir(Settings.LastTask) : QString();
    Settings.LastDir = Ini.ReadString(config, QStringLiteral("LastDir"), lastTaskDir);

    // Cleared first, so reading into Settings that already hold groups replaces them instead of
    // adding to them.
    Settings.Groups.clear();
    // The groups end at the first section that is not there: a count that
    // promises more (a hand-edited or hostile file) makes no groups of
    // nothing, however large it is.
    const int count
        = SectionsHeld(Ini, Ini.ReadInteger(config, QStringLiteral("TaskCount"), 0), GroupSection);
    for (int i = 0; i < count; ++i) {
        const QString s = GroupSection(i);
        // A group without a Description takes its section name.
        TTaskProperties g(Ini.ReadString(s, QStringLiteral("Description"), s));
        g.AltLogDir = Ini.ReadString(s, QStringLiteral("LogDirectory"), QString());
        g.User = Ini.ReadString(s, QStringLiteral("Username"), QString());
        g.Pwd = DecryptedPasswordText(Ini.ReadString(s, QStringLiteral("Password"), QString()));
        g.PwdPrompt = Ini.ReadBool(s, QStringLiteral("PasswordPrompt"), true);
        g.NoSplash = Ini.ReadBool(s, QStringLiteral("NoSplash"), false);
        // A group written before the key existed played its sound.
        g.PlaySound = Ini.ReadBool(s, QStringLiteral("PlaySound"), true);
        g.ParProc = Ini.ReadBool(s, QStringLiteral("Parallel"), false);
        g.RunAs = Ini.ReadBool(s, QStringLiteral("RunAs"), false);
        g.StartDelay = Ini.ReadInteger(s, QStringLiteral("StartDelay"), 0);
        g.Delay = Ini.ReadInteger(s, QStringLiteral("WaitTime"), 5);
        // The defaults match Reset, so a missing key reads as a fresh group would have it.
        g.Status = Ini.ReadInteger(s, QStringLiteral("StatusWindow"), 1);
        // Only the entries the section holds are read: a missing one is
        // passed by, as an empty one is.
        for (const int j : HeldIndexes(Ini.ReadInteger(s, QStringLiteral("Count"), 0), Ini.ReadSection(s),
                 QStringLiteral("TaskFile"))) {
            QString file = Ini.ReadString(s, QStringLiteral("TaskFile") + zeroPad(j), QString());
            if (file.isEmpty())
                continue;
            // A leading '#' marks an unchecked task and is stripped; an entry that is only "#"
            // becomes empty and is skipped below.
            const bool checked = !file.startsWith(u'#');
            if (!checked)
                file.remove(0, 1);
            // A task that is missing now (its drive unplugged) stays in the
            // group: dropped here, the next write would lose it for good.
            if (!file.isEmpty())
                g.AddTask(file, checked);
        }
        // Index is the group's position in the file.
        g.Index = static_cast<int>(Settings.Groups.size());
        Settings.Groups.append(g);
    }
}

void WriteStarterSettings(TUnicodeIniFile& Ini, TStarterSettings& Settings)
{
    // Other accounts' passwords and the mail password.
    Ini.SetPrivate();
    // "Global" is erased on every write and not written again here.
    Ini.EraseSection(QStringLiteral("Global"));
    Ini.WriteProgramInfo(QStringLiteral("Program"), ProgVersInfo.InternalName);
    Ini.WriteProgramInfo(QStringLiteral("Version"), ProgVersInfo.Version);
    // Top and Left are written only when known, which keeps a missing position missing.
    if (Settings.Top)
        Ini.WriteInteger(config, QStringLiteral("Top"), *Settings.Top);
    if (Settings.Left)
        Ini.WriteInteger(config, QStringLiteral("Left"), *Settings.Left);
    Ini.WriteInteger(config, QStringLiteral("Height"), Settings.Height);
    Ini.WriteInteger(config, QStringLiteral("Width"), Settings.Width);
    MailDlg::WriteMailData(Ini, Settings.MailData);
    Ini.WriteString(config, QStringLiteral("LastTask"), Settings.LastTask);
    Ini.WriteString(config, QStringLiteral("LastDir"), Settings.LastDir);
    // Sections of a longer earlier list, numbered TaskCount and up, are not erased here.
    Ini.WriteInteger(config, QStringLiteral("TaskCount"), static_cast<int>(Settings.Groups.size()));
    for (int i = 0; i < Settings.Groups.size(); ++i) {
        TTaskProperties& g = Settings.Groups[i];
        const QString s = GroupSection(i);
        if (g.Desc.isEmpty())
            g.Desc = s;
        // The section is erased before writing, so TaskFile keys past the new Count from an
        // earlier write do not linger.
        Ini.EraseSection(s);
        Ini.WriteString(s, QStringLiteral("Description"), g.Desc);
        Ini.WriteString(s, QStringLiteral("LogDirectory"), g.AltLogDir);
        Ini.WriteString(s, QStringLiteral("Username"), g.User);
        Ini.WriteString(s, QStringLiteral("Password"), EncryptedPasswordText(g.Pwd));
        Ini.WriteBool(s, QStringLiteral("PasswordPrompt"), g.PwdPrompt);
        Ini.WriteBool(s, QStringLiteral("NoSplash"), g.NoSplash);
        Ini.WriteBool(s, QStringLiteral("PlaySound"), g.PlaySound);
        Ini.WriteBool(s, QStringLiteral("Parallel"), g.ParProc);
        Ini.WriteBool(s, QStringLiteral("RunAs"), g.RunAs);
        Ini.WriteInteger(s, QStringLiteral("StartDelay"), g.StartDelay);
        Ini.WriteInteger(s, QStringLiteral("WaitTime"), g.Delay);
        Ini.WriteInteger(s, QStringLiteral("StatusWindow"), g.Status);
        Ini.WriteInteger(s, QStringLiteral("Count"), static_cast<int>(g.Tasks.size()));
        // Keys run from 00 without gaps, and the '#' for unchecked tasks is what the reader
        // strips.
        for (int j = 0; j < g.Tasks.size(); ++j)
            Ini.WriteString(s, QStringLiteral("TaskFile") + zeroPad(j),
                (g.Tasks[j].Checked ? QString() : QStringLiteral("#")) + g.Tasks[j].FileName);
    }
}
