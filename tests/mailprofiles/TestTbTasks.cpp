/*
 * Tests how backup and restore task files for mail profiles are written and read. The areas
 * covered are the name a profile's task file gets, finding a task file that carries another name,
 * golden texts of a fully set backup task and of a restore task, and saving into files that
 * another program extended. Task files are UTF-16 text with CR LF lines; taskText turns one into
 * text joined with '\n', with its enciphered passwords shown deciphered, so it can be compared
 * with the raw-string golden texts. Writers refuse by throwing EWriteError, and the tests expect
 * the file's bytes to stay as they were. The last test covers the profile info file kept on the
 * backup medium.
 */
#include "Crypt.h"
#include "IniFileUtils.h"
#include "MailSafeTestSupport.h"
#include "TbTasks.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The text of a task file with its passwords deciphered: the stored texts
// carry random padding, the golden files name what they hold.
QString taskText(const QString& FileName)
{
    // Collects the task file's lines in order, replacing the enciphered values, so the result can
    // be compared with a golden text.
    QStringList out;
    QString section;
    // Splits on CR LF, the line end task files use; a section header line sets the section for the
    // keys that follow it.
    for (QString line : Utf16Text(ReadFileBytes(FileName)).split(QStringLiteral("\r\n"))) {
        if (line.startsWith(u'['))
            section = line;
        const int eq = line.indexOf(u'=');
        const QString key = line.left(eq);
        // Only three values are enciphered: [Global] Password, [Mail] Password and [Mail] Encrypt.
        // [Global] Encrypt holds a mode number and is left as it is.
        const bool secret = (section == QStringLiteral("[Global]") && key == QStringLiteral("Password"))
            || (section == QStringLiteral("[Mail]")
                && (key == QStringLiteral("Password") || key == QStringLiteral("Encrypt")));
        if (secret)
            line = key + QStringLiteral("=<") + DecryptedPasswordText(line.mid(eq + 1)) + u'>';
        out << line;
    }
    // Joined with '\n' to match the raw strings. The blank line that ends the file leaves two
    // trailing '\n', as the golden texts end.
    return out.join(u'\n');
}

// Returns the permission bits of Path itself, read with lstat so a link is not followed, and 0
// when Path cannot be read. Masking with 07777 drops the file type, so a private regular file
// yields 0600.
mode_t modeOf(const QString& Path)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Builds a task with the mail, encryption, log and sync options set. It holds three distinct
// secrets (the file, SMTP and zip passwords), so the golden text shows each one deciphered in its
// own place.
TProfileTask fullTask()
{
    TProfileTask t = ResetTask();
    t.MailMode = BuMailDlg::mmError;
    t.MailData.SMTP = QStringLiteral("smtp.example.org");
    t.MailData.Port = 465;
    t.MailData.Username = QStringLiteral("backup");
    t.MailData.Password = QStringLiteral("smtp-secret");
    t.MailData.Sender = QStringLiteral("Backup");
    t.MailData.ReplyTo = QStringLiteral("admin@example.org");
    t.MailData.Recipients = QStringLiteral("a@example.org,#b@example.org,*c@example.org");
    t.MailData.Subject = QStringLiteral("Mail backup %result%");
    t.MailData.SecureMode = stImplicit;
    t.MailData.LogMode = BuMailDlg::mmAlways;
    t.MailData.ZipMode = BuMailDlg::zmEncrypt;
    t.MailData.CryptKey = QStringLiteral("zip-secret");
    t.MailData.Attachments = QStringLiteral("/home/u/notes.txt,\"/home/u/my list.txt\"");
    t.Encrypt = true;
    t.CryptMode = 1;
    t.FixPassword = true;
    t.CryptPwd = QStringLiteral("file-secret");
    t.LogKind = 1;
    t.SyncMode = 1;
    t.UseRecycler = true;
    return t;
}

