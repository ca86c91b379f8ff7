/*
 * Checks how the mail client's profile list is read from profiles.ini and installs.ini below a
 * temporary home, how the default profile is chosen, how a moved profile's folder is written back,
 * and how live profile locks are detected. The fixture provides Home and the client folder TbApp,
 * which ends in '/'. Write-back tests first read the list with ReadProfiles and then pass one of
 * its entries to UpdateProfilesIni. That call returns an empty string on success and error text
 * otherwise. Two tests use the INI reader and writer TTbIniFile directly.
 */
#include "MailSafeTestSupport.h"
#include "PathUtils.h"
#include "TbIniFile.h"
#include "TbProfiles.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Adds a compact text form of a read profile list, so each case can compare the whole list,
// including its order and default mark, in one EXPECT.
class TbProfilesTest : public MailSafeTest {
protected:
    // The list as "name|path|full path (relative to the home)|default".
    QStringList Listed(TProfileList& List)
    {
        // Full paths are made relative to the temporary home, so the expected strings do not
        // depend on where that home was created; e.g. Profiles/a below TbApp reads as
        // .thunderbird/Profiles/a. The default entry gets "default" in the last field and the
        // others get an empty field, so a non-default line ends in '|'.
        QStringList out;
        for (int i = 0; i < List.Count(); ++i) {
            const TMailProfile* p = List.Profile(i);
            out << QStringLiteral("%1|%2|%3|%4")
                       .arg(List.Name(i), p->Path, MakeRelativePath(Home.path(), p->FullPath),
                           p->Default ? QStringLiteral("default") : QString());
        }
        return out;
    }
};

