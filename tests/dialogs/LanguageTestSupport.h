#pragma once
// A program's texts in one language while a test looks at a window: the
// program's catalogs with the suite's shared ones, chosen as -lang does.
#include "InitProg.h"
#include "LangUtils.h"
#include "TestSupport.h"

#include <QString>
#include <QStringList>

class TTestLanguage {
public:
    TTestLanguage(const QString& Program, const QString& Code)
        : FAll("LC_ALL", QStringLiteral("C.UTF-8"))
        , FLanguage("LANGUAGE", QString())
        , FOldName(PrgName)
    {
        PrgName = Program;
        AddTextDomain(QStringLiteral("Units"));
        AddTextDomain(QStringLiteral("dialogs"));
        UseLanguage(Code);
    }
    ~TTestLanguage()
    {
        UseLanguage(QString());
        PrgName = FOldName;
    }
    TTestLanguage(const TTestLanguage&) = delete;
    TTestLanguage& operator=(const TTestLanguage&) = delete;

    // English and German, the languages the suite ships.
    static QStringList Codes() { return { QStringLiteral("en"), QStringLiteral("de") }; }

private:
    ScopedEnv FAll, FLanguage;
    QString FOldName;
};
