// The stand-in for the main backup program in tests: records how it was
// started (argument vector and environment, also as bytes, working folder,
// user id, process and session numbers, open descriptors) as one
// JSON line appended to the file $LV_STANDIN_RECORD, waits
// $LV_STANDIN_DELAY_MS milliseconds, adds its process number as a line to
// $LV_STANDIN_RECORD.ends (it ran to its end) and exits with
// $LV_STANDIN_EXIT. With $LV_STANDIN_IGNORE_TERM=1 it ignores SIGTERM.
// Started with a clean environment (under another account), it takes the
// three values from the file "standin.conf" beside the name it was started
// by, one NAME=value a line.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray setting(const char* Name, const char* Argv0)
{
    if (const char* v = std::getenv(Name); v && *v)
        return QByteArray(v);
    QString conf = QString::fromLocal8Bit(Argv0);
    conf = conf.left(conf.lastIndexOf(u'/') + 1) + QStringLiteral("standin.conf");
    QFile f(conf);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray prefix = QByteArray(Name) + '=';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size());
    return QByteArray();
}

} // namespace

int main(int argc, char** argv)
{
    // A backup program that goes on when asked to stop; before its start is
    // recorded, so a test that saw the record knows it holds.
    if (setting("LV_STANDIN_IGNORE_TERM", argv[0]) == "1")
        signal(SIGTERM, SIG_IGN);
    // Each also as its bytes, in hex: a byte that is not UTF-8 and the
    // U+FFFD a look-alike holds in its place read alike as text.
    QJsonArray args;
    QJsonArray argBytes;
    for (int i = 0; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
        argBytes.append(QString::fromLatin1(QByteArray(argv[i]).toHex()));
    }
    QJsonObject env;
    const QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    for (const QString& k : pe.keys())
        env.insert(k, pe.value(k));
    QJsonArray envBytes;
    for (char** e = environ; *e; ++e)
        envBytes.append(QString::fromLatin1(QByteArray(*e).toHex()));
    // The descriptors it was given (the listing's own left out).
    QJsonArray fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' && std::atoi(e->d_name) != dirfd(d))
                fds.append(std::atoi(e->d_name));
        closedir(d);
    }
    QJsonObject record;
    record.insert(QStringLiteral("fds"), fds);
    record.insert(QStringLiteral("argv"), args);
    record.insert(QStringLiteral("argvBytes"), argBytes);
    record.insert(QStringLiteral("envBytes"), envBytes);
    record.insert(QStringLiteral("cwd"), QDir::currentPath());
    record.insert(QStringLiteral("env"), env);
    record.insert(QStringLiteral("uid"), static_cast<qint64>(getuid()));
    const mode_t mask = umask(022);
    umask(mask);
    record.insert(QStringLiteral("umask"), static_cast<qint64>(mask));
    record.insert(QStringLiteral("pid"), static_cast<qint64>(getpid()));
    record.insert(QStringLiteral("sid"), static_cast<qint64>(getsid(0)));
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';

    // Runs that are not waited for may end at the same time.
    const auto append = [](const QByteArray& File, const QByteArray& Line) {
        const int fd = open(File.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        flock(fd, LOCK_EX);
        const bool written = write(fd, Line.constData(), static_cast<size_t>(Line.size())) == Line.size();
        close(fd);
        return written;
    };
    const QByteArray file = setting("LV_STANDIN_RECORD", argv[0]);
    if (!file.isEmpty() && !append(file, line))
        return 125;
    if (const QByteArray delay = setting("LV_STANDIN_DELAY_MS", argv[0]); !delay.isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay.toInt()));
    // Only tests that look for it need the end's record; its exit code
    // stays the one asked for.
    if (!file.isEmpty())
        append(file + ".ends", QByteArray::number(static_cast<qint64>(getpid())) + '\n');
    const QByteArray code = setting("LV_STANDIN_EXIT", argv[0]);
    return code.isEmpty() ? 0 : code.toInt();
}
