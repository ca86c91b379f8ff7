#pragma once
// The main form of LvRestore: the source (a folder with its files, a whole
// directory, the runs of a schedule, or zip archives), the destination, the
// overwrite rule and the unpack options, the restore button that starts and
// stops a run, and the status of the run. The form owns the controls and
// turns their events into calls of the restore layer (RestoreRun), whose
// questions it asks through the dialog kit's service.
#include "LvFileList.h"
#include "RestoreRun.h"
#include "RestoreSettings.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QTreeWidget;
class TNewProgressBar;
class TShellListView;
class TShellTreeView;
class TFilterDialog;
class TZipView;
class TTextFilter;
struct TPrinterSettings;

class TMainForm : public QWidget, public IRestoreHost {
    Q_OBJECT
public:
    // Params: the command line without the program itself.
    explicit TMainForm(const QStringList& Params, QWidget* Parent = nullptr);
    ~TMainForm() override;

    TRestoreRun& Run() { return *FRun; }
    const QString& IniName() const { return FIniName; }
    const QString& LogName() const { return FLogName; }
    const QString& LvTempDir() const { return FLvTempDir; }
    const QStringList& FileList() const { return FFileList; }
    int RMode() const { return FRMode; }
    bool ZipMode() const { return FZipMode; }
    bool UseDarkMode() const { return FUseDarkMode; }
    int DeltaTime() const { return FDeltaTime; }
    bool DstIgnore() const { return FDstIgnore; }
    TTextFilter& FileFilter() { return *FFileFilter; }
    TFileTransferList& ZipFileList() { return FZipFileList; }
    // The zip page (ZipView): loading, the tree and list, the marks.
    TZipView& ZipView() { return *FZipView; }
    const QString& SourceDir() const { return FSource; }
    const QString& UserPath() const { return FUserPath; }
    // Loads the archive(s) of FileName in the mode of rbZipDir; true when
    // a list was built.
    bool LoadZipArchives(const QString& FileName);
    // The file dialog for an archive, then the load (the dialog does not
    // block: the load follows when it is accepted).
    void ChooseZipArchive(bool ARootMode);

    // A restore, an open, a load or a scan is under way: each waits for a
    // worker or scans with the event loop running, so meanwhile the form
    // neither closes nor starts another of them.
    bool Busy() const;
    // Marks the form busy while it lives.
    class TBusyScope {
    public:
        explicit TBusyScope(TMainForm& Form)
            : FForm(Form)
        {
            ++FForm.FBusy;
        }
        ~TBusyScope() { --FForm.FBusy; }
        TBusyScope(const TBusyScope&) = delete;
        TBusyScope& operator=(const TBusyScope&) = delete;

    private:
        TMainForm& FForm;
    };

    // Shared form methods.
    void UpdateCaption();
    void AdjustColumns();
    void SelectAllFiles(bool Select);
    void ShowSourceFolder(const QString& Path, bool ShowZip, bool Reset);

    // Handlers.
    void btRestoreClick();
    void btPauseClick();
    void btnTimeSettingsClick();
    void btDestClick();
    void fShellTreeViewClick();
    void rbFilesClick();
    void rbDirsClick();
    void rbSchedClick();
    void ZipUnpackCBClick();
    void bbDirModeClick();
    void bbZipModeClick();
    // The commands (open, association, about, log, help, filter, previews).
    void btOpenClick();
    void btOptionsClick();
    void btInfoClick();
    void btLogClick();
    void bbHelpClick();
    void bbFilterClick();
    void bbPreviewDirClick();
    void bbPreviewSchedClick();

    // Page 0.
    QStackedWidget* pcMain;
    QWidget* tsDirectories;
    QLabel* laDirectories;
    TShellTreeView* fShellTreeView;
    QLabel* laRestoreFrom;
    QRadioButton* rbFiles;
    QRadioButton* rbDirs;
    QRadioButton* rbSched;
    QComboBox* edFolder;
    QToolButton* bbZipMode;
    QStackedWidget* pcSource;
    QWidget* tsFiles;
    TShellListView* fShellListView;
    QWidget* tsDir;
    QLineEdit* edDFileFilter;
    QPushButton* bbDFilter;
    QLabel* lbDRegular;
    QCheckBox* cbSubdirs;
    QCheckBox* cbEmptyDirs;
    QPushButton* bbPreviewDir;
    QGroupBox* gbBakFiles;
    QRadioButton* rbBakIgnore;
    QRadioButton* rbBakExclude;
    QRadioButton* rbBakUse;
    QLineEdit* edtBakSuffix;
    QToolButton* bbResetSuffix;
    QDateEdit* dtpBakDate;
    QToolButton* bbBakToday;
    QWidget* tsSched;
    QLineEdit* edDirFilter;
    QLineEdit* edDriveId;
    QLineEdit* edSFileFilter;
    QPushButton* bbSFilter;
    QLabel* lbSRegular;
    QDateEdit* dtpRest;
    QToolButton* bbToday;
    QPushButton* bbPreviewSched;
    QWidget* paUnpack;
    QLabel* laUncompress;
    QCheckBox* GzUnPackCB;
    QCheckBox* ZipUnpackCB;
    QToolButton* btOptions;
    QToolButton* btOpen;
    QToolButton* btAllFiles;
    QToolButton* btNoFiles;

