/*
 * Matches one subject against a Perl-style pattern through PCRE2 with 8-bit code units in UTF
 * mode. Changing the pattern or the case option drops the compiled code. Match compiles on first
 * use and then reuses that code and its match data until the next change. The subject is kept both
 * as given and as UTF-8, which is the form the matcher reads.
 */
#include "PerlRegEx.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

struct TPerlRegEx::TCode {
    pcre2_code* Code = nullptr;
    pcre2_match_data* MatchData = nullptr;

    ~TCode()
    {
        pcre2_match_data_free(MatchData);
        pcre2_code_free(Code);
    }
};

TPerlRegEx::TPerlRegEx() = default;
TPerlRegEx::~TPerlRegEx() = default;

void TPerlRegEx::SetRegEx(const QString& Pattern)
{
    // Only a changed pattern, or one not compiled yet, discards the code, so setting the same
    // filter again compiles once.
    if (Pattern == FRegEx && FCode)
        return;
    FRegEx = Pattern;
    FCode.reset();
}

void TPerlRegEx::SetCaseInsensitive(bool On)
{
    if (On == FCaseInsensitive)
        return;
    FCaseInsensitive = On;
    FCode.reset();
}

void TPerlRegEx::SetSubject(const QString& Subject)
{
    FSubject = Subject;
    FSubjectUtf8 = Subject.toUtf8();
}

bool TPerlRegEx::Compiled() const
{
    return FCode != nullptr;
}

void TPerlRegEx::Compile()
{
    if (FCode)
        return;
    const QByteArray pattern = FRegEx.toUtf8();
    int error = 0;
    PCRE2_SIZE offset = 0;
    const uint32_t options = PCRE2_UTF | (FCaseInsensitive ? PCRE2_CASELESS : 0);
    pcre2_code* code = pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(pattern.constData()), pattern.size(), options, &error, &offset, nullptr);
    if (!code) {
        PCRE2_UCHAR text[256];
        pcre2_get_error_message(error, text, sizeof text);
        // The offset counts bytes in the UTF-8 pattern, not QString characters.
        throw ERegExError(TryFormat(QStringLiteral("%s at offset %d"),
            { QString::fromUtf8(reinterpret_cast<const char*>(text)), static_cast<long long>(offset) }));
    }
    auto c = std::make_unique<TCode>();
    c->Code = code;
    // Filters test thousands of names: the JIT pays off; without it (not
    // built in) the interpreter runs.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    c->MatchData = pcre2_match_data_create_from_pattern(code, nullptr);
    if (!c->MatchData)
        throw ERegExError(QStringLiteral("out of memory"));
    FCode = std::move(c);
}

bool TPerlRegEx::Match()
{
    Compile();
    // The subject was made by toUtf8, so it is valid UTF-8.
    const int rc = pcre2_match(FCode->Code, reinterpret_cast<PCRE2_SPTR>(FSubjectUtf8.constData()),
        FSubjectUtf8.size(), 0, PCRE2_NO_UTF_CHECK, FCode->MatchData, nullptr);
    // A failed match and a matching error both give a negative code, so both report false.
    return rc >= 0;
}
