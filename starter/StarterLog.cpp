/*
 * Appends a run's log lines to the starter's log file and mails an error report about the run.
 * OpenStarterLog opens the file for appending. WriteStarterLog formats the lines with
 * StarterLogBytes, adds them in a single Add call and flushes. StarterLogError then turns the log
 * object's failure state into a message. TakeRunLogMark gives runs that share one log distinct
 * line marks by locking a numbered slot in a hidden ".marks" file beside the log. SendErrorMail
 * loads the mail settings into the mailer and sends; afterwards it clears the stop test, the
 * protocol log and the password.
 */
#include "StarterLog.h"

#include "StopSignals.h"

#include "ExtSysUtils.h"
#include "FileLock.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "SafeFile.h"
#include "SmtpLog.h"
#include "StringUtils.h"
#include "mMailer10.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

QString OpenStarterLog(TRunLogFile& Log, const QString& LogName, int RetryDelayMs)
{
    int err = 0;
    // Two attempts, with the delay only before the second: with RetryDelayMs 2000, it tries, waits
    // 2 s and tries again. The reported error is the one from the last attempt, and a delay of 0
    // or less retries at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 && RetryDelayMs > 0)
            QThread::msleep(static_cast<unsigned long>(RetryDelayMs));
        if ((err = Log.Append(LogName)) == 0)
            return QString();
    }
    return LogOpenError(LogName, err);
}

QString StarterLogError(const TRunLogFile& Log, const QString& LogName)
{
    if (!Log.Failed())
        return QString();
    // The lock-timeout text is used only when the lock timed out and the error is ETIMEDOUT; the
    // wait is shown in whole seconds. Any other failure gets the system's text for the error code.
    const QString why = Log.LockTimedOut() && Log.Error() == ETIMEDOUT
        ? TryFormat(Tr("another program keeps it locked; it did not let it go within %d seconds"),
            { TFileLock::DefaultWaitMs / 1000 })
        : SystemErrorMessage(Log.Error());
    return TryFormat(Tr("Error writing to \"%s\"") + QStringLiteral(": %s"), { LogName, why });
}

QByteArray StarterLogBytes(const QStringList& Lines, const QString& Mark)
{
    QByteArray data;
    for (const QString& line : Lines)
        data += (Mark + LogSafeText(line)).toUtf8() + "\r\n";
    return data;
}

QString RunLogMark(qint64 Number)
{
    // A negative Number, the default, stands for this process's own id.
    return QStringLiteral("[%1] ").arg(Number < 0 ? qint64(::getpid()) : Number);
}

QString TakeRunLogMark(TOwnerLock& Held, const QString& LogName)
{
    // No process number reaches this (PID_MAX_LIMIT).
    constexpr qint64 numbers = qint64(1) << 22;
    const QFileInfo log(AbsoluteName(LogName));
    const QString slotFile = log.path() + QStringLiteral("/.") + log.fileName() + QStringLiteral(".marks");
    const qint64 pid = ::getpid();
    // Candidates are pid, pid + 2^22, pid + 2·2^22 and so on, 64 in all. For pid 4711 they are
    // 4711, 4199015, and onward. EWOULDBLOCK means another run holds that slot, so the next
    // candidate is tried. Any other error, or all 64 slots being taken, falls back to the bare
    // pid.
    for (qint64 n = pid; n < pid + 64 * numbers; n += numbers) {
        const int e = Held.TryLockSlot(slotFile, n);
        if (e == 0)
            return RunLogMark(n);
        if (e != EWOULDBLOCK)
            break;
    }
    return RunLogMark(pid);
}

QString WriteStarterLog(
    const QString& LogName, const QStringList& Lines, int RetryDelayMs, const QString& Mark)
{
    TRunLogFile log;
    if (const QString error = OpenStarterLog(log, LogName, RetryDelayMs); !error.isEmpty())
        return error;
    // Two runs that end together append one after the other; a run that
    // cannot append all its lines (a full disk) leaves the file as it was.
    log.Add(StarterLogBytes(Lines, Mark) + "\r\n");
    log.Flush(true);
    // The error is read after the flush, so a failure in either Add or Flush is reported.
    return StarterLogError(log, LogName);
}

QString ErrorReportTitle(int ErrCount)
{
    return Tr("LvStarter error report") + QStringLiteral(" - ")
        + PluralText(QString(), Tr("1 error"), Tr("%u errors"), ErrCount, true) + u':';
}

void ErrorReportSender(const MailDlg::TMailData& Data, QString& Name, QString& Address)
{
    if (Data.Sender.contains(u'@')) {
        Name = QStringLiteral("LvStarter");
        Address = Data.Sender;
    } else {
        Name = Data.Sender;
        Address = Data.ReplyTo;
    }
}

bool SendErrorMail(TmMailer& Mailer, const MailDlg::TMailData& Data, const QString& ProgVersName,
    const QStringList& Lines, int ErrCount, const QString& SmtpLogName, QString* LogError,
    const std::function<bool()>& Stop)
{
    if (LogError)
        LogError->clear();
    Mailer.SetSubject(Data.Subject.isEmpty() ? Tr("LvStarter error report") : Data.Subject);
    Mailer.Recipients().SetEMailAddresses(Data.Recipients);
    Mailer.SetHost(Data.SMTP);
    Mailer.SetPort(Data.Port);
    Mailer.SetUserId(Data.Username);
    Mailer.SetPassword(Data.Password);
    Mailer.SetSecureTransfer(Data.SecureMode);
    Mailer.SetHeloName(QStringLiteral("LorvanSafekeep"));
    if (Data.WriteLog) {
        // Logging is switched off before the name is set and on again after it, so the protocol
        // log opens under SmtpLogName. If that open fails, only LogError is set; the mail is still
        // sent.
        Mailer.SetWriteLogFile(false);
        Mailer.SetLogname(SmtpLogName);
        if (!Mailer.SetWriteLogFile(true) && LogError)
            *LogError = Mailer.LogOpenError();
    }
    QString name;
    QString address;
    ErrorReportSender(Data, name, address);
    Mailer.From() = { name, address };
    Mailer.ClearExtraHeaders();
    Mailer.AddExtraHeader(QStringLiteral("User-Agent"), ProgVersName);
    Mailer.AddExtraHeader(QStringLiteral("Sender"), address);
    Mailer.AddExtraHeader(QStringLiteral("Reply-To"), Data.ReplyTo);
    Mailer.ClearBody();
    Mailer.AddToBody(ErrorReportTitle(ErrCount));
    Mailer.AddToBody(QString());
    for (const QString& line : Lines)
        Mailer.AddToBody(LogSafeText(line));
    // A refused recipient costs only its own copy; the others still get it.
    Mailer.SetContinueOnFailedRecipient(true);
    // A stop ends the mail as it ends the run, not the 10 s hard limit.
    Mailer.StopRequested = Stop ? Stop : [] { return StopSignals::Received() != 0; };
    const bool sent = Mailer.Send();
    // The stop test is dropped after sending, so a later Send on this mailer does not call this
    // run's callback.
    Mailer.StopRequested = nullptr;
    Mailer.SetWriteLogFile(false);
    // The password is not kept in the mailer beyond the mail.
    Mailer.SetPassword(QString());
    return sent;
}
