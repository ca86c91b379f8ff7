#pragma once
// One open file descriptor with one owner, closed when the owner goes, and
// reading from one until a buffer is full.
#include <cerrno>
#include <cstddef>
#include <unistd.h>

class TOwnedFd {
public:
    explicit TOwnedFd(int fd = -1)
        : FFd(fd)
    {
    }
    ~TOwnedFd()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    TOwnedFd(const TOwnedFd&) = delete;
    TOwnedFd& operator=(const TOwnedFd&) = delete;
    TOwnedFd(TOwnedFd&& Other) noexcept
        : FFd(Other.release())
    {
    }
    TOwnedFd& operator=(TOwnedFd&& Other) noexcept
    {
        if (this != &Other)
            reset(Other.release());
        return *this;
    }
    int get() const { return FFd; }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = FFd;
        FFd = -1;
        return fd;
    }
    void reset(int fd = -1)
    {
        if (FFd >= 0)
            ::close(FFd);
        FFd = fd;
    }
    // Closes now and reports the close's own error (delayed write errors).
    int close()
    {
        const int fd = release();
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int FFd;
};

// Reads Count bytes from Fd, fewer only at the end of the data, again after
// an interruption; Done receives the number read. 0 or the errno value.
inline int ReadAll(int Fd, void* Buffer, std::size_t Count, std::size_t& Done)
{
    auto* p = static_cast<char*>(Buffer);
    Done = 0;
    while (Done < Count) {
        const ssize_t n = ::read(Fd, p + Done, Count - Done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            break;
        Done += static_cast<std::size_t>(n);
    }
    return 0;
}
