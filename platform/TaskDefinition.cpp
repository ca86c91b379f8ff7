/*
 * Converts task definitions to and from the XML form of scheduled tasks, and decodes such files
 * into text. XmlOut builds indented text element by element, and Write walks a definition through
 * it. XmlIn wraps a stream reader; Read descends through Task's children into locals and refuses a
 * document that is nested too deep, malformed, or holding a duration that cannot be read. Only
 * after these checks does Read copy the result into Def. Triggers and actions of kinds not
 * modelled are kept as their XML text and written back unchanged. File-name bytes that XML cannot
 * carry travel through a Bytes attribute.
 */
#include "TaskDefinition.h"

#include "FileNames.h"
#include "TaskTime.h"

#include <QStringDecoder>
#include <QXmlStreamReader>

#include <array>
#include <utility>

namespace {

// Written as the default namespace of Task; the reader compares local element names only and does
// not check it.
const QString TaskNamespace = QStringLiteral("http://schemas.microsoft.com/windows/2004/02/mit/task");

// Index i is bit i of a DaysOfWeek mask, Sunday bit 0, the numbering TaskCalendar's dayMatches
// uses.
const std::array<const char*, 7> DayNames
    = { "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday" };
// Index i is bit i of MonthsOfYear, January bit 0, as dayMatches tests bit month() - 1.
const std::array<const char*, 12> MonthNames = { "January", "February", "March", "April", "May", "June",
    "July", "August", "September", "October", "November", "December" };
// Index is the principal's LogonType; index 0 has no name, so Write emits no LogonType element for
// it and Read never yields it.
const std::array<const char*, 7> LogonTypeNames
    = { "", "Password", "S4U", "InteractiveToken", "Group", "ServiceAccount", "InteractiveTokenOrPassword" };
// Index is MultipleInstances; Write falls back to index 0 when the value is out of range.
const std::array<const char*, 4> PolicyNames = { "Parallel", "Queue", "IgnoreNew", "StopExisting" };
// Index is Compatibility; Write uses index 4 for an out-of-range value, and Read uses it for an
// unknown version text.
const std::array<const char*, 5> VersionNames = { "1.0", "1.1", "1.2", "1.3", "1.4" };

// Characters XML 1.0 cannot carry, not even as references, become U+FFFD:
// a stored definition must always read back.
QString escaped(const QString& Text, bool Attribute = false)
{
    // Example: a, carriage return, b<c becomes a&#13;b&lt;c, and in an attribute a tab becomes
    // &#9;.
    QString r;
    r.reserve(Text.size());
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text[i];
        const char16_t u = c.unicode();
        // A literal carriage return would be turned into a line feed by the reader's line-end
        // handling, and in an attribute a raw line feed or tab would become a space, so these are
        // written as character references.
        if (u == u'&')
            r += QStringLiteral("&amp;");
        else if (u == u'<')
            r += QStringLiteral("&lt;");
        else if (u == u'>')
            r += QStringLiteral("&gt;");
        else if (u == u'"' && Attribute)
            r += QStringLiteral("&quot;");
        else if (u == u'\r')
            r += QStringLiteral("&#13;");
        else if ((u == u'\n' || u == u'\t') && Attribute)
            r += QStringLiteral("&#%1;").arg(int(u));
        else if (u == u'\n' || u == u'\t')
            r += c;
        else if (u < 0x20 || u == 0xFFFE || u == 0xFFFF)
            r += QChar(0xFFFD);
        else if (c.isHighSurrogate() && i + 1 < Text.size() && Text[i + 1].isLowSurrogate()) {
            // Only a high surrogate directly followed by a low one is copied, as one pair. A lone
            // surrogate becomes U+FFFD, which is why value() escapes file-name bytes before
            // calling this.
            r += c;
            r += Text[++i];
        } else if (c.isSurrogate())
            r += QChar(0xFFFD);
        else
            r += c;
    }
    return r;
}

// A byte that is not UTF-8 in a file name (U+DC80 + byte, see FileNames.h)
// has no place in XML, not even as a reference. An element whose text holds
// one is written with Bytes="%XX": each such byte, and each '%', stands as
// %XX, and the reader takes the text back as it was, so a program in a
// folder named so is the program the task starts.
const QString BytesAttribute = QStringLiteral("Bytes");
const QString BytesEscapes = QStringLiteral("%XX");

// Example: a name byte stored as U+DCE9 becomes %E9 and a literal % becomes %25; everything else
// is copied.
QString bytesEscaped(const QString& Text)
{
    QString r;
    for (qsizetype i = 0; i < Text.size(); ++i)
        if (Text[i] == u'%' || IsNameByteAt(Text, i))
            r += u'%' + QString::number(Text[i].unicode() & 0xFF, 16).toUpper().rightJustified(2, u'0');
        else
            r += Text[i];
    return r;
}

QString bytesUnescaped(const QString& Text)
{
    QString r;
    const auto hex
        = [](QChar C) { return C.isDigit() || (C >= u'A' && C <= u'F') || (C >= u'a' && C <= u'f'); };
    for (qsizetype i = 0; i < Text.size(); ++i) {
        // b is the value of a % followed by two hex digits, else -1; a % without two following
        // characters is plain text.
        const int b = Text[i] == u'%' && i + 2 < Text.size() && hex(Text[i + 1]) && hex(Text[i + 2])
            ? QStringView(Text).mid(i + 1, 2).toInt(nullptr, 16)
            : -1;
        // Only %25 and bytes 80 to FF are turned back, the inverse of bytesEscaped; any other %XX,
        // such as %41, stays as the three characters it is.
        if (b == '%' || b >= 0x80) {
            r += QChar(char16_t(b == '%' ? b : 0xDC00 + b));
            i += 2;
        } else
            r += Text[i];
    }
    return r;
}

