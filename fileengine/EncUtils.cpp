/*
 * Recognises the header of the .enc format and leaves the stream where the AES data begins.
 * ReadEncHeader compares the first four bytes with kMagic after masking the data bits, and takes
 * the key mode and the long-header flag from the fourth byte. It rereads ten bytes for time and
 * attributes only when that flag is set. IsEncFile decides by the extension alone.
 */
#include "EncUtils.h"

#include "PathUtils.h"

namespace {

constexpr std::uint32_t kMagic = 'Q' | 'X' << 8 | 'E' << 16 | std::uint32_t('B') << 24;
// The magic with the bits that carry data (long header, key mode) masked out.
constexpr std::uint32_t kMagicMask = 0xE6FFFFFF;

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16
        | std::uint32_t(p[3]) << 24;
}

} // namespace

bool ReadEncHeader(TStream& Stream, std::uint8_t& KeyMode, TEncHeader& Header)
{
    Header = TEncHeader();
    try {
        std::uint8_t head[10] = {};
        Stream.SetPosition(0);
        const std::int64_t got = Stream.Read(head, 4);
        Header.Magic = le32(head);
        // Example: flag byte 0x53 = 0x42 + 0x01 + 2 x 8 masks back to 0x42. It therefore matches,
        // with key mode 2 and a long header.
        KeyMode = (head[3] >> 3) & 3;
        // A short or foreign start is taken as the old headerless form: the position returns to 0
        // and the key mode is cleared.
        if (got < 4 || (Header.Magic & kMagicMask) != kMagic) {
            KeyMode = 0;
            Header.Magic = 0;
            Stream.SetPosition(0);
        } else if (head[3] & 0x01) {
            Stream.SetPosition(0);
            Stream.Read(head, 10);
            Header.Time = le32(head + 4);
            Header.Attr = static_cast<std::uint16_t>(head[8] | head[9] << 8);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool IsEncFile(const QString& FileName)
{
    return HasExt(FileName, QLatin1StringView("enc"));
}
