/*
 * Checks TaskXml's writing and reading of TTaskDefinition: the defaults a new or sparse definition
 * gets, lossless round trips, text XML cannot hold, non-UTF-8 path bytes, importing a UTF-16 file,
 * and refusing bad input. sampleDefinition fills nearly every field with values that stress
 * escaping, so most tests start from it and compare the written XML text. Read replaces the whole
 * target definition on success and leaves it untouched on failure, which the refusal tests check
 * by writing the target again. The last tests cover path dequoting and the limit on nesting depth.
 */
#include "TaskDefinition.h"

#include "FileNames.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>

namespace {

// The description holds markup characters, quotes and a newline to exercise escaping.
// ExecutionTimeLimit is cleared so that an empty limit must survive and not fall back to the PT72H
// default.
TTaskDefinition sampleDefinition()
{
    TTaskDefinition d;
    d.RegistrationInfo->Author = QStringLiteral("tester");
    d.RegistrationInfo->Date = QStringLiteral("2024-03-01T08:00:00");
    d.RegistrationInfo->Description = QStringLiteral("Backup <nightly> & \"weekly\"\nsecond line");
    d.Principal->UserId = QStringLiteral("host\\tester");
    d.Principal->LogonType = ltkInteractiveToken;
    d.Settings->StartWhenAvailable = VariantTrue;
    d.Settings->ExecutionTimeLimit.clear();
    d.Settings->DeleteExpiredTaskAfter = QStringLiteral("PT0S");
    d.Data = QStringLiteral("Schedule-Weekly");

    // Days 2 | 32 are Monday and Friday; the repetition and StopAtDurationEnd fields let the round
    // trip cover the repetition element.
    auto weekly = std::make_shared<TTaskTrigger>();
    weekly->Type = tkWeekly;
    weekly->StartBoundary = QStringLiteral("2024-03-01T08:00:00+01:00");
    weekly->DaysOfWeek = 2 | 32;
    weekly->WeeksInterval = 2;
    weekly->Repetition.Interval = QStringLiteral("PT1H");
    weekly->Repetition.Duration = QStringLiteral("PT8H");
    weekly->Repetition.StopAtDurationEnd = VariantTrue;
    auto monthly = std::make_shared<TTaskTrigger>();
    monthly->Type = tkMonthly;
    monthly->StartBoundary = QStringLiteral("2024-03-01T08:00:00");
    // Days 1 and 15 plus the last-day flag, in January and July only.
    monthly->DaysOfMonth = 1u | (1u << 14) | LastDayOfMonthBit;
    monthly->MonthsOfYear = 1 | 64;
    auto dow = std::make_shared<TTaskTrigger>();
    dow->Type = tkMonthlyDow;
    dow->WeeksOfMonth = 2;
    dow->RunOnLastWeekOfMonth = VariantTrue;
    dow->DaysOfWeek = 1;
    dow->MonthsOfYear = 4095;
    // Disabled, so that a false Enabled value has to be written and read back.
    dow->Enabled = VariantFalse;
    auto logon = std::make_shared<TTaskTrigger>();
    logon->Type = tkLogon;
    logon->UserId = QStringLiteral("host\\tester");
    logon->Delay = QStringLiteral("PT30S");
    auto wake = std::make_shared<TTaskTrigger>();
    // The subscription is XML inside a text field, so it has to be escaped on write and restored
    // exactly on read.
    wake->Type = tkEvent;
    wake->Subscription = QStringLiteral("<QueryList><Query Id=\"0\" Path=\"System\"/></QueryList>");
    d.Triggers = { weekly, monthly, dow, logon, wake };

    auto exec = std::make_shared<TTaskAction>();
    // The quotes are part of the stored path because the folder name holds a space; the arguments
    // carry their own quoted parts.
    exec->Path = QStringLiteral("\"/opt/lv suite/LvPlaner\"");
    exec->Arguments = QStringLiteral("\"My Schedule\" -ini:\"/tmp/a b.ini\"");
    exec->WorkingDirectory = QStringLiteral("/tmp");
    d.Actions = { exec };
    return d;
}

} // namespace

