#pragma once
// The suite's settings files: an INI file held in memory, read in any of the
// encodings the suite's programs ever wrote, written back whole.
#include "ExtSysUtils.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// How a settings file is stored on disk.
enum class TIniEncoding { Ansi, Utf8, Utf8Bom, Utf16LE, Utf16BE };

// An INI file held in memory. The whole file is read at creation (a missing
// or unreadable file reads as empty; LoadError says why one was not read:
// only a regular file of at most SettingsFiles::MaxSize bytes is read, and a
// FIFO or device never blocks the reader); sections and keys compare without
// regard to letter case and keep the order in which they were first written.
// Nothing is written until UpdateFile.
//
// Reading: the byte-order mark decides (UTF-8, UTF-16LE, UTF-16BE); without
// one, valid UTF-8 that is not plain ASCII is UTF-8, anything else is in the
// ANSI code page. Lines are split at CR LF, LF or CR; blank lines, comment
// lines (";") and lines before the first section are dropped; a line
// "[name]" starts a section (a repeated section continues the first one);
// "key=value" is trimmed on both sides of "="; a line without "=" is kept as
// it stands and written back, but is no key.
//
// Writing: for each section "[name]", its lines and one empty line, every
// line ended by CR LF, in the file's encoding (UTF-16 and UTF-8 with a BOM
// when they were read with one). A file in the ANSI code page whose texts the
// code page cannot hold, or in UTF-8 whose texts hold a byte of a name that
// is not UTF-8 (see FileNames.h), is written as UTF-16LE instead, so nothing
// is lost.
// The file is replaced atomically: a failed write leaves the old file whole.
class TMemIniFile {
public:
    explicit TMemIniFile(const QString& FileName);
    virtual ~TMemIniFile();
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    const QString& FileName() const { return FFileName; }
    TIniEncoding Encoding() const { return FEncoding; }
    void SetEncoding(TIniEncoding Encoding) { FEncoding = Encoding; }

    QString ReadString(const QString& Section, const QString& Ident, const QString& Default) const;
    void WriteString(const QString& Section, const QString& Ident, const QString& Value);
    // Decimal, "$" or "0x" hexadecimal; Default when missing or no number
    // (or beyond 32 bits).
    int ReadInteger(const QString& Section, const QString& Ident, int Default) const;
    void WriteInteger(const QString& Section, const QString& Ident, int Value);
    // An integer value, non-zero is true; written as "1" and "0".
    bool ReadBool(const QString& Section, const QString& Ident, bool Default) const;
    void WriteBool(const QString& Section, const QString& Ident, bool Value);

    // True when the section holds at least one line (an emptied section, kept
    // by EraseSectionValues, does not count).
    bool SectionExists(const QString& Section) const;
    bool ValueExists(const QString& Section, const QString& Ident) const;
    void EraseSection(const QString& Section);
    void DeleteKey(const QString& Section, const QString& Ident);
    // The keys of a section in file order.
    QStringList ReadSection(const QString& Section) const;
    // The names of all sections in file order.
    QStringList ReadSections() const;
    // The sections and lines held: a count read from the file never asks
    // for more items than this (each item takes at least one entry).
    int EntryCount() const;
    // The lines "key=value" of a section in file order.
    QStringList ReadSectionValues(const QString& Section) const;
    // The section's lines become Lines as ReadSectionValues gives them
    // (repeated keys and lines without "=" included): a section read from
    // one file is written to another as it stood.
    void WriteSectionValues(const QString& Section, const QStringList& Lines);
    // Drops all sections.
    void Clear();

    // Writes the whole file; raises EWriteError ("Error writing to" and the
    // quoted file name, or why an unreadable file is not overwritten). A
    // symbolic link at the file's name is refused, never written through.
    virtual void UpdateFile();

    // The file holds secrets (passwords, even enciphered): it is written
    // readable by its owner alone, and an existing file that grants others
    // more loses that when it is written.
    void SetPrivate() { FPrivate = true; }
    bool IsPrivate() const { return FPrivate; }

    // The bytes UpdateFile writes. A section, key or value with a line break
    // would come back cut, its rest a line of its own, and a section or key
    // that begins or ends with a blank or a control character, or a value
    // that ends with one, would come back trimmed (a folder "Backup " as
    // "Backup"; another program reads the task files too, so there is no
    // escape or quoting that all readers know): the file is not made, and
    // EWriteError names the entry (RefuseUnkeptEntries). A value may begin
    // with a blank that reading drops: the programs write the version so.
    QByteArray FileContent() const;
    // Raises EWriteError naming Target and the first entry that would not
    // read back as it is (with its value, unless the file is private);
    // nothing when every entry would.
    void RefuseUnkeptEntries(const QString& Target) const;

