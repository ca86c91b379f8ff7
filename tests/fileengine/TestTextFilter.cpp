/*
 * Checks how TTextFilter decides whether a name passes, from the filter text through SetRegular,
 * SetFilter and SetMode to MatchesFilter. A table of cases runs through one helper that builds a
 * case-ignoring file filter, so each row gives only the filter, its kind, the mode, the name and
 * the expected answer. The other tests read back the stored form that SetFilter gives to mask
 * lists. They also check the fall-back to the match-all filter after an illegal mask or
 * expression, the defaults, Assign and Reset, and a separator other than "|".
 */
#include "TestSupport.h"
#include "TextFilter.h"

#include <gtest/gtest.h>

namespace {

// One table row: the filter text, whether it is a regular expression, the mode, the name tested
// and whether that name should pass.
struct Case {
    const char* filter;
    bool regular;
    TFilterMode mode;
    const char* name;
    bool passes;
};

// A file filter that ignores case, as the programs create theirs.
bool passes(const Case& c)
{
    // The first argument makes a file filter, which rewrites masks without an extension, and the
    // second makes it ignore case.
    TTextFilter f(true, true);
    f.SetRegular(c.regular);
    f.SetFilter(QString::fromUtf8(c.filter));
    f.SetMode(c.mode);
    return f.MatchesFilter(QString::fromUtf8(c.name));
}

} // namespace

TEST(TextFilter, MasksAndExpressionsAgainstNames)
{
    // Rows grouped by theme. In mask rows "+" joins a mask by AND and "!" negates it, so
    // "+*.txt|!a*" passes b.txt but not a.txt or b.doc. Without "+" the same masks pass b.doc
    // through "!a*" and a.txt through "*.txt", while a.doc fails both.
    const Case cases[] = {
        // OR list; letters without regard to case
        { "*.txt|*.doc", false, fmInclude, "a.TXT", true },
        { "*.txt|*.doc", false, fmInclude, "b.doc", true },
        { "*.txt|*.doc", false, fmInclude, "a.pdf", false },
        { "*.txt", false, fmInclude, "ÄPFEL.TXT", true },
        { "ä*", false, fmInclude, "Äpfel.txt", true },
        // a mask without extension covers every extension and none
        { "readme", false, fmInclude, "README.md", true },
        { "readme", false, fmInclude, "readme", true },
        { "readme", false, fmInclude, "readme2.md", false },
        // "*" is stored as "*.*", which matches every name
        { "*", false, fmInclude, "Makefile", true },
        { "*", false, fmInclude, ".bashrc", true },
        { "*.*", false, fmInclude, "Makefile", true },
        // "*." selects names without extension
        { "*.", false, fmInclude, "makefile", true },
        { "*.", false, fmInclude, "a.txt", false },
        // AND with a negated mask, and the same masks as OR
        { "+*.txt|!a*", false, fmInclude, "b.txt", true },
        { "+*.txt|!a*", false, fmInclude, "a.txt", false },
        { "+*.txt|!a*", false, fmInclude, "b.doc", false },
        { "*.txt|!a*", false, fmInclude, "b.doc", true },
        { "*.txt|!a*", false, fmInclude, "a.txt", true },
        { "*.txt|!a*", false, fmInclude, "a.doc", false },
        // sets, ranges and single characters
        { "[a-c]*.log", false, fmInclude, "B1.log", true },
        { "[a-c]*.log", false, fmInclude, "d.log", false },
        { "[!a-c]*.log", false, fmInclude, "d.log", true },
        { "[!a-c]*.log", false, fmInclude, "c.log", false },
        { "file?.txt", false, fmInclude, "file1.txt", true },
        { "file?.txt", false, fmInclude, "file12.txt", false },
        { "file?.txt", false, fmInclude, "file.txt", false },
        { "?.txt", false, fmInclude, "😀.txt", true },
        // include, exclude, off
        { "*.tmp", false, fmExclude, "x.tmp", false },
        { "*.tmp", false, fmExclude, "x.txt", true },
        { "*.tmp", false, fmOff, "x.tmp", true },
        { "*.tmp", false, fmOff, "x.txt", true },
        // regular expressions: searched anywhere, case ignored
        { "^\\d+\\.txt$", true, fmInclude, "123.txt", true },
        { "^\\d+\\.txt$", true, fmInclude, "a123.txt", false },
        { "tmp", true, fmInclude, "mytmpfile", true },
        { "TMP", true, fmInclude, "mytmpfile", true },
        { "^ä", true, fmInclude, "Äpfel", true },
        { "tmp", true, fmExclude, "mytmpfile", false },
        { "tmp", true, fmExclude, "data.bin", true },
    };
    // All rows share one assertion, so a failing row prints its filter, kind, mode and name.
    for (const Case& c : cases)
        EXPECT_EQ(passes(c), c.passes)
            << c.filter << (c.regular ? " (regular)" : "") << " mode " << c.mode << " on " << c.name;
}

