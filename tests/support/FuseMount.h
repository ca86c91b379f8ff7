#pragma once
// A backing folder shown through a FUSE file system of the tests' own
// (lvfusepassthrough, built beside the test programs), mounted on a
// temporary folder: the media a restore meets, by option, without a real
// device. Pull() ends the file system at once, as a pulled stick's driver
// ends (its mount point answers "Transport endpoint is not connected");
// Remount() mounts the same backing folder again. The object unmounts when
// it goes; the backing folder stays the caller's.
//
// Where FUSE cannot be mounted (no /dev/fuse, no right to open it, no
// libfuse3 at build time), Mounted() is false and Why() says why, for the
// test to skip with that reason.
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class TFuseMount {
public:
    // Options: lvfusepassthrough's own, as "--no-links" or "--slow-ms=50".
    explicit TFuseMount(const QString& Backing, const QStringList& Options = QStringList());
    ~TFuseMount();
    TFuseMount(const TFuseMount&) = delete;
    TFuseMount& operator=(const TFuseMount&) = delete;

    bool Mounted() const { return FMounted; }
    QString Why() const { return FWhy; }
    QString Path() const { return FMountPoint; }
    QString File(const QString& Rel) const { return FMountPoint + u'/' + Rel; }
    // The file system ended by itself (a pull it was told to make).
    bool Ended();
    // Ends the file system at once (SIGKILL); '' when done.
    QString Pull();
    // Unmounts (a pulled mount too) and mounts the backing folder again with
    // Options; '' when done, else what went wrong.
    QString Remount(const QStringList& Options = QStringList());
    // Sends the file system a signal (SIGUSR1: slow from now, SIGUSR2: its
    // flushes fail).
    bool Signal(int Sig);

private:
    QString Mount(const QStringList& Options);
    void Unmount();

    QString FBacking;
    QTemporaryDir FDir;
    QString FMountPoint;
    std::unique_ptr<QProcess> FDriver;
    QString FWhy;
    bool FMounted = false;
};

// Skips the test, with the reason, when Mount could not be made.
#define LV_SKIP_WITHOUT_FUSE(Mount)                                                                          \
    do {                                                                                                     \
        if (!(Mount).Mounted())                                                                              \
            GTEST_SKIP() << "no FUSE file system to test on: " << (Mount).Why().toStdString();               \
    } while (false)