TEST(TaskDefinition, NewDefinitionsCarryThePlatformDefaults)
{
    TTaskDefinition d;
    const TTaskSettings& s = *d.Settings;
    EXPECT_TRUE(s.Enabled);
    EXPECT_TRUE(s.AllowDemandStart);
    EXPECT_TRUE(s.AllowHardTerminate);
    EXPECT_TRUE(s.DisallowStartIfOnBatteries);
    EXPECT_TRUE(s.StopIfGoingOnBatteries);
    EXPECT_EQ(s.ExecutionTimeLimit, QStringLiteral("PT72H"));
    EXPECT_EQ(s.MultipleInstances, ipIgnoreNew);
    EXPECT_EQ(s.Priority, 7);
    EXPECT_EQ(s.IdleSettings->IdleDuration, QStringLiteral("PT10M"));
    EXPECT_EQ(s.IdleSettings->WaitTimeout, QStringLiteral("PT1H"));

    // A file that says nothing about the settings reads the same way.
    TTaskDefinition imported;
    // A non-default priority set before reading: the comparison below shows Read replaces it with
    // the default, so reading does not merge into what the target held.
    imported.Settings->Priority = 1;
    ASSERT_TRUE(TaskXml::Read(
        QStringLiteral("<Task><Actions><Exec><Command>/bin/true</Command></Exec></Actions></Task>"),
        imported));
    TTaskDefinition expected;
    // The only value that differs from a fresh definition when a file has no version attribute;
    // the UTF-16 import shows version 1.3 reading as 3.
    expected.Settings->Compatibility = 4; // no version: the newest
    expected.Actions = { std::make_shared<TTaskAction>() };
    expected.Actions[0]->Path = QStringLiteral("/bin/true");
    // Comparing written XML compares every field at once without a field-by-field equality
    // operator.
    EXPECT_EQ(TaskXml::Write(imported), TaskXml::Write(expected));
}

TEST(TaskDefinition, RoundTripsUnchanged)
{
    const TTaskDefinition d = sampleDefinition();
    // Writing, reading and writing again must give identical text; the field checks below cover
    // values the writer might drop or normalise.
    const QString xml = TaskXml::Write(d);
    TTaskDefinition back;
    QString error;
    ASSERT_TRUE(TaskXml::Read(xml, back, &error)) << error.toStdString();
    EXPECT_EQ(TaskXml::Write(back), xml);

    EXPECT_EQ(back.RegistrationInfo->Description, d.RegistrationInfo->Description);
    // An empty limit reads back empty, not as the PT72H default.
    EXPECT_EQ(back.Settings->ExecutionTimeLimit, QString());
    EXPECT_EQ(back.Settings->DeleteExpiredTaskAfter, QStringLiteral("PT0S"));
    // All five triggers, including the disabled one and the event trigger, come back in order.
    ASSERT_EQ(back.Triggers.size(), 5);
    EXPECT_EQ(back.Triggers[0]->Type, tkWeekly);
    EXPECT_EQ(back.Triggers[0]->DaysOfWeek, 2 | 32);
    EXPECT_EQ(back.Triggers[1]->DaysOfMonth, 1u | (1u << 14) | LastDayOfMonthBit);
    EXPECT_EQ(back.Triggers[2]->WeeksOfMonth, 2);
    EXPECT_TRUE(back.Triggers[2]->RunOnLastWeekOfMonth);
    EXPECT_FALSE(back.Triggers[2]->Enabled);
    EXPECT_EQ(back.Triggers[4]->Subscription, d.Triggers[4]->Subscription);
    EXPECT_EQ(back.Actions[0]->Arguments, d.Actions[0]->Arguments);
    EXPECT_EQ(back.Data, QStringLiteral("Schedule-Weekly"));
}