TEST(TextFilter, StoredFormOfMaskLists)
{
    // Pairs of entered text and the text Filter() returns afterwards. A mask without a dot gains
    // ".*", an empty mask between separators becomes ".*", a trailing empty one is dropped, and an
    // empty filter becomes "*".
    const std::pair<const char*, const char*> cases[] = {
        { "readme", "readme.*" },
        { "+*.txt|!a*", "+*.txt|!a*.*" },
        { "a||b", "a.*|.*|b.*" },
        { "a|", "a.*" },
        { "*.", "*." },
        { "*.txt|*.doc", "*.txt|*.doc" },
        { "", "*" },
    };
    for (const auto& [in, stored] : cases) {
        TTextFilter f(true, true);
        f.SetFilter(QString::fromUtf8(in));
        EXPECT_EQ(f.Filter(), QString::fromUtf8(stored)) << in;
    }
    // A name filter keeps its masks as they are.
    TTextFilter names(false, true);
    names.SetFilter(QStringLiteral("readme"));
    EXPECT_EQ(names.Filter(), QStringLiteral("readme"));
    names.SetMode(fmInclude);
    EXPECT_FALSE(names.MatchesFilter(QStringLiteral("readme.txt")));
    EXPECT_TRUE(names.MatchesFilter(QStringLiteral("README")));
}

TEST(TextFilter, BadFilterRaisesAndLetsEverythingThrough)
{
    // An unclosed set, empty sets, a set starting with "-" and 31 stars; "*.txt|[ab" shows that a
    // bad mask later in a list is caught too.
    const char* badMasks[] = { "[abc", "x[]", "[!]", "[-a]", "*.txt|[ab", "*******************************" };
    for (const char* bad : badMasks) {
        TTextFilter f(true, true);
        f.SetMode(fmInclude);
        // A valid filter is set first, so the checks below show the bad text replaced it rather
        // than leaving "*.doc" in place.
        f.SetFilter(QStringLiteral("*.doc"));
        try {
            f.SetFilter(QString::fromUtf8(bad));
            ADD_FAILURE() << "no error for " << bad;
        } catch (const EFilterError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Illegal mask!")) << bad;
        }
        // After the error the filter falls back to "*", so even in include mode every name passes.
        EXPECT_EQ(f.Filter(), QStringLiteral("*")) << bad;
        EXPECT_TRUE(f.MatchesFilter(QStringLiteral("any.pdf"))) << bad;
    }

    TTextFilter r(true, true);
    r.SetRegular(true);
    r.SetMode(fmInclude);
    r.SetFilter(QStringLiteral("\\.pdf$"));
    EXPECT_FALSE(r.MatchesFilter(QStringLiteral("a.txt")));
    // An unbalanced parenthesis or bracket fails as a regular expression and carries its own
    // message.
    EXPECT_THROW(r.SetFilter(QStringLiteral("(")), EFilterError);
    try {
        r.SetFilter(QStringLiteral("a[b"));
    } catch (const EFilterError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Illegal regular expression!"));
    }
    // A regular filter falls back to "." instead, which any name of at least one character
    // matches.
    EXPECT_EQ(r.Filter(), QStringLiteral("."));
    EXPECT_TRUE(r.MatchesFilter(QStringLiteral("a.txt")));

    // Thirty "*" still make a mask.
    EXPECT_TRUE(MatchesFileMask(QStringLiteral("abc"), QString(30, u'*')));
    EXPECT_THROW(MatchesFileMask(QStringLiteral("abc"), QString(31, u'*')), EFilterError);
}

