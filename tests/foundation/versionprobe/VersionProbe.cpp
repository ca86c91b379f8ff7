// Prints what the program identity makes of this program's version data, one
// "key=value" line each; the argument names another file to ask about.
#include "InitProg.h"
#include "WinApiUtils.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Writes one key=value line to standard output, with the value encoded as UTF-8 so that non-ASCII
// version strings come out whole.
void print(const char* key, const QString& value)
{
    std::printf("%s=%s\n", key, value.toUtf8().constData());
}

} // namespace

int main(int argc, char** argv)
{
    // The application object has to exist before applicationFilePath can name this program's own
    // file.
    QCoreApplication app(argc, argv);
    TFileVersionInfo info;
    print("Own",
        ReadFileVersionInfo(QCoreApplication::applicationFilePath(), info) ? QStringLiteral("true")
                                                                           : QStringLiteral("false"));
    print("Company", info.Company);
    print("Description", info.Description);
    print("Version", info.Version);
    print("InternalName", info.InternalName);
    print("Copyright", info.Copyright);
    print("Comments", info.Comments);
    print("WithoutBuild",
        FileVersionWithoutBuild(QCoreApplication::applicationFilePath(), QStringLiteral("x")));
    // The second file is read into its own TFileVersionInfo so the fields printed above are not
    // overwritten; only whether the read succeeded is printed.
    if (argc > 1) {
        TFileVersionInfo other;
        print("Other",
            ReadFileVersionInfo(QString::fromLocal8Bit(argv[1]), other) ? QStringLiteral("true")
                                                                        : QStringLiteral("false"));
    }
    QString buildDate;
    // The title and version passed here are printed back under Title, so the output shows whether
    // they are used. ProgVersInfo and buildDate are printed only after this call, so they show
    // what it left behind.
    print("Title",
        InitProgramIdentity(
            QStringLiteral("Ignored"), QStringLiteral("9.9"), QStringLiteral("x"), 0, 3, buildDate));
    print("ProgComments", ProgVersInfo.Comments);
    print("ProgCopyright", ProgVersInfo.Copyright);
    print("BuildDate", buildDate);
    return 0;
}
