/*
 * Each wrapper passes its path through ExtendedPath, which returns it unchanged here, and then
 * calls the engine's file helpers or POSIX directly, so results are those helpers' values or errno
 * codes. ForceDirectoriesXL creates a folder chain one level at a time and judges success only by
 * whether the folder exists at the end. RemoveDirXL can clear the read-only attribute before
 * calling rmdir.
 */
#include "XlFileUtils.h"

#include "FileAttributes.h"
#include "FileNames.h"

#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// Identity on this system; every wrapper below still routes through it, so a change here reaches
// all of them.
QString ExtendedPath(const QString& Path)
{
    return Path;
}

bool ForceDirectoriesXL(const QString& Path)
{
    const QString p = ExtendedPath(Path);
    if (p.isEmpty())
        return false;
    // Create each missing level from the top; an existing one is fine.
    int pos = p.startsWith(u'/') ? 1 : 0;
    // For "/a/b", pos starts at 1, so the parts tried are "/a" and then the whole "/a/b"; an empty
    // part, as for a doubled slash, is skipped.
    for (;;) {
        const int slash = p.indexOf(u'/', pos);
        const QString part = slash < 0 ? p : p.left(slash);
        if (!part.isEmpty())
            ::mkdir(EncodeFileName(part).constData(), 0777);
        if (slash < 0)
            break;
        pos = slash + 1;
    }
    // Links are followed, so a symlink to a folder counts as the folder existing.
    return DirectoryExistsXL(p, true);
}

int RemoveDirectoryXL(const QString& Path)
{
    // errno is read at once after rmdir fails, before another call can change it.
    return ::rmdir(EncodeFileName(ExtendedPath(Path)).constData()) == 0 ? 0 : errno;
}

int RemoveDirXL(const QString& Path, bool ClearReadOnly)
{
    if (ClearReadOnly) {
        // Clear is true and FollowLink false, so the attribute is cleared on the path itself; a
        // nonzero code returns before rmdir is tried.
        const int rc = ChangeFileAttrXL(Path, FileAttributes::faReadOnly, true, false);
        if (rc != 0)
            return rc;
    }
    return RemoveDirectoryXL(Path);
}

bool DirectoryExistsXL(const QString& Path, bool FollowLink)
{
    FileSearch::TFileStatus st;
    // A failed stat gives false here and in FileExistsXL, so a missing path is neither a folder
    // nor a file.
    return FileSearch::StatFile(ExtendedPath(Path), FollowLink, st) == 0 && st.IsDir;
}

bool FileExistsXL(const QString& Path, bool FollowLink)
{
    FileSearch::TFileStatus st;
    return FileSearch::StatFile(ExtendedPath(Path), FollowLink, st) == 0 && !st.IsDir;
}

int FileGetAttrXL(const QString& Path, bool FollowLink)
{
    return FileAttributes::Get(ExtendedPath(Path), FollowLink);
}

int FileSetAttrXL(const QString& Path, int Attr, bool FollowLink)
{
    return FileAttributes::Set(ExtendedPath(Path), static_cast<std::uint32_t>(Attr), FollowLink);
}

int ChangeFileAttrXL(const QString& Path, std::uint32_t Attr, bool Clear, bool FollowLink)
{
    return ChangeFileAttr(ExtendedPath(Path), Attr, Clear, FollowLink);
}

TDateTime GetFileDateTimeXL(const QString& Path, bool FollowLink)
{
    return GetFileAge(ExtendedPath(Path), FollowLink);
}

TDateTime FileLastWriteDateTimeXL(const QString& Path)
{
    return GetFileLastWriteDateTime(ExtendedPath(Path));
}

int SetFileDosTimeXL(const QString& Path, std::uint32_t DosTime, bool FollowLink)
{
    return SetFileDosTime(ExtendedPath(Path), DosTime, FollowLink);
}

TDateTime GetDirDateTimeXL(const QString& Path, bool FollowLink)
{
    return GetDirDateTime(ExtendedPath(Path), FollowLink);
}

int SetFileTimeAndAttrXL(const QString& Path, const TSearchRec& SearchRec)
{
    return SetFileTimeAndAttr(ExtendedPath(Path), SearchRec);
}

bool IsReparsePointXL(const QString& Path)
{
    return IsReparsePoint(ExtendedPath(Path));
}

int FindFirstXL(const QString& Path, int Attr, TSearchRec& F)
{
    return FileSearch::FindFirst(ExtendedPath(Path), Attr, F);
}
