/*
 * Tests how the program picks its language and configuration file and how that choice reaches
 * translations, locales and Qt's own texts. The cases cover the -lang, -portable and -ini options,
 * the LangID entry in the configuration file, InitTranslation, gettext catalogs, the locale chosen
 * for a language, the system language taken from the environment, numeric language ids, and %NAME%
 * expansion. LangStateGuard keeps CfgFile, LangCode and the LANGUAGE variable across a test. Tests
 * that switch languages end with UseLanguage(QString()) so the active language returns to the
 * environment's, because the guard does not cover that.
 */
#include "BuConsts.h"
#include "ExtSysUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "NumberUtils.h"
#include "TestSupport.h"

#include <QAbstractItemModel>
#include <QCalendarWidget>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDir>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps the start-up state a test changes: configuration file, language and
// the environment gettext reads.
class LangStateGuard {
public:
    // Copies the globals before the test changes them. The destructor writes CfgFile and LangCode
    // back, and FLanguage is built from the LANGUAGE value current at that moment.
    LangStateGuard()
        : FCfg(CfgFile)
        , FLang(LangCode)
        , FLanguage("LANGUAGE", qEnvironmentVariable("LANGUAGE"))
    {
    }
    ~LangStateGuard()
    {
        CfgFile = FCfg;
        LangCode = FLang;
    }

private:
    QString FCfg;
    QString FLang;
    ScopedEnv FLanguage;
};

} // namespace

TEST(LangUtils, CommandLineOptionsGiveLanguageAndConfigurationFile)
{
    const LangStateGuard guard;
    // This variable is used by the "-ini:%LV_TEST_CFG_DIR%/my.ini" case below.
    const ScopedEnv env("LV_TEST_CFG_DIR", QStringLiteral("/env/dir"));
    // Each case starts with CfgFile set to this value, so an expected cfg of start means the
    // options left the configuration path alone.
    const QString start = QStringLiteral("/home/u/.config/LorvanSafe6/Lorvansafe.cfg");
    // The "sub/../cfg" case is expected to resolve against this folder into an absolute path.
    const QString cwd = QDir::currentPath();
    // Option names ignore case, and a leading "--" works like "-". A language value of two or more
    // letters keeps its first two letters as written, so "deutsch" gives "de" and "DE" stays "DE".
    // A later -lang overrides an earlier one, and an empty one clears it.
    struct Case {
        QStringList params;
        QString code;
        // Any prefix of "portable", including the empty word, moves the file to PrgPath;
        // "-portable:x" does not. In portable mode -ini gives the file name with .cfg, in either
        // order. Otherwise only its folder counts, and a bare relative name changes nothing.
        QString cfg;
    } cases[] = {
        { {}, QString(), start },
        { { QStringLiteral("-l:de") }, QStringLiteral("de"), start },
        { { QStringLiteral("-LANG:de") }, QStringLiteral("de"), start },
        { { QStringLiteral("-lang:deutsch") }, QStringLiteral("de"), start },
        { { QStringLiteral("-lang:DE") }, QStringLiteral("DE"), start },
        { { QStringLiteral("--lang:de") }, QStringLiteral("de"), start },
        { { QStringLiteral("-:fr") }, QStringLiteral("fr"), start },
        { { QStringLiteral("-lang:de"), QStringLiteral("-lang:fr") }, QStringLiteral("fr"), start },
        { { QStringLiteral("-lang:de"), QStringLiteral("-lang:") }, QString(), start },
        // Only two letters may name a language.
        { { QStringLiteral("-lang:d") }, QString(), start },
        { { QStringLiteral("-lang:../../tmp") }, QString(), start },
        { { QStringLiteral("-lang:d/") }, QString(), start },
        // '/' starts a path, never an option.
        { { QStringLiteral("/lang:de"), QStringLiteral("/portable") }, QString(), start },
        { { QStringLiteral("/data/file.gz"), QStringLiteral("-lang:it") }, QStringLiteral("it"), start },
        // A lone "-" (the empty word) and any prefix of "portable".
        { { QStringLiteral("-") }, QString(), PrgPath + QStringLiteral("Lorvansafe.cfg") },
        { { QStringLiteral("-portable") }, QString(), PrgPath + QStringLiteral("Lorvansafe.cfg") },
        { { QStringLiteral("-portable:x") }, QString(), start },
        { { QStringLiteral("-portable"), QStringLiteral("-ini:my.ini") }, QString(),
            PrgPath + QStringLiteral("my.cfg") },
        { { QStringLiteral("-p"), QStringLiteral("-ini:cfg/my.ini") }, QString(),
            PrgPath + QStringLiteral("cfg/my.cfg") },
        { { QStringLiteral("-port"), QStringLiteral("-ini:/x/my.ini") }, QString(),
            QStringLiteral("/x/my.cfg") },
        { { QStringLiteral("-ini:/x/my.ini"), QStringLiteral("-portable") }, QString(),
            QStringLiteral("/x/my.cfg") },
        { { QStringLiteral("-portable"), QStringLiteral("-ini:noext") }, QString(),
            PrgPath + QStringLiteral("noext.cfg") },
        { { QStringLiteral("-ini:/x/my.ini") }, QString(), QStringLiteral("/x/Lorvansafe.cfg") },
        { { QStringLiteral("-ini:my.ini") }, QString(), start },
        { { QStringLiteral("-ini:/x/") }, QString(), QStringLiteral("/x/Lorvansafe.cfg") },
        { { QStringLiteral("-ini:rel/") }, QString(), QStringLiteral("rel/Lorvansafe.cfg") },
        { { QStringLiteral("-ini:sub/../cfg/my.ini") }, QString(),
            cwd + QStringLiteral("/cfg/Lorvansafe.cfg") },
        { { QStringLiteral("-ini:/a/"), QStringLiteral("-ini:/b/") }, QString(),
            QStringLiteral("/b/Lorvansafe.cfg") },
        { { QStringLiteral("-ini:%LV_TEST_CFG_DIR%/my.ini") }, QString(),
            QStringLiteral("/env/dir/Lorvansafe.cfg") },
        { { QStringLiteral("-ini:/x%y/my.ini") }, QString(), QStringLiteral("/x%y/Lorvansafe.cfg") },
    };
    // CfgFile is reset for every case because ReadCommandLineLanguage changes it as a side effect.
    for (const Case& c : cases) {
        CfgFile = start;
        EXPECT_EQ(ReadCommandLineLanguage(c.params), c.code) << c.params.join(u' ').toStdString();
        EXPECT_EQ(CfgFile, c.cfg) << c.params.join(u' ').toStdString();
    }
}

