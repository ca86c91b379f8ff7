#pragma once
// LvDevices' window: the connected portable devices with the chosen one's
// data, its folder tree (a level read into the tree when its parent is
// first expanded) and the files of the current folder, the destination with
// its placeholders and history, the file processing, filter and time-slot
// settings, the task buttons, the desktop launcher, and the memo that
// receives every message of the program.
//
// The form owns the controls and turns events into calls; the device model
// reads the device, and what is copied and written is decided by the
// widget-free program core. Questions go through the dialog service.
//
// A backup copies on a worker with the event loop running: meanwhile the
// controls that would start, load, save or close stay disabled and the
// window does not close.
#include "BuConsts.h"
#include "PortableDeviceUtils.h"
#include "TextFilter.h"
#include "TimeSlotDlg.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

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
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TNumUpDown;
class TPhRadioGroup;
class TRangeEdit;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Params: the command line without the program itself.
    explicit TMainForm(const QStringList& Params, QWidget* Parent = nullptr);
    ~TMainForm() override;

    // A backup runs.
    bool Busy() const { return FBusy > 0; }

    // The device list read again; Header (when not empty) is the memo's
    // first line. The number of devices.
    int LoadDeviceList(const QString& Header);
    // Device Index of the list is read and shown; with SelectAll its
    // storages are selected.
    void SelectDevice(int Index, bool SelectAll);
    void ShowDeviceInfo();
    // The tree built from the device's content, read first with Read.
    void ShowFolderTree(bool Read);
    // A child node under Node for every storage and folder below the object
    // Object, each with a placeholder child so that it can be expanded.
    void AddFolderNodes(QTreeWidgetItem* Node, int Object);
    // The first node of object Index joins the selection.
    void SelectFolderNode(int Index);
    // The files of object Index in the file list.
    void ShowFileList(int Index);
    void ShowObjectCount(int Count, bool NewLine);
    void ReadProgress(int Index, const QString& ObjectID);
    void ShowFilterText();
    void ShowCompressionControls();
    void ArrangeTimeSlotControls();
    void ShowTimeSlot();
    void ReadTimeSlot();

    // The memo: a line of Indent blanks and Text at its end; the last line
    // replaced.
    void AddLogLine(const QString& Text, int Indent);
    void ReplaceLastLine(const QString& Text);
    QStringList LogLines() const;
    // The content indices of the selected folder nodes, in the order they
    // were selected.
    QList<int> SelectedFolders() const;
    // The content index of the current node; -1 without one.
    int CurrentFolder() const;

    // Handlers.
    void lbDevicesClick();
    void bbRefreshClick();
    void tvObjectsClick();
    void tvObjectsExpanding(QTreeWidgetItem* Node);
    void lvFilesColumnClick(int Column);
    void ConfigChange();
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

    // The state the window shows.
    std::unique_ptr<TPortableDeviceManager> DevManager;
    TPortableDevice* Device = nullptr;
    TTextFilter FFilter { true, true };
    TTimePeriod TmPeriod;
    // Extensions (without dot) that are never compressed; sorted, each once.
    QStringList AktNoComp;
    QString TaskName;
    TEditStatus EditStatus = esNew;
    QString LvPath;
    QString ProgVersDate;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    void CreateControls();
    bool FormKeyDown(QKeyEvent* Event);
    QString FocusedHint() const;
    void SetEditStatus(TEditStatus Status);
    void ShowNoCompList();
    void SortFileList();
    QTreeWidgetItem* FindNode(int Index) const;

    // Connects a click to Handler; no exception leaves it. With Locked the
    // click does nothing while a backup runs.
    void OnClick(QAbstractButton* Button, void (TMainForm::*Handler)(), bool Locked = true);
    // Runs Work while the form is busy: the controls that start, load, save
    // or close are disabled, and the form does not close.
    template <class F> void WhileBusy(F&& Work);
    QList<QWidget*> LockedControls() const;

    int FBusy = 0;
    bool FShown = false;
    bool FClosed = false;
    // The file list's sort state (see DeviceFormUtils).
    int FSortState = 0;
    // The caret of the destination remembered when it lost the focus; 0
    // for none.
    int FDestCaret = 0;
    // The selected nodes in the order they were selected.
    QList<QTreeWidgetItem*> FSelOrder;
    QList<QPointer<QWidget>> FLocked;
};