// Builds backup values that the golden text turns into keys. The mail folder loses its trailing
// '/' in Source, and the excluded files are joined with '|' into Filter. The log folder is put
// before %taskname%.log, and the excluded folders tmp* and old follow the six fixed masks in
// [DirFilter], giving Count=8.
TBackupTaskValues backupValues()
{
    TBackupTaskValues v;
    v.Destination = QStringLiteral("/backup/%date%");
    v.MailDir = QStringLiteral("/home/u/.thunderbird/x.default/");
    v.LogDir = QStringLiteral("/var/log/lv/");
    v.ExcludedFiles = QStringLiteral("parent.lock,global-messages-db.sqlite");
    v.ExcludedTypes = QStringLiteral("SQLITE-SHM,SQLITE-WAL,LZ4,BAK,LOCK");
    v.ExcludedDirs = QStringLiteral("tmp*,old");
    v.LogFile = 2;
    v.Version = QStringLiteral("4.6.0.0");
    return v;
}

// The expected text of SaveTask for fullTask and backupValues, with passwords shown deciphered by
// taskText. The calendar-data subfolder gets its own [Dir001] entry, and the note's quotes are
// stored as '#'.
const char* const goldenBackupTask = R"([Unicode]
Encoding=UTF-16LE
Program=Lorvan Safekeep
Version=4.6.0.0

[Global]
FtpBackup=0
Destination=/backup/%date%
Note=#Thunderbird mail backup#
DriveId=Drv?
SendMail=2
DeleteFile=0
DeleteDirs=0
Verify=0
UseVss=0
Compress=1
CompressAsZip=1
NoCompTypes=7z,ace,arc,arj,bz2,cab,docx,epub,gif,gz,gze,jpeg,jpg,lha,lzh,mp3,mp4,mpg,odg,odp,ods,odt,otp,ots,ott,pdf,png,pptx,rar,webm,webp,xlsm,xlsx,xpi,zip,zipx
Encrypt=1
FixPassword=1
Password=<file-secret>
LogFile=2
LogName=/var/log/lv/%taskname%.log
Timespan=2
IgnoreDst=1
AllowJunctions=0
FollowJunctions=0
ScanDirectories=0
NoWriteCache=0
TimestampFile=0
SkipUnavailDir=0
DestMode=0
SyncMode=1
UseRecycler=1
CopySummary=0
CopyPermissions=0
CreationTime=1
EmptyDirs=1
ClearDest=0
ArchBit=0
UseArch=0
OnlyArch=0
DirCount=2

[Mail]
SMTP=smtp.example.org
Port=465
Username=backup
Password=<smtp-secret>
Sender=Backup
ReplyTo=admin@example.org
Recipients=a@example.org,#b@example.org,*c@example.org
Subject=Mail backup %result%
UseTLS=3
AttachLog=1
AsZip=2
Encrypt=<zip-secret>
Attachment0=/home/u/notes.txt
Attachment1="/home/u/my list.txt"

[DirFilter]
Mask000=*cache*
Mask001=log*
Mask002=crash*
Mask003=calendar-data
Mask004=backup
Mask005=datareporting
Mask006=tmp*
Mask007=old
Count=8

[Dir000]
Enabled=1
Source=/home/u/.thunderbird/x.default
Volume=
Regular=0
FilterMode=2
Filter=parent.lock|global-messages-db.sqlite
ExtRegular=0
ExtFilterMode=0
ExtFilter=*
Attributes=0
SyncCount=0
BackupMode=1
Exclude=SQLITE-SHM,SQLITE-WAL,LZ4,BAK,LOCK
DirFilter=*cache*,log*,crash*,calendar-data,backup,datareporting,tmp*,old
IncludeDirs=0
SubCount=0

[Dir001]
Enabled=1
Source=/home/u/.thunderbird/x.default/calendar-data
Volume=
Regular=0
FilterMode=0
ExtRegular=0
ExtFilterMode=0
ExtFilter=*
Attributes=0
SyncCount=0
BackupMode=1
Exclude=
DirFilter=backup
IncludeDirs=0
SubCount=0

)";

// The expected text of SaveRestoreTask for restoreValues written to a new file, with [Unicode]
// first.
const char* const goldenRestoreTask = R"([Unicode]
Encoding=UTF-16LE
Program=Lorvan Safekeep
Version=4.6.0.0