// Accumulates the document in Text; Depth gives two spaces of indent per level, so every open
// needs a close of the same name.
class XmlOut {
public:
    QString Text;
    int Depth = 0;

    void open(const QString& Name, const QString& Attrs = QString())
    {
        Text += indent() + u'<' + Name + Attrs + QStringLiteral(">\n");
        ++Depth;
    }
    void close(const QString& Name)
    {
        --Depth;
        Text += indent() + QStringLiteral("</") + Name + QStringLiteral(">\n");
    }
    void empty(const QString& Name, const QString& Attrs = QString())
    {
        Text += indent() + u'<' + Name + Attrs + QStringLiteral(" />\n");
    }
    // When the value holds file-name bytes, the element gets Bytes="%XX" and its text is
    // byte-escaped first, then XML-escaped.
    void value(const QString& Name, const QString& Value)
    {
        const bool bytes = HoldsNameBytes(Value);
        Text += indent() + u'<' + Name
            + (bytes ? u' ' + BytesAttribute + QStringLiteral("=\"") + BytesEscapes + u'"' : QString()) + u'>'
            + escaped(bytes ? bytesEscaped(Value) : Value) + QStringLiteral("</") + Name
            + QStringLiteral(">\n");
    }
    // An empty value writes nothing, and Read then leaves that field as a fresh object has it.
    void optional(const QString& Name, const QString& Value)
    {
        if (!Value.isEmpty())
            value(Name, Value);
    }
    // A value that tests true writes "true", any other "false"; XmlIn::flag reads both back.
    void flag(const QString& Name, TVariantBool Value)
    {
        value(Name, Value ? QStringLiteral("true") : QStringLiteral("false"));
    }
    // An element kept as it was read: one piece, so text inside it that
    // spans lines stays as it was.
    void raw(const QString& Element) { Text += indent() + Element + u'\n'; }

private:
    QString indent() const { return QString(Depth * 2, u' '); }
};

// An empty id writes no attribute at all, and that reads back as an empty id.
QString idAttr(const QString& Id)
{
    return Id.isEmpty() ? QString() : QStringLiteral(" id=\"") + escaped(Id, true) + u'"';
}

// The element is written even for an empty mask, as an empty DaysOfWeek.
void writeDays(XmlOut& X, short Mask)
{
    X.open(QStringLiteral("DaysOfWeek"));
    for (int i = 0; i < 7; ++i)
        if (Mask & (1 << i))
            X.empty(QString::fromLatin1(DayNames[i]));
    X.close(QStringLiteral("DaysOfWeek"));
}

void writeMonths(XmlOut& X, short Mask)
{
    X.open(QStringLiteral("Months"));
    for (int i = 0; i < 12; ++i)
        if (Mask & (1 << i))
            X.empty(QString::fromLatin1(MonthNames[i]));
    X.close(QStringLiteral("Months"));
}

// The four calendar kinds share one element and are told apart by its ScheduleBy child; kinds not
// listed here, such as tkCustom, yield an empty name.
QString triggerElement(int Type)
{
    switch (Type) {
    case tkEvent:
        return QStringLiteral("EventTrigger");
    case tkTime:
        return QStringLiteral("TimeTrigger");
    case tkDaily:
    case tkWeekly:
    case tkMonthly:
    case tkMonthlyDow:
        return QStringLiteral("CalendarTrigger");
    case tkIdle:
        return QStringLiteral("IdleTrigger");
    case tkRegistration:
        return QStringLiteral("RegistrationTrigger");
    case tkBoot:
        return QStringLiteral("BootTrigger");
    case tkLogon:
        return QStringLiteral("LogonTrigger");
    case tkSessionStateChange:
        return QStringLiteral("SessionStateChangeTrigger");
    }
    return QString();
}

