/*
 * Turns the packed engine error codes into the logged message lines, and builds the reasons those
 * lines carry. GetFileErrorText splits a code into kind, message index and action, and looks each
 * part up in the three translated tables below. It then joins prefix, message, file name, detail
 * and action in a fixed order. TFailReason holds the detail text and falls back to a translated
 * "unknown reason", so a line never shows an empty cause. FailureLine joins a code, a path and a
 * reason through GetFileErrorText, and SourceFileReason turns the errors of opening a backed-up
 * file into such a reason.
 */
#include "FileErrors.h"

#include "ExtSysUtils.h"
#include "LangUtils.h"

#include <cerrno>

namespace {

// Takes the kind bits already masked with 0xF00; any other value, 0 included, gives no prefix.
QString kindPrefix(int kind)
{
    switch (kind) {
    case ekError:
        return Tr("Error - ");
    case ekWarning:
        return Tr("Warning - ");
    case ekError2:
        return Tr("Error(2) - ");
    default:
        return QString();
    }
}

// Takes the action bits masked with 0xF000; 0 or an unlisted action gives '', and the line then
// has no "(-> ...)" part.
QString actionName(int action)
{
    switch (action) {
    case eaCopy:
        return Tr("Copy");
    case eaGzip:
        return Tr("gzip");
    case eaGunzip:
        return Tr("gunzip");
    case eaZip:
        return Tr("Zip");
    case eaEncrypt:
        return Tr("Encrypt");
    case eaDecrypt:
        return Tr("Decrypt");
    case eaUnzip:
        return Tr("Unzip");
    default:
        return QString();
    }
}

// The message of indexes 1 to 45 and 128; '' for the others. One Tr call
// per text, so the catalog tools find them.
QString messageText(int index)
{
    switch (index) {
    case errCreate:
        return Tr("Could not create file");
    case errOpen:
        return Tr("Could not open file");
    case errClose:
        return Tr("Could not close file");
    case errRead:
        return Tr("Could not read from file");
    case errWrite:
        return Tr("Could not write to file");
    case errSetAttr:
        return Tr("Attributes could not be set");
    case errDiskFull:
        return Tr("Low disk space");
    case errHeader:
        return Tr("Illegal file header");
    case errCorrupt:
        return Tr("Corrupt file");
    case errEncrypt:
        return Tr("Encryption failed");
    case errDecrypt:
        return Tr("Decryption failed");
    case errVerify:
        return Tr("Verification failed");
    case errPathTooLong:
        return Tr("Path too long");
    case errNotFound:
        return Tr("File not found");
    case errSetTime:
        return Tr("Timestamp could not be set");
    case errSummary:
        return Tr("Error copying document summary");
    case errTimeout:
        return Tr("Timeout error on copying file");
    case errNoStream:
        return Tr("Undefined stream");
    case errPermissions:
        return Tr("Permissions could not be copied");
    case errFileExists:
        return Tr("File already exists");
    case errSizeMismatch:
        return Tr("Size mismatch");
    case errVerifyOpen:
        return Tr("Could not open destination file for verification");
    case errCreateDir:
        return Tr("Could not create directory");
    case errFtpRead:
        return Tr("Could not read from FTP");
    case errFtpWrite:
        return Tr("Could not write to FTP");
    case errFtpConnect:
        return Tr("Could not connect to FTP server");
    case errFtpClosed:
        return Tr("FTP connection was closed by server");
    case errFtpData:
        return Tr("Could not open FTP data connection");
    case errFtpTimeout:
        return Tr("Timeout error on copying file via FTP");
    case errContent:
        return Tr("Different content");
    case errNewSegment:
        return Tr("Error creating new zip segment");
    case errZipSignature:
        return Tr("Illegal zip signature");
    case errExtract:
        return Tr("Could not extract file");
    case errFormat:
        return Tr("Unsupported file format");
    case errRename:
        return Tr("Could not rename temporary file");
    case errNextSegment:
        return Tr("Error reading next zip segment");
    case errAltStreams:
        return Tr("Error copying alternate data streams");
    case errDelete:
        return Tr("Error deleting file");
    case errUnsafeName:
        return Tr("File name leads outside the destination folder");
    case errCryptMethod:
        return Tr("Encryption method not supported");
    case errLinkInPath:
        return Tr("Path leads through a symbolic link in the destination folder");
    case errNotRegular:
        return Tr("Not a regular file");
    case errOverlap:
        return Tr("Entries of the zip archive overlap");
    case errReadDir:
        return Tr("Could not read directory");
    case errNameClash:
        return Tr("A file and a folder have the same name in the zip archive");
    case errUserBreak:
        return Tr("Terminated by user");
    default:
        return QString();
    }
}

} // namespace

