// lvbench: runs the programs' own restores and device backups from the
// command line and reports the time, so they can be timed against the
// system's own tools. SIGINT, SIGTERM and SIGHUP stop a restore as the
// program's Stop button does (nothing half written stays behind) and end
// lvbench with 128 + the signal's number.
#include "BenchCommands.h"

#include "FileLimit.h"
#include "FileNames.h"
#include "StopSignals.h"
#include "StringUtils.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

const std::vector<TBenchCommand>& BenchCommands()
{
    static const std::vector<TBenchCommand> commands {
        { "restore", "[--progress] SOURCE DESTDIR", RunRestore },
        { "restore-dir",
            "[--bak=ignore|exclude|include] [--suffix=P] [--date=D] [--top-only] [--progress] SOURCEDIR "
            "DESTDIR",
            RunRestoreDir },
        { "pack", "SOURCE DESTDIR [-gz|-zip|-copy]", RunPack },
    };
    return commands;
}

void PrintThroughput(std::int64_t Bytes, double Seconds)
{
    const double rate = Seconds > 0 ? Bytes / Seconds / 1e6 : 0;
    std::printf("%lld bytes in %.3f s (%.1f MB/s)\n", static_cast<long long>(Bytes), Seconds, rate);
}

std::unique_ptr<QCoreApplication> MakeCoreApplication()
{
    if (QCoreApplication::instance())
        return nullptr;
    static int argc = 1;
    static char name[] = "lvbench";
    static char* argv[] = { name, nullptr };
    return std::make_unique<QCoreApplication>(argc, argv);
}

void PrintError(const QString& Text)
{
    // An error and its detail are lines of their own, each shown safe.
    for (const QString& line :
        QString(Text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(u'\n'))
        SayOnStderr(line);
}

void PrintProgress(std::int64_t Count)
{
    std::printf("progress %lld\n", static_cast<long long>(Count));
    std::fflush(stdout);
}

namespace {

int usage()
{
    std::fprintf(stderr, "usage:\n");
    for (const TBenchCommand& c : BenchCommands())
        std::fprintf(stderr, "  lvbench %s %s\n", c.Name, c.Usage);
    std::fprintf(stderr, "Passwords come from the environment variable LV_PASSWORD.\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const QString name = QString::fromLocal8Bit(argv[1]);
    QStringList args;
    for (int i = 2; i < argc; ++i)
        args << DecodeFileName(argv[i]); // byte for byte, as a path must be
    StopSignals::Install();
    FileLimit::RaiseToHard();
    for (const TBenchCommand& c : BenchCommands())
        if (name == QLatin1String(c.Name)) {
            // A command that a signal stopped ends as the signal would have
            // ended it; one that was complete says so itself and ends with 0.
            const int rc = c.Run(args);
            return StopSignals::Received() && rc != 0 ? StopSignals::ExitCode() : rc;
        }
    return usage();
}