void writeTrigger(XmlOut& X, const TTaskTrigger& T)
{
    const QString name = triggerElement(T.Type);
    // A trigger read from an unknown element is written back as the XML text kept in Raw.
    if (name.isEmpty()) {
        X.raw(T.Raw);
        return;
    }
    X.open(name, idAttr(T.Id));
    const TTaskRepetition& rep = T.Repetition;
    // The Repetition block appears only when one of its parts is set, and StopAtDurationEnd is
    // then always written inside it.
    if (!rep.Interval.isEmpty() || !rep.Duration.isEmpty() || rep.StopAtDurationEnd) {
        X.open(QStringLiteral("Repetition"));
        X.optional(QStringLiteral("Interval"), rep.Interval);
        X.optional(QStringLiteral("Duration"), rep.Duration);
        X.flag(QStringLiteral("StopAtDurationEnd"), rep.StopAtDurationEnd);
        X.close(QStringLiteral("Repetition"));
    }
    X.optional(QStringLiteral("StartBoundary"), T.StartBoundary);
    X.optional(QStringLiteral("EndBoundary"), T.EndBoundary);
    X.optional(QStringLiteral("ExecutionTimeLimit"), T.ExecutionTimeLimit);
    X.flag(QStringLiteral("Enabled"), T.Enabled);
    // RandomDelay is written only for the time-based kinds and Delay only for the others, while
    // the reader accepts either on any trigger.
    switch (T.Type) {
    case tkTime:
        X.optional(QStringLiteral("RandomDelay"), T.RandomDelay);
        break;
    case tkDaily:
        X.optional(QStringLiteral("RandomDelay"), T.RandomDelay);
        X.open(QStringLiteral("ScheduleByDay"));
        X.value(QStringLiteral("DaysInterval"), QString::number(T.DaysInterval));
        X.close(QStringLiteral("ScheduleByDay"));
        break;
    case tkWeekly:
        X.optional(QStringLiteral("RandomDelay"), T.RandomDelay);
        X.open(QStringLiteral("ScheduleByWeek"));
        writeDays(X, T.DaysOfWeek);
        X.value(QStringLiteral("WeeksInterval"), QString::number(T.WeeksInterval));
        X.close(QStringLiteral("ScheduleByWeek"));
        break;
    case tkMonthly:
        X.optional(QStringLiteral("RandomDelay"), T.RandomDelay);
        X.open(QStringLiteral("ScheduleByMonth"));
        X.open(QStringLiteral("DaysOfMonth"));
        // Bit i stands for day i + 1. Example: bits 0 and 14 write Day 1 and Day 15, and
        // LastDayOfMonthBit adds Day Last.
        for (int i = 0; i < 31; ++i)
            if (T.DaysOfMonth & (1u << i))
                X.value(QStringLiteral("Day"), QString::number(i + 1));
        if (T.DaysOfMonth & LastDayOfMonthBit)
            X.value(QStringLiteral("Day"), QStringLiteral("Last"));
        X.close(QStringLiteral("DaysOfMonth"));
        writeMonths(X, T.MonthsOfYear);
        X.close(QStringLiteral("ScheduleByMonth"));
        break;
    case tkMonthlyDow:
        X.optional(QStringLiteral("RandomDelay"), T.RandomDelay);
        X.open(QStringLiteral("ScheduleByMonthDayOfWeek"));
        X.open(QStringLiteral("Weeks"));
        // Bits 0 to 3 are weeks 1 to 4; the last week is a flag of its own, written as Week Last.
        for (int i = 0; i < 4; ++i)
            if (T.WeeksOfMonth & (1 << i))
                X.value(QStringLiteral("Week"), QString::number(i + 1));
        if (T.RunOnLastWeekOfMonth)
            X.value(QStringLiteral("Week"), QStringLiteral("Last"));
        X.close(QStringLiteral("Weeks"));
        writeDays(X, T.DaysOfWeek);
        writeMonths(X, T.MonthsOfYear);
        X.close(QStringLiteral("ScheduleByMonthDayOfWeek"));
        break;
    case tkLogon:
        X.optional(QStringLiteral("UserId"), T.UserId);
        X.optional(QStringLiteral("Delay"), T.Delay);
        break;
    case tkEvent:
        X.optional(QStringLiteral("Subscription"), T.Subscription);
        X.optional(QStringLiteral("Delay"), T.Delay);
        break;
    case tkSessionStateChange:
        X.optional(QStringLiteral("StateChange"), T.StateChange);
        X.optional(QStringLiteral("UserId"), T.UserId);
        X.optional(QStringLiteral("Delay"), T.Delay);
        break;
    case tkBoot:
    case tkRegistration:
        X.optional(QStringLiteral("Delay"), T.Delay);
        break;
    }
    X.close(name);
}

// Everything not named here, akExec included, maps to Exec.
QString actionElement(int Type)
{
    switch (Type) {
    case akComHandler:
        return QStringLiteral("ComHandler");
    case akSendEmail:
        return QStringLiteral("SendEmail");
    case akShowMessage:
        return QStringLiteral("ShowMessage");
    }
    return QStringLiteral("Exec");
}

void writeAction(XmlOut& X, const TTaskAction& A)
{
    // A non-Exec action is written back from the XML text it was read from; without that text, an
    // empty element of its kind with its id is written.
    if (A.Type != akExec) {
        if (A.Raw.isEmpty())
            X.empty(actionElement(A.Type), idAttr(A.Id));
        else
            X.raw(A.Raw);
        return;
    }
    X.open(QStringLiteral("Exec"), idAttr(A.Id));
    // Command is written even when empty, unlike Arguments and WorkingDirectory.
    X.value(QStringLiteral("Command"), A.Path);
    X.optional(QStringLiteral("Arguments"), A.Arguments);
    X.optional(QStringLiteral("WorkingDirectory"), A.WorkingDirectory);
    X.close(QStringLiteral("Exec"));
}

// ---- Reading ---------------------------------------------------------------

class XmlIn {
public:
    explicit XmlIn(const QString& Text)
        : R(Text)
    {
    }
    // Public, so Read and the element readers can look at the attributes of the element at hand.
    QXmlStreamReader R;

    // The next child of the current element; false at its end.
    bool next() { return R.readNextStartElement(); }
    QString name() const { return R.name().toString(); }
    QString text()
    {
        // The Bytes attribute must be read before readElementText moves the reader past the start
        // tag; text inside child elements is included in the result.
        const bool bytes = R.attributes().value(BytesAttribute) == BytesEscapes;
        const QString t = R.readElementText(QXmlStreamReader::IncludeChildElements);
        return bytes ? bytesUnescaped(t) : t;
    }
    // "true" in any case, or "1", is true; any other text, empty included, is false.
    TVariantBool flag()
    {
        const QString t = text().trimmed();
        return t.compare(u"true", Qt::CaseInsensitive) == 0 || t == u"1" ? VariantTrue : VariantFalse;
    }
    // Text that is no integer, empty included, reads as 0.
    int number()
    {
        bool ok = false;
        const int v = text().trimmed().toInt(&ok);
        return ok ? v : 0;
    }
    void skip() { R.skipCurrentElement(); }
    // The element at the reader, written back as XML of its own.
    QString element()
    {
        // Rebuilds the element under the reader from its tokens. Attributes are escaped again, an
        // element without content is closed in its own tag, and whitespace-only text and comments
        // are left out. It stops at the matching end tag, so the caller's next
        // readNextStartElement continues with the following sibling.
        QString out;
        int depth = 0;
        bool open = false;
        // A start tag is left open until it is known whether content or its end follows.
        const auto endOpen = [&] {
            if (open)
                out += u'>';
            open = false;
        };
        do {
            switch (R.tokenType()) {
            case QXmlStreamReader::StartElement:
                endOpen();
                out += u'<' + R.name().toString();
                for (const QXmlStreamAttribute& a : R.attributes())
                    out += u' ' + a.name().toString() + QStringLiteral("=\"")
                        + escaped(a.value().toString(), true) + u'"';
                open = true;
                ++depth;
                break;
            case QXmlStreamReader::EndElement:
                // An end right after the start tag closes it in place; for example <A></A> becomes
                // <A />.
                if (open) {
                    out += QStringLiteral(" />");
                    open = false;
                } else
                    out += QStringLiteral("</") + R.name().toString() + u'>';
                --depth;
                break;
            case QXmlStreamReader::Characters:
                // The layout between elements is the writer's, not content.
                if (R.isWhitespace())
                    break;
                endOpen();
                out += escaped(R.text().toString());
                break;
            default:
                break;
            }
            // Depth 0 means the element's own end tag has just been written.
            if (depth == 0)
                break;
            R.readNext();
        } while (!R.atEnd());
        return out;
    }
};

