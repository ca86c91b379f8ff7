/*
 * Finds the INI file that stands for a root among the XDG configuration folders and reads one
 * value from it by section and name. ReadString takes the path from RootFile and passes it to
 * ReadFileString, which reads the whole file, decodes it by its byte-order mark and scans it line
 * by line.
 */
#include "RegistryIni.h"

#include "FileNames.h"
#include "SettingsFile.h"
#include "XdgDirs.h"

#include <QFileInfo>
#include <QStringDecoder>

const char* const RegistryIni::FileName = "lorvansafe-registry.ini";

namespace {

// The byte-order mark picks the decoding and is dropped. Text without one is taken as UTF-8.
QString decode(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xFE"))
        return QStringDecoder(QStringDecoder::Utf16LE).decode(bytes.mid(2));
    if (bytes.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(bytes.mid(2));
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    return QString::fromUtf8(bytes);
}

} // namespace

QString RegistryIni::RootFile(TRoot Root)
{
    QString dir;
    if (Root == rkCurrentUser) {
        dir = XdgDirs::ConfigHome();
    } else {
        // In order of preference, as for any configuration file: desktop
        // sessions put their own folder before /etc/xdg, which then still
        // holds the suite's file.
        const QStringList dirs = XdgDirs::ConfigDirs();
        for (const QString& d : dirs) {
            if (IsFileName(d + u'/' + QString::fromLatin1(FileName))) {
                dir = d;
                break;
            }
        }
        // When no folder holds the file, the first folder is named, so the path still points where
        // a machine file would go.
        if (dir.isEmpty() && !dirs.isEmpty())
            dir = dirs.first();
    }
    if (dir.isEmpty())
        return QString();
    return dir + u'/' + QString::fromLatin1(FileName);
}

QStringList RegistryIni::RootFiles(TRoot Root)
{
    if (Root == rkCurrentUser) {
        const QString file = RootFile(Root);
        return file.isEmpty() ? QStringList() : QStringList { file };
    }
    QStringList files;
    for (const QString& d : XdgDirs::ConfigDirs()) {
        const QString file = d + u'/' + QString::fromLatin1(FileName);
        // Anything at the name counts, so that a file that cannot be read is
        // named rather than passed by without a word.
        if (NameExists(file))
            files << file;
    }
    return files;
}

QString RegistryIni::ReadString(TRoot Root, const QString& Key, const QString& Name)
{
    const QString path = RootFile(Root);
    if (path.isEmpty())
        return QString();
    return ReadFileString(path, Key, Name);
}

QString RegistryIni::ReadFileString(const QString& File, const QString& Key, const QString& Name, int* Error)
{
    QByteArray bytes;
    const int e = SettingsFiles::Read(File, bytes);
    if (Error)
        *Error = e;
    // A read failure and a missing value both give an empty string; only Error tells them apart.
    if (e != 0)
        return QString();
    const QString text = decode(bytes);
    bool inKey = false;
    for (QString line : text.split(u'\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            // Each section header decides whether the lines after it belong to Key, so a later
            // header with the same name matches again.
            inKey = line.mid(1, line.size() - 2).trimmed().compare(Key, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inKey)
            continue;
        const qsizetype eq = line.indexOf(u'=');
        // The first matching name wins, and a line without '=' or starting with it is skipped:
        // "Path = /x" gives "/x".
        if (eq > 0 && line.left(eq).trimmed().compare(Name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1).trimmed();
    }
    return QString();
}
