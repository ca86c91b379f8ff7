// lvtaskrunner: starts the suite's scheduled tasks. The ticker calls it with
// --tick once a minute, the autostart entry with --logon, the task classes
// with --start to start one task now; a person's --run waits for the run
// and ends with the task's status.
//
// It runs every minute on every machine the suite is on, so a minute in which
// nothing can be due is answered here, without loading any library: the last
// full tick left in the ticker state when the next start falls due, the boot
// and suspended time it saw and the stamps of the store and the zone. While
// all of them still hold, and the environment is the one the last full tick
// recorded for a person's --run, the tick only moves the time of the last
// tick on. Anything else goes to lvtaskrunner-core beside this program.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ProcessIdentity.h"
#include "TickEnvironment.h"
#include "ZoneStamp.h"

namespace {

// The folders as the platform layer finds them (XdgDirs): the variable, else
// the default below the home folder.
std::string xdgFolder(const char* Variable, const char* Default)
{
    const char* v = std::getenv(Variable);
    if (v && *v == '/')
        return v;
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) + Default : std::string();
}

bool envNumber(const char* Name, long long& Value)
{
    const char* v = std::getenv(Name);
    if (!v || !*v)
        return false;
    Value = std::strtoll(v, nullptr, 10);
    return true;
}

std::string bootId()
{
    if (const char* v = std::getenv("LV_TASK_TEST_BOOT_ID"); v && *v)
        return v;
    return ProcessIdentity::BootId();
}

std::string field(const std::string& Text, const char* Key)
{
    const std::string k = std::string(Key) + "=";
    for (size_t at = 0; at < Text.size();) {
        const size_t end = Text.find('\n', at);
        const std::string line = Text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (line.compare(0, k.size(), k) == 0)
            return line.substr(k.size());
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return std::string();
}

// The ticks' environment on record (tick.environ) is this process's own: a
// variable added to the crontab or removed goes to the core, which records
// it that minute, not when a task next falls due.
bool environmentRecorded(const std::string& StateFolder)
{
    const std::string own = TaskEnvironment::Recorded();
    const int fd
        = ::open((StateFolder + "/tick.environ").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st { };
    std::string was(own.size() + 1, '\0');
    size_t got = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == off_t(own.size())) {
        ssize_t n;
        while (got < was.size() && (n = ::read(fd, &was[got], was.size() - got)) > 0)
            got += size_t(n);
    }
    ::close(fd);
    return got == own.size() && was.compare(0, got, own) == 0;
}

// True when this minute is answered: nothing can be due, nothing changed.
bool quietMinute()
{
    const std::string state = xdgFolder("XDG_STATE_HOME", "/.local/state");
    const std::string store = xdgFolder("XDG_DATA_HOME", "/.local/share");
    if (state.empty() || store.empty())
        return false;
    const int fd
        = ::open((state + "/lorvansafe/tasks/.ticker").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    bool quiet = false;
    struct stat st { };
    char buf[512];
    ssize_t n = 0;
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)
        && (n = ::pread(fd, buf, sizeof buf - 1, 0)) > 0) {
        const std::string text(buf, size_t(n));
        long long now = std::time(nullptr);
        envNumber("LV_TASK_TEST_NOW", now);
        timespec boot {};
        timespec mono {};
        clock_gettime(CLOCK_BOOTTIME, &boot);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        long long suspended = boot.tv_sec - mono.tv_sec;
        envNumber("LV_TASK_TEST_SUSPENDED", suspended);
        struct stat folder { };
        const std::string nextDue = field(text, "NextDue");
        const std::string stamp = field(text, "Store");
        const long long due = std::strtoll(nextDue.c_str(), nullptr, 10);
        // A due time further away than a full tick ever stores (one day, see
        // TaskRunner::MaxQuietSpan) is stale: a full tick looks again.
        quiet = !nextDue.empty() && !stamp.empty() && now >= st.st_mtim.tv_sec && now < due
            && static_cast<unsigned long long>(due) - static_cast<unsigned long long>(now) <= 86400
            && field(text, "BootId") == bootId() && field(text, "Zone") == TaskZone::ZoneStamp()
            && suspended <= std::strtoll(field(text, "Suspended").c_str(), nullptr, 10) + 1
            && ::stat((store + "/lorvansafe/tasks").c_str(), &folder) == 0
            // A store others could write to waits for a full tick, which
            // closes it before anything in it is run.
            && folder.st_uid == ::geteuid() && (folder.st_mode & 077) == 0
            && stamp == std::to_string(folder.st_mtim.tv_sec) + "." + std::to_string(folder.st_mtim.tv_nsec)
            && environmentRecorded(state + "/lorvansafe/tasks");
        if (quiet) {
            const timespec times[2] = { { time_t(now), 0 }, { time_t(now), 0 } };
            quiet = ::futimens(fd, times) == 0;
        }
    }
    ::close(fd);
    return quiet;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--tick") == 0 && quietMinute())
        return 0;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("lvtaskrunner");
        return 127;
    }
    std::string core(self, size_t(n));
    core = core.substr(0, core.rfind('/') + 1) + "lvtaskrunner-core";
    ::execv(core.c_str(), argv);
    std::fprintf(stderr, "lvtaskrunner: %s: %s\n", core.c_str(), std::strerror(errno));
    return 127;
}
