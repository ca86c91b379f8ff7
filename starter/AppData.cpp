/*
 * Reads and writes the application dialog's section of the settings file, and starts a chosen
 * command line under another account. Positions are optional so that a missing key stays distinct
 * from zero: readInt returns nothing for an absent key, and writeInt skips an unset one.
 * SaveAppSettings removes all history keys before writing the new list. StartApplication turns the
 * host's process errors into a message and returns an empty string on success.
 */
#include "AppData.h"

#include "CommandLine.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "LangUtils.h"
#include "ListUtils.h"
#include "StarterRun.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

namespace {

const QString HistoryPrefix = QStringLiteral("App");

// Checked first because ReadInteger would return its default of 0 for an absent key, and 0 is a
// valid coordinate.
std::optional<int> readInt(const TMemIniFile& Ini, const QString& Section, const QString& Key)
{
    if (!Ini.ValueExists(Section, Key))
        return std::nullopt;
    return Ini.ReadInteger(Section, Key, 0);
}

void writeInt(TMemIniFile& Ini, const QString& Section, const QString& Key, const std::optional<int>& Value)
{
    if (Value)
        Ini.WriteInteger(Section, Key, *Value);
}

} // namespace

TAppSettings LoadAppSettings(const QString& IniName, const QString& Section)
{
    TAppSettings s;
    const auto ini = TUnicodeIniFile::CreateForRead(IniName);
    s.Top = readInt(*ini, Section, QStringLiteral("Top"));
    s.Left = readInt(*ini, Section, QStringLiteral("Left"));
    s.Height = readInt(*ini, Section, QStringLiteral("Height"));
    s.Width = readInt(*ini, Section, QStringLiteral("Width"));
    s.FileManager = ini->ReadString(Section, QStringLiteral("FileManager"), QString());
    s.Application = ini->ReadString(Section, QStringLiteral("Application"), QString());
    LoadHistory(IniName, Section, HistoryPrefix, s.History, false);
    return s;
}

void SaveAppSettings(const QString& IniName, const QString& Section, const TAppSettings& Settings)
{
    const auto ini = TUnicodeIniFile::CreateForWrite(IniName, false);
    writeInt(*ini, Section, QStringLiteral("Top"), Settings.Top);
    writeInt(*ini, Section, QStringLiteral("Left"), Settings.Left);
    writeInt(*ini, Section, QStringLiteral("Height"), Settings.Height);
    writeInt(*ini, Section, QStringLiteral("Width"), Settings.Width);
    ini->WriteString(Section, QStringLiteral("FileManager"), Settings.FileManager);
    ini->WriteString(Section, QStringLiteral("Application"), Settings.Application);
    // The history replaces the one read: an entry left over from a longer
    // one would come back as a duplicate. Other keys of the section stay.
    for (const QString& key : ini->ReadSection(Section)) {
        bool number = false;
        // A key counts as history only when the rest after the prefix is a number: "App3" is
        // deleted, while "Application" (rest "lication") and a bare "App" stay.
        if (key.startsWith(HistoryPrefix, Qt::CaseInsensitive))
            key.mid(HistoryPrefix.size()).toInt(&number);
        if (number)
            ini->DeleteKey(Section, key);
    }
    WriteHistory(*ini, Section, HistoryPrefix, false, Settings.History, DefaultHistoryCount, false);
    ini->UpdateFile();
}

QString ProgramOfCommandLine(const QString& CommandLine)
{
    // An empty command line splits into no arguments, and value(0) then gives an empty string.
    return SplitCommandLine(CommandLine).value(0);
}

bool ProgramExists(const QString& CommandLine)
{
    const QString program = ProgramOfCommandLine(CommandLine);
    if (program.isEmpty())
        return false;
    // A bare name is looked up on the search path; anything with a slash is checked as a path by
    // IsFileName.
    if (!program.contains(u'/'))
        return !QStandardPaths::findExecutable(program).isEmpty();
    return IsFileName(program);
}

QString StartApplication(IStarterHost& Host, const QString& User, const QString& Password, const QString& App)
{
    const QStringList args = SplitCommandLine(App);
    QString name, domain;
    SplitAccount(User, name, domain);
    try {
        // An empty command line is reported as a missing file through the same catch, so the
        // caller always gets a message.
        if (args.isEmpty())
            throw EProcessError(SystemErrorMessage(ENOENT), ENOENT);
        // The program goes on alone, in a session of its own: the end of
        // LvStarter (Ctrl+C in its terminal) is not its end. It is reaped
        // when it ends.
        Host.StartAsUser(name, domain, Password, args, true).Release();
        return QString();
    } catch (const EProcessError& e) {
        // Only EProcessError becomes a message; any other exception leaves this function.
        return TryFormat(Tr("Error starting application: %s"), { ExceptionMessage(e) });
    }
}
