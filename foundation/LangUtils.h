#pragma once
// Start-up language, the shared configuration file and the lookup of
// translated texts.
#include <QLocale>
#include <QString>
#include <QStringList>

#include <cstdint>

// Full path of the shared configuration file; set by InitTranslation.
extern QString CfgFile;
// Code of the active user-interface language (at most two letters); set by
// InitTranslation.
extern QString LangCode;

// The text domain of the running program's own texts: its program name.
QString DefaultTextDomain();

// A text of the program or of a shared unit: looked up in the default text
// domain, then in every domain added with AddTextDomain, first hit wins.
QString Tr(const char* MsgId);

// A text of one text domain ("dialogs", ...).
QString DTr(const char* Domain, const char* MsgId);
// The form of a text for the count N by the plural rule of the domain's
// catalog (untranslated: Singular for 1, else Plural).
QString DTrN(const char* Domain, const char* Singular, const char* Plural, unsigned long N);

// Adds a domain to those Tr searches (kept once, in the order added) and
// binds it to the catalogs in LocaleFolder().
void AddTextDomain(const QString& Domain);

// The folder the catalogs are read from: ProgramDataFolder("locale").
QString LocaleFolder();

// Switches the translated texts to the language Code (two letters), and
// dates, times and numbers to LanguageLocale(Code): QLocale() shows them as
// the texts around them read. Without a catalog the texts stay untranslated.
void UseLanguage(const QString& Code);

// The locale that dates, times, numbers and sizes of the language Code are
// shown in: the environment's locale where it speaks that language (the C
// locale counts as English), else the language in the environment's
// country where the two go together, else the language's main locale. An
// empty or unknown code gives the environment's locale. Environment stands
// for the environment's locale (QLocale::system()).
QLocale LanguageLocale(const QString& Code);
QLocale LanguageLocale(const QString& Code, const QLocale& Environment);

// Runs once, before the first window: sets CfgFile (CfgName in
// SettingsFolder; a relative folder lies below the application-data folder),
// adds Domains to the searched text domains and switches to the language of
// the command line ("lang"), else of the configuration file ("LangID" in
// [Language]), else of the system. The first form takes the parameters of
// the running process (without the program itself).
void InitTranslation(const QString& SettingsFolder, const QString& CfgName, const QStringList& Domains);
void InitTranslation(const QString& SettingsFolder, const QString& CfgName, const QStringList& Domains,
    const QStringList& Params);

// The language given by the option "lang" (only two letters a-z/A-Z count),
// else by "LangID" of the configuration file; '' when neither gives one.
// The options "ini" and "portable" move CfgFile. Options start with '-' (or
// "--"); a parameter starting with '/' is a path, never an option.
QString ReadCommandLineLanguage();
QString ReadCommandLineLanguage(const QStringList& Params);

// The two-letter code of the user's language from LANGUAGE, LC_ALL,
// LC_MESSAGES and LANG (the first one set, as gettext reads them); "en" for
// the C/POSIX locale or when none is set.
QString GetSystemLanguageCode();

// The ISO 639-1 code of a Windows language identifier's primary language;
// "en" for every primary language the table does not know.
QString LanguageIdToCode(std::uint16_t LangId);

// S with every %NAME% replaced by the environment variable's value ('' when
// it is not set); "%%" is removed and a single "%" stays.
QString ExpandEnvironmentNames(const QString& S);
