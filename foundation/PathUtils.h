#pragma once
// Path strings of the whole suite: trailing delimiters, extensions, joining,
// display shortening, relative and absolute paths and file-name validity.
// The delimiter is '/'; a path is absolute when it starts with '/'. File
// names compare case-sensitively, as the file systems do; extensions compare
// without regard to case. Only NearestExistingDir and ExpandPath look at the
// file system or the current directory. Nothing here raises.
#include <QString>

// Dir with a trailing '/' ('' stays '').
QString SetDirName(const QString& Dir);
// Dir without trailing '/' (the root "/" stays).
QString ExcludeTrailingDelimiter(const QString& Dir);
// The extension without its dot: the text after the last '.' behind the last
// '/'; '' when there is none (also for a name ending in '.').
QString GetExt(const QString& Name);
// True when GetExt(Name) is Ext, letter case ignored; nothing is copied
// (files are sorted by their extension one by one).
bool HasExt(const QString& Name, QLatin1StringView Ext);
// Name without its extension and the dot before it.
QString DelExt(const QString& Name);
// DelExt(Name) + "." + Ext (a leading '.' of Ext dropped); an empty Ext only
// removes the extension; '' for an empty Name.
QString NewExt(const QString& Name, const QString& Ext);
// Mode 0: append Ext unless Name already has it (ignoring case); mode 1:
// replace the extension; mode 2 and others: always append.
QString AddExt(const QString& Name, const QString& Ext, int Mode);
// Dir when Name is empty, Name when Dir is empty, else SetDirName(Dir) + Name.
QString AddPath(const QString& Dir, const QString& Name);
// A full file name from a folder, a name and a default extension that is
// added when Name holds no '.'; an absolute Name ignores Dir.
QString MakeFileName(const QString& Dir, const QString& Name, const QString& DefExt);
// The same operation under the name the file engine uses.
QString ComposeFileName(const QString& Dir, const QString& Name, const QString& DefExt);
// Path cut for display to at most MaxLen characters: middle folders become
// "...", or only the tail is kept behind "...".
QString ShortenPath(const QString& Path, int MaxLen);
// The folder above Path without trailing '/'. The root stands for the drive:
// "/a" gives "/", and "/" stays "/".
QString ParentDir(const QString& Path);
// True when Path is Base or lies below it (case-sensitive); false for an
// empty Base.
bool IsPathBelow(const QString& Base, const QString& Path);
// True when both name the same folder text (case-sensitive, trailing '/'
// ignored); false when Path1 is empty.
bool SamePath(const QString& Path1, const QString& Path2);
// True for an absolute path and for a volume-label path (":LABEL:/rest"),
// which names a mounted volume instead of a folder.
bool ContainsFullPath(const QString& Path);
// '' for the same folder, the part below Base for a path below it, else Path.
QString MakeRelativePath(const QString& Base, const QString& Path);
// Path when it is full, else SetDirName(Base) + Path.
QString MakeAbsolutePath(const QString& Base, const QString& Path);
// Path when it is full, else Path made absolute against the current directory
// with "." and ".." resolved (a trailing '/' is kept).
QString ExpandPath(const QString& Path);
// Path when that folder exists; else the nearest existing folder above it;
// Default for an empty or relative Path, a path on a network mount and when
// nothing above exists.
QString NearestExistingDir(const QString& Path, const QString& Default);
// False when Name holds a control character (0 to 31) or one of " * / : < > ?
// \ |. Linux forbids only '/' and NUL, but backups move between systems, so
// the suite keeps to the names every system accepts.
bool IsValidFileName(const QString& Name);
// Name with every character IsValidFileName rejects replaced by Ch.
QString ReplaceInvalidChars(const QString& Name, QChar Ch);
// False for "." and ".." and, with Chars, for names starting with one of them.
bool NotSpecialDir(const QString& Name, const QString& Chars = QString());
