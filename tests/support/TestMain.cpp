// Runs the tests inside a QApplication so that widget tests and queued calls
// work. Every test program pins its surroundings itself, so a test gives the
// same result under ctest, run by hand or from a debugger: headless unless
// the environment names a platform, Berlin time (one zone with daylight
// saving), the C.UTF-8 locale and no language override.
#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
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
