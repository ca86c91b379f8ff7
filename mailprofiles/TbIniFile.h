#pragma once
// Thunderbird's own INI files (profiles.ini, installs.ini), edited the way
// Thunderbird may read them again: every line that is not changed stays as
// it was, byte for byte (comments, blank lines, unknown sections and keys,
// the line ends), a changed key keeps its place, a new key goes to the end
// of its section. The file is replaced atomically, so a failed write leaves
// the old one whole.
//
// Thunderbird writes UTF-8 without byte-order mark; a file whose bytes are
// no valid UTF-8 is read and written in the ANSI code page instead, so that
// nothing of it changes unasked. Sections and keys compare without regard
// to letter case.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class TTbIniFile {
public:
    // The greatest file this class reads: profiles.ini of a hundred profiles
    // is a few kilobytes.
    static constexpr qint64 MaxFileSize = 1 << 20;

    // Reads FileName. A missing file reads as empty (true); anything but a
    // regular file, a file beyond MaxFileSize or a read error give false and
    // ErrorCode (an errno value).
    bool Load(const QString& FileName);

    const QString& FileName() const { return FFileName; }
    int ErrorCode() const { return FError; }
    bool Exists() const { return FExists; }
    // The file was read as UTF-8 (with or without a byte-order mark).
    bool IsUtf8() const { return FUtf8; }
    bool Modified() const { return FModified; }

    // Section names in file order.
    QStringList Sections() const;
    bool SectionExists(const QString& Section) const;
    bool ValueExists(const QString& Section, const QString& Key) const;
    QString ReadString(const QString& Section, const QString& Key, const QString& Default) const;
    // The first line of Key gets Value; a missing key is added at the end of
    // the section, a missing section at the end of the file. Writing the
    // value a key already has changes nothing.
    void WriteString(const QString& Section, const QString& Key, const QString& Value);

    // The bytes Save writes.
    QByteArray Content() const;
    // Writes the file (through a symbolic link, keeping its permissions);
    // 0 or an errno value.
    int Save();

private:
    struct TLine {
        QByteArray Raw; // with its line end
        QString Section; // a section header: its name
        QString Key; // a key line: its key and value
        QString Value;
        bool IsKey = false;
        bool IsSection = false;
    };

    int findKey(const QString& Section, const QString& Key) const;
    int findSection(const QString& Section) const;
    QByteArray encode(const QString& Text) const;
    void parse(const QByteArray& Data);

    QString FFileName;
    QList<TLine> FLines;
    QByteArray FBom;
    QByteArray FEol = "\n";
    int FError = 0;
    bool FExists = false;
    bool FUtf8 = true;
    bool FModified = false;
};
