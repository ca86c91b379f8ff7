#pragma once
// A PCRE2 pattern with its subject: the pattern is compiled once (UTF mode,
// optionally caseless) and searched in UTF-8 text. One object serves one
// thread at a time.
#include "ExtSysUtils.h"

#include <QByteArray>
#include <QString>

#include <memory>

// A pattern that does not compile; the message names the reason and offset.
class ERegExError : public Exception {
public:
    using Exception::Exception;
};

class TPerlRegEx {
public:
    TPerlRegEx();
    virtual ~TPerlRegEx();
    TPerlRegEx(const TPerlRegEx&) = delete;
    TPerlRegEx& operator=(const TPerlRegEx&) = delete;

    const QString& RegEx() const { return FRegEx; }
    // A new pattern is compiled at the next Compile or Match.
    void SetRegEx(const QString& Pattern);
    bool CaseInsensitive() const { return FCaseInsensitive; }
    void SetCaseInsensitive(bool On);
    const QString& Subject() const { return FSubject; }
    void SetSubject(const QString& Subject);

    bool Compiled() const;
    // Raises ERegExError when the pattern does not compile.
    void Compile();
    // Searches the pattern anywhere in the subject (compiling it first when
    // needed); raises ERegExError for a pattern that does not compile. A
    // search the library gives up on (match limit) counts as no match.
    bool Match();

private:
    struct TCode;
    QString FRegEx;
    QString FSubject;
    QByteArray FSubjectUtf8;
    bool FCaseInsensitive = false;
    std::unique_ptr<TCode> FCode;
};