TEST(TaskDefinition, TextsThatXmlCannotHoldStillReadBack)
{
    TTaskDefinition d = sampleDefinition();
    // 0x07 is not allowed in XML 1.0 text and 0xD800 is a lone high surrogate; each becomes
    // U+FFFD, while CR and tab must survive. A conforming parser normalises a bare CR in text to
    // LF, so the CR survives only if the writer stores it in another form.
    d.RegistrationInfo->Description = QStringLiteral("bell\x07 cr\r tab\t ") + QChar(0xD800);
    TTaskDefinition back;
    ASSERT_TRUE(TaskXml::Read(TaskXml::Write(d), back));
    EXPECT_EQ(back.RegistrationInfo->Description,
        QStringLiteral("bell") + QChar(0xFFFD) + QStringLiteral(" cr\r tab\t ") + QChar(0xFFFD));
}

// Programs in a folder whose name holds a byte that is not UTF-8 (E9, as a
// Latin-1 "é" is named): the command, its arguments and its folder read
// back byte for byte from a file that is UTF-8 throughout, and a '%', a
// text that looks like an escape or a character beyond U+FFFF stays what
// it was.
TEST(TaskDefinition, PathsWithBytesThatAreNotUtf8ReadBackAsTheyWere)
{
    // U+1F4A9 is a pair whose second half is no byte of its own.
    const QString folder = DecodeFileName("/opt/caf\xE9 100% \xF0\x9F\x92\xA9");
    // Each case sets an action's path, arguments and working folder together, since all three are
    // written to the file.
    struct TCase {
        const char* Name;
        QString Path, Arguments, WorkDir;
    };
    for (const TCase& c :
        { TCase { "bytes", u'"' + folder + QStringLiteral("/LvPlaner\""),
              QStringLiteral("Nightly -ini:\"") + folder + QStringLiteral("/LvPlaner.ini\""), folder },
            TCase { "bytes and text like an escape", folder + QStringLiteral("/%E9%25"),
                QStringLiteral("%41 %%"), DecodeFileName("/\xFF\x80") },
            TCase { "no bytes", DecodeFileName("/opt/caf\xC3\xA9/%E9 \xF0\x9F\x92\xA9"), QStringLiteral("%25"),
                 QString() } }) {
        // Names the current case in any failure message from the loop body.
        SCOPED_TRACE(c.Name);
        TTaskDefinition d = sampleDefinition();
        d.Actions[0]->Path = c.Path;
        d.Actions[0]->Arguments = c.Arguments;
        d.Actions[0]->WorkingDirectory = c.WorkDir;
        // The file is stored as UTF-8, as a task file would be on disk.
        const QByteArray stored = TaskXml::Write(d).toUtf8();
        // The UTF-8 bytes EF BF BD encode U+FFFD; their absence shows no undecodable byte was
        // replaced on write.
        EXPECT_FALSE(stored.contains("\xEF\xBF\xBD")) << stored.toStdString();
        TTaskDefinition back;
        ASSERT_TRUE(TaskXml::Read(QString::fromUtf8(stored), back)) << stored.toStdString();
        EXPECT_EQ(back.Actions[0]->Path, c.Path);
        EXPECT_EQ(back.Actions[0]->Arguments, c.Arguments);
        EXPECT_EQ(back.Actions[0]->WorkingDirectory, c.WorkDir);
        // Beyond matching as QStrings, the program must turn back into the same file-name bytes,
        // so the saved task still names the same file on disk.
        EXPECT_EQ(EncodeFileName(TaskActionProgram(back.Actions[0]->Path)),
            EncodeFileName(TaskActionProgram(c.Path)));
    }
}

