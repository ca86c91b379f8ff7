#include "RestoreRun.h"

#include "AesLib.h"
#include "BuConsts.h"
#include "CopyThreads.h"
#include "EncUtils.h"
#include "ExtSysUtils.h"
#include "FileErrors.h"
#include "FileNames.h"
#include "FileSearch.h"
#include "FileUtils.h"
#include "GzUtils.h"
#include "KeptMode.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "RestoreThreads.h"
#include "SafeFile.h"
#include "StringUtils.h"
#include "XlFileUtils.h"
#include "ZipRead.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Fixed parts of the log lines; the log viewer navigates by them.
const QString logStart = QStringLiteral("  ==> ");
const QString logZipEntry = QStringLiteral("  ->  ");
const QString logSkipped = QStringLiteral("   => ");
const QString logError = QStringLiteral("  *** ");

QString fileNameOf(const QString& Path)
{
    return Path.mid(Path.lastIndexOf(u'/') + 1);
}

QString folderOf(const QString& Path)
{
    const int p = Path.lastIndexOf(u'/');
    return p <= 0 ? QString() : Path.left(p);
}

bool hasExt(const QString& Name, const char* Ext)
{
    return HasExt(Name, QLatin1StringView(Ext));
}

// Zip directory names may use '\' as delimiter (archives written on Windows).
QString slashed(const QString& Name)
{
    QString s = Name;
    s.replace(u'\\', u'/');
    return s;
}

// Milliseconds of a coarse monotonic clock: the run looks at the clock for
// every file, and the timer's ticks are fine enough for steps of 20 and 250
// ms, at a fraction of the cost of reading the exact time.
std::int64_t coarseMs()
{
    timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
    return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void wipe(QByteArray& Bytes)
{
    Bytes.fill('\0');
    Bytes.clear();
}

void wipe(QString& Text)
{
    Text.fill(QChar(0));
    Text.clear();
}

} // namespace

// ---------------------------------------------------------------- host

bool IRestoreHost::Confirm(const QString&)
{
    return false;
}
void IRestoreHost::ShowError(const QString&)
{
}
void IRestoreHost::ShowInfo(const QString&)
{
}
void IRestoreHost::ShowDetails(const QString&, const QStringList&)
{
}
bool IRestoreHost::AskPassword(const QString&, QString&)
{
    return false;
}
TPasswordAnswer IRestoreHost::AskPasswordOrSkip(const QString& Prompt, QString& Pwd)
{
    return AskPassword(Prompt, Pwd) ? paOk : paCancel;
}
void IRestoreHost::RestoringChanged(bool)
{
}
void IRestoreHost::ShowFileName(const QString&)
{
}
void IRestoreHost::ShowCount(const QString&)
{
}
void IRestoreHost::ShowPosition(int)
{
}
void IRestoreHost::ProcessMessages()
{
}

// ---------------------------------------------------------------- run

class TRestoreRun::TAskingHost : public IRestoreHost {
public:
    TAskingHost(TRestoreRun& Run, IRestoreHost& Host)
        : FRun(Run)
        , FOuter(Host)
    {
    }
    bool Confirm(const QString& Question) override
    {
        FRun.BeforeAsking();
        return FOuter.Confirm(Question);
    }
    void ShowError(const QString& Text) override
    {
        FRun.BeforeAsking();
        FOuter.ShowError(Text);
    }
    void ShowInfo(const QString& Text) override
    {
        FRun.BeforeAsking();
        FOuter.ShowInfo(Text);
    }
    void ShowDetails(const QString& Info, const QStringList& Details) override
    {
        FRun.BeforeAsking();
        FOuter.ShowDetails(Info, Details);
    }
    bool AskPassword(const QString& Prompt, QString& Pwd) override
    {
        FRun.BeforeAsking();
        return FOuter.AskPassword(Prompt, Pwd);
    }
    TPasswordAnswer AskPasswordOrSkip(const QString& Prompt, QString& Pwd) override
    {
        FRun.BeforeAsking();
        return FOuter.AskPasswordOrSkip(Prompt, Pwd);
    }
    void RestoringChanged(bool Restoring) override { FOuter.RestoringChanged(Restoring); }
    void ShowFileName(const QString& Name) override { FOuter.ShowFileName(Name); }
    void ShowCount(const QString& Text) override { FOuter.ShowCount(Text); }
    void ShowPosition(int Percent) override { FOuter.ShowPosition(Percent); }
    void ProcessMessages() override { FOuter.ProcessMessages(); }

private:
    TRestoreRun& FRun;
    IRestoreHost& FOuter;
};

TRestoreRun::TRestoreRun(IRestoreHost& Host)
    : FAskingHost(std::make_unique<TAskingHost>(*this, Host))
    , FHost(*FAskingHost)
{
    // The lines of a file that waits for its name stay, with all after
    // them: the batch's flush would put them on the disk before the name.
    FLog.HoldFrom([this] { return FFileLineHeld ? std::min(FFileLineAt, HeldFrom()) : HeldFrom(); });
    FLog.OnTimer([this] { OnLogTimer(); });
}

TRestoreRun::~TRestoreRun()
{
    if (FCopyThread)
        FCopyThread->CancelThread();
    FCopyThread.reset();
    FZip.reset();
    FRunner.reset();
    FDecryption.reset();
    ClearPassword();
    // The batch names what still waits as it goes: the lines are not lost.
    FLogHolds.clear();
    FFileLineHeld = false;
    FlushLog(true);
    CloseLog();
    FLog.HoldFrom({});
    FLog.OnTimer({});
}

void TRestoreRun::SetTarget(const QString& Dir)
{
    Target = SetDirName(Dir);
    FDestRoot.reset();
    FDestRootConfirmed = false;
    FLastDestDir.clear();
    FLastDestFolder.reset();
    FCaseApartFolder.reset();
}

void TRestoreRun::StartLog()
{
    FLogStarted = !LogName.isEmpty();
    FFileLineAt = 0;
    FFileLineHeld = false;
    FLogHolds.clear();
    LogList.clear();
    // The last run's log is replaced at once, never written through a link,
    // and keeps the permissions it had; the lines are then appended to the
    // new file.
    if (FLogStarted)
        FLog.Replace(LogName);
    else
        FLog.Close();
    Log(ProgramVersionLine(4));
    Log(logStart + Tr("Start: ") + LocaleDateTimeText(QDateTime::currentDateTime()));
    FlushLog(true);
}

void TRestoreRun::Log(const QString& Text)
{
    // File names are outside data: one with a line break cannot start a
    // line of its own.
    const QString line = LogSafeText(Text);
    if (LogList.size() >= 2 * LogViewLimit)
        LogList.remove(0, LogViewLimit);
    LogList << line;
    if (FLog.IsOpen())
        FLog.Add(line.toUtf8() + '\n');
}

void TRestoreRun::LogFileLine(const QString& Line)
{
    // The file before is done: its lines wait only for its name, if any.
    FFileLineAt = FLog.Position();
    FFileLineHeld = true;
    Log(Line);
}

std::int64_t TRestoreRun::HeldFrom()
{
    while (!FLogHolds.empty()) {
        if (const std::shared_ptr<TLogHold> h = FLogHolds.front().lock(); h && !h->Told)
            return h->At;
        FLogHolds.pop_front();
    }
    return INT64_MAX;
}

void TRestoreRun::OnLogTimer()
{
    // The run has waited a quarter of a second (a large file, a slow
    // source) while files wait for their names: they get them now, and
    // the log its lines.
    const std::int64_t now = coarseMs();
    if (FBatch.Count() > 0 && HeldFrom() < FLog.Position()
        && (now - FLastBreath >= TRunLogFile::FlushDelayMs || now < FLastBreath))
        CommitBatch();
    FlushLog(true);
}

void TRestoreRun::FlushLog(bool Force)
{
    FLog.Flush(Force);
}

void TRestoreRun::CloseLog()
{
    FLog.Close();
}

bool TRestoreRun::SaveLog()
{
    // The file stays open: a stopped run that winds down after the stop
    // still adds its last lines, and saves again. The files that wait get
    // their names first, so their lines are written too.
    if (FLogStarted) {
        if (FBatch.Count() > 0)
            CommitBatch();
        FlushLog(true);
        return !FLog.Failed();
    }
    if (LogName.isEmpty())
        return false;
    QByteArray data;
    for (const QString& line : std::as_const(LogList))
        data += line.toUtf8() + '\n';
    return SafeFile::WriteFileSafely(LogName, data) == 0;
}

