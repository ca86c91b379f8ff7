#pragma once

// Naming a process in a record that another program reads later (a claim,
// the record of a move, the task runner's notes): its number, the time it
// started and the boot it ran in. Numbers are reused within a boot and
// start again at every boot; only the three together name one process, and
// a record whose owner no longer runs is a leftover. Header only and free
// of Qt: the every-minute runner, which loads no library, reads the boot id
// too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace ProcessIdentity {

namespace Detail {

// The whole of a small /proc file; '' when it cannot be read.
inline std::string readSmall(const char* Path)
{
    const int fd = ::open(Path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    char buf[1024];
    std::string text;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0 || text.size() > 16384)
            break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    return text;
}

// The fields of /proc/PID/stat after the command name, which may hold
// blanks and parentheses; '' when there is no such process.
inline std::string statTail(pid_t Pid)
{
    if (Pid <= 0)
        return std::string();
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(Pid));
    const std::string stat = readSmall(path);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 > stat.size() ? std::string() : stat.substr(close + 2);
}

} // namespace Detail

// The kernel's id of the running boot; '' when it cannot be read.
inline std::string BootId()
{
    std::string id = Detail::readSmall("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

// The start time of a process (clock ticks after boot), 0 when there is no
// such process.
inline std::int64_t StartTime(pid_t Pid)
{
    const std::string tail = Detail::statTail(Pid);
    // Field 22 of the line is the 20th after the name.
    size_t at = 0;
    for (int field = 0; field < 19; ++field) {
        at = tail.find(' ', at);
        if (at == std::string::npos)
            return 0;
        ++at;
    }
    return std::strtoll(tail.c_str() + at, nullptr, 10);
}

// The process that Pid and Start name has ended: it is gone, its number
// belongs to another process, or it is a zombie that no one has reaped yet.
inline bool HasEnded(pid_t Pid, std::int64_t Start)
{
    if (Start <= 0 || StartTime(Pid) != Start)
        return true;
    const std::string tail = Detail::statTail(Pid);
    return tail.empty() || tail[0] == 'Z' || tail[0] == 'X';
}

// A process as a record names it.
struct TOwner {
    std::int64_t Pid = 0;
    std::int64_t Start = 0;
    std::string Boot;

    static TOwner Of(pid_t Pid) { return TOwner { Pid, StartTime(Pid), BootId() }; }
    static TOwner Self() { return Of(::getpid()); }
    // All three given, the number a process number.
    bool Valid() const { return Pid > 0 && Pid <= 0x7FFFFFFF && Start > 0 && !Boot.empty(); }
    // Still running: this boot, and the process of that number started at
    // the recorded time and has not ended.
    bool Runs() const { return Valid() && Boot == BootId() && !HasEnded(pid_t(Pid), Start); }
};

} // namespace ProcessIdentity