[Restore]
Source=/backup/Drvroot/home/u/.thunderbird/x.default
DestDir=/home/u/restored
Origin=0
Overwrite=0
RestoreMode=0
ClearDest=1
LogFile=1
LogName=%taskname%.log
CreationTime=1
CopyPermissions=0
AllowJunctions=0
CopySummary=0
EmptyDirs=0
UnCompress=3
NoDecrypt=0
Password=
SecurityCopies=0
BakSecMode=0
BakDirs=1
BakFiles=1
BakPrefix=~
BakSuffix=bak
SyncSecMode=0
SyncDirs=1
SyncFiles=1
SyncPrefix=_
SyncSuffix=sync
DriveId=Drv?
Timespan=2
IgnoreDst=1
FtpBackup=0

)";

// Builds restore values matching goldenRestoreTask. UnCompress 3, ClearDest and LogFile 1 appear
// as the same numbers, and with no log folder the log name is %taskname%.log alone.
TRestoreTaskValues restoreValues()
{
    TRestoreTaskValues v;
    v.Source = QStringLiteral("/backup/Drvroot/home/u/.thunderbird/x.default");
    v.DestDir = QStringLiteral("/home/u/restored");
    v.UnCompress = 3;
    v.ClearDest = true;
    v.LogFile = 1;
    v.DriveId = QStringLiteral("Drv?");
    v.Version = QStringLiteral("4.6.0.0");
    return v;
}

} // namespace

TEST(TbTasks, NamesOfTheTaskFiles)
{
    // Task files are named tb-<profile>.buj inside the given folder, and the folder may lack its
    // final '/'.
    EXPECT_EQ(GetTaskFileName(QStringLiteral("/jobs/"), QStringLiteral("default-release")),
        QStringLiteral("/jobs/tb-default-release.buj"));
    // A ':' in the profile name becomes '_'.
    EXPECT_EQ(GetTaskFileName(QStringLiteral("/jobs"), QStringLiteral("My:Profile")),
        QStringLiteral("/jobs/tb-My_Profile.buj"));
    // The whole name: profiles that differ after a dot keep apart.
    EXPECT_EQ(GetTaskFileName(QStringLiteral("/jobs/"), QStringLiteral("john.doe")),
        QStringLiteral("/jobs/tb-john.doe.buj"));
    // A name from profiles.ini never leaves the task folder.
    EXPECT_EQ(GetTaskFileName(QStringLiteral("/jobs/"), QStringLiteral("../x/y")),
        QStringLiteral("/jobs/tb-.._x_y.buj"));
    // The restore task keeps the same name with .rsj in place of .buj.
    EXPECT_EQ(
        GetRestoreTaskName(QStringLiteral("/jobs/tb-john.doe.buj")), QStringLiteral("/jobs/tb-john.doe.rsj"));
}

