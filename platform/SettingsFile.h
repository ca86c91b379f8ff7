#pragma once
// Reading a settings file that anyone may have put in its place: only a
// regular file is read (a link to one is followed, as writing follows it),
// opening a FIFO or a device never waits, and no more is read than a
// settings file can sensibly hold, whatever size the file claims.
#include <QByteArray>
#include <QString>

namespace SettingsFiles {

// The largest settings file read. The suite's own files stay far below it.
constexpr qint64 MaxSize = 16 * 1024 * 1024;

// The whole file in Data. 0; ENOENT when it is missing, EINVAL when it is
// no regular file, EFBIG when it holds more than Limit bytes, or the errno
// value of opening or reading. Data is empty on every error.
int Read(const QString& Path, QByteArray& Data, qint64 Limit = MaxSize);

// A settings or task file that a reader of this run refused (it is there but
// is no regular file, too large, unreadable, or not in a form the reader
// takes) is never written by this run, whatever is read from its name
// later: what it holds stays for a person to look at. The readers note the
// refusal, the writers ask before they write.
void NoteRefused(const QString& Path, int Error);
// The error value with which Path was refused in this run; 0 when it was
// not.
int RefusedError(const QString& Path);

} // namespace SettingsFiles
