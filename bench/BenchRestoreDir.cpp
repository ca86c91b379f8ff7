// lvbench restore-dir SOURCEDIR DESTDIR: restores the files of a backup
// folder through the restore program's own layer with its default options
// (gz/gze and zip unpacked, only older files overwritten) and times it.
#include "BenchCommands.h"

#include "LangUtils.h"
#include "RestoreRun.h"
#include "XlFileUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Answers the layer without a person: the destination is made, the
// password comes from LV_PASSWORD once (a second question means it was
// wrong, and the run stops), messages are collected for stderr.
class TBenchHost : public IRestoreHost {
public:
    QStringList Errors;
    bool PasswordRefused = false;

    bool Confirm(const QString&) override { return true; }
    void ShowError(const QString& Text) override { Errors << Text; }
    void ShowDetails(const QString&, const QStringList& Details) override
    {
        for (int i = 1; i < Details.size(); i += 2)
            Errors << Details.at(i - 1) + u'\n' + Details.at(i);
    }
    bool AskPassword(const QString&, QString& Pwd) override
    {
        const char* pw = std::getenv("LV_PASSWORD");
        if (FAsked || !pw || !*pw) {
            PasswordRefused = true;
            return false;
        }
        FAsked = true;
        Pwd = QString::fromLocal8Bit(pw);
        return true;
    }

private:
    bool FAsked = false;
};

} // namespace

int RunRestoreDir(const QStringList& Args)
{
    if (Args.size() != 2) {
        PrintError(QStringLiteral("usage: lvbench restore-dir SOURCEDIR DESTDIR"));
        return 2;
    }
    const QString source = QDir::cleanPath(QFileInfo(Args.at(0)).absoluteFilePath());
    const QString dest = QDir::cleanPath(QFileInfo(Args.at(1)).absoluteFilePath());
    if (!DirectoryExistsXL(source)) {
        PrintError(TryFormat(QStringLiteral("Directory \"%s\" not found!"), { source }));
        return 1;
    }
    // Progress goes through the event loop as in the program.
    std::unique_ptr<QCoreApplication> app;
    static int argc = 1;
    static char name[] = "lvbench";
    static char* argv[] = { name, nullptr };
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);

    QStringList files;
    for (const QFileInfo& fi :
        QDir(source).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name))
        files << fi.absoluteFilePath();

    TBenchHost host;
    TRestoreRun run(host);
    run.Options.GzUnpack = true;
    run.Options.ZipUnpack = true;
    run.Options.Overwrite = omOlder;
    run.SetTarget(dest);
    const auto start = std::chrono::steady_clock::now();
    run.StartLog();
    run.RestoreSelectedFiles(source, source, files);
    run.SetRestoring(false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    for (const QString& e : std::as_const(host.Errors))
        PrintError(e);
    if (host.PasswordRefused)
        PrintError(QStringLiteral("A password is needed: set LV_PASSWORD to the right one."));
    std::printf("%d files, %lld bytes in %.3f s\n", run.RestoredCount(),
        static_cast<long long>(run.RestoredBytes()), seconds);
    return host.Errors.isEmpty() && !host.PasswordRefused && run.ErrorCount() == 0 ? 0 : 1;
}