TEST(TbTasks, EveryProfileFindsItsOwnTaskFile)
{
    TempHome home;
    const QString jobs = home.file(QStringLiteral("jobs")) + u'/';
    QDir().mkpath(jobs);
    const QString doe = QStringLiteral("/home/u/.thunderbird/doe");
    const QString smith = QStringLiteral("/home/u/.thunderbird/smith");
    const QString john = QStringLiteral("/home/u/.thunderbird/john");
    // Saves a task whose source is the given folder and checks that it reads back, so the file
    // plainly belongs to the profile with that folder.
    const auto taskFor = [&](const QString& Name, const QString& Source) {
        TProfileTask t = ResetTask();
        TBackupTaskValues v = backupValues();
        v.MailDir = Source;
        SaveTask(jobs + Name, t, v);
        EXPECT_EQ(ReadTaskSource(jobs + Name), Source);
    };
    // Calls FindTaskFile with the profile's own folder and the folders of the other two profiles,
    // and returns only the chosen file's name.
    const auto find = [&](const char* Profile, const QString& Dir) {
        QStringList others;
        for (const QString& d : { doe, smith, john })
            if (d != Dir)
                others << d;
        return QFileInfo(FindTaskFile(jobs, QString::fromLatin1(Profile), Dir, others)).fileName();
    };

    // Nothing there yet: each its own name.
    EXPECT_EQ(find("john.doe", doe), QStringLiteral("tb-john.doe.buj"));
    EXPECT_EQ(find("john.smith", smith), QStringLiteral("tb-john.smith.buj"));

    // A file an earlier version named after "john.doe" cut at its dot is
    // still his, and never becomes john.smith's.
    taskFor(QStringLiteral("tb-john.buj"), doe);
    // tb-john.buj names doe's folder, so john.doe takes it although its own name would be
    // tb-john.doe.buj.
    EXPECT_EQ(find("john.doe", doe), QStringLiteral("tb-john.buj"));
    EXPECT_EQ(find("john.smith", smith), QStringLiteral("tb-john.smith.buj"));
    // A profile whose own name it has gets a numbered one.
    EXPECT_EQ(find("john", john), QStringLiteral("tb-john-2.buj"));
    taskFor(QStringLiteral("tb-john-2.buj"), john);
    // Once tb-john-2.buj holds john's folder, it is found again rather than numbered anew.
    EXPECT_EQ(find("john", john), QStringLiteral("tb-john-2.buj"));

    // Names that become the same file name ("a/b" and "a_b").
    taskFor(QStringLiteral("tb-a_b.buj"), doe);
    // tb-a_b.buj names doe's folder, so a/b, whose name maps onto it, keeps that file and a_b is
    // given the -2 name.
    EXPECT_EQ(find("a/b", doe), QStringLiteral("tb-a_b.buj"));
    EXPECT_EQ(find("a_b", smith), QStringLiteral("tb-a_b-2.buj"));

    // A task of the own name whose folder is nobody's (the profile moved
    // since) stays the profile's.
    taskFor(QStringLiteral("tb-work.buj"), QStringLiteral("/old/place"));
    // /old/place is not among the other profiles' folders, so the file of the own name is not
    // counted as another profile's.
    EXPECT_EQ(find("work", QStringLiteral("/new/place")), QStringLiteral("tb-work.buj"));
}

TEST(TbTasks, GoldenBackupTaskIsPrivateAndLoadsBack)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("jobs/tb-x.buj"));
    QDir().mkpath(home.file(QStringLiteral("jobs")));
    TProfileTask task = fullTask();
    SaveTask(file, task, backupValues());
    EXPECT_EQ(taskText(file), QString::fromUtf8(goldenBackupTask).replace(u'\n', u'\n'));
    // The file holds passwords, so it is saved readable by its owner only.
    EXPECT_EQ(modeOf(file), 0600u);
    // An empty note became the default one.
    EXPECT_EQ(task.TaskNote, QStringLiteral("\"Thunderbird mail backup\""));

    // The task starts from ResetTask defaults, so each set value checked below must come from the
    // file.
    TProfileTask loaded = ResetTask();
    ASSERT_TRUE(LoadTask(file, loaded));
    EXPECT_EQ(loaded.TaskNote, QStringLiteral("\"Thunderbird mail backup\""));
    EXPECT_EQ(loaded.CryptPwd, QStringLiteral("file-secret"));
    EXPECT_EQ(loaded.MailData.Password, QStringLiteral("smtp-secret"));
    EXPECT_EQ(loaded.MailData.CryptKey, QStringLiteral("zip-secret"));
    // The attachment list, saved as Attachment0 and Attachment1 with the quoted one kept in
    // quotes, is joined back into the same string.
    EXPECT_EQ(loaded.MailData.Attachments, task.MailData.Attachments);
    EXPECT_EQ(loaded.MailMode, BuMailDlg::mmError);
    EXPECT_TRUE(loaded.Encrypt && loaded.FixPassword && loaded.UseRecycler);
    EXPECT_EQ(loaded.LogKind, 1);
    EXPECT_EQ(loaded.SyncMode, 1);
    EXPECT_FALSE(loaded.NoCompression);
    // Not written by this program, counted by the main backup program.
    EXPECT_EQ(loaded.BackupCount, 1);
    // Loading a missing task file fails.
    EXPECT_FALSE(LoadTask(home.file(QStringLiteral("jobs/none.buj")), loaded));
}