// Day names not in DayNames are ignored, and each child is skipped whole.
short readDays(XmlIn& X)
{
    short mask = 0;
    while (X.next()) {
        const QString n = X.name();
        for (int i = 0; i < 7; ++i)
            if (n == QLatin1String(DayNames[i]))
                mask |= static_cast<short>(1 << i);
        X.skip();
    }
    return mask;
}

short readMonths(XmlIn& X)
{
    short mask = 0;
    while (X.next()) {
        const QString n = X.name();
        for (int i = 0; i < 12; ++i)
            if (n == QLatin1String(MonthNames[i]))
                mask |= static_cast<short>(1 << i);
        X.skip();
    }
    return mask;
}

void readSchedule(XmlIn& X, TTaskTrigger& T)
{
    const QString kind = X.name();
    // Any other ScheduleBy child, ScheduleByMonthDayOfWeek among them, gives a monthly-by-weekday
    // trigger.
    if (kind == u"ScheduleByDay")
        T.Type = tkDaily;
    else if (kind == u"ScheduleByWeek")
        T.Type = tkWeekly;
    else if (kind == u"ScheduleByMonth")
        T.Type = tkMonthly;
    else
        T.Type = tkMonthlyDow;
    while (X.next()) {
        const QString n = X.name();
        if (n == u"DaysInterval")
            T.DaysInterval = static_cast<short>(X.number());
        else if (n == u"WeeksInterval")
            T.WeeksInterval = static_cast<short>(X.number());
        else if (n == u"DaysOfWeek")
            T.DaysOfWeek = readDays(X);
        else if (n == u"Months")
            T.MonthsOfYear = readMonths(X);
        else if (n == u"DaysOfMonth") {
            // Each Day adds a bit; Last in any case sets LastDayOfMonthBit, and values outside 1
            // to 31 or other texts are dropped. Example: Day 15 sets bit 14.
            while (X.next()) {
                const QString d = X.text().trimmed();
                if (d.compare(u"Last", Qt::CaseInsensitive) == 0)
                    T.DaysOfMonth |= LastDayOfMonthBit;
                else if (const int v = d.toInt(); v >= 1 && v <= 31)
                    T.DaysOfMonth |= 1u << (v - 1);
            }
        } else if (n == u"Weeks") {
            // Week 1 to 4 sets bits 0 to 3 and Last sets RunOnLastWeekOfMonth; anything else is
            // dropped.
            while (X.next()) {
                const QString w = X.text().trimmed();
                if (w.compare(u"Last", Qt::CaseInsensitive) == 0)
                    T.RunOnLastWeekOfMonth = VariantTrue;
                else if (const int v = w.toInt(); v >= 1 && v <= 4)
                    T.WeeksOfMonth |= static_cast<short>(1 << (v - 1));
            }
        } else
            X.skip();
    }
}

std::shared_ptr<TTaskTrigger> readTrigger(XmlIn& X)
{
    auto t = std::make_shared<TTaskTrigger>();
    const QString kind = X.name();
    // A CalendarTrigger starts as tkDaily, and readSchedule then settles its kind; the names are
    // distinct, so at most one matches.
    static const QList<QPair<QString, int>> kinds = { { QStringLiteral("EventTrigger"), tkEvent },
        { QStringLiteral("TimeTrigger"), tkTime }, { QStringLiteral("CalendarTrigger"), tkDaily },
        { QStringLiteral("IdleTrigger"), tkIdle }, { QStringLiteral("RegistrationTrigger"), tkRegistration },
        { QStringLiteral("BootTrigger"), tkBoot }, { QStringLiteral("LogonTrigger"), tkLogon },
        { QStringLiteral("SessionStateChangeTrigger"), tkSessionStateChange } };
    int type = -1;
    for (const auto& k : kinds)
        if (k.first == kind)
            type = k.second;
    // An unknown trigger kind becomes tkCustom with its whole XML kept, which writeTrigger writes
    // back as it was.
    if (type < 0) {
        t->Type = tkCustom;
        t->Raw = X.element();
        return t;
    }
    t->Type = type;
    t->Id = X.R.attributes().value(QStringLiteral("id")).toString();
    // Only a CalendarTrigger reads a ScheduleBy child, and each one it meets sets the kind again;
    // unknown children are skipped.
    while (X.next()) {
        const QString n = X.name();
        if (n == u"Repetition") {
            while (X.next()) {
                const QString r = X.name();
                if (r == u"Interval")
                    t->Repetition.Interval = X.text();
                else if (r == u"Duration")
                    t->Repetition.Duration = X.text();
                else if (r == u"StopAtDurationEnd")
                    t->Repetition.StopAtDurationEnd = X.flag();
                else
                    X.skip();
            }
        } else if (n == u"StartBoundary")
            t->StartBoundary = X.text();
        else if (n == u"EndBoundary")
            t->EndBoundary = X.text();
        else if (n == u"ExecutionTimeLimit")
            t->ExecutionTimeLimit = X.text();
        else if (n == u"Enabled")
            t->Enabled = X.flag();
        else if (n == u"RandomDelay")
            t->RandomDelay = X.text();
        else if (n == u"Delay")
            t->Delay = X.text();
        else if (n == u"UserId")
            t->UserId = X.text();
        else if (n == u"Subscription")
            t->Subscription = X.text();
        else if (n == u"StateChange")
            t->StateChange = X.text();
        else if (n.startsWith(u"ScheduleBy") && type == tkDaily)
            readSchedule(X, *t);
        else
            X.skip();
    }
    return t;
}

