#pragma once
// The protocol log of the mail sender: one line per block of bytes that
// passes the connection and one per event, appended to a file that the user
// reads when a mail did not arrive. Each line is a five-character tag
// ("Recv ", "Sent ", "Stat "), the date in the program's date format, the
// time with milliseconds, ": " and the text, ended by CR LF; line breaks
// inside the data are shown as "<EOL>", "<CR>" and "<LF>".
//
// The log is written as the bytes pass; it holds no credentials because the
// sender masks them before they reach it (and a sent block that names USER
// or PASS is never written as it stands). The file is created private (mode
// 0600): it holds addresses and message texts.
#include <QByteArray>
#include <QString>

class TSmtpLog {
public:
    TSmtpLog() = default;
    ~TSmtpLog();
    TSmtpLog(const TSmtpLog&) = delete;
    TSmtpLog& operator=(const TSmtpLog&) = delete;

    // Opens FileName for appending (created when missing) and writes an empty
    // line and a line of 46 "="; false, and the log closed, when it cannot
    // be opened (OpenError tells why). A symbolic link at the name is not
    // followed and only a regular file is taken: a FIFO would stop the mail.
    bool Open(const QString& FileName);
    // Why the last Open failed; '' after a successful one.
    const QString& OpenError() const { return FOpenError; }
    void Close();
    bool IsOpen() const { return FFd >= 0; }

    // Data received from and sent to the server. Every line shows control
    // characters as LogSafeBytes does. A sent block that contains
    // "USER" is written as "USER xxxxxx", else one that contains "PASS" as
    // "PASS xxxxxx".
    void Received(const QByteArray& Data);
    void Sent(const QByteArray& Data);
    // An event ("Connected.").
    void Status(const QString& Text);
    // A status line "First: Second".
    void Status(const QString& First, const QString& Second);
    // A status line "*** " + Text.
    void Error(const QString& Text);

    // Data as a log shows them: CR LF as "<EOL>", a lone CR as "<CR>", a
    // lone LF as "<LF>", every other byte as it is.
    static QByteArray EscapeData(const QByteArray& Data);

private:
    void writeLine(const char* Tag, const QString& Text);

    int FFd = -1;
    QString FOpenError;
};

// The message for a log file that cannot be opened for appending with the
// errno value Err; it names the file.
QString LogOpenError(const QString& FileName, int Err);
