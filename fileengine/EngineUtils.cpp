/*
 * Small helpers for the file engine: string editing with 1-based positions, count texts, path
 * arithmetic (making a path absolute, finding a common folder, removing the mount point), parsing
 * sizes with unit suffixes, and thin wrappers over the copy, INI, temp-folder and default-folder
 * functions. None of the functions keeps state of its own, so they can be called in any order.
 */
#include "EngineUtils.h"

#include "ExtSysUtils.h"
#include "FileUtils.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "MountTable.h"
#include "NumberUtils.h"
#include "PathUtils.h"
#include "StringUtils.h"
#include "WinShell.h"
#include "XdgDirs.h"

#include <QDir>
#include <QLocale>
#include <QStringList>

#include <cmath>

// Returns true as soon as TextPos reports a position above 0 for one of the characters. An empty
// list gives false.
bool ContainsAnyChar(const QString& S, std::initializer_list<QChar> Chars)
{
    for (const QChar c : Chars)
        if (TextPos(QString(c), S) > 0)
            return true;
    return false;
}

// Index is 1-based. An index outside 1..size or a non-positive Count returns S unchanged, and a
// Count past the end removes up to the end. Example: DeleteStr("abcdef", 2, 3) gives "aef".
QString DeleteStr(const QString& S, int Index, int Count)
{
    if (Index < 1 || Index > S.size() || Count <= 0)
        return S;
    QString r = S;
    r.remove(Index - 1, Count);
    return r;
}

QString GetCountText(const QString& ZeroText, const QString& OneText, const QString& ManyFmt, int N,
    const QString& Name, bool Grouped)
{
    // N == 1 is checked first. For N == 0 with an empty ZeroText, the function falls through to
    // ManyFmt with 0.
    if (N == 1)
        return TryFormat(OneText, { Name });
    if (N == 0 && !ZeroText.isEmpty())
        return ZeroText;
    // Above 9999, the grouped form swaps %u for %.0n and passes N as a double, the argument that
    // form takes; e.g. 12345 goes through the %.0n pattern.
    if (Grouped && N > 9999) {
        QString pattern = ManyFmt;
        pattern.replace(QStringLiteral("%u"), QStringLiteral("%.0n"));
        return TryFormat(pattern, { static_cast<double>(N), Name });
    }
    return TryFormat(ManyFmt, { N, Name });
}

QString UnixPathToDosPath(const QString& Path)
{
    QString r = Path;
    r.replace(u'/', u'\\');
    return r;
}

QString GetTempDir()
{
    QString dir = XdgDirs::PrivateTempDir();
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return SetDirName(dir);
}

int FileOperationCopy(QWidget* Owner, const QString& Source, const QString& Dest, bool Quiet)
{
    // Windows used the shell here for its progress dialog and its handling of
    // special files; on Linux the engine's own copy is the safe and complete
    // one (no partial target is ever left behind).
    try {
        CopyFileWithAttr(Source, Dest, -1, 0x80000);
        return 0;
    } catch (const EExtFileStreamError& e) {
        // A failure that carries no errno is reported as EIO, so a failed copy never returns the 0
        // of success. Exceptions of any other type propagate.
        return HResultFromErrno(e.ErrorCode ? e.ErrorCode : EIO);
    }
}

int ShFileOperationCopy(
    QWidget* Owner, const QString& Source, const QString& Dest, const QString& Title, bool Quiet)
{
    return FileOperationCopy(Owner, Source, Dest, Quiet);
}

QString GetAbsolutePath(const QString& Base, const QString& Path)
{
    if (ContainsFullPath(Path))
        return Path;
    // Dot segments are resolved and empty segments dropped. Example: Base "/home/a/" with
    // "../b/./c" gives "/home/b/c". An absolute path drops a ".." at the root ("/../a" gives
    // "/a"), and a trailing slash is kept.
    const QString full = SetDirName(Base) + Path;
    const bool absolute = full.startsWith(u'/');
    const bool trailing = full.endsWith(u'/');
    QStringList parts;
    for (const QString& part : full.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!parts.isEmpty() && parts.last() != QLatin1String(".."))
                parts.removeLast();
            else if (!absolute)
                parts << part; // a relative base keeps what it cannot resolve
            continue;
        }
        parts << part;
    }
    QString r = (absolute ? QStringLiteral("/") : QString()) + parts.join(u'/');
    if (trailing && !r.endsWith(u'/'))
        r += u'/';
    return r;
}

