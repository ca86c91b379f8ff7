#pragma once
// Reading a settings file that anyone may have put in its place: only a
// regular file is read (a link to one is followed, as writing follows it),
// opening a FIFO or a device never waits, and no more is read than a
// settings file can sensibly hold, whatever size the file claims.
#include <QByteArray>
#include <QString>

namespace SettingsFile {

// The largest settings file read. The suite's own files stay far below it.
constexpr qint64 MaxSize = 16 * 1024 * 1024;

// The whole file in Data. 0; ENOENT when it is missing, EINVAL when it is
// no regular file, EFBIG when it holds more than Limit bytes, or the errno
// value of opening or reading. Data is empty on every error.
int Read(const QString& Path, QByteArray& Data, qint64 Limit = MaxSize);

} // namespace SettingsFile
