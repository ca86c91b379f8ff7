/*
 * Provides rounding integer scaling, clamps a rectangle into a screen area, splits text into
 * lines, routes shutdown requests through an optional confirm handler to the session, and builds
 * the sorted list of convertible code pages. MulDiv scales FitIntoArea's margins to the density.
 * The confirm handler lives in a function-local static that SetSystemConfirmHandler replaces and
 * SystemConfirm calls.
 */
#include "WinUtils.h"

#include "CodePages.h"
#include "Session.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

int MulDiv(int A, int B, int C)
{
    if (C == 0)
        return -1;
    // The product is formed in 64 bits so that two ints cannot overflow it; the sign is taken
    // apart and half the divisor is added to the magnitudes, so halves round away from zero:
    // MulDiv(3, 1, 2) gives 2 and MulDiv(-3, 1, 2) gives -2.
    const long long p = static_cast<long long>(A) * B;
    const bool neg = (p < 0) != (C < 0);
    const long long ap = std::llabs(p);
    const long long ac = std::llabs(static_cast<long long>(C));
    long long r = (ap + ac / 2) / ac;
    if (neg)
        r = -r;
    // A result outside int, as from MulDiv(INT_MAX, 2, 1), is reported as -1, the same value as
    // for a zero divisor.
    return r > INT_MAX || r < INT_MIN ? -1 : static_cast<int>(r);
}

QString SafeFormat(const QString& Pattern, FmtArgs Args)
{
    return TryFormat(Pattern, Args);
}

// ---------------------------------------------------------------- placement

void FitIntoArea(int& X, int& Y, int Width, int Height, const QRect& Area, int PPI)
{
    const int right = Area.x() + Area.width();
    const int bottom = Area.y() + Area.height();
    // With Area (0, 0, 1920, 1040) at 96 ppi, X 1800 and Width 400 pass the right edge, so X
    // becomes 1920 - 400 - 20 = 1500; a Width of 2000 gives -100 there, which the left check then
    // sets to 20.
    const int margin = MulDiv(WorkAreaMargin, PPI, ReferencePPI);
    const int bottomMargin = MulDiv(WorkAreaBottomMargin, PPI, ReferencePPI);
    if (X + Width > right)
        X = right - Width - margin;
    if (X < Area.x())
        X = Area.x() + margin;
    if (Y + Height > bottom)
        Y = bottom - Height - bottomMargin;
    if (Y < Area.y())
        Y = Area.y() + margin;
}

// ---------------------------------------------------------------- measuring

QStringList TextLines(const QString& Text)
{
    // "a\r\nb\n" gives "a", "b" and an empty last line; an empty text gives one empty line.
    QStringList lines = Text.split(u'\n');
    for (QString& l : lines)
        if (l.endsWith(u'\r'))
            l.chop(1);
    return lines;
}

int TextLineCount(const QString& Text)
{
    // Counts LF only, so it agrees with TextLines: "a\r\nb" is 2 lines and "" is 1.
    return static_cast<int>(Text.count(u'\n')) + 1;
}
// ---------------------------------------------------------------- shutdown

namespace {

TSystemConfirmHandler& confirmHandler()
{
    // Built on first use, so it is empty until SetSystemConfirmHandler runs, whatever the order of
    // static initialisation.
    static TSystemConfirmHandler handler;
    return handler;
}

bool askFirst(const QString& Prompt)
{
    // An empty prompt means go ahead without asking; otherwise the answer decides, and with no
    // handler installed it is no.
    return Prompt.isEmpty() || SystemConfirm(Prompt);
}

} // namespace

void SetSystemConfirmHandler(TSystemConfirmHandler Handler)
{
    confirmHandler() = std::move(Handler);
}

bool SystemConfirm(const QString& Prompt)
{
    // The dialog kit installs the question (its standard service asks with a
    // message box); a program without it has nobody to ask.
    return confirmHandler() && confirmHandler()(Prompt);
}

bool ExitWindowsWithPrompt(const QString& Prompt, std::uint32_t Flags, std::uint32_t Reason)
{
    if (!askFirst(Prompt))
        return false;
    TSessionAction action = saLogOff;
    // ewReboot wins over the power-off bits; ewLogOff is 0, so Flags without these bits log off,
    // and only ewForce, not ewForceIfHung, makes the request forced.
    if (Flags & ewReboot)
        action = saReboot;
    else if (Flags & (ewPowerOff | ewShutdown | ewHybridShutdown))
        // A halted machine that stays switched on is not what a user means by
        // shutting down; logind powers off.
        action = saPowerOff;
    return Session::Current().Request(action, Flags & ewForce);
}

bool ShutdownWithPrompt(const QString& Prompt, bool Restart, std::uint32_t Reason)
{
    if (!askFirst(Prompt))
        return false;
    // Always forced, unlike ExitWindowsWithPrompt, which forces only with ewForce.
    return Session::Current().Request(Restart ? saReboot : saPowerOff, true);
}

