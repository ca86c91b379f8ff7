/*
 * Converts between QString and byte strings in numbered code pages through iconv, and maps code
 * pages to and from byte-order marks. CodePageConverterName turns a number into an iconv encoding
 * name, and Converter owns the descriptor opened for it. DecodeCodePage and EncodeCodePage run
 * iconv in a loop over fixed stack buffers, replacing what cannot be converted instead of failing.
 * The byte-order-mark helpers translate among the mark kind, its bytes, its length and its code
 * page.
 */
#include "CodePages.h"

#include <QList>
#include <QSysInfo>

#include <iconv.h>

#include <cerrno>

namespace {

// One conversion descriptor, closed when it goes out of scope.
class Converter {
public:
    // An empty name skips iconv_open and yields the same invalid value that iconv_open returns on
    // failure.
    Converter(const QByteArray& To, const QByteArray& From)
        : FCd(To.isEmpty() || From.isEmpty() ? invalid() : iconv_open(To.constData(), From.constData()))
    {
    }
    ~Converter()
    {
        if (valid())
            iconv_close(FCd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return FCd != invalid(); }
    iconv_t get() const { return FCd; }
    // iconv with a null input clears any shift state, so conversion can restart after a skipped
    // byte or character.
    void reset() { iconv(FCd, nullptr, nullptr, nullptr, nullptr); }

private:
    static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }
    iconv_t FCd;
};

// QString's own code units, in the byte order of this machine.
QByteArray utf16Host()
{
    // Decoding writes char16_t units that are appended straight into a QString, so the output must
    // be in host order.
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? QByteArrayLiteral("UTF-16LE")
                                                         : QByteArrayLiteral("UTF-16BE");
}

QByteArray utf32Host()
{
    // EncodeCodePage passes QString::toUcs4 values as raw uints, hence host order.
    return QSysInfo::ByteOrder == QSysInfo::LittleEndian ? QByteArrayLiteral("UTF-32LE")
                                                         : QByteArrayLiteral("UTF-32BE");
}

} // namespace

QByteArray CodePageConverterName(int CodePage)
{
    // Zero and negative numbers give an empty name, which Converter treats as invalid.
    if (CodePage < 1)
        return {};
    switch (CodePage) {
    case CP_UTF16LE:
        return "UTF-16LE";
    case CP_UTF16BE:
        return "UTF-16BE";
    case 12000:
        return "UTF-32LE";
    case 12001:
        return "UTF-32BE";
    case CP_UTF7:
        return "UTF-7";
    case CP_UTF8:
        return "UTF-8";
    case 20127:
        return "ASCII";
    case 20866:
        return "KOI8-R";
    case 21866:
        return "KOI8-U";
    case 10000:
        return "MACINTOSH";
    case 20932:
    case 51932:
        return "EUC-JP";
    case 50220:
        return "ISO-2022-JP";
    case 51949:
        return "EUC-KR";
    case 54936:
        return "GB18030";
    case 28603:
        return "ISO-8859-13";
    case 28605:
        return "ISO-8859-15";
    default:
        break;
    }
    // 28591 to 28599 are ISO 8859-1 to -9.
    if (CodePage >= 28591 && CodePage <= 28599)
        return "ISO-8859-" + QByteArray::number(CodePage - 28590);
    // Any other number is passed on as CP<n>, e.g. 1252 becomes CP1252; whether iconv knows it
    // only shows when a Converter opens it.
    return "CP" + QByteArray::number(CodePage);
}

bool CodePageSupported(int CodePage)
{
    // Opens and closes a descriptor only to test the name.
    return Converter(utf16Host(), CodePageConverterName(CodePage)).valid();
}

bool DecodeCodePage(const QByteArray& Bytes, int CodePage, QString& Text)
{
    Converter cd(utf16Host(), CodePageConverterName(CodePage));
    if (!cd.valid())
        return false;
    QString out;
    out.reserve(Bytes.size());
    char16_t buf[2048];
    char* in = const_cast<char*>(Bytes.constData());
    size_t inLeft = static_cast<size_t>(Bytes.size());
    // E2BIG only means the buffer is full: what was converted is appended and the loop goes on
    // with the rest.
    while (inLeft > 0) {
        char* o = reinterpret_cast<char*>(buf);
        size_t oLeft = sizeof buf;
        const size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
        // Output is counted in bytes, so halving gives UTF-16 units.
        out.append(reinterpret_cast<const QChar*>(buf), static_cast<qsizetype>((sizeof buf - oLeft) / 2));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // An undefined byte, or a sequence cut off at the end.
            out.append(QChar(static_cast<unsigned char>(*in)));
            ++in;
            --inLeft;
            cd.reset();
        }
    }
    // Text is set only here, so it is left unchanged when the code page cannot be opened.
    Text = out;
    return true;
}

