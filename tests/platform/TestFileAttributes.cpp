#include "FileAttributes.h"

#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace FileAttributes;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool fileSystemKeepsAttributes(const QString& path)
{
    const QByteArray p = QFile::encodeName(path);
    if (::setxattr(p.constData(), "user.lv.probe", "1", 1, 0) != 0)
        return false;
    ::removexattr(p.constData(), "user.lv.probe");
    return true;
}

} // namespace

// A user.* attribute can only be written on a file its owner may write
// (root may always): the read-only bit and the stored bits are set in the
// order that works for every account, on a file that is read-only before
// as well. Run as an ordinary user, this takes the path root never needs.
TEST(FileAttributes, ReadOnlyWithStoredBitsWorksForTheOwner)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("f"));
    ASSERT_TRUE(WriteFileBytes(f, "x"));
    if (!fileSystemKeepsAttributes(f))
        GTEST_SKIP() << "the file system of " << dir.path().toStdString() << " keeps no user.* attributes";

    struct Step {
        std::uint32_t attr;
        mode_t mode;
    };
    // From writable to read-only with the archive bit, then other bits on the
    // read-only file, then the stored bits gone and the file read-only still,
    // then writable again.
    const Step steps[] = {
        { faReadOnly | faArchive, 0444 },
        { faReadOnly | faHidden | faSysFile, 0444 },
        { faReadOnly, 0444 },
        { faReadOnly | faArchive, 0444 },
        { faArchive, 0644 },
        { 0, 0644 },
    };
    enum Way { ByName, ByDescriptor };
    for (const Way way : { ByName, ByDescriptor }) {
        ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0644), 0);
        for (const Step& s : steps) {
            if (way == ByName) {
                EXPECT_EQ(Set(f, s.attr, false), 0) << s.attr;
            } else {
                const int fd = ::open(QFile::encodeName(f).constData(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                EXPECT_EQ(SetFd(fd, s.attr), 0) << s.attr;
                ::close(fd);
            }
            EXPECT_EQ(Get(f, true), static_cast<int>(s.attr)) << way << " " << s.attr;
            EXPECT_EQ(modeOf(f), s.mode) << way << " " << s.attr;
        }
    }
}

TEST(FileAttributes, ALinkNotFollowedIsLeftAloneAndAFollowedOneChangesItsTarget)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("f"));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(WriteFileBytes(f, "x"));
    ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0644), 0);
    ASSERT_EQ(::symlink("f", QFile::encodeName(link).constData()), 0);

    EXPECT_EQ(Set(link, faReadOnly, false), 0);
    EXPECT_EQ(modeOf(f), 0644u);
    EXPECT_EQ(Set(link, faReadOnly, true), 0);
    EXPECT_EQ(modeOf(f), 0444u);
    EXPECT_EQ(Get(link, false), static_cast<int>(faReparsePoint));
    EXPECT_EQ(Set(dir.filePath(QStringLiteral("none")), faReadOnly, true), ENOENT);
}