TEST(LangUtils, LanguageFromTheConfigurationFile)
{
    const LangStateGuard guard;
    QTemporaryDir dir;
    const QString cfg = dir.filePath(QStringLiteral("Lorvansafe.cfg"));
    struct Case {
        const char* langId;
        QStringList params;
        const char* code;
    } cases[] = {
        { "fr", {}, "fr" },
        { "french", {}, "fr" },
        { "pt", { QStringLiteral("-lang:de") }, "de" },
        { "x", {}, "" },
        { "../evil", {}, "" },
        { "", {}, "" },
    };
    for (const Case& c : cases) {
        // The file is UTF-16LE with CRLF line ends. "french" is cut to "fr", a -lang option beats
        // the file, and values that are too short or contain other characters give no code.
        ASSERT_TRUE(WriteFileBytes(cfg,
            Utf16LeBytes(QStringLiteral("[Language]\r\nLangID=") + QString::fromLatin1(c.langId) + "\r\n")));
        CfgFile = cfg;
        EXPECT_EQ(ReadCommandLineLanguage(c.params), QString::fromLatin1(c.code)) << c.langId;
    }
    // The file is looked for where "ini" moved it.
    CfgFile = QStringLiteral("/elsewhere/Lorvansafe.cfg");
    ASSERT_TRUE(WriteFileBytes(cfg, "[Language]\nLangID=es\n"));
    EXPECT_EQ(ReadCommandLineLanguage({ QStringLiteral("-ini:") + dir.path() + u'/' }), QStringLiteral("es"));
    CfgFile = dir.filePath(QStringLiteral("missing.cfg"));
    // A missing configuration file gives an empty code and no error.
    EXPECT_EQ(ReadCommandLineLanguage(QStringList()), QString());
}

