/*
 * String helpers for '/'-delimited paths and file names: joining, taking extensions off or on,
 * shortening for display, and relating two paths, plus checks of single names. Most work on the
 * text alone; isDirectory, ExpandPath and NearestExistingDir also ask the file system through
 * IsDirName, CurrentDirName and GetPathKind. A trailing '/' marks a folder, and SamePath and
 * IsPathBelow treat a path with and without it alike.
 */
#include "PathUtils.h"

#include "FileNames.h"
#include "WinDevUtils.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QChar Delim = u'/';

bool isDirectory(const QString& path)
{
    return !path.isEmpty() && IsDirName(path);
}

} // namespace

QString SetDirName(const QString& Dir)
{
    // An empty Dir stays empty rather than becoming the root.
    if (Dir.isEmpty() || Dir.endsWith(Delim))
        return Dir;
    return Dir + Delim;
}

QString ExcludeTrailingDelimiter(const QString& Dir)
{
    qsizetype n = Dir.size();
    // The first character is kept, so "/" and "//" both give "/".
    while (n > 1 && Dir[n - 1] == Delim)
        --n;
    return Dir.left(n);
}

QString GetExt(const QString& Name)
{
    const int dot = Name.lastIndexOf(u'.');
    // A dot before the last '/' belongs to a folder, so "a.b/c" has no extension; "a." has an
    // empty one.
    if (dot < 0 || dot < Name.lastIndexOf(Delim))
        return QString();
    return Name.mid(dot + 1);
}

bool HasExt(const QString& Name, QLatin1StringView Ext)
{
    const qsizetype dot = Name.lastIndexOf(u'.');
    if (dot < 0 || Name.indexOf(Delim, dot) >= 0)
        return Ext.isEmpty();
    const QStringView ext = QStringView(Name).mid(dot + 1);
    // ASCII letters compared here; anything else as Qt compares it, which
    // folds one character at a time.
    if (ext.size() != Ext.size())
        return false;
    for (qsizetype i = 0; i < ext.size(); ++i) {
        const char16_t c = ext[i].unicode();
        // A non-ASCII character in the name hands the whole comparison to QStringView::compare.
        if (c >= 0x80)
            return ext.compare(Ext, Qt::CaseInsensitive) == 0;
        const char16_t e = static_cast<unsigned char>(Ext[i].toLatin1());
        const auto lower = [](char16_t x) { return x >= u'A' && x <= u'Z' ? char16_t(x + 32) : x; };
        if (lower(c) != lower(e))
            return false;
    }
    return true;
}

QString DelExt(const QString& Name)
{
    const int dot = Name.lastIndexOf(u'.');
    if (dot < 0 || dot < Name.lastIndexOf(Delim))
        return Name;
    return Name.left(dot);
}

QString NewExt(const QString& Name, const QString& Ext)
{
    if (Name.isEmpty())
        return QString();
    // A leading dot of Ext is dropped, and an Ext of "." or "" only removes the extension.
    const QString e = Ext.startsWith(u'.') ? Ext.mid(1) : Ext;
    if (e.isEmpty())
        return DelExt(Name);
    return DelExt(Name) + u'.' + e;
}

QString AddExt(const QString& Name, const QString& Ext, int Mode)
{
    if (Name.isEmpty() || Ext.isEmpty())
        return Name;
    // Mode 1 replaces any extension. Mode 0 appends Ext unless Name already has it, ignoring case.
    // Any other mode always appends: "a.txt" with "txt" gives "a.txt" in Mode 0 and "a.txt.txt" in
    // Mode 2.
    if (Mode == 1)
        return NewExt(Name, Ext);
    if (Mode == 0) {
        const QString bare = Ext.startsWith(u'.') ? Ext.mid(1) : Ext;
        if (GetExt(Name).compare(bare, Qt::CaseInsensitive) == 0)
            return Name;
    }
    QString n = Name;
    // A trailing dot is dropped, so "a." with "txt" gives "a.txt", not "a..txt".
    if (n.endsWith(u'.'))
        n.chop(1);
    return Ext.startsWith(u'.') ? n + Ext : n + u'.' + Ext;
}