void TRestoreRun::RequestStop()
{
    if (FRestoring)
        FStopRequested = true;
    FRestoring = false;
    // A cancelled worker leaves its pause, so a paused run ends as well.
    if (FCopyThread && !FCopyThread->Done())
        FCopyThread->CancelThread();
    if (FZip)
        FZip->Cancel();
    if (FOnStopOrPause)
        FOnStopOrPause();
    // The files that were complete get their names, and the log its lines:
    // within the batch's bound in time, however slow the medium has become.
    if (FStopRequested)
        FBatch.Stop();
    BeforeAsking();
}

void TRestoreRun::SetRestoring(bool Value)
{
    // A run that ended without its summary (an exception) leaves no folder
    // closed either.
    if (!Value)
        FixUpMadeFolders();
    FPaused = false;
    if (Value) {
        FStopRequested = false;
        FBatch.ClearStop();
    }
    FRestoring = Value;
    // Each run opens the destination anew: it may have been made, moved or
    // replaced since the last one. The one its question opened or made
    // (ConfirmTarget) is the run's: never opened again by its name.
    if (!Value || !FDestRootConfirmed)
        FDestRoot.reset();
    FDestRootConfirmed = false;
    FFailedSourceFolder.clear();
    // The backup folder is opened before the run starts (OpenSourceRoot)
    // and let go at its end.
    if (!Value)
        ReleaseSourceRoot();
    FLastDestDir.clear();
    FLastDestFolder.reset();
    FCaseApartFolder.reset();
    FOwnerFolder.reset();
    // The last count of a run is shown before it ends.
    if (Value) {
        FCountPending = false;
    } else {
        ShowPendingCount();
        FFileLineHeld = false;
    }
    FCountTexts.clear();
    if (Value) {
        FWritten.Clear();
        FMadeDirs.clear();
    }
    FHost.RestoringChanged(Value);
}

void TRestoreRun::SetPaused(bool Value)
{
    FPaused = Value;
    // A paused run waits: the files that wait get their names, and its log
    // shows what it has done so far.
    if (Value)
        BeforeAsking();
    if (FCopyThread && !FCopyThread->Done())
        FCopyThread->SetPaused(Value);
    if (FOnStopOrPause)
        FOnStopOrPause();
}

void TRestoreRun::WaitWhilePaused()
{
    // Called between files: the last one has its outcome.
    if (FPaused && FRestoring)
        FFileLineHeld = false;
    while (FPaused && FRestoring) {
        ShowPendingCount();
        // The files just named are in the log while it waits.
        FlushLog(true);
        FHost.ProcessMessages();
        QThread::msleep(20);
    }
}

void TRestoreRun::Breathe()
{
    // Called between files: the last one has its outcome. A pause asked
    // for meanwhile makes the run wait from here on.
    FFileLineHeld = false;
    if (FPaused && FRestoring)
        BeforeAsking();
    else
        AdvanceBatch();
    const std::int64_t now = coarseMs();
    if (now - FLastBreath < 20 && now >= FLastBreath)
        return;
    FLastBreath = now;
    ShowCountText();
    FHost.ProcessMessages();
}

void TRestoreRun::AdvanceBatch()
{
    // The names given now reach the disk with the next batch's data.
    if (FTelling || !FBatch.Due())
        return;
    FTelling = true;
    FBatch.Advance();
    FTelling = false;
    // The lines of the files just told, in one write.
    FlushLog(true);
}

void TRestoreRun::BeforeAsking()
{
    if (FTelling)
        return;
    if (FBatch.Count() > 0)
        CommitBatch();
    FlushLog(true);
}

void TRestoreRun::CommitBatch()
{
    // A question asked while the owners are told (the error of a run of
    // one file) finds the batch busy.
    if (FTelling)
        return;
    FTelling = true;
    FBatch.Commit();
    FTelling = false;
    FlushLog(true);
    // An action may commit again (through the log): it finds none waiting.
    std::vector<std::function<void()>> after;
    after.swap(FAfterBatch);
    for (const auto& action : after)
        action();
}

void TRestoreRun::CommitBeforeLarge(std::int64_t Size)
{
    // The batch keeps within the open-file limit by itself.
    if (Size >= SafeFile::TCommitBatch::LargeFile && FBatch.Count() > 0)
        CommitBatch();
}

void TRestoreRun::AfterBatch(std::function<void()> Action)
{
    if (FBatch.Count() == 0 && FAfterBatch.empty())
        Action();
    else
        FAfterBatch.push_back(std::move(Action));
}

SafeFile::TCommitBatch::TDone TRestoreRun::WhenNamed(
    const QString& Source, const QString& Dest, int Action, std::shared_ptr<TLogHold>* Hold, bool Later)
{
    // The lines of the file begin at the latest file line, or at its own
    // once the pool's copy is logged.
    auto hold = std::make_shared<TLogHold>();
    hold->At = Later ? INT64_MAX : FFileLineAt;
    if (FLog.IsOpen())
        FLogHolds.push_back(hold);
    if (Hold)
        *Hold = hold;
    return [this, Source, Dest, Action, hold](const SafeFile::TCommitBatch::TResult& R) {
        hold->Told = true;
        // Looked at only once it has its name (on a destination that folds
        // case, the listings tell the run's spellings apart).
        if (R.Rc == 0) {
            NoteWritten(Dest);
            return;
        }
        // Counted as restored when it was handed over: it is not there, and
        // neither are its bytes.
        hold->Failed = true;
        FBytes -= hold->Bytes;
        hold->Bytes = 0;
        --FRestored;
        // Left out by the stop, as the files the run did not begin: the
        // summary counts it missing, and the stop is said there.
        if (R.Stopped) {
            ShowRestoreCount(FRestored, FCountTotal);
            return;
        }
        ++FErrors;
        const int code = (Action & 0xF000) | ekError | CommitErrorIndex(R.Rc);
        const QString text
            = FailureLine(code, Dest, TFailReason(FormatSystemError(R.Rc)).NameMayStay(R.NameMayStay));
        Log(logError + text);
        // As HandleResult reports it: a run of one file at once.
        if (FCountTotal == 1) {
            FHost.ShowError(text);
        } else {
            ErrorList << Tr("Error restoring file: ") + (Source.isEmpty() ? Dest : Source);
            ErrorList << QStringLiteral("   ") + text;
        }
        ShowRestoreCount(FRestored, FCountTotal);
    };
}

void TRestoreRun::CountBytes(const std::shared_ptr<TLogHold>& Hold, std::int64_t Bytes)
{
    if (Hold && Hold->Failed)
        return;
    FBytes += Bytes;
    if (Hold)
        Hold->Bytes += Bytes;
}

void TRestoreRun::ClearPassword()
{
    // The key derived from it goes too, so no secret outlives the run.
    wipe(FCryptPwd);
    wipe(FDecryptionPwd);
    FDecryption.reset();
}

TPasswordAnswer TRestoreRun::AskForPassword(const QString& Prompt, const QString& Name, bool WithSkip)
{
    QString pwd;
    const QString text = TryFormat(Prompt, { ShortenPath(Name, 50) });
    const TPasswordAnswer a
        = WithSkip ? FHost.AskPasswordOrSkip(text, pwd) : (FHost.AskPassword(text, pwd) ? paOk : paCancel);
    if (a == paOk)
        FCryptPwd = PasswordToAnsi(pwd);
    wipe(pwd);
    return a;
}

TEncryption* TRestoreRun::CreateDecryption()
{
    FDecryption.reset();
    FDecryption = std::make_unique<TEncryption>(FCryptPwd, PasswordKeyMode(FCryptPwd), RestoreBufferSize);
    wipe(FDecryptionPwd);
    FDecryptionPwd = FCryptPwd;
    return FDecryption.get();
}

TWorkerRunner& TRestoreRun::Runner()
{
    if (!FRunner)
        FRunner = std::make_unique<TWorkerRunner>();
    return *FRunner;
}

