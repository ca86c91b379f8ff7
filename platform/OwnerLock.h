#pragma once
// An owner that is a lock: a run that owns something others must not take
// while it runs (a move of mail data, the week's claim on a full backup, a
// mark in a shared log) holds a lock on a file for as long as it runs. The
// kernel lets the lock go when the last descriptor of it closes, whatever
// ends the run, and another start sees it held in every pid namespace on
// the machine: unlike a process number, no container, reused number or
// second window can fake it. The lock is taken before the owner looks and
// kept through the write, so two starts can never both find the thing free.
//
// A lock file is never written; it is made when missing (readable by its
// owner alone, never through a link) and may be removed by the owner that
// holds it: a lock won on a file whose name was removed or replaced
// meanwhile is taken again on the file the name now stands for.
#include <QString>

class TOwnerLock {
public:
    TOwnerLock() = default;
    ~TOwnerLock();
    TOwnerLock(const TOwnerLock&) = delete;
    TOwnerLock& operator=(const TOwnerLock&) = delete;

    // Takes the whole file Path (flock) without waiting, making it when
    // missing unless Create is false. 0 when it is ours; EWOULDBLOCK when
    // another holds it; ENOENT (without Create) when there is no such file;
    // another errno value when no lock could be had (a folder that cannot
    // be written, a file system without locks).
    int TryLock(const QString& Path, bool Create = true);
    // Takes the one byte Slot of the file Path (an open-file-description
    // lock: many owners share one file, each a slot of its own), as TryLock.
    int TryLockSlot(const QString& Path, qint64 Slot);
    // Lets go; with Remove the file's name goes first, while the lock is
    // still held.
    void Release(bool Remove = false);
    bool Held() const { return FFd >= 0; }
    // The descriptor that holds the lock (-1 when none), close-on-exec. A
    // child that is to hold the lock on for as long as it runs gets it
    // passed on (a backup that may outlive its step).
    int Fd() const { return FFd; }

private:
    int FFd = -1;
    QString FPath;
};
