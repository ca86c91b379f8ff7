#pragma once
// Reading files that come from outside: Thunderbird's files in the home
// folder, the profile information on a backup medium. Only a regular file
// of sensible size is read; a FIFO (which would block the program), a
// device or a folder is refused, and where a link must not be followed it
// is refused too. The check and the read use one descriptor, so nothing
// can be swapped in between.
#include <QByteArray>
#include <QString>

// Reads the regular file Path of at most MaxSize bytes into Data: 0,
// ENOENT for a missing file, EINVAL for anything but a regular file, ELOOP
// for a link when FollowLink is false, EFBIG for a larger file, or the
// errno of the failed read. Data is empty unless the result is 0.
int ReadRegularFile(const QString& Path, qint64 MaxSize, QByteArray& Data, bool FollowLink = true);

// A regular file held open for a reader that wants a file name (the
// settings-file classes): ReadPath names the open descriptor.
class TRegularFile {
public:
    TRegularFile() = default;
    ~TRegularFile();
    TRegularFile(const TRegularFile&) = delete;
    TRegularFile& operator=(const TRegularFile&) = delete;

    // Opens Path as ReadRegularFile checks it; 0 or its error values.
    int Open(const QString& Path, qint64 MaxSize, bool FollowLink);
    // The name under which the open file reads; '' when none is open.
    QString ReadPath() const;

private:
    int FFd = -1;
};
