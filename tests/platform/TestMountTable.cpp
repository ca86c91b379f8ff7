/*
 * Tests the mount-table reader through a hand-written mountinfo file that ScopedRoots makes the
 * reader use for as long as it lives. The tests cover field unescaping, which entries stay
 * visible, finding the mount that holds a path, sorting file-system types into classes, and
 * picking out network places, including shares found as folders under the desktop's gvfs mount.
 */
#include "MountTable.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(MountTable, EscapesOfTheTableAndOfLabelLinks)
{
    // Table fields escape bytes as a backslash and three octal digits: 040 is a space, 011 a tab
    // and 134 a backslash.
    EXPECT_EQ(MountTable::UnescapeMountField(QStringLiteral("/mnt/my\\040disk\\011tab\\134x")),
        QStringLiteral("/mnt/my disk\ttab\\x"));
    // A backslash not followed by three octal digits is kept as it stands.
    EXPECT_EQ(MountTable::UnescapeMountField(QStringLiteral("/plain\\9")), QStringLiteral("/plain\\9"));
    // udev names use a backslash, x and two hex digits, so x2f gives a slash inside a name.
    EXPECT_EQ(MountTable::UnescapeUdevName(QStringLiteral("My\\x20Disk\\x2fA")), QStringLiteral("My Disk/A"));
    // The decoded bytes are read as UTF-8, so two escapes together make one character.
    EXPECT_EQ(MountTable::UnescapeUdevName(QStringLiteral("\\xc3\\xbcber")), QString::fromUtf8("über"));
    // Hex that does not parse is left untouched rather than dropped.
    EXPECT_EQ(MountTable::UnescapeUdevName(QStringLiteral("bad\\xZZ")), QStringLiteral("bad\\xZZ"));
}

TEST(MountTable, VisibleMountsAndLongestMatch)
{
    QTemporaryDir dir;
    const QString table = dir.filePath(QStringLiteral("mountinfo"));
    // The garbage line is skipped. The two /data lines leave only the later btrfs one, so five
    // lines give three entries.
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
    // The /data that stays keeps its own place after /data/deep.
    EXPECT_EQ(mounts.at(2).FsType, QStringLiteral("btrfs"));
    // Major and minor numbers come from the third field, here 8:33.
    EXPECT_EQ(mounts.at(1).Major, 8);
    EXPECT_EQ(mounts.at(1).Minor, 33);

    MountTable::Entry m;
    ASSERT_TRUE(MountTable::FindMount(QStringLiteral("/data/deep/x"), m));
    EXPECT_EQ(m.MountPoint, QStringLiteral("/data/deep"));
    // Matching goes by whole path components, so /data/deep does not hold /data/deeper.
    ASSERT_TRUE(MountTable::FindMount(QStringLiteral("/data/deeper"), m));
    EXPECT_EQ(m.MountPoint, QStringLiteral("/data"));
    // The .. is resolved before matching, leaving /etc, which only the root mount holds.
    ASSERT_TRUE(MountTable::FindMount(QStringLiteral("/data/../etc"), m));
    EXPECT_EQ(m.MountPoint, QStringLiteral("/"));
    // A relative path matches no mount.
    EXPECT_FALSE(MountTable::FindMount(QStringLiteral("relative"), m));
}

TEST(MountTable, FileSystemClasses)
{
    // fuse.sshfs counts as network by its subtype; plain fuse on the next line does not.
    for (const char* t : { "nfs", "nfs4", "cifs", "smb3", "sshfs", "fuse.sshfs" })
        EXPECT_TRUE(MountTable::IsNetworkFs(QLatin1String(t))) << t;
    for (const char* t : { "ext4", "tmpfs", "fuse", "vfat" })
        EXPECT_FALSE(MountTable::IsNetworkFs(QLatin1String(t))) << t;
    EXPECT_TRUE(MountTable::IsPseudoFs(QStringLiteral("proc")));
    EXPECT_TRUE(MountTable::IsRamFs(QStringLiteral("tmpfs")));
    EXPECT_TRUE(MountTable::IsOpticalFs(QStringLiteral("iso9660")));
}

TEST(MountTable, NetworkPlaces)
{
    // Network mounts, a local disk mounted inside one, a USB stick, and the
    // desktop's gvfs mount holding two shares, a phone and an archive.
    QTemporaryDir dir;
    const QString b = dir.path();
    const QString gvfs = b + QStringLiteral("/run/gvfs");
    const QString smb = gvfs + QStringLiteral("/smb-share:server=nas,share=data");
    const QString sftp = gvfs + QStringLiteral("/sftp:host=srv,user=al");
    for (const QString& d : { smb, sftp, gvfs + QStringLiteral("/mtp:host=Phone"),
             gvfs + QStringLiteral("/archive:host=file%3A%2F%2F%2Fa.zip") })
        QDir().mkpath(d);
    // The mount points are placed under the temporary folder through %1.
    const QString table = QStringLiteral("20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                         "30 20 0:50 / %1/nfs rw - nfs4 server:/export rw\n"
                                         "31 20 0:51 / %1/smb rw - cifs //nas/data rw\n"
                                         "32 20 0:52 / %1/ssh rw - fuse.sshfs al@srv:/ rw\n"
                                         "33 20 0:53 / %1/run/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
                                         "34 20 8:17 / %1/nfs/local rw - ext4 /dev/sdb1 rw\n"
                                         "35 20 8:33 / %1/usb rw - vfat /dev/sdc1 rw\n")
                              .arg(b);
    WriteFileBytes(b + QStringLiteral("/mountinfo"), table.toUtf8());
    MountTable::Roots roots;
    roots.MountInfo = b + QStringLiteral("/mountinfo");
    MountTable::ScopedRoots fake(roots);

    // Network mounts come first in table order, then the network shares found under gvfs. The gvfs
    // mount itself, the phone and the archive are not places.
    EXPECT_EQ(MountTable::NetworkPlaces(),
        (QStringList {
            b + QStringLiteral("/nfs"), b + QStringLiteral("/smb"), b + QStringLiteral("/ssh"), sftp, smb }));

    const struct {
        QString path, place;
    } rows[] = {
        { b + QStringLiteral("/nfs/a/b"), b + QStringLiteral("/nfs") },
        { b + QStringLiteral("/ssh"), b + QStringLiteral("/ssh") },
        { b + QStringLiteral("/nfs/local/x"), QString() },
        { smb + QStringLiteral("/reports/2024"), smb },
        { sftp, sftp },
        { gvfs + QStringLiteral("/mtp:host=Phone/DCIM"), QString() },
        { gvfs, QString() },
        { b + QStringLiteral("/usb/x"), QString() },
        { QStringLiteral("relative/nfs"), QString() },
    };
    // The local disk mounted at nfs/local is the longer match, so paths below it belong to no
    // place.
    for (const auto& r : rows)
        EXPECT_EQ(MountTable::NetworkPlaceOf(r.path), r.place) << r.path.toStdString();

    // A share name needs a network scheme before its colon; a name without a colon, or with
    // nothing before it, is not a share.
    for (const char* n :
        { "smb-share:server=a,share=b", "sftp:host=h", "davs:host=h,ssl=true", "ftp:host=h" })
        EXPECT_TRUE(MountTable::IsGvfsNetworkShare(QLatin1String(n))) << n;
    for (const char* n :
        { "mtp:host=Phone", "gphoto2:host=Cam", "archive:host=x", "smb-share", ":x", "notes" })
        EXPECT_FALSE(MountTable::IsGvfsNetworkShare(QLatin1String(n))) << n;
}
