#pragma once
// LvDevices without its window: the state the main form shows, the
// program's start (folders, LvDevices.ini, the command line), the start
// timer's work with the unattended run and its log, the device list and
// the reading of a device, the device task files and the backup run
// (TDeviceBackupRun). The core decides and keeps the memo's lines; its host
// shows them, reads the controls back into the core and answers questions,
// so the same code runs in the window, unattended and under test.
//
// Command line: a parameter that starts with '-' (or "--") is an option;
// its word may be cut to any prefix and is tested against "dark", "close"
// and "force" in this order; unknown options are left alone (-lang, -ini
// and -portable belong to the start-up). Any other parameter names the task
// file (the last one counts): path placeholders are expanded, a relative
// name lies in the task folder and ".wpj" is added unless the name ends
// with it.
//
// A batch run (no display, or started by the task runner) has nobody to
// answer: the question about a device that is not connected is answered
// No at once and logged, and with -force the program never stays open, so
// it always writes its run log then.
#include "BuConsts.h"
#include "DeviceCopyThreads.h"
#include "DialogBase.h"
#include "PortableDeviceUtils.h"
#include "RunLogFile.h"
#include "StopSignals.h"
#include "TextFilter.h"
#include "TimeSlotDlg.h"

#include <QDateTime>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TMemIniFile;

// Where a question is placed at the form: beside the "Open backup task"
// button (its top-right or top-left corner), or where dialogs go by default.
enum TDialogAnchor { daDefault, daOpenTopRight, daOpenTopLeft };

// What the core needs from its owner. The defaults show nothing and answer
// through the dialog service in force (scripted in tests, at once in a
// batch run); choosing a task file needs the window and answers
// "cancelled" by default.
class IDeviceHost {
public:
    virtual ~IDeviceHost() = default;
    // The memo ("Backup status"): the core keeps its lines in Memo, the
    // host mirrors each change.
    virtual void MemoCleared() { }
    virtual void MemoLineAdded(const QString& Line) { }
    virtual void MemoLastLineChanged(const QString& Line) { }
    // The device folder the run is in (edLastDir).
    virtual void ShowLastDir(const QString& Path) { }
    // Controls into the core before a run, a save or closing: the time
    // slot (ReadTimeSlot), destination, check boxes, overwrite rule and the
    // tree's selected folders (SelectedFolders).
    virtual void ReadControls() { }
    // The core's settings into the controls after the settings file or a
    // task was read (time slot, filter text, compression, destination,
    // overwrite rule, check boxes, no-compression list).
    virtual void ShowSettings() { }
    // The device list changed (DevManager's list, DeviceIndex selected).
    virtual void ShowDeviceList() { }
    // Device was opened and its content read: its information and the
    // folder tree (storages expanded), nothing selected yet.
    virtual void ShowDevice() { }
    // The folder with content index Index joins the tree's selection; the
    // tree is expanded along its path first, so deep folders show.
    virtual void SelectFolderNode(int Index) { }
    // TaskName or EditStatus changed: caption, "Save" and "Desktop
    // shortcut" buttons.
    virtual void TaskStateChanged() { }
    // A run starts (true) or ends: the controls that start, load, save or
    // close stay disabled in between.
    virtual void RunStateChanged(bool Running) { }
    // Pending window messages; the default processes the event loop.
    virtual void ProcessMessages();

    virtual QPoint DialogPos(TDialogAnchor Anchor) { return DefaultDialogPos; }
    // Yes/No, Yes the default; true for Yes.
    virtual bool Confirm(const QString& Question, TDialogAnchor Anchor);
    // Yes/No/Cancel, No the default: mrYes, mrNo or mrCancel.
    virtual TModalResult AskYesNoCancel(const QString& Question, TDialogAnchor Anchor);
    virtual void ShowError(const QString& Text);
    // The open or save dialog of task files (Title, starting in Dir with
    // FileName); false when cancelled.
    virtual bool ChooseTaskFile(bool Save, const QString& Title, const QString& Dir, QString& FileName)
    {
        return false;
    }
};

class TDeviceCore {
public:
    // Layer: the device layer (the one the environment chooses when null).
    explicit TDeviceCore(IDeviceHost& Host, std::shared_ptr<PortableDevices::TDeviceLayer> Layer = {});
    ~TDeviceCore();
    TDeviceCore(const TDeviceCore&) = delete;
    TDeviceCore& operator=(const TDeviceCore&) = delete;

