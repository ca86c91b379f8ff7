#pragma once
// A file system image mounted through FUSE, as a desktop mounts a stick:
// FAT32 through fusefat or exFAT through exfat-fuse, on a loop device. Only
// root can have one; elsewhere (and where a tool or /dev/fuse is missing)
// the object says why not, for the test to skip with that reason. The
// object unmounts the image, detaches the loop device and removes the
// image when it goes.
#include <QString>
#include <QTemporaryDir>

class TFuseImage {
public:
    enum TKind { fiFat, fiExFat };
    explicit TFuseImage(TKind Kind, int SizeMiB = 64);
    ~TFuseImage();
    TFuseImage(const TFuseImage&) = delete;
    TFuseImage& operator=(const TFuseImage&) = delete;

    bool Mounted() const { return FMounted; }
    // Why there is no mount ('' when there is one).
    const QString& Why() const { return FWhy; }
    // The mount point.
    QString Path() const { return FDir.filePath(QStringLiteral("mnt")); }

private:
    void Fail(const QString& Why);

    QTemporaryDir FDir;
    QString FLoop;
    QString FLosetup;
    bool FMounted = false;
    QString FWhy;
};
