#pragma once
// The zip page of the main form: loading archives (single or per
// directory) into the form's ZipFileList, the folder tree (tvFiles) with a
// three-state mark per folder and the virtual file list (lvFiles) of the
// chosen folder with a mark per file, their keys, mouse, hint and sorting,
// the count of marked files, opening one file, and the restore of what is
// marked. What the marks mean lives in TZipViewModel and TZipArchives; this
// class only renders them and turns events into their calls.
#include "ZipArchives.h"
#include "ZipViewModel.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class QKeyEvent;
class QMouseEvent;
class QTreeWidgetItem;
class TMainForm;

// The rows of lvFiles, produced on demand from the model's rows.
class TZipFileRows : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TZipFileRows(TZipViewModel& Model, QObject* Parent = nullptr);
    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role) const override;
    // The rows changed (a new folder, a new order).
    void Reset();
    // Marks changed.
    void MarksChanged();

private:
    TZipViewModel& FModel;
    QList<QIcon> FKindIcons;
    QIcon FRefusedIcon;
};

class TZipView : public QObject {
    Q_OBJECT
public:
    explicit TZipView(TMainForm& Form);
    ~TZipView() override;

    TZipViewModel& Model() { return FModel; }
    TZipArchives& Archives() { return FArchives; }
    // The mode of the loaded archives: true per directory.
    bool ZipDirMode = false;

    // Loads FileName in the mode of rbZipDir; true when a list was built.
    bool LoadZipArchives(const QString& FileName);
    // The file dialog for an archive (not modal); Done gets true when an
    // archive was chosen and loaded, false when the dialog was cancelled.
    void ChooseZipArchive(bool ARootMode, const std::function<void(bool)>& Done = {});
    void RestoreFromArchives();
    void BuildFolderTree();
    void ShowFolderFiles();
    void ShowSelectCount();
    void SelectAllZipFiles(bool Value);

    // Handlers.
    void rbZipDirClick();
    void rbZipFileClick();
    void bbArchiveClick();
    void btReloadClick();
    void edZipArchiveCloseUp(int Index);
    void btZipOpenClick();
    void bbExpandClick();
    void bbCollapsClick();
    void ToggleTreeNode();
    void ToggleListItem(int Row);

protected:
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // The load of LoadZipArchives, by a caller that holds the form busy.
    bool Load(const QString& FileName, bool PerDir);
    // An archive changed since it was loaded: the list is loaded again, so
    // that it shows what the archives hold now.
    void ReloadWhenChanged();
    bool tvFilesMouseDown(QMouseEvent* Event);
    bool tvFilesKeyDown(QKeyEvent* Event);
    bool lvFilesMouseDown(QMouseEvent* Event);
    bool lvFilesKeyDown(QKeyEvent* Event);
    void lvFilesMouseMove(QMouseEvent* Event);
    void lvFilesColumnClick(int Column);
    void tvFilesSelectionChanged();
    // The node shown by a tree item, and back.
    int NodeOf(QTreeWidgetItem* Item) const;
    QTreeWidgetItem* ItemOf(int Node) const;
    // Tree items take the nodes' marks.
    void ShowNodeMarks();
    // The mark zone of an item: its check indicator.
    bool InMarkZone(QTreeWidgetItem* Item, const QPoint& Pos) const;
    int CurrentRow() const;

    TMainForm& FForm;
    // What the event filter watches, only compared, never used: events
    // still arrive while the form is being destroyed, when its members may
    // no longer be read.
    const QObject* FTv = nullptr;
    const QObject* FTvPort = nullptr;
    const QObject* FLv = nullptr;
    const QObject* FLvPort = nullptr;
    TZipViewModel FModel;
    TZipArchives FArchives;
    TZipFileRows* FRows;
    std::vector<QTreeWidgetItem*> FItems;
    bool FBuilding = false;
    // What was loaded last.
    QString FLoadedName;
    bool FLoadedPerDir = false;
};
