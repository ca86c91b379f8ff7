#pragma once
// A run log written as the run goes: the lines wait in memory a quarter of
// a second at most (a write per line would cost a system call per file)
// and are then appended, so that a run that breaks off (a kill, a power
// cut) leaves a log that ends where it was. Where an event loop runs, a
// timer writes lines that no further line comes to write.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>

class QTimer;

class TRunLogFile {
public:
    TRunLogFile();
    // Writes what waits.
    ~TRunLogFile();
    TRunLogFile(const TRunLogFile&) = delete;
    TRunLogFile& operator=(const TRunLogFile&) = delete;

    // Replaces Name at once by a file holding Head (never written through a
    // link, keeping the permissions the old one had); the lines then go to
    // it. False (and Failed) when that could not be done.
    bool Replace(const QString& Name, const QByteArray& Head = QByteArray());
    // Appends to Name, made when missing; only a regular file is written
    // to. The errno value of the failure, 0 when open.
    int Append(const QString& Name);
    bool IsOpen() const { return FFd >= 0; }
    // A write failed (the file was closed then), or the file could not be
    // opened.
    bool Failed() const { return FFailed; }
    // The errno value of the failed write or open.
    int Error() const { return FError; }

    // Adds Text as it stands (the caller ends its lines).
    void Add(const QByteArray& Text);
    // Writes what waits; without Force only when it waited long enough or
    // there is much of it. Each block is appended whole under the file's
    // lock (two runs that append to one file do not cut each other's
    // blocks), and one that cannot be written whole (a full disk) is taken
    // back, so the file never ends in half a line.
    void Flush(bool Force);
    void Close();

    static constexpr int FlushDelayMs = 250;

private:
    void scheduleFlush();

    int FFd = -1;
    bool FFailed = false;
    int FError = 0;
    QByteArray FBuffer;
    std::int64_t FFlushed = 0;
    std::unique_ptr<QTimer> FTimer;
};
