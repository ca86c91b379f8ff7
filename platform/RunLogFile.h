#pragma once
// A run log written as the run goes: the lines wait in memory a quarter of
// a second at most (a write per line would cost a system call per file)
// and are then appended, so that a run that breaks off (a kill, a power
// cut) leaves a log that ends where it was. Where an event loop runs, a
// timer writes lines that no further line comes to write.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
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
    // The file could not be opened, lines wait that the last write could not
    // take (a full disk: they are written again at the next flush, and this
    // clears when they are), lines were given up (more than
    // MaxWaitingBytes waited), or closing the file failed.
    bool Failed() const { return FFailed; }
    // The errno value of the failure.
    int Error() const { return FError; }

    // Adds Text as it stands (the caller ends its lines).
    void Add(const QByteArray& Text);
    // Bytes added since the file was opened: where the next line begins.
    std::int64_t Position() const { return FConsumed + FBuffer.size(); }
    // Lines from the position Held returns on (INT64_MAX: none) stay in
    // memory until it moves: the lines of a file that waits for its name
    // never reach the disk before the name does.
    void HoldFrom(std::function<std::int64_t()> Held) { FHeld = std::move(Held); }
    // What the timer does in place of Flush(true), where the owner has to
    // act first (give waiting files their names).
    void OnTimer(std::function<void()> Action) { FOnTimer = std::move(Action); }
    // Writes what waits; without Force only when it waited long enough or
    // there is much of it. Each block is appended whole under the file's
    // lock (two runs that append to one file do not cut each other's
    // blocks), and one that cannot be written whole (a full disk) is taken
    // back, so the file never ends in half a line; it waits for the next.
    // Anyone who may read the file may hold its lock for as long as he
    // likes: a flush waits for it as long as for a settings file's lock
    // (LockWaitMs; after a stop signal no longer than half of what its
    // bound leaves), and once that ran out the later flushes only try it
    // (LockTimedOut); the lines wait meanwhile (Failed, Error ETIMEDOUT).
    void Flush(bool Force);
    // A flush gave up waiting for the file's lock.
    bool LockTimedOut() const { return FLockTimedOut; }
    void SetLockWaitMs(int Ms) { FLockWaitMs = Ms; }
    // Closes the file; lines that still wait and a failed close() count as
    // failed (Failed).
    void Close();

    static constexpr int FlushDelayMs = 250;
    static constexpr qsizetype MaxWaitingBytes = 4 << 20;

private:
    void scheduleFlush();
    // The lines of a flush of Size bytes that failed with Error wait.
    void keepWaiting(int Error, qsizetype Size);

    int FFd = -1;
    bool FFailed = false;
    // Lines were given up: failed whatever the next writes do.
    bool FLost = false;
    bool FLockTimedOut = false;
    int FLockWaitMs;
    int FError = 0;
    QByteArray FBuffer;
    // Bytes before FBuffer, written or dropped.
    std::int64_t FConsumed = 0;
    std::int64_t FFlushed = 0;
    std::function<std::int64_t()> FHeld;
    std::function<void()> FOnTimer;
    std::unique_ptr<QTimer> FTimer;
};
