/*
 * Core of a backup program for portable devices, kept apart from its window, which it reaches only
 * through IDeviceHost. Init finds the folders, reads the command line and the program's ini, and
 * must run before anything else. StartTimer lists the devices, loads the task named on the command
 * line and, when forced, runs it through TDeviceBackupRun before saving a run log. Task files are
 * ini files written by SaveTask and read by LoadTask. Every message goes to Memo through
 * AddLogLine: the host mirrors it, and the open run log gets it as well.
 */
#include "DeviceCore.h"

#include "DeviceBackupRun.h"
#include "DeviceSettings.h"
#include "EventLog.h"
#include "ExitStatus.h"
#include "FileLock.h"
#include "FileNames.h"
#include "HListBox.h"
#include "IniFileUtils.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "NumberUtils.h"
#include "PathUtils.h"
#include "PlaceHolders.h"
#include "SafeFile.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>

namespace {

// Config holds the window position in the program ini and the device, destination and options in a
// task file; ReadFileProcessing and WriteFileProcessing use these sections in both kinds of file.
const QString secConfig = QStringLiteral("Config");
const QString secFileFilter = QStringLiteral("FileFilter");
const QString secTimeSlot = QStringLiteral("TimeSlot");
const QString secDestination = QStringLiteral("Destination");
const QString secDirectories = QStringLiteral("Directories");

// The destination combo box's drop-down count, which bounds its history.
constexpr int destHistoryLength = 15;

// Last component of a path, e.g. "/home/u/daily.wpj" gives "daily.wpj".
QString fileNameOf(const QString& Path)
{
    return QFileInfo(Path).fileName();
}

// A value outside the range from owOlder to owNone, as from a hand-edited ini, falls back to
// owOlder.
int overwriteRule(int Value)
{
    return Value >= owOlder && Value <= owNone ? Value : owOlder;
}

// "hh:nn:ss" of a span, the hours with at least two digits.
QString elapsedText(qint64 Seconds)
{
    // A negative span shows as 00:00:00. Example: 3725 s gives 3725/3600 = 1, 3725/60 % 60 = 2 and
    // 3725 % 60 = 5, so "01:02:05"; 360000 s gives "100:00:00".
    if (Seconds < 0)
        Seconds = 0;
    return ZeroPadInt(Seconds / 3600, 2) + u':' + ZeroPadInt(Seconds / 60 % 60, 2) + u':'
        + ZeroPadInt(Seconds % 60, 2);
}

// The program's date format and long time format, joined by a space and turned into a Qt pattern.
QString dateTimeText(const QDateTime& T)
{
    return T.toString(QtDateTimeFormat(DateFormat + u' ' + LongTimeFormat));
}

} // namespace

// ---- IDeviceHost ------------------------------------------------------------

void IDeviceHost::ProcessMessages()
{
    // Lets the window repaint and take input while a long step runs. RunBackup's FRunning guard
    // exists because of this.
    QCoreApplication::processEvents();
}

// The anchor chooses through DialogPos where the dialog appears.
bool IDeviceHost::Confirm(const QString& Question, TDialogAnchor Anchor)
{
    return ConfirmDialogPos(DialogPos(Anchor), Question, mbYes);
}

TModalResult IDeviceHost::AskYesNoCancel(const QString& Question, TDialogAnchor Anchor)
{
    return ConfirmYesNoDialogPos(DialogPos(Anchor), Question, mbNo);
}

void IDeviceHost::ShowError(const QString& Text)
{
    ErrorDialog(Text);
}

// ---- TDeviceCore --------------------------------------------------------------

TDeviceCore::TDeviceCore(IDeviceHost& Host, std::shared_ptr<PortableDevices::TDeviceLayer> Layer)
    : FFilter(std::make_unique<TTextFilter>(true, true))
    , FHost(&Host)
    , FLayer(std::move(Layer))
{
    // Gives the object a usable period and no-compression list before Init; Init sets both again.
    TmPeriod = DefaultTimePeriod(QDate::currentDate());
    SetNoCompTypes(AktNoComp, DefaultNoCompTypes);
}

TDeviceCore::~TDeviceCore()
{
    // The device goes with its manager.
    Device = nullptr;
}