TEST_F(TbProfilesTest, DiscoveryTable)
{
    // Each case gives profiles.ini text, optional installs.ini text, the folders to create below
    // TbApp before reading, the expected Listed() lines in list order and the expected default
    // name.
    struct Case {
        const char* name;
        const char* profiles;
        const char* installs; // nullptr: no installs.ini
        // A section naming a folder that was not created here is skipped by ReadProfiles, as
        // "gone" in the third case shows.
        QStringList folders; // below Thunderbird's folder
        QStringList listed;
        const char* defaultName;
    } cases[] = {
        { "sections in any order, listed by number",
            "[General]\nStartWithLastProfile=1\n\n[Profile1]\nName=second\nIsRelative=1\nPath=Profiles/b\n\n"
            "[Profile0]\nName=first\nIsRelative=1\nPath=Profiles/a\n",
            nullptr, { "Profiles/a", "Profiles/b" },
            { "first|Profiles/a|.thunderbird/Profiles/a|default",
                "second|Profiles/b|.thunderbird/Profiles/b|" },
            "first" },
        { "missing keys: name default-release, relative path", "[Profile0]\nPath=x.default\n", nullptr,
            { "x.default" }, { "default-release|x.default|.thunderbird/x.default|default" },
            "default-release" },
        { "a repeated name and a missing folder are skipped",
            "[Profile0]\nName=a\nPath=gone\n\n[Profile1]\nName=a\nPath=p1\n\n[Profile2]\nName=A\nPath=p2\n\n"
            "[Profile3]\nName=b\nPath=p3\nDefault=1\n",
            nullptr, { "p1", "p2", "p3" }, { "a|p1|.thunderbird/p1|", "b|p3|.thunderbird/p3|default" }, "b" },
        { "Default=1 wins over the name rules",
            "[Profile0]\nName=default-release\nPath=r\n\n[Profile1]\nName=mine\nPath=m\nDefault=1\n", nullptr,
            { "r", "m" }, { "default-release|r|.thunderbird/r|", "mine|m|.thunderbird/m|default" }, "mine" },
        { "the installation's default wins over Default=1",
            "[InstallAAAA]\nDefault=i\nLocked=1\n\n[Profile0]\nName=one\nPath=o\nDefault=1\n\n[Profile1]\n"
            "Name=inst\nPath=i\n\n[Profile2]\nName=default\nPath=d\n",
            "[AAAA]\nDefault=i\nLocked=1\n", { "o", "i", "d" },
            { "one|o|.thunderbird/o|", "inst|i|.thunderbird/i|default", "default|d|.thunderbird/d|" },
            "inst" },
        { "an installation default naming no listed profile changes nothing",
            "[InstallAAAA]\nDefault=gone\n\n[Profile0]\nName=x\nPath=x\n\n[Profile1]\nName=default\nPath=d\n",
            "[AAAA]\nDefault=gone\n", { "x", "d" },
            { "x|x|.thunderbird/x|", "default|d|.thunderbird/d|default" }, "default" },
        { "default-release before default",
            "[Profile0]\nName=default\nPath=d\n\n[Profile1]\nName=default-release\nPath=r\n", nullptr,
            { "d", "r" }, { "default|d|.thunderbird/d|", "default-release|r|.thunderbird/r|default" },
            "default-release" },
        { "a folder named .default-release, else the first",
            "[Profile0]\nName=p\nPath=p.default\n\n[Profile1]\nName=q\nPath=q.default-release\n", nullptr,
            { "p.default", "q.default-release" },
            { "p|p.default|.thunderbird/p.default|",
                "q|q.default-release|.thunderbird/q.default-release|default" },
            "q" },
        { "paths that climb out of the folder or hold it are skipped",
            "[Profile0]\nName=up\nIsRelative=1\nPath=../"
            "outside\n\n[Profile1]\nName=root\nIsRelative=0\nPath=/\n\n"
            "[Profile2]\nName=self\nIsRelative=1\nPath=\n\n[Profile3]\nName=ok\nIsRelative=1\nPath=Profiles/"
            "ok\n\n"
            "[Profile4]\nName=home\nIsRelative=1\nPath=Profiles/../..\n",
            nullptr, { "../outside", "Profiles/ok" }, { "ok|Profiles/ok|.thunderbird/Profiles/ok|default" },
            "ok" },
        { "UTF-8 names and folders", "[Profile0]\nName=Jürgen\nPath=jürgen.default\n", nullptr,
            { "jürgen.default" }, { "Jürgen|jürgen.default|.thunderbird/jürgen.default|default" }, "Jürgen" },
    };
    // All cases share one folder, so each case starts by deleting and recreating TbApp; otherwise
    // a profiles.ini or installs.ini from an earlier case would leak into the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(TbApp).removeRecursively();
        QDir().mkpath(TbApp);
        for (const QString& f : c.folders)
            MakeProfile(f);
        WriteProfilesIni(c.profiles);
        if (c.installs)
            WriteInstallsIni(c.installs);
        TProfileList list;
        ASSERT_TRUE(ReadProfiles(TbApp, list));
        // In the third case Profile0 "a" is dropped because its folder gone does not exist, and
        // Profile1 "a" is kept. Profile2 "A" is dropped as a repeat of "a", although its case
        // differs and its folder exists, and Profile3 "b" is kept. In the climbing case only "ok"
        // is listed: "../outside" exists but lies outside TbApp, "/" and an empty path contain
        // TbApp, and "Profiles/../.." resolves above it.
        EXPECT_EQ(Listed(list), c.listed);
        // The cases fix the default rules. An install default naming a listed profile's path beats
        // Default=1, and Default=1 beats the names. The name default-release beats the name
        // default. With neither name present, a folder ending in .default-release is taken, else
        // the first listed profile. An install default naming the missing path gone changes
        // nothing, so the profile named default wins in that case.
        EXPECT_EQ(list.DefProfile, QString::fromUtf8(c.defaultName));
        // DefaultProfile() must agree with the DefProfile field that ReadProfiles filled.
        EXPECT_EQ(list.DefaultProfile(), QString::fromUtf8(c.defaultName));
        // The default shows its name marked "(default)", the others their
        // names.
        EXPECT_EQ(list.GetProfileName(QString::fromUtf8(c.defaultName)),
            QString::fromUtf8(c.defaultName) + QStringLiteral(" (default)"));
        // Every other entry maps to its bare name, so the default is the only entry that carries
        // the mark.
        for (int i = 0; i < list.Count(); ++i) {
            if (list.Name(i) != list.DefProfile) {
                EXPECT_EQ(list.GetProfileName(list.Name(i)), list.Name(i));
            }
        }
    }
}