TEST(TbTasks, SavingKeepsWhatTheMainProgramAdded)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("tb-x.buj"));
    // A task the main program's own editor extended: keys and sections of
    // its own, more masks than written now, encryption mode 3, a note with
    // quotes, a mail mode without a server.
    WriteFileBytes(file,
        Utf16LeBytes(
            QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\n\r\n[Global]\r\nNote=#Mine# too\r\n"
                           "BackupCount=7\r\nEncrypt=3\r\nFixPassword=0\r\nSendMail=1\r\nOwnKey=kept\r\n"
                           "Compress=0\r\nLogFile=9\r\n\r\n[DirFilter]\r\nMask009=extra\r\n\r\n"
                           "[Schedule]\r\nDays=127\r\n\r\n")));
    ::chmod(QFile::encodeName(file).constData(), 0644);
    TProfileTask task = ResetTask();
    ASSERT_TRUE(LoadTask(file, task));
    // The '#' marks around Mine load back as quotes.
    EXPECT_EQ(task.TaskNote, QStringLiteral("\"Mine\" too"));
    EXPECT_EQ(task.BackupCount, 7);
    // Encrypt=3 loads as CryptMode 3 and still counts as encrypted.
    EXPECT_EQ(task.CryptMode, 3);
    EXPECT_TRUE(task.Encrypt);
    // Compress=0 loads as NoCompression.
    EXPECT_TRUE(task.NoCompression);
    // With SendMail=1 and no [Mail] section, the mail mode loads as mmNone; LogFile=9 below loads
    // as LogKind 0.
    EXPECT_EQ(task.MailMode, BuMailDlg::mmNone);
    EXPECT_EQ(task.LogKind, 0);
    TBackupTaskValues values = backupValues();
    // With no extra excluded folders only the six fixed masks are written, so Count=6, while
    // Mask009 from the file stays as it was.
    values.ExcludedDirs.clear();
    SaveTask(file, task, values);
    const QString text = taskText(file);
    // Keys that SaveTask does not set, and the [Schedule] section, must still be in the saved
    // text.
    for (const char* line : { "Note=#Mine# too", "BackupCount=7", "Encrypt=3", "OwnKey=kept", "Compress=0",
             "Mask009=extra", "Count=6", "[Schedule]\nDays=127" })
        EXPECT_TRUE(text.contains(QString::fromLatin1(line))) << line;
    // The file holds a password now: it is private, whatever it was.
    EXPECT_EQ(modeOf(file), 0600u);
}

// A task file that could not be loaded (too large here) is not written by
// the run that refused it, even after a readable file took its place: the
// run never read what it would replace.
TEST(TbTasks, ARefusedTaskFileIsNeverWrittenByThatRun)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("tb-big.buj"));
    ASSERT_TRUE(WriteFileBytes(file, Utf16LeBytes(QStringLiteral("[Global]\r\nNote=mine\r\n"))));
    // Grows the file to 5 << 20 bytes (5 MiB); the added tail is zero bytes, and the file is then
    // too large for LoadTask.
    ASSERT_EQ(::truncate(QFile::encodeName(file).constData(), 5 << 20), 0);
    TProfileTask task = ResetTask();
    EXPECT_FALSE(LoadTask(file, task));

    const QByteArray small = Utf16LeBytes(QStringLiteral("[Global]\r\nNote=kept\r\n"));
    // A small readable file now takes its place, yet the save still throws EWriteError and the new
    // bytes stay untouched.
    ASSERT_TRUE(WriteFileBytes(file, small));
    EXPECT_THROW(SaveTask(file, task, backupValues()), EWriteError);
    EXPECT_EQ(ReadFileBytes(file), small);
}

