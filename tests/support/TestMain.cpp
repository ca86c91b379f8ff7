// Runs the tests inside a QApplication so that widget tests and queued calls
// work. Every test program pins its surroundings itself, so a test gives the
// same result under ctest, run by hand or from a debugger: headless unless
// the environment names a platform, Berlin time (one zone with daylight
// saving), the C.UTF-8 locale and no language override. Temporary folders
// must keep extended attributes (the engine stores attributes and streams
// there): where the system's temporary file system has none, the tests use
// a folder beside the build instead.
#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

bool keepsExtendedAttributes(const std::string& folder)
{
    std::string probe = folder + "/lvtest-xattr-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        return false;
    const bool ok = fsetxattr(fd, "user.lv.probe", "1", 1, 0) == 0;
    close(fd);
    unlink(probe.c_str());
    return ok;
}

void chooseTemporaryFolder()
{
    const char* tmp = getenv("TMPDIR");
    if (keepsExtendedAttributes(tmp && *tmp ? tmp : "/tmp"))
        return;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return;
    std::string folder(exe, static_cast<size_t>(n));
    folder = folder.substr(0, folder.rfind('/')) + "/../test-tmp";
    mkdir(folder.c_str(), 0700);
    char real[4096];
    if (realpath(folder.c_str(), real) && keepsExtendedAttributes(real))
        setenv("TMPDIR", real, 1);
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    chooseTemporaryFolder();
    setenv("TZ", "Europe/Berlin", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("LANGUAGE");
    tzset();
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