TEST_F(TbProfilesTest, NoProfilesIniLeavesTheListAlone)
{
    // Seeds the list with one entry, to see whether a failed read clears it.
    TProfileList list;
    list.AddProfile(QStringLiteral("old"), QStringLiteral("o"), QStringLiteral("/o"), true, false);
    // With no profiles.ini the read fails and the seeded entry survives.
    EXPECT_FALSE(ReadProfiles(TbApp, list));
    EXPECT_EQ(list.Count(), 1);
    // Sections without a usable folder: nothing listed.
    WriteProfilesIni("[Profile0]\nName=a\nPath=gone\n");
    // Here the file exists but yields no usable profile. The read still reports false, yet the
    // earlier entry is gone, so once a file is found the list is reset even if nothing is added.
    EXPECT_FALSE(ReadProfiles(TbApp, list));
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(TbProfilesTest, ThunderbirdFolderIsTheFirstWithProfilesIni)
{
    // With no profiles.ini in any candidate folder, TbApp is returned as the fallback.
    QDir(TbApp).removeRecursively();
    EXPECT_EQ(ThunderbirdFolder(), TbApp);
    // Each following step adds profiles.ini to a candidate folder of higher priority: the .var/app
    // folder first, then .config/thunderbird, then TbApp, which beats both.
    const QString flatpak = Home.path() + QStringLiteral("/.var/app/org.mozilla.Thunderbird/.thunderbird/");
    WriteFileBytes(flatpak + QStringLiteral("profiles.ini"), "[Profile0]\n");
    EXPECT_EQ(ThunderbirdFolder(), flatpak);
    const QString config = Home.path() + QStringLiteral("/.config/thunderbird/");
    WriteFileBytes(config + QStringLiteral("profiles.ini"), "[Profile0]\n");
    EXPECT_EQ(ThunderbirdFolder(), config);
    WriteFileBytes(TbApp + QStringLiteral("profiles.ini"), "[Profile0]\n");
    EXPECT_EQ(ThunderbirdFolder(), TbApp);
}

TEST_F(TbProfilesTest, WriteBackChangesOnlyTheProfilesKeysAndTheInstallDefaults)
{
    WriteTwoProfiles();
    // Comments, unknown sections and keys and a CR LF line of the user stay.
    QByteArray before = ProfilesIni();
    // The prepended lines carry a comment, a section the reader does not know and a CR LF ending.
    // The expected bytes below are built from this same text, so any change to these lines fails
    // the byte comparison.
    before.prepend("; kept as it is\n[BackgroundTasksProfiles]\nMozillaBackgroundTask-1=xyz.bg\r\n\n");
    WriteProfilesIni(before);
    // There are two installs, and only the one whose Default names the profile's old folder is
    // expected to change.
    WriteInstallsIni("[FEDCBA9876543210]\nDefault=abcd1234.default-release\nLocked=1\n\n"
                     "[0123456789ABCDEF]\nDefault=other.default\nLocked=1\n");
    TProfileList list;
    ASSERT_TRUE(ReadProfiles(TbApp, list));
    TMailProfile* p = list.Find(QStringLiteral("default-release"));
    ASSERT_NE(p, nullptr);

    // Out of Thunderbird's folder: an absolute path.
    const QString outside = Home.path() + QStringLiteral("/Mail");
    // The new folder is passed with a trailing '/', yet the written Path has none. Because the
    // folder lies outside TbApp, it is stored absolute with IsRelative=0.
    ASSERT_EQ(UpdateProfilesIni(TbApp, *p, outside + u'/'), QString());
    QByteArray expected = before;
    expected.replace("Name=default-release\nIsRelative=1\nPath=abcd1234.default-release\n",
        "Name=default-release\nIsRelative=0\nPath=" + outside.toUtf8() + "\n");
    // profiles.ini carries the same install default in an [Install...] section, and that copy is
    // rewritten together with installs.ini.
    expected.replace("[InstallFEDCBA9876543210]\nDefault=abcd1234.default-release\n",
        "[InstallFEDCBA9876543210]\nDefault=" + outside.toUtf8() + "\n");
    EXPECT_EQ(ProfilesIni(), expected);
    EXPECT_EQ(InstallsIni(),
        "[FEDCBA9876543210]\nDefault=" + outside.toUtf8()
            + "\nLocked=1\n\n[0123456789ABCDEF]\nDefault=other.default\nLocked=1\n");
    // UpdateProfilesIni also updates the passed entry in place, so the list reports the new
    // location without a second read.
    EXPECT_EQ(p->FullPath, outside);
    EXPECT_FALSE(p->Relative);
    EXPECT_EQ(list.GetPathName(QStringLiteral("default-release")), outside);

    // And back below it: relative again, the install defaults follow.
    ASSERT_EQ(UpdateProfilesIni(TbApp, *p, TbApp + QStringLiteral("Profiles/new.default")), QString());
    // The expected text is rebuilt from the original. The section goes back to IsRelative=1 with a
    // path relative to TbApp, so only its Path line differs from the original.
    expected = before;
    expected.replace("Path=abcd1234.default-release\nDefault=1", "Path=Profiles/new.default\nDefault=1");
    expected.replace("[InstallFEDCBA9876543210]\nDefault=abcd1234.default-release\n",
        "[InstallFEDCBA9876543210]\nDefault=Profiles/new.default\n");
    EXPECT_EQ(ProfilesIni(), expected);
    EXPECT_TRUE(InstallsIni().startsWith("[FEDCBA9876543210]\nDefault=Profiles/new.default\n"));
    // Paths below TbApp are shown with a <Thunderbird> prefix instead of the real folder.
    EXPECT_EQ(list.GetPathName(QStringLiteral("default-release")),
        QStringLiteral("<Thunderbird>/Profiles/new.default"));
}

TEST_F(TbProfilesTest, WriteBackFindsTheSectionAfterSkippedOnes)
{
    // Profile0 lies on a disk that is not mounted: the list holds b at index
    // 0, but its section is Profile2.
    MakeProfile(QStringLiteral("a"));
    MakeProfile(QStringLiteral("b"));
    // Profile0's absolute folder does not exist, so the read skips it. The list index of each
    // remaining profile is then one below its section number, and writing by list index would hit
    // the wrong section.
    WriteProfilesIni("[Profile0]\nName=usb\nIsRelative=0\nPath=/media/none/usb.default\n\n"
                     "[Profile1]\nName=a\nIsRelative=1\nPath=a\n\n"
                     "[Profile2]\nName=b\nIsRelative=1\nPath=b\n");
    TProfileList list;
    ASSERT_TRUE(ReadProfiles(TbApp, list));
    ASSERT_EQ(list.Count(), 2);
    ASSERT_EQ(UpdateProfilesIni(TbApp, *list.Find(QStringLiteral("b")), TbApp + QStringLiteral("moved-b")),
        QString());
    // Only Profile2's Path changes; the skipped profile's section stays byte for byte.
    EXPECT_EQ(ProfilesIni(),
        QByteArray("[Profile0]\nName=usb\nIsRelative=0\nPath=/media/none/usb.default\n\n"
                   "[Profile1]\nName=a\nIsRelative=1\nPath=a\n\n"
                   "[Profile2]\nName=b\nIsRelative=1\nPath=moved-b\n"));
}

TEST_F(TbProfilesTest, WriteBackRefusesAProfileThatChangedMeanwhile)
{
    WriteTwoProfiles();
    TProfileList list;
    ASSERT_TRUE(ReadProfiles(TbApp, list));
    // Thunderbird rewrote the file: the profile's section now names another
    // folder.
    QByteArray now = ProfilesIni();
    // After the list was read, only the folder of the default-release section changes on disk.
    now.replace("Path=abcd1234.default-release\nDefault=1", "Path=elsewhere\nDefault=1");
    WriteProfilesIni(now);
    const QByteArray installs = InstallsIni();
    // A non-empty result is the error text, and neither profiles.ini nor installs.ini is touched.
    EXPECT_FALSE(
        UpdateProfilesIni(TbApp, *list.Find(QStringLiteral("default-release")), TbApp + QStringLiteral("x"))
            .isEmpty());
    EXPECT_EQ(ProfilesIni(), now);
    EXPECT_EQ(InstallsIni(), installs);
}

TEST_F(TbProfilesTest, BothFilesAreWrittenOrNeither)
{
    WriteTwoProfiles();
    // installs.ini is the larger file: only its write runs into the limit.
    WriteInstallsIni("[FEDCBA9876543210]\nDefault=abcd1234.default-release\nLocked=1\nPadding="
        + QByteArray(4000, 'x') + "\n");
    // Snapshots of both files, for comparison after the failed update.
    const QByteArray profiles = ProfilesIni();
    const QByteArray installs = InstallsIni();
    TProfileList list;
    ASSERT_TRUE(ReadProfiles(TbApp, list));
    TMailProfile* p = list.Find(QStringLiteral("default-release"));
    QString error;
    {
        // The braces confine the size limit to the update, so the checks below can read the files
        // again.
        ScopedFileSizeLimit limit(2048);
        error = UpdateProfilesIni(TbApp, *p, Home.path() + QStringLiteral("/Mail"));
    }
    // The error names the file whose write failed. Both files keep their old bytes, and the entry
    // in memory keeps its old Path.
    EXPECT_TRUE(error.contains(QStringLiteral("installs.ini"))) << error.toStdString();
    EXPECT_EQ(ProfilesIni(), profiles);
    EXPECT_EQ(InstallsIni(), installs);
    EXPECT_EQ(p->Path, QStringLiteral("abcd1234.default-release"));
}

TEST(TbIniFile, EditsKeepEverythingElse)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("t.ini"));
    // ANSI bytes (no valid UTF-8) stay ANSI; a file without its last line end
    // gets one before what is added.
    WriteFileBytes(file, "[A]\r\nk=1\r\n; note\r\nname=J\xFCrgen\r\n\r\n[B]\r\nx = 2");
    TTbIniFile ini;
    ASSERT_TRUE(ini.Load(file));
    // The bytes are not valid UTF-8, so the file is handled as ANSI both when read and when
    // written.
    EXPECT_FALSE(ini.IsUtf8());
    // Section and key names match regardless of case.
    EXPECT_EQ(
        ini.ReadString(QStringLiteral("a"), QStringLiteral("NAME"), QString()), QStringLiteral("Jürgen"));
    // Spaces around '=' are trimmed from both the key and the value.
    EXPECT_EQ(ini.ReadString(QStringLiteral("B"), QStringLiteral("x"), QString()), QStringLiteral("2"));
    ini.WriteString(QStringLiteral("A"), QStringLiteral("k"), QStringLiteral("1"));
    // Writing the value that is already stored leaves the file unmodified.
    EXPECT_FALSE(ini.Modified());
    ini.WriteString(QStringLiteral("A"), QStringLiteral("new"), QStringLiteral("ä"));
    // The existing key x matches X regardless of case, keeps its own spelling and is rewritten
    // without the spaces.
    ini.WriteString(QStringLiteral("B"), QStringLiteral("X"), QStringLiteral("3"));
    ini.WriteString(QStringLiteral("C"), QStringLiteral("y"), QStringLiteral("4"));
    // Save returns 0 on success.
    ASSERT_EQ(ini.Save(), 0);
    // The new key goes after the last key of its section, before that section's blank line. Line
    // ends stay CR LF, the missing final line end is added before section C, and ä is stored as a
    // single byte because the file is ANSI.
    EXPECT_EQ(ReadFileBytes(file),
        QByteArray(
            "[A]\r\nk=1\r\n; note\r\nname=J\xFCrgen\r\nnew=\xE4\r\n\r\n[B]\r\nx=3\r\n\r\n[C]\r\ny=4\r\n"));
}

