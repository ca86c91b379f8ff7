// Runs the tests inside a QApplication so that widget tests and queued calls
// work. Every test program pins its surroundings itself, so a test gives the
// same result under ctest, run by hand or from a debugger, on any machine:
// headless (and without the caller's display) unless the environment names
// a platform, Berlin time (one zone with daylight saving), the C.UTF-8
// locale and no language override; a home, XDG folders and a runtime folder
// of the test program's own, so that what the machine or the caller has
// configured (a registry file in /etc/xdg, the user's settings, a run of the
// task runner) reaches no test that does not set it up. Temporary folders
// must keep extended attributes (the engine stores attributes and streams
// there): where the system's temporary file system has none, the tests use
// a folder beside the build instead.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QSettings>
#include <QTemporaryDir>

#include "StopSignals.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

extern char** environ;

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

constexpr const char* pinnedMark = "LV_TEST_ENVIRONMENT";

// Each test starts as a program does, with no stop signal received: the
// signals are the process's, and its tests raise them one after another
// (again on each --gtest_repeat).
class TForgetStopSignals : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { StopSignals::ForgetForTests(); }
};

// The caller's and the machine's settings, replaced by folders below Root.
// Headless: the caller's display is not the tests' either.
void pinEnvironment(const QString& Root, bool Headless)
{
    // Xlib finds the display's cookie in the home folder by default.
    if (!Headless && !qEnvironmentVariableIsSet("XAUTHORITY") && qEnvironmentVariableIsSet("HOME"))
        setenv("XAUTHORITY", (qgetenv("HOME") + "/.Xauthority").constData(), 1);
    const auto set = [](const char* Name, const QString& Folder) {
        QDir().mkpath(Folder);
        setenv(Name, QFile::encodeName(Folder).constData(), 1);
    };
    set("HOME", Root + QStringLiteral("/home"));
    set("XDG_CONFIG_HOME", Root + QStringLiteral("/home/.config"));
    set("XDG_DATA_HOME", Root + QStringLiteral("/home/.local/share"));
    set("XDG_CACHE_HOME", Root + QStringLiteral("/home/.cache"));
    set("XDG_STATE_HOME", Root + QStringLiteral("/home/.local/state"));
    // Empty: no registry file of the machine names a program.
    set("XDG_CONFIG_DIRS", Root + QStringLiteral("/etc-xdg"));
    set("XDG_RUNTIME_DIR", Root + QStringLiteral("/runtime"));
    QFile::setPermissions(Root + QStringLiteral("/runtime"),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // What the system has installed, not what the caller's session adds.
    setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
    // A test that needs a display starts one (Xvfb) and names it.
    if (Headless)
        for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY" })
            unsetenv(name);
    // Marks and switches of the suite that tests set where they need them.
    QList<QByteArray> suite;
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, "LV_", 3) == 0)
            suite << QByteArray(*e).left(QByteArray(*e).indexOf('='));
    for (const QByteArray& name : suite)
        unsetenv(name.constData());
    for (const char* name : { "GTK_THEME", "XDG_SESSION_ID", "QT_STYLE_OVERRIDE" })
        unsetenv(name);
    // A test program that a test runs (under another account, say) keeps
    // what that test set up.
    setenv(pinnedMark, QFile::encodeName(Root).constData(), 1);
}

} // namespace

int main(int argc, char** argv)
{
    const bool headless = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    if (headless)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    chooseTemporaryFolder();
    std::unique_ptr<QTemporaryDir> environmentRoot;
    if (qEnvironmentVariableIsEmpty(pinnedMark)) {
        environmentRoot
            = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/lvtest-env-XXXXXX"));
        if (!environmentRoot->isValid()) {
            std::fprintf(stderr, "no temporary folder for the tests' home: %s\n",
                environmentRoot->errorString().toLocal8Bit().constData());
            return 1;
        }
        pinEnvironment(environmentRoot->path(), headless);
    }
    // The toolkit keeps its own settings (the file dialogs' last folder) in
    // the configuration folder it saw first, for the whole process: that of
    // the first test's home, which is gone when a later test's dialog is
    // closed and writes them again. They stay in the test program's own.
    const QString qtConfig = QFile::decodeName(qgetenv(pinnedMark)) + QStringLiteral("/home/.config");
    for (const QSettings::Format format : { QSettings::NativeFormat, QSettings::IniFormat })
        QSettings::setPath(format, QSettings::UserScope, qtConfig);
    setenv("TZ", "Europe/Berlin", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    unsetenv("LANGUAGE");
    tzset();
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new TForgetStopSignals);
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    return RUN_ALL_TESTS();
}
