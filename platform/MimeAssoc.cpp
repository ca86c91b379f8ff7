/*
 * Sets up a program's file association on a freedesktop desktop: it writes a desktop entry that
 * opens the files, a shared-mime-info package for any new types, and default entries in
 * mimeapps.list. Register and Unregister each run their steps in turn. A failing step adds a line
 * to the shared Errors list and does not stop the later steps. Default handling reads the whole
 * mimeapps.list, rewrites it as a list of lines through the pure text functions, and writes it
 * back in one piece. After a package changes, update-mime-database runs as a child process with a
 * time limit.
 */
#include "MimeAssoc.h"

#include "DesktopEntry.h"
#include "FileNames.h"
#include "OwnedFd.h"
#include "ProcessSpawn.h"
#include "SafeFile.h"
#include "TaskProcess.h"
#include "XdgDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QXmlStreamWriter>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

namespace MimeAssoc {

namespace {

const QString defaultSection = QStringLiteral("[Default Applications]");

// Trims first, so an indented "  [Section]" still counts as a header.
bool isHeader(const QString& Line)
{
    const QString t = Line.trimmed();
    return t.startsWith(u'[') && t.endsWith(u']');
}

// Compares the trimmed line exactly, so the header match is case-sensitive and stricter than
// isHeader.
bool isSection(const QString& Line, const QString& Header)
{
    return Line.trimmed() == Header;
}

// The key of a "key=value" line; '' for blank lines, comments and headers.
QString keyOf(const QString& Line)
{
    const QString t = Line.trimmed();
    if (t.isEmpty() || t.startsWith(u'#') || isHeader(t))
        return QString();
    const int p = t.indexOf(u'=');
    return p < 0 ? QString() : t.left(p).trimmed();
}

// Callers pass only lines that keyOf gave a key, so an '=' is present. Blank items are dropped, so
// "a.desktop; ;b.desktop;" yields {a.desktop, b.desktop}.
QStringList valuesOf(const QString& Line)
{
    const QString t = Line.trimmed();
    QStringList r;
    for (const QString& v : t.mid(t.indexOf(u'=') + 1).split(u';', Qt::SkipEmptyParts))
        if (!v.trimmed().isEmpty())
            r << v.trimmed();
    return r;
}

// MIME types compare without regard to case.
bool isOneOf(const QString& Key, const QStringList& Types)
{
    for (const QString& t : Types)
        if (Key.compare(t, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The key is written as given, and the list always ends with ';': ("text/plain", {a, b}) gives
// "text/plain=a;b;".
QString entryLine(const QString& Type, const QStringList& Ids)
{
    return Type + u'=' + Ids.join(u';') + u';';
}

// A text ending in a line break splits into an extra empty last element; joinLines and the join in
// RemoveDefaultApplications rely on that to put the break back.
QStringList splitLines(const QString& Text)
{
    return Text.isEmpty() ? QStringList() : Text.split(u'\n');
}

// Lines without the empty element of a final line break, joined again with
// one at the end.
QString joinLines(const QStringList& Lines)
{
    return Lines.isEmpty() ? QString() : Lines.join(u'\n') + u'\n';
}

QString errorText(int Error)
{
    return QString::fromLocal8Bit(std::strerror(Error));
}

// The parent folder is created first, so a fresh home with no config or data folder still works.
bool writeFile(const QString& FileName, const QByteArray& Data, QStringList& Errors)
{
    const QString dir = QFileInfo(FileName).absolutePath();
    if (!MakeDirPath(dir)) {
        Errors << dir + QStringLiteral(": ") + QStringLiteral("folder could not be created");
        return false;
    }
    // Written whole or not at all, so a failure never leaves half a file; a
    // link (a dotfile kept elsewhere) stays and its file is replaced.
    if (const int e = SafeFile::WriteFileSafely(FileName, Data, 0666, SafeFile::sfUpdate)) {
        Errors << FileName + QStringLiteral(": ") + errorText(e);
        return false;
    }
    return true;
}

// A file that is already gone counts as removed, so Unregister can run twice without errors.
bool removeFile(const QString& FileName, QStringList& Errors)
{
    const int e = RemoveName(FileName);
    if (e == 0 || e == ENOENT)
        return true;
    Errors << FileName + QStringLiteral(": ") + errorText(e);
    return false;
}

// A missing file is not an error and leaves Text empty, so a first Register starts from an empty
// mimeapps.list.
bool readText(const QString& FileName, QString& Text, QStringList& Errors)
{
    Text.clear();
    QByteArray data;
    const int e = ReadFileName(FileName, data);
    if (e == ENOENT)
        return true;
    if (e != 0) {
        Errors << FileName + QStringLiteral(": ") + errorText(e);
        return false;
    }
    Text = QString::fromUtf8(data);
    return true;
}

// When the text is unchanged and the file exists, nothing is written. When removing, nothing is
// written either, so Unregister never creates a missing mimeapps.list.
bool updateDefaults(const TFileAssociation& A, bool Set, QStringList& Errors)
{
    const QString name = MimeAppsFileName();
    QString text;
    if (!readText(name, text, Errors))
        return false;
    const QString changed = Set ? SetDefaultApplications(text, A.MimeTypes, A.DesktopId)
                                : RemoveDefaultApplications(text, A.MimeTypes, A.DesktopId);
    if (changed == text && (NameExists(name) || !Set))
        return true;
    return writeFile(name, changed.toUtf8(), Errors);
}

// On failure the tool's message becomes one line of Errors.
bool updateDatabase(QStringList& Errors)
{
    QString error;
    if (UpdateMimeDatabase(MimeDir(), error))
        return true;
    Errors << error;
    return false;
}

} // namespace

QString DesktopFileName(const TFileAssociation& A)
{
    return XdgDirs::DataHome() + QStringLiteral("/applications/") + A.DesktopId;
}

QString PackageFileName(const TFileAssociation& A)
{
    return MimeDir() + QStringLiteral("/packages/") + A.PackageName + QStringLiteral(".xml");
}

QString MimeDir()
{
    return XdgDirs::DataHome() + QStringLiteral("/mime");
}

QString MimeAppsFileName()
{
    return XdgDirs::ConfigHome() + QStringLiteral("/mimeapps.list");
}

// Values go through EscapeValue, so a Name or Comment with special characters stays on one line.
// Exec ends in %f, so each start receives a single file.
QByteArray DesktopEntryText(const TFileAssociation& A)
{
    const auto line = [](const QString& Key, const QString& Value) {
        return (Key + u'=' + DesktopEntry::EscapeValue(Value) + u'\n').toUtf8();
    };
    // The program is always quoted, so a path with blanks stays one argument.
    QString program = DesktopEntry::QuoteExecArg(A.Program);
    // QuoteExecArg may leave a plain path unquoted; wrapping it makes the quoting unconditional.
    if (!program.startsWith(u'"'))
        program = u'"' + program + u'"';
    QByteArray text = QByteArrayLiteral("[Desktop Entry]\nType=Application\nVersion=1.0\n");
    text += line(QStringLiteral("Name"), A.Name);
    if (!A.Comment.isEmpty())
        text += line(QStringLiteral("Comment"), A.Comment);
    text += line(QStringLiteral("Exec"), program + QStringLiteral(" %f"));
    text += line(QStringLiteral("MimeType"), A.MimeTypes.join(u';') + u';');
    // A handler of file types, not a menu entry of its own.
    text += QByteArrayLiteral("NoDisplay=true\nTerminal=false\n");
    return text;
}

// Each new type becomes one mime-type element with an optional comment and one empty glob element
// for each pattern. Register calls this only when NewTypes is not empty.
QByteArray MimePackageXml(const TFileAssociation& A)
{
    QByteArray data;
    QXmlStreamWriter w(&data);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("mime-info"));
    w.writeDefaultNamespace(QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info"));
    for (const TNewMimeType& t : A.NewTypes) {
        w.writeStartElement(QStringLiteral("mime-type"));
        w.writeAttribute(QStringLiteral("type"), t.Type);
        if (!t.Comment.isEmpty())
            w.writeTextElement(QStringLiteral("comment"), t.Comment);
        for (const QString& g : t.Globs) {
            w.writeEmptyElement(QStringLiteral("glob"));
            w.writeAttribute(QStringLiteral("pattern"), g);
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndDocument();
    return data;
}

// Worked example: the text "[Default Applications]\ntext/plain=a.desktop;\n\n[Other]\n" with types
// {text/plain, image/x} and id b.desktop. start=0 and end=3. The text/plain line becomes
// "text/plain=b.desktop;". image/x is inserted before the blank line, at index 2, so the blank
// line still separates it from [Other].
QString SetDefaultApplications(const QString& Text, const QStringList& Types, const QString& DesktopId)
{
    QStringList lines = splitLines(Text);
    // A final line break leaves an empty last element; new lines go before it.
    const bool finalBreak = !lines.isEmpty() && lines.last().isEmpty();
    if (finalBreak)
        lines.removeLast();
    int start = -1;
    for (int i = 0; i < lines.size(); ++i)
        if (isSection(lines[i], defaultSection)) {
            start = i;
            break;
        }
    // With no such section, it is appended after one blank separator line, unless the text is
    // empty or already ends in a blank line.
    if (start < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines << QString();
        lines << defaultSection;
        start = lines.size() - 1;
    }
    int end = start + 1;
    while (end < lines.size() && !isHeader(lines[end]))
        ++end;
    // Key matching ignores case, but the rewritten line uses the spelling in Types.
    for (const QString& type : Types) {
        bool found = false;
        for (int i = start + 1; i < end; ++i) {
            const QString key = keyOf(lines[i]);
            if (!key.isEmpty() && key.compare(type, Qt::CaseInsensitive) == 0) {
                if (!found) {
                    lines[i] = entryLine(type, { DesktopId });
                    found = true;
                } else {
                    // A second entry of the type would only confuse readers.
                    lines.removeAt(i);
                    // Stepping i and end back keeps the scan on the line that moved up and keeps
                    // end on the next header.
                    --i;
                    --end;
                }
            }
        }
        if (found)
            continue;
        int at = end;
        // New entries go after the section's last non-blank line, so trailing blank lines stay
        // between sections.
        while (at > start + 1 && lines[at - 1].trimmed().isEmpty())
            --at;
        lines.insert(at, entryLine(type, { DesktopId }));
        ++end;
    }
    return joinLines(lines);
}

// Only entries inside [Default Applications] are touched, and every section of that name counts.
// The id is matched exactly, with case. Example: "text/plain=a.desktop;b.desktop;" without
// b.desktop becomes "text/plain=a.desktop;"; without a.desktop as well, the line is removed.
QString RemoveDefaultApplications(const QString& Text, const QStringList& Types, const QString& DesktopId)
{
    QStringList lines = splitLines(Text);
    bool inSection = false;
    bool changed = false;
    for (int i = 0; i < lines.size(); ++i) {
        if (isHeader(lines[i])) {
            inSection = isSection(lines[i], defaultSection);
            continue;
        }
        const QString key = keyOf(lines[i]);
        if (!inSection || key.isEmpty() || !isOneOf(key, Types))
            continue;
        QStringList ids = valuesOf(lines[i]);
        if (ids.removeAll(DesktopId) == 0)
            continue;
        changed = true;
        if (ids.isEmpty()) {
            lines.removeAt(i);
            --i;
        } else {
            // The original key spelling is kept, but the values are rewritten trimmed and
            // ';'-terminated.
            lines[i] = entryLine(key, ids);
        }
    }
    // When nothing matched, the input is returned byte for byte, which lets updateDefaults skip
    // the write.
    return changed ? lines.join(u'\n') : Text;
}

// Several matching lines, even in repeated sections, add their ids in file order.
QStringList DefaultApplications(const QString& Text, const QString& Type)
{
    QStringList r;
    bool inSection = false;
    for (const QString& line : splitLines(Text)) {
        if (isHeader(line)) {
            inSection = isSection(line, defaultSection);
            continue;
        }
        const QString key = keyOf(line);
        if (inSection && !key.isEmpty() && key.compare(Type, Qt::CaseInsensitive) == 0)
            r << valuesOf(line);
    }
    return r;
}

QStringList DefaultApplications(const QString& Type)
{
    QStringList errors;
    QString text;
    // Read errors are dropped, so a missing or unreadable file gives an empty list.
    readText(MimeAppsFileName(), text, errors);
    return DefaultApplications(text, Type);
}

bool UpdateMimeDatabase(const QString& Dir, QString& Error)
{
    Error.clear();
    const QString program = QStandardPaths::findExecutable(QStringLiteral("update-mime-database"));
    // A system without the tool counts as success, with Error left empty.
    if (program.isEmpty())
        return true;
    // Started with the folder's name as its bytes (a QProcess would hand on
    // a look-alike); what it says is kept in a file without a name.
    const TOwnedFd out(::memfd_create("update-mime-database", MFD_CLOEXEC));
    TaskProcess::TChild child;
    // By its name: the start looks it up in PATH by the bytes of the folders.
    if (const int e = child.Start({ QStringLiteral("update-mime-database"), Dir }, QString(), {}, out.get())) {
        Error = program + QStringLiteral(": ") + errorText(e);
        return false;
    }
    int code = 0;
    // Waits at most 60000 ms. After the kill, the second, unlimited wait reaps the child so no
    // zombie remains.
    if (!child.Wait(60000, code)) {
        child.SignalGroup(SIGKILL);
        child.Wait(-1, code);
        Error = program + QStringLiteral(": ") + QStringLiteral("did not end within a minute");
        return false;
    }
    if (code != 0) {
        QByteArray said;
        if (out.get() >= 0) {
            char buf[4096];
            ssize_t n;
            // pread counts from the start of the file, so the child's writes, which moved the
            // shared offset to the end, need no seek back. Reading stops once at least 64 KiB is
            // kept.
            while ((n = ::pread(out.get(), buf, sizeof buf, off_t(said.size()))) > 0 && said.size() < 65536)
                said.append(buf, n);
        }
        const QString text = QString::fromLocal8Bit(said).trimmed();
        // The exit code is reported only when the tool printed nothing.
        Error = program + QStringLiteral(": ")
            + (text.isEmpty() ? QStringLiteral("exit code %1").arg(code) : text);
        return false;
    }
    return true;
}

bool Register(const TFileAssociation& A, QStringList& Errors)
{
    // Comparing against the list's size on entry lets callers pass a list that already holds
    // lines.
    const int before = Errors.size();
    writeFile(DesktopFileName(A), DesktopEntryText(A), Errors);
    // The database is rebuilt only after the package was written, since a rebuild without it would
    // change nothing.
    if (!A.NewTypes.isEmpty() && writeFile(PackageFileName(A), MimePackageXml(A), Errors))
        updateDatabase(Errors);
    updateDefaults(A, true, Errors);
    return Errors.size() == before;
}

bool Unregister(const TFileAssociation& A, QStringList& Errors)
{
    const int before = Errors.size();
    removeFile(DesktopFileName(A), Errors);
    const QString package = PackageFileName(A);
    // The rebuild runs only when a package existed and was removed; otherwise the database still
    // matches.
    if (EntryExists(package) && removeFile(package, Errors))
        updateDatabase(Errors);
    updateDefaults(A, false, Errors);
    return Errors.size() == before;
}

} // namespace MimeAssoc