    IDeviceHost& Host() const { return *FHost; }
    // The main form takes over from the host the core was made with.
    void SetHost(IDeviceHost& Host) { FHost = &Host; }

    // --- start and end ---------------------------------------------------
    // The creation of the main form but for its controls: identity,
    // folders, device manager, filter, time slot, no-compression list,
    // settings folder and task folder, command line Params, LvDevices.ini.
    // ProgramName names the settings file.
    void Init(const QString& ProgramName, const QStringList& Params);
    void ReadCommandLine(const QStringList& Params);
    // Reads IniName (missing file or keys: the defaults). A file that is
    // refused (no regular file, too large) leaves its message in
    // SettingsError.
    void ReadSettings();
    QString SettingsError;
    // Writes IniName, keeping its other sections; a write error is shown
    // (ShowError) and closing goes on.
    void WriteSettings();
    // True when the program runs without a window: -force with -close, or
    // -force in a batch run.
    bool UnattendedOnly() const;
    // The start timer's work: the device list (with the version header when
    // -force and -close are given), the task, and with -force the run
    // between its "==>" lines. True when the program is to close now (the
    // run log is written then).
    bool StartTimer();
    // The whole memo as "wp-" + task name + ".log" in SettingsDir (UTF-8
    // with BOM), replacing an older one; raises EWriteError. The task is the
    // one the start named, also when it did not load. While the run goes,
    // the file holds the lines so far (a run that breaks off leaves them).
    void SaveRunLog();
    QString RunLogName() const;
    // The program's exit status after StartTimer (ExitStatus): Ok only when
    // the task ran without an error line.
    int StartStatus() const { return FStartStatus; }
    // Why StartStatus is not Ok, for the standard error; '' when it is.
    QString StartFailure() const { return FStartFailure; }
    // What a good unattended run did, in one sentence for the standard
    // error; '' when there was none. It names the run log only when the run
    // wrote one (with -close, or without a window): a window without
    // -close keeps its log in the window.
    QString RunSummary() const;
    // Why the run log did not follow the run as it went (another program
    // kept it locked), for the standard error; '' when it did.
    QString RunLogNote() const { return FRunLogNote; }
    // The close query: false when the user cancels saving the task.
    bool CloseQuery();
    // Closing: controls read back, destination history, settings written.
    void FormClose();
    // "Backup files from a portable device" and the task's name.
    QString Caption() const;

    // --- memo ------------------------------------------------------------
    void ClearMemo();
    // Indent blanks and Text as a new last line. Control characters (from
    // device, file and task names) are escaped: a name never starts a line
    // of its own in the memo or the run log.
    void AddLogLine(const QString& Text, int Indent);
    // "  *** " and Text: an error of the run, counted in ErrorCount.
    void AddErrorLine(const QString& Text);
    void ReplaceLastLine(const QString& Text);

    // --- devices ----------------------------------------------------------
    // Clears the memo (Header its first line), reads the device list again
    // and logs the count; the open device stays. The number of devices.
    int LoadDeviceList(const QString& Header);
    // Opens device Index of the list, reads its content (with its lines,
    // the errors of unreadable objects listed) and, with SelectAll, selects
    // its storages.
    void SelectDevice(int Index, bool SelectAll);
    // Reads the content of Device with the lines "Reading the directory
    // structure", the running object count and "%u directories found";
    // with ListErrors the unreadable objects follow.
    void ReadDeviceContent(bool ListErrors);
    // The device for a task: "Selected: ", its content read; true when it
    // holds more than the device object.
    bool OpenTaskDevice();
    // The friendly names of the listed devices, in the manager's order.
    QStringList DeviceNames() const;

    // --- task files -------------------------------------------------------
    // True when the device was ready and the settings were taken over; the
    // question about a device that is not ready repeats until it is or the
    // answer is No.
    bool LoadTask(const QString& FileName);
    // Writes the task FileName and makes it the current task, saved. A
    // write error is shown and gives false: the current task and its state
    // stay as they were, so its edits are still asked about.
    bool SaveTask(const QString& FileName);
    // The save dialog, then SaveTask; true when saved.
    bool SaveTaskAs();
    // Before the current task is left: 0 go on, 1 go on (no current task),
    // 2 cancel (also when the save asked for failed).
    int AskSaveTask();
    void SetEditStatus(TEditStatus Status);
    // The "Open backup task" button: ask to save, choose, load.
    bool OpenTask();
    // The "Save" button: SaveTask, or SaveTaskAs without a task file.
    void SaveCurrentTask();
    // The user set the time slot (its mode, a date, the time or the days):
    // from now on a task is saved with TmPeriod. Until then a task's slot
    // that could not be read is saved as it stood in the task file, never
    // as the "All" that stands in for it (the settings file gets what the
    // window shows).
    void TimeSlotEdited() { FKeptSlot.clear(); }
    bool TimeSlotKept() const { return !FKeptSlot.isEmpty(); }

