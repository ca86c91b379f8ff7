// The stand-in for the main backup program in tests: records how it was
// started (argument vector, working folder, environment, user id) as one
// JSON line appended to the file $LV_STANDIN_RECORD, waits
// $LV_STANDIN_DELAY_MS milliseconds and exits with $LV_STANDIN_EXIT.
#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    QJsonArray args;
    for (int i = 0; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    QJsonObject env;
    const QProcessEnvironment pe = QProcessEnvironment::systemEnvironment();
    for (const QString& k : pe.keys())
        env.insert(k, pe.value(k));
    QJsonObject record;
    record.insert(QStringLiteral("argv"), args);
    record.insert(QStringLiteral("cwd"), QDir::currentPath());
    record.insert(QStringLiteral("env"), env);
    record.insert(QStringLiteral("uid"), static_cast<qint64>(getuid()));
    record.insert(QStringLiteral("pid"), static_cast<qint64>(getpid()));
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';

    if (const char* file = std::getenv("LV_STANDIN_RECORD"); file && *file) {
        const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return 125;
        // Runs that are not waited for may end at the same time.
        flock(fd, LOCK_EX);
        const bool written = write(fd, line.constData(), static_cast<size_t>(line.size())) == line.size();
        close(fd);
        if (!written)
            return 125;
    }
    if (const char* delay = std::getenv("LV_STANDIN_DELAY_MS"); delay && *delay)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
    const char* code = std::getenv("LV_STANDIN_EXIT");
    return code && *code ? std::atoi(code) : 0;
}
