#include "ProcessSpawn.h"

#include <QDir>
#include <QFile>

#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace ProcessSpawn {

namespace {

// RAII owners of the spawn descriptions.
struct SpawnActions {
    posix_spawn_file_actions_t v;
    SpawnActions() { posix_spawn_file_actions_init(&v); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&v); }
};

struct SpawnAttr {
    posix_spawnattr_t v;
    SpawnAttr() { posix_spawnattr_init(&v); }
    ~SpawnAttr() { posix_spawnattr_destroy(&v); }
};

std::vector<char*> pointers(std::vector<QByteArray>& Bytes)
{
    std::vector<char*> p;
    for (QByteArray& b : Bytes)
        p.push_back(b.data());
    p.push_back(nullptr);
    return p;
}

} // namespace

int OpenPidFd(pid_t Pid)
{
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, Pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#else
    errno = ENOSYS;
#endif
    return -1;
}

int Start(const QStringList& Args, const TSpawnOptions& Options, pid_t& Pid, int& PidFd)
{
    Pid = 0;
    PidFd = -1;
    if (Args.isEmpty() || Args.first().isEmpty())
        return ENOENT;
    QString program = Args.first();
    const bool searchPath = !program.contains(u'/');
    if (!searchPath && !program.startsWith(u'/'))
        program = QDir::current().absoluteFilePath(program);

    std::vector<QByteArray> argBytes;
    argBytes.reserve(static_cast<size_t>(Args.size()));
    argBytes.push_back(QFile::encodeName(program));
    for (qsizetype i = 1; i < Args.size(); ++i)
        argBytes.push_back(Args[i].toLocal8Bit());
    std::vector<char*> argv = pointers(argBytes);

    // The caller's environment, unless something is to change in it.
    std::vector<QByteArray> envBytes;
    std::vector<char*> envp;
    char** env = environ;
    if (!Options.Env.isEmpty() || !Options.DropEnvPrefixes.isEmpty()) {
        QList<QByteArray> dropped;
        for (const QString& e : Options.Env) {
            envBytes.push_back(e.toLocal8Bit());
            dropped << envBytes.back().left(envBytes.back().indexOf('=') + 1);
        }
        for (const QString& p : Options.DropEnvPrefixes)
            dropped << p.toLocal8Bit();
        for (char** e = environ; *e; ++e) {
            const QByteArray entry(*e);
            bool keep = true;
            for (const QByteArray& d : dropped)
                keep = keep && !entry.startsWith(d);
            if (keep)
                envBytes.push_back(entry);
        }
        envp = pointers(envBytes);
        env = envp.data();
    }

    SpawnActions actions;
    posix_spawn_file_actions_addopen(&actions.v, 0, "/dev/null", O_RDONLY, 0);
    if (Options.OutputFd > 2) {
        posix_spawn_file_actions_adddup2(&actions.v, Options.OutputFd, 1);
        posix_spawn_file_actions_adddup2(&actions.v, Options.OutputFd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions.v, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions.v, 2, "/dev/null", O_WRONLY, 0);
    }
    // Descriptors of ours that were opened without close-on-exec stay here.
    posix_spawn_file_actions_addclosefrom_np(&actions.v, 3);
    const QByteArray dir = QFile::encodeName(Options.WorkDir);
    if (!Options.WorkDir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions.v, dir.constData());

    SpawnAttr attr;
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr.v, &none);
    posix_spawnattr_setsigdefault(&attr.v, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (Options.NewSession)
        flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attr.v, flags);

    const int err = searchPath ? posix_spawnp(&Pid, argv[0], &actions.v, &attr.v, argv.data(), env)
                               : posix_spawn(&Pid, argv[0], &actions.v, &attr.v, argv.data(), env);
    if (err != 0) {
        Pid = 0;
        return err;
    }
    PidFd = OpenPidFd(Pid);
    return 0;
}

} // namespace ProcessSpawn
