#pragma once
// File names as the suite's strings hold them, and back to the bytes the
// kernel knows, without loss. A name in valid UTF-8 becomes the same text as
// QFile::decodeName makes; a byte that is not part of valid UTF-8 becomes
// the unpaired code unit U+DC00 + byte (as the "surrogate escape" of other
// runtimes does), which EncodeFileName turns back into that byte. So a file
// named "bad\xFF\xFEname" is found, copied and logged under its own name.
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

QString DecodeFileName(const QByteArray& Name);
QByteArray EncodeFileName(const QString& Name);
// The code unit at At of Name stands for a byte that is not UTF-8 (not the
// second half of a pair); Name holds such a byte. A format that holds UTF-8
// text alone (XML, a desktop entry) cannot carry it as it is.
bool IsNameByteAt(const QString& Name, qsizetype At);
bool HoldsNameBytes(const QString& Name);
// The process's current folder, decoded as above (QDir::currentPath would
// replace a byte that is not UTF-8); empty when it cannot be had.
QString CurrentDirName();
// Name made absolute against the current folder above (a name that is
// absolute already, or empty, stays as it is), cleaned as QDir::cleanPath cleans;
// QFileInfo::absoluteFilePath would take the current folder's name with
// U+FFFD in it.
QString AbsoluteName(const QString& Name);
// Makes the folder Path and every missing one above it, by the bytes of its
// name (QDir::mkpath would make a folder whose name has U+FFFD in place of
// a byte that is not UTF-8); true when it is a folder in the end.
bool MakeDirPath(const QString& Path);
// What QFileInfo tells of a name (links followed), asked by the bytes of the
// name: QFileInfo would ask for a look-alike with U+FFFD in its name.
bool NameExists(const QString& Name);
bool IsDirName(const QString& Name);
bool IsFileName(const QString& Name);
// The folder a file dialog of the toolkit starts in for Folder: the toolkit
// lists and names files by its own decoding, so a folder whose name holds a
// byte that is not UTF-8 cannot be shown, and the dialog starts at the
// nearest folder above it that can. Any other name stays as it is.
QString FileDialogFolder(const QString& Folder);

// The toolkit's own file calls (QFile, QSaveFile, QDir, QFileInfo) turn a
// name back into bytes their own way, and a byte that is not UTF-8 then
// asks for a look-alike: the calls below ask by the bytes of the name
// (EncodeFileName), and give names back decoded (DecodeFileName). Each
// takes the name as it is (a relative one from the current folder).

// The name with every link, "." and ".." resolved; empty when it (or a
// folder above it) does not exist.
QString CanonicalName(const QString& Name);
// Something stands at Name, a dangling link too (a link is not followed).
bool EntryExists(const QString& Name);
bool IsLinkName(const QString& Name);
// The size of the file Name (links followed); -1 when there is none.
qint64 FileNameSize(const QString& Name);
// When the file Name (links followed) was last modified; invalid when
// there is none.
QDateTime FileNameTime(const QString& Name);
// Removes the file, link or other entry Name that is no folder (the link,
// never what it leads to) / the empty folder Name: 0 or an errno value.
int RemoveName(const QString& Name);
int RemoveDirName(const QString& Name);

// One entry of a folder: what it is with links followed (as QDir tells),
// and whether it is a link itself.
struct TDirEntry {
    QString Name;
    bool Dir = false;
    bool File = false;
    bool Link = false;
    qint64 Size = 0;
    QDateTime Modified;
};
// The entries of the folder Dir, hidden ones too, without "." and "..",
// sorted by name (with IgnoreCase as QDir::IgnoreCase sorts). Empty when
// the folder cannot be read; Error, when given, receives 0 or the errno
// value.
QList<TDirEntry> DirEntries(const QString& Dir, bool IgnoreCase = false, int* Error = nullptr);
// Their names alone.
QStringList DirNames(const QString& Dir);

// Opens File (which has no name set) on a descriptor opened by the bytes of
// Name: Flags are open(2) flags (O_CLOEXEC and O_NOCTTY are always added;
// O_NOFOLLOW, O_NONBLOCK and the like as the caller needs), Mode says how
// the file is used and made (ReadOnly, WriteOnly, Append, Truncate,
// NewOnly; a file made gets mode 0666 less the umask). 0 or an errno value.
int OpenFileName(QFile& File, const QString& Name, QIODevice::OpenMode Mode, int Flags = 0);
// The whole file Name (a regular file, links followed; a FIFO is refused
// without waiting for a writer), at most Limit bytes (else EFBIG): 0 or an
// errno value; Flags are added to the open(2) flags (O_NOFOLLOW). Files are
// written whole by SafeFile::WriteFileSafely.
int ReadFileName(const QString& Name, QByteArray& Data, qint64 Limit = qint64(1) << 30, int Flags = 0);
// Text from outside (a name, a title, a reply) as a log line or a terminal
// may show it: controls, DEL, the line and paragraph separators, the bidi
// overrides and the bytes that were not UTF-8 become \xHH or \uHHHH, so no
// such text moves the cursor, forges a line or hides what follows.
// KeepBreaks keeps LF, tab and CR LF (a message, a mail body).
QString EscapedText(const QString& Text, bool KeepBreaks);