// Order matters: ReadCommandLine needs JobDir to make task names absolute, and ReadSettings needs
// IniName, which depends on SettingsDir.
void TDeviceCore::Init(const QString& ProgramName, const QStringList& Params)
{
    QString progFiles;
    GetDefaultFolders(AppPath, UserPath, progFiles);
    ProgVersName = InitProgramIdentity(
        ProgramName, QStringLiteral(" - Vers. 1.2"), CopyrightText(), 4, 3, ProgVersDate);
    IsBatch = IsBatchRun();
    // With no layer from the constructor, the manager gets a default layer of its own.
    DevManager = std::make_unique<TPortableDeviceManager>(
        FLayer ? FLayer : std::make_shared<PortableDevices::TDeviceLayer>());
    Device = nullptr;
    DeviceIndex = -1;
    LvPath = GetBackupProgramPath();

    // Init resets the filter, so the filter settings ReadSettings reads start from defaults.
    FFilter = std::make_unique<TTextFilter>(true, true);
    InitDateTimeFormats();
    TmPeriod = DefaultTimePeriod(Now().date());
    SetNoCompTypes(AktNoComp, DefaultNoCompTypes);

    // A program started from a USB drive keeps its settings and run logs
    // there.
    InitSettingsDir(true);
    // The default task folder may be replaced by Config/JobDir of SettingsFile, but only when that
    // value is not empty and IsDirName accepts it.
    JobDir = UserPath + QStringLiteral("LorvanSafe/");
    if (NameExists(SettingsFile)) {
        const auto ini = TUnicodeIniFile::CreateForRead(SettingsFile);
        const QString dir = ini->ReadString(secConfig, QStringLiteral("JobDir"), QString());
        if (!dir.isEmpty() && IsDirName(dir))
            JobDir = SetDirName(dir);
    }
    // Expanded whether it is the default or the configured folder.
    JobDir = ExpandPath(JobDir);

    // A repeated Init starts without a task name and with both run flags cleared.
    TaskName.clear();
    ForceTask = CloseProg = false;
    ReadCommandLine(Params);
    IniName = MakeFileName(SettingsDir, ProgramName, QStringLiteral("ini"));
    ReadSettings();
    // Nothing is loaded yet; SetEditStatus ignores changes while TaskName is empty.
    EditStatus = esNew;
}

void TDeviceCore::ReadCommandLine(const QStringList& Params)
{
    // Each argument without a leading '-' is a task name, so the last one wins. Its placeholders
    // are replaced, it is made absolute against JobDir, and AddExt gives it the extension wpj.
    for (const QString& p : Params) {
        if (!p.startsWith(u'-')) {
            TaskName = AddExt(MakeAbsolutePath(JobDir, ReplacePathPlaceholders(p)), QStringLiteral("wpj"), 0);
            continue;
        }
        // "-dark" and "--dark" are the same word. MatchOption decides whether a word matches, and
        // unknown words are ignored.
        const QString word = p.mid(p.startsWith(QLatin1String("--")) ? 2 : 1);
        if (MatchOption(word, QStringLiteral("dark")))
            UseDarkMode = true;
        else if (MatchOption(word, QStringLiteral("close")))
            CloseProg = true;
        else if (MatchOption(word, QStringLiteral("force")))
            ForceTask = true;
    }
}

// The load error is only kept here. StartTimer reports it and decides whether an unattended run
// stops.
void TDeviceCore::ReadSettings()
{
    const auto ini = TUnicodeIniFile::CreateForRead(IniName);
    SettingsError = ini->LoadError();
    // Top and Left stay unset when the file lacks them, and WriteSettings then writes neither.
    if (ini->ValueExists(secConfig, QStringLiteral("Top")))
        Top = ini->ReadInteger(secConfig, QStringLiteral("Top"), 0);
    if (ini->ValueExists(secConfig, QStringLiteral("Left")))
        Left = ini->ReadInteger(secConfig, QStringLiteral("Left"), 0);
    ReadFileProcessing(*ini);

    DestHistory = ReadHistoryEntries(*ini, secDestination, destHistoryLength);
    // The current destination is the newest history entry, or empty when there is no history.
    DestDir = DestHistory.value(0);
    Host().ShowSettings();
}

// A failed write is shown to the user and not thrown, so closing goes on.
void TDeviceCore::WriteSettings()
{
    try {
        const auto ini = TUnicodeIniFile::CreateForWrite(IniName, false);
        ini->WriteProgramInfo(QStringLiteral("Program"), ProgVersInfo.InternalName);
        ini->WriteProgramInfo(QStringLiteral("Version"), ProgVersInfo.Version);
        if (Top)
            ini->WriteInteger(secConfig, QStringLiteral("Top"), *Top);
        if (Left)
            ini->WriteInteger(secConfig, QStringLiteral("Left"), *Left);
        WriteFileProcessing(*ini);
        // At most destHistoryLength entries are saved, however long the list has grown.
        WriteHistoryEntries(*ini, secDestination, DestHistory.mid(0, destHistoryLength), true);
        ini->UpdateFile();
    } catch (const EWriteError& e) {
        Host().ShowError(e.Message());
    }
}

