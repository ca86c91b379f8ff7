// The reader of encrypted single files: the header, then the AES stream
// decrypted with the seeds' password.
#include "AesLib.h"
#include "EncUtils.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    TMemoryStream s(QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
    std::uint8_t keyMode = 0;
    TEncHeader header;
    if (!ReadEncHeader(s, keyMode, header))
        return 0;
    TEncryption& crypt = FuzzDecryption();
    if (keyMode >= 1 && keyMode <= 3)
        crypt.SetKeyMode(keyMode);
    TMemoryStream plain;
    crypt.DecryptStream(s, &plain, s.Size() - s.Position(), false);
    return 0;
}
