/*
 * Tests registering and unregistering a program as the handler of MIME types under a temporary
 * home. Registering writes a desktop entry and a MIME package (from which the database is rebuilt)
 * and adds default lines to the mimeapps list. restoreAssociation builds the association used
 * throughout: three types, two of them new with globs. desktopKeys reads back the entry's keys,
 * and otherLists stands for lines by other programs that must survive. The tests check that only
 * this association's files and lines are touched, that a failing step is reported while the others
 * still run, and the text rules of SetDefaultApplications, RemoveDefaultApplications and
 * DefaultApplications.
 */
#include "MimeAssoc.h"

#include "DesktopEntry.h"
#include "FileNames.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QMap>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace MimeAssoc;

namespace {

TFileAssociation restoreAssociation(const QString& Program)
{
    TFileAssociation a;
    a.DesktopId = QStringLiteral("LvRestore.desktop");
    a.Name = QStringLiteral("LvRestore");
    a.Comment = QStringLiteral("Restore files from backup");
    a.Program = Program;
    // application/gzip is an existing type that is only claimed as a default. The other two are
    // new and also appear in NewTypes.
    a.MimeTypes = { QStringLiteral("application/gzip"), QStringLiteral("application/x-lorvan-gze"),
        QStringLiteral("application/x-lorvan-enc") };
    a.PackageName = QStringLiteral("LvRestore");
    // Each item holds a type, its description and its glob patterns. The first test expects them
    // as mime-type and glob elements in the written package.
    a.NewTypes = { { QStringLiteral("application/x-lorvan-gze"), QStringLiteral("Encrypted gzip file"),
                       { QStringLiteral("*.gze") } },
        { QStringLiteral("application/x-lorvan-enc"), QStringLiteral("Encrypted file"),
            { QStringLiteral("*.enc") } } };
    return a;
}

// The keys of the [Desktop Entry] group, values unescaped.
QMap<QString, QString> desktopKeys(const QString& FileName)
{
    // Takes every line with '=' regardless of group. Group headers have none and are skipped. A
    // key seen twice keeps its last value, since QMap::insert replaces.
    QMap<QString, QString> keys;
    for (const QString& line : QString::fromUtf8(ReadFileBytes(FileName)).split(u'\n')) {
        const int p = line.indexOf(u'=');
        // p > 0 also skips a line that starts with '=', which has no key.
        if (p > 0)
            keys.insert(line.left(p), DesktopEntry::UnescapeValue(line.mid(p + 1)));
    }
    return keys;
}

// application/gzip appears in both the Added and the Default groups. The tests expect only the
// Default line to change.
const QString otherLists = QStringLiteral("[Added Associations]\n"
                                          "application/gzip=ark.desktop;\n"
                                          "\n"
                                          "[Default Applications]\n"
                                          "text/html=firefox.desktop;\n"
                                          "application/gzip=ark.desktop;\n"
                                          "\n"
                                          "[Removed Associations]\n"
                                          "image/png=gimp.desktop;\n");

} // namespace

