// The widget-free part of HListBox.h: history sections of settings files.
#include "HListBox.h"

#include "FileNames.h"
#include "IniFileUtils.h"

#include <QFileInfo>

namespace {

// Keeps a numbered list of entries in one section of an in-memory settings file, under the keys
// History0, History1 and so on. An entry that is a single space is stored as "?", and reading
// turns a stored "?" back into a space. OpenIniForUpdate opens the file; a file that is new gets
// an encoding first.
const QString historyKey = QStringLiteral("History");
const QString blankEntry = QStringLiteral(" ");
const QString blankStored = QStringLiteral("?");

QString key(int Index)
{
    return historyKey + QString::number(Index);
}

} // namespace

std::unique_ptr<TMemIniFile> OpenIniForUpdate(const QString& IniName)
{
    // Checked before the object is built, so only a file that was absent at that point gets
    // UTF-16LE and the Encoding entry.
    const bool existed = NameExists(IniName);
    auto ini = std::make_unique<TMemIniFile>(IniName);
    if (!existed) {
        ini->SetEncoding(TIniEncoding::Utf16LE);
        ini->WriteString(QStringLiteral("Unicode"), QStringLiteral("Encoding"), QStringLiteral("UTF-16LE"));
    }
    return ini;
}

QStringList ReadHistoryEntries(const TMemIniFile& IniFile, const QString& IniSection, int MaxLen)
{
    QStringList entries;
    // Reads the keys 0 to MaxLen-1 and skips empty or missing values, so a gap does not end the
    // read and the result can be shorter than MaxLen.
    for (int i = 0; i < MaxLen; ++i) {
        QString s = IniFile.ReadString(IniSection, key(i), QString());
        if (s == blankStored)
            s = blankEntry;
        if (!s.isEmpty())
            entries << s;
    }
    return entries;
}

void WriteHistoryEntries(
    TMemIniFile& IniFile, const QString& IniSection, const QStringList& Entries, bool Erase)
{
    // Without Erase, keys beyond Entries.size() that a longer earlier list left behind stay in the
    // section.
    if (Erase)
        IniFile.EraseSection(IniSection);
    for (int i = 0; i < Entries.size(); ++i)
        IniFile.WriteString(IniSection, key(i), Entries[i] == blankEntry ? blankStored : Entries[i]);
}
