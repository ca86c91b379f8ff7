#pragma once
// The suite's gzip format (RFC 1952 with two FEXTRA subfields of its own):
// a size subfield (identifier 1, 16 bytes: compressed and uncompressed size
// as 64-bit numbers, always the first subfield, so they sit at offsets 16
// and 24) and, for the encrypted form ".gze" (FLG bit 0x20), a key-mode
// subfield "QX" (2 bytes: the AES key mode 1..3). The encrypted form's data
// area is one AES stream whose plain content is the raw deflate data; its
// CRC32 is 0. Readers go by the flag byte, never by the extension.
#include "Streams.h"

#include <QString>

#include <cstdint>

namespace SafeTree {
class TFolder;
struct TFolderId;
}

// What the probes report about a compressed single file (gzip or a single
// zipped file).
struct TGzFileInfo {
    QString Filename; // the stored name: a plain file name, safe to use in a folder
    std::uint32_t UnixTime = 0; // stored time, Unix seconds
    std::uint16_t Attr = 0xFFFF; // attributes of the compressed file itself
    std::int64_t Count = 0; // entries: 1 for gzip
    std::int64_t CSize = 0;
    std::int64_t USize = 0;
    bool Encrypted = false;
    int EncMode = -1; // 1..3 encrypted, 0 flag set without key mode, -1 plain
};

// Reads one gzip header at the stream's position and leaves the stream on
// the first byte of the data area. 0, 8 (errHeader: not a gzip header, a
// header that runs past the end of the file, or a stored name longer than
// a file name may be, NAME_MAX bytes) or 4 (errRead: the stream failed),
// without kind or action bits. Filename is the stored name reduced
// to a safe base name (see SafeFileName). CSize and USize come from the
// size subfield; without one CSize is what lies between header and trailer
// and USize is ISIZE (the size modulo 2^32). EncMode as in TGzFileInfo.
int ReadGzHeader(TStream& Stream, QString& Filename, std::uint32_t& UnixTime, int& EncMode,
    std::int64_t& CSize, std::int64_t& USize);
// The same; USizeKnown tells whether USize came from the size subfield (a
// full 64-bit size) or from ISIZE.
int ReadGzHeaderEx(TStream& Stream, QString& Filename, std::uint32_t& UnixTime, int& EncMode,
    std::int64_t& CSize, std::int64_t& USize, bool& USizeKnown);

// Opens FileName and fills Info from its header. False when the file holds
// no readable gzip header; a file that cannot be opened raises
// EExtFileStreamError. A file without a stored name reports its own name
// without the last extension, as gunzip would restore it.
bool GetGzFileInfo(const QString& FileName, TGzFileInfo& Info);
// The same for the file Name of a backup folder, opened as every file of a
// backup is (SafeTree::OpenFileIn): never through a link, and with Seen
// only the file seen.
bool GetGzFileInfo(const SafeTree::TFolder& Folder, const QString& Name, TGzFileInfo& Info,
    const SafeTree::TFolderId* Seen = nullptr);

// The extension, letter case ignored, is ".gz" / ".gze".
bool IsGzFile(const QString& FileName);
bool IsGzeFile(const QString& FileName);

// The gzip trailer test: the stored CRC32 must equal the computed one, ISIZE
// the number of bytes written modulo 2^32 (so members of 4 GiB and more
// pass), and a 64-bit size from the size subfield the number written.
bool GzTrailerMatches(std::uint32_t StoredCrc, std::uint32_t StoredISize, std::uint32_t Crc,
    std::int64_t Written, std::int64_t USize, bool USizeKnown);

// A name from inside a backup reduced to one file name that stays in the
// destination folder: the part after the last '/' or '\', control
// characters replaced by '_'; '' for an empty result, "." or "..".
QString SafeFileName(const QString& Name);