TEST(TbTasks, GoldenRestoreTaskAndItsRefusal)
{
    TempHome home;
    const QString file = home.file(QStringLiteral("tb-x.rsj"));
    // An older restore task had a [Global]: it goes.
    WriteFileBytes(file,
        Utf16LeBytes(QStringLiteral("[Global]\r\nDestination=/old\r\n\r\n[Restore]\r\nDirPrefix=x\r\n\r\n")));
    // Saving into an existing restore task drops its [Global] section and the unknown DirPrefix
    // key, rewrites [Restore] in place and appends [Unicode] at the end.
    SaveRestoreTask(file, restoreValues());
    // The expected text is the golden one reordered. [Restore] and its keys come first; mid skips
    // the 10 characters of "[Restore]\n", which are put back in front. The [Unicode] section
    // follows.
    QString expected = QString::fromUtf8(goldenRestoreTask);
    // The [Restore] section existed before [Unicode] was added.
    expected = QStringLiteral("[Restore]\n")
        + expected.mid(expected.indexOf(QStringLiteral("[Restore]\n")) + 10)
        + QStringLiteral("[Unicode]\nEncoding=UTF-16LE\nProgram=Lorvan Safekeep\nVersion=4.6.0.0\n\n");
    EXPECT_EQ(taskText(file), expected);

    const QString fresh = home.file(QStringLiteral("tb-y.rsj"));
    // A new file gets [Unicode] first, matching the golden text exactly, and mode 0600.
    SaveRestoreTask(fresh, restoreValues());
    EXPECT_EQ(taskText(fresh), QString::fromUtf8(goldenRestoreTask));
    EXPECT_EQ(modeOf(fresh), 0600u);

    // A backup of unknown kind is never restored: the task stays as it was.
    const QByteArray before = ReadFileBytes(fresh);
    TRestoreTaskValues unknown = restoreValues();
    unknown.UnCompress = -1;
    EXPECT_THROW(SaveRestoreTask(fresh, unknown), EWriteError);
    EXPECT_EQ(ReadFileBytes(fresh), before);
}

TEST(TbTasks, ProfileInfoOnTheBackupMedium)
{
    TempHome home;
    const QString dir = home.file(QStringLiteral("backup"));
    QDir().mkpath(dir);
    const QString info = dir + QStringLiteral("/bu-profiles.ini");
    // Two profiles share one info file in the backup folder, each under its own name; the first
    // folder's trailing '/' is not kept.
    WriteProfileInfo(dir, QStringLiteral("default-release"), QStringLiteral("/home/u/.thunderbird/a/"));
    WriteProfileInfo(dir, QStringLiteral("work"), QStringLiteral("/home/u/work"));
    EXPECT_EQ(
        ReadProfileInfo(info, QStringLiteral("default-release")), QStringLiteral("/home/u/.thunderbird/a"));
    EXPECT_EQ(ReadProfileInfo(info, QStringLiteral("work")), QStringLiteral("/home/u/work"));
    // An unknown profile yields an empty string.
    EXPECT_EQ(ReadProfileInfo(info, QStringLiteral("other")), QString());
    // Like the task files, the info file is UTF-16 text with the [Unicode] header first.
    EXPECT_TRUE(
        Utf16Text(ReadFileBytes(info)).startsWith(QStringLiteral("[Unicode]\r\nEncoding=UTF-16LE\r\n")));

    // A link planted in its place is neither read nor followed: the file it
    // leads to stays as it was and its content never reaches the medium.
    const QString secret = home.file(QStringLiteral("secret.ini"));
    WriteFileBytes(secret, "[Token]\nValue=do-not-copy\n");
    QFile::remove(info);
    ASSERT_TRUE(QFile::link(secret, info));
    // Reading through the link yields nothing, even for a section that the linked file has.
    EXPECT_EQ(ReadProfileInfo(info, QStringLiteral("Token")), QString());
    // Writing replaces the link with a regular file instead of writing through it.
    WriteProfileInfo(dir, QStringLiteral("work"), QStringLiteral("/home/u/work"));
    EXPECT_EQ(ReadFileBytes(secret), QByteArray("[Token]\nValue=do-not-copy\n"));
    EXPECT_FALSE(QFileInfo(info).isSymLink());
    EXPECT_FALSE(Utf16Text(ReadFileBytes(info)).contains(QStringLiteral("do-not-copy")));

    // A FIFO would block a reader: it reads as nothing and is not written.
    QFile::remove(info);
    ASSERT_EQ(::mkfifo(QFile::encodeName(info).constData(), 0600), 0);
    EXPECT_EQ(ReadProfileInfo(info, QStringLiteral("work")), QString());
    // Writing where a FIFO stands throws EWriteError instead of opening it.
    EXPECT_THROW(WriteProfileInfo(dir, QStringLiteral("work"), QStringLiteral("/x")), EWriteError);
}
