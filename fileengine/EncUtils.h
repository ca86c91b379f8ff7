#pragma once
// The encrypted single-file format (".enc"): a 10-byte header "QXE" + flag
// byte + Unix time + 16-bit attributes, then one AES stream of the whole,
// uncompressed source file. The flag byte is 0x42 ("B") + 0x01 (time and
// attributes follow) + key mode x 8. A 4-byte short form has no time and
// attributes; files of the old form have no header at all and start with
// the AES stream.
#include "Streams.h"

#include <QString>

#include <cstdint>

struct TEncHeader {
    std::uint32_t Magic = 0; // the first four bytes as read; 0 for the old form
    std::uint32_t Time = 0; // Unix seconds; 0 when absent
    std::uint16_t Attr = 0xFFFF; // 0xFFFF when absent
};

// Reads the header at the start of Stream and leaves the stream on the first
// byte of the AES stream. KeyMode is the stored key mode 1..3, or 0 when the
// file stores none. False only when the stream fails.
bool ReadEncHeader(TStream& Stream, std::uint8_t& KeyMode, TEncHeader& Header);

// The extension, letter case ignored, is ".enc".
bool IsEncFile(const QString& FileName);