TEST(TbIniFile, RefusesWhatIsNoSmallRegularFile)
{
    TempHome home;
    const QString fifo = home.file(QStringLiteral("fifo.ini"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    TTbIniFile ini;
    // A FIFO would block the reader: it is refused at once.
    EXPECT_FALSE(ini.Load(fifo));
    EXPECT_EQ(ini.ErrorCode(), EINVAL);
    const QString big = home.file(QStringLiteral("big.ini"));
    // One byte over MaxFileSize is refused with EFBIG.
    WriteFileBytes(big, QByteArray(TTbIniFile::MaxFileSize + 1, 'x'));
    EXPECT_FALSE(ini.Load(big));
    EXPECT_EQ(ini.ErrorCode(), EFBIG);
    // A missing file is not an error: Load succeeds with nothing read and Exists() reports false.
    EXPECT_TRUE(ini.Load(home.file(QStringLiteral("missing.ini"))));
    EXPECT_FALSE(ini.Exists());
}

TEST_F(TbProfilesTest, LiveLocksInTheProfile)
{
    const QString dir = MakeProfile(QStringLiteral("p"));
    // A fresh profile folder holds neither kind of lock.
    EXPECT_FALSE(ProfileLocked(dir));
    // The link names a process that still runs (this one).
    const QString lock = dir + QStringLiteral("/lock");
    // The owner is carried by the link's target, not by file content; the target ends in '+'
    // followed by this test's process id.
    ASSERT_TRUE(QFile::link(QStringLiteral("127.0.1.1:+%1").arg(getpid()), lock));
    EXPECT_TRUE(ProfileLocked(dir));
    // A process that is gone leaves a stale link.
    QProcess gone;
    // Runs a short-lived child and waits for it to end, so its id no longer names a running
    // process.
    gone.start(QStringLiteral("true"), {});
    ASSERT_TRUE(gone.waitForFinished());
    // If no id is reported for the finished child, a fixed large value is used instead.
    const qint64 deadPid = gone.processId() ? gone.processId() : 0x7FFFFFF0;
    QFile::remove(lock);
    ASSERT_TRUE(QFile::link(QStringLiteral("127.0.1.1:+%1").arg(deadPid > 0 ? deadPid : 0x7FFFFFF0), lock));
    EXPECT_FALSE(ProfileLocked(dir));
    QFile::remove(lock);
    // A target that does not parse as a host and process id is not a lock.
    ASSERT_TRUE(QFile::link(QStringLiteral("garbage"), lock));
    EXPECT_FALSE(ProfileLocked(dir));

    // .parentlock held with a record lock by another process.
    const QString parent = dir + QStringLiteral("/.parentlock");
    // An empty .parentlock with no record lock on it does not count as a lock.
    WriteFileBytes(parent, QByteArray());
    EXPECT_FALSE(ProfileLocked(dir));
    // The record lock must come from another process, so a child takes it with lockf and prints a
    // line once it holds the lock.
    QProcess holder;
    holder.start(QStringLiteral("/usr/bin/python3"),
        { QStringLiteral("-c"),
            QStringLiteral("import fcntl,sys,time\nf=open(sys.argv[1],'r+')\nfcntl.lockf(f,fcntl.LOCK_EX)\n"
                           "print('locked',flush=True)\ntime.sleep(30)\n"),
            parent });
    ASSERT_TRUE(holder.waitForStarted());
    // Waits for that line, so the check below runs only after the lock is in place.
    ASSERT_TRUE(WaitUntil([&] { return holder.canReadLine() || holder.waitForReadyRead(100); }));
    EXPECT_TRUE(ProfileLocked(dir));
    // Killing the holder releases its record lock, so the profile reads as free again.
    holder.kill();
    holder.waitForFinished();
    EXPECT_FALSE(ProfileLocked(dir));

    // A FIFO in its place is no lock and does not block.
    QFile::remove(parent);
    // mkfifo leaves no writer, so a blocking open for reading would wait forever and hang the
    // test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(parent).constData(), 0600), 0);
    EXPECT_FALSE(ProfileLocked(dir));
}

} // namespace
