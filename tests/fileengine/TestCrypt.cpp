#include "AesLib.h"
#include "Crypt.h"
#include "Streams.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QByteArray key()
{
    return ExtractCipherKey(CipherKeyConstant());
}

} // namespace

TEST(Crypt, KeyIsBuiltFromTheConstant)
{
    const QByteArray k = key();
    EXPECT_FALSE(k.isEmpty());
    EXPECT_LE(k.size(), 11);
    EXPECT_TRUE(ExtractCipherKey("").isEmpty());
    // A constant that claims more characters than it holds gives only those it holds.
    EXPECT_LE(ExtractCipherKey("FFFF").size(), 1);
}

TEST(Crypt, RoundTripWithTheDefaultKey)
{
    const QByteArray k = key();
    for (const QByteArray& pwd :
        { QByteArray("a"), QByteArray("correct horse"), QByteArray(63, 'p'), QByteArray("p\xe4ss\x80") }) {
        const QByteArray t1 = EncryptPassword(k, pwd, 64);
        const QByteArray t2 = EncryptPassword(k, pwd, 64);
        EXPECT_NE(t1, t2); // fresh salt and padding
        EXPECT_EQ(t1.size(), 105); // 64-byte record + 20 bytes of AES-128 stream, in groups of five
        EXPECT_EQ(DecryptPassword(k, t1), pwd);
        EXPECT_EQ(DecryptPassword(k, t2), pwd);
        for (char c : t1)
            EXPECT_TRUE((c >= '!' && c <= 'u') || c == 'z');
    }
    EXPECT_TRUE(EncryptPassword(k, "", 64).isEmpty());
    EXPECT_TRUE(DecryptPassword(k, "").isEmpty());
}

TEST(Crypt, LongPasswordsAreStoredWhole)
{
    const QByteArray k = key();
    // Both forms of the length prefix, at and around their edges.
    for (int n : { 64, 70, 71, 79, 222, 223, 256, 1000, kMaxStoredPasswordBytes }) {
        QByteArray pwd(n, 'x');
        for (int i = 0; i < n; ++i)
            pwd[i] = static_cast<char>('!' + i % 90);
        EXPECT_EQ(DecryptPassword(k, EncryptPassword(k, pwd, 64)), pwd) << n;
        EXPECT_EQ(DecryptPassword("", EncryptPassword("", pwd, 64)), pwd) << n;
    }
    // More than the prefix can say is refused with a message for the user,
    // never stored as something else or as an empty record: the stored
    // text and EncryptPassword alike, at the encoded byte length.
    const auto refusal = [](const std::function<void()>& Encrypt) {
        try {
            Encrypt();
        } catch (const EWriteError& e) {
            return e.Message();
        }
        return QString();
    };
    const QString said
        = QStringLiteral("A password of 8192 bytes cannot be stored whole; at most 8191 bytes fit.");
    EXPECT_EQ(refusal([&] { EncryptPassword(k, QByteArray(kMaxStoredPasswordBytes + 1, 'x'), 64); }), said);
    EXPECT_EQ(
        refusal([&] { EncryptPassword("", QByteArray(kMaxStoredPasswordBytes + 1, 'x'), 64, true); }), said);
    EXPECT_EQ(refusal([] { EncryptedPasswordText(QString(kMaxStoredPasswordBytes + 1, u'x')); }), said);
    // 2731 characters of three bytes: 8193 bytes.
    EXPECT_EQ(refusal([] { EncryptedPasswordText(QString(2731, QChar(0x5BC6))); }),
        QStringLiteral("A password of 8193 bytes cannot be stored whole; at most 8191 bytes fit."));
    // 8191 characters of the code page are 8191 bytes: whole.
    const QString latin(kMaxStoredPasswordBytes, QChar(0xE9));
    EXPECT_EQ(DecryptedPasswordText(EncryptedPasswordText(latin)), latin);

    // The texts the callers store: an account's 71 characters, 25 CJK
    // characters (75 bytes, once cut inside a character) and a mail
    // password of 79 characters.
    const QString cjk = QString(25, QChar(0x5BC6));
    const QString cases[] = { QString(71, u'a') + u'!', cjk, QStringLiteral("m").repeated(78) + QChar(0xE9),
        cjk.repeated(100) };
    for (const QString& pwd : cases)
        EXPECT_EQ(DecryptedPasswordText(EncryptedPasswordText(pwd)), pwd) << pwd.size();
}

