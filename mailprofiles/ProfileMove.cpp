#include "ProfileMove.h"

#include "ExtSysUtils.h"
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
    return QDir(Dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// 0 when Dir could be read and holds nothing; ENOTEMPTY, or why it could
// not be read (a folder that cannot be listed is never taken for empty).
int checkEmpty(const QString& Dir)
{
    DIR* d = ::opendir(QFile::encodeName(Dir).constData());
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
    const int fd = ::open(QFile::encodeName(Target).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const int e = ::syncfs(fd) == 0 ? 0 : errno;
    ::close(fd);
    return e;
}

int lstatMode(const QString& Path, mode_t& Mode)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(Path).constData(), &st) != 0)
        return errno;
    Mode = st.st_mode;
    return 0;
}

} // namespace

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
    const QString sourceReal = QFileInfo(source).canonicalFilePath();
    const QString targetReal = QFileInfo(target).canonicalFilePath();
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
                out.TargetGone = ::mkdir(QFile::encodeName(target).constData(), targetMode & 07777) != 0;
            } else
                out.CommitError = SystemErrorMessage(e);
            return out;
        }
        out.CommitError = Commit();
        if (out.CommitError.isEmpty())
            return out;
        out.UndoError = FileTransfer::Rename(target, source);
        if (out.UndoError == 0)
            out.TargetGone = ::mkdir(QFile::encodeName(target).constData(), targetMode & 07777) != 0;
        return out;
    }
    if (renamed != EXDEV) {
        out.Error = renamed;
        return out;
    }

    // Across file systems. The copy is built beside the empty target and
    // takes its place only when complete; a target that cannot give way (a
    // mount point) receives the copy directly and is emptied on failure.
    const QByteArray targetName = QFile::encodeName(target);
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

} // namespace

int WriteMoveRecord(const QString& FileName, const TMoveRecord& Record)
{
    // Names with a line break cannot be recorded line by line.
    const QString values[] = { Record.Profile, Record.Source, Record.Target, Record.OldPath };
    QByteArray text("[Move]\n");
    for (int i = 0; i < 4; ++i) {
        if (values[i].contains(u'\n') || values[i].contains(u'\r'))
            return EINVAL;
        text += recordKeys[i] + values[i].toUtf8() + '\n';
    }
    return SafeFile::WriteFileSafely(FileName, text, 0600);
}

bool ReadMoveRecord(const QString& FileName, TMoveRecord& Record)
{
    QFile f(FileName);
    struct stat st { };
    // A record is small; anything else (a FIFO, a huge file) is not one.
    if (::lstat(QFile::encodeName(FileName).constData(), &st) != 0 || !S_ISREG(st.st_mode)
        || st.st_size > 0x10000 || !f.open(QIODevice::ReadOnly))
        return false;
    QString* fields[] = { &Record.Profile, &Record.Source, &Record.Target, &Record.OldPath };
    for (QString* v : fields)
        v->clear();
    for (const QByteArray& line : f.read(0x10000).split('\n'))
        for (int i = 0; i < 4; ++i)
            if (line.startsWith(recordKeys[i]))
                *fields[i] = QString::fromUtf8(line.mid(qsizetype(std::strlen(recordKeys[i]))));
    return !Record.Profile.isEmpty() && !Record.OldPath.isEmpty() && Record.Source.startsWith(u'/')
        && Record.Target.startsWith(u'/');
}