bool TDeviceCore::UnattendedOnly() const
{
    // The same condition StartTimer uses to decide whether the memo becomes a run log.
    return ForceTask && (CloseProg || IsBatch);
}

bool TDeviceCore::StartTimer()
{
    // Per-run state is reset, so RunSummary and RunLogName refer to this start only. FRunTask
    // keeps the name even after LoadTask clears TaskName.
    FStarted = true;
    FRunTask = TaskName;
    FStartStatus = ExitStatus::Ok;
    FStartFailure.clear();
    FRunDone = false;
    FLogWritten = false;
    // A run whose memo becomes its log names the program that wrote it.
    const bool writesLog = ForceTask && (CloseProg || IsBatch);
    const QString header = writesLog ? ProgVersInfo.InternalName + BitnessText() + QStringLiteral(" (")
            + ProgramVersionText(4, QStringLiteral("0.0.0.0")) + u')'
                                     : QString();
    bool loaded = false;
    try {
        // Clears the memo and ErrorCount, so the error count of the run starts here.
        LoadDeviceList(header);
        // A settings file that was refused is named; an unattended run does
        // not go on from the defaults in its place.
        if (!SettingsError.isEmpty()) {
            AddErrorLine(SettingsError);
            if (ForceTask)
                SetStartFailure(ExitStatus::BadInput, SettingsError);
            else
                Host().ShowError(SettingsError);
        }
        // Without force, a task that exists is only loaded into the window and nothing runs.
        if (ForceTask && !SettingsError.isEmpty()) {
            // Nothing runs.
        } else if (TaskName.isEmpty()) {
            // A forced start without a task name is bad input; an interactive one just shows the
            // empty window.
            if (ForceTask)
                SetStartFailure(ExitStatus::BadInput, Tr("No backup task given"));
        } else if (!NameExists(TaskName)) {
            // Nobody may see the window: the log says why nothing ran.
            if (ForceTask) {
                // The line breaks become spaces, so the message stays one log line and one failure
                // reason.
                const QString text = TryFormat(Tr("File\r\n\"%s\"\r\nnot found!"), { TaskName })
                                         .replace(QStringLiteral("\r\n"), QStringLiteral(" "));
                AddErrorLine(text);
                SetStartFailure(ExitStatus::BadInput, text);
            }
        } else {
            try {
                loaded = LoadTask(TaskName);
            } catch (const EOleSysError&) {
                throw;
            } catch (const Exception& e) {
                // The task file itself is unusable.
                AddErrorLine(e.Message());
                SetStartFailure(ExitStatus::BadInput, e.Message());
            }
            // LoadTask returned false without throwing: the device was not ready and the answer
            // was No. FLoadFailure holds the question with that answer, and a failure set earlier
            // is kept.
            if (!loaded && FStartStatus == ExitStatus::Ok && ForceTask)
                SetStartFailure(ExitStatus::RunFailed, FLoadFailure);
            if (loaded && ForceTask && !FSlotFailure.isEmpty()) {
                // Without its slot the run would copy every file of the
                // device, old ones too.
                SetStartFailure(ExitStatus::BadInput, FSlotFailure);
                loaded = false;
            }
        }
    } catch (const EOleSysError& e) {
        // A device that cannot be listed or opened: said in the log, and
        // shown where someone can see it.
        AddErrorLine(e.Message());
        SetStartFailure(ExitStatus::RunFailed, e.Message());
        if (!IsBatch && !writesLog)
            Host().ShowError(e.Message());
    }
    // Runs only when forced and loaded.
    if (loaded && ForceTask) {
        // The log replaces the last run's now and takes the lines as they
        // come; SaveRunLog writes it whole at the end.
        if (writesLog && !FRunTask.isEmpty()) {
            QByteArray head("\xEF\xBB\xBF");
            for (const QString& line : std::as_const(Memo))
                head += line.toUtf8() + '\n';
            FRunLog.Replace(RunLogName(), head);
        }
        // A line of 25 '=' marks where the run starts.
        AddLogLine(QString(25, u'='), 0);
        StartTime = Now();
        AddLogLine(QStringLiteral("==> ") + Tr("Start: ") + dateTimeText(StartTime) + QStringLiteral(" - ")
                + Tr("Backup task") + QStringLiteral(": ") + fileNameOf(TaskName),
            0);
        RunBackup();
        FRunDone = true;
        const QDateTime end = Now();
        AddLogLine(QStringLiteral("==> ") + Tr("Backup finished") + QStringLiteral(": ") + dateTimeText(end)
                + QStringLiteral(" (") + elapsedText(StartTime.secsTo(end)) + u')',
            0);
        // ErrorCount also counts errors from loading, such as a directory not found on the device,
        // so such a task ends as RunFailed even if every copy worked.
        if (ErrorCount > 0)
            SetStartFailure(ExitStatus::RunFailed,
                PluralText(QString(), Tr("1 error during the backup"), Tr("%u errors during the backup"),
                    ErrorCount, true));
    }
    // A batch start closes even when nothing loaded; -close closes only after a loaded task.
    // Example: "-force -close" with a missing task file keeps the window open.
    bool close = ForceTask && ((CloseProg && loaded) || IsBatch);
    // The log is saved even when nothing ran, as long as a task name was given.
    if (writesLog && !FRunTask.isEmpty()) {
        try {
            SaveRunLog();
            FLogWritten = true;
        } catch (const EWriteError& e) {
            Host().ShowError(e.Message());
            SetStartFailure(ExitStatus::RunFailed, e.Message());
            // The log is all a run without a window leaves; a window keeps it.
            close = close && IsBatch;
        }
    }
    return close;
}

