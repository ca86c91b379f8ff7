// The zip reader: the directory, then every entry into memory, with the
// seeds' password for encrypted entries and names.
#include "FuzzSupport.h"
#include "ZipRead.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    const QString path = FuzzFile(Data, Size, QStringLiteral("fuzz.zip"));
    try {
        TZipRead zip(path, FuzzPassword(), 0, 0x10000);
        try {
            zip.ReadDirectory();
        } catch (const EZipError&) {
        }
        for (const auto& entry : zip.Directory()) {
            TMemoryStream out;
            try {
                zip.ExtractToStream(entry.first, out);
            } catch (const EZipError&) {
            }
        }
    } catch (const EZipError&) {
    }
    return 0;
}
