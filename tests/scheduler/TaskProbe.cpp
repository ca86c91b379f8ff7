// lvtaskprobe: the program the runner tests schedule. It records how it was
// started and then does what its options say:
//   --log FILE       append one line: the arguments, the working folder and
//                    LV_TASK_LOGON
//   --started FILE   create FILE once it runs
//   --wait FILE      wait (at most 60 s) until FILE exists
//   --sleep MS       sleep
//   --survivor FILE  start a child without waiting for it; the child writes
//                    FILE a moment after this program has ended
//   --say TEXT       print TEXT and a line end on standard output
//   --complain TEXT  the same on standard error
//   --spew N         print N bytes of numbered lines on standard output
//   --runtime FILE   write XDG_RUNTIME_DIR as it got it into FILE
//   --env FILE       write its whole environment into FILE, a line each
//   --exit N         end with exit code N
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

bool exists(const char* file)
{
    return access(file, F_OK) == 0;
}

void touch(const char* file)
{
    if (FILE* f = std::fopen(file, "a"))
        std::fclose(f);
}

} // namespace

int main(int argc, char** argv)
{
    int code = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        const char* value = argv[i + 1];
        if (opt == "--log") {
            std::string line;
            for (int j = 1; j < argc; ++j)
                line += std::string(j > 1 ? " " : "") + argv[j];
            char cwd[4096] = "";
            if (!getcwd(cwd, sizeof cwd))
                cwd[0] = 0;
            const char* logon = std::getenv("LV_TASK_LOGON");
            if (FILE* f = std::fopen(value, "a")) {
                std::fprintf(f, "%s|cwd=%s|logon=%s\n", line.c_str(), cwd, logon ? logon : "");
                std::fclose(f);
            }
        } else if (opt == "--started")
            touch(value);
        else if (opt == "--wait") {
            for (int n = 0; n < 6000 && !exists(value); ++n)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } else if (opt == "--say") {
            std::printf("%s\n", value);
            std::fflush(stdout);
        } else if (opt == "--complain")
            std::fprintf(stderr, "%s\n", value);
        else if (opt == "--spew") {
            long left = std::atol(value);
            for (long line = 0; left > 0; ++line) {
                char buf[32];
                const int n = std::snprintf(buf, sizeof buf, "line %08ld\n", line);
                std::fwrite(buf, 1, size_t(std::min<long>(n, left)), stdout);
                left -= n;
            }
            std::fflush(stdout);
        } else if (opt == "--sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(value)));
        else if (opt == "--survivor") {
            if (fork() == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                touch(value);
                _exit(0);
            }
        } else if (opt == "--runtime") {
            if (FILE* f = std::fopen(value, "w")) {
                const char* v = std::getenv("XDG_RUNTIME_DIR");
                std::fputs(v ? v : "(unset)", f);
                std::fclose(f);
            }
        } else if (opt == "--env") {
            if (FILE* f = std::fopen(value, "w")) {
                for (char** e = environ; *e; ++e) {
                    std::fputs(*e, f);
                    std::fputc('\n', f);
                }
                std::fclose(f);
            }
        } else if (opt == "--exit")
            code = std::atoi(value);
    }
    return code;
}