TEST(MimeAssoc, RegisterWritesEntryPackageAndDefaultsAndUnregisterTakesOnlyItsOwn)
{
    TempHome home;
    // The program's path holds a space, so the Exec value has to quote it.
    const QString program = home.file(QStringLiteral("My Programs/LvRestore"));
    const TFileAssociation a = restoreAssociation(program);
    ASSERT_TRUE(WriteFileBytes(MimeAppsFileName(), otherLists.toUtf8()));

    QStringList errors;
    ASSERT_TRUE(Register(a, errors)) << errors.join(u'\n').toStdString();

    // The desktop entry, key by key.
    const QString entry = home.file(QStringLiteral(".local/share/applications/LvRestore.desktop"));
    // The entry goes under the data home's applications folder, named after DesktopId.
    EXPECT_EQ(DesktopFileName(a), entry);
    // An empty complaint string means the entry passed the check.
    EXPECT_EQ(DesktopFileComplaints(entry), QString());
    const QMap<QString, QString> keys = desktopKeys(entry);
    EXPECT_EQ(keys.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(keys.value(QStringLiteral("Name")), QStringLiteral("LvRestore"));
    EXPECT_EQ(keys.value(QStringLiteral("Exec")), u'"' + program + QStringLiteral("\" %f"));
    EXPECT_EQ(keys.value(QStringLiteral("MimeType")),
        QStringLiteral("application/gzip;application/x-lorvan-gze;application/x-lorvan-enc;"));
    EXPECT_EQ(keys.value(QStringLiteral("NoDisplay")), QStringLiteral("true"));
    QStringList args;
    // The test expects parsing to give the program path alone, with the %f field code adding no
    // argument.
    ASSERT_TRUE(DesktopEntry::ParseExec(keys.value(QStringLiteral("Exec")), args));
    EXPECT_EQ(args, QStringList { program });

    // The package, and the database rebuilt from it by update-mime-database.
    const QString package = home.file(QStringLiteral(".local/share/mime/packages/LvRestore.xml"));
    // The package is named after PackageName.
    const QString xml = QString::fromUtf8(ReadFileBytes(package));
    EXPECT_TRUE(xml.contains(QStringLiteral("<mime-type type=\"application/x-lorvan-gze\">")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<glob pattern=\"*.enc\"/>")));
    const QString globs
        = QString::fromUtf8(ReadFileBytes(home.file(QStringLiteral(".local/share/mime/globs2"))));
    // globs2 is written only by rebuilding the database from the packages, so finding the new
    // globs here shows that rebuild ran.
    EXPECT_TRUE(globs.contains(QStringLiteral("application/x-lorvan-gze:*.gze"))) << globs.toStdString();
    EXPECT_TRUE(globs.contains(QStringLiteral("application/x-lorvan-enc:*.enc")));

    // The defaults: ours for the three types, every other line as it was.
    const QString lists = QString::fromUtf8(ReadFileBytes(MimeAppsFileName()));
    // The gzip line in Default Applications is replaced in place, and the two new types are
    // appended at the end of that group. The gzip line under Added Associations is left as it was.
    EXPECT_EQ(lists,
        QStringLiteral("[Added Associations]\n"
                       "application/gzip=ark.desktop;\n"
                       "\n"
                       "[Default Applications]\n"
                       "text/html=firefox.desktop;\n"
                       "application/gzip=LvRestore.desktop;\n"
                       "application/x-lorvan-gze=LvRestore.desktop;\n"
                       "application/x-lorvan-enc=LvRestore.desktop;\n"
                       "\n"
                       "[Removed Associations]\n"
                       "image/png=gimp.desktop;\n"));
    EXPECT_EQ(DefaultApplications(QStringLiteral("application/x-lorvan-gze")),
        QStringList { QStringLiteral("LvRestore.desktop") });

    // Another program takes .enc over afterwards; removing ours leaves it.
    ASSERT_TRUE(WriteFileBytes(MimeAppsFileName(),
        lists.toUtf8().replace("x-lorvan-enc=LvRestore.desktop;", "x-lorvan-enc=other.desktop;")));
    // Only lines still naming our entry are removed. The .enc line now names another program and
    // must stay.
    ASSERT_TRUE(Unregister(a, errors)) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(QFile::exists(package));
    const QString globsAfter
        = QString::fromUtf8(ReadFileBytes(home.file(QStringLiteral(".local/share/mime/globs2"))));
    EXPECT_FALSE(globsAfter.contains(QStringLiteral("*.gze")));
    // Unregistering deletes our gzip default line; it does not restore the earlier handler for
    // that type.
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(MimeAppsFileName())),
        QStringLiteral("[Added Associations]\n"
                       "application/gzip=ark.desktop;\n"
                       "\n"
                       "[Default Applications]\n"
                       "text/html=firefox.desktop;\n"
                       "application/x-lorvan-enc=other.desktop;\n"
                       "\n"
                       "[Removed Associations]\n"
                       "image/png=gimp.desktop;\n"));
}