std::shared_ptr<TTaskAction> readAction(XmlIn& X)
{
    auto a = std::make_shared<TTaskAction>();
    const QString kind = X.name();
    a->Id = X.R.attributes().value(QStringLiteral("id")).toString();
    if (kind != u"Exec") {
        a->Type = kind == u"ComHandler" ? akComHandler
            : kind == u"SendEmail"      ? akSendEmail
            : kind == u"ShowMessage"    ? akShowMessage
                                        : -1;
        // An unknown action kind is skipped and yields null, which Read leaves out of the list.
        if (a->Type < 0) {
            X.skip();
            return nullptr;
        }
        // Known non-Exec kinds keep their XML text, which writeAction writes back.
        a->Raw = X.element();
        return a;
    }
    while (X.next()) {
        const QString n = X.name();
        if (n == u"Command")
            a->Path = X.text();
        else if (n == u"Arguments")
            a->Arguments = X.text();
        else if (n == u"WorkingDirectory")
            a->WorkingDirectory = X.text();
        else
            X.skip();
    }
    return a;
}

// Reads the children of Settings into S and skips unknown ones. S.IdleSettings must be set, as
// Read does before calling.
void readSettings(XmlIn& X, TTaskSettings& S)
{
    while (X.next()) {
        const QString n = X.name();
        if (n == u"AllowStartOnDemand")
            S.AllowDemandStart = X.flag();
        else if (n == u"AllowHardTerminate")
            S.AllowHardTerminate = X.flag();
        else if (n == u"DisallowStartIfOnBatteries")
            S.DisallowStartIfOnBatteries = X.flag();
        else if (n == u"StopIfGoingOnBatteries")
            S.StopIfGoingOnBatteries = X.flag();
        else if (n == u"StartWhenAvailable")
            S.StartWhenAvailable = X.flag();
        else if (n == u"RunOnlyIfNetworkAvailable")
            S.RunOnlyIfNetworkAvailable = X.flag();
        else if (n == u"RunOnlyIfIdle")
            S.RunOnlyIfIdle = X.flag();
        else if (n == u"WakeToRun")
            S.WakeToRun = X.flag();
        else if (n == u"Enabled")
            S.Enabled = X.flag();
        else if (n == u"Hidden")
            S.Hidden = X.flag();
        else if (n == u"ExecutionTimeLimit")
            S.ExecutionTimeLimit = X.text();
        else if (n == u"DeleteExpiredTaskAfter")
            S.DeleteExpiredTaskAfter = X.text();
        else if (n == u"Priority")
            S.Priority = X.number();
        else if (n == u"MultipleInstancesPolicy") {
            // A policy name not in PolicyNames leaves MultipleInstances as it was.
            const QString p = X.text().trimmed();
            for (int i = 0; i < int(PolicyNames.size()); ++i)
                if (p == QLatin1String(PolicyNames[i]))
                    S.MultipleInstances = i;
        } else if (n == u"RestartOnFailure") {
            while (X.next()) {
                if (X.name() == u"Interval")
                    S.RestartInterval = X.text();
                else if (X.name() == u"Count")
                    S.RestartCount = X.number();
                else
                    X.skip();
            }
        } else if (n == u"IdleSettings") {
            // The idle values go into the object that S.IdleSettings points to.
            TTaskIdleSettings& I = *S.IdleSettings;
            while (X.next()) {
                const QString i = X.name();
                if (i == u"Duration")
                    I.IdleDuration = X.text();
                else if (i == u"WaitTimeout")
                    I.WaitTimeout = X.text();
                else if (i == u"StopOnIdleEnd")
                    I.StopOnIdleEnd = X.flag();
                else if (i == u"RestartOnIdle")
                    I.RestartOnIdle = X.flag();
                else
                    X.skip();
            }
        } else
            X.skip();
    }
}

} // namespace