TEST(Crypt, RecordsOfEitherVersionReadTheSame)
{
    // The record of a short password is laid out as before: prefix, the
    // password, padding to 63 bytes, so older readers take it as ever.
    const QByteArray shortText = EncryptPassword("", "abc", 64);
    ASSERT_EQ(shortText.size(), 80);
    EXPECT_EQ(DecryptPassword("", shortText), QByteArray("abc"));

    // What older versions wrote for a 70-byte password: its first 64 bytes
    // with the one-byte prefix 97. It still reads as those 64 bytes.
    const QByteArray longPwd = QByteArray("0123456789").repeated(7);
    QByteArray oldRecord;
    oldRecord.append(static_cast<char>(64 + 33));
    oldRecord.append(longPwd.left(64));
    const QByteArray k = key();
    TEncryption enc(k, 0, 4096);
    TMemoryStream src(oldRecord);
    TMemoryStream dst;
    ASSERT_TRUE(enc.EncryptStream(src, dst, false));
    const QByteArray stored = dst.Data();
    QByteArray oldText;
    // Ascii85 as the cipher writes it: the stream of 65 + 20 bytes.
    for (qsizetype i = 0; i < stored.size(); i += 4) {
        const int n = static_cast<int>(std::min<qsizetype>(4, stored.size() - i));
        quint32 v = 0;
        for (int j = 0; j < 4; ++j)
            v = (v << 8) | (j < n ? static_cast<unsigned char>(stored[i + j]) : 0u);
        if (n == 4 && v == 0) {
            oldText.append('z');
            continue;
        }
        char g[5];
        for (int j = 4; j >= 0; --j) {
            g[j] = static_cast<char>('!' + v % 85);
            v /= 85;
        }
        oldText.append(g, n + 1);
    }
    EXPECT_EQ(DecryptPassword(k, oldText), longPwd.left(64));
    // The two-byte prefix of a long record is what any reader of the
    // format decodes: first byte below 33.
    const QByteArray big(300, 'b');
    const QByteArray bigText = EncryptPassword("", big, 64);
    EXPECT_EQ(DecryptPassword("", bigText), big);
    EXPECT_EQ(bigText.at(0), '!'); // 0x01 0x2C ... is below 85^4
}

TEST(Crypt, RoundTripWithASetKey)
{
    const QByteArray saved = CipherKeyConstant();
    const QString text = EncryptedPasswordText(QStringLiteral("Gr\u00fc\u00dfe \u20ac"));
    EXPECT_EQ(DecryptedPasswordText(text), QStringLiteral("Gr\u00fc\u00dfe \u20ac"));

    SetCipherKeyConstant("0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF");
    ASSERT_NE(ExtractCipherKey(CipherKeyConstant()), ExtractCipherKey(saved));
    const QString other = EncryptedPasswordText(QStringLiteral("s\u00e9cret"));
    EXPECT_EQ(DecryptedPasswordText(other), QStringLiteral("s\u00e9cret"));
    // The text made with the default key does not open with the set one.
    EXPECT_TRUE(DecryptedPasswordText(text).isEmpty());
    SetCipherKeyConstant(saved);
    EXPECT_TRUE(DecryptedPasswordText(other).isEmpty());
    EXPECT_EQ(DecryptedPasswordText(text), QStringLiteral("Gr\u00fc\u00dfe \u20ac"));
}

TEST(Crypt, DamagedTextsGiveNothing)
{
    const QByteArray k = key();
    const QByteArray t = EncryptPassword(k, "secret", 64);
    QByteArray changed = t;
    changed[50] = changed[50] == '!' ? '"' : '!';
    const QByteArray cases[] = {
        changed,
        t.left(t.size() - 7), // truncated
        t.left(3), // far too short
        t + "~~", // outside the alphabet
        QByteArray("uuuuu").repeated(21), // groups beyond 32 bits
        QByteArray("z").repeated(30), // zero bytes only
        QByteArray("\x01\x02\x03"),
    };
    for (const QByteArray& c : cases)
        EXPECT_TRUE(DecryptPassword(k, c).isEmpty()) << c.toStdString();
    EXPECT_TRUE(DecryptPassword("other key", t).isEmpty());
}

TEST(Crypt, UnencryptedRecordWithEmptyKey)
{
    // 63 bytes: no padding, the record is 64 bytes, its first character
    // encodes the length prefix 63 + 33.
    const QByteArray pwd(63, 'q');
    const QByteArray t = EncryptPassword("", pwd, 64);
    EXPECT_EQ(t.size(), 80);
    EXPECT_EQ(t.left(5), QByteArray("?u^1+")); // the group 60 71 71 71
    EXPECT_EQ(DecryptPassword("", t), pwd);
    // One character: 62 padding characters follow it, none of them come back.
    const QByteArray one = EncryptPassword("", "A", 64);
    EXPECT_EQ(DecryptPassword("", one), QByteArray("A"));
    // Four zero bytes are written as "z" and read back as such.
    const QByteArray zt = EncryptPassword("", QByteArray(8, '\0'), 9);
    EXPECT_EQ(DecryptPassword("", zt), QByteArray(8, '\0'));
    EXPECT_TRUE(zt.contains('z'));
}

TEST(Crypt, HexForm)
{
    const QByteArray k = key();
    const QByteArray t = EncryptPassword(k, "hex pwd", 64, true);
    EXPECT_EQ(t.size(), 2 * (64 + 20)); // record + AES-128 stream overhead
    EXPECT_EQ(t, t.toUpper());
    EXPECT_EQ(DecryptPassword(k, t, true), QByteArray("hex pwd"));
    // A character that is no hex digit reads as a zero byte; take a byte of
    // the stream that is not zero already, so the text really changes.
    int p = 20;
    while (t.mid(p, 2) == "00")
        p += 2;
    QByteArray bad = t;
    bad[p] = 'G';
    EXPECT_TRUE(DecryptPassword(k, bad, true).isEmpty());
}
