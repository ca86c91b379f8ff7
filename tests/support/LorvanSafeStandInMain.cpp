// The stand-in for the main backup program in tests: records how it was
// started (argument vector, working folder, environment, user id, open
// descriptors) as one
// JSON line appended to the file $LV_STANDIN_RECORD, waits
// $LV_STANDIN_DELAY_MS milliseconds and exits with $LV_STANDIN_EXIT.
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
    QJsonArray args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QJsonObject env;
    const QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    for (const QString& k : pe.keys())
        env.insert(k, pe.value(k));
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
    record.insert(QStringLiteral("cwd"), QDir::currentPath());
    record.insert(QStringLiteral("env"), env);
    record.insert(QStringLiteral("uid"), static_cast<qint64>(getuid()));
    const mode_t mask = umask(022);
    umask(mask);
    record.insert(QStringLiteral("umask"), static_cast<qint64>(mask));
    record.insert(QStringLiteral("pid"), static_cast<qint64>(getpid()));
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';

    if (const QByteArray file = setting("LV_STANDIN_RECORD", argv[0]); !file.isEmpty()) {
        const int fd = open(file.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return 125;
        // Runs that are not waited for may end at the same time.
        flock(fd, LOCK_EX);
        const bool written = write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
        close(fd);
        if (!written)
            return 125;
    }
    if (const QByteArray delay = setting("LV_STANDIN_DELAY_MS", argv[0]); !delay.isEmpty())
        std::this_thread::sleep_for(std::chrono::milliseconds(delay.toInt()));
    const QByteArray code = setting("LV_STANDIN_EXIT", argv[0]);
    return code.isEmpty() ? 0 : code.toInt();
}
