/*
 * Encrypts and decrypts streams with a password. TCrypt uses PBKDF2-HMAC-SHA1 on a salt to derive
 * an AES key, an HMAC-SHA1 key and a two-byte password verifier; it then XORs data with an AES
 * counter keystream and authenticates the cipher text. TEncryption frames a stream as salt plus
 * verifier, then cipher text, then a ten-byte code. It handles a stream whole through
 * EncryptStreamEx and DecryptStreamEx, or piece by piece through TDecryptStream, which decrypts on
 * demand and allows limited steps back. Every path calls InitStream, via WriteHeader or
 * ReadHeader, before Transform, and feeds each cipher byte to the MAC once, in order, before
 * AuthFinal.
 */
#include "AesLib.h"

#include "StringUtils.h"

#include "SyncObjs.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <endian.h>

namespace {

// The PBKDF2 iteration count. A different value derives different keys, so streams written before
// could no longer be decrypted.
constexpr int kIterations = 1000;
// Only the first 128 password bytes are used.
constexpr int kMaxPassword = 128;
// Counter blocks encrypted in one call: enough to keep the AES pipeline busy.
constexpr std::size_t kStreamBlocks = 512;

} // namespace

// Per-object OpenSSL state: the keyed ECB context that makes the keystream, the HMAC and its
// context, and a keystream buffer in which KsPos is the next unused byte and KsLen the valid
// length.
struct TFCryptContext {
    struct CipherCtxFree {
        void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    };
    struct MacFree {
        void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
    };
    struct MacCtxFree {
        void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
    };

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> Aes { EVP_CIPHER_CTX_new() };
    std::unique_ptr<EVP_MAC, MacFree> Mac { EVP_MAC_fetch(nullptr, "HMAC", nullptr) };
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> MacCtx;
    // The last counter value used; the first block gets 1 because Transform increments before use.
    std::uint64_t Counter = 0;
    std::uint8_t Counters[kStreamBlocks * 16];
    std::uint8_t KeyStream[kStreamBlocks * 16];
    std::size_t KsPos = 0;
    std::size_t KsLen = 0;

    ~TFCryptContext()
    {
        OPENSSL_cleanse(KeyStream, sizeof KeyStream);
        OPENSSL_cleanse(&Counter, sizeof Counter);
    }
};

TCrypt::TCrypt(const QByteArray& Password, int AMode, int ABufSize)
    : FCryptCtx(std::make_unique<TFCryptContext>())
    , FPwd(Password.left(kMaxPassword))
    , CBufSize(static_cast<std::uint32_t>(std::max(1, ABufSize)))
    , CBuffer(CBufSize)
{
    SetKeyMode(AMode);
    FFixedKey = true;
    FEvent = nullptr;
}

TCrypt::~TCrypt()
{
    if (!FPwd.isEmpty())
        OPENSSL_cleanse(FPwd.data(), static_cast<size_t>(FPwd.size()));
    if (!CBuffer.empty())
        OPENSSL_cleanse(CBuffer.data(), CBuffer.size());
}

// Values 1 to 3 are taken as given. Any other value picks a mode by password length: 20 bytes give
// 1, 40 give 2, and 48 or more give 3.
void TCrypt::SetKeyMode(int Value)
{
    if (Value >= 1 && Value <= 3) {
        FMode = Value;
        return;
    }
    const int len = static_cast<int>(FPwd.size());
    FMode = len < 32 ? 1 : len >= 48 ? 3 : 2;
    FFixedKey = false;
}

int TCrypt::GetHeaderSize() const
{
    return SaltLength() + 2;
}

