#pragma once
// The engine error code: one integer with the message index in bits 0-7,
// the kind in bits 8-11 and the failing action in bits 12-15; 0 is success.
#include <QString>

// Kinds.
constexpr int ekError = 0x100;
constexpr int ekWarning = 0x200;
constexpr int ekError2 = 0x300;

// Actions.
constexpr int eaCopy = 0x1000;
constexpr int eaGzip = 0x2000;
constexpr int eaGunzip = 0x3000;
constexpr int eaZip = 0x4000;
constexpr int eaEncrypt = 0x5000;
constexpr int eaDecrypt = 0x6000;
constexpr int eaUnzip = 0x7000;

// Message indexes.
enum : int {
    errSystem = 0,
    errCreate = 1,
    errOpen = 2,
    errClose = 3,
    errRead = 4,
    errWrite = 5,
    errSetAttr = 6,
    errDiskFull = 7,
    errHeader = 8,
    errCorrupt = 9,
    errEncrypt = 10,
    errDecrypt = 11,
    errVerify = 12,
    errPathTooLong = 13,
    errNotFound = 14,
    errSetTime = 15,
    errSummary = 16,
    errTimeout = 17,
    errNoStream = 18,
    errPermissions = 19,
    errFileExists = 20,
    errSizeMismatch = 21,
    errVerifyOpen = 22,
    errCreateDir = 23,
    errFtpRead = 24,
    errFtpWrite = 25,
    errFtpConnect = 26,
    errFtpClosed = 27,
    errFtpData = 28,
    errFtpTimeout = 29,
    errContent = 30,
    errNewSegment = 31,
    errZipSignature = 32,
    errExtract = 33,
    errFormat = 34,
    errRename = 35,
    errNextSegment = 36,
    errAltStreams = 37,
    errDelete = 38,
    errUnsafeName = 39,
    errCryptMethod = 40,
    errLinkInPath = 41,
    errNotRegular = 42,
    errOverlap = 43,
    errReadDir = 44,
    errNameClash = 45,
    errUserBreak = 128
};

// The logged text of an engine error code. With AName the file is named and
// AInfo, when given, added as a detail; without a name AInfo is not shown.
QString GetFileErrorText(int Code, const QString& AName = QString(), const QString& AInfo = QString());

// The reason of a failure: the system's error number or a text of its own.
// An empty one stands for "unknown reason": a line that names no cause tells
// nothing, unless its message is the cause (InMessage).
class TFailReason {
public:
    explicit TFailReason(int Errno);
    explicit TFailReason(const QString& Text);
    // The failure's own message is the whole reason (a name that leaves the
    // destination, an entry packed in a method that is not read): nothing
    // is added to it.
    static TFailReason InMessage();
    const QString& Text() const { return FText; }
    // When Yes: the file may be complete under its name all the same (the
    // medium failed after the file got it, before the name could be taken
    // back): said after the reason.
    TFailReason& NameMayStay(bool Yes);

private:
    TFailReason() = default;
    QString FText;
};

// Why a file of a backup could not be opened (SafeTree::OpenFileIn's
// Error): a link or another file in its place says so in words.
QString SourceFileReason(int Error);

// The one failure line of every copy and restore path: the engine code Code
// about Path, the folder or file that failed (the folder that could not be
// made or entered, never a file inside it), and why. Both are needed, so
// no caller can leave one out.
QString FailureLine(int Code, const QString& Path, const TFailReason& Reason);
