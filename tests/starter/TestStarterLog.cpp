/*
 * Checks the starter's run log, its SMTP protocol log, the per-run log mark and the error mail,
 * all against real files, FIFOs, links and a local SMTP test server. WriteStarterLog reports
 * failure as a returned error text that names the file, with empty meaning success; TSmtpLog
 * reports it through Open and OpenError. The log tests check that a failed write leaves existing
 * bytes untouched and that nothing is created through a link. The mark test holds slot locks in a
 * hidden file beside the log, and the mail tests read back what the server received.
 */
#include "StarterLog.h"

#include "IniFileUtils.h"
#include "SmtpLog.h"
#include "SmtpTestServer.h"
#include "StarterTestSupport.h"
#include "TestSupport.h"
#include "mMailer10.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

// Each call appends its lines, each ending CR LF, and then one empty line. Text is UTF-8, so "ü"
// arrives as the two bytes C3 BC. The second call proves that writing appends rather than
// replaces.
TEST(StarterLog, LinesAreAppendedWithCrLfAndAnEmptyLine)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("LvStarter.log"));
    EXPECT_TRUE(
        WriteStarterLog(log, { QStringLiteral("LvStarter"), QStringLiteral("  ==> Start: ü") }, 0).isEmpty());
    EXPECT_TRUE(WriteStarterLog(log, { QStringLiteral("second") }, 0).isEmpty());
    EXPECT_EQ(ReadFileBytes(log), QByteArray("LvStarter\r\n  ==> Start: \xC3\xBC\r\n\r\nsecond\r\n\r\n"));
}

TEST(StarterLog, WhatCannotBeWrittenIsAnErrorAndNeverBlocks)
{
    QTemporaryDir dir;
    // A folder in the way, and a FIFO nobody reads.
    const QString folder = dir.filePath(QStringLiteral("folder.log"));
    ASSERT_TRUE(QDir().mkdir(folder));
    const QString fifo = dir.filePath(QStringLiteral("fifo.log"));
    // A FIFO with no reader: opening it for writing in the usual blocking way would wait forever,
    // so this loop would hang instead of failing if the log did that.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& name : { folder, fifo }) {
        const QString error = WriteStarterLog(name, { QStringLiteral("x") }, 0);
        // Only the prefix is fixed. The error must start by naming the file, whatever reason
        // follows.
        EXPECT_TRUE(error.startsWith(QStringLiteral("The log file \"") + name)) << error.toStdString();
    }
}

// A link planted at a log's name: to a file someone else owns, and dangling
// (where following it would make a file anywhere).
TEST(StarterLog, BothLogsRefuseLinksAndFifosAndNameTheFile)
{
    QTemporaryDir dir;
    const QString victim = dir.filePath(QStringLiteral("victim"));
    ASSERT_TRUE(WriteFileBytes(victim, QByteArray("keep")));
    const QString nowhere = dir.filePath(QStringLiteral("made-through-link"));
    const QString toFile = dir.filePath(QStringLiteral("LvStarter.log"));
    const QString dangling = dir.filePath(QStringLiteral("LvSmtp.log"));
    const QString fifo = dir.filePath(QStringLiteral("fifo.log"));
    ASSERT_TRUE(QFile::link(victim, toFile));
    ASSERT_TRUE(QFile::link(nowhere, dangling));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    // A link to an existing file and a dangling link give the same message, so neither is
    // followed.
    for (const QString& name : { toFile, dangling }) {
        const QString error = WriteStarterLog(name, { QStringLiteral("forged") }, 0);
        EXPECT_EQ(error,
            QStringLiteral("The log file \"%1\" cannot be opened: a symbolic link stands at its name")
                .arg(name));
    }
    // The protocol log: a FIFO nobody reads used to stop the mail for good.
    for (const QString& name : { toFile, dangling, fifo }) {
        TSmtpLog log;
        EXPECT_FALSE(log.Open(name)) << name.toStdString();
        EXPECT_FALSE(log.IsOpen());
        EXPECT_TRUE(log.OpenError().startsWith(QStringLiteral("The log file \"") + name + u'"'))
            << log.OpenError().toStdString();
    }
    // Proof that nothing went through the links: the link target keeps its bytes and the dangling
    // link's target was never created.
    EXPECT_EQ(ReadFileBytes(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(nowhere));

    // A regular file is still appended to, and a new one is private.
    const QString fresh = dir.filePath(QStringLiteral("new.log"));
    TSmtpLog log;
    ASSERT_TRUE(log.Open(fresh));
    EXPECT_TRUE(log.OpenError().isEmpty());
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &st), 0);
    // Only the permission bits are compared: a newly created protocol log is readable and writable
    // by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StarterLog, AFullDiskLeavesTheLogAsItWas)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("LvStarter.log"));
    ASSERT_TRUE(WriteStarterLog(log, { QStringLiteral("first run") }, 0).isEmpty());
    const QByteArray before = ReadFileBytes(log);
    QString error;
    {
        // The size limit lies five bytes past the current file, so the second run's text cannot
        // fit. The write must fail and leave the file at exactly its earlier bytes, with no
        // partial record.
        ScopedFileSizeLimit limit(static_cast<rlim_t>(before.size() + 5));
        error = WriteStarterLog(log, { QStringLiteral("a second run that does not fit") }, 0);
    }
    EXPECT_TRUE(error.startsWith(QStringLiteral("Error writing to \"") + log)) << error.toStdString();
    EXPECT_EQ(ReadFileBytes(log), before);
}

