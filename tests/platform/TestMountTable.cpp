#include "MountTable.h"

#include "TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(MountTable, EscapesOfTheTableAndOfLabelLinks)
{
    EXPECT_EQ(MountTable::UnescapeMountField(QStringLiteral("/mnt/my\\040disk\\011tab\\134x")),
        QStringLiteral("/mnt/my disk\ttab\\x"));
    EXPECT_EQ(MountTable::UnescapeMountField(QStringLiteral("/plain\\9")), QStringLiteral("/plain\\9"));
    EXPECT_EQ(MountTable::UnescapeUdevName(QStringLiteral("My\\x20Disk\\x2fA")), QStringLiteral("My Disk/A"));
    EXPECT_EQ(MountTable::UnescapeUdevName(QStringLiteral("\\xc3\\xbcber")), QString::fromUtf8("über"));
    EXPECT_EQ(MountTable::UnescapeUdevName(QStringLiteral("bad\\xZZ")), QStringLiteral("bad\\xZZ"));
}

TEST(MountTable, VisibleMountsAndLongestMatch)
{
    QTemporaryDir dir;
    const QString table = dir.filePath(QStringLiteral("mountinfo"));
    WriteFileBytes(table,
        "20 1 8:1 / / rw shared:1 - ext4 /dev/sda1 rw\n"
        "garbage line\n"
        "30 20 8:17 / /data rw - ext4 /dev/sdb1 rw\n"
        "31 20 8:33 / /data/deep rw master:2 shared:3 - xfs /dev/sdc1 rw\n"
        "32 20 8:49 / /data rw - btrfs /dev/sdd1 rw\n");
    MountTable::Roots roots;
    roots.MountInfo = table;
    MountTable::ScopedRoots fake(roots);

    const QList<MountTable::Entry> mounts = MountTable::Mounts();
    ASSERT_EQ(mounts.size(), 3); // the first /data is hidden by the second
    EXPECT_EQ(mounts.at(2).FsType, QStringLiteral("btrfs"));
    EXPECT_EQ(mounts.at(1).Major, 8);
    EXPECT_EQ(mounts.at(1).Minor, 33);

    MountTable::Entry m;
    ASSERT_TRUE(MountTable::FindMount(QStringLiteral("/data/deep/x"), m));
    EXPECT_EQ(m.MountPoint, QStringLiteral("/data/deep"));
    ASSERT_TRUE(MountTable::FindMount(QStringLiteral("/data/deeper"), m));
    EXPECT_EQ(m.MountPoint, QStringLiteral("/data"));
    ASSERT_TRUE(MountTable::FindMount(QStringLiteral("/data/../etc"), m));
    EXPECT_EQ(m.MountPoint, QStringLiteral("/"));
    EXPECT_FALSE(MountTable::FindMount(QStringLiteral("relative"), m));
}

TEST(MountTable, FileSystemClasses)
{
    for (const char* t : { "nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs" })
        EXPECT_TRUE(MountTable::IsNetworkFs(QLatin1String(t))) << t;
    for (const char* t : { "ext4", "tmpfs", "fuse", "vfat" })
        EXPECT_FALSE(MountTable::IsNetworkFs(QLatin1String(t))) << t;
    EXPECT_TRUE(MountTable::IsPseudoFs(QStringLiteral("proc")));
    EXPECT_TRUE(MountTable::IsRamFs(QStringLiteral("tmpfs")));
    EXPECT_TRUE(MountTable::IsOpticalFs(QStringLiteral("iso9660")));
}
