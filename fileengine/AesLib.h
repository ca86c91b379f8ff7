#pragma once
// Password-based AES encryption of byte streams in the zip AES format:
// salt, 2-byte password verifier, AES-CTR ciphertext (little-endian counter
// from 1), first 10 bytes of HMAC-SHA1 over the ciphertext. Keys come from
// PBKDF2-HMAC-SHA1 with 1000 iterations.
#include "CBFunctions.h"
#include "Streams.h"
#include "StringUtils.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class TEvent;

enum TOpResult { orOk, orError, orUserBreak };

// The key, the counter, the key stream and the authentication state of one
// stream; kept apart so the header stays free of OpenSSL.
struct TFCryptContext;

class TCrypt {
public:
    // Keeps the first 128 bytes of Password; AMode 1..3 fixes the key size
    // (128, 192, 256 bits), any other value chooses it from the password length.
    TCrypt(const QByteArray& Password, int AMode, int ABufSize);
    virtual ~TCrypt();
    TCrypt(const TCrypt&) = delete;
    TCrypt& operator=(const TCrypt&) = delete;

    int KeyMode() const { return FMode; }
    void SetKeyMode(int Value);
    bool FixedKey() const { return FFixedKey; }
    // Salt + verifier: 10, 14 or 18 bytes.
    int GetHeaderSize() const;
    int GetTrailerSize() const { return 10; }

protected:
    int SaltLength() const { return 4 + 4 * FMode; }
    // Derives the keys from the password and Salt, resets counter and
    // authentication and gives the 2 verifier bytes; false when the
    // cryptography library fails.
    bool InitStream(const std::uint8_t* Salt, std::uint8_t Verifier[2]);
    // Counter-mode transform in place; the key-stream position carries over.
    void Transform(std::uint8_t* Data, std::size_t Len);
    void AuthUpdate(const std::uint8_t* Data, std::size_t Len);
    // The first 10 bytes of the authentication code.
    bool AuthFinal(std::uint8_t Code[10]);

    int FMode = 1;
    bool FFixedKey = false;
    std::unique_ptr<TFCryptContext> FCryptCtx;
    QByteArray FPwd;
    std::uint32_t CBufSize;
    std::vector<std::uint8_t> CBuffer;
    TEvent* FEvent = nullptr;
};

class TDecryptStream;

class TEncryption : public TCrypt {
public:
    TEncryption(const QByteArray& Password, int AMode, int ABufSize);

    bool WriteHeader(TStream& sDest);
    void EncryptBlock(void* Buffer, std::uint32_t BLen);
    bool WriteTrailer(TStream& sDest);
    // False for a wrong password (verifier) or a header that cannot be read.
    bool ReadHeader(TStream& sSource);
    void DecryptBlock(void* Buffer, std::uint32_t BLen);
    // True only when all 10 stored code bytes are present and match.
    bool ReadTrailer(TStream& sSource);

    // Encrypts sSource from its position to its end and appends the whole
    // stream to sDest.
    TOpResult EncryptStreamEx(
        TStream& sSource, TStream& sDest, bool SpeedLimit, const TStatusEvent& CancelEncryption = {});
    bool EncryptStream(TStream& sSource, TStream& sDest, bool SpeedLimit);
    // Decrypts one stream of SLength bytes (header, data and trailer) from the
    // position of sSource; the plain data go to sDest, or nowhere when it is
    // null (a check of password and authentication only). Data are written
    // before the authentication code is known: on orError they are corrupt.
    TOpResult DecryptStreamEx(TStream& sSource, TStream* sDest, std::int64_t SLength, bool SpeedLimit,
        const TStatusEvent& CancelDecryption = {});
    bool DecryptStream(TStream& sSource, TStream* sDest, std::int64_t SLength, bool SpeedLimit);

    // The pause event waited on before each block; not owned, may be null.
    void SetEvent(TEvent* Value) { FEvent = Value; }
    TFileProgressEvent OnProgress;

private:
    friend class TDecryptStream;
    void WaitIfPaused();
};

// The plain data of one AES stream, decrypted as they are read, so they can
// go straight on (into an inflater, a file) without a copy of their own.
// Start reads the header and checks the password; Read decrypts up to the
// end of the ciphertext; Finish passes what is left of the ciphertext through
// the authentication alone and checks the code. Data read before Finish are
// not authenticated yet: whoever writes them keeps them apart until Finish
// says orOk. The encryption object's buffer, key mode, pause event and
// progress handler (acDecrypt with the ciphertext bytes read) are used.
class TDecryptStream : public TStream {
public:
    // SLength: the whole stream at Source's position (header, data, code).
    TDecryptStream(TEncryption& Crypt, TStream& Source, std::int64_t SLength, bool SpeedLimit);
    ~TDecryptStream() override;

    // False for a wrong password or a header that cannot be read.
    bool Start();
    // Up to Count plain bytes; fewer only at the end of the ciphertext.
    // Failures of the source raise.
    std::int64_t Read(void* Buffer, std::int64_t Count) override;
    // Always raises: the stream is read-only.
    std::int64_t Write(const void* Buffer, std::int64_t Count) override;
    // Positions in the plain data: forward by reading, back by up to 256 KiB
    // (what an inflater read beyond the end of its data); else raises.
    std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override;
    // The length of the plain data.
    std::int64_t Size() override { return FPlainSize; }
    // Reads the rest of the ciphertext and the code: orOk when the code
    // matches, orError when it does not or the stream ends early,
    // orUserBreak when Cancel asked to stop.
    TOpResult Finish(const TStatusEvent& Cancel = {});

private:
    // Decrypts the next block into the encryption object's buffer; false at
    // the end of the ciphertext.
    bool Refill();

    TEncryption& FCrypt;
    TStream& FSource;
    std::int64_t FLength;
    std::int64_t FPlainSize = 0;
    bool FSpeedLimit;
    // Ciphertext bytes read (and authenticated) so far.
    std::int64_t FDone = 0;
    // The plain position the next Read starts at.
    std::int64_t FPos = 0;
    // The block in the encryption object's buffer: its plain offset and length.
    std::int64_t FBlockStart = 0;
    std::int64_t FBlockLen = 0;
    // The end of the block before it, kept for a step back.
    std::vector<std::uint8_t> FKeep;
    std::int64_t FKeepStart = 0;
};

// 0 for an empty password, 1 below 16 bytes, else 3.
int PasswordKeyMode(const QByteArray& Pwd);

// Passwords become bytes in the ANSI code page (PasswordToAnsi, StringUtils),
// so archives of the Windows suite open.