namespace TaskXml {

// Writes the whole definition as one document: the XML declaration first, then a fixed element
// order with two-space indentation. Settings, RegistrationInfo and Principal must be set, since
// their pointers are dereferenced.
QString Write(const TTaskDefinition& Def)
{
    XmlOut X;
    X.Text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    const TTaskSettings& S = *Def.Settings;
    // Example: Compatibility 2 writes version="1.2", and a value below 0 or above 4 writes 1.4.
    const int version
        = S.Compatibility >= 0 && S.Compatibility < int(VersionNames.size()) ? S.Compatibility : 4;
    X.open(QStringLiteral("Task"),
        QStringLiteral(" version=\"%1\" xmlns=\"%2\"")
            .arg(QLatin1String(VersionNames[version]), TaskNamespace));

    const TTaskRegistrationInfo& I = *Def.RegistrationInfo;
    // When all four parts are empty, RegistrationInfo is closed in its own tag.
    if (I.Date.isEmpty() && I.Author.isEmpty() && I.Description.isEmpty() && I.Documentation.isEmpty())
        X.empty(QStringLiteral("RegistrationInfo"));
    else {
        X.open(QStringLiteral("RegistrationInfo"));
        X.optional(QStringLiteral("Date"), I.Date);
        X.optional(QStringLiteral("Author"), I.Author);
        X.optional(QStringLiteral("Description"), I.Description);
        X.optional(QStringLiteral("Documentation"), I.Documentation);
        X.close(QStringLiteral("RegistrationInfo"));
    }

    if (Def.Triggers.isEmpty())
        X.empty(QStringLiteral("Triggers"));
    else {
        X.open(QStringLiteral("Triggers"));
        for (const auto& t : Def.Triggers)
            writeTrigger(X, *t);
        X.close(QStringLiteral("Triggers"));
    }

    const TTaskPrincipal& P = *Def.Principal;
    X.open(QStringLiteral("Principals"));
    X.open(QStringLiteral("Principal"), idAttr(P.Id));
    X.optional(QStringLiteral("UserId"), P.UserId);
    X.optional(QStringLiteral("GroupId"), P.GroupId);
    X.optional(QStringLiteral("DisplayName"), P.DisplayName);
    // A LogonType of 0 or out of range writes no element.
    if (P.LogonType > 0 && P.LogonType < int(LogonTypeNames.size()))
        X.value(QStringLiteral("LogonType"), QLatin1String(LogonTypeNames[P.LogonType]));
    // Only RunLevel 1 is HighestAvailable; every other value is written as LeastPrivilege and so
    // reads back as 0.
    X.value(QStringLiteral("RunLevel"),
        P.RunLevel == 1 ? QStringLiteral("HighestAvailable") : QStringLiteral("LeastPrivilege"));
    X.close(QStringLiteral("Principal"));
    X.close(QStringLiteral("Principals"));

    X.open(QStringLiteral("Settings"));
    // A policy outside 0 to 3 is written as Parallel.
    const int policy = S.MultipleInstances >= 0 && S.MultipleInstances < 4 ? S.MultipleInstances : 0;
    X.value(QStringLiteral("MultipleInstancesPolicy"), QLatin1String(PolicyNames[policy]));
    X.flag(QStringLiteral("DisallowStartIfOnBatteries"), S.DisallowStartIfOnBatteries);
    X.flag(QStringLiteral("StopIfGoingOnBatteries"), S.StopIfGoingOnBatteries);
    X.flag(QStringLiteral("AllowHardTerminate"), S.AllowHardTerminate);
    X.flag(QStringLiteral("StartWhenAvailable"), S.StartWhenAvailable);
    X.flag(QStringLiteral("RunOnlyIfNetworkAvailable"), S.RunOnlyIfNetworkAvailable);
    const TTaskIdleSettings& D = *S.IdleSettings;
    X.open(QStringLiteral("IdleSettings"));
    X.optional(QStringLiteral("Duration"), D.IdleDuration);
    X.optional(QStringLiteral("WaitTimeout"), D.WaitTimeout);
    X.flag(QStringLiteral("StopOnIdleEnd"), D.StopOnIdleEnd);
    X.flag(QStringLiteral("RestartOnIdle"), D.RestartOnIdle);
    X.close(QStringLiteral("IdleSettings"));
    X.flag(QStringLiteral("AllowStartOnDemand"), S.AllowDemandStart);
    X.flag(QStringLiteral("Enabled"), S.Enabled);
    X.flag(QStringLiteral("Hidden"), S.Hidden);
    X.flag(QStringLiteral("RunOnlyIfIdle"), S.RunOnlyIfIdle);
    X.flag(QStringLiteral("WakeToRun"), S.WakeToRun);
    // An empty limit is kept as PT0S, the form that means "no limit".
    X.value(QStringLiteral("ExecutionTimeLimit"),
        S.ExecutionTimeLimit.isEmpty() ? QStringLiteral("PT0S") : S.ExecutionTimeLimit);
    X.optional(QStringLiteral("DeleteExpiredTaskAfter"), S.DeleteExpiredTaskAfter);
    X.value(QStringLiteral("Priority"), QString::number(S.Priority));
    // RestartOnFailure appears only when a count or an interval is set, and Count is then always
    // written.
    if (S.RestartCount != 0 || !S.RestartInterval.isEmpty()) {
        X.open(QStringLiteral("RestartOnFailure"));
        X.optional(QStringLiteral("Interval"), S.RestartInterval);
        X.value(QStringLiteral("Count"), QString::number(S.RestartCount));
        X.close(QStringLiteral("RestartOnFailure"));
    }
    X.close(QStringLiteral("Settings"));

    // The Context attribute carries the principal's id, even when that id is empty.
    if (Def.Actions.isEmpty())
        X.empty(QStringLiteral("Actions"), QStringLiteral(" Context=\"") + escaped(P.Id, true) + u'"');
    else {
        X.open(QStringLiteral("Actions"), QStringLiteral(" Context=\"") + escaped(P.Id, true) + u'"');
        for (const auto& a : Def.Actions)
            writeAction(X, *a);
        X.close(QStringLiteral("Actions"));
    }
    X.optional(QStringLiteral("Data"), Def.Data);
    X.close(QStringLiteral("Task"));
    return X.Text;
}

namespace {

// The deepest nesting a definition ever needs, with room for the data a
// task keeps: Task, Triggers, CalendarTrigger, ScheduleByMonth, Months and
// a month are six levels. Reading texts with child elements recurses, so a
// deeper file could exhaust the stack.
constexpr int MaxDefinitionDepth = 32;

// A separate pass that only counts open elements, so Read can refuse a deep file before the main
// reader descends into it. A malformed document ends this pass early without a verdict and fails
// later in Read.
bool nestedTooDeep(const QString& Xml)
{
    QXmlStreamReader r(Xml);
    int depth = 0;
    // atEnd is also true once the reader has hit an error, so the loop always ends.
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType t = r.readNext();
        if (t == QXmlStreamReader::StartElement && ++depth > MaxDefinitionDepth)
            return true;
        if (t == QXmlStreamReader::EndElement)
            --depth;
    }
    return false;
}

} // namespace