TEST(TextFilter, EmptyFilterMatchAllResetAndAssign)
{
    TTextFilter f(true, true);
    // A new filter starts with "*", off mode and "|"; an empty text gives back the match-all value
    // of its kind, "*" for masks and "." for expressions.
    EXPECT_EQ(f.Filter(), QStringLiteral("*"));
    EXPECT_EQ(f.MatchAll(), QStringLiteral("*"));
    EXPECT_EQ(f.Mode(), fmOff);
    EXPECT_EQ(f.Separator(), QChar(u'|'));
    f.SetFilter(QString());
    EXPECT_EQ(f.Filter(), QStringLiteral("*"));
    f.SetRegular(true);
    f.SetFilter(QString());
    EXPECT_EQ(f.Filter(), QStringLiteral("."));
    EXPECT_EQ(f.MatchAll(), QStringLiteral("."));

    // A copy of a regular filter matches by the same expression.
    TTextFilter src(true, true);
    src.SetRegular(true);
    src.SetFilter(QStringLiteral("^a"));
    src.SetMode(fmExclude);
    src.SetSeparator(u';');
    TTextFilter dst(true, true);
    // Assign copies kind, mode, separator and text, and the copy matches by the same expression:
    // "^a" in exclude mode rejects "abc" and keeps "xbc".
    dst.Assign(src);
    EXPECT_TRUE(dst.Regular());
    EXPECT_EQ(dst.Mode(), fmExclude);
    EXPECT_EQ(dst.Separator(), QChar(u';'));
    EXPECT_EQ(dst.Filter(), QStringLiteral("^a"));
    EXPECT_FALSE(dst.MatchesFilter(QStringLiteral("abc")));
    EXPECT_TRUE(dst.MatchesFilter(QStringLiteral("xbc")));

    // Reset returns kind, mode and text to those of a new filter.
    dst.Reset();
    EXPECT_FALSE(dst.Regular());
    EXPECT_EQ(dst.Mode(), fmOff);
    EXPECT_EQ(dst.Filter(), QStringLiteral("*"));

    // Case in regular expressions follows the filter's option.
    TTextFilter exact(true, false);
    exact.SetRegular(true);
    exact.SetFilter(QStringLiteral("TMP"));
    exact.SetMode(fmInclude);
    EXPECT_FALSE(exact.MatchesFilter(QStringLiteral("mytmpfile")));
    EXPECT_TRUE(exact.MatchesFilter(QStringLiteral("myTMPfile")));
}

TEST(TextFilter, OtherSeparator)
{
    TTextFilter f(true, true);
    // With ";" as separator, ";" splits "*.txt;readme" and "readme" gains ".*" just as it would
    // with "|".
    f.SetSeparator(u';');
    f.SetFilter(QStringLiteral("*.txt;readme"));
    EXPECT_EQ(f.Filter(), QStringLiteral("*.txt;readme.*"));
    f.SetMode(fmInclude);
    EXPECT_TRUE(f.MatchesFilter(QStringLiteral("x.txt")));
    EXPECT_TRUE(f.MatchesFilter(QStringLiteral("readme.md")));
    EXPECT_FALSE(f.MatchesFilter(QStringLiteral("x.doc")));
}