QString AddPath(const QString& Dir, const QString& Name)
{
    // An empty part returns the other one unchanged, so no lone delimiter is added.
    if (Name.isEmpty())
        return Dir;
    if (Dir.isEmpty())
        return Name;
    // One allocation: paths are joined for every file of a run.
    const bool delim = Dir.endsWith(Delim);
    QString path;
    path.reserve(Dir.size() + (delim ? 0 : 1) + Name.size());
    path += Dir;
    if (!delim)
        path += Delim;
    path += Name;
    return path;
}

QString MakeFileName(const QString& Dir, const QString& Name, const QString& DefExt)
{
    const QString ext = DefExt.startsWith(u'.') ? DefExt.mid(1) : DefExt;
    QString name = Name;
    // A dot anywhere, even in a folder part, keeps the default extension off.
    if (!name.contains(u'.') && !ext.isEmpty())
        name += u'.' + ext;
    // A full path in Name ignores Dir.
    if (ContainsFullPath(name) || Dir.isEmpty())
        return name;
    return Dir.endsWith(Delim) ? Dir + name : Dir + Delim + name;
}

QString ComposeFileName(const QString& Dir, const QString& Name, const QString& DefExt)
{
    return MakeFileName(Dir, Name, DefExt);
}

QString ShortenPath(const QString& Path, int MaxLen)
{
    const int len = Path.size();
    // A MaxLen of 3 or less cannot hold "..." with text, so Path is returned as it is.
    if (MaxLen <= 3 || len <= MaxLen)
        return Path;
    const auto tail = [&] { return QStringLiteral("...") + Path.right(MaxLen - 3); };
    // 0-based index of the delimiter before the last component; a trailing
    // delimiter belongs to that component.
    const int from = Path.endsWith(Delim) ? len - 2 : len - 1;
    const int l = from >= 0 ? Path.lastIndexOf(Delim, from) : -1;
    if (l < 0)
        return tail();
    // Walks delimiters leftwards, dropping more folders between p and l until the result fits.
    // "/home/user/docs/file.txt" (24 characters) with MaxLen 20: l is 15; p 10 gives 23, too long;
    // p 5 gives "/home/.../file.txt", 18 characters.
    for (int p = l > 0 ? Path.lastIndexOf(Delim, l - 1) : -1; p >= 0;
         p = p > 0 ? Path.lastIndexOf(Delim, p - 1) : -1) {
        // Keeps Path up to and including p, then "...", then Path from l on.
        if (len - (l - p - 1) + 3 <= MaxLen)
            return Path.left(p + 1) + QStringLiteral("...") + Path.mid(l);
    }
    return tail();
}

QString ParentDir(const QString& Path)
{
    QString p = Path;
    if (p.endsWith(Delim))
        p.chop(1);
    const int i = p.lastIndexOf(Delim);
    // "/a/b/" gives "/a", and "/a" gives "/". "/" gives itself, and so does a name without '/',
    // which ends the climb in NearestExistingDir.
    if (i > 0)
        return p.left(i);
    // The delimiter in front is the root, which is its own parent.
    if (i == 0 || (p.isEmpty() && !Path.isEmpty()))
        return QString(Delim);
    return p;
}

