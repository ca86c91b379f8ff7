/*
 * Turns passwords into the stored texts described in the header and back, and builds the cipher
 * key from a hexadecimal constant kept behind a mutex. EncryptPassword frames the password as a
 * length prefix, the password bytes and random padding, passes the record through TEncryption when
 * a key is given, and writes hexadecimal or Ascii85. DecryptPassword undoes these steps in the
 * opposite order and returns '' at the first step that fails. ExtractCipherKey decodes the
 * constant, XORs every byte with kKeyXor and gathers the key bytes from nibbles. The two QString
 * wrappers rebuild the key from the current constant on each call.
 */
#include "Crypt.h"

#include "AesLib.h"
#include "ExtSysUtils.h"
#include "LangUtils.h"
#include "Streams.h"

#include <QMutex>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace {

// The built-in key constant and the byte the unit combines it with.
const char kDefaultKeyConstant[] = "A10A14EECCFD6422E9E82B55B6FE2F21587973465B8F23FB";
constexpr unsigned char kKeyXor = 0x5A;
constexpr int kCipherBufSize = 4096;
// The PadLen the QString wrappers use: a password of up to 63 bytes becomes a 64-byte record
// before encryption.
constexpr int kStoredPadLen = 64;

// Guards keyConstant. Both accessors read or assign it only under this lock, so a reader never
// sees a value half set by another thread.
QMutex keyLock;
QByteArray keyConstant = QByteArray(kDefaultKeyConstant);

// Gives the value 0..15 of one hexadecimal digit in either letter case, and -1 for any other
// character, which hexToBytes turns into a 0 byte.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Each pair of characters as one byte; a pair that is no hexadecimal
// number gives 0. A lone last character is ignored.
QByteArray hexToBytes(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size() / 2);
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const int hi = hexValue(text[i]);
        const int lo = hexValue(text[i + 1]);
        // Example: "4a" gives 0x4A, and "G1" gives 0.
        out.append(static_cast<char>(hi < 0 || lo < 0 ? 0 : hi * 16 + lo));
    }
    return out;
}

// Builds byte k of the key layout from the nibbles of bytes 2k and 2k+1. For odd k it takes both
// high nibbles, the first byte's on top; for even k it takes both low nibbles, the second byte's
// on top. Example: the pair 0x3C, 0x7E gives 0x37 at an odd k and 0xEC at an even k. The caller
// must keep 2k+1 inside b.
unsigned char nibbleByte(const QByteArray& b, int k)
{
    const auto at = [&](int i) { return static_cast<unsigned char>(b[i]); };
    if (k % 2 == 1)
        return static_cast<unsigned char>((at(2 * k) & 0xF0) | (at(2 * k + 1) >> 4));
    return static_cast<unsigned char>(((at(2 * k + 1) & 0x0F) << 4) | (at(2 * k) & 0x0F));
}

// Standard Ascii85 without delimiters: each 4-byte group becomes five digits '!'..'u', most
// significant first. A last group of n < 4 bytes is padded with zeros and cut to n+1 digits.
QByteArray ascii85Encode(const QByteArray& data)
{
    QByteArray out;
    out.reserve(data.size() * 5 / 4 + 5);
    for (qsizetype i = 0; i < data.size(); i += 4) {
        const int n = static_cast<int>(std::min<qsizetype>(4, data.size() - i));
        std::uint32_t v = 0;
        for (int j = 0; j < 4; ++j)
            v = (v << 8) | (j < n ? static_cast<unsigned char>(data[i + j]) : 0u);
        // Only a full group may shrink to 'z'. A zero tail must keep its n+1 digits so the decoder
        // can tell its length.
        if (n == 4 && v == 0) {
            out.append('z');
            continue;
        }
        char group[5];
        for (int j = 4; j >= 0; --j) {
            group[j] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        out.append(group, n + 1);
    }
    return out;
}

// False for a character outside the alphabet or a group beyond 32 bits.
bool ascii85Decode(const QByteArray& text, QByteArray& out)
{
    out.clear();
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == 'z') {
            out.append(4, '\0');
            ++i;
            continue;
        }
        // A short last group of c characters is padded with 'u', the highest digit, and yields c-1
        // bytes, which undoes the zero padding of ascii85Encode.
        const int c = static_cast<int>(std::min<qsizetype>(5, text.size() - i));
        std::uint64_t v = 0;
        for (int j = 0; j < 5; ++j) {
            const char ch = j < c ? text[i + j] : 'u';
            if (ch < '!' || ch > 'u')
                return false;
            v = v * 85 + static_cast<std::uint64_t>(ch - '!');
        }
        if (v > 0xFFFFFFFFu)
            return false;
        for (int j = 0; j < c - 1; ++j)
            out.append(static_cast<char>((v >> (24 - 8 * j)) & 0xFF));
        i += c;
    }
    return true;
}

} // namespace

QByteArray CipherKeyConstant()
{
    QMutexLocker guard(&keyLock);
    return keyConstant;
}

void SetCipherKeyConstant(const QByteArray& Scrambled)
{
    QMutexLocker guard(&keyLock);
    keyConstant = Scrambled;
}