// On any failure Def stays as it was, and Error, when given, says why: everything is read into
// locals and copied into Def only after the last check.
bool Read(const QString& Xml, TTaskDefinition& Def, QString* Error)
{
    if (nestedTooDeep(Xml)) {
        if (Error)
            *Error
                = QStringLiteral("The definition is nested deeper than %1 levels.").arg(MaxDefinitionDepth);
        return false;
    }
    XmlIn X(Xml);
    TTaskRegistrationInfo info;
    TTaskPrincipal principal;
    TTaskSettings settings;
    // readSettings writes into this object, so it must exist before Settings is read.
    settings.IdleSettings = std::make_shared<TTaskIdleSettings>();
    QList<std::shared_ptr<TTaskTrigger>> triggers;
    QList<std::shared_ptr<TTaskAction>> actions;
    QString data;
    // Set by the first Principal element; later ones are skipped.
    bool principalRead = false;

    // The first element must be Task; a reader error at this point is reported with the reader's
    // own message.
    if (!X.R.readNextStartElement() || X.name() != u"Task") {
        if (Error)
            *Error = X.R.hasError() ? X.R.errorString() : QStringLiteral("The root element is not Task.");
        return false;
    }
    const QString version = X.R.attributes().value(QStringLiteral("version")).toString();
    settings.Compatibility = 4;
    // An unknown or missing version reads as 4, the index of 1.4.
    for (int i = 0; i < int(VersionNames.size()); ++i)
        if (version == QLatin1String(VersionNames[i]))
            settings.Compatibility = i;

    while (X.next()) {
        const QString n = X.name();
        if (n == u"RegistrationInfo") {
            while (X.next()) {
                const QString r = X.name();
                if (r == u"Date")
                    info.Date = X.text();
                else if (r == u"Author")
                    info.Author = X.text();
                else if (r == u"Description")
                    info.Description = X.text();
                else if (r == u"Documentation")
                    info.Documentation = X.text();
                else
                    X.skip();
            }
        } else if (n == u"Triggers") {
            // Every trigger child is kept, as tkCustom when its kind is unknown.
            while (X.next())
                triggers << readTrigger(X);
        } else if (n == u"Principals") {
            while (X.next()) {
                if (X.name() != u"Principal" || principalRead) {
                    X.skip();
                    continue;
                }
                principalRead = true;
                principal.Id = X.R.attributes().value(QStringLiteral("id")).toString();
                while (X.next()) {
                    const QString p = X.name();
                    if (p == u"UserId")
                        principal.UserId = X.text();
                    else if (p == u"GroupId")
                        principal.GroupId = X.text();
                    else if (p == u"DisplayName")
                        principal.DisplayName = X.text();
                    else if (p == u"RunLevel")
                        principal.RunLevel = X.text().trimmed() == u"HighestAvailable" ? 1 : 0;
                    else if (p == u"LogonType") {
                        // A name not found leaves LogonType as it was, and index 0 is never
                        // matched because the loop starts at 1.
                        const QString l = X.text().trimmed();
                        for (int i = 1; i < int(LogonTypeNames.size()); ++i)
                            if (l == QLatin1String(LogonTypeNames[i]))
                                principal.LogonType = i;
                    } else
                        X.skip();
                }
            }
        } else if (n == u"Settings")
            readSettings(X, settings);
        else if (n == u"Actions") {
            // readAction returns null for an unknown kind, and that entry is dropped here.
            while (X.next())
                if (auto a = readAction(X))
                    actions << a;
        } else if (n == u"Data")
            data = X.text();
        else
            X.skip();
    }
    // A reader error ends the loops above early, since readNextStartElement then returns false,
    // and is reported here with its position.
    if (X.R.hasError()) {
        if (Error)
            *Error = QStringLiteral("%1 (line %2, column %3)")
                         .arg(X.R.errorString())
                         .arg(X.R.lineNumber())
                         .arg(X.R.columnNumber());
        return false;
    }
    // An explicit "no limit" reads back as the empty text it was written from.
    if (settings.ExecutionTimeLimit == u"PT0S")
        settings.ExecutionTimeLimit.clear();
    {
        // A throwaway definition holding just the parts DurationFault reads, so a refused text
        // changes nothing in Def.
        TTaskDefinition read;
        read.Settings = std::make_shared<TTaskSettings>(settings);
        read.Triggers = triggers;
        if (const QString fault = DurationFault(read); !fault.isEmpty()) {
            if (Error)
                *Error = fault;
            return false;
        }
    }
    *Def.RegistrationInfo = info;
    *Def.Principal = principal;
    // The object that Def's IdleSettings points to is kept and filled, so holders of that pointer
    // see the new values. The Settings assignment below would replace it with the local one, hence
    // the pointer is put back afterwards.
    const auto idle = Def.Settings->IdleSettings;
    *idle = *settings.IdleSettings;
    *Def.Settings = settings;
    Def.Settings->IdleSettings = idle;
    Def.Triggers = triggers;
    Def.Actions = actions;
    Def.Data = data;
    return true;
}

