/*
 * Keeps one temporary folder per process, created on first use and deleted at exit. Each input is
 * written there under its given name, and a worker's output subfolder is emptied and remade on
 * every call. A single decryption object for the seeds' password is created once and shared by all
 * inputs.
 */
#include "FuzzSupport.h"

#include "AesLib.h"
#include "FileUtils.h"

#include <QDir>
#include <QFile>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace {

const QString& folder()
{
    static const QString path = [] {
        QByteArray t = QDir::tempPath().toLocal8Bit() + "/lvfuzz-XXXXXX";
        // A failure to create the folder or write the file aborts the run, so no input is fuzzed
        // without its data on disk.
        if (!::mkdtemp(t.data()))
            std::abort();
        // Gone with the run that made it (libFuzzer ends with exit).
        static QByteArray made;
        made = t;
        std::atexit([] { DeleteDirectory(QString::fromLocal8Bit(made), true); });
        return QString::fromLocal8Bit(t);
    }();
    return path;
}

} // namespace

QString FuzzFile(const std::uint8_t* Data, std::size_t Size, const QString& Name)
{
    const QString path = folder() + u'/' + Name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || f.write(reinterpret_cast<const char*>(Data), static_cast<qint64>(Size))
            != static_cast<qint64>(Size))
        std::abort();
    return path;
}

QString FuzzOutputFolder()
{
    const QString out = folder() + QStringLiteral("/out");
    DeleteDirectory(out, true);
    QDir().mkpath(out);
    return out;
}

QByteArray FuzzPassword()
{
    return QByteArrayLiteral("fuzz");
}

TEncryption& FuzzDecryption()
{
    static TEncryption crypt(FuzzPassword(), PasswordKeyMode(FuzzPassword()), 0x10000);
    return crypt;
}