QString TDeviceCore::RunSummary() const
{
    // Empty unless the backup finished and no failure was recorded.
    if (!FRunDone || FStartStatus != ExitStatus::Ok)
        return QString();
    if (!FLogWritten)
        return TryFormat(Tr("Backup task %s done without errors"), { fileNameOf(FRunTask) });
    return TryFormat(
        Tr("Backup task %s done without errors; its log: %s"), { fileNameOf(FRunTask), RunLogName() });
}

void TDeviceCore::SetStartFailure(int Status, const QString& Reason)
{
    // The first failure is the reason; a bad command line outweighs errors.
    if (FStartStatus == ExitStatus::Ok || (Status == ExitStatus::BadInput && FStartStatus != Status)) {
        FStartStatus = Status;
        FStartFailure = Reason;
    }
}

QString TDeviceCore::RunLogName() const
{
    // Example: task "/x/daily.wpj" gives SettingsDir + "wp-daily.log". Before any start, the
    // current task name is used.
    const QString task = FRunTask.isEmpty() ? TaskName : FRunTask;
    return SettingsDir + QStringLiteral("wp-") + NewExt(fileNameOf(task), QStringLiteral("log"));
}

void TDeviceCore::SaveRunLog()
{
    // The incremental log is flushed and closed before the file is rewritten from Memo. That way,
    // lines that could not be written while the file was locked are in the final log.
    FRunLog.Flush(true);
    FRunLog.Close();
    QByteArray text("\xEF\xBB\xBF");
    for (const QString& line : Memo)
        text += line.toUtf8() + '\n';
    const QString name = RunLogName();
    // Any nonzero result becomes an EWriteError with the file name; StartTimer catches it.
    if (const int err = SafeFile::WriteFileSafely(name, text, 0666); err != 0)
        throw EWriteError(WriteErrorText(name, err));
}

bool TDeviceCore::CloseQuery()
{
    // Closing is refused only when AskSaveTask returns 2: cancel, or a save that failed.
    return AskSaveTask() != 2;
}

void TDeviceCore::FormClose()
{
    // Reads the controls first, so the destination saved is the one on screen.
    Host().ReadControls();
    // Moves the destination to the front without duplicates. Example: [a, b, c] with b becomes [b,
    // a, c]; the list is then cut to destHistoryLength.
    if (!DestDir.isEmpty()) {
        DestHistory.removeAll(DestDir);
        DestHistory.prepend(DestDir);
        while (DestHistory.size() > destHistoryLength)
            DestHistory.removeLast();
    }
    WriteSettings();
}

QString TDeviceCore::Caption() const
{
    // The task file name without its extension, or nothing when no task is loaded.
    return MakeCaption(Tr("Backup files from a portable device"),
        TaskName.isEmpty() ? QString() : DelExt(fileNameOf(TaskName)));
}

// ---- memo -------------------------------------------------------------------

void TDeviceCore::ClearMemo()
{
    Memo.clear();
    // ErrorCount belongs to the memo and restarts with it.
    ErrorCount = 0;
    Host().MemoCleared();
}