TEST(LangUtils, InitTranslationSetsConfigurationFileAndLanguage)
{
    const LangStateGuard guard;
    TempHome home;
    // C.UTF-8 with an empty LANGUAGE makes the system language "en", as the GetSystemLanguageCode
    // cases show.
    const ScopedEnv all("LC_ALL", QStringLiteral("C.UTF-8"));
    const ScopedEnv language("LANGUAGE", QString());

    // The folder is placed under the app-data folder and the file name is appended to it.
    InitTranslation(
        QStringLiteral("LorvanSafe6/"), QStringLiteral("Lorvansafe.cfg"), { QStringLiteral("Units") }, {});
    EXPECT_EQ(CfgFile, home.path() + QStringLiteral("/.config/LorvanSafe6/Lorvansafe.cfg"));
    EXPECT_EQ(LangCode, QStringLiteral("en"));

    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral(".config/LorvanSafe6/Lorvansafe.cfg")),
        Utf16LeBytes(QStringLiteral("[Language]\r\nLangID=fr\r\n"))));
    // A folder given without a trailing slash reaches the same file, since the "fr" written there
    // is read back.
    InitTranslation(QStringLiteral("LorvanSafe6"), QStringLiteral("Lorvansafe.cfg"), {}, {});
    EXPECT_EQ(LangCode, QStringLiteral("fr"));

    // An absolute folder is used as given. An empty file name becomes PrgName plus ".cfg", and the
    // -lang option sets the language.
    InitTranslation(QStringLiteral("/abs/folder/"), QString(), {}, { QStringLiteral("-lang:it") });
    EXPECT_EQ(CfgFile, QStringLiteral("/abs/folder/test_foundation.cfg"));
    EXPECT_EQ(LangCode, QStringLiteral("it"));

    InitTranslation(QString(), QStringLiteral("x.cfg"), {}, { QStringLiteral("-portable") });
    EXPECT_EQ(CfgFile, PrgPath + QStringLiteral("x.cfg"));
    // Returns to the environment's language so later tests start from it.
    UseLanguage(QString());
}

TEST(LangUtils, GermanCatalogTranslatesTheUnitsTexts)
{
    const LangStateGuard guard;
    TempHome home;
    const ScopedEnv all("LC_ALL", QStringLiteral("C.UTF-8"));
    // Loads the "Units" catalog with German chosen on the command line.
    InitTranslation(QStringLiteral("LorvanSafe6/"), QStringLiteral("Lorvansafe.cfg"),
        { QStringLiteral("Units") }, { QStringLiteral("-lang:de") });
    EXPECT_EQ(LangCode, QStringLiteral("de"));
    // A string argument for %d makes TryFormat fail, and it returns the translated prefix followed
    // by the format.
    EXPECT_EQ(TryFormat(QStringLiteral("%d files"), { QStringLiteral("x") }),
        QStringLiteral("Formatfehler: %d files"));
    // 99999 is 0x1869F, shown padded to eight hex digits after the translated label.
    EXPECT_EQ(SystemErrorMessage(99999), QStringLiteral("Fehlercode = 0x0001869F"));
    // A language without a catalog leaves the texts untranslated.
    UseLanguage(QStringLiteral("fr"));
    EXPECT_EQ(TryFormat(QStringLiteral("%d"), { QStringLiteral("x") }), QStringLiteral("Format error: %d"));
    UseLanguage(QStringLiteral("de"));
    EXPECT_EQ(TryFormat(QStringLiteral("%d"), { QStringLiteral("x") }), QStringLiteral("Formatfehler: %d"));
    UseLanguage(QString());
    EXPECT_EQ(TryFormat(QStringLiteral("%d"), { QStringLiteral("x") }), QStringLiteral("Format error: %d"));
}

