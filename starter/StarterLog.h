#pragma once
// The end of an unattended run: its log appended to the starter's log file
// and, when errors were counted, mailed as an error report.
#include "MailData.h"
#include "OwnerLock.h"
#include "RunLogFile.h"

#include <functional>

#include <QString>
#include <QStringList>

class TmMailer;

// Appends Lines and one empty line to LogName (UTF-8, lines ended by CR
// LF), making the file when it is missing. Opening is tried twice,
// RetryDelayMs apart. '' on success, else why nothing was written. Only a
// regular file is appended to (a FIFO or a device never blocks the run);
// lines that cannot all be written (a full disk) are taken back, so the
// file stays as it was.
// Mark begins each line (see RunLogMark).
QString WriteStarterLog(const QString& LogName, const QStringList& Lines, int RetryDelayMs = 2000,
    const QString& Mark = QString());
// Lines as the log file holds them: Mark before each, UTF-8, CR LF after.
QByteArray StarterLogBytes(const QStringList& Lines, const QString& Mark);
// The mark of a run in a log file that runs may write at once: a number in
// brackets and a blank ("[4711] "), by default this process's number.
QString RunLogMark(qint64 Number = -1);
// The mark of this run in LogName, held by Held for as long as the run
// lasts: a lock on its slot in a hidden file beside the log. The process
// number when no other run holds it; a run of another pid namespace with
// the same number gets the number plus a multiple of the largest process
// number there can be, so two running runs never mark their lines alike.
// Without the hidden file (a folder that cannot be written) the process
// number as it stands.
QString TakeRunLogMark(TOwnerLock& Held, const QString& LogName);
// Opens LogName for appending as WriteStarterLog does, for a run that
// writes its lines as it goes; '' or why it could not be opened.
QString OpenStarterLog(TRunLogFile& Log, const QString& LogName, int RetryDelayMs = 2000);
// Why the lines did not all reach LogName; '' when they did.
QString StarterLogError(const TRunLogFile& Log, const QString& LogName);

// The error report's first line: the title and the count phrase ("LvStarter
// error report - 1 error:").
QString ErrorReportTitle(int ErrCount);

// The sender of the report: a Sender with "@" is the address (display name
// "LvStarter"); otherwise Sender is the display name and ReplyTo the
// address.
void ErrorReportSender(const MailDlg::TMailData& Data, QString& Name, QString& Address);

// Mails the report of a run with ErrCount errors and the run log Lines with
// Mailer. ProgVersName is the mail's User-Agent; the protocol log, when
// Data.WriteLog is set, goes to SmtpLogName. Failures are not reported (the
// protocol log has them); true when the mail went out. LogError, when
// given, gets why the protocol log could not be opened ('' when it was, or
// was not asked for); the mail goes out without it. A refused recipient
// does not keep the others from getting the mail. Stop (by default: a stop
// signal came) ends the mail at once.
bool SendErrorMail(TmMailer& Mailer, const MailDlg::TMailData& Data, const QString& ProgVersName,
    const QStringList& Lines, int ErrCount, const QString& SmtpLogName, QString* LogError = nullptr,
    const std::function<bool()>& Stop = {});