TEST(TaskDefinition, ImportsAUtf16File)
{
    // As another scheduler exports a task: UTF-16 with a byte-order mark and
    // a declaration that says so, elements this one does not know, a
    // calendar trigger and a logon trigger.
    const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
        "<Task version=\"1.3\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
        "  <RegistrationInfo><Date>2024-01-05T10:00:00</Date><Author>PC\\anna</Author>"
        "<Description>Sicherung für Anna</Description><URI>\\Nightly</URI></RegistrationInfo>\r\n"
        "  "
        "<Triggers><CalendarTrigger><StartBoundary>2024-01-05T22:15:00</StartBoundary><Enabled>true</Enabled>"
        "<ScheduleByDay><DaysInterval>2</DaysInterval></ScheduleByDay></CalendarTrigger>"
        "<LogonTrigger><Enabled>false</Enabled><UserId>PC\\anna</UserId></LogonTrigger>"
        "<WnfStateChangeTrigger><StateName>abc</StateName></WnfStateChangeTrigger></Triggers>\r\n"
        "  <Principals><Principal id=\"Author\"><LogonType>InteractiveToken</LogonType>"
        "<RunLevel>HighestAvailable</RunLevel></Principal></Principals>\r\n"
        "  <Settings><MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>"
        "<UseUnifiedSchedulingEngine>true</UseUnifiedSchedulingEngine><Priority>5</Priority></Settings>\r\n"
        "  <Actions "
        "Context=\"Author\"><Exec><Command>\"C:\\Tools\\a.exe\"</Command><Arguments>-x</Arguments></Exec>"
        "<ShowMessage><Title>Hi</Title><Body>Two\nlines</Body></ShowMessage></Actions>\r\n"
        "</Task>\r\n");
    // FF FE is the UTF-16 little-endian byte-order mark, so the bytes written match the encoding
    // the declaration names.
    QStringEncoder toUtf16(QStringEncoder::Utf16LE);
    const QByteArray bytes = QByteArray("\xFF\xFE") + QByteArray(toUtf16.encode(text));
    ASSERT_TRUE(WriteFileBytes(QDir::temp().filePath(QStringLiteral("lv-import-probe.xml")), bytes));

    const QString decoded
        = TaskXml::DecodeFile(ReadFileBytes(QDir::temp().filePath(QStringLiteral("lv-import-probe.xml"))));
    // Removed right after reading and before any ASSERT, so a failing check does not leave the
    // probe file behind.
    QFile::remove(QDir::temp().filePath(QStringLiteral("lv-import-probe.xml")));
    TTaskDefinition d;
    QString error;
    ASSERT_TRUE(TaskXml::Read(decoded, d, &error)) << error.toStdString();
    EXPECT_EQ(d.RegistrationInfo->Description, QStringLiteral("Sicherung für Anna"));
    // Version 1.3 reads as compatibility 3; the time limit absent from Settings takes the PT72H
    // default.
    EXPECT_EQ(d.Settings->Compatibility, 3);
    EXPECT_EQ(d.Settings->MultipleInstances, ipParallel);
    EXPECT_EQ(d.Settings->Priority, 5);
    EXPECT_EQ(d.Settings->ExecutionTimeLimit, QStringLiteral("PT72H"));
    // HighestAvailable reads as run level 1.
    EXPECT_EQ(d.Principal->RunLevel, 1);
    // Three triggers: the day-interval calendar trigger becomes tkDaily, the logon trigger keeps
    // its false Enabled, and the unknown element becomes tkCustom instead of being dropped.
    ASSERT_EQ(d.Triggers.size(), 3);
    EXPECT_EQ(d.Triggers[0]->Type, tkDaily);
    EXPECT_EQ(d.Triggers[0]->DaysInterval, 2);
    EXPECT_EQ(d.Triggers[1]->Type, tkLogon);
    EXPECT_FALSE(d.Triggers[1]->Enabled);
    EXPECT_EQ(d.Triggers[2]->Type, tkCustom);
    ASSERT_EQ(d.Actions.size(), 2);
    EXPECT_EQ(d.Actions[1]->Type, akShowMessage);

    // Kinds of its own are kept whole, so the import stores what it read.
    const QString xml = TaskXml::Write(d);
    TTaskDefinition again;
    ASSERT_TRUE(TaskXml::Read(xml, again));
    EXPECT_EQ(TaskXml::Write(again), xml);
    EXPECT_TRUE(xml.contains(
        QStringLiteral("<WnfStateChangeTrigger><StateName>abc</StateName></WnfStateChangeTrigger>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Body>Two\nlines</Body>")));

    // The same text in UTF-8 without a mark, and in UTF-16 without one.
    EXPECT_EQ(TaskXml::DecodeFile(text.toUtf8()), text);
    EXPECT_EQ(TaskXml::DecodeFile(QByteArray(toUtf16.encode(text))), text);
}

