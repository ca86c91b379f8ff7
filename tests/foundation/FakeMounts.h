#pragma once
// A fake system for the drive and volume tests: a mount table, label links
// and a /sys with a USB stick, a removable card, a fixed disk, a network
// share, a RAM disk and a DVD, all below a temporary folder.
#include "MountTable.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

class FakeMounts {
public:
    FakeMounts()
    {
        const QString b = FDir.path();
        // Device nodes stand in as plain files; the label links point at them.
        for (const char* dev : { "sda1", "sdb1", "mmcblk0p1", "sr0" })
            WriteFileBytes(b + QStringLiteral("/dev/") + QLatin1String(dev), QByteArray());
        QDir().mkpath(b + QStringLiteral("/by-label"));
        link(QStringLiteral("../dev/sdb1"), b + QStringLiteral("/by-label/BACKUP\\x201"));
        link(QStringLiteral("../dev/mmcblk0p1"), b + QStringLiteral("/by-label/CARD"));
        link(QStringLiteral("../dev/sda1"), b + QStringLiteral("/by-label/system"));
        link(QStringLiteral("../dev/sr0"), b + QStringLiteral("/by-label/DVD_2024"));

        // sysfs: the stick hangs below a USB controller, the card reader is a
        // removable disk on the PCI bus, the system disk is fixed.
        const QString usbDisk
            = b + QStringLiteral("/sys/devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/block/sdb");
        sysBlock(usbDisk, QStringLiteral("sdb1"), QStringLiteral("8:17"), "0");
        sysBlock(b + QStringLiteral("/sys/devices/pci0000:00/0000:00:1c.0/mmc_host/mmc0/block/mmcblk0"),
            QStringLiteral("mmcblk0p1"), QStringLiteral("179:1"), "1");
        sysBlock(b + QStringLiteral("/sys/devices/pci0000:00/0000:00:17.0/ata1/block/sda"),
            QStringLiteral("sda1"), QStringLiteral("8:1"), "0");

        const QString table
            = QStringLiteral("20 1 8:1 / / rw,relatime shared:1 - ext4 %1/dev/sda1 rw\n"
                             "21 20 0:22 / /proc rw - proc proc rw\n"
                             "30 20 8:17 / /media/usb rw,nosuid shared:5 - vfat %1/dev/sdb1 rw\n"
                             "31 20 179:1 / /run/media/alice/CARD rw - exfat %1/dev/mmcblk0p1 rw\n"
                             "32 20 0:50 / /net/share rw - nfs4 server:/export rw\n"
                             "33 20 0:51 / /mnt/my\\040disk rw - ext4 %1/dev/unknown rw\n"
                             "34 20 0:40 / /dev/shm rw - tmpfs tmpfs rw\n"
                             "35 20 11:0 / /media/cdrom ro - iso9660 %1/dev/sr0 ro\n"
                             "36 20 0:52 / /srv/sshfs rw - fuse.sshfs host:/ rw\n")
                  .arg(b);
        WriteFileBytes(b + QStringLiteral("/mountinfo"), table.toUtf8());

        MountTable::Roots roots;
        roots.MountInfo = b + QStringLiteral("/mountinfo");
        roots.ByLabel = b + QStringLiteral("/by-label");
        roots.Sys = b + QStringLiteral("/sys");
        FRoots = std::make_unique<MountTable::ScopedRoots>(roots);
    }

    QString base() const { return FDir.path(); }

private:
    static void link(const QString& target, const QString& name) { QFile::link(target, name); }

    void sysBlock(const QString& disk, const QString& part, const QString& devNumber, const char* removable)
    {
        QDir().mkpath(disk + u'/' + part);
        WriteFileBytes(disk + QStringLiteral("/removable"), removable);
        WriteFileBytes(disk + u'/' + part + QStringLiteral("/partition"), "1");
        QDir().mkpath(FDir.path() + QStringLiteral("/sys/dev/block"));
        QFile::link(disk + u'/' + part, FDir.path() + QStringLiteral("/sys/dev/block/") + devNumber);
    }

    QTemporaryDir FDir;
    std::unique_ptr<MountTable::ScopedRoots> FRoots;
};
