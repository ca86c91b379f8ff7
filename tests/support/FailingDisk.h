#pragma once
// A journaled ext4 file system on a loop device whose image lies whole in a
// tmpfs of its own: the disk's blocks are all there, so it writes them all,
// until a block is taken out of the image (Unback, or every free block at
// once with TFailingDisk(true)) while the tmpfs is full (Fill): a write to
// that block then fails as a failing disk's does. The object unmounts and
// detaches everything when it goes. Root only (Why says so elsewhere).
#include <QString>
#include <QTemporaryDir>

class TFailingDisk {
public:
    // FreeUnbacked: the blocks the new file system leaves free are not in
    // the image, so every file written while the tmpfs is full fails to
    // reach the disk (its metadata and journal still do).
    explicit TFailingDisk(bool FreeUnbacked = false);
    ~TFailingDisk();
    TFailingDisk(const TFailingDisk&) = delete;
    TFailingDisk& operator=(const TFailingDisk&) = delete;

    bool Mounted() const { return FMounted; }
    QString Why() const { return FWhy; }
    QString Path() const { return FDir.filePath(QStringLiteral("disk")); }

    // The blocks of the file open as Fd leave the image.
    bool Unback(int Fd);
    // The tmpfs is full (Full) or has room again.
    bool Fill(bool Full);
    // Unmounted (a plain unmount, which fails while anything holds the
    // disk) and mounted again: what the disk holds, not the cache.
    QString Remount();

private:
    QString Ram() const { return FDir.filePath(QStringLiteral("ram")); }
    QString Image() const { return Ram() + QStringLiteral("/disk.img"); }
    QString Mount();
    QString Unmount();
    // Takes the free blocks of the file system in Made out of the image.
    QString UnbackFree(const QString& Made);

    QTemporaryDir FDir;
    QString FLoop;
    QString FWhy;
    bool FRamMounted = false;
    bool FMounted = false;
};

// An exFAT stick through FUSE (exfat-fuse) whose image lies in a tmpfs of
// its own, smaller than the image: once the tmpfs is full (Fill), the
// stick's device fails the writes to blocks the image does not hold yet,
// as a failing stick does, and the driver reports that to whichever flush
// comes. Root only (Why says so elsewhere).
class TFailingStick {
public:
    TFailingStick();
    ~TFailingStick();
    TFailingStick(const TFailingStick&) = delete;
    TFailingStick& operator=(const TFailingStick&) = delete;

    bool Mounted() const { return FMounted; }
    QString Why() const { return FWhy; }
    QString Path() const { return FDir.filePath(QStringLiteral("stick")); }

    // The device fails from now on, but for Room bytes of blocks it holds
    // (freed, and kept apart from the failing ones by a block that stays:
    // a write the image holds only in part can come back from the loop
    // device as done), or has room again (Room < 0).
    bool Fill(qint64 Room);
    // Unmounted and mounted again: what the stick holds.
    QString Reattach();

private:
    QString Ram() const { return FDir.filePath(QStringLiteral("ram")); }
    QString Mount();
    QString Unmount();

    QTemporaryDir FDir;
    QString FLoop;
    QString FWhy;
    bool FRamMounted = false;
    bool FMounted = false;
};