// Empty text, an unclosed document, a wrong root element and non-XML each fail with a non-empty
// error, and d still writes as it did before the attempt.
TEST(TaskDefinition, RefusesWhatIsNoTaskAndKeepsTheDefinition)
{
    TTaskDefinition d = sampleDefinition();
    const QString before = TaskXml::Write(d);
    const QString bad[] = { QStringLiteral(""), QStringLiteral("<Task><Triggers>"),
        QStringLiteral("<Other/>"), QStringLiteral("plain text") };
    for (const QString& text : bad) {
        QString error;
        EXPECT_FALSE(TaskXml::Read(text, d, &error)) << text.toStdString();
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(TaskXml::Write(d), before);
    }
}

// A duration the runner could only misread (a sign, a fraction, words, a
// unit it cannot count) is refused where a definition is read, naming the
// field and its text; the definition stays as it was.
TEST(TaskDefinition, RefusesDurationsItCannotCount)
{
    // Each helper starts from the sample, changes one trigger or the settings, and returns the
    // written XML for Read to reject.
    const auto withTrigger = [](auto Change) {
        TTaskDefinition d = sampleDefinition();
        Change(*d.Triggers[0]);
        return TaskXml::Write(d);
    };
    const auto withSettings = [](auto Change) {
        TTaskDefinition d = sampleDefinition();
        Change(*d.Settings);
        return TaskXml::Write(d);
    };
    // Errors number triggers from 1, so the first trigger, index 0, is "Trigger 1"; the expected
    // text is a prefix of the full message.
    const struct {
        QString Xml;
        const char* Error;
    } refused[] = {
        { withTrigger([](TTaskTrigger& T) { T.Repetition.Interval = QStringLiteral("PT-60S"); }),
            "Trigger 1: the repetition interval \"PT-60S\"" },
        { withTrigger([](TTaskTrigger& T) { T.Repetition.Duration = QStringLiteral("P1W"); }),
            "Trigger 1: the repetition duration \"P1W\"" },
        { withTrigger([](TTaskTrigger& T) { T.ExecutionTimeLimit = QStringLiteral("PT1.5S"); }),
            "Trigger 1: the time limit \"PT1.5S\"" },
        { withTrigger([](TTaskTrigger& T) { T.RandomDelay = QStringLiteral("P1M"); }),
            "Trigger 1: the random delay \"P1M\"" },
        { withSettings([](TTaskSettings& S) { S.ExecutionTimeLimit = QStringLiteral("three days"); }),
            "Settings: the time limit \"three days\"" },
        { withSettings([](TTaskSettings& S) { S.ExecutionTimeLimit = QStringLiteral("P1DT"); }),
            "Settings: the time limit \"P1DT\"" },
        { withSettings([](TTaskSettings& S) { S.RestartInterval = QStringLiteral("PT"); }),
            "Settings: the restart interval \"PT\"" },
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Error);
        TTaskDefinition d = sampleDefinition();
        const QString before = TaskXml::Write(d);
        QString error;
        EXPECT_FALSE(TaskXml::Read(r.Xml, d, &error));
        EXPECT_TRUE(error.startsWith(QString::fromUtf8(r.Error))) << error.toStdString();
        // A failed Read leaves the definition exactly as it was, even when the bad value comes
        // after many fields that parsed without error.
        EXPECT_EQ(TaskXml::Write(d), before);
    }

    // Whole counts of days, hours, minutes and seconds, in either case, are
    // read; an empty text is no value at all.
    const QString fine = withTrigger([](TTaskTrigger& T) {
        // 90 minutes is accepted though it exceeds an hour, and lowercase designators are read.
        T.Repetition.Interval = QStringLiteral("PT90M");
        T.Repetition.Duration = QStringLiteral("p1dt12h");
        T.ExecutionTimeLimit = QStringLiteral("PT0S");
        T.RandomDelay = QStringLiteral("P49710DT6H28M16S");
        T.Delay.clear();
    });
    // A fresh definition as target, so the value read back can only come from the XML.
    TTaskDefinition d;
    QString error;
    EXPECT_TRUE(TaskXml::Read(fine, d, &error)) << error.toStdString();
    EXPECT_EQ(d.Triggers[0]->Repetition.Interval, QStringLiteral("PT90M"));
}