TEST(MimeAssoc, UnregisterWithoutAnAssociationChangesNothing)
{
    TempHome home;
    const TFileAssociation a = restoreAssociation(QStringLiteral("/opt/lv/LvRestore"));
    QStringList errors;
    // With nothing registered, Unregister reports success and creates neither the list file nor
    // the MIME folder.
    EXPECT_TRUE(Unregister(a, errors)) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(MimeAppsFileName()));
    EXPECT_FALSE(QDir(MimeDir()).exists());

    // Registering into a home without any of the files creates them all.
    ASSERT_TRUE(Register(a, errors)) << errors.join(u'\n').toStdString();
    // A list created from nothing holds only the Default Applications group, with no blank line
    // before it.
    EXPECT_EQ(QString::fromUtf8(ReadFileBytes(MimeAppsFileName())),
        QStringLiteral("[Default Applications]\n"
                       "application/gzip=LvRestore.desktop;\n"
                       "application/x-lorvan-gze=LvRestore.desktop;\n"
                       "application/x-lorvan-enc=LvRestore.desktop;\n"));
}

// A home whose name holds a byte that is not UTF-8: the entry, the package
// and the defaults are written into that very home (not below a look-alike
// with U+FFFD in its name, which the toolkit's files asked for), and taken
// out of it again.
TEST(MimeAssoc, RegisterAndUnregisterUnderAHomeWithAByteThatIsNotUtf8)
{
    // The odd folder is made with raw bytes below the temporary home. HOME and the XDG variables
    // are then pointed at it through DecodeFileName.
    TempHome tmp;
    const QByteArray odd = QFile::encodeName(tmp.path()) + "/caf\xE9 home";
    ASSERT_EQ(::mkdir(odd.constData(), 0700), 0);
    const ScopedEnv home("HOME", DecodeFileName(odd));
    const ScopedEnv config("XDG_CONFIG_HOME", DecodeFileName(odd + "/.config"));
    const ScopedEnv data("XDG_DATA_HOME", DecodeFileName(odd + "/.local/share"));
    const TFileAssociation a = restoreAssociation(QStringLiteral("/opt/lv/LvRestore"));
    // lstat on the raw bytes checks exactly that name, with no conversion through QString; a link
    // also counts as existing.
    const auto exists = [](const QByteArray& Path) {
        struct stat st { };
        return ::lstat(Path.constData(), &st) == 0;
    };
    QStringList errors;
    ASSERT_TRUE(Register(a, errors)) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(exists(odd + "/.local/share/applications/LvRestore.desktop"));
    EXPECT_TRUE(exists(odd + "/.local/share/mime/packages/LvRestore.xml"));
    EXPECT_TRUE(ReadFileBytes(DecodeFileName(odd + "/.config/mimeapps.list"))
                    .contains("application/x-lorvan-gze=LvRestore.desktop;"));
    EXPECT_EQ(DefaultApplications(QStringLiteral("application/x-lorvan-gze")),
        QStringList { QStringLiteral("LvRestore.desktop") });
    // Nothing may have been written under the look-alike name described above, either when
    // registering here or when unregistering below.
    EXPECT_FALSE(exists(QFile::encodeName(tmp.path()) + "/caf\xEF\xBF\xBD home"));

    ASSERT_TRUE(Unregister(a, errors)) << errors.join(u'\n').toStdString();
    EXPECT_FALSE(exists(odd + "/.local/share/applications/LvRestore.desktop"));
    EXPECT_FALSE(exists(odd + "/.local/share/mime/packages/LvRestore.xml"));
    EXPECT_FALSE(ReadFileBytes(DecodeFileName(odd + "/.config/mimeapps.list")).contains("LvRestore"));
    EXPECT_FALSE(exists(QFile::encodeName(tmp.path()) + "/caf\xEF\xBF\xBD home"));
    // Under a name the temporary folder's removal can reach.
    ::rename(odd.constData(), (QFile::encodeName(tmp.path()) + "/odd-home").constData());
}

