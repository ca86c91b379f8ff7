#include "SmtpLog.h"

#include "BuConsts.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "LangUtils.h"
#include "SafeFile.h"
#include "StringUtils.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

TSmtpLog::~TSmtpLog()
{
    Close();
}

bool TSmtpLog::Open(const QString& FileName)
{
    Close();
    FOpenError.clear();
    if (FileName.isEmpty())
        return false;
    FFd = SafeFile::OpenForAppend(EncodeFileName(FileName));
    if (FFd < 0) {
        FOpenError = LogOpenError(FileName, errno);
        return false;
    }
    const QByteArray head = "\r\n" + QByteArray(46, '=') + "\r\n";
    SafeFile::WriteAll(FFd, head.constData(), static_cast<std::size_t>(head.size()));
    return true;
}

void TSmtpLog::Close()
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
}

QString LogOpenError(const QString& FileName, int Err)
{
    QString why;
    if (Err == ELOOP)
        why = Tr("a symbolic link stands at its name");
    else if (Err == EINVAL)
        why = Tr("it is not a regular file");
    else
        why = SystemErrorMessage(Err);
    return TryFormat(Tr("The log file \"%s\" cannot be opened: %s"), { FileName, why });
}

QByteArray TSmtpLog::EscapeData(const QByteArray& Data)
{
    QByteArray out;
    out.reserve(Data.size() + 16);
    for (qsizetype i = 0; i < Data.size(); ++i) {
        const char c = Data[i];
        if (c == '\r' && i + 1 < Data.size() && Data[i + 1] == '\n') {
            out += "<EOL>";
            ++i;
        } else if (c == '\r') {
            out += "<CR>";
        } else if (c == '\n') {
            out += "<LF>";
        } else {
            out += c;
        }
    }
    return out;
}

void TSmtpLog::Received(const QByteArray& Data)
{
    // What a server says is outside text: no escape sequence of it reaches
    // the terminal that shows the log.
    writeLine("Recv ", DecodeFileName(EscapeData(Data)));
}

void TSmtpLog::Sent(const QByteArray& Data)
{
    if (Data.contains("USER"))
        writeLine("Sent ", "USER xxxxxx");
    else if (Data.contains("PASS"))
        writeLine("Sent ", "PASS xxxxxx");
    else
        writeLine("Sent ", DecodeFileName(EscapeData(Data)));
}

void TSmtpLog::Status(const QString& Text)
{
    // libcurl's words may quote the server.
    writeLine("Stat ", Text);
}

void TSmtpLog::Status(const QString& First, const QString& Second)
{
    Status(First + QStringLiteral(": ") + Second);
}

void TSmtpLog::Error(const QString& Text)
{
    Status(QStringLiteral("*** ") + Text);
}

void TSmtpLog::writeLine(const char* Tag, const QString& Text)
{
    if (FFd < 0)
        return;
    // Every line passes here: what the server says, what is sent (a body
    // quotes window titles) and libcurl's words show their control
    // characters, not their effect.
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray line = QByteArray(Tag)
        + now.toString(QtDateTimeFormat(DateFormat) + QStringLiteral(" hh:mm:ss.zzz")).toUtf8() + ": "
        + LogSafeText(Text).toUtf8() + "\r\n";
    // A log that cannot be written must not stop the mail.
    SafeFile::WriteAll(FFd, line.constData(), static_cast<std::size_t>(line.size()));
}