QString GetCommonPath(const QString& Path1, const QString& Path2)
{
    // Compares whole components without regard to letter case and returns Path1's own spelling up
    // to the last shared '/'. Example: "/Home/Ann/docs" and "/home/ann/pics" give "/Home/Ann/".
    // Relative paths whose first components differ give ''.
    const QString a = SetDirName(Path1).toLower();
    const QString b = SetDirName(Path2).toLower();
    int p = 0;
    for (;;) {
        const int ea = a.indexOf(u'/', p);
        const int eb = b.indexOf(u'/', p);
        if (ea < 0 || ea != eb || QStringView(a).mid(p, ea - p) != QStringView(b).mid(p, eb - p))
            break;
        p = ea + 1;
    }
    return p == 0 ? QString() : SetDirName(Path1).left(p);
}

QString RemoveDrive(const QString& Path)
{
    MountTable::Entry mount;
    // A relative path, or one with no mount entry found, is returned unchanged.
    if (!Path.startsWith(u'/') || !MountTable::FindMount(Path, mount))
        return Path;
    // On the root mount only the leading slash goes, so "/etc/x" gives "etc/x".
    if (mount.MountPoint == QLatin1String("/"))
        return Path.mid(1);
    return MakeRelativePath(mount.MountPoint, Path);
}

bool TryStrToSize(const QString& S, std::int64_t& Size, QChar DecSep)
{
    Size = 0;
    QString t = S.trimmed();
    // Empty text is read as "0", so it succeeds with Size 0.
    if (t.isEmpty())
        t = QStringLiteral("0");
    double base = 1000;
    // The suffixes are stripped from the end: a final B, then i, which switches to 1024 units.
    // Example: "1,5 KiB" with DecSep ',' becomes "1,5 K", then factor 1024, then "1.5", so Size is
    // 1536.
    if (t.endsWith(u'B') || t.endsWith(u'b'))
        t.chop(1);
    if (t.endsWith(u'I') || t.endsWith(u'i')) {
        t.chop(1);
        base = 1024;
    }
    t = t.trimmed();
    if (t.isEmpty())
        return false;
    const QChar c = t.at(t.size() - 1).toUpper();
    // Rejects a last character below '0', such as '.', '-' or '+'.
    if (c < u'0')
        return false;
    double factor = 1;
    QString number = t;
    if (!c.isDigit()) {
        switch (c.unicode()) {
        case 'K':
            factor = base;
            break;
        case 'M':
            factor = base * base;
            break;
        case 'G':
            factor = base * base * base;
            break;
        case 'T':
            factor = base * base * base * base;
            break;
        default:
            return false;
        }
        const int blank = t.indexOf(u' ');
        // The number ends at the first blank, or just before the unit letter. A bare unit like "K"
        // leaves an empty number, which fails to parse.
        number = blank >= 0 ? t.left(blank) : t.left(t.size() - 1);
    }
    const QLocale locale;
    const QChar sep = DecSep.isNull() ? locale.decimalPoint().at(0) : DecSep;
    number = number.trimmed();
    if (sep != u'.')
        number.replace(sep, u'.');
    bool ok = false;
    const double value = QLocale::c().toDouble(number, &ok);
    // 9.2e18 stays just under the int64 maximum, so the cast that follows cannot overflow. The
    // result is rounded to the nearest byte.
    if (!ok || !std::isfinite(value * factor) || std::fabs(value * factor) > 9.2e18)
        return false;
    Size = static_cast<std::int64_t>(std::nearbyint(value * factor));
    return true;
}

QString FormatFileSize(std::int64_t Size, bool Trim)
{
    return SizeToStr(Size, false, Trim);
}

int ReadIniInteger(const QString& FileName, const QString& Section, const QString& Ident, int Default)
{
    // The file is read anew on every call, so a caller reading several keys pays for each one.
    const TMemIniFile ini(FileName);
    return ini.ReadInteger(Section, Ident, Default);
}

void GetDefaultFolders(QString& AppDataDir, QString& PersonalDir)
{
    AppDataDir = DefaultSettingsFolder();
    PersonalDir = SetDirName(GetDocumentsFolder());
}