// Returns the first fault found, checking triggers in order and then settings, or an empty text
// when there is none; an empty duration is never a fault. Example: a second trigger with interval
// PT-60S gives Trigger 2: the repetition interval "PT-60S" is not a duration....
QString DurationFault(const TTaskDefinition& Def)
{
    // A text the runner would misread silently (PT-60S as 60 seconds, a
    // limit of PT1.5S or of words as none at all) is refused instead, as the
    // platform's schema refuses it.
    const auto fault = [](const QString& Where, const char* Field, const QString& Text) {
        if (Text.isEmpty() || IsIsoDuration(Text))
            return QString();
        return QStringLiteral("%1: the %2 \"%3\" is not a duration of whole days, hours, minutes and seconds "
                              "(such as PT10M or P1DT12H).")
            .arg(Where, QLatin1String(Field), Text);
    };
    QString r;
    // The loop stops after the first trigger with a fault; the inner list still runs but keeps the
    // first fault.
    for (qsizetype i = 0; i < Def.Triggers.size() && r.isEmpty(); ++i) {
        const TTaskTrigger& t = *Def.Triggers[i];
        const QString where = QStringLiteral("Trigger %1").arg(i + 1);
        for (const auto& [field, text] :
            { std::pair<const char*, const QString&> { "repetition interval", t.Repetition.Interval },
                { "repetition duration", t.Repetition.Duration }, { "time limit", t.ExecutionTimeLimit },
                { "delay", t.Delay }, { "random delay", t.RandomDelay } })
            if (r.isEmpty())
                r = fault(where, field, text);
    }
    const TTaskSettings& s = *Def.Settings;
    // Settings must be set; when IdleSettings is null, a default idle object is checked instead.
    const TTaskIdleSettings idle = s.IdleSettings ? *s.IdleSettings : TTaskIdleSettings();
    const QString where = QStringLiteral("Settings");
    for (const auto& [field, text] :
        { std::pair<const char*, const QString&> { "time limit", s.ExecutionTimeLimit },
            { "restart interval", s.RestartInterval },
            { "time to delete an expired task", s.DeleteExpiredTaskAfter },
            { "idle duration", idle.IdleDuration }, { "idle wait", idle.WaitTimeout } })
        if (r.isEmpty())
            r = fault(where, field, text);
    return r;
}

// Turns file bytes into text by trying, in order: a UTF-16 byte-order mark, a UTF-8 mark, UTF-16
// seen from a leading "<" next to a zero byte, the encoding named in the XML declaration, and
// UTF-8 otherwise. Marks are stripped.
QString DecodeFile(const QByteArray& Bytes)
{
    if (Bytes.startsWith("\xFF\xFE") || Bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(Bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        return QString(d.decode(Bytes.mid(2)));
    }
    if (Bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(Bytes.mid(3));
    // Without a mark, a file saved as UTF-16 still starts "<\0" or "\0<".
    if (Bytes.size() >= 2 && Bytes[0] == '<' && Bytes[1] == '\0') {
        QStringDecoder d(QStringDecoder::Utf16LE);
        return QString(d.decode(Bytes));
    }
    if (Bytes.size() >= 2 && Bytes[0] == '\0' && Bytes[1] == '<') {
        QStringDecoder d(QStringDecoder::Utf16BE);
        return QString(d.decode(Bytes));
    }
    // The declaration is looked at only when the bytes start with "<?xml", and it is lowercased so
    // the encoding name compares in any case.
    const qsizetype end = Bytes.indexOf("?>");
    const QByteArray decl = Bytes.startsWith("<?xml") && end > 0 ? Bytes.left(end).toLower() : QByteArray();
    const qsizetype enc = decl.indexOf("encoding=");
    if (enc >= 0) {
        QByteArray name = decl.mid(enc + 9);
        // The first character after encoding= is the quote, of either kind, and the name runs to
        // the next one; for example encoding='ISO-8859-1' gives iso-8859-1.
        name = name.mid(1, name.indexOf(name.at(0), 1) - 1);
        // A file whose bytes read as ASCII is no UTF-16 one, whatever it says.
        if (name != "utf-8" && !name.startsWith("utf-16") && !name.startsWith("ucs")) {
            // An encoding name the decoder does not know falls through to UTF-8.
            QStringDecoder d(name.constData());
            if (d.isValid())
                return QString(d.decode(Bytes));
        }
    }
    return QString::fromUtf8(Bytes);
}

} // namespace TaskXml

// Undoes the quoting of a stored text: a leading quote opens a quoted part in which "" stands for
// one quote. It returns the quoted part when the text closes it and has more after it, or when the
// text ends with a quote; otherwise the text comes back unchanged.
QString DequoteTaskText(const QString& Text)
{
    if (Text.isEmpty() || Text[0] != u'"')
        return Text;
    QString q;
    qsizetype i = 1;
    bool closed = false;
    for (; i < Text.size(); ++i) {
        if (Text[i] != u'"') {
            q += Text[i];
            continue;
        }
        // Example: "a""b" yields a"b.
        if (i + 1 < Text.size() && Text[i + 1] == u'"') {
            q += u'"';
            ++i;
            continue;
        }
        closed = true;
        break;
    }
    const QString rest = closed ? Text.mid(i + 1) : QString();
    // Example: "a b" -c returns a b, dropping what follows the closing quote.
    if (!q.isEmpty() && !rest.isEmpty())
        return q;
    // Example: "abc, with no closing quote, comes back unchanged, and "" gives an empty text.
    return Text.endsWith(u'"') ? q : Text;
}

// The program an Exec action starts, taken from its stored Command.
QString TaskActionProgram(const QString& StoredPath)
{
    const QString p = DequoteTaskText(StoredPath);
    // When dequoting leaves nothing but the text is wrapped in quotes, the inside is taken as it
    // is; for example "" x" gives " x.
    if (p.isEmpty() && StoredPath.size() > 2 && StoredPath.startsWith(u'"') && StoredPath.endsWith(u'"'))
        return StoredPath.mid(1, StoredPath.size() - 2);
    return p;
}