    // --- the run -----------------------------------------------------------
    // The backup of the selected folders (TDeviceBackupRun); one at a time.
    void RunBackup();
    bool Running() const { return FRunning; }
    // True once StartTimer has run (the form's start timer then does nothing).
    bool Started() const { return FStarted; }

    // --- state ---------------------------------------------------------------
    QString UserPath; // documents, trailing '/'
    QString AppPath; // the suite's application-data folder, trailing '/'
    QString ProgVersName;
    QString ProgVersDate;
    QString IniName;
    QString LvPath; // the main backup program; '' when not found
    QString JobDir; // the task folder, trailing '/'
    QString TaskName; // the current task file; '' for none
    std::unique_ptr<TPortableDeviceManager> DevManager;
    TPortableDevice* Device = nullptr; // owned by DevManager
    int DeviceIndex = -1; // the device list's selected entry
    std::unique_ptr<TTextFilter> FFilter;
    TTimePeriod TmPeriod;
    QStringList AktNoComp; // sorted, no duplicates (SetNoCompTypes)
    TCopyOptions CopyOptions;
    bool ForceTask = false;
    bool CloseProg = false;
    bool UseDarkMode = false;
    bool IsBatch = false;
    int FileCount = 0;
    // Error lines since the device list was last loaded.
    int ErrorCount = 0;
    TEditStatus EditStatus = esNew;
    QDateTime StartTime;

    // What the controls show.
    QString DestDir; // destination text, placeholders not expanded
    QStringList DestHistory; // newest first
    int Overwrite = 0; // TOverwriteRule
    bool ArchBit = false;
    bool Compress = false;
    bool CompressAsZip = false; // only together with Compress
    // Content indices of the tree's selected folders, in selection order.
    std::vector<int> SelectedFolders;
    std::optional<int> Top;
    std::optional<int> Left;
    QStringList Memo;
    // The clock of the run and the placeholders (tests fix it).
    std::function<QDateTime()> Now = [] { return QDateTime::currentDateTime(); };
    // Asked while a run waits for a file: true stops the run (the file is
    // cancelled, the old copy stays). By default a termination signal.
    std::function<bool()> StopRequested = [] { return StopSignals::Received() != 0; };

private:
    // What the settings file and the task files share: overwrite rule,
    // archive bit, compression, types not compressed, filter, time slot.
    // The time-slot values the slot's mode needs that did not convert
    // ("DateFrom=12/01/2026"); '' when it read.
    QString ReadFileProcessing(const TMemIniFile& Ini);
    void WriteFileProcessing(TMemIniFile& Ini) const;

    // Device := what Open returns. The manager closes the device it had
    // before it opens another, so Device is cleared first and the host shows
    // no device when the open raises.
    template <class TOpen> TPortableDevice* OpenDevice(TOpen Open);
    // The start's failure: Status and the reason for the standard error.
    void SetStartFailure(int Status, const QString& Reason);

    IDeviceHost* FHost;
    std::shared_ptr<PortableDevices::TDeviceLayer> FLayer;
    // The task the start named, for its log also when it did not load.
    QString FRunTask;
    // Why the last LoadTask returned false.
    QString FLoadFailure;
    // The last LoadTask's time slot that could not be read; '' when it read.
    QString FSlotFailure;
    // The lines of the last loaded task's time slot that could not be
    // read, as they stood (ReadSectionValues); empty when TmPeriod is the
    // slot.
    QStringList FKeptSlot;
    int FStartStatus = 0;
    QString FStartFailure;
    bool FRunDone = false;
    // The run log was written whole at the end of the run.
    bool FLogWritten = false;
    // The run log while a run writes it as it goes.
    TRunLogFile FRunLog;
    QString FRunLogNote;
    bool FRunning = false;
    bool FStarted = false;
};