bool TCrypt::InitStream(const std::uint8_t* Salt, std::uint8_t Verifier[2])
{
    TFCryptContext& c = *FCryptCtx;
    // The key length in bytes: 16, 24 or 32 for modes 1 to 3.
    const int keyLen = 8 + 8 * FMode;
    std::uint8_t derived[66];
    // One PBKDF2 output is split three ways. For mode 1, bytes 0 to 15 key AES, bytes 16 to 31 key
    // the HMAC, and bytes 32 and 33 are the verifier; mode 3 fills all 66 bytes of derived.
    const int outLen = 2 * keyLen + 2;
    bool ok = c.Aes && c.Mac
        && PKCS5_PBKDF2_HMAC(FPwd.constData(), static_cast<int>(FPwd.size()), Salt, SaltLength(), kIterations,
               EVP_sha1(), outLen, derived)
            == 1;
    if (ok) {
        // ECB without padding only encrypts the counter blocks; Transform builds the counter mode
        // on top of it.
        const EVP_CIPHER* cipher = FMode == 1 ? EVP_aes_128_ecb()
            : FMode == 2                      ? EVP_aes_192_ecb()
                                              : EVP_aes_256_ecb();
        ok = EVP_EncryptInit_ex(c.Aes.get(), cipher, nullptr, derived, nullptr) == 1
            && EVP_CIPHER_CTX_set_padding(c.Aes.get(), 0) == 1;
    }
    if (ok) {
        c.MacCtx.reset(EVP_MAC_CTX_new(c.Mac.get()));
        char digest[] = "SHA1";
        const OSSL_PARAM params[] = { OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
            OSSL_PARAM_construct_end() };
        ok = c.MacCtx
            && EVP_MAC_init(c.MacCtx.get(), derived + keyLen, static_cast<size_t>(keyLen), params) == 1;
    }
    if (ok) {
        Verifier[0] = derived[2 * keyLen];
        Verifier[1] = derived[2 * keyLen + 1];
    }
    // The counter and keystream are reset even on failure, so a fresh stream starts at counter 1.
    c.Counter = 0;
    c.KsPos = c.KsLen = 0;
    OPENSSL_cleanse(derived, sizeof derived);
    return ok;
}

void TCrypt::Transform(std::uint8_t* Data, std::size_t Len)
{
    TFCryptContext& c = *FCryptCtx;
    while (Len > 0) {
        if (c.KsPos == c.KsLen) {
            // Only as many counter blocks as the data still need, at most a buffer full.
            const std::size_t blocks = std::min(kStreamBlocks, (Len + 15) / 16);
            for (std::size_t i = 0; i < blocks; ++i) {
                // Each 16-byte counter block holds the counter in little-endian order in its first
                // 8 bytes and zeros in the rest.
                const std::uint64_t le = htole64(++c.Counter);
                std::memcpy(c.Counters + 16 * i, &le, 8);
                std::memset(c.Counters + 16 * i + 8, 0, 8);
            }
            int outl = 0;
            if (EVP_EncryptUpdate(c.Aes.get(), c.KeyStream, &outl, c.Counters, static_cast<int>(blocks * 16))
                != 1)
                std::memset(c.KeyStream, 0, blocks * 16); // cannot happen with a keyed ECB context
            c.KsPos = 0;
            c.KsLen = blocks * 16;
        }
        const std::size_t n = std::min(Len, c.KsLen - c.KsPos);
        const std::uint8_t* ks = c.KeyStream + c.KsPos;
        for (std::size_t i = 0; i < n; ++i)
            Data[i] ^= ks[i];
        Data += n;
        Len -= n;
        c.KsPos += n;
    }
}

void TCrypt::AuthUpdate(const std::uint8_t* Data, std::size_t Len)
{
    // Nothing is added when the MAC was never initialised or there is no data.
    if (FCryptCtx->MacCtx && Len > 0)
        EVP_MAC_update(FCryptCtx->MacCtx.get(), Data, Len);
}

bool TCrypt::AuthFinal(std::uint8_t Code[10])
{
    std::uint8_t full[EVP_MAX_MD_SIZE];
    size_t len = 0;
    if (!FCryptCtx->MacCtx || EVP_MAC_final(FCryptCtx->MacCtx.get(), full, &len, sizeof full) != 1
        || len < 10)
        return false;
    // The code is the first 10 bytes of the HMAC-SHA1 result.
    std::memcpy(Code, full, 10);
    return true;
}