void TDeviceCore::AddLogLine(const QString& Text, int Indent)
{
    // The indent is added as spaces in front of the text made safe by LogSafeText; Memo, the run
    // log and the host all get the same text.
    const QString line = QString(Indent, u' ') + LogSafeText(Text);
    Memo << line;
    if (FRunLog.IsOpen()) {
        FRunLog.Add(line.toUtf8() + '\n');
        // Only the lines of single files wait: a run that breaks off shows
        // at least the folder it was in and its errors.
        if (Indent < 4)
            FRunLog.Flush(true);
    }
    Host().MemoLineAdded(line);
    // The run goes on without waiting for the lock again; the log is
    // written whole at its end.
    if (FRunLog.LockTimedOut() && FRunLogNote.isEmpty()) {
        FRunLogNote = TryFormat(Tr("The log \"%s\" is locked by another program, which did not let it go "
                                   "within %d seconds; its lines are written when the run ends."),
            { RunLogName(), TFileLock::DefaultWaitMs / 1000 });
        AddLogLine(FRunLogNote, 0);
    }
}

void TDeviceCore::AddErrorLine(const QString& Text)
{
    ++ErrorCount;
    // Counted before it is logged, and always at indent 0 behind "  *** ".
    AddLogLine(QStringLiteral("  *** ") + Text, 0);
}

void TDeviceCore::ReplaceLastLine(const QString& Text)
{
    // With nothing to replace, the text is added as a new line.
    if (Memo.isEmpty()) {
        AddLogLine(Text, 0);
        return;
    }
    // Only Memo and the host see the change. An open run log keeps the line as it was first added,
    // until SaveRunLog rewrites the file from Memo.
    Memo.last() = LogSafeText(Text);
    Host().MemoLastLineChanged(Memo.last());
}

// ---- devices ------------------------------------------------------------------

int TDeviceCore::LoadDeviceList(const QString& Header)
{
    // Starts a fresh memo, so a retry in LoadTask drops the earlier lines and error count.
    ClearMemo();
    if (!Header.isEmpty())
        AddLogLine(Header, 0);
    AddLogLine(Tr("Loading device list"), 2);
    DevManager->Refresh();
    // Indexes into the refreshed list are no longer valid, so no device stays selected.
    DeviceIndex = -1;
    Host().ShowDeviceList();
    const int n = static_cast<int>(DevManager->DeviceCount());
    AddLogLine(PluralText(Tr("No portable device found"), Tr("1 portable device found"),
                   Tr("%u portable devices found"), n, true),
        4);
    return n;
}

template <class TOpen> TPortableDevice* TDeviceCore::OpenDevice(TOpen Open)
{
    // Device and selections are cleared first, so a failed or null open leaves no stale device.
    Device = nullptr;
    SelectedFolders.clear();
    try {
        Device = Open();
    } catch (...) {
        // On failure the host shows the list and an empty device before the exception goes on.
        DeviceIndex = -1;
        Host().ShowDeviceList();
        Host().ShowDevice();
        throw;
    }
    return Device;
}

void TDeviceCore::SelectDevice(int Index, bool SelectAll)
{
    // The index is stored before the open; a null device returns without logging or reading
    // content.
    DeviceIndex = Index;
    OpenDevice([this, Index] { return DevManager->GetDevice(Index); });
    if (!Device)
        return;
    AddLogLine(Tr("Selected: ") + Device->DeviceName(), 2);
    ReadDeviceContent(true);
    Host().ShowDevice();
    if (!SelectAll)
        return;
    const TPortableDeviceContent* content = Device->Content();
    // With SelectAll, every root object that exists becomes a selected folder, in the model and in
    // the host's tree.
    for (int i = 0; i < content->RootCount(); ++i)
        if (const TPortableDeviceObject* root = content->GetRootObject(i)) {
            SelectedFolders.push_back(root->Index());
            Host().SelectFolderNode(root->Index());
        }
}