// Dates and numbers are shown in the program's language: the locale of the
// environment where it speaks that language, else the language in the
// environment's country, else the language's main locale.
TEST(LangUtils, TheLocaleOfALanguage)
{
    // The environment locale is passed in rather than read, so each case is independent of the
    // machine. Codes match without regard to case. An empty, unknown or non-letter code falls back
    // to the environment locale itself.
    struct Case {
        const char* code;
        QLocale environment;
        const char* locale;
    } cases[] = {
        { "de", QLocale::c(), "de_DE" },
        { "DE", QLocale::c(), "de_DE" },
        { "de", QLocale(QLocale::German, QLocale::Austria), "de_AT" },
        { "de", QLocale(QLocale::English, QLocale::UnitedStates), "de_DE" },
        { "de", QLocale(QLocale::French, QLocale::Switzerland), "de_CH" },
        // The C locale writes English: a bare environment keeps it.
        { "en", QLocale::c(), "C" },
        { "en", QLocale(QLocale::English, QLocale::UnitedKingdom), "en_GB" },
        { "en", QLocale(QLocale::German, QLocale::Germany), "en_DE" },
        // No French of Britain: the main French.
        { "fr", QLocale(QLocale::English, QLocale::UnitedKingdom), "fr_FR" },
        { "", QLocale(QLocale::German, QLocale::Germany), "de_DE" },
        { "xx", QLocale(QLocale::German, QLocale::Germany), "de_DE" },
        { "../", QLocale(QLocale::German, QLocale::Germany), "de_DE" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageLocale(QString::fromLatin1(c.code), c.environment).name(), QLatin1String(c.locale))
            << c.code << " in " << c.environment.name().toStdString();
}

// A German program in a bare environment shows German month and day names,
// decimal commas and the German date, in its fields and calendars too; back
// in English the environment's own.
TEST(LangUtils, DatesAndNumbersFollowTheProgramsLanguage)
{
    const LangStateGuard guard;
    const ScopedEnv all("LC_ALL", QStringLiteral("C.UTF-8"));
    // 13 December 2026 is used so the day and month cannot be confused in the numeric date.
    const QDate day(2026, 12, 13);
    // New widgets are built on each call so they pick up the default locale active at that moment.
    const auto shown = [&] {
        QDateEdit field;
        field.setDisplayFormat(DateFieldFormat());
        field.setDate(day);
        QCalendarWidget calendar;
        calendar.setSelectedDate(day);
        // These are the object names Qt gives the calendar's month button and day grid. Either may
        // be missing, which the null checks allow for.
        const auto* month = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
        const auto* days = calendar.findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
        QStringList header;
        if (days)
            for (int c = 0; c < days->model()->columnCount(); ++c)
                if (const QString d = days->model()->index(0, c).data().toString(); !d.isEmpty())
                    header << d;
        std::vector<std::string> texts;
        // 2836 bytes is 2836 / 1024 ≈ 2.77 KiB. 78710 << 20 bytes is 78710 MiB, and 78710 / 1024 ≈
        // 76.87 GiB. Only the decimal separator differs between the two languages.
        for (const QString& t : { field.text(), month ? month->text() : QString(), header.join(u' '),
                 LocaleDateText(day), SizeToStr(2836), SizeToStr(std::int64_t(78710) << 20) })
            texts.push_back(t.toStdString());
        return texts;
    };
    UseLanguage(QStringLiteral("de"));
    // The numeric date texts are the same in both languages under this environment; the names and
    // decimal separators change.
    const std::vector<std::string> de { "13.12.2026", "Dezember", "Mo. Di. Mi. Do. Fr. Sa. So.", "13.12.2026",
        "2,77 KiB", "76,87 GiB" };
    EXPECT_EQ(shown(), de);

    UseLanguage(QStringLiteral("en"));
    const std::vector<std::string> en { "13.12.2026", "December", "Mon Tue Wed Thu Fri Sat Sun", "13.12.2026",
        "2.77 KiB", "76.87 GiB" };
    EXPECT_EQ(shown(), en);
    UseLanguage(QString());
    // Clearing the language must return the default locale to the system one.
    EXPECT_EQ(QLocale(), QLocale::system());
}

// LANGUAGE wins first, using its entry before ':', then LC_ALL, LC_MESSAGES and LANG. The first
// non-empty one decides. C, POSIX and C.UTF-8 mean "en" even when a later variable names another
// language. Codes are lowercased, so "PT_br" gives "pt", and all four empty gives "en".
TEST(LangUtils, GetSystemLanguageCode)
{
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* code;
    } cases[] = {
        { "de:en", "fr_FR.UTF-8", "", "", "de" },
        { "", "fr_FR.UTF-8", "it_IT", "es_ES", "fr" },
        { "", "", "it_IT.UTF-8", "es_ES", "it" },
        { "", "", "", "es_ES.UTF-8", "es" },
        { "", "", "", "", "en" },
        { "", "C", "de_DE", "", "en" },
        { "", "POSIX", "", "", "en" },
        { "", "C.UTF-8", "", "de_DE", "en" },
        { "", "", "", "PT_br", "pt" },
    };
    for (const Case& c : cases) {
        // All four variables are set in every case so that no value carries over from the previous
        // case.
        const ScopedEnv a("LANGUAGE", QString::fromLatin1(c.language));
        const ScopedEnv b("LC_ALL", QString::fromLatin1(c.lcAll));
        const ScopedEnv m("LC_MESSAGES", QString::fromLatin1(c.lcMessages));
        const ScopedEnv d("LANG", QString::fromLatin1(c.lang));
        EXPECT_EQ(GetSystemLanguageCode(), QString::fromLatin1(c.code))
            << c.language << "|" << c.lcAll << "|" << c.lcMessages << "|" << c.lang;
    }
}

