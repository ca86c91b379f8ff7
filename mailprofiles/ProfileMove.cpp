#include "ProfileMove.h"

#include "OwnerLock.h"

#include "ExtSysUtils.h"
#include "FileNames.h"
#include "FileTransfer.h"
#include "PathUtils.h"
#include "SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QStringList entriesOf(const QString& Dir)
{
    return DirNames(Dir);
}

// 0 when Dir could be read and holds nothing; ENOTEMPTY, or why it could
// not be read (a folder that cannot be listed is never taken for empty).
int checkEmpty(const QString& Dir)
{
    DIR* d = ::opendir(EncodeFileName(Dir).constData());
    if (!d)
        return errno;
    int result = 0;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            result = ENOTEMPTY;
            break;
        }
    }
    if (result == 0 && errno != 0)
        result = errno;
    ::closedir(d);
    return result;
}

// Removes what a failed copy put into Target, which was empty before.
void emptyFolder(const QString& Target)
{
    for (const QString& n : entriesOf(Target))
        FileTransfer::Remove(AddPath(Target, n));
}

// Makes what the move put at Target survive a power cut: the copy's data,
// its folders, its name and the parent folder that holds the name. The
// settings are pointed at Target, and the source goes, only afterwards.
int makeDurable(const QString& Target)
{
    const int fd = ::open(EncodeFileName(Target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int e = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return e;
}

int lstatMode(const QString& Path, mode_t& Mode)
{
    struct stat st { };
    if (::lstat(EncodeFileName(Path).constData(), &st) != 0)
        return errno;
    Mode = st.st_mode;
    return 0;
}

// Path with the part of it that exists resolved (links, "..", "//"), the
// rest as written but cleaned.
QString resolvedPath(const QString& Path)
{
    QString head = Path;
    QStringList tail;
    for (;;) {
        const QString real = CanonicalName(head);
        if (!real.isEmpty())
            return QDir::cleanPath(tail.isEmpty() ? real : real + u'/' + tail.join(u'/'));
        const qsizetype slash = head.lastIndexOf(u'/');
        if (slash <= 0)
            return QDir::cleanPath(Path);
        tail.prepend(head.mid(slash + 1));
        head = head.left(slash);
    }
}

} // namespace

TFolderId FolderIdOf(const QString& Path, bool FollowLink)
{
    struct stat st { };
    const QByteArray name = EncodeFileName(Path);
    if (name.isEmpty() || (FollowLink ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0
        || !S_ISDIR(st.st_mode))
        return TFolderId();
    return TFolderId { quint64(st.st_dev), quint64(st.st_ino) };
}

bool SameFolder(const QString& A, const QString& B)
{
    const TFolderId a = FolderIdOf(A, true);
    const TFolderId b = FolderIdOf(B, true);
    if (a.Valid() || b.Valid())
        return a == b;
    return resolvedPath(A) == resolvedPath(B);
}

bool FolderWithin(const QString& Inner, const QString& Outer)
{
    const TFolderId outer = FolderIdOf(Outer, true);
    QString path = CanonicalName(Inner);
    if (!outer.Valid() || path.isEmpty())
        return false;
    for (;;) {
        if (FolderIdOf(path, true) == outer)
            return true;
        if (path == u"/")
            return false;
        const qsizetype slash = path.lastIndexOf(u'/');
        path = slash <= 0 ? QStringLiteral("/") : path.left(slash);
    }
}

TMoveOutcome MoveMailFolder(
    const QString& Source, const QString& Target, const std::function<QString()>& Commit)
{
    TMoveOutcome out;
    const QString source = ExcludeTrailingDelimiter(Source);
    const QString target = ExcludeTrailingDelimiter(Target);
    mode_t sourceMode = 0;
    mode_t targetMode = 0;
    if (int e = lstatMode(source, sourceMode); e != 0 || !S_ISDIR(sourceMode)) {
        out.Error = e ? e : ENOTDIR;
        return out;
    }
    if (int e = lstatMode(target, targetMode); e != 0 || !S_ISDIR(targetMode)) {
        out.Error = e ? e : ENOTDIR;
        return out;
    }
    const QString sourceReal = CanonicalName(source);
    const QString targetReal = CanonicalName(target);
    if (sourceReal.isEmpty() || targetReal.isEmpty() || IsPathBelow(sourceReal, targetReal)) {
        out.Error = EINVAL;
        return out;
    }
    if (const int e = checkEmpty(target)) {
        out.Error = e;
        return out;
    }

    // Within one file system: the folder takes the empty one's place at once.
    const int renamed = FileTransfer::Rename(source, target);
    if (renamed == 0) {
        // The rename must be on the disk before the settings name the new
        // place: after a power cut they would name a folder that is not there.
        if (const int e = makeDurable(target); e != 0) {
            out.UndoError = FileTransfer::Rename(target, source);
            if (out.UndoError == 0) {
                out.Error = e;
                out.TargetGone = ::mkdir(EncodeFileName(target).constData(), targetMode & 07777) != 0;
            } else
                out.CommitError = SystemErrorMessage(e);
            return out;
        }
        out.CommitError = Commit();
        if (out.CommitError.isEmpty())
            return out;
        out.UndoError = FileTransfer::Rename(target, source);
        if (out.UndoError == 0)
            out.TargetGone = ::mkdir(EncodeFileName(target).constData(), targetMode & 07777) != 0;
        return out;
    }
    if (renamed != EXDEV) {
        out.Error = renamed;
        return out;
    }

    // Across file systems. The copy is built beside the empty target and
    // takes its place only when complete; a target that cannot give way (a
    // mount point) receives the copy directly and is emptied on failure.
    const QByteArray targetName = EncodeFileName(target);
    const bool replaced = ::rmdir(targetName.constData()) == 0;
    int e = FileTransfer::CopyVerified(source, target, !replaced);
    if (e == 0 && !replaced && ::chmod(targetName.constData(), sourceMode & 07777) != 0)
        e = errno;
    if (e == 0)
        e = makeDurable(target);
    if (e == 0) {
        out.CommitError = Commit();
        if (out.CommitError.isEmpty()) {
            out.SourceLeft = FileTransfer::Remove(source) != 0;
            return out;
        }
    }
    out.Error = e;
    if (replaced) {
        // A failed copy left nothing behind; a finished one is removed.
        if (e == 0)
            FileTransfer::Remove(target);
        out.TargetGone = ::mkdir(targetName.constData(), targetMode & 07777) != 0;
    } else
        emptyFolder(target);
    return out;
}

namespace {

const char* const recordKeys[] = { "Profile=", "Source=", "Target=", "OldPath=" };
const char* const ownerKey = "Owner=";
const char* const folderKey = "Folder=";
const char* const lockedKey = "Locked=";

} // namespace

int WriteMoveRecord(const QString& FileName, const TMoveRecord& Record)
{
    // Names with a line break cannot be recorded line by line.
    const QString values[] = { Record.Profile, Record.Source, Record.Target, Record.OldPath };
    QByteArray text("[Move]\n");
    for (int i = 0; i < 4; ++i) {
        if (values[i].contains(u'\n') || values[i].contains(u'\r'))
            return EINVAL;
        text += recordKeys[i] + EncodeFileName(values[i]) + '\n';
    }
    if (Record.Owner.Boot.find_first_of(" \r\n") != std::string::npos)
        return EINVAL;
    text += ownerKey + QByteArray::number(qint64(Record.Owner.Pid)) + ' '
        + QByteArray::number(qint64(Record.Owner.Start)) + ' ' + QByteArray::fromStdString(Record.Owner.Boot)
        + '\n';
    text += folderKey + QByteArray::number(Record.Folder.Dev) + ' ' + QByteArray::number(Record.Folder.Ino)
        + '\n';
    if (Record.Locked)
        text += lockedKey + QByteArray("1\n");
    // On the disk before the move begins: after a power cut the next start
    // must find it.
    return SafeFile::WriteFileSafely(FileName, text, 0600, SafeFile::sfDurable);
}

bool ReadMoveRecord(const QString& FileName, TMoveRecord& Record)
{
    // A record is small; anything else (a FIFO, a huge file, a link) is
    // not one.
    QByteArray data;
    if (ReadFileName(FileName, data, 0x10000, O_NOFOLLOW) != 0)
        return false;
    QString* fields[] = { &Record.Profile, &Record.Source, &Record.Target, &Record.OldPath };
    for (QString* v : fields)
        v->clear();
    Record.Owner = ProcessIdentity::TOwner();
    Record.Folder = TFolderId();
    Record.Locked = false;
    for (const QByteArray& line : data.split('\n')) {
        if (line == QByteArray(lockedKey) + '1')
            Record.Locked = true;
        for (int i = 0; i < 4; ++i)
            if (line.startsWith(recordKeys[i]))
                *fields[i] = DecodeFileName(line.mid(qsizetype(std::strlen(recordKeys[i]))));
        const QList<QByteArray> words = line.mid(line.indexOf('=') + 1).split(' ');
        if (line.startsWith(ownerKey) && words.size() == 3) {
            Record.Owner.Pid = words[0].toLongLong();
            Record.Owner.Start = words[1].toLongLong();
            Record.Owner.Boot = words[2].toStdString();
        } else if (line.startsWith(folderKey) && words.size() == 2)
            Record.Folder = TFolderId { words[0].toULongLong(), words[1].toULongLong() };
    }
    return !Record.Profile.isEmpty() && !Record.OldPath.isEmpty() && Record.Source.startsWith(u'/')
        && Record.Target.startsWith(u'/');
}

bool MoveOwnerRuns(const TMoveRecord& Record, const QString& Lock, bool HeldByUs)
{
    if (!Record.Locked)
        return Record.Owner.Runs();
    if (HeldByUs)
        return false;
    TOwnerLock probe;
    const int e = probe.TryLock(Lock, false);
    // A file system without locks: the process number is all there is.
    return e == EWOULDBLOCK || (e != 0 && e != ENOENT && Record.Owner.Runs());
}