void TDeviceCore::ReadDeviceContent(bool ListErrors)
{
    // Without a device or content there is nothing to read, and nothing is logged.
    TPortableDeviceContent* content = Device ? Device->Content() : nullptr;
    if (!content)
        return;
    const auto countLine
        = [](int N) { return QStringLiteral("    ") + TryFormat(Tr("%u objects found"), { N }); };
    AddLogLine(Tr("Reading the directory structure"), 2);
    AddLogLine(countLine(0), 0);
    content->Refresh([this, &countLine](int Index, const QString&) {
        // Progress is shown every tenth object (index 0, 10, 20…) by rewriting the count line and
        // letting the window update.
        if (Index % 10 == 0) {
            ReplaceLastLine(countLine(Index));
            Host().ProcessMessages();
        }
    });
    // The final count replaces the last progress value.
    ReplaceLastLine(countLine(content->ObjectCount()));
    AddLogLine(TryFormat(Tr("%u directories found"), { content->FolderCount() }), 4);
    const TErrorList& errors = content->ErrorObjects();
    // A task load passes false, so read errors are not listed there.
    if (!ListErrors || errors.Count() == 0)
        return;
    AddLogLine(QStringLiteral("* ") + Tr("Errors occurred when reading the directory structure") + u':', 0);
    for (int i = 0; i < errors.Count(); ++i) {
        // The object may be unknown by its ID; its name is then empty.
        const TPortableDeviceObject* obj = content->GetObjectByID(errors.Strings(i));
        AddLogLine(TryFormat(Tr("Object \"%s\" (%s): %s"),
                       { errors.Strings(i), obj ? obj->DisplayName() : QString(),
                           SystemErrorMessage(static_cast<int>(errors.GetErrorCode(i))) }),
            4);
    }
}

bool TDeviceCore::OpenTaskDevice()
{
    // Ready means the device opened and its content holds more than one object; content with at
    // most one object counts as not ready.
    if (!Device)
        return false;
    AddLogLine(Tr("Selected: ") + Device->DeviceName(), 2);
    ReadDeviceContent(false);
    const TPortableDeviceContent* content = Device->Content();
    return content && content->ObjectCount() > 1;
}

QStringList TDeviceCore::DeviceNames() const
{
    QStringList names;
    // One entry per list entry, empty where there is no data, so positions match DeviceIndex.
    for (const auto& [id, data] : DevManager->DeviceList())
        names << (data ? data->FriendlyName : QString());
    return names;
}

// ---- task files -----------------------------------------------------------------

bool TDeviceCore::LoadTask(const QString& Name)
{
    // Name may be TaskName itself, which is cleared below.
    const QString FileName = Name;
    FSlotFailure.clear();
    FKeptSlot.clear();
    // Slot state from the previous task is dropped before reading.
    const auto ini = TUnicodeIniFile::CreateForRead(FileName);
    // A file the reader refused (too large, no regular file) is no task of
    // no device: it is named, and the task shown stays.
    if (!ini->LoadError().isEmpty())
        throw Exception(ini->LoadError());
    // Until it has loaded, the task is not the current one: a task whose
    // device is missing must not be saved back with nothing in it.
    TaskName.clear();
    EditStatus = esNew;
    Host().TaskStateChanged();
    const QString deviceName = ini->ReadString(secConfig, QStringLiteral("DeviceName"), QString());
    // The device is looked up by the name saved in the task.
    OpenDevice([this, &deviceName] { return DevManager->GetDeviceByName(deviceName); });
    // Each Yes reloads the device list, which also clears the memo, and tries again. A batch run,
    // or an answer of No, leaves through the reset below.
    while (!OpenTaskDevice()) {
        const QString question = TryFormat(Tr("Portable device \"%s\" is not ready!\r\nPlease connect it to "
                                              "the computer and activate the device!\r\nContinue?"),
            { deviceName });
        FLoadFailure = QString(question).replace(QStringLiteral("\r\n"), QStringLiteral(" "))
            + QStringLiteral(" - ") + Tr("No");
        if (IsBatch) {
            // Nobody is there to connect it: the answer is No, and the log
            // says so.
            AddErrorLine(FLoadFailure);
        } else if (Host().Confirm(question, daOpenTopRight)) {
            LoadDeviceList(QString());
            OpenDevice([this, &deviceName] { return DevManager->GetDeviceByName(deviceName); });
            continue;
        }
        // Neither the old device nor its tree stays on view.
        Device = nullptr;
        DeviceIndex = -1;
        Host().ShowDeviceList();
        Host().ShowDevice();
        return false;
    }

    // From here on the task is current. DeviceIndex is found by comparing device IDs and stays -1
    // when the device is not in the list.
    TaskName = FileName;
    DeviceIndex = -1;
    const auto& list = DevManager->DeviceList();
    for (int i = 0; i < static_cast<int>(list.size()); ++i)
        if (list[i].first == Device->DeviceID()) {
            DeviceIndex = i;
            break;
        }
    Host().ShowDeviceList();
    Host().ShowDevice();
    DestDir = ini->ReadString(secConfig, QStringLiteral("Destination"), QString());
    const QString unreadable = ReadFileProcessing(*ini);
    if (!unreadable.isEmpty()) {
        // Said where the run and the window show it: the slot is off now.
        FSlotFailure = TryFormat(Tr("The time slot of the task cannot be read: %s"), { unreadable });
        AddErrorLine(FSlotFailure);
        // Saved as the "All" shown, the task would copy every file of the
        // device from its next run on: the slot stays as it stood until the
        // user sets it.
        FKeptSlot = ini->ReadSectionValues(secTimeSlot);
    }

    const TPortableDeviceContent* content = Device->Content();
    // Keys are "Dir00", "Dir01" and so on; HeldIndexes gets both DirCount and the keys present in
    // the section.
    for (const int i : HeldIndexes(ini->ReadInteger(secConfig, QStringLiteral("DirCount"), 0),
             ini->ReadSection(secDirectories), QStringLiteral("Dir"))) {
        const QString path
            = ini->ReadString(secDirectories, QStringLiteral("Dir") + ZeroPadInt(i, 2), QString());
        if (path.isEmpty())
            continue;
        // Tasks made on Windows join the names by '\'; a name of its own
        // that holds one is still found as written.
        int index = content->GetObjectIndexByPath(QString(path).replace(u'\\', u'/'));
        if (index < 0)
            index = content->GetObjectIndexByPath(path);
        if (index < 0) {
            // The run would silently copy less than the task says.
            AddErrorLine(Tr("Directory not found on the device") + QStringLiteral(": ") + path);
            continue;
        }
        // A folder named twice is selected once.
        if (std::find(SelectedFolders.begin(), SelectedFolders.end(), index) != SelectedFolders.end())
            continue;
        SelectedFolders.push_back(index);
        Host().SelectFolderNode(index);
    }
    Host().ShowSettings();
    // Set directly: SetEditStatus could not, since TaskName was empty until the device was ready.
    EditStatus = esSaved;
    Host().TaskStateChanged();
    return true;
}