TEST(LangUtils, LanguageIdToCode)
{
    struct Case {
        std::uint16_t id;
        const char* code;
    } cases[] = {
        { 0x0407, "de" },
        { 0x0409, "en" },
        { 0x0809, "en" },
        { 0x040C, "fr" },
        { 0x0C0A, "es" },
        { 0x0416, "pt" },
        { 0x0804, "zh" },
        { 0x0411, "ja" },
        { 0x0419, "ru" },
        { 146, "ku" },
        { 1, "ar" },
        { 13, "en" },
        { 40, "en" },
        { 44, "en" },
        { 45, "en" },
        { 46, "en" },
        { 0, "en" },
        { 0xFFFF, "en" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(LanguageIdToCode(c.id), QString::fromLatin1(c.code)) << c.id;
    // The table has 82 entries; "en" is one of them.
    int known = 0;
    // Every value below 0x400 that does not map to "en" is counted. A table of 82 entries, one of
    // which is "en", therefore leaves 81.
    for (int primary = 0; primary < 0x400; ++primary)
        if (LanguageIdToCode(static_cast<std::uint16_t>(primary)) != QLatin1String("en"))
            ++known;
    EXPECT_EQ(known, 81);
}

TEST(LangUtils, ExpandEnvironmentNames)
{
    const ScopedEnv a("LV_TEST_A", QStringLiteral("/data"));
    const ScopedEnv b("LV_TEST_B", QStringLiteral("x%LV_TEST_A%"));
    // The variable is given an empty value, and its %NAME% expands to nothing.
    const ScopedEnv unset("LV_TEST_UNSET", QString());
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        { "%LV_TEST_A%/my.ini", "/data/my.ini" },
        { "%LV_TEST_A%-%lv_test_a%", "/data-/data" }, // every spelling of the first name found
        { "a%%b", "ab" },
        { "50%", "50%" },
        { "%LV_TEST_A", "%LV_TEST_A" },
        { "%LV_TEST_UNSET%x", "x" },
        { "%LV_TEST_B%", "x%LV_TEST_A%" }, // values are not expanded again
        { "no names", "no names" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExpandEnvironmentNames(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// Qt's own texts (file dialogs, standard buttons) follow the language the
// suite's catalogs use.
TEST(LangUtils, QtTextsFollowTheChosenLanguage)
{
    const LangStateGuard guard;
    UseLanguage(QStringLiteral("de"));
    // These are the contexts Qt uses for its standard button and file dialog texts, so they check
    // that Qt's catalog follows UseLanguage.
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Abbrechen"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Suchen in:"));
    UseLanguage(QStringLiteral("en"));
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    UseLanguage(QString());
}