TEST(TaskDefinition, DequotesPaths)
{
    // Pairs of input and expected result: quotes are stripped, an unclosed quote leaves the text
    // as it was, doubled quotes inside become one, text after the closing quote is dropped, and
    // both an empty text and an empty quoted pair give an empty result.
    const std::pair<const char*, const char*> cases[] = {
        { "\"C:\\Tools\\a.exe\"", "C:\\Tools\\a.exe" },
        { "C:\\Tools\\a.exe", "C:\\Tools\\a.exe" },
        { "\"/opt/lv suite/LvPlaner", "\"/opt/lv suite/LvPlaner" },
        { "\"say \"\"hi\"\"\"", "say \"hi\"" },
        { "\"/a b/x\" -arg", "/a b/x" },
        { "", "" },
        { "\"\"", "" },
    };
    for (const auto& [text, result] : cases)
        EXPECT_EQ(DequoteTaskText(QString::fromUtf8(text)), QString::fromUtf8(result)) << text;
    // An action's program: what the dequoting leaves empty is read between
    // the outer quotes.
    EXPECT_EQ(TaskActionProgram(QStringLiteral("\"/opt/lv suite/LvPlaner\"")),
        QStringLiteral("/opt/lv suite/LvPlaner"));
    // "\"\"x\"" dequotes to nothing, so TaskActionProgram falls back to the text between the outer
    // quotes, "\"x".
    EXPECT_EQ(TaskActionProgram(QStringLiteral("\"\"x\"")), QStringLiteral("\"x"));
}

// Reading texts with child elements recurses: a definition nested deeper than
// any real one is refused before it is parsed, the deepest allowed one read.
TEST(TaskDefinition, RefusesDefinitionsNestedTooDeep)
{
    // Task and Data give two levels, and the loops add Depth - 2 nested "a" elements, so nested(n)
    // is exactly n levels deep.
    const auto nested = [](int Depth) {
        QString xml = QStringLiteral("<Task><Data>");
        for (int i = 2; i < Depth; ++i)
            xml += QStringLiteral("<a>");
        for (int i = 2; i < Depth; ++i)
            xml += QStringLiteral("</a>");
        return xml + QStringLiteral("</Data></Task>");
    };
    TTaskDefinition d;
    QString error;
    // 32 levels are read; 33 are refused with the message naming the limit.
    EXPECT_TRUE(TaskXml::Read(nested(32), d, &error)) << error.toStdString();
    EXPECT_FALSE(TaskXml::Read(nested(33), d, &error));
    EXPECT_EQ(error, QStringLiteral("The definition is nested deeper than 32 levels."));
    // 80000 levels are refused by the same check before parsing, so such a definition never
    // reaches the recursive reader.
    EXPECT_FALSE(TaskXml::Read(nested(80000), d, &error));
}
