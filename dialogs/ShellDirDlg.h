#pragma once
// The suite's folder chooser: a folder tree under one of four roots, an
// optional file list beside it, an editable combo box with the folder
// history, the free space of the chosen folder's file system, and commands
// to create, delete and refresh folders. History and layout are kept in a
// section of the calling program's settings file.
//
// The roots: the home folder, the documents folder, the whole file system
// ("/") and the network: the network places of the mount table (network
// file systems and the desktop's network shares), shown below the nearest
// folder above them all. Zip archives are files here, so they are listed as
// files and never offered as folders.
#include "DialogBase.h"

#include <QFileSystemModel>
#include <QModelIndex>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QAction;
class QPushButton;
class QSplitter;
class QToolButton;
class QTreeView;
class TDirTreeFilter;

enum TRootFolder { rfDesktop, rfPersonal, rfMyComputer, rfNetwork };

// The folders a root shows at its top (none for the network without places).
QStringList RootFolderPaths(TRootFolder Root);

// Deletes the folder Folder + RelPath with everything in it: subfolders
// first, then the files (also read-only ones); the folder itself goes when
// all its files went and it is a subfolder (RelPath not empty) or
// RemoveFolder is set. Links are removed as links: nothing outside the
// folder is ever deleted or changed. Counts deleted folders, deleted files
// (links included) and failures.
void DeleteDirTree(
    const QString& Folder, const QString& RelPath, bool RemoveFolder, int& Dirs, int& Files, int& Errors);

// A file-system model whose size column says "1 byte" and "2 bytes" in the
// user's language, as FileSizeText does.
class TFileSystemModel : public QFileSystemModel {
public:
    using QFileSystemModel::QFileSystemModel;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
};

class TShellDirDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TShellDirDialog(QWidget* Parent = nullptr);

    // Keeps the names (also for a missing file); when the file exists and
    // Section is named, reads history and layout from it.
    void LoadFromIni(const QString& IniName, const QString& Section);
    // True when the user chose a folder: Dir then holds it with a trailing
    // '/'. False leaves Dir as it was. HomeDir is the default folder.
    bool Execute(const QString& ATitle, bool Hidden, bool FileView, bool ZipAsFiles, const QString& HomeDir,
        QString& Dir);
    void ResetPosition();

    // The folder history, most recent first (at most 15).
    const QStringList& History() const { return DirList; }
    TRootFolder Root() const { return FRoot; }
    // The folder selected in the tree; '' when none is.
    QString TreePath() const;

    QWidget* PanelLeft;
    QWidget* panRoot;
    QToolButton* spbDesktop;
    QToolButton* spbMyFiles;
    QToolButton* spbComputer;
    QToolButton* spbNetwork;
    QTreeView* ShellTreeView;
    QWidget* Panel1;
    QLabel* Label1;
    QCheckBox* cbxFiles;
    QToolButton* spbHome;
    QToolButton* spbUp;
    QToolButton* spbNew;
    QComboBox* cbxSelectedDir;
    QPushButton* btbOK;
    QPushButton* btbCancel;
    QLabel* laVolHint;
    QSplitter* Splitter;
    QWidget* PanelRight;
    QTreeView* ShellListView;
    QMenu* PopupMenu;
    QAction* itmCreate;
    QAction* itmDelete;
    QAction* itmUpdate;
    QAction* cancel1;

public slots:
    void done(int Result) override;

protected:
    bool FormKeyDown(QKeyEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void createModels();
    // The root's folders at the tree's top and its button down.
    void setRoot(TRootFolder Root);
    // Paths at the tree's top, the root buttons as they are (by value: a
    // refresh passes FRootPaths itself).
    void showRoots(QStringList Paths);
    bool withinRoots(const QString& Path) const;
    // The root that shows Path: the network for a network place.
    TRootFolder rootFor(const QString& Path) const;
    // Selects Path in the tree (true when it is there) and shows it.
    bool goToFolder(const QString& Path);
    // Navigation of Execute, of typed text and of a chosen history item.
    void navigateTo(QString S);
    void treeSelectionChanged();
    void showVolHint(const QString& Path);
    void showFileList(bool Show);
    void setColWidths();
    void updateHistoryItems();
    void addHistory(const QString& Text);
    void saveToIni();
    void refreshTree();
    void focusTree();

    void rootButtonClick(TRootFolder Root);
    void spbUpClick();
    void spbHomeClick();
    void spbNewClick();
    void itmDeleteClick();
    void cbxFilesClick();
    void cbxSelectedDirEdited(const QString& Text);
    void cbxSelectedDirActivated(int Index);
    void treeContextMenu(const QPoint& Pos);

    QString FDefaultDir;
    QString FIniName;
    QString FIniSection;
    QStringList DirList;
    TRootFolder FRoot = rfMyComputer;
    QStringList FRootPaths;
    // The tree's top is a folder of its own (the default folder), not a root's.
    bool FFolderRoot = false;
    bool FHidden = true;
    bool FTyping = false;
    int FDirWidth;
    int FFileWidth;
    QFileSystemModel* FTreeModel = nullptr;
    TDirTreeFilter* FTreeFilter = nullptr;
    QFileSystemModel* FListModel = nullptr;
};

// Remembers the settings file and section that ShowShellDirDialog gives the
// dialog when it creates it; no effect on a dialog that exists already.
void SetShellDirIni(const QString& IniName, const QString& Section);
// Creates the program's directory dialog at its first use (loading history
// and layout from the remembered section) and runs Execute; the dialog and
// its history stay for later calls.
bool ShowShellDirDialog(
    const QString& ATitle, bool Hidden, bool FileView, bool ZipAsFiles, const QString& HomeDir, QString& Dir);
// ShowShellDirDialog with zip archives listed as files.
bool ShowDirDialog(const QString& ATitle, bool Hidden, bool FileView, const QString& HomeDir, QString& Dir);
// Frees the program's directory dialog and forgets the remembered section
// (the program's end).
void FreeShellDirDialog();