bool IsPathBelow(const QString& Base, const QString& Path)
{
    if (Base.isEmpty() || Path.isEmpty())
        return false;
    // SetDirName(Path).startsWith(SetDirName(Base)), without the copies:
    // each is the path itself with a '/' behind unless it ends in one.
    const bool pathSlash = !Path.endsWith(Delim);
    const bool baseSlash = !Base.endsWith(Delim);
    // Compares lengths as if both had a '/' behind; a shorter Path never lies below.
    if (Path.size() + (pathSlash ? 1 : 0) < Base.size() + (baseSlash ? 1 : 0))
        return false;
    // Here Base can only be Path plus its trailing '/'.
    if (Base.size() > Path.size())
        return pathSlash && Base.size() == Path.size() + 1 && Base.startsWith(Path);
    if (!Path.startsWith(Base))
        return false;
    if (!baseSlash)
        return true;
    // The next character must be '/', so "/ab" is not below "/a". Equal paths count as below: "/a"
    // and "/a/" give true.
    return Base.size() < Path.size() ? Path.at(Base.size()) == Delim : pathSlash;
}

bool SamePath(const QString& Path1, const QString& Path2)
{
    if (Path1.isEmpty())
        return false;
    // SetDirName(Path1) == SetDirName(Path2), without the copies.
    const QStringView a = QStringView(Path1).chopped(Path1.endsWith(Delim) ? 1 : 0);
    const QStringView b = QStringView(Path2).chopped(Path2.endsWith(Delim) ? 1 : 0);
    // An empty Path2 never matches, and "/a/" matches "/a".
    return a == b && !Path2.isEmpty();
}

bool ContainsFullPath(const QString& Path)
{
    if (Path.startsWith(Delim))
        return true;
    // ":LABEL:" in front names a volume by its label.
    return Path.startsWith(u':') && Path.indexOf(u':', 1) > 0;
}

QString MakeRelativePath(const QString& Base, const QString& Path)
{
    // Base "/a" with Path "/a/b/c" gives "b/c". The same folder gives '', and a path outside Base
    // comes back unchanged.
    if (SamePath(Base, Path))
        return QString();
    if (IsPathBelow(Base, Path))
        return Path.mid(Base.size() + (Base.endsWith(Delim) ? 0 : 1));
    return Path;
}

QString MakeAbsolutePath(const QString& Base, const QString& Path)
{
    if (ContainsFullPath(Path))
        return Path;
    return SetDirName(Base) + Path;
}

QString ExpandPath(const QString& Path)
{
    if (Path.isEmpty() || ContainsFullPath(Path))
        return Path;
    // cleanPath folds "." and ".." and drops the trailing '/'; a folder gets it back below.
    QString full = QDir::cleanPath(CurrentDirName() + Delim + Path);
    if (Path.endsWith(Delim) && !full.endsWith(Delim))
        full += Delim;
    return full;
}

QString NearestExistingDir(const QString& Path, const QString& Default)
{
    if (Path.isEmpty() || !ContainsFullPath(Path))
        return Default;
    if (isDirectory(Path))
        return Path;
    if (GetPathKind(Path) == 4)
        return Default;
    QString p = Path;
    // Climbs with ParentDir until a folder exists. ParentDir returning its input means the top is
    // reached, and Default is returned.
    for (;;) {
        const QString up = ParentDir(p);
        if (up == p)
            return Default;
        if (isDirectory(up))
            return up;
        p = up;
    }
}

bool IsValidFileName(const QString& Name)
{
    // Control characters below 32 and the listed characters fail; an empty name passes.
    static const QString invalid = QStringLiteral("\"*/:<>?\\|");
    for (const QChar c : Name) {
        if (c.unicode() < 32 || invalid.contains(c))
            return false;
    }
    return true;
}

QString ReplaceInvalidChars(const QString& Name, QChar Ch)
{
    QString r = Name;
    for (QChar& c : r) {
        // Each character is tested on its own: "a/b" with '_' gives "a_b".
        if (!IsValidFileName(QString(c)))
            c = Ch;
    }
    return r;
}

bool NotSpecialDir(const QString& Name, const QString& Chars)
{
    if (Name == QStringLiteral(".") || Name == QStringLiteral(".."))
        return false;
    // Chars holds first characters that also make a name special: with Chars "~", "~tmp" gives
    // false.
    return Chars.isEmpty() || Name.isEmpty() || !Chars.contains(Name.at(0));
}