int TRestoreRun::RunCopyThread(
    bool WithProgress, std::int64_t SourceSize, const TTargetSeen& Seen, const QString& Source)
{
    TCopyThread& t = *FCopyThread;
    std::shared_ptr<TLogHold> hold;
    if (SafeFile::TCommitBatch* batch = Batch()) {
        CommitBeforeLarge(SourceSize);
        t.SetCommitBatch(batch, WhenNamed(Source, t.Destination(), t.ErrorType(), &hold));
    }
    t.CopyCreationTime = Options.CreationTime;
    t.Overwrite = Seen.MayReplace();
    t.TargetExists = Seen.Kind == TTargetSeen::Held;
    if (const struct stat* seen = Seen.Replaced())
        t.SetReplaceOnly(*seen);
    t.UnnamedDest = true;
    t.ResetArchiveBit = Options.ResetArchive;
    if (WithProgress)
        t.SetOnProgress([this](TFileAction a, std::int64_t n, bool s) { ShowProgress(a, n, s); });
    if (SourceSize >= 0 && SourceSize <= WorkerInlineLimit) {
        t.RunHere();
    } else {
        t.SetRunner(&Runner());
        t.Start();
        // The files that wait get their names while this one is written.
        WaitForWorker(t, [this] {
            AdvanceBatch();
            return false;
        });
    }
    const int result = t.ErrorCode();
    if (result == 0 || RestoredWithWarning(result)) {
        CountBytes(hold, t.BytesWritten());
        // The counts of an encrypted file leave out the encryption's header
        // and code that its size holds: a file done shows as done.
        if (WithProgress)
            FHost.ShowPosition(100);
    }
    if ((result == 0 || (result & 0xF00) == ekWarning) && !t.Batched())
        NoteWritten(t.Destination());
    FLastSysMsg = t.SysErrorMsg();
    FCopyThread.reset();
    return result;
}

void TRestoreRun::ShowProgress(TFileAction, std::int64_t ACount, bool)
{
    if (ACount < 0) {
        FSize = -ACount;
        FHost.ShowPosition(0);
        return;
    }
    FHost.ShowPosition(
        FSize > 0 ? static_cast<int>(std::llround(double(ACount) / double(FSize) * 100.0)) : 0);
}

void TRestoreRun::ShowRestoreCount(int Count, int Total)
{
    FCount = Count;
    FCountTotal = Total;
    FCountPending = true;
    if (Count == 0)
        ShowPendingCount();
}

void TRestoreRun::ShowPendingCount()
{
    CommitBatch();
    ShowCountText();
}

void TRestoreRun::ShowCountText()
{
    if (!FCountPending)
        return;
    // Only a file that has its name counts as restored: the text is shown
    // again once those that wait have theirs.
    const int waiting = FBatch.Count();
    FCountPending = waiting > 0;
    const int Count = std::max(0, FCount - waiting);
    const int Total = FCountTotal;
    // The texts are looked up once per run.
    if (FCountTexts.isEmpty())
        FCountTexts = { Tr("No files restored"), Tr("1 file restored"), Tr("%u files restored"),
            Tr("%u of %u files restored") };
    if (Total <= 0)
        FHost.ShowCount(PluralText(FCountTexts[0], FCountTexts[1], FCountTexts[2], Count, true));
    else
        FHost.ShowCount(TryFormat(FCountTexts[3], { Count, Total }));
}

std::int64_t TRestoreRun::ZipEntryTime(TZipRead& Zip, const TPkHeader& Header) const
{
    if (Options.Overwrite != omOlder)
        return 0;
    TFileTime utc = 0;
    return Zip.EntryTime(Header, utc) ? FileTimeToUnixTime(utc) : 0;
}

QString TRestoreRun::RestoredFileName(const QString& Name) const
{
    if ((Options.GzUnpack && (IsGzFile(Name) || IsGzeFile(Name)))
        || (Options.ZipUnpack && hasExt(Name, "zip")) || IsEncFile(Name))
        return DelExt(Name);
    return Name;
}

