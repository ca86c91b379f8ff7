/*
 * Matches file masks and text filters. A mask is parsed into tokens (literal, '?', '*' and bracket
 * sets) and matched against a name case-insensitively, backtracking only to the last '*'.
 * TTextFilter holds either a list of masks joined by FSep or a regular expression (through
 * SetRegEx, Compile, SetSubject and Match). SetFilter validates a new value and, on error, falls
 * back to "*" or "." before it raises. MatchesFilter applies the current mode and inverts the
 * result for fmExclude.
 */
#include "TextFilter.h"

#include "LangUtils.h"

#include <QList>

#include <utility>
#include <vector>

namespace {

// A mask with more '*' tokens than this is rejected as illegal.
constexpr int MaxStars = 30;

struct TMaskToken {
    enum Kind { Literal, AnyChar, Star, Set };
    Kind K = Literal;
    char32_t Ch = 0;
    bool Negated = false;
    std::vector<std::pair<char32_t, char32_t>> Ranges;
};

[[noreturn]] void illegalMask()
{
    throw EFilterError(Tr("Illegal mask!"));
}

// In a set, "[!" negates, and "a-z" is a range only when the character after '-' is not ']'. Any
// '-' that no range takes is illegal: "[a-]" fails when it reaches the '-'.
std::vector<TMaskToken> parseMask(const QList<uint>& m)
{
    std::vector<TMaskToken> tokens;
    int stars = 0;
    const qsizetype n = m.size();
    for (qsizetype i = 0; i < n; ++i) {
        TMaskToken t;
        switch (m[i]) {
        case U'*':
            t.K = TMaskToken::Star;
            if (++stars > MaxStars)
                illegalMask();
            break;
        case U'?':
            t.K = TMaskToken::AnyChar;
            break;
        case U'[': {
            t.K = TMaskToken::Set;
            ++i;
            if (i < n && m[i] == U'!') {
                t.Negated = true;
                ++i;
            }
            // "[]", "[!]" and a mask that ends right after "[" or "[!" are illegal.
            if (i >= n || m[i] == U']')
                illegalMask();
            while (i < n && m[i] != U']') {
                const char32_t from = m[i];
                if (from == U'-')
                    illegalMask();
                if (i + 2 < n && m[i + 1] == U'-' && m[i + 2] != U']') {
                    t.Ranges.emplace_back(from, m[i + 2]);
                    i += 3;
                } else {
                    t.Ranges.emplace_back(from, from);
                    ++i;
                }
            }
            // The set never reached its ']'.
            if (i >= n)
                illegalMask();
            break;
        }
        default:
            // Every other character, including a stray ']' and a '!' outside brackets, is a
            // literal. A leading '!' is stripped earlier, by MatchesFilter.
            t.Ch = m[i];
            break;
        }
        tokens.push_back(std::move(t));
    }
    return tokens;
}

bool sameLetter(char32_t a, char32_t b)
{
    return a == b || QChar::toCaseFolded(a) == QChar::toCaseFolded(b);
}

bool inSet(const TMaskToken& t, char32_t c)
{
    // The character is tried as itself and in lower and upper case, so "[a-z]" accepts 'Q'.
    // Negation flips the result only after all three forms are tried, so "[!a-z]" rejects 'Q'.
    const char32_t forms[3] = { c, QChar::toLower(c), QChar::toUpper(c) };
    bool found = false;
    for (const auto& r : t.Ranges)
        for (char32_t f : forms)
            if (f >= r.first && f <= r.second)
                found = true;
    return found != t.Negated;
}

bool tokenMatches(const TMaskToken& t, char32_t c)
{
    switch (t.K) {
    case TMaskToken::AnyChar:
        return true;
    case TMaskToken::Set:
        return inSet(t, c);
    case TMaskToken::Literal:
        return sameLetter(t.Ch, c);
    case TMaskToken::Star:
        break;
    }
    return false;
}

// Every token but "*" takes exactly one character, so going back to the
// last "*" is enough: no mask makes this slower than length x length.
bool matchTokens(const QList<uint>& s, const std::vector<TMaskToken>& p, size_t pEnd)
{
    const qsizetype n = s.size();
    qsizetype ti = 0, starT = 0;
    size_t pi = 0;
    size_t starP = SIZE_MAX;
    // A '*' records where it stood. On a mismatch, the '*' swallows one more character and
    // matching resumes right after it. pEnd lets a caller match against only a leading part of the
    // tokens.
    while (ti < n) {
        if (pi < pEnd && p[pi].K == TMaskToken::Star) {
            starP = pi++;
            starT = ti;
        } else if (pi < pEnd && tokenMatches(p[pi], s[ti])) {
            ++pi;
            ++ti;
        } else if (starP != SIZE_MAX) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    // Any '*' left at the end of the mask matches the empty rest.
    while (pi < pEnd && p[pi].K == TMaskToken::Star)
        ++pi;
    return pi == pEnd;
}

// The extension as file names have it: from the last '.' behind the last
// '/', the dot included; '' without one.
QString fileExt(const QString& Name)
{
    const qsizetype dot = Name.lastIndexOf(u'.');
    // A dot before the last '/' belongs to a folder, so "dir.d/file" has no extension. "name." has
    // the extension ".".
    if (dot < 0 || dot < Name.lastIndexOf(u'/'))
        return QString();
    return Name.mid(dot);
}

} // namespace

bool MatchesFileMask(const QString& Name, const QString& Mask)
{
    const std::vector<TMaskToken> tokens = parseMask(Mask.toUcs4());
    const QList<uint> name = Name.toUcs4();
    if (matchTokens(name, tokens, tokens.size()))
        return true;
    // "name.*" also stands for "name" without any dot.
    const size_t k = tokens.size();
    // For example, "*.*" fails on "README" because there is no dot; it is then retried as "*"
    // alone, which matches.
    if (k >= 2 && tokens[k - 1].K == TMaskToken::Star && tokens[k - 2].K == TMaskToken::Literal
        && tokens[k - 2].Ch == U'.' && !Name.contains(u'.'))
        return matchTokens(name, tokens, k - 2);
    return false;
}

TTextFilter::TTextFilter(bool AIsFileFilter, bool AIgnoreCase)
    : FIsFileFilter(AIsFileFilter)
{
    Reset();
    SetCaseInsensitive(AIgnoreCase);
}

void TTextFilter::Reset()
{
    FRegExp = false;
    FMode = fmOff;
    FMask = QStringLiteral("*");
}

void TTextFilter::Assign(const TTextFilter& AFilter)
{
    if (&AFilter == this)
        return;
    FRegExp = AFilter.FRegExp;
    FMode = AFilter.FMode;
    FMask = AFilter.FMask;
    // The separator is copied before the expression, so both kinds of filter arrive complete.
    FSep = AFilter.FSep;
    // A copied regular filter without its expression would match by an
    // old one.
    SetRegEx(AFilter.RegEx());
}

QString TTextFilter::Filter() const
{
    return FRegExp ? RegEx() : FMask;
}

QString TTextFilter::MatchAll() const
{
    return FRegExp ? QStringLiteral(".") : QStringLiteral("*");
}

void TTextFilter::SetFilter(const QString& Value)
{
    if (FRegExp) {
        // An empty expression becomes ".", the same pattern MatchAll gives.
        SetRegEx(Value.isEmpty() ? QStringLiteral(".") : Value);
        try {
            Compile();
        } catch (const ERegExError&) {
            // The failed pattern is replaced by "." before the exception leaves, so the filter can
            // still be used.
            SetRegEx(QStringLiteral("."));
            throw EFilterError(Tr("Illegal regular expression!"));
        }
        return;
    }
    if (Value.isEmpty()) {
        FMask = QStringLiteral("*");
        return;
    }
    QString list = Value;
    if (FIsFileFilter) {
        // In a file filter, each item without an extension gets ".*". With ';' as FSep,
        // "readme;*.txt" becomes "readme.*;*.txt", and "readme.*" then also matches "readme". A
        // trailing empty item, as in "a;", is dropped.
        QStringList items = Value.split(FSep);
        if (items.size() > 1 && items.last().isEmpty())
            items.removeLast();
        for (QString& item : items)
            if (fileExt(item).isEmpty())
                item += QStringLiteral(".*");
        list = items.join(FSep);
    }
    FMask = list;
    try {
        // Each item is matched against a dummy name only so that parseMask raises on a bad item;
        // the result is ignored.
        for (const QString& item : list.split(FSep))
            MatchesFileMask(QStringLiteral("xyz"), item);
    } catch (const EFilterError&) {
        FMask = QStringLiteral("*");
        throw;
    }
}

bool TTextFilter::MatchesFilter(const QString& AText)
{
    // When the filter is off, every text passes, without any inversion.
    if (FMode == fmOff)
        return true;
    bool r = true;
    if (FRegExp) {
        SetSubject(AText);
        try {
            r = Match();
        } catch (const ERegExError&) {
            // A failed expression counts as a miss; under fmExclude, that miss becomes a pass.
            r = false;
        }
    } else if (!FMask.isEmpty()) {
        QString l = FMask;
        // A leading '+' requires every item to hit; otherwise one hit is enough. The loop stops
        // early: at the first miss with '+', and at the first hit without it.
        const bool all = l.startsWith(u'+');
        if (all)
            l.remove(0, 1);
        const bool noExt = fileExt(AText).isEmpty();
        qsizetype pos = 0;
        do {
            qsizetype sep = l.indexOf(FSep, pos);
            if (sep < 0)
                sep = l.size();
            QString m = l.mid(pos, sep - pos);
            pos = sep + 1;
            // An empty item, from two separators in a row, is skipped; continue jumps to the loop
            // condition.
            if (m.isEmpty())
                continue;
            const bool neg = m.startsWith(u'!');
            if (neg)
                m.remove(0, 1);
            // A mask ending in '.', such as "*.", matches names without an extension: "readme" is
            // tested as "readme.".
            const QString t = FIsFileFilter && m.endsWith(u'.') && noExt ? AText + u'.' : AText;
            bool hit = false;
            try {
                hit = MatchesFileMask(t, m) != neg;
            } catch (const EFilterError&) {
                // A bad item counts as a miss even when it is negated.
                hit = false;
            }
            r = all ? r && hit : hit;
        } while (pos < l.size() && (all ? r : !r));
    }
    // An exclude filter inverts the final result, so it passes exactly the texts the masks reject.
    if (FMode == fmExclude)
        r = !r;
    return r;
}