// A run's mark is the process number it holds the lock of, in a hidden
// file beside the log. A run of another pid namespace with the same number
// (held here by a lock of the test's own) makes the next run take another;
// without the hidden file the number stands as it is.
TEST(StarterLog, ARunsMarkIsALockNoOtherRunHolds)
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("LvStarter.log"));
    // The hidden slot file sits beside the log, named after it with a leading dot and ".marks".
    const QString slotFile = dir.filePath(QStringLiteral(".LvStarter.log.marks"));
    const qint64 pid = ::getpid();
    // 2^22 = 4194304. A taken number moves up in steps of this size. For example, with pid 1234
    // held elsewhere the mark becomes 1234 + 4194304 = 4195538, and with both of those held it
    // becomes 1234 + 2 × 4194304.
    const qint64 numbers = qint64(1) << 22;
    struct TCase {
        const char* Name;
        QList<qint64> Held; // slots other runs hold
        bool Unwritable;
        qint64 Mark;
    } cases[] = {
        { "no other run", {}, false, pid },
        { "a run of another namespace with this number", { pid }, false, pid + numbers },
        { "two of them", { pid, pid + numbers }, false, pid + 2 * numbers },
        { "another number held", { pid + 1 }, false, pid },
        { "a folder that cannot be written", {}, true, pid },
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case starts without the slot file, so locks from the case before cannot change the
        // mark.
        QFile::remove(slotFile);
        std::vector<std::unique_ptr<TOwnerLock>> others;
        for (const qint64 n : c.Held) {
            others.push_back(std::make_unique<TOwnerLock>());
            // Each other run is simulated by its own TOwnerLock holding slot n. A return of 0
            // means the lock was taken.
            ASSERT_EQ(others.back()->TryLockSlot(slotFile, n), 0);
        }
        std::optional<ScopedPermissionsBindRoot> bind;
        if (c.Unwritable) {
            bind.emplace();
            // With the folder read-only the slot file cannot be made. The mark falls back to the
            // bare pid and no lock is held.
            ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
        }
        TOwnerLock mine;
        EXPECT_EQ(TakeRunLogMark(mine, log), QStringLiteral("[%1] ").arg(c.Mark));
        EXPECT_EQ(mine.Held(), !c.Unwritable);
        ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
        // Held for as long as the run lasts: a second run does not get it.
        if (mine.Held()) {
            TOwnerLock next;
            // While mine holds its slot, a second run must get a different mark.
            EXPECT_NE(TakeRunLogMark(next, log), QStringLiteral("[%1] ").arg(c.Mark));
        }
    }
}

TEST(StarterLog, TitleAndSender)
{
    // One error takes the singular, any other count the plural.
    EXPECT_EQ(ErrorReportTitle(1), QStringLiteral("LvStarter error report - 1 error:"));
    EXPECT_EQ(ErrorReportTitle(3), QStringLiteral("LvStarter error report - 3 errors:"));
    const QString many = ErrorReportTitle(12345);
    // 12345 is printed with a digit group separator, whatever character the locale uses. So the
    // digits appear as "12" and "345", never run together.
    EXPECT_TRUE(many.contains(QStringLiteral("12")) && many.contains(QStringLiteral("345 errors:")))
        << many.toStdString();
    EXPECT_FALSE(many.contains(QStringLiteral("12345")));

    struct Case {
        const char* sender;
        const char* replyTo;
        const char* name;
        const char* address;
    } cases[] = {
        { "backup@example.org", "ops@example.org", "LvStarter", "backup@example.org" },
        { "Backup robot", "ops@example.org", "Backup robot", "ops@example.org" },
        { "Backup robot", "", "Backup robot", "" },
    };
    // A sender containing "@" is used as the address under the name "LvStarter". Otherwise the
    // sender is the display name and the reply-to is the address, which may stay empty.
    for (const Case& c : cases) {
        MailDlg::TMailData d;
        d.Sender = QString::fromUtf8(c.sender);
        d.ReplyTo = QString::fromUtf8(c.replyTo);
        QString name, address;
        ErrorReportSender(d, name, address);
        EXPECT_EQ(name, QString::fromUtf8(c.name));
        EXPECT_EQ(address, QString::fromUtf8(c.address));
    }
}

