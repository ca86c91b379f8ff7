// The settings-file reader: any bytes as a settings file, read and looked
// through as the programs read theirs.
#include "FuzzSupport.h"
#include "IniFileUtils.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const QString path = FuzzFile(Data, Size, QStringLiteral("fuzz.ini"));
    auto ini = TUnicodeIniFile::CreateForRead(path);
    for (const QString& section : ini->ReadSections()) {
        for (const QString& key : ini->ReadSection(section)) {
            ini->ReadString(section, key, QString());
            ini->ReadInteger(section, key, 0);
            ini->ReadInt64(section, key, 0);
        }
        ini->ReadSectionValues(section);
    }
    ini->FileContent();
    return 0;
}
