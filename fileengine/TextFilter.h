#pragma once
// The file-name filter: a list of masks or one regular expression that
// includes the names it matches, excludes them, or is off.
//
// Masks: "*" any run of characters, "?" one character, "[a-z]" one
// character of a set ("[!...]" one outside it); every other character
// stands for itself, letters without regard to case. As masks have always
// meant on Windows, a mask ending in ".*" also matches a name without any
// dot, so "*.*" matches every name. Items of a list are separated by
// Separator ("|"); "!" in front of a mask negates it; "+" in front of the
// whole list makes every mask required (AND) instead of one (OR). In a
// file filter a mask without extension gets ".*" when the list is set, and
// a mask ending in "." matches names without extension ("*." selects them).
//
// Regular expressions are PCRE2 patterns searched anywhere in the name.
#include "ExtSysUtils.h"
#include "PerlRegEx.h"

#include <QChar>
#include <QString>

class EFilterError : public Exception {
public:
    using Exception::Exception;
};

enum TFilterMode { fmOff, fmInclude, fmExclude };

class TTextFilter : public TPerlRegEx {
public:
    // AIgnoreCase concerns regular expressions; masks always ignore case.
    TTextFilter(bool AIsFileFilter, bool AIgnoreCase);

    // Masks, mode off, the mask list "*" (the pattern stays).
    void Reset();
    // Copies Regular, Mode, the mask list, the pattern and Separator; the
    // case option and the file-filter flag are this filter's own.
    void Assign(const TTextFilter& AFilter);
    bool MatchesFilter(const QString& AText);

    // The pattern with Regular, else the mask list.
    QString Filter() const;
    // Validates Value (see the header); raises EFilterError, leaving the
    // filter at "." (regular expression) or "*" (masks), which lets every
    // name through.
    void SetFilter(const QString& Value);
    TFilterMode Mode() const { return FMode; }
    void SetMode(TFilterMode Mode) { FMode = Mode; }
    // Set Regular first and Filter after it: changing it validates nothing.
    bool Regular() const { return FRegExp; }
    void SetRegular(bool Regular) { FRegExp = Regular; }
    bool IsFileFilter() const { return FIsFileFilter; }
    // The filter text that lets everything through.
    QString MatchAll() const;
    QChar Separator() const { return FSep; }
    void SetSeparator(QChar Sep) { FSep = Sep; }

private:
    bool FRegExp = false;
    bool FIsFileFilter;
    TFilterMode FMode = fmOff;
    QString FMask;
    QChar FSep = u'|';
};

// True when Name matches the single Mask (rules above); raises EFilterError
// ("Illegal mask!") for a mask that cannot be matched: an empty or unclosed
// set, a range without a start, more than 30 "*".
bool MatchesFileMask(const QString& Name, const QString& Mask);