bool EncodeCodePage(const QString& Text, int CodePage, QByteArray& Bytes, bool* Lossless)
{
    Converter cd(CodePageConverterName(CodePage), utf32Host());
    if (!cd.valid())
        return false;
    if (Lossless)
        *Lossless = true;
    // UTF-32 input makes every character exactly 4 bytes, so skipping one is a step of 4 and
    // surrogate pairs reach iconv whole.
    const QList<uint> ucs = Text.toUcs4();
    QByteArray out;
    out.reserve(Text.size());
    char buf[4096];
    char* in = reinterpret_cast<char*>(const_cast<uint*>(ucs.constData()));
    size_t inLeft = static_cast<size_t>(ucs.size()) * 4;
    while (inLeft > 0) {
        char* o = buf;
        size_t oLeft = sizeof buf;
        const size_t r = iconv(cd.get(), &in, &inLeft, &o, &oLeft);
        out.append(buf, static_cast<qsizetype>(sizeof buf - oLeft));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            // Each character iconv rejects becomes one '?' and marks the result lossy.
            out.append('?');
            if (Lossless)
                *Lossless = false;
            in += 4;
            inLeft = inLeft >= 4 ? inLeft - 4 : 0;
            cd.reset();
        } else if (r != static_cast<size_t>(-1) && r > 0 && Lossless) {
            // glibc counts the characters it replaced by a substitute.
            *Lossless = false;
        }
    }
    // Stateful encodings (UTF-7, ISO-2022) end their last shift sequence.
    char* o = buf;
    size_t oLeft = sizeof buf;
    iconv(cd.get(), nullptr, nullptr, &o, &oLeft);
    out.append(buf, static_cast<qsizetype>(sizeof buf - oLeft));
    Bytes = out;
    return true;
}

TByteOrderMark DetectByteOrderMark(const QByteArray& Bytes)
{
    // Empty input or any other start gives None.
    if (Bytes.startsWith("\xEF\xBB\xBF"))
        return TByteOrderMark::Utf8;
    if (Bytes.startsWith("\xFF\xFE"))
        return TByteOrderMark::Utf16LE;
    if (Bytes.startsWith("\xFE\xFF"))
        return TByteOrderMark::Utf16BE;
    return TByteOrderMark::None;
}

// The number of bytes to skip before decoding the rest.
int ByteOrderMarkLength(TByteOrderMark Bom)
{
    switch (Bom) {
    case TByteOrderMark::Utf8:
        return 3;
    case TByteOrderMark::Utf16LE:
    case TByteOrderMark::Utf16BE:
        return 2;
    case TByteOrderMark::None:
        break;
    }
    return 0;
}

int ByteOrderMarkCodePage(TByteOrderMark Bom)
{
    // None maps to 0, which CodePageConverterName turns into an empty name.
    switch (Bom) {
    case TByteOrderMark::Utf8:
        return CP_UTF8;
    case TByteOrderMark::Utf16LE:
        return CP_UTF16LE;
    case TByteOrderMark::Utf16BE:
        return CP_UTF16BE;
    case TByteOrderMark::None:
        break;
    }
    return 0;
}

TByteOrderMark CodePageByteOrderMark(int CodePage)
{
    // Only these three code pages have a mark; every other one gives None.
    switch (CodePage) {
    case CP_UTF8:
        return TByteOrderMark::Utf8;
    case CP_UTF16LE:
        return TByteOrderMark::Utf16LE;
    case CP_UTF16BE:
        return TByteOrderMark::Utf16BE;
    default:
        return TByteOrderMark::None;
    }
}

QByteArray ByteOrderMarkBytes(TByteOrderMark Bom)
{
    switch (Bom) {
    case TByteOrderMark::Utf8:
        return QByteArrayLiteral("\xEF\xBB\xBF");
    case TByteOrderMark::Utf16LE:
        return QByteArrayLiteral("\xFF\xFE");
    case TByteOrderMark::Utf16BE:
        return QByteArrayLiteral("\xFE\xFF");
    case TByteOrderMark::None:
        break;
    }
    return {};
}
