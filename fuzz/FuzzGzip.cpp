// The gzip header reader, on the bytes as they come.
#include "GzUtils.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    TMemoryStream s(QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
    QString name;
    std::uint32_t time = 0;
    int encMode = 0;
    std::int64_t csize = 0, usize = 0;
    bool known = false;
    ReadGzHeaderEx(s, name, time, encMode, csize, usize, known);
    return 0;
}
