/*
 * Decides the permissions and owners a restored file or folder keeps, going by the effective user,
 * read once per process, and by the umask that SafeFile reports.
 */
#include "KeptMode.h"

#include "SafeFile.h"

#include <sys/stat.h>
#include <unistd.h>

bool GivesOwners()
{
    // The suite never changes its user while it restores.
    static const bool root = ::geteuid() == 0;
    return root;
}

mode_t CopiedMode(mode_t Mode, uid_t Owner, bool OwnerKept)
{
    static const uid_t user = ::geteuid();
    mode_t mode = Mode & 07777;
    // A foreign owner that is not kept takes setuid and setgid from a file but only setuid from a
    // folder; for example, another user's file of 06755 becomes 0755.
    if (Owner != user && !OwnerKept)
        mode &= S_ISDIR(Mode) ? ~mode_t(S_ISUID) : ~mode_t(S_ISUID | S_ISGID);
    return mode;
}

mode_t EntryMode(mode_t Stored)
{
    return Stored & 0777 & ~SafeFile::ProcessUmask();
}

mode_t MadeFolderMode()
{
    return 0777 & ~SafeFile::ProcessUmask();
}

bool GiveOwner(int Fd, uid_t Uid, gid_t Gid)
{
    return ::fchown(Fd, Uid, Gid) == 0;
}