QString TDeviceCore::ReadFileProcessing(const TMemIniFile& Ini)
{
    // The task's values replace the current ones; missing keys give the defaults.
    Overwrite = overwriteRule(Ini.ReadInteger(secConfig, QStringLiteral("Overwrite"), owOlder));
    ArchBit = Ini.ReadBool(secConfig, QStringLiteral("ArchBit"), false);
    Compress = Ini.ReadBool(secConfig, QStringLiteral("Compress"), false);
    // Zip is only on when compression is on, whatever the file says.
    CompressAsZip = Compress && Ini.ReadBool(secConfig, QStringLiteral("CompressAsZip"), false);
    ReadNoCompTypes(Ini.ReadString(secConfig, QStringLiteral("NoCompTypes"), QString()), AktNoComp);
    ReadFilterSettings(Ini, secFileFilter, *FFilter);
    QString unreadable;
    // The text of a slot that could not be read, or empty when the slot is fine.
    ReadTimeSlotSettings(Ini, secTimeSlot, TmPeriod, &unreadable);
    return unreadable;
}

void TDeviceCore::WriteFileProcessing(TMemIniFile& Ini) const
{
    Ini.WriteInteger(secConfig, QStringLiteral("Overwrite"), Overwrite);
    Ini.WriteBool(secConfig, QStringLiteral("ArchBit"), ArchBit);
    Ini.WriteBool(secConfig, QStringLiteral("Compress"), Compress);
    // Written false whenever compression is off, matching the reader.
    Ini.WriteBool(secConfig, QStringLiteral("CompressAsZip"), Compress && CompressAsZip);
    Ini.WriteString(secConfig, QStringLiteral("NoCompTypes"), NoCompTypesText(AktNoComp));
    WriteFilterSettings(Ini, secFileFilter, *FFilter);
    WriteTimeSlotSettings(Ini, secTimeSlot, TmPeriod);
}

