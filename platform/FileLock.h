#pragma once
// An exclusive lock on a file, for programs of the suite that read a
// settings file, decide and write it back while another run may do the
// same. The lock is taken on the file itself (flock), so no lock file is
// left beside it. Settings files are replaced by renaming a new file over
// them: a lock won on a file that was replaced while we waited is let go and
// taken again on the file the name now stands for. The lock ends with the
// object or Unlock and is never passed on to programs started meanwhile
// (a program started held shares it only until it runs, see
// ProcessSpawn::StartHeld).
//
// The suite's own runs hold the lock for moments. Anyone who may read the
// file may also hold a lock on it for as long as he likes, so the wait has a
// deadline: an unattended run then reports the file instead of hanging.
#include <QString>

class TFileLock {
public:
    // How long a settings file's lock is waited for.
    static constexpr int DefaultWaitMs = 10000;

    TFileLock() = default;
    ~TFileLock();
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

    // Waits until the lock on the regular file Path is ours (a link is
    // followed), at most WaitMs milliseconds (a negative value waits for
    // ever). 0 or an errno value: ENOENT for a missing file, EINVAL for
    // anything but a regular file (a FIFO is never waited on), ETIMEDOUT
    // when another still held it at the deadline.
    int Lock(const QString& Path, int WaitMs = DefaultWaitMs);
    void Unlock();
    // Waits until the exclusive lock on the open file Fd is ours, at most
    // WaitMs milliseconds (a negative value waits for ever; 0 only tries):
    // 0, ETIMEDOUT when another still held it at the deadline, or the
    // errno value. The caller lets it go (flock LOCK_UN, or its close).
    static int LockOpenFile(int Fd, int WaitMs = DefaultWaitMs);
    bool Locked() const { return FFd >= 0; }
    // The descriptor of the locked file (-1 when none), close-on-exec.
    int Fd() const { return FFd; }

private:
    int FFd = -1;
};
