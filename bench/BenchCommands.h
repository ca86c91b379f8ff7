#pragma once
// The commands of lvbench. Each command gets its arguments (without the
// command word) and returns the process exit code; it prints its own result
// line and error texts. A new command is one more entry in BenchCommands().
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

class QCoreApplication;

struct TBenchCommand {
    const char* Name;
    const char* Usage; // the arguments, for the help text
    int (*Run)(const QStringList& Args);
};

const std::vector<TBenchCommand>& BenchCommands();

// lvbench restore [--progress] SOURCE DESTDIR
int RunRestore(const QStringList& Args);
// lvbench restore-dir [OPTIONS] SOURCEDIR DESTDIR (BenchRestoreDir.cpp)
int RunRestoreDir(const QStringList& Args);
// lvbench pack SOURCE DESTDIR [-gz|-zip|-copy] (BenchPack.cpp)
int RunPack(const QStringList& Args);

// Prints "N bytes in S s (R MB/s)" for a timed run.
void PrintThroughput(std::int64_t Bytes, double Seconds);
// Prints an error text on stderr, each of its lines with its control
// characters escaped.
void PrintError(const QString& Text);
// Prints "progress N" (N the count of the running phase) on stdout at once,
// for a caller that watches the run (--progress).
void PrintProgress(std::int64_t Count);
// The event loop's application for a command whose run waits through it,
// as the programs' runs do; null where one exists already (the tests).
std::unique_ptr<QCoreApplication> MakeCoreApplication();