bool TDeviceCore::SaveTask(const QString& FileName)
{
    // The file gets what is on screen.
    Host().ReadControls();
    try {
        const auto ini = TUnicodeIniFile::CreateForWrite(FileName, true);
        ini->EraseSection(QStringLiteral("Global"));
        ini->WriteProgramInfo(QStringLiteral("Program"), ProgVersInfo.InternalName);
        ini->WriteProgramInfo(QStringLiteral("Version"), ProgVersInfo.Version);
        // Config is erased before it is rewritten, so keys from an older save do not linger.
        ini->EraseSection(secConfig);
        QString deviceName;
        // The friendly name from the manager's list wins; with no valid index, the open device's
        // own name is used.
        if (DeviceIndex >= 0 && DeviceIndex < static_cast<int>(DevManager->DeviceList().size()))
            deviceName = DeviceNames().value(DeviceIndex);
        else if (Device)
            deviceName = Device->DeviceName();
        ini->WriteString(secConfig, QStringLiteral("DeviceName"), deviceName);
        ini->WriteString(secConfig, QStringLiteral("Destination"), DestDir);
        WriteFileProcessing(*ini);
        // Written after WriteFileProcessing, so the kept slot values are the last ones written to
        // that section.
        if (!FKeptSlot.isEmpty())
            ini->WriteSectionValues(secTimeSlot, FKeptSlot);
        int n = 0;
        const TPortableDeviceContent* content = Device ? Device->Content() : nullptr;
        // Selections with no object are skipped and n counts only written keys. Example: indexes
        // [5, missing, 7] give Dir00, Dir01 and DirCount 2.
        for (const int index : SelectedFolders)
            if (const TPortableDeviceObject* obj = content ? content->GetObject(index) : nullptr)
                ini->WriteString(secDirectories, QStringLiteral("Dir") + ZeroPadInt(n++, 2), obj->Path());
        ini->WriteInteger(secConfig, QStringLiteral("DirCount"), n);
        ini->UpdateFile();
    } catch (const EWriteError& e) {
        // Marked saved, the edits would be dropped at closing unasked.
        Host().ShowError(e.Message());
        return false;
    }
    // Name and status change only after the file was written.
    TaskName = FileName;
    SetEditStatus(esSaved);
    Host().TaskStateChanged();
    return true;
}

bool TDeviceCore::SaveTaskAs()
{
    // The dialog starts in the task folder, where a run by the task's name
    // looks; a fresh account has none yet, and the dialog would start in
    // the current folder instead.
    MakeDirPath(JobDir);
    QString name = TaskName;
    // The dialog may change the name; a cancel saves nothing.
    if (!Host().ChooseTaskFile(true, Tr("Save backup configuration for portable device"), JobDir, name))
        return false;
    return SaveTask(name);
}

int TDeviceCore::AskSaveTask()
{
    // Returns 0 to go on, 1 when an unnamed task was dropped, and 2 to stop. An unchanged task
    // always gives 0.
    if (EditStatus != esChanged)
        return 0;
    const TModalResult r = Host().AskYesNoCancel(
        TryFormat(Tr("Save changed task to \"%s\"?"), { fileNameOf(TaskName) }), daOpenTopLeft);
    if (r == mrCancel)
        return 2;
    if (r == mrYes)
        return (TaskName.isEmpty() ? SaveTaskAs() : SaveTask(TaskName)) ? 0 : 2;
    if (TaskName.isEmpty())
        return 1;
    // "No" on a named task marks it saved, so no one asks again.
    SetEditStatus(esSaved);
    return 0;
}

void TDeviceCore::SetEditStatus(TEditStatus Status)
{
    // A task without a file name keeps its status.
    if (TaskName.isEmpty())
        return;
    EditStatus = Status;
    Host().TaskStateChanged();
}

bool TDeviceCore::OpenTask()
{
    // Cancel, or a save that failed, stops the open.
    if (AskSaveTask() == 2)
        return false;
    QString name = TaskName;
    if (!Host().ChooseTaskFile(false, Tr("Load backup configuration for portable device"), JobDir, name))
        return false;
    // The empty memo is shown before the load, which may take long. Exceptions from LoadTask go to
    // the caller.
    ClearMemo();
    Host().ProcessMessages();
    const bool ok = LoadTask(name);
    Host().TaskStateChanged();
    return ok;
}

void TDeviceCore::SaveCurrentTask()
{
    // The result is not passed on; SaveTask has already shown any write error.
    if (TaskName.isEmpty())
        SaveTaskAs();
    else
        SaveTask(TaskName);
}

// ---- the run -----------------------------------------------------------------------

void TDeviceCore::RunBackup()
{
    // The run processes window messages while it waits: a second start
    // from them is refused.
    if (FRunning)
        return;
    // Cleared on both exits, and the host hears of each change; the exception goes on after the
    // reset.
    FRunning = true;
    Host().RunStateChanged(true);
    try {
        // The run uses the settings as they stand on screen.
        Host().ReadControls();
        TDeviceBackupRun(*this).RunBackup();
    } catch (...) {
        FRunning = false;
        Host().RunStateChanged(false);
        throw;
    }
    FRunning = false;
    Host().RunStateChanged(false);
}