TEST(StarterLog, ErrorMailReachesTheServer)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    MailDlg::TMailData d;
    d.SMTP = QStringLiteral("127.0.0.1");
    d.Port = server.Port();
    d.Sender = QStringLiteral("Backup robot");
    d.ReplyTo = QStringLiteral("ops@example.org");
    // One plain address and one quoted display form. The server must receive both bare addresses
    // as recipients.
    d.Recipients = QStringLiteral("admin@example.org, \"Second <two@example.org>\"");
    d.Enabled = true;
    TmMailer mailer;
    mailer.SetContentType(ctUtf8);
    const QStringList lines { QStringLiteral("LvStarter - 64-bit"),
        QStringLiteral("  *** Unknown group: Weekly") };
    EXPECT_TRUE(SendErrorMail(mailer, d, QStringLiteral("LvStarter (Version 4.4)"), lines, 1, QString()));
    ASSERT_EQ(server.Mails().size(), 1);
    const TReceivedMail m = server.Mails()[0];
    EXPECT_EQ(m.Helo(), QStringLiteral("LorvanSafekeep"));
    // The sender has no "@", so the envelope sender is the reply-to address, as in the second
    // TitleAndSender case.
    EXPECT_EQ(m.MailFrom(), QStringLiteral("ops@example.org"));
    EXPECT_EQ(m.RcptTos(), (QStringList { "admin@example.org", "two@example.org" }));
    // The subject comes from the settings; empty, the program's own.
    EXPECT_EQ(m.Header(QStringLiteral("Subject")), QStringList { QStringLiteral("LvStarter error report") });
    EXPECT_EQ(
        m.Header(QStringLiteral("User-Agent")), QStringList { QStringLiteral("LvStarter (Version 4.4)") });
    EXPECT_EQ(m.Header(QStringLiteral("Reply-To")), QStringList { QStringLiteral("ops@example.org") });
    EXPECT_TRUE(m.Header(QStringLiteral("From")).value(0).contains(QStringLiteral("Backup robot")));
    // The body is taken from the last MIME part. It is the report title, an empty line, then the
    // given lines joined by CR LF.
    const QString body = QString::fromUtf8(m.Payload(m.Parts().size() - 1));
    EXPECT_TRUE(
        body.startsWith(QStringLiteral("LvStarter error report - 1 error:\r\n\r\nLvStarter - 64-bit\r\n"
                                       "  *** Unknown group: Weekly")))
        << body.toStdString();
    // The password is not kept after the mail.
    EXPECT_TRUE(mailer.Password().isEmpty());
}

TEST(StarterLog, ProtocolLogFollowsTheStoredSwitch)
{
    TSmtpTestServer server;
    ASSERT_TRUE(server.Start()) << server.Error().toStdString();
    TempHome home;
    for (const bool on : { true, false }) {
        SCOPED_TRACE(on ? "on" : "off");
        const QString smtpLog = home.file(QStringLiteral("LvSmtp.log"));
        QFile::remove(smtpLog);
        MailDlg::TMailData d;
        d.SMTP = QStringLiteral("127.0.0.1");
        d.Port = server.Port();
        d.ReplyTo = QStringLiteral("ops@example.org");
        d.Recipients = QStringLiteral("admin@example.org");
        d.Enabled = true;
        d.WriteLog = on;
        {
            // The mail settings are written and then read back from the ini file, so the switch
            // under test is the stored one rather than the in-memory value.
            TUnicodeIniFile ini(home.file(QStringLiteral("LvStarter.ini")), TUnicodeIniFile::ForWrite);
            MailDlg::WriteMailData(ini, d);
        }
        TUnicodeIniFile ini(home.file(QStringLiteral("LvStarter.ini")), TUnicodeIniFile::ForRead);
        const MailDlg::TMailData read = MailDlg::ReadMailData(ini);
        EXPECT_EQ(read.WriteLog, on);
        TmMailer mailer;
        EXPECT_TRUE(
            SendErrorMail(mailer, read, QStringLiteral("LvStarter"), { QStringLiteral("x") }, 1, smtpLog));
        // The protocol log file exists after sending only when the stored switch is on.
        EXPECT_EQ(QFile::exists(smtpLog), on);
    }
}
