// Copied into an installed tree by the install tests: prints where a program
// in that bin folder finds the catalogs and the help pages, then the German
// text of every DOMAIN MSGID pair of its command line, one a line.
#include "LangUtils.h"
#include "LvUtils.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    UseLanguage(QStringLiteral("de"));
    std::printf("%s\n%s\n", LocaleFolder().toUtf8().constData(), GetHelpFileName().toUtf8().constData());
    for (int i = 1; i + 1 < argc; i += 2)
        std::printf("%s\n", DTr(argv[i], argv[i + 1]).toUtf8().constData());
    return 0;
}