TEST(MimeAssoc, FailuresAreReportedAndTheOtherStepsStillRun)
{
    TempHome home;
    const TFileAssociation a = restoreAssociation(QStringLiteral("/opt/lv/LvRestore"));
    // A file where the applications folder should be.
    ASSERT_TRUE(WriteFileBytes(home.file(QStringLiteral(".local/share/applications")), "not a folder"));
    // A plain file stands where the applications folder belongs, so only the desktop entry step
    // can fail.
    QStringList errors;
    EXPECT_FALSE(Register(a, errors));
    // Exactly one error, so the package and default steps went through. The one message starts
    // with the blocked path.
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].startsWith(home.file(QStringLiteral(".local/share/applications"))));
    EXPECT_TRUE(QFile::exists(PackageFileName(a)));
    EXPECT_EQ(DefaultApplications(QStringLiteral("application/gzip")),
        QStringList { QStringLiteral("LvRestore.desktop") });
}

TEST(MimeAssoc, DefaultApplicationsTextRules)
{
    const QStringList types = { QStringLiteral("application/gzip") };
    const QString id = QStringLiteral("LvRestore.desktop");
    // Each case runs before through SetDefaultApplications to get set, then removes from set to
    // get removed.
    struct Case {
        const char* what;
        QString before;
        QString set;
        QString removed; // after removing from `set`
    } cases[] = {
        { "empty file", QString(),
            QStringLiteral("[Default Applications]\napplication/gzip=LvRestore.desktop;\n"),
            QStringLiteral("[Default Applications]\n") },
        { "section missing, no final line break", QStringLiteral("[Added Associations]\na/b=x.desktop;"),
            QStringLiteral("[Added Associations]\na/b=x.desktop;\n\n[Default Applications]\n"
                           "application/gzip=LvRestore.desktop;\n"),
            QStringLiteral("[Added Associations]\na/b=x.desktop;\n\n[Default Applications]\n") },
        { "key in other letter case, duplicate dropped",
            QStringLiteral(
                "[Default Applications]\nApplication/GZip=ark.desktop;\napplication/gzip=y.desktop\n"),
            QStringLiteral("[Default Applications]\napplication/gzip=LvRestore.desktop;\n"),
            QStringLiteral("[Default Applications]\n") },
        { "comments and other keys stay",
            QStringLiteral("# mine\n[Default Applications]\n# keep\ntext/plain=ed.desktop\n\n"),
            QStringLiteral("# mine\n[Default Applications]\n# keep\ntext/plain=ed.desktop\n"
                           "application/gzip=LvRestore.desktop;\n\n"),
            QStringLiteral("# mine\n[Default Applications]\n# keep\ntext/plain=ed.desktop\n\n") },
    };
    // SCOPED_TRACE names the case in any failure message. The lookup uses other letter case on
    // purpose, to check that type keys match without regard to case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString set = SetDefaultApplications(c.before, types, id);
        EXPECT_EQ(set, c.set);
        EXPECT_EQ(DefaultApplications(set, QStringLiteral("APPLICATION/gzip")), QStringList { id });
        EXPECT_EQ(RemoveDefaultApplications(set, types, id), c.removed);
    }

    // Removing keeps the other programs of a list, and a list without ours
    // is not touched at all.
    const QString shared
        = QStringLiteral("[Default Applications]\napplication/gzip=a.desktop;LvRestore.desktop;b.desktop\n");
    // Only our id is taken out of a shared list. The others stay in order, and the rewritten line
    // ends with ';'.
    EXPECT_EQ(RemoveDefaultApplications(shared, types, id),
        QStringLiteral("[Default Applications]\napplication/gzip=a.desktop;b.desktop;\n"));
    const QString foreign = QStringLiteral("[Default Applications]\napplication/gzip = a.desktop ;\n");
    // A list without our id is returned unchanged, spaces and all.
    EXPECT_EQ(RemoveDefaultApplications(foreign, types, id), foreign);
    // Entries of other sections are never ours to remove.
    const QString added = QStringLiteral("[Added Associations]\napplication/gzip=LvRestore.desktop;\n");
    // Lines of groups other than Default Applications are left as they are, even when they name
    // our id.
    EXPECT_EQ(RemoveDefaultApplications(added, types, id), added);
}