    // Page 1.
    QWidget* tsZipArchive;
    QWidget* paZipTop;
    QRadioButton* rbZipFile;
    QRadioButton* rbZipDir;
    QComboBox* edZipArchive;
    QToolButton* bbArchive;
    QToolButton* bbDirMode;
    QWidget* pnZipCenter;
    QSplitter* VSplitter;
    QTreeWidget* tvFiles;
    // The virtual file list of the zip page (rows from TZipView's model).
    QTreeView* lvFiles;
    QWidget* pnZipBottom;
    QToolButton* bbCollaps;
    QToolButton* bbExpand;
    QToolButton* btReload;
    QToolButton* btSelAll;
    QToolButton* btSelNone;
    QToolButton* btZipOpen;
    QLabel* lbCount;
    QFileDialog* OpenDialog;

    // Shared panel.
    QWidget* pnControl;
    QPushButton* btRestore;
    QToolButton* bbQuit;
    QToolButton* bbInfo;
    QToolButton* bbHelp;
    QToolButton* btLog;
    QLabel* laTarget;
    QComboBox* cbTarget;
    QToolButton* btDest;
    QGroupBox* gbOverwrite;
    QRadioButton* rbOverwriteAll;
    QRadioButton* rbOverwriteNone;
    QRadioButton* rbOverwriteOlder;
    QToolButton* btnTimeSettings;
    QCheckBox* cbProtected;
    QCheckBox* cbResArchive;
    QCheckBox* cbCreationTime;
    QWidget* pnStatus;
    QLabel* laFile;
    QLabel* laCount;
    QToolButton* btPause;
    TNewProgressBar* ProgressBar;

    // IRestoreHost
    bool Confirm(const QString& Question) override;
    void ShowError(const QString& Text) override;
    void ShowInfo(const QString& Text) override;
    void ShowDetails(const QString& Info, const QStringList& Details) override;
    bool AskPassword(const QString& Prompt, QString& Pwd) override;
    TPasswordAnswer AskPasswordOrSkip(const QString& Prompt, QString& Pwd) override;
    void RestoringChanged(bool Restoring) override;
    void ShowFileName(const QString& Name) override;
    void ShowCount(const QString& Text) override;
    void ShowPosition(int Percent) override;
    void ProcessMessages() override;

protected:
    void showEvent(QShowEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void CreateControls();
    QWidget* CreateDirectoriesPage();
    QWidget* CreateZipPage();
    QWidget* CreateControlPanel();
    void FormCreate();
    void FormShow();
    void FormClose();
    bool FormKeyDown(QKeyEvent* Event);
    void ReadSettings();
    void ReadCommandLine();
    void ApplyFilterSettings(int FilterMode, const std::optional<QString>& Filter);
    TRestoreOptions CurrentOptions() const;
    // Where the questions and summaries of a run stand.
    QPoint MessagePos() const;
    void RestoreSelectedFiles();
    // The whole-directory run (DirRestore) with the options of page tsDir.
    void RestoreDirectory();
    void FinishRun();
    // Connects the commands and makes the preview dialog.
    void CreateCommands();
    // The preview of the folder of page tsDir (PreviewDlg).
    void PreviewDirectory();
    // The schedule run of page tsSched (SchedRestore), previewed or restored.
    void RestoreFromSchedule(bool Preview);
    void SetBakMode(int Mode);
    int BakModeOfControls() const;
    void ShowFilterInfo();
    void ShowSourcePage(QWidget* Page);
    void ShowZipPage();
    // Runs a handler; an exception ends in the error dialog.
    template <class F> void Guarded(F&& Handler);
    // The status line (file, count, progress): a run reports every file,
    // the line is drawn at once when it was last drawn StatusInterval ms
    // ago, else when that time is up; DrawStatus draws what is pending now
    // (before a message, at the end of a run).
    void StatusChanged();
    void DrawStatus();

    std::unique_ptr<TRestoreRun> FRun;
    std::unique_ptr<TTextFilter> FFileFilter;
    TFilterDialog* FFilterDialog = nullptr;
    TZipView* FZipView = nullptr;
    // The log viewer's printer settings (from LorvanSafe's settings file).
    std::unique_ptr<TPrinterSettings> FPrinterSettings;
    TFileTransferList FZipFileList;
    QStringList FParams;
    QString FProgVersName;
    QString FProgVersDate;
    QString FSource;
    QString FTarget;
    QString FUserPath;
    QString FAppPath;
    QString FIniName;
    QString FLogName;
    QString FLvPath;
    QString FLvTempDir;
    QString FSplit;
    QStringList FFileList;
    QList<QIcon> imgPause; // 0 pause, 1 continue
    QList<QIcon> imgRestore; // 0 restore, 1 stop
    int FDefHeight = 0;
    int FDefWidth = 0;
    int FRMode = rmDirectory;
    int FBakMode = 0;
    int FDeltaTime = 2;
    int FBusy = 0;
    bool FUseDarkMode = false;
    bool FDstIgnore = false;
    bool FZipMode = false;
    bool FZipDirMode = false;
    bool FShown = false;
    bool FClosed = false;
    bool FZipPageShown = false;
    // The temporary folder exists, so files can be opened from backups.
    bool FTempDirMade = false;
    // What the status line is to show and has not drawn yet.
    QString FStatusName;
    QString FStatusCount;
    int FStatusPosition = 0;
    unsigned FStatusPending = 0;
    QElapsedTimer FStatusDrawn;
    QTimer* FStatusTimer = nullptr;
};