TRestoreRun::TTarget TRestoreRun::LookAtTarget(
    const SafeTree::TFolderRef& Folder, const QString& DestName) const
{
    TTarget t;
    const QByteArray name = EncodeFileName(fileNameOf(DestName));
    const QByteArray path = Folder ? QByteArray() : EncodeFileName(ExtendedPath(DestName));
    struct stat st;
    // Names as the commit layer sees them (a simulated case-folding file
    // system finds "F1.txt" for "f1.txt").
    const int rc = Folder ? SafeFile::StatAt(Folder->Fd(), name, st, AT_SYMLINK_NOFOLLOW)
                          : (::lstat(path.constData(), &st) == 0 ? 0 : errno);
    if (rc != 0)
        return t;
    if (S_ISDIR(st.st_mode)) {
        t.Folder = true;
        return t;
    }
    t.Exists = true;
    t.Seen = st;
    t.Regular = S_ISREG(st.st_mode);
    t.Mode = st.st_mode;
    t.ReadOnly = t.Regular && !(st.st_mode & S_IWUSR);
    // A link is dated by its own time: what it leads to is another file,
    // maybe none, maybe another account's.
    t.Time = FileTimeToUnixTime(FileSearch::UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
    return t;
}

bool TRestoreRun::OverwriteAllowed(const SafeTree::TFolderRef& Folder, const QString& DestName,
    const TTarget& T, std::int64_t SourceTime, bool SourceHasBytes)
{
    bool result;
    switch (Options.Overwrite) {
    case omAlways:
        result = true;
        break;
    case omNever:
        result = !T.Exists;
        break;
    default:
        // The empty file a run killed meanwhile left at the name is no copy
        // of anything, whatever its date (a zip's entries may be older).
        if (!T.Exists || SafeFile::EmptyLeftover(T.Seen, SourceHasBytes)) {
            result = true;
        } else {
            // A time beyond what the destination keeps is compared as the
            // nearest one it keeps, which the file restored from it has:
            // otherwise every later run would find it older.
            std::int64_t source = SourceTime;
            if (Folder && (SourceTime > INT32_MAX || SourceTime < INT32_MIN))
                source = KeptWriteTime(Folder->Fd(), SourceTime);
            const std::int64_t d = source - T.Time;
            result = d > Options.DeltaTime;
            if (Options.DstIgnore && result)
                result = std::llabs(d - 3600) > Options.DeltaTime;
        }
    }
    // A read-only file is replaced by the rename as any other: it is left
    // as it is until the new file takes its name, so a failed or killed
    // restore keeps it read-only.
    return result;
}

bool TRestoreRun::CheckOverwrite(const QString& DestName, std::int64_t SourceTime, bool SourceHasBytes)
{
    SafeTree::TFolderRef folder;
    if (OpenDestFolder(DestName, false, 0, folder) != 0)
        folder.reset();
    return OverwriteAllowed(folder, DestName, LookAtTarget(folder, DestName), SourceTime, SourceHasBytes);
}

int TRestoreRun::OpenDestDir(
    const QString& Dir, bool Create, int Action, SafeTree::TFolderRef& Folder, bool* Made)
{
    Folder.reset();
    if (Made)
        *Made = false;
    const QString dir = SetDirName(Dir);
    int rc = 0;
    if (Target.isEmpty() || !dir.startsWith(Target)) {
        // Not below the destination: a folder of the program's own.
        rc = SafeTree::OpenFolder(EncodeFileName(ExcludeTrailingDelimiter(dir)), Folder);
    } else if (dir == FLastDestDir && FLastDestFolder) {
        Folder = FLastDestFolder;
        return 0;
    } else {
        rc = OpenDestRoot();
        if (rc == 0) {
            // Empty and "." components of a joined path mean nothing; ".."
            // stays and is refused.
            QStringList parts;
            for (const QString& part : dir.mid(Target.size()).split(u'/', Qt::SkipEmptyParts))
                if (part != QLatin1String("."))
                    parts << part;
            QList<QByteArray> made;
            QList<SafeTree::TFolderId> ids;
            rc = SafeTree::OpenBeneath(*FDestRoot, EncodeFileName(parts.join(u'/')), Create, Folder,
                Create ? &made : nullptr, Create ? &ids : nullptr, ClosedFolderMode);
            // What is made lands in the nearest folder above that was there.
            TMadeDir dir;
            if (!made.isEmpty() && GivesOwners()) {
                QByteArray above, name;
                SafeTree::SplitRelative(made.first(), above, name);
                dir.LandsKnown = LandsIn(above, nullptr, dir.LandsOwner, dir.LandsGroup);
            }
            for (qsizetype i = 0; i < made.size() && i < ids.size(); ++i) {
                dir.Id = ids[i];
                FMadeDirs.insert(made[i], dir);
            }
            if (Made)
                *Made = !made.isEmpty();
        }
        if (rc == 0 && Folder) {
            FLastDestDir = dir;
            FLastDestFolder = Folder;
        }
    }
    if (rc == ENOENT && !Create)
        return 0;
    if (rc == 0)
        return 0;
    // The reason goes with the error of each file that needed the folder
    // (the destination's own, given as it was opened, when that failed).
    if (FDestRoot || Target.isEmpty() || !dir.startsWith(Target))
        FLastSysMsg = SystemErrorMessage(rc);
    return Action | ekError | DestErrorIndex(rc, errCreateDir);
}

int TRestoreRun::OpenMadeDir(const QString& Dir, int Action, SafeTree::TFolderRef& Folder, QString& SysMsg)
{
    Folder.reset();
    SysMsg.clear();
    const QByteArray rel = RelativeDestName(SetDirName(Dir));
    const auto made = FMadeDirs.constFind(rel);
    if (rel.isEmpty() || made == FMadeDirs.constEnd())
        return 0;
    // Walked anew, not taken from the last folder opened: that one may have
    // been removed since.
    int rc = OpenDestRoot();
    if (rc == 0)
        rc = SafeTree::OpenBeneath(*FDestRoot, rel, false, Folder);
    // Another folder under its name is not the one made: it keeps what it has.
    if (rc == 0 && !(SafeTree::FolderId(Folder->Fd()) == made->Id)) {
        Folder.reset();
        rc = ENOENT;
    }
    if (rc == 0)
        return 0;
    Folder.reset();
    SysMsg = SystemErrorMessage(rc);
    return Action | ekError | DestErrorIndex(rc, errSetAttr);
}

bool TRestoreRun::LandsIn(const QByteArray& Rel, const SafeTree::TFolder* Folder, uid_t& Owner, gid_t& Group)
{
    const auto made = FMadeDirs.constFind(Rel);
    if (made != FMadeDirs.constEnd()) {
        Owner = made->LandsOwner;
        Group = made->LandsGroup;
        return made->LandsKnown;
    }
    SafeTree::TFolderRef open;
    if (!Folder && Rel.isEmpty())
        Folder = FDestRoot.get();
    if (!Folder) {
        if (!FDestRoot || SafeTree::OpenBeneath(*FDestRoot, Rel, false, open) != 0)
            return false;
        Folder = open.get();
    }
    struct stat st { };
    if (::fstat(Folder->Fd(), &st) != 0)
        return false;
    Owner = st.st_uid;
    Group = st.st_gid;
    return true;
}

int TRestoreRun::FixUpFolder(const QString& Dir, int Fd, mode_t Mode, bool OfBackup, uid_t Owner, gid_t Group)
{
    const auto made = FMadeDirs.find(RelativeDestName(SetDirName(Dir)));
    if (made != FMadeDirs.end())
        made->FixedUp = true;
    if (GivesOwners()) {
        const bool known = OfBackup || (made != FMadeDirs.end() && made->LandsKnown);
        if (!OfBackup && known) {
            Owner = made->LandsOwner;
            Group = made->LandsGroup;
        }
        // The owner first: a change of owner takes set-id bits away.
        if (known && !GiveOwner(Fd, Owner, Group))
            Mode &= ~mode_t(S_ISUID);
    } else if (OfBackup) {
        // A member of the backup folder's group keeps it, as cp -a does: a
        // shared folder passes it on to what is made in it.
        GiveOwner(Fd, uid_t(-1), Group);
    }
    return ::fchmod(Fd, Mode) == 0 ? 0 : errno;
}

void TRestoreRun::FixUpMadeFolders()
{
    std::vector<std::pair<int, QByteArray>> left;
    for (auto it = FMadeDirs.cbegin(); it != FMadeDirs.cend(); ++it)
        if (!it->FixedUp)
            left.emplace_back(static_cast<int>(it.key().count('/')), it.key());
    if (left.empty())
        return;
    // A folder's own mode may shut the folders below it.
    std::sort(left.begin(), left.end(), [](const auto& A, const auto& B) {
        return A.first != B.first ? A.first > B.first : A.second < B.second;
    });
    for (const auto& [depth, rel] : left) {
        const QString dir = AddPath(ExcludeTrailingDelimiter(Target), DecodeFileName(rel));
        SafeTree::TFolderRef folder;
        QString why;
        if (OpenMadeDir(dir, eaCopy, folder, why) != 0 || !folder) {
            FMadeDirs[rel].FixedUp = true;
            continue;
        }
        if (const int err = FixUpFolder(dir, folder->Fd(), MadeFolderMode()))
            Log(logError + FailureLine(eaCopy | ekWarning | errSetAttr, dir, TFailReason(err)));
    }
}

void TRestoreRun::OwnEntry(TZipRead& Zip, const SafeTree::TFolderRef& Folder, const QString& DestName)
{
    if (!GivesOwners() || !Folder)
        return;
    // The entries of one folder follow each other: its owner is looked at once.
    if (Folder != FOwnerFolder) {
        if (!LandsIn(RelativeDestName(folderOf(DestName)), Folder.get(), FOwnerFolderUid, FOwnerFolderGid)) {
            FOwnerFolder.reset();
            return;
        }
        FOwnerFolder = Folder;
    }
    Zip.SetOwner(FOwnerFolderUid, FOwnerFolderGid);
}

int TRestoreRun::OpenDestFolder(
    const QString& DestName, bool Create, int Action, SafeTree::TFolderRef& Folder)
{
    const int slash = DestName.lastIndexOf(u'/');
    // The files of one folder follow each other: their folder is taken
    // without a path built for each look.
    if (FLastDestFolder && slash + 1 == FLastDestDir.size() && DestName.startsWith(FLastDestDir)) {
        Folder = FLastDestFolder;
        return 0;
    }
    return OpenDestDir(slash < 0 ? QStringLiteral(".") : DestName.left(slash + 1), Create, Action, Folder);
}

int TRestoreRun::CheckDestination(const QString& DestName, std::int64_t SourceTime, bool NoCheck, int Action,
    SafeTree::TFolderRef& Folder, bool Fresh, TTargetSeen* Seen, QString* Why, bool SourceHasBytes)
{
    if (Seen)
        *Seen = TTargetSeen { NoCheck ? TTargetSeen::Any : TTargetSeen::Free, {} };
    // Each file's result has its own reason, if any.
    FLastSysMsg.clear();
    // A link on the way is refused before anything else looks at the name.
    if (const int r = OpenDestFolder(DestName, false, Action, Folder))
        return r;
    // A file of this name (or another spelling of it) waits for its name in
    // this folder: it gets it first, and this one finds it as a run without
    // the batch would.
    if (FBatch.Count() > 0 && FBatch.Holds(Folder ? Folder->Fd() : -1, EncodeFileName(fileNameOf(DestName))))
        CommitBatch();
    if (NoCheck || Fresh)
        return 0;
    // One look at the target serves the overwrite rule and the protection.
    const TTarget target = LookAtTarget(Folder, DestName);
    if (Seen && target.Exists)
        *Seen = TTargetSeen { TTargetSeen::Held, target.Seen };
    // A folder at the name is never replaced by a file: said before
    // anything is copied.
    if (target.Folder) {
        FLastSysMsg = SystemErrorMessage(EISDIR);
        return Action | ekError | errCreate;
    }
    // The run knows what it wrote: on a destination that folds case,
    // "f1.txt" finds the "F1.txt" restored a moment ago, which is no older
    // version of it. Refused, never replaced nor kept as the user's.
    if (target.Exists && FDestRoot) {
        QByteArray other;
        if (FWritten.IsOtherSpelling(*FDestRoot, RelativeDestName(DestName), &other)) {
            const int code = Action | ekError | errFileExists;
            FLastSysMsg = TryFormat(Tr("the destination takes it for \"%s\", a file of this run"),
                { AddPath(ExcludeTrailingDelimiter(Target), DecodeFileName(other)) });
            if (Why)
                *Why = GetFileErrorText(code, DestName, FLastSysMsg);
            return code;
        }
    }
    if (!OverwriteAllowed(Folder, DestName, target, SourceTime, SourceHasBytes)) {
        NoteWritten(DestName);
        return rrNotOverwritten;
    }
    if (!Options.OverwriteProtected && target.ReadOnly)
        return Action | ekError | errWrite;
    return 0;
}

QByteArray TRestoreRun::RelativeDestName(const QString& DestName) const
{
    if (Target.isEmpty() || !DestName.startsWith(Target))
        return QByteArray();
    // As OpenDestDir walks it: empty and "." components mean nothing. Most
    // names have none (this runs for every file restored).
    const QStringView rest = QStringView(DestName).mid(Target.size());
    bool plain = !rest.isEmpty();
    for (qsizetype start = 0; plain;) {
        const qsizetype slash = rest.indexOf(u'/', start);
        const QStringView part = rest.mid(start, slash < 0 ? -1 : slash - start);
        plain = !part.isEmpty() && part != u".";
        if (slash < 0)
            break;
        start = slash + 1;
    }
    if (plain)
        return EncodeFileName(rest.toString());
    QStringList parts;
    for (const QString& part : DestName.mid(Target.size()).split(u'/', Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts << part;
    return EncodeFileName(parts.join(u'/'));
}

void TRestoreRun::NoteWritten(const QString& DestName)
{
    // The folder of the file was opened a moment ago (OpenDestDir keeps it).
    SafeTree::TFolderRef folder;
    if (OpenDestFolder(DestName, false, 0, folder) != 0)
        folder.reset();
    // A folder that tells case apart keeps no names: the files restored
    // into it one after the other are not offered one by one.
    if (folder && folder == FCaseApartFolder)
        return;
    const QByteArray rel = RelativeDestName(DestName);
    if (rel.isEmpty())
        return;
    FWritten.Add(rel, folder ? folder->Fd() : -1);
    if (folder && FWritten.TellsCaseApart(rel))
        FCaseApartFolder = folder;
}

int TRestoreRun::RestoreFile(const QString& SourceName, const QString& DestDir, QString& DestName,
    bool NoCheck, const QString& SourceRoot)
{
    FLastSysMsg.clear();
    // A file that vanished since it was selected is an error, not a file
    // that was kept. The file is looked at and opened in its folder, never
    // through a link: a link is restored as a link.
    const QString own = fileNameOf(SourceName);
    int folderError = 0;
    const SafeTree::TFolderRef sourceFolder = SourceFolderOf(SourceRoot, SourceName, folderError);
    if (!sourceFolder)
        return SourceFolderError(folderError);
    const QByteArray ownName = EncodeFileName(own);
    struct stat sourceStat;
    if (own.isEmpty()
        || ::fstatat(sourceFolder->Fd(), ownName.constData(), &sourceStat, AT_SYMLINK_NOFOLLOW) != 0
        || S_ISDIR(sourceStat.st_mode))
        return eaCopy | ekError | errNotFound;
    // What the list showed, and then only what this look saw, is read: its
    // header and its data come from that very file.
    const SafeTree::TFolderId sourceId = SafeTree::IdOf(sourceStat);
    if (const SafeTree::TFolderId* listed = ListedId(SourceName); listed && !(sourceId == *listed)) {
        FLastSysMsg = SourceFileReason(ESTALE);
        return eaCopy | ekError | errOpen;
    }
    if (S_ISLNK(sourceStat.st_mode)) {
        DestName = SetDirName(DestDir) + own;
        return RestoreLink(sourceFolder->Fd(), ownName, DestName, NoCheck);
    }

    bool unpack = false;
    bool zip = false;
    bool encrypted = false;
    QString name;
    if (Options.GzUnpack && (IsGzFile(SourceName) || IsGzeFile(SourceName))) {
        TGzFileInfo info;
        try {
            if (GetGzFileInfo(*sourceFolder, own, info, &sourceId)) {
                name = info.Filename;
                unpack = true;
                encrypted = info.Encrypted;
            }
        } catch (const Exception&) {
            // Unreadable: copied as it is, where the copy reports the error.
        }
    } else if (Options.ZipUnpack && hasExt(SourceName, "zip")) {
        TGzFileInfo info;
        try {
            if (GetZipFileInfo(*sourceFolder, own, info, &sourceId) == 0) {
                name = info.Filename;
                zip = true;
                unpack = true;
                encrypted = info.Encrypted;
            }
        } catch (const Exception&) {
        }
    }
    if (unpack) {
        // Stored names only ever name a file inside the destination.
        name = SafeFileName(name);
        if (name.isEmpty())
            name = DelExt(own);
    } else {
        encrypted = IsEncFile(SourceName);
        name = encrypted ? DelExt(own) : own;
    }
    if (name.isEmpty())
        name = own;

    QString destination = SetDirName(DestDir) + name;
    const std::int64_t sourceTime = FileTimeToUnixTime(
        FileSearch::UnixToFileTime(sourceStat.st_mtim.tv_sec, sourceStat.st_mtim.tv_nsec));
    SafeTree::TFolderRef folder;
    TTargetSeen seen;
    if (const int r = CheckDestination(destination, sourceTime, NoCheck,
            unpack          ? eaGunzip
                : encrypted ? eaDecrypt
                            : eaCopy,
            folder, false, &seen, nullptr, sourceStat.st_size > 0))
        return r;

    QString prompt = Tr("To restore encrypted file:\r\n%s\r\nrequires a password!");
    int result = 0;
    for (;;) {
        TEncryption* crypt = nullptr;
        if (encrypted) {
            if (FCryptPwd.isEmpty() && AskForPassword(prompt, SourceName) != paOk)
                return rrCancelled;
            if (FCryptPwd.isEmpty()) {
                // An empty password restores without decryption, under a
                // name of its own, which the overwrite rule protects too.
                destination += QStringLiteral(".enc");
                encrypted = false;
                if (const int r = CheckDestination(
                        destination, sourceTime, NoCheck, unpack ? eaGunzip : eaCopy, folder, false, &seen))
                    return r;
            } else {
                crypt = FDecryption && FDecryptionPwd == FCryptPwd ? FDecryption.get() : CreateDecryption();
            }
        }
        if (!folder) {
            if (const int r = OpenDestFolder(destination, true, unpack ? eaGunzip : eaCopy, folder))
                return r;
        }
        if (!unpack)
            FCopyThread = std::make_unique<TDecryptThread>(
                SourceName, destination, crypt, RestoreBufferSize, tpNormal);
        else if (zip)
            FCopyThread
                = std::make_unique<TUnZipThread>(SourceName, destination, crypt, RestoreBufferSize, tpNormal);
        else
            FCopyThread = std::make_unique<TGUnZipThread>(
                SourceName, destination, crypt, RestoreBufferSize, tpNormal);
        FCopyThread->SetDestFolder(folder);
        FCopyThread->SetSourceFolder(sourceFolder);
        FCopyThread->SetSourceSeen(sourceId);
        result = RunCopyThread(true, sourceStat.st_size, seen, SourceName);
        DestName = destination;
        if (encrypted && (result & 0xFF) == errDecrypt) {
            ClearPassword();
            prompt = Tr("The password entered for\r\n%s\r\nis invalid! Please try again!");
            continue;
        }
        break;
    }
    return result;
}

SafeTree::TFolderRef TRestoreRun::SourceFolderOf(const QString& Root, const QString& Path, int& Error)
{
    const QString path = ExtendedPath(Path);
    const int slash = path.lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".")
        : slash == 0                 ? QStringLiteral("/")
                                     : path.left(slash);
    SafeTree::TFolderRef result;
    if (Root.isEmpty()) {
        Error = SafeTree::OpenFolder(EncodeFileName(folder), result);
        return result;
    }
    const QString root = ExcludeTrailingDelimiter(ExtendedPath(Root));
    QString rel;
    if (folder != root) {
        if (root.isEmpty() || !folder.startsWith(root + u'/')) {
            Error = EXDEV;
            return nullptr;
        }
        rel = folder.mid(root.size() + 1);
    }
    FFailedSourceFolder.clear();
    // Only the folder the run holds: never opened again by its name.
    SafeTree::TFolderRef top;
    if (FSourceRoot && root == FSourceRootPath) {
        top = FSourceRoot;
        Error = 0;
    } else {
        Error = ENOENT;
    }
    if (Error == 0)
        Error = rel.isEmpty() ? 0 : SafeTree::OpenBeneath(*top, EncodeFileName(rel), false, result);
    if (Error == 0 && rel.isEmpty())
        result = top;
    if (Error != 0 && top && !rel.isEmpty()) {
        // The folder on the way that could not be entered is the one named.
        QString prefix;
        for (const QString& part : rel.split(u'/', Qt::SkipEmptyParts)) {
            prefix = prefix.isEmpty() ? part : prefix + u'/' + part;
            SafeTree::TFolderRef probe;
            if (SafeTree::OpenBeneath(*top, EncodeFileName(prefix), false, probe) != 0)
                break;
        }
        FFailedSourceFolder = root + u'/' + prefix;
    } else if (Error != 0) {
        FFailedSourceFolder = root.isEmpty() ? folder : root;
    }
    return Error == 0 ? result : nullptr;
}

bool TRestoreRun::SourceFolderId(const QString& Path, SafeTree::TFolderId& Id)
{
    const QString path = ExcludeTrailingDelimiter(ExtendedPath(Path));
    SafeTree::TFolderRef folder;
    if (path.isEmpty() || SafeTree::OpenFolder(EncodeFileName(path), folder) != 0)
        return false;
    Id = SafeTree::FolderId(folder->Fd());
    return true;
}

QString TRestoreRun::HoldingFolder(const QString& Path)
{
    const int slash = Path.lastIndexOf(u'/');
    return slash < 0 ? QStringLiteral(".") : slash == 0 ? QStringLiteral("/") : Path.left(slash);
}

void TRestoreRun::NoteSourceSeen(const QString& Folder)
{
    // A path into an archive shows the archive, which its folder holds:
    // only the archive is read from there, so only it is noted.
    QString folder = Folder;
    QString inner;
    const bool inZip = SplitZipPath(folder, inner);
    const QByteArray archive = inZip ? EncodeFileName(fileNameOf(folder)) : QByteArray();
    if (inZip)
        folder = HoldingFolder(folder);
    FSeenPath = ExcludeTrailingDelimiter(ExtendedPath(folder));
    FSeenId = SafeTree::TFolderId();
    FSeenEntries.clear();
    SafeTree::TFolderRef seen;
    if (FSeenPath.isEmpty() || SafeTree::OpenFolder(EncodeFileName(FSeenPath), seen) != 0) {
        FSeenPath.clear();
        return;
    }
    FSeenId = SafeTree::FolderId(seen->Fd());
    // Each name as it is now, a link as the link: what the list shows.
    QSet<QByteArray> names;
    if (inZip)
        names.insert(archive);
    else
        SafeTree::ListNames(seen->Fd(), names);
    FSeenEntries.reserve(names.size());
    for (const QByteArray& name : std::as_const(names)) {
        struct stat st;
        if (::fstatat(seen->Fd(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            FSeenEntries.insert(name, SafeTree::IdOf(st));
    }
}

const SafeTree::TFolderId* TRestoreRun::ListedId(const QString& Path) const
{
    if (FSeenPath.isEmpty())
        return nullptr;
    const QString path = ExtendedPath(Path);
    const int slash = path.lastIndexOf(u'/');
    if (slash < 0 || ExcludeTrailingDelimiter(path.left(slash + 1)) != FSeenPath)
        return nullptr;
    const auto it = FSeenEntries.constFind(EncodeFileName(path.mid(slash + 1)));
    return it == FSeenEntries.constEnd() ? nullptr : &*it;
}

void TRestoreRun::ReleaseSourceRoot()
{
    FSourceRoot.reset();
    FSourceRootPath.clear();
}

int TRestoreRun::OpenSourceRoot(const QString& Root, const SafeTree::TFolderId* Seen)
{
    const int error = HoldSourceRoot(Root, Seen);
    if (error != 0) {
        const QString root = ExcludeTrailingDelimiter(ExtendedPath(Root));
        const int code = eaCopy | ekError | (error == ENOENT ? errNotFound : errOpen);
        const QString folder = error == SourceSwapped && !Seen ? FSeenPath : root;
        LogFailure(Tr("Error restoring directory: "), code, folder, TFailReason(SourceFolderReason(error)));
    }
    return error;
}

int TRestoreRun::HoldSourceRoot(const QString& Root, const SafeTree::TFolderId* Seen)
{
    ReleaseSourceRoot();
    const QString root = ExcludeTrailingDelimiter(ExtendedPath(Root));
    SafeTree::TFolderRef top;
    int error = SafeTree::OpenFolder(EncodeFileName(root.isEmpty() ? QStringLiteral("/") : root), top);
    // The folder listed is the root or lies below it: the one reached now
    // from the root, without following a link, must be the one seen.
    if (error == 0 && Seen) {
        if (!(SafeTree::FolderId(top->Fd()) == *Seen))
            error = SourceSwapped;
    } else if (error == 0 && !FSeenPath.isEmpty()) {
        SafeTree::TFolderRef seen;
        int seenError = -1;
        if (FSeenPath == root)
            seenError = 0, seen = top;
        else if (FSeenPath.startsWith(root + u'/') || root.isEmpty())
            seenError = SafeTree::OpenBeneath(
                *top, EncodeFileName(FSeenPath.mid(root.isEmpty() ? 1 : root.size() + 1)), false, seen);
        if (seenError > 0 || (seenError == 0 && !(SafeTree::FolderId(seen->Fd()) == FSeenId)))
            error = SourceSwapped;
    }
    if (error != 0)
        return error;
    FSourceRoot = std::move(top);
    FSourceRootPath = root;
    return 0;
}

int TRestoreRun::SourceFolderError(int Error)
{
    FLastSysMsg = SourceFolderReason(Error);
    if (Error == ENOENT)
        return eaCopy | ekError | errNotFound;
    return eaCopy | ekError | errOpen;
}

QString TRestoreRun::SourceFolderReason(int Error)
{
    if (Error == SourceSwapped)
        return TryFormat(Tr("System error: %s"),
            { Tr("a folder of the backup was replaced after it was listed; nothing was read from it") });
    // A folder of the backup that is a link (or a file) now: nothing is
    // read through it.
    if (Error == ELOOP)
        return TryFormat(
            Tr("System error: %s"), { Tr("a folder of the backup was replaced by a symbolic link") });
    if (Error == ENOTDIR)
        return TryFormat(Tr("System error: %s"), { Tr("a folder of the backup was replaced by a file") });
    return SystemErrorMessage(Error);
}

int TRestoreRun::RestoreLink(
    int SrcDir, const QByteArray& SrcName, const QString& DestName, bool NoCheck, bool Fresh, QString* Why)
{
    FLastSysMsg.clear();
    // The link's own time and target, both read without following it.
    struct stat st { };
    if (::fstatat(SrcDir, SrcName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            return eaCopy | ekError | errNotFound;
        FLastSysMsg = FormatSystemError(err);
        return eaCopy | ekError | errOpen;
    }
    const TFileTime utc = FileSearch::UnixToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    SafeTree::TFolderRef folder;
    TTargetSeen seen;
    if (const int r = CheckDestination(
            DestName, FileTimeToUnixTime(utc), NoCheck, eaCopy, folder, Fresh, &seen, Why, false))
        return r;
    FHost.ShowFileName(DestName);
    QByteArray target;
    if (const int err = S_ISLNK(st.st_mode) ? ReadLinkAt(SrcDir, SrcName, target) : EINVAL) {
        // No longer a link (a file put in its place): nothing is read
        // through the name.
        FLastSysMsg = err == EINVAL
            ? TryFormat(Tr("System error: %s"), { Tr("the link was replaced during the restore") })
            : FormatSystemError(err);
        return eaCopy | ekError | errOpen;
    }
    if (!folder) {
        if (const int r = OpenDestFolder(DestName, true, eaCopy, folder))
            return r;
    }
    const QByteArray destName = EncodeFileName(fileNameOf(DestName));
    // A name not looked at (NoCheck) is looked at now: the link replaces
    // only what is there.
    if (seen.Kind == TTargetSeen::Any)
        seen.Kind = ::fstatat(folder->Fd(), destName.constData(), &seen.St, AT_SYMLINK_NOFOLLOW) == 0
            ? TTargetSeen::Held
            : TTargetSeen::Free;
    int timeRc = 0;
    int rc = MakeLinkAt(folder->Fd(), destName, target, &utc, seen.Replaced(), timeRc);
    // The time as exact as the backup keeps it, below the tick too.
    if (rc == 0 && timeRc == 0 && st.st_mtim.tv_nsec % 100 != 0)
        timeRc = SetLinkExactTimeAt(folder->Fd(), destName, st.st_mtim);
    if (rc != 0) {
        FLastSysMsg = LinkErrorText(rc);
        return eaCopy | ekError | CommitErrorIndex(rc);
    }
    NoteWritten(DestName);
    if (timeRc != 0) {
        FLastSysMsg = FormatTimeError(timeRc);
        return eaCopy | ekWarning | errSetTime;
    }
    return 0;
}

int TRestoreRun::RestoreZipEntry(int Index, const QString& EntryName, const QString& DestName, bool NoCheck)
{
    if (!FZip || Index < 0 || Index >= static_cast<int>(FZip->Directory().size()))
        return eaZip | ekError | errRead;
    const TPkHeader* header = FZip->Directory()[Index].second.get();
    // A name that leaves the destination is refused before anything is made.
    if (header->ErrCode != 0)
        return eaZip | static_cast<int>(header->ErrCode);
    SafeTree::TFolderRef folder;
    TTargetSeen seen;
    if (const int r = CheckDestination(DestName, ZipEntryTime(*FZip, *header), NoCheck, eaZip, folder, false,
            &seen, nullptr, header->USize > 0))
        return r;

    QString prompt = Tr("To restore encrypted file:\r\n%s\r\nrequires a password!");
    for (;;) {
        if (header->GpFlag & 1) {
            if (FCryptPwd.isEmpty() && AskForPassword(prompt, EntryName) != paOk)
                return rrCancelled;
            FZip->InitEncryption(FCryptPwd, header->EncMode);
        }
        if (!folder) {
            if (const int r = OpenDestFolder(DestName, true, eaZip, folder))
                return r;
        }
        int result = 0;
        FLastSysMsg.clear();
        std::shared_ptr<TLogHold> hold;
        if (SafeFile::TCommitBatch* batch = Batch()) {
            CommitBeforeLarge(header->USize);
            FZip->SetCommitBatch(batch, WhenNamed(EntryName, DestName, eaZip, &hold));
        }
        OwnEntry(*FZip, folder, DestName);
        try {
            FZip->ExtractToFile(*header, folder, fileNameOf(DestName), Options.ResetArchive,
                seen.MayReplace(), seen.Replaced());
        } catch (const EZipError& e) {
            result = e.ZipError;
            FLastSysMsg = e.SysErrorMsg;
        }
        if ((header->GpFlag & 1) && (result & 0xFF) == errDecrypt) {
            ClearPassword();
            prompt = Tr("The password entered for\r\n%s\r\nis invalid! Please try again!");
            continue;
        }
        if (result == 0 || RestoredWithWarning(result))
            CountBytes(hold, header->USize);
        if ((result == 0 || (result & 0xF00) == ekWarning) && !FZip->Batched())
            NoteWritten(DestName);
        return result;
    }
}

bool RestoredWithWarning(int Result)
{
    return Result > 0 && (Result & 0xF00) == ekWarning;
}

bool TimeNotSet(int Result)
{
    return RestoredWithWarning(Result) && (Result & 0xFF) == errSetTime;
}

void TRestoreRun::LogWarning(int Result, const QString& Source, const QString& Dest, const QString& SysMsg)
{
    const QString text = ResultText(Result, Source, Dest, SysMsg);
    Log(logError + text);
    if (!TimeNotSet(Result))
        return;
    ++FErrors;
    ErrorList << Tr("Error restoring file: ") + Source;
    ErrorList << QStringLiteral("   ") + text;
}

QString TRestoreRun::ResultText(int Result, const QString& Source, const QString& Dest, const QString& SysMsg)
{
    return FailureLine(Result, FaultName(Result, Source, Dest),
        SysMsg.isEmpty() ? TFailReason::InMessage() : TFailReason(SysMsg));
}

QString TRestoreRun::FaultName(int Result, const QString& Source, const QString& Dest)
{
    // What went wrong while the source was read names the source; what
    // went wrong with the file made names that file.
    switch (Result & 0xFF) {
    case errOpen:
    case errRead:
    case errHeader:
    case errCorrupt:
    case errDecrypt:
    case errNotFound:
    case errFormat:
    case errCryptMethod:
    case errNotRegular:
    case errUnsafeName:
    case errOverlap:
    case errNameClash:
    case errUserBreak:
        return Source;
    case errCreateDir: {
        // The folder that could not be made, not the file meant for it.
        const QString folder = folderOf(Dest);
        return folder.isEmpty() ? (Dest.isEmpty() ? Source : Dest) : folder;
    }
    default:
        return Dest.isEmpty() ? Source : Dest;
    }
}

bool TRestoreRun::HandleResult(int Result, const QString& Path, const QString& Dest, int Selected)
{
    if (Result == rrCancelled || !FRestoring)
        return false;
    if (Result == rrNotOverwritten) {
        Log(logSkipped + Tr("An existing file was not overwritten"));
    } else if (RestoredWithWarning(Result)) {
        // The file is there, complete: restored, with what was not set said.
        LogWarning(Result, Path, Dest, FLastSysMsg);
        ++FRestored;
        ShowRestoreCount(FRestored, Selected);
    } else if (Result > 0 && !FFailedSourceFolder.isEmpty()) {
        // A folder of the backup that could not be entered is named, not
        // the file in it.
        const QString folder = std::exchange(FFailedSourceFolder, QString());
        LogFailure(Tr("Error restoring directory: "), Result, folder, TFailReason(FLastSysMsg));
        if (Selected < 2)
            FHost.ShowError(ErrorList.constLast().trimmed());
    } else if (Result > 0) {
        const QString text = ResultText(Result, Path, Dest, FLastSysMsg);
        Log(logError + text);
        // A single file's error is shown at once; the log still counts it.
        ++FErrors;
        if (Selected < 2) {
            FHost.ShowError(text);
        } else {
            ErrorList << Tr("Error restoring file: ") + Path;
            ErrorList << QStringLiteral("   ") + text;
        }
    } else if (Result == 0) {
        ++FRestored;
        ShowRestoreCount(FRestored, Selected);
    }
    return true;
}

QString TRestoreRun::SummaryText() const
{
    return TryFormat(Tr("%u of %u files restored"), { FRestored, FProcessed }) + QStringLiteral(" (")
        + PluralText(Tr("No errors"), Tr("1 error"), Tr("%u errors"), FErrors, true) + u')';
}

void TRestoreRun::LogFailure(const QString& Heading, int Code, const QString& Path, const TFailReason& Reason)
{
    const QString line = FailureLine(Code, Path, Reason);
    Log(logError + line);
    ++FErrors;
    ErrorList << Heading + Path << QStringLiteral("   ") + line;
}

void TRestoreRun::LogSummary()
{
    ShowPendingCount();
    // Every file has its name: the folders made get what they keep.
    FixUpMadeFolders();
    // Every file of the run has its outcome.
    FFileLineHeld = false;
    Log(SummaryText());
    if (FStopRequested)
        Log(Tr("The restore was stopped before it was complete."));
}

bool TRestoreRun::ConfirmTarget(bool AskWhenNotEmpty, bool* Made, bool* Declined)
{
    if (Made)
        *Made = false;
    if (Declined)
        *Declined = false;
    FDestRoot.reset();
    FDestRootConfirmed = false;
    int rc = OpenDestRoot();
    if (rc == ENOENT) {
        if (!FHost.Confirm(Tr("Destination directory not found - create?"))) {
            if (Declined)
                *Declined = true;
            return false;
        }
        rc = OpenDestRoot(true, Made);
    } else if (rc == 0 && AskWhenNotEmpty) {
        QSet<QByteArray> names;
        if (!SafeTree::ListNames(FDestRoot->Fd(), names) || !names.isEmpty()) {
            if (!FHost.Confirm(Tr("Destination directory not empty - start restore anyway?"))) {
                FDestRoot.reset();
                if (Declined)
                    *Declined = true;
                return false;
            }
        }
    }
    if (rc != 0) {
        FHost.ShowError(
            GetFileErrorText(eaCopy | ekError | errCreateDir, ExcludeTrailingDelimiter(Target), FLastSysMsg));
        return false;
    }
    FDestRootConfirmed = true;
    return true;
}

int TRestoreRun::OpenDestRoot(bool Create, bool* Made)
{
    if (Made)
        *Made = false;
    if (FDestRoot)
        return 0;
    QByteArray refused;
    const int rc = SafeTree::OpenDestination(
        EncodeFileName(ExcludeTrailingDelimiter(Target)), Create, FDestRoot, Made, &refused);
    if (rc != 0)
        FLastSysMsg = refused.isEmpty()
            ? SystemErrorMessage(rc)
            : TryFormat(Tr("the path leads through the symbolic link \"%s\", which another account owns"),
                { DecodeFileName(refused) });
    return rc;
}

void TRestoreRun::RestoreSelectedFiles(
    const QString& Folder, const QString& TreePath, const QStringList& Selected)
{
    // The files are read below the source folder as typed, when the folder
    // shown lies in it; else below the folder shown; the files of an archive
    // from the archive in the folder that holds it. The folder is opened
    // once, before any question, and is the folder the list showed: one
    // that is gone or another one is refused, never passed over.
    QString archive = TreePath;
    QString inner;
    const bool inZip = ExtractZipPath(archive, inner);
    QString root;
    if (inZip) {
        root = HoldingFolder(archive);
    } else {
        const QString typed = ExcludeTrailingDelimiter(Folder);
        const QString shown = ExcludeTrailingDelimiter(TreePath);
        root = shown.isEmpty() || shown == typed || shown.startsWith(SetDirName(typed)) ? typed : shown;
    }
    ReleaseSourceRoot();
    FZip.reset();
    if (inZip ? !FileExistsXL(archive) : root.isEmpty() || !DirectoryExistsXL(root)) {
        FHost.ShowError(inZip
                ? TryFormat(Tr("File\r\n\"%s\"\r\nnot found!"), { archive })
                : TryFormat(Tr("Directory \"%s\" not found!"), { root.isEmpty() ? Folder : root }));
        return;
    }
    FErrors = 0;
    ErrorList.clear();
    int rootError = OpenSourceRoot(root);
    if (rootError == 0 && inZip) {
        // The archive listed, in that folder, never through a link.
        try {
            FZip = std::make_unique<TZipRead>(
                FSourceRoot, fileNameOf(archive), ListedId(archive), QByteArray(), 0, RestoreBufferSize);
        } catch (const EZipError& e) {
            LogFailure(Tr("Error restoring file: "), e.ZipError, archive, TFailReason(e.SysErrorMsg));
            rootError = e.ZipError;
        }
    }
    if (rootError != 0) {
        // Nothing is read from a folder that is not the one listed.
        ReleaseSourceRoot();
        FRestored = 0;
        FProcessed = Selected.size();
        FBytes = 0;
        LogSummary();
        FHost.ShowDetails(TryFormat(Tr("%u files copied") + QStringLiteral(" - ") + Tr("%u errors"),
                              { FRestored, FErrors }),
            ErrorList);
        return;
    }
    if (!ConfirmTarget()) {
        ReleaseSourceRoot();
        FZip.reset();
        return;
    }

    SetRestoring(true);
    FRestored = 0;
    FProcessed = 0;
    FErrors = 0;
    FBytes = 0;
    ErrorList.clear();
    const int selected = Selected.size();
    if (selected == 0) {
        FZip.reset();
        FHost.ShowError(Tr("No files selected!"));
        return;
    }
    // The count line is this run's from its start, also when it restores
    // nothing.
    ShowRestoreCount(0, selected);

    if (inZip) {
        try {
            FZip->SetRunner(&Runner());
            Log(Tr("Restore files from zip archive") + QStringLiteral(": ") + archive);
            FZip->ReadDirectory();
            const QString base = inner.isEmpty() ? QString() : SetDirName(slashed(inner));
            const int count = static_cast<int>(FZip->Directory().size());
            // A file is the first entry of exactly its name: "a.txt" is
            // never "A.txt" of the same archive. Only a name no entry has
            // is the first entry of it with letter case ignored, found
            // through the folded names, not by a search of the directory
            // for each file; a name folded otherwise than the comparison
            // folds it is searched for as before.
            QHash<QString, int> exact;
            QHash<QString, int> byName;
            exact.reserve(count);
            byName.reserve(count);
            for (int i = count - 1; i >= 0; --i) {
                const QString entry = slashed(FZip->Filename(i));
                exact.insert(entry, i);
                byName.insert(entry.toCaseFolded(), i);
            }
            const QString restoreText = logZipEntry + Tr("Restore: ");
            const QString toText = Tr(" to ") + Target;
            for (const QString& item : Selected) {
                WaitWhilePaused();
                if (!FRestoring)
                    break;
                const QString name = base + fileNameOf(item);
                ++FProcessed;
                FHost.ShowFileName(name);
                LogFileLine(restoreText + name + toText);
                int index = exact.value(name, -1);
                if (index < 0) {
                    const auto hit = byName.constFind(name.toCaseFolded());
                    if (hit != byName.constEnd()
                        && slashed(FZip->Filename(*hit)).compare(name, Qt::CaseInsensitive) == 0) {
                        index = *hit;
                    } else {
                        for (int i = 0; i < count; ++i)
                            if (slashed(FZip->Filename(i)).compare(name, Qt::CaseInsensitive) == 0) {
                                index = i;
                                break;
                            }
                    }
                }
                const QString rel = ConfinedArchivePath(name);
                const QString dest = rel.isEmpty() ? QString() : AddPath(Target, rel);
                FLastSysMsg.clear();
                int r;
                if (index < 0)
                    r = errNotFound;
                else if (rel.isEmpty())
                    r = eaZip | ekError | errUnsafeName;
                else
                    r = RestoreZipEntry(index, name, dest, false);
                if (!HandleResult(r, name, dest, selected))
                    break;
                Breathe();
            }
        } catch (const Exception& e) {
            Log(logError + e.Message());
            ++FErrors;
            ErrorList << Tr("Error restoring file: ") + archive << QStringLiteral("   ") + e.Message();
        }
        FZip.reset();
    } else {
        for (const QString& path : Selected) {
            WaitWhilePaused();
            if (!FRestoring)
                break;
            ++FProcessed;
            FHost.ShowFileName(path);
            LogFileLine(Tr("Restore: ") + path + Tr(" to ") + Target);
            QString dest;
            const int r = RestoreFile(path, Target, dest, false, root);
            if (!HandleResult(r, path, dest, selected))
                break;
            Breathe();
        }
    }

    // The log is complete before the end message: a stop while it shows
    // comes after the run.
    LogSummary();
    if (ErrorList.isEmpty())
        FHost.ShowInfo(TryFormat(Tr("%u of %u files restored"), { FRestored, FProcessed }));
    else
        FHost.ShowDetails(TryFormat(Tr("%u files copied") + QStringLiteral(" - ") + Tr("%u errors"),
                              { FRestored, FErrors }),
            ErrorList);
    ClearPassword();
}

// ---------------------------------------------------------------- zip paths

bool SplitZipPath(QString& Path, QString& Inner)
{
    QString s = Path;
    while (s.size() > 1 && s.endsWith(u'/'))
        s.chop(1);
    while (!s.isEmpty() && !hasExt(s, "zip")) {
        const int p = s.lastIndexOf(u'/');
        s = p < 0 ? QString() : s.left(p);
    }
    if (s.isEmpty()) {
        Inner.clear();
        return false;
    }
    Inner = Path.mid(s.size() + 1);
    Path = s;
    return true;
}

bool IsZipPath(const QString& Path)
{
    QString p = Path;
    QString inner;
    return SplitZipPath(p, inner);
}

bool ExtractZipPath(QString& Path, QString& Inner)
{
    Inner.clear();
    if (Path.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive))
        return true;
    const int p = Path.indexOf(QLatin1String(".zip/"), 0, Qt::CaseInsensitive);
    if (p < 0)
        return false;
    Inner = Path.mid(p + 5);
    Path = Path.left(p + 4);
    return true;
}

QString ConfinedArchivePath(const QString& Name)
{
    QStringList parts;
    for (QString part : slashed(Name).split(u'/')) {
        if (part == QLatin1String(".."))
            return QString();
        if (part.isEmpty() || part == QLatin1String("."))
            continue;
        for (QChar& c : part)
            if (c.unicode() < 32 || c.unicode() == 127)
                c = u'_';
        parts << part;
    }
    return parts.join(u'/');
}
