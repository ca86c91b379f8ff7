/*
 * Connects the program to its gettext catalogs and to Qt's own translations. InitTranslation first
 * names the settings file (CfgFile), then lets the command line move that file and choose the
 * language, else the file's [Language] LangID, else the environment; UseLanguage then puts the
 * code into force through LANGUAGE, the messages locale, gettext's cache, Qt's translator and the
 * default QLocale. Lookups bind each domain once and restore the messages locale before calling
 * gettext. The domain lists and languageSet are shared and guarded by domainLock.
 */
#include "LangUtils.h"

#include "CommandLine.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "StringUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QMutex>
#include <QTranslator>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <libintl.h>

QString CfgFile;
QString LangCode;

namespace {

// Guards the domain lists, languageSet and the locale changes; the gettext lookups themselves run
// outside it.
QMutex domainLock;
QStringList searchDomains;
// Domains already handed to bindtextdomain, so each is bound once per process.
QStringList boundDomains;
bool languageSet = false;
// Qt's own texts (file dialogs, standard buttons, context menus) come from
// its translations, not from the suite's catalogs.
QTranslator* qtTranslator = nullptr;

void useQtTranslation(const QString& code)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    // The old translator goes before a new one is tried, so a switch to English or a failed load
    // leaves Qt's texts untranslated instead of in the former language.
    if (qtTranslator != nullptr) {
        QCoreApplication::removeTranslator(qtTranslator);
        delete qtTranslator;
        qtTranslator = nullptr;
    }
    if (code.isEmpty() || code.startsWith(QLatin1String("en")))
        return;
    // The unique_ptr deletes the translator when loading fails; after release its deletion is done
    // here on the next call.
    auto translator = std::make_unique<QTranslator>(app);
    // "de_AT" falls back to "qtbase_de" by itself.
    if (!translator->load(
            QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return;
    qtTranslator = translator.release();
    QCoreApplication::installTranslator(qtTranslator);
}

void bindDomain(const QString& domain)
{
    if (boundDomains.contains(domain))
        return;
    const QByteArray d = domain.toUtf8();
    // Catalogs are looked up in the locale data folder as file-name bytes; the codeset makes
    // dgettext return UTF-8, which fromUtf8 below relies on.
    bindtextdomain(d.constData(), EncodeFileName(LocaleFolder()).constData());
    bind_textdomain_codeset(d.constData(), "UTF-8");
    boundDomains << domain;
}

// GNU gettext ignores LANGUAGE while the messages locale is "C" or "POSIX";
// "C.UTF-8" keeps the untranslated texts but lets LANGUAGE choose a catalog.
// Qt may set the locale again after the language was chosen, so this runs
// before every lookup once a language is in force.
void ensureMessagesLocale()
{
    const char* current = std::setlocale(LC_MESSAGES, nullptr);
    if (current == nullptr || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
}

bool isAsciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Only two letters may name a language: the code becomes part of the path
// gettext opens, so nothing else from the command line or a file may reach it.
QString languageFrom(const QString& value)
{
    const QString code = value.left(2);
    // Examples: "de_AT.UTF-8" gives "de", "d" or "1x" gives "". Letter case is kept as given.
    return code.size() == 2 && isAsciiLetter(code[0]) && isAsciiLetter(code[1]) ? code : QString();
}

// The process's own command line: the toolkit is handed only the program,
// so its idea of the arguments is not the program's.
QStringList processParams()
{
    QStringList args;
    QFile f(QStringLiteral("/proc/self/cmdline"));
    // The file holds the arguments separated and ended by NUL bytes, so the split leaves an empty
    // last item, removed below; the first item is the program itself. An unreadable file gives no
    // arguments.
    if (f.open(QIODevice::ReadOnly))
        for (const QByteArray& a : f.readAll().split('\0'))
            args << DecodeFileName(a); // byte for byte, as a path must be
    if (!args.isEmpty() && args.last().isEmpty())
        args.removeLast();
    if (!args.isEmpty())
        args.removeFirst();
    return args;
}

QString withSlash(const QString& folder)
{
    return folder.endsWith(u'/') ? folder : folder + u'/';
}

QString fileNamePart(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// The folder part with its trailing '/', '' for a bare name.
QString folderPart(const QString& path)
{
    // Examples: "/a/b.cfg" gives "/a/", "b.cfg" gives "".
    return path.left(path.lastIndexOf(u'/') + 1);
}

QString changeExt(const QString& name, const QString& ext)
{
    // Examples: "x.ini" gives "x.cfg", "x" gives "x.cfg".
    const int dot = name.lastIndexOf(u'.');
    return (dot < 0 ? name : name.left(dot)) + ext;
}

} // namespace

QString DefaultTextDomain()
{
    return PrgName;
}

QString LocaleFolder()
{
    return ProgramDataFolder(QStringLiteral("locale"));
}

void AddTextDomain(const QString& Domain)
{
    QMutexLocker guard(&domainLock);
    // Domains are searched after the default domain in the order first added; a repeated one is
    // not added again.
    bindDomain(Domain);
    if (!searchDomains.contains(Domain))
        searchDomains << Domain;
}

QString DTr(const char* Domain, const char* MsgId)
{
    {
        // Binding and the locale check happen under the lock before the lookup, so a domain is
        // bound before gettext first reads it.
        QMutexLocker guard(&domainLock);
        bindDomain(QString::fromUtf8(Domain));
        if (languageSet)
            ensureMessagesLocale();
    }
    return QString::fromUtf8(dgettext(Domain, MsgId));
}

QString DTrN(const char* Domain, const char* Singular, const char* Plural, unsigned long N)
{
    {
        QMutexLocker guard(&domainLock);
        bindDomain(QString::fromUtf8(Domain));
        if (languageSet)
            ensureMessagesLocale();
    }
    return QString::fromUtf8(dngettext(Domain, Singular, Plural, N));
}

QString Tr(const char* MsgId)
{
    QStringList domains;
    {
        QMutexLocker guard(&domainLock);
        const QString def = DefaultTextDomain();
        bindDomain(def);
        domains << def << searchDomains;
        if (languageSet)
            ensureMessagesLocale();
    }
    // dgettext returns its own MsgId pointer when a domain has no translation, so comparing
    // pointers tells a hit; the first domain that has one wins, else the untranslated text is
    // returned.
    for (const QString& d : domains) {
        const char* t = dgettext(d.toUtf8().constData(), MsgId);
        if (t != MsgId)
            return QString::fromUtf8(t);
    }
    return QString::fromUtf8(MsgId);
}

void UseLanguage(const QString& Code)
{
    const QString code = languageFrom(Code);
    QMutexLocker guard(&domainLock);
    // Take the locale of the environment as Qt does, but leave the number
    // format where it is: parsing and printing of numbers rely on it.
    const QByteArray numeric = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, numeric.constData());
    ensureMessagesLocale();
    // An empty code (none given, or not two letters) removes LANGUAGE, so the environment's locale
    // picks the catalog.
    if (code.isEmpty())
        unsetenv("LANGUAGE");
    else
        setenv("LANGUAGE", code.toLatin1().constData(), 1);
    languageSet = true;
    // Setting the text domain again tells gettext to drop what it has cached.
    textdomain(textdomain(nullptr));
    useQtTranslation(code);
    // Widgets made from now on (date fields, calendars) take it as theirs.
    QLocale::setDefault(LanguageLocale(code));
}

QLocale LanguageLocale(const QString& Code)
{
    return LanguageLocale(Code, QLocale::system());
}

QLocale LanguageLocale(const QString& Code, const QLocale& Environment)
{
    const QString code = languageFrom(Code).toLower();
    const QLocale::Language language = code.isEmpty() ? QLocale::AnyLanguage : QLocale::codeToLanguage(code);
    // An empty or unknown code keeps the environment's locale unchanged.
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return Environment;
    // The C locale writes English.
    if (Environment.language() == language
        || (Environment.language() == QLocale::C && language == QLocale::English))
        return Environment;
    // Example: Environment de_AT and code "fr" first tries French in Austria; if Qt has no such
    // locale, it returns French with its default territory.
    const QLocale here(language, Environment.territory());
    if (here.language() == language && here.territory() == Environment.territory())
        return here;
    return QLocale(language);
}

QString GetSystemLanguageCode()
{
    // The first variable that is set decides, the later ones are not read: "C", "POSIX" and "C.*"
    // give "en", "de:en" or "de_DE.UTF-8" give "de", and a value not starting with two letters
    // gives "en".
    for (const char* name : { "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG" }) {
        const QString value = QString::fromLocal8Bit(qgetenv(name));
        if (value.isEmpty())
            continue;
        if (value == QLatin1String("C") || value == QLatin1String("POSIX")
            || value.startsWith(QLatin1String("C.")))
            return QStringLiteral("en");
        const QString code = languageFrom(value);
        return code.isEmpty() ? QStringLiteral("en") : code.toLower();
    }
    return QStringLiteral("en");
}

QString LanguageIdToCode(std::uint16_t LangId)
{
    struct Entry {
        std::uint16_t primary;
        const char* code;
    };
    static const Entry table[] = {
        { 1, "ar" },
        { 2, "bg" },
        { 3, "ca" },
        { 4, "zh" },
        { 5, "cs" },
        { 6, "da" },
        { 7, "de" },
        { 8, "el" },
        { 9, "en" },
        { 10, "es" },
        { 11, "fi" },
        { 12, "fr" },
        { 14, "hu" },
        { 15, "is" },
        { 16, "it" },
        { 17, "ja" },
        { 18, "ko" },
        { 19, "nl" },
        { 20, "no" },
        { 21, "pl" },
        { 22, "pt" },
        { 23, "rm" },
        { 24, "ro" },
        { 25, "ru" },
        { 26, "hr" },
        { 27, "sk" },
        { 28, "sq" },
        { 29, "sv" },
        { 30, "th" },
        { 31, "tr" },
        { 32, "ur" },
        { 33, "id" },
        { 34, "uk" },
        { 35, "be" },
        { 36, "sl" },
        { 37, "et" },
        { 38, "lv" },
        { 39, "lt" },
        { 41, "fa" },
        { 42, "vi" },
        { 43, "hy" },
        { 47, "mk" },
        { 48, "st" },
        { 51, "ve" },
        { 52, "xh" },
        { 53, "zu" },
        { 54, "af" },
        { 55, "ka" },
        { 56, "fo" },
        { 57, "hi" },
        { 58, "mt" },
        { 59, "se" },
        { 60, "ga" },
        { 63, "kk" },
        { 64, "ky" },
        { 65, "sw" },
        { 66, "tk" },
        { 67, "uz" },
        { 68, "tt" },
        { 70, "pa" },
        { 72, "or" },
        { 73, "ta" },
        { 79, "sa" },
        { 80, "mn" },
        { 81, "bo" },
        { 82, "cy" },
        { 84, "lo" },
        { 86, "gl" },
        { 97, "ne" },
        { 98, "fy" },
        { 99, "ps" },
        { 106, "yo" },
        { 110, "lb" },
        { 114, "om" },
        { 119, "so" },
        { 120, "ii" },
        { 128, "ug" },
        { 129, "mi" },
        { 131, "co" },
        { 136, "wo" },
        { 145, "gd" },
        { 146, "ku" },
    };
    // Only the low ten bits of LangId are compared; an id found in no entry gives "en".
    const std::uint16_t primary = LangId & 0x3FF;
    for (const Entry& e : table)
        if (e.primary == primary)
            return QString::fromLatin1(e.code);
    return QStringLiteral("en");
}

QString ExpandEnvironmentNames(const QString& S)
{
    QString result = S;
    int pos = 0;
    while (true) {
        // Positions are found in the unchanged S, while every occurrence of each "%name%" in
        // result is replaced, ignoring case. Example: "%HOME%/x" becomes the home folder plus
        // "/x"; an unset variable becomes empty, and "%%" is removed.
        const int first = S.indexOf(u'%', pos);
        if (first < 0)
            break;
        const int second = S.indexOf(u'%', first + 1);
        if (second < 0)
            break;
        const QString name = S.mid(first + 1, second - first - 1);
        const QString value
            = name.isEmpty() ? QString() : qEnvironmentVariable(name.toLocal8Bit().constData());
        result.replace(u'%' + name + u'%', value, Qt::CaseInsensitive);
        pos = second + 1;
    }
    return result;
}

QString ReadCommandLineLanguage()
{
    return ReadCommandLineLanguage(processParams());
}

QString ReadCommandLineLanguage(const QStringList& Params)
{
    QString code;
    QString v;
    bool portable = false;
    // p is a copy, so stripping the leading "--" or single sign does not touch Params. A later
    // option overrides an earlier one; a later "lang" whose value is no language leaves code
    // empty.
    for (auto [p, option] : ReadProgramArgs(Params)) {
        if (!option)
            continue;
        p.remove(0, p.startsWith(QLatin1String("--")) ? 2 : 1);
        if (ReadOptionValue(p, QStringLiteral("lang")))
            code = languageFrom(p);
        else if (ReadOptionValue(p, QStringLiteral("ini")))
            v = ExpandEnvironmentNames(p);
        else if (MatchOption(p, QStringLiteral("portable"))) {
            portable = true;
            // Portable without an "ini" option keeps the settings file's name but moves it into
            // the program folder; an "ini" given after it replaces v.
            if (v.isEmpty())
                v = PrgPath;
        }
    }
    // Traces with CfgFile "/home/u/.config/S/P.cfg": "-ini=/etc/" gives "/etc/P.cfg";
    // "-ini=/etc/x.ini" gives "/etc/P.cfg", since only a portable run takes the name, as "x.cfg";
    // "-ini=x.ini" keeps the current folder; a relative path with "/" is made absolute, and under
    // portable it is taken below PrgPath.
    if (!v.isEmpty()) {
        const QString name = fileNamePart(CfgFile);
        if (v.endsWith(u'/')) {
            CfgFile = v + name;
        } else {
            const QString newName = portable ? changeExt(fileNamePart(v), QStringLiteral(".cfg")) : name;
            QString folder;
            if (v.startsWith(u'/'))
                folder = folderPart(v);
            else if (portable)
                folder = PrgPath + folderPart(v);
            else if (!v.contains(u'/'))
                folder = folderPart(CfgFile);
            else
                folder = AbsoluteName(folderPart(v));
            // An empty folder leaves a bare file name rather than one starting with "/".
            CfgFile = (folder.isEmpty() ? folder : withSlash(folder)) + newName;
        }
    }
    if (code.isEmpty())
        code = languageFrom(
            TMemIniFile(CfgFile).ReadString(QStringLiteral("Language"), QStringLiteral("LangID"), QString()));
    return code;
}

void InitTranslation(const QString& SettingsFolder, const QString& CfgName, const QStringList& Domains)
{
    InitTranslation(SettingsFolder, CfgName, Domains, processParams());
}

void InitTranslation(const QString& SettingsFolder, const QString& CfgName, const QStringList& Domains,
    const QStringList& Params)
{
    const QString name = CfgName.isEmpty() ? PrgName + QStringLiteral(".cfg") : CfgName;
    const QString folder
        = SettingsFolder.startsWith(u'/') ? SettingsFolder : GetAppDataFolder() + u'/' + SettingsFolder;
    // CfgFile must be set before the command line is read, which takes its name and may replace
    // it.
    CfgFile = withSlash(folder) + name;
    for (const QString& d : Domains)
        AddTextDomain(d);
    QString code = ReadCommandLineLanguage(Params);
    if (code.isEmpty())
        code = GetSystemLanguageCode();
    LangCode = code;
    UseLanguage(code);
}
