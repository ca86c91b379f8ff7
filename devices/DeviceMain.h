#pragma once
// LvDevices' window: the connected portable devices with the chosen one's
// data, its folder tree (a level read into the tree when its parent is
// first expanded) and the files of the current folder, the destination with
// its placeholders and history, the file processing, filter and time-slot
// settings, the task buttons, the desktop launcher, and the memo that
// receives every message of the program.
//
// The form shows the program core (TDeviceCore) and is its host: the core
// keeps the state, reads devices, loads and saves tasks and runs the backup;
// the form owns the controls, turns events into the core's calls and
// mirrors what the core reports. Questions go through the dialog service.
//
// A backup, the reading of a device and the loading of a task let window
// events in while they work: meanwhile the controls that would start, load,
// save, read another device or close stay disabled and the window does not
// close.
#include "DeviceCore.h"
#include "MainFormUtils.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TNumUpDown;
class TPhRadioGroup;
class TRangeEdit;

class TMainForm : public QWidget, public IDeviceHost {
    Q_OBJECT
public:
    // Core: the program, started already (TDeviceCore::Init); the form is
    // its host while it lives.
    explicit TMainForm(TDeviceCore& Core, QWidget* Parent = nullptr);
    ~TMainForm() override;

    TDeviceCore& Core() const { return FCore; }
    // A backup runs, a device is read or a task loaded.
    bool Busy() const { return FBusy > 0; }

    void ShowDeviceInfo();
    // The tree built from the device's content: the device node with its
    // storages, each storage's folders, every folder with a placeholder
    // child until it is first expanded.
    void ShowFolderTree();
    // A child node under Node for every storage and folder below the object
    // Object, each with a placeholder child so that it can be expanded.
    void AddFolderNodes(QTreeWidgetItem* Node, int Object);
    // The files of object Index in the file list.
    void ShowFileList(int Index);
    void ShowFilterText();
    void ShowCompressionControls();
    void ArrangeTimeSlotControls();
    void ShowTimeSlot();
    void ReadTimeSlot();
    // The content indices of the selected folder nodes, in the order they
    // were selected.
    QList<int> SelectedFolders() const;
    // The content index of the current node; -1 without one.
    int CurrentFolder() const;

    // The start timer's work: the device list, the task of the command line
    // and its unattended run; the window closes when that is done with -close.
    void tmStartTimer();

    // Handlers.
    void lbDevicesClick();
    void bbRefreshClick();
    void tvObjectsClick();
    void tvObjectsExpanding(QTreeWidgetItem* Node);
    void lvFilesColumnClick(int Column);
    void ConfigChange();
    // A change of the time slot by the user.
    void TimeSlotChange();
    void cbCompClick();
    void bbNoCompClick();
    void FilterBtnClick();
    void cbTimeSlotCloseUp();
    void FromDateChange();
    void ToDateChange();
    void bbPhDirClick();
    void bbDestDirClick();
    void bbStartClick();
    void bbOpenClick();
    void bbSaveClick();
    void bbSaveAsClick();
    void bbShortcutClick();
    void bbResetClick();
    void bbInfoClick();
    void bbHelpClick();
    void bbQuitClick();
    void bbCopyClick();

    // The core's host.
    void MemoCleared() override;
    void MemoLineAdded(const QString& Line) override;
    void MemoLastLineChanged(const QString& Line) override;
    void ShowLastDir(const QString& Path) override;
    void ReadControls() override;
    void ShowSettings() override;
    void ShowDeviceList() override;
    void ShowDevice() override;
    void SelectFolderNode(int Index) override;
    void TaskStateChanged() override;
    void RunStateChanged(bool Running) override;
    QPoint DialogPos(TDialogAnchor Anchor) override;
    bool ChooseTaskFile(bool Save, const QString& Title, const QString& Dir, QString& FileName) override;

    // Devices.
    QListWidget* lbDevices;
    QGroupBox* gbDevice;
    QLabel* laManu;
    QLabel* laDesc;
    QLabel* laType;
    QLabel* laPower;
    QLabel* laFirmware;
    QToolButton* bbRefresh;
    // Folders and files.
    QTreeWidget* tvObjects;
    QLabel* imgWarning;
    QTreeWidget* lvFiles;
    // Destination.
    QComboBox* edDestDir;
    QToolButton* bbPhDir;
    QToolButton* bbDestDir;
    // File processing.
    QGroupBox* paFileProc;
    QCheckBox* cbComp;
    QCheckBox* cbZipComp;
    QLabel* lbComp;
    QListWidget* NoCompList;
    QToolButton* bbNoComp;
    QCheckBox* cbArchive;
    TPhRadioGroup* rgOverwrite;
    // Filter.
    QGroupBox* gbFilter;
    QLineEdit* edFilterMask;
    QLabel* lbRegular;
    QToolButton* FilterBtn;
    // Time slot.
    QGroupBox* gbTimeSlot;
    QComboBox* cbTimeSlot;
    QDateTimeEdit* FromDate;
    QDateTimeEdit* ToDate;
    TRangeEdit* reDays;
    TNumUpDown* udDays;
    QLabel* lbFrom;
    QLabel* lbTo;
    QLabel* lbDays;
    QLabel* lbSince;
    // Buttons.
    QToolButton* bbOpen;
    QToolButton* bbSave;
    QToolButton* bbSaveAs;
    QToolButton* bbShortcut;
    QToolButton* bbReset;
    QToolButton* bbHelp;
    QToolButton* bbInfo;
    QToolButton* bbQuit;
    QPushButton* bbStart;
    // Progress.
    QLineEdit* edLastDir;
    QPlainTextEdit* meProgress;
    QToolButton* bbCopy;
    QTimer* tmStart;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateControls();
    bool FormKeyDown(QKeyEvent* Event);
    QString FocusedHint() const;
    void ShowNoCompList();
    // "Start backup" only with a device and a folder chosen.
    void UpdateStartButton();
    // The device pane as wide as the longest device name needs, up to half
    // the window.
    void FitDeviceList();
    void SortFileList();
    QTreeWidgetItem* FindNode(int Index) const;

    // The form is busy while the object lives: reading a device, loading a
    // task and the start timer's work let window events in, as a run does.
    class TBusy {
    public:
        explicit TBusy(TMainForm& Form);
        ~TBusy();
        TBusy(const TBusy&) = delete;
        TBusy& operator=(const TBusy&) = delete;

    private:
        TMainForm& FForm;
    };

    // Connects a click to Handler; no exception leaves it. With Locked the
    // click does nothing while the form is busy.
    void OnClick(QAbstractButton* Button, void (TMainForm::*Handler)(), bool Locked = true);
    QList<QWidget*> LockedControls() const;

    TDeviceCore& FCore;
    // The host the core had before the form took over; it gets it back.
    IDeviceHost& FPreviousHost;
    int FBusy = 0;
    bool FShown = false;
    bool FClosed = false;
    // FromDate shows the time of "Today from", not a day.
    bool FFromIsTime = false;
    // The file list's sort state (see DeviceFormUtils).
    int FSortState = 0;
    // The caret of the destination remembered when it lost the focus; 0
    // for none.
    int FDestCaret = 0;
    // The selected nodes in the order they were selected.
    QList<QTreeWidgetItem*> FSelOrder;
    // The controls a run disabled.
    TControlLock FLocked;
};
