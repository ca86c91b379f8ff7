#pragma once
// Long paths. Linux needs no extended-length form: ExtendedPath passes POSIX
// paths through unchanged, and the wrappers call the file operations on the
// path as given. The "XL" names stay so the engine and the restore program
// read the same on every system.
#include "FileUtils.h"

#include <QString>

QString ExtendedPath(const QString& Path);

// True when the folder exists afterwards.
bool ForceDirectoriesXL(const QString& Path);
// 0 or the errno value.
int RemoveDirectoryXL(const QString& Path);
// With ClearReadOnly the read-only attribute is cleared first; when that
// fails its code is the result and the folder stays.
int RemoveDirXL(const QString& Path, bool ClearReadOnly);
bool DirectoryExistsXL(const QString& Path, bool FollowLink = true);
// True for an existing entry that is not a folder (a link counts as a file
// when it is not followed).
bool FileExistsXL(const QString& Path, bool FollowLink = true);
int FileGetAttrXL(const QString& Path, bool FollowLink = true);
int FileSetAttrXL(const QString& Path, int Attr, bool FollowLink = true);
int ChangeFileAttrXL(const QString& Path, std::uint32_t Attr, bool Clear, bool FollowLink = true);
TDateTime GetFileDateTimeXL(const QString& Path, bool FollowLink = true);
// GetFileLastWriteDateTime: UTC, links followed, 0 when unreadable.
TDateTime FileLastWriteDateTimeXL(const QString& Path);
int SetFileDosTimeXL(const QString& Path, std::uint32_t DosTime, bool FollowLink = true);
TDateTime GetDirDateTimeXL(const QString& Path, bool FollowLink = true);
int SetFileTimeAndAttrXL(const QString& Path, const TSearchRec& SearchRec);
bool IsReparsePointXL(const QString& Path);
int FindFirstXL(const QString& Path, int Attr, TSearchRec& F);