TEncryption::TEncryption(const QByteArray& Password, int AMode, int ABufSize)
    : TCrypt(Password, AMode, ABufSize)
{
    OnProgress = nullptr;
}

bool TEncryption::WriteHeader(TStream& sDest)
{
    std::uint8_t header[18];
    const int saltLen = SaltLength();
    // The random salt goes first in header, and InitStream writes the verifier right behind it.
    if (RAND_bytes(header, saltLen) != 1 || !InitStream(header, header + saltLen))
        return false;
    try {
        sDest.WriteBuffer(header, saltLen + 2);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TEncryption::EncryptBlock(void* Buffer, std::uint32_t BLen)
{
    auto* p = static_cast<std::uint8_t*>(Buffer);
    Transform(p, BLen);
    // The MAC covers the cipher text, so encryption comes first and authentication second.
    AuthUpdate(p, BLen);
}

bool TEncryption::WriteTrailer(TStream& sDest)
{
    std::uint8_t code[10];
    if (!AuthFinal(code))
        return false;
    try {
        sDest.WriteBuffer(code, sizeof code);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TEncryption::ReadHeader(TStream& sSource)
{
    std::uint8_t header[18];
    const int saltLen = SaltLength();
    try {
        sSource.ReadBuffer(header, saltLen + 2);
    } catch (const std::exception&) {
        return false;
    }
    std::uint8_t verifier[2];
    // A wrong password is rejected here when the two verifier bytes differ. If they happen to
    // match, the trailer code still fails, because the HMAC key differs too.
    return InitStream(header, verifier) && verifier[0] == header[saltLen]
        && verifier[1] == header[saltLen + 1];
}

void TEncryption::DecryptBlock(void* Buffer, std::uint32_t BLen)
{
    auto* p = static_cast<std::uint8_t*>(Buffer);
    // Authentication comes first, while the buffer still holds cipher text, and decryption second;
    // in the other order the trailer check would fail.
    AuthUpdate(p, BLen);
    Transform(p, BLen);
}

bool TEncryption::ReadTrailer(TStream& sSource)
{
    std::uint8_t stored[10];
    std::uint8_t computed[10];
    try {
        sSource.ReadBuffer(stored, sizeof stored);
    } catch (const std::exception&) {
        return false;
    }
    // CRYPTO_memcmp takes the same time wherever the codes differ.
    return AuthFinal(computed) && CRYPTO_memcmp(stored, computed, sizeof stored) == 0;
}

void TEncryption::WaitIfPaused()
{
    // Waits on FEvent, when one is set, before each buffer.
    if (FEvent)
        FEvent->WaitFor();
}

TOpResult TEncryption::EncryptStreamEx(
    TStream& sSource, TStream& sDest, bool SpeedLimit, const TStatusEvent& CancelEncryption)
{
    if (!WriteHeader(sDest))
        return orError;
    std::int64_t count = 0;
    // Reads whole buffers until one comes short. With a 4096-byte buffer, 10000 bytes are read as
    // 4096, 4096 and 1808; 8192 bytes end with a final empty read, and an empty source still gets
    // a header and a trailer.
    for (;;) {
        WaitIfPaused();
        std::int64_t n = 0;
        try {
            n = sSource.Read(CBuffer.data(), CBufSize);
            count += n;
            if (OnProgress)
                OnProgress(acEncrypt, count, SpeedLimit);
            EncryptBlock(CBuffer.data(), static_cast<std::uint32_t>(n));
            sDest.WriteBuffer(CBuffer.data(), n);
        } catch (const std::exception&) {
            return orError;
        }
        // A cancel after a chunk leaves the destination without a trailer.
        if (CancelEncryption && CancelEncryption())
            return orUserBreak;
        if (n < static_cast<std::int64_t>(CBufSize))
            break;
    }
    return WriteTrailer(sDest) ? orOk : orError;
}

bool TEncryption::EncryptStream(TStream& sSource, TStream& sDest, bool SpeedLimit)
{
    return EncryptStreamEx(sSource, sDest, SpeedLimit) == orOk;
}

TOpResult TEncryption::DecryptStreamEx(TStream& sSource, TStream* sDest, std::int64_t SLength,
    bool SpeedLimit, const TStatusEvent& CancelDecryption)
{
    // A length that cannot even hold header and trailer is no stream of ours.
    if (SLength < GetHeaderSize() + GetTrailerSize())
        return orError;
    if (!ReadHeader(sSource))
        return orError;
    // remaining counts the cipher bytes between header and trailer, so the reads never run into
    // the trailer.
    std::int64_t remaining = SLength - GetHeaderSize() - GetTrailerSize();
    std::int64_t count = 0;
    for (;;) {
        WaitIfPaused();
        std::int64_t n = 0;
        try {
            n = sSource.Read(CBuffer.data(), std::min<std::int64_t>(remaining, CBufSize));
            count += n;
            if (OnProgress)
                OnProgress(acDecrypt, count, SpeedLimit);
            DecryptBlock(CBuffer.data(), static_cast<std::uint32_t>(n));
            if (n > 0) {
                // With a null sDest the stream is only checked, and every byte is still
                // authenticated.
                if (sDest)
                    sDest->WriteBuffer(CBuffer.data(), n);
                remaining -= n;
            }
        } catch (const std::exception&) {
            return orError;
        }
        if (CancelDecryption && CancelDecryption())
            return orUserBreak;
        // A source that ends before the payload does is an error, not an end.
        if (n == 0 && remaining > 0)
            return orError;
        if (remaining == 0)
            break;
    }
    return ReadTrailer(sSource) ? orOk : orError;
}

bool TEncryption::DecryptStream(TStream& sSource, TStream* sDest, std::int64_t SLength, bool SpeedLimit)
{
    return DecryptStreamEx(sSource, sDest, SLength, SpeedLimit) == orOk;
}

namespace {

// What a reader may step back by: more than an inflater reads ahead.
constexpr std::int64_t kKeepBack = 0x40000;

} // namespace

TDecryptStream::TDecryptStream(TEncryption& Crypt, TStream& Source, std::int64_t SLength, bool SpeedLimit)
    : FCrypt(Crypt)
    , FSource(Source)
    , FLength(SLength)
    , FSpeedLimit(SpeedLimit)
{
}

TDecryptStream::~TDecryptStream()
{
    if (!FKeep.empty())
        OPENSSL_cleanse(FKeep.data(), FKeep.size());
}

// Must run before the first Read. It reads and checks the header and sets the plain size, the
// payload length between header and trailer.
bool TDecryptStream::Start()
{
    FPlainSize = FLength - FCrypt.GetHeaderSize() - FCrypt.GetTrailerSize();
    return FPlainSize >= 0 && FCrypt.ReadHeader(FSource);
}

// Reads the next buffer at FDone and decrypts it in CBuffer, the same buffer EncryptStreamEx and
// DecryptStreamEx use. Returns false at the payload end or when the source gives nothing.
bool TDecryptStream::Refill()
{
    const std::int64_t remaining = FPlainSize - FDone;
    if (remaining <= 0)
        return false;
    FCrypt.WaitIfPaused();
    // The end of the block that goes stays at hand for a step back.
    if (FBlockLen > 0) {
        const std::int64_t keep = std::min(FBlockLen, kKeepBack);
        // Copied before the read overwrites CBuffer. For example, after a 1,000,000-byte block
        // starting at 0, the last 262,144 bytes are kept and FKeepStart is 737,856.
        FKeep.assign(FCrypt.CBuffer.data() + (FBlockLen - keep), FCrypt.CBuffer.data() + FBlockLen);
        FKeepStart = FBlockStart + FBlockLen - keep;
    }
    const std::int64_t n = std::min<std::int64_t>(remaining, FCrypt.CBufSize);
    const std::int64_t got = FSource.Read(FCrypt.CBuffer.data(), n);
    if (got <= 0)
        return false;
    FCrypt.DecryptBlock(FCrypt.CBuffer.data(), static_cast<std::uint32_t>(got));
    FBlockStart = FDone;
    FBlockLen = got;
    FDone += got;
    if (FCrypt.OnProgress)
        FCrypt.OnProgress(acDecrypt, FDone, FSpeedLimit);
    return true;
}

std::int64_t TDecryptStream::Read(void* Buffer, std::int64_t Count)
{
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int64_t done = 0;
    while (done < Count) {
        if (FPos < FBlockStart) {
            // Bytes stepped back over lie in the kept end of the block before.
            const std::int64_t from = FPos - FKeepStart;
            const std::int64_t n = std::min(Count - done, FBlockStart - FPos);
            std::memcpy(out + done, FKeep.data() + from, static_cast<std::size_t>(n));
            done += n;
            FPos += n;
            continue;
        }
        // At the end of the current block a new one is decrypted; at the payload end, Read returns
        // fewer bytes than Count.
        if (FPos >= FBlockStart + FBlockLen && !Refill())
            break;
        const std::int64_t n = std::min(Count - done, FBlockStart + FBlockLen - FPos);
        std::memcpy(out + done, FCrypt.CBuffer.data() + (FPos - FBlockStart), static_cast<std::size_t>(n));
        done += n;
        FPos += n;
    }
    return done;
}

std::int64_t TDecryptStream::Write(const void*, std::int64_t)
{
    // The view is read-only: every write throws.
    throw EStreamWriteError(QStringLiteral("The decrypted stream cannot be written"), EBADF);
}

std::int64_t TDecryptStream::Seek(std::int64_t Offset, TSeekOrigin Origin)
{
    // soEnd counts from the plain size, not from the encrypted length.
    const std::int64_t target = Origin == soBeginning ? Offset
        : Origin == soCurrent                         ? FPos + Offset
                                                      : FPlainSize + Offset;
    // The earliest reachable position: the start of the kept tail of the previous block, or the
    // current block's start when nothing is kept.
    const std::int64_t back = FBlockLen > 0 && !FKeep.empty() ? FKeepStart : FBlockStart;
    if (target < back || target > FPlainSize)
        throw EStreamError(QStringLiteral("Position outside the decrypted data"), EINVAL);
    // A forward target is reached by reading in 4096-byte steps, which decrypts new blocks as
    // needed, since the MAC must see each byte in order.
    if (target > FPos) {
        std::uint8_t scratch[4096];
        while (FPos < target) {
            const std::int64_t n = std::min<std::int64_t>(target - FPos, sizeof scratch);
            if (Read(scratch, n) != n)
                throw EStreamError(QStringLiteral("Position outside the decrypted data"), EINVAL);
        }
    }
    FPos = target;
    return FPos;
}

TOpResult TDecryptStream::Finish(const TStatusEvent& Cancel)
{
    // The rest is only authenticated; its plain text is not needed.
    while (FDone < FPlainSize) {
        FCrypt.WaitIfPaused();
        const std::int64_t n = std::min<std::int64_t>(FPlainSize - FDone, FCrypt.CBufSize);
        std::int64_t got = 0;
        try {
            got = FSource.Read(FCrypt.CBuffer.data(), n);
        } catch (const std::exception&) {
            return orError;
        }
        if (got <= 0)
            return orError;
        FCrypt.AuthUpdate(FCrypt.CBuffer.data(), static_cast<std::size_t>(got));
        FDone += got;
        // The buffer now holds cipher text, and FBlockLen 0 keeps Read from serving it as plain
        // text.
        FBlockLen = 0;
        if (FCrypt.OnProgress)
            FCrypt.OnProgress(acDecrypt, FDone, FSpeedLimit);
        if (Cancel && Cancel())
            return orUserBreak;
    }
    // orOk only when the stored code matches the one computed over all cipher bytes.
    return FCrypt.ReadTrailer(FSource) ? orOk : orError;
}

int PasswordKeyMode(const QByteArray& Pwd)
{
    if (Pwd.isEmpty())
        return 0;
    // Gives only 0, 1 or 3: an empty password gives 0, 10 bytes give 1, and 20 bytes give 3.
    return Pwd.size() < 16 ? 1 : 3;
}