QByteArray ExtractCipherKey(const QByteArray& Scrambled)
{
    QByteArray b = hexToBytes(Scrambled);
    // Sizes: 48 hex characters give 24 bytes and so at most 11 key bytes. Fewer than 2 decoded
    // bytes, that is fewer than 4 characters, give ''.
    if (b.size() < 2)
        return QByteArray();
    for (char& c : b)
        c = static_cast<char>(static_cast<unsigned char>(c) ^ kKeyXor);
    // Only as many characters as the array holds, whatever the length byte says.
    const int available = static_cast<int>(b.size() / 2) - 1;
    const int n = std::min<int>(nibbleByte(b, 0), available);
    QByteArray key;
    for (int k = 1; k <= n; ++k)
        key.append(static_cast<char>(nibbleByte(b, k)));
    // The decoded and XORed bytes are wiped before returning; only the gathered key leaves the
    // function.
    OPENSSL_cleanse(b.data(), static_cast<size_t>(b.size()));
    return key;
}

QByteArray EncryptPassword(const QByteArray& Key, const QByteArray& Password, int PadLen, bool Hex)
{
    if (Password.isEmpty())
        return QByteArray();
    if (Password.size() > kMaxStoredPasswordBytes)
        throw EWriteError(
            TryFormat(Tr("A password of %d bytes cannot be stored whole; at most %d bytes fit."),
                { int(Password.size()), kMaxStoredPasswordBytes }));
    const auto failed = [] { return EWriteError(Tr("The password could not be encrypted for storing.")); };
    // Whole, never cut: the length prefix holds up to 8191 bytes, and a cut
    // would store a different password (or half a UTF-8 character).
    const QByteArray& pwd = Password;
    const int len = static_cast<int>(pwd.size());
    QByteArray record;
    // The short prefix covers 1..222 bytes as one byte len+33 (33..255); e.g. 10 bytes give 43.
    // Longer passwords take two bytes, the first holding the top five bits (at most 31), which
    // DecryptPassword recognises as 32 or less. Example: 300 gives 0x01, 0x2C.
    if (len <= 222) {
        record.append(static_cast<char>(len + 33));
    } else {
        record.append(static_cast<char>((len & 0x1F00) >> 8));
        record.append(static_cast<char>(len & 0xFF));
    }
    record.append(pwd);
    // Padding fills the record to PadLen bytes. With PadLen 64, a 10-byte password gets 64-1-10 =
    // 53 random characters in '!'..'`' (33 plus six random bits). A password of PadLen-1 bytes or
    // more gets none.
    const int padCount = std::max(0, PadLen - 1 - len);
    if (padCount > 0) {
        QByteArray rnd(padCount, 0);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(rnd.data()), padCount) != 1)
            throw failed();
        for (char c : rnd)
            record.append(static_cast<char>(33 + (static_cast<unsigned char>(c) & 63)));
    }
    QByteArray bytes = record;
    // Only a non-empty key encrypts. The plain record is wiped on the failure path before the
    // exception leaves, and after a successful run.
    if (!Key.isEmpty()) {
        TEncryption enc(Key, 0, kCipherBufSize);
        TMemoryStream src(record);
        TMemoryStream dst;
        if (!enc.EncryptStream(src, dst, false)) {
            OPENSSL_cleanse(record.data(), static_cast<size_t>(record.size()));
            throw failed();
        }
        bytes = dst.Data();
    }
    OPENSSL_cleanse(record.data(), static_cast<size_t>(record.size()));
    // Both forms are plain ASCII, which the QString wrappers rely on when they go through Latin-1.
    return Hex ? bytes.toHex().toUpper() : ascii85Encode(bytes);
}

QByteArray DecryptPassword(const QByteArray& Key, const QByteArray& Text, bool Hex)
{
    if (Text.isEmpty())
        return QByteArray();
    QByteArray bytes;
    // Hexadecimal text is not checked (bad pairs become 0 bytes); only Ascii85 text can be refused
    // at this step.
    if (Hex)
        bytes = hexToBytes(Text);
    else if (!ascii85Decode(Text, bytes))
        return QByteArray();
    QByteArray record = bytes;
    if (!Key.isEmpty()) {
        TEncryption enc(Key, 0, kCipherBufSize);
        TMemoryStream src(bytes);
        TMemoryStream dst;
        if (!enc.DecryptStream(src, &dst, bytes.size(), false))
            return QByteArray();
        record = dst.Data();
    }
    if (record.isEmpty())
        return QByteArray();
    const auto at = [&](int i) { return static_cast<unsigned char>(record[i]); };
    int len;
    int start;
    // A first byte above 32 is the short prefix (43 means 10 bytes). Otherwise two bytes are read
    // big-endian, e.g. 0x01, 0x2C mean 300.
    if (at(0) > 32) {
        len = at(0) - 33;
        start = 1;
    } else {
        if (record.size() < 2)
            return QByteArray();
        len = at(0) * 256 + at(1);
        start = 2;
    }
    // Refuses a prefix that claims more bytes than the record holds. The padding after the
    // password is left out by mid.
    if (start + len > record.size())
        return QByteArray();
    const QByteArray result = record.mid(start, len);
    OPENSSL_cleanse(record.data(), static_cast<size_t>(record.size()));
    return result;
}

QString EncryptedPasswordText(const QString& Password)
{
    // The key is rebuilt from the current constant here, so a SetCipherKeyConstant made earlier
    // applies to this call.
    const QByteArray key = ExtractCipherKey(CipherKeyConstant());
    return QString::fromLatin1(EncryptPassword(key, PasswordToAnsi(Password), kStoredPadLen));
}

QString DecryptedPasswordText(const QString& Text)
{
    const QByteArray key = ExtractCipherKey(CipherKeyConstant());
    return AnsiToPassword(DecryptPassword(key, Text.toLatin1()));
}
