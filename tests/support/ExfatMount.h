#pragma once
// A real exFAT file system for tests, as a desktop mounts a stick: an image
// made with mkfs.exfat, attached to a loop device and mounted through
// exfat-fuse. It folds the case of names, has neither hard links, files
// without a name nor the kernel's no-replace rename, and its driver ignores
// a change of the modification time alone. The object unmounts the file
// system and detaches the loop device when it goes.
//
// Mounting needs root and the tools (scripts/install-deps.sh); where the
// machine cannot mount one, Mounted() is false and Why() says why, for the
// test to skip with that reason.
#include <QString>
#include <QTemporaryDir>

class TExfatMount {
public:
    TExfatMount();
    ~TExfatMount();
    TExfatMount(const TExfatMount&) = delete;
    TExfatMount& operator=(const TExfatMount&) = delete;

    bool Mounted() const { return FMounted; }
    // The mount point ('' when not mounted).
    QString Path() const { return FMounted ? FMountPoint : QString(); }
    // Path joined with Rel.
    QString File(const QString& Rel) const { return Path() + u'/' + Rel; }
    QString Why() const { return FWhy; }

private:
    QTemporaryDir FDir;
    QString FMountPoint;
    QString FLoop;
    QString FWhy;
    bool FMounted = false;
};

// Skips the test, with the reason, when Mount could not be made.
#define LV_SKIP_WITHOUT_EXFAT(Mount)                                                                         \
    do {                                                                                                     \
        if (!(Mount).Mounted())                                                                              \
            GTEST_SKIP() << "no exFAT file system to test on: " << (Mount).Why().toStdString();              \
    } while (false)