// ---------------------------------------------------------------- code pages

namespace {

struct CodePageInfo {
    int number;
    const char* tableName;
};

// The code pages the suite offers, named as the Windows code-page table
// names them; those the system cannot convert are left out.
const CodePageInfo codePages[] = {
    { 437, "437   (OEM - United States)" },
    { 737, "737   (OEM - Greek 437G)" },
    { 775, "775   (OEM - Baltic)" },
    { 850, "850   (OEM - Multilingual Latin I)" },
    { 852, "852   (OEM - Latin II)" },
    { 855, "855   (OEM - Cyrillic)" },
    { 857, "857   (OEM - Turkish)" },
    { 858, "858   (OEM - Multilingual Latin I + Euro)" },
    { 860, "860   (OEM - Portuguese)" },
    { 861, "861   (OEM - Icelandic)" },
    { 862, "862   (OEM - Hebrew)" },
    { 863, "863   (OEM - Canadian French)" },
    { 864, "864   (OEM - Arabic)" },
    { 865, "865   (OEM - Nordic)" },
    { 866, "866   (OEM - Russian)" },
    { 869, "869   (OEM - Modern Greek)" },
    { 874, "874   (ANSI/OEM - Thai)" },
    { 932, "932   (ANSI/OEM - Japanese Shift-JIS)" },
    { 936, "936   (ANSI/OEM - Simplified Chinese GBK)" },
    { 949, "949   (ANSI/OEM - Korean)" },
    { 950, "950   (ANSI/OEM - Traditional Chinese Big5)" },
    { 1250, "1250  (ANSI - Central Europe)" },
    { 1251, "1251  (ANSI - Cyrillic)" },
    { 1252, "1252  (ANSI - Latin I)" },
    { 1253, "1253  (ANSI - Greek)" },
    { 1254, "1254  (ANSI - Turkish)" },
    { 1255, "1255  (ANSI - Hebrew)" },
    { 1256, "1256  (ANSI - Arabic)" },
    { 1257, "1257  (ANSI - Baltic)" },
    { 1258, "1258  (ANSI/OEM - Viet Nam)" },
    { 20866, "20866 (Russian - KOI8)" },
    { 21866, "21866 (Ukrainian - KOI8-U)" },
    { 28591, "28591 (ISO 8859-1 Latin I)" },
    { 28592, "28592 (ISO 8859-2 Central Europe)" },
    { 28593, "28593 (ISO 8859-3 Latin 3)" },
    { 28594, "28594 (ISO 8859-4 Baltic)" },
    { 28595, "28595 (ISO 8859-5 Cyrillic)" },
    { 28596, "28596 (ISO 8859-6 Arabic)" },
    { 28597, "28597 (ISO 8859-7 Greek)" },
    { 28598, "28598 (ISO 8859-8 Hebrew: Visual Ordering)" },
    { 28599, "28599 (ISO 8859-9 Latin 5)" },
    { 28603, "28603 (ISO 8859-13 Estonian)" },
    { 28605, "28605 (ISO 8859-15 Latin 9)" },
    { 65000, "65000 (UTF-7)" },
    { 65001, "65001 (UTF-8)" },
};

} // namespace

QString CodePageDisplayName(const QString& TableName)
{
    // "1252  (ANSI - Latin I)" keeps what follows its first blank, trimmed to "(ANSI - Latin I)",
    // then loses the outer brackets to give "ANSI - Latin I"; a name without a blank gives an
    // empty string.
    QString s = TableName.trimmed();
    const int blank = s.indexOf(u' ');
    s = blank < 0 ? QString() : s.mid(blank + 1).trimmed();
    while (s.endsWith(u')'))
        s.chop(1);
    while (s.startsWith(u'('))
        s.remove(0, 1);
    return s;
}

bool GetCodePageList(TCodePageList& List, const QString& FirstEntry)
{
    TCodePageList t;
    // The leading blank sorts the extra entry before every code-page name under the
    // case-insensitive compare, since each table name part starts with a letter.
    if (!FirstEntry.isEmpty())
        t.append({ u' ' + FirstEntry, 0 });
    for (const CodePageInfo& cp : codePages) {
        if (!CodePageSupported(cp.number))
            continue;
        const QString name = CodePageDisplayName(QString::fromLatin1(cp.tableName));
        // For 1252 this gives "ANSI - Latin I - (1252)".
        t.append({ TryFormat(QStringLiteral("%s - (%u)"), { name, static_cast<unsigned>(cp.number) }),
            cp.number });
    }
    std::stable_sort(t.begin(), t.end(), [](const TCodePageEntry& a, const TCodePageEntry& b) {
        return QString::compare(a.Name, b.Name, Qt::CaseInsensitive) < 0;
    });
    // Empty only when no FirstEntry was given and no code page is supported; List is then left
    // unchanged.
    if (t.isEmpty())
        return false;
    List = t;
    return true;
}
