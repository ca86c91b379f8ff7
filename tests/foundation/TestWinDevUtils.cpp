/*
 * Tests drive and path classification, volume labels and label lookup against a fake mount table.
 * FakeMounts installs that table for the scope of each test, so it must be created before any
 * call. MissingMountTable uses MountTable::ScopedRoots instead, pointing the mountinfo file at a
 * path that does not exist. RealSystemAnswers reads the machine's own mounts.
 */
#include "WinDevUtils.h"

#include "FakeMounts.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(WinDevUtils, KindsOfDrivesAndPaths)
{
    FakeMounts fake;
    // Each case gives a path, its drive kind, path kind and mount point. The deepest mount that is
    // a whole-component prefix wins, so "/media/usb/backup/x" maps to "/media/usb", while
    // "/media/usbstick" falls back to "/".
    struct Case {
        const char* path;
        int drive;
        int kind;
        const char* mount;
    } cases[] = {
        { "/home/alice/file", dkFixed, pkLocal, "/" },
        { "/media/usb/backup/x", dkRemovable, pkRemovable, "/media/usb" },
        { "/media/usb", dkRemovable, pkRemovable, "/media/usb" },
        { "/media/usbstick", dkFixed, pkLocal, "/" },
        { "/run/media/alice/CARD/DCIM", dkRemovable, pkRemovable, "/run/media/alice/CARD" },
        { "/net/share/folder", dkRemote, pkNetwork, "/net/share" },
        { "/srv/sshfs/a", dkRemote, pkNetwork, "/srv/sshfs" },
        { "/dev/shm/x", dkRamDisk, pkLocal, "/dev/shm" },
        { "/media/cdrom/setup", dkCdRom, pkRemovable, "/media/cdrom" },
        { "/proc/self", dkUnknown, pkUnknown, "/proc" },
        { "/mnt/my disk/a", dkFixed, pkLocal, "/mnt/my disk" },
    };
    for (const auto& c : cases) {
        const QString p = QString::fromUtf8(c.path);
        EXPECT_EQ(GetDriveKind(p), c.drive) << c.path;
        EXPECT_EQ(GetPathKind(p), c.kind) << c.path;
        EXPECT_EQ(ExtractDrive(p), QString::fromUtf8(c.mount)) << c.path;
        // Removable paths count as local too; network and unknown ones do not.
        EXPECT_EQ(IsLocalPath(p), c.kind == pkLocal || c.kind == pkRemovable) << c.path;
    }
    // Relative paths and the label form ":BACKUP 1:/x" have no drive, and a relative path extracts
    // an empty drive.
    EXPECT_EQ(GetPathKind(QStringLiteral("relative/path")), pkNoDrive);
    EXPECT_EQ(GetPathKind(QStringLiteral(":BACKUP 1:/x")), pkNoDrive);
    EXPECT_EQ(ExtractDrive(QStringLiteral("relative")), QString());
}

TEST(WinDevUtils, UsbDetection)
{
    FakeMounts fake;
    EXPECT_TRUE(IsUsbDrive(QStringLiteral("/media/usb/x")));
    // USB is checked apart from removability: the card mount is removable yet not USB.
    EXPECT_FALSE(IsUsbDrive(QStringLiteral("/run/media/alice/CARD"))); // removable, not USB
    EXPECT_FALSE(IsUsbDrive(QStringLiteral("/home")));
    EXPECT_FALSE(IsUsbDrive(QStringLiteral("/net/share")));
    EXPECT_FALSE(IsUsbDrive(QStringLiteral("relative")));
}

TEST(WinDevUtils, VolumeLabels)
{
    FakeMounts fake;
    QString label;
    // The label is that of the mount the path lies under, found from any depth below it.
    EXPECT_TRUE(GetVolumeLabel(QStringLiteral("/media/usb/a/b"), label));
    EXPECT_EQ(label, QStringLiteral("BACKUP 1"));
    EXPECT_TRUE(GetVolumeLabel(QStringLiteral("/home/alice"), label));
    EXPECT_EQ(label, QStringLiteral("system"));
    // A mount without a label reads successfully as ''.
    EXPECT_TRUE(GetVolumeLabel(QStringLiteral("/mnt/my disk"), label));
    EXPECT_EQ(label, QString());
    // On failure the label is overwritten with "not available" rather than left as it was.
    EXPECT_FALSE(GetVolumeLabel(QStringLiteral("relative"), label));
    EXPECT_EQ(label, QStringLiteral("not available"));

    // Labels compare without regard to case; the result is the mount point.
    EXPECT_EQ(FindDriveByLabel(QStringLiteral("backup 1")), QStringLiteral("/media/usb/"));
    EXPECT_EQ(FindDriveByLabel(QStringLiteral("CARD")), QStringLiteral("/run/media/alice/CARD/"));
    EXPECT_EQ(FindDriveByLabel(QStringLiteral("SYSTEM")), QStringLiteral("/"));
    EXPECT_EQ(FindDriveByLabel(QStringLiteral("DVD_2024")), QStringLiteral("/media/cdrom/"));
    EXPECT_EQ(FindDriveByLabel(QStringLiteral("missing")), QString());
    // An empty label never picks an unlabelled drive.
    EXPECT_EQ(FindDriveByLabel(QString()), QString());
    // Skipped drives are never returned: the root mount is the first one.
    EXPECT_EQ(FindDriveByLabel(QStringLiteral("system"), 1), QString());
    // Skipping one drive still finds CARD, which comes later in the table.
    EXPECT_EQ(FindDriveByLabel(QStringLiteral("CARD"), 1), QStringLiteral("/run/media/alice/CARD/"));
}

TEST(WinDevUtils, MissingMountTable)
{
    QTemporaryDir dir;
    MountTable::Roots roots;
    roots.MountInfo = dir.filePath(QStringLiteral("none"));
    MountTable::ScopedRoots none(roots);
    // Without a mount table every path has drive kind dkNoRoot and path kind pkUnknown, and USB
    // and label lookups find nothing.
    EXPECT_EQ(GetDriveKind(QStringLiteral("/x")), dkNoRoot);
    EXPECT_EQ(GetPathKind(QStringLiteral("/x")), pkUnknown);
    EXPECT_FALSE(IsUsbDrive(QStringLiteral("/x")));
    EXPECT_EQ(FindDriveByLabel(QStringLiteral("x")), QString());
}

TEST(WinDevUtils, RealSystemAnswers)
{
    // The root always lies on some drive of this machine.
    EXPECT_NE(GetDriveKind(QStringLiteral("/")), dkNoRoot);
    // The root is its own drive.
    EXPECT_EQ(ExtractDrive(QStringLiteral("/")), QStringLiteral("/"));
}