    // Why the existing file was not read (a message naming the file); empty
    // when it was read or is missing. Such a file is never overwritten by
    // this run, whoever opens it again.
    const QString& LoadError() const { return FLoadError; }

protected:
    struct TIniLine {
        QString Key;
        QString Value;
        bool Raw = false; // a line without "=": Key holds the whole line
    };
    struct TIniSection {
        QString Name;
        QList<TIniLine> Lines;
        // The line of each key (the first of equal keys), by folded name.
        QHash<QString, int> KeyIndex;
        int Find(const QString& Ident) const;
        void Append(const TIniLine& Line);
        void RebuildIndex();
    };

    TIniSection* FindSection(const QString& Section);
    const TIniSection* FindSection(const QString& Section) const;
    TIniSection& AddSection(const QString& Section);
    // Keeps the section (empty) but removes its lines.
    void ClearSection(const QString& Section);
    // The file could not be read although it exists: writing it would lose
    // its content, so UpdateFile refuses (as it does for every file refused
    // by a reader of this run, SettingsFiles::RefusedError).
    bool LoadFailed() const { return !FLoadError.isEmpty(); }

private:
    void Load();
    void Parse(const QString& Text);
    void WriteBytes(const QByteArray& Data);
    void RebuildSectionIndex();

    QString FFileName;
    TIniEncoding FEncoding = TIniEncoding::Ansi;
    QList<TIniSection> FSections;
    QHash<QString, int> FSectionIndex;
    QString FLoadError;
    bool FPrivate = false;
};

// The settings-file class of the suite: written as UTF-16LE with byte-order
// mark and "Encoding" = "UTF-16LE" in section "Unicode".
class TUnicodeIniFile : public TMemIniFile {
public:
    enum TAccess { ForRead, ForWrite };

    // ForRead: the object never writes its file, whatever changes in memory.
    // ForWrite: drops everything read when ClearEntries, writes UTF-16LE and
    // sees that [Unicode] Encoding=UTF-16LE is there (an existing key keeps
    // its value). A file that could not be read is not written, cleared or
    // not.
    TUnicodeIniFile(const QString& FileName, TAccess Access, bool ClearEntries = false);
    static std::unique_ptr<TUnicodeIniFile> CreateForRead(const QString& FileName);
    static std::unique_ptr<TUnicodeIniFile> CreateForWrite(const QString& FileName, bool ClearEntries);

    // A writable file is written here, changed or not. A destructor must not
    // raise, so errors are dropped: callers that need to know call
    // UpdateFile first, which raises EWriteError. An exception that ends
    // the object's life (a value that could not be stored) leaves the file
    // as it was: what was written into it so far is only part of it.
    ~TUnicodeIniFile() override;

    // Writes the file unless it was opened for reading.
    void UpdateFile() override;
    bool ReadOnly() const { return FReadOnly; }

    // Ident = Value in section "Unicode" ("Program", "Version").
    void WriteProgramInfo(const QString& Ident, const QString& Value);
    // Decimal, or hexadecimal after "0x"/"0X" (more than two characters);
    // Default when missing or no number.
    std::int64_t ReadInt64(const QString& Section, const QString& Ident, std::int64_t Default) const;
    void WriteInt64(const QString& Section, const QString& Ident, std::int64_t Value);
    // Removes every key of the section but keeps the section, which is still
    // written (empty); nothing when it is missing.
    void EraseSectionValues(const QString& Section);

private:
    bool FReadOnly;
    int FUncaught;
};

// The message of EWriteError for a settings or task file that is not
// written because a reader of this run refused it.
QString RefusedWriteText(const QString& FileName);
// "Error writing to "FileName": " and the system's reason for Error ("No
// space left on device"), so that a failed write always says why.
QString WriteErrorText(const QString& FileName, int Error);

// The numbers below Count of the items Names hold (section names or keys:
// Prefix followed by a decimal number, compared without regard to case),
// ascending, each once. A list read "for i from 0 to Count - 1" whose
// missing items are passed by reads the same from these, and a count read
// from a file never asks for more items than the file holds.
QList<int> HeldIndexes(int Count, const QStringList& Names, const QString& Prefix);

// The sections named Section(0), Section(1), ... that the file holds one
// after the other, at most Count: a list of sections ends at the first
// that is not there, so a count read from a file never asks for more than
// the file holds. A section written with no line counts as held.
int SectionsHeld(const TMemIniFile& Ini, int Count, const std::function<QString(int)>& Section);

// One Boolean read from an INI file, which is closed again at once; Default
// when the file or key is missing. Never writes.
bool ReadIniBool(const QString& FileName, const QString& Section, const QString& Ident, bool Default);