QString GetFileErrorText(int Code, const QString& AName, const QString& AInfo)
{
    // Example: 0x1102 (ekError | eaCopy | errOpen) gives the prefix "Error - ", index 2 "Could not
    // open file" and action "Copy"; with AName "a.txt" and no AInfo, the "(-> %s)" pattern below
    // yields: Error - Could not open file: "a.txt" (-> Copy).
    QString msg = kindPrefix(Code & 0xF00);
    const int index = Code & 0xFF;
    if (index == errSystem) {
        // Index 0 takes the system's message for 0, and that message replaces the kind prefix
        // instead of following it.
        msg = SystemErrorMessage(0);
    } else if (const QString text = messageText(index); !text.isEmpty()) {
        msg += text;
    } else {
        // An index missing from the table still yields a line: the whole code, action and kind
        // included, shown as eight hex digits.
        msg += TryFormat(Tr("Unknown error code ($%.8x)"), { Code });
    }
    const QString action = actionName(Code & 0xF000);
    // Without a name, AInfo is dropped and only the action can follow the message.
    if (AName.isEmpty())
        return action.isEmpty() ? msg : msg + QStringLiteral(" (-> ") + action + QStringLiteral(")");
    // The message is part of the pattern on purpose: this is the logged form
    // the suite has always written.
    if (AInfo.isEmpty() && action.isEmpty())
        return TryFormat(msg + QStringLiteral(": \"%s\""), { AName });
    if (action.isEmpty())
        return TryFormat(msg + QStringLiteral(": \"%s\" (%s)"), { AName, AInfo });
    if (AInfo.isEmpty())
        return TryFormat(msg + QStringLiteral(": \"%s\" (-> %s)"), { AName, action });
    return TryFormat(msg + QStringLiteral(": \"%s\" (%s) (-> %s)"), { AName, AInfo, action });
}

// An error number of 0 carries no cause, so it becomes the translated "unknown reason", as an
// empty text does.
TFailReason::TFailReason(int Errno)
    : FText(Errno != 0 ? SystemErrorMessage(Errno) : Tr("unknown reason"))
{
}

TFailReason::TFailReason(const QString& Text)
    : FText(Text.isEmpty() ? Tr("unknown reason") : Text)
{
}

// The private default constructor leaves the text empty, so GetFileErrorText sees no AInfo and the
// line shows no detail in parentheses.
TFailReason TFailReason::InMessage()
{
    return TFailReason();
}

// Returns itself, so the call can be chained onto a constructor inside a FailureLine argument.
TFailReason& TFailReason::NameMayStay(bool Yes)
{
    if (Yes)
        FText += QStringLiteral("; ")
            + Tr("the file may be complete under its name: the medium failed before that could be checked");
    return *this;
}

QString SourceFileReason(int Error)
{
    // Nothing was read through a link, nor from a file that was not the
    // one looked at.
    if (Error == ELOOP)
        return Tr("a symbolic link stands at the file's name; nothing was read through it");
    if (Error == ESTALE)
        return Tr("the file was replaced after it was listed; nothing was read from it");
    // The same two numbers make the TExtFileStream folder constructor throw ENotRegularFileError,
    // so these words match that exception's case.
    if (Error == EISDIR || Error == EINVAL)
        return Tr("Not a regular file");
    return SystemErrorMessage(Error);
}

QString FailureLine(int Code, const QString& Path, const TFailReason& Reason)
{
    // An empty path becomes "?", so the named branch of GetFileErrorText is always taken and the
    // reason is always shown.
    return GetFileErrorText(Code, Path.isEmpty() ? QStringLiteral("?") : Path, Reason.Text());
}
