#pragma once
// The folder tree and the file list of the restore program's first page.
// The tree shows folders below its roots (the home folder and the root of
// the file system) and, when asked, zip archives as folders that can be
// entered; the list shows the files of the folder chosen in the tree, or
// the files of a folder inside a zip archive. Paths into an archive read
// "/backup/a.zip/inner/folder".
#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QTreeWidget>

class QAbstractItemView;

// The width a column of View needs to show the widest of Samples whole.
int TextColumnWidth(const QAbstractItemView* View, const QStringList& Samples);
// Times on the 28th of every month, late in the day: their texts are about
// the widest a date column shows in the user's locale.
QList<QDateTime> SampleDateTimes();

// The names of the entries of a zip archive ('/' separated; folders end
// with '/'); empty when the archive cannot be read. Kept while the archive
// file does not change.
QStringList ZipEntryNames(const QString& Archive);

class TShellTreeView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TShellTreeView(QWidget* Parent = nullptr);

    // The top-level folders (default: the home folder and "/").
    void SetRoots(const QStringList& Roots);
    QStringList Roots() const { return FRoots; }
    // Zip archives appear as folders.
    bool ShowZip() const { return FShowZip; }
    void SetShowZip(bool Value);

    // The selected folder; '' when none is selected.
    QString Path() const;
    // Selects Path (a folder or a path into a zip archive), opening the
    // way to it; false when no root holds it or it cannot be reached.
    bool SetPath(const QString& Path);
    // Reloads everything below the roots (Reset) or below the selected node.
    void Refresh(bool Reset);
    void ScrollToSelected();

signals:
    // The user chose a folder (click or keyboard).
    void FolderClicked();

private:
    QTreeWidgetItem* NewNode(QTreeWidgetItem* Parent, const QString& Name, const QString& Path);
    void Populate(QTreeWidgetItem* Item);
    void Reload(QTreeWidgetItem* Item);
    QTreeWidgetItem* Child(QTreeWidgetItem* Item, const QString& Name);

    QStringList FRoots;
    bool FShowZip = false;
    bool FSetting = false;
};

class TShellListView : public QTreeWidget {
    Q_OBJECT
public:
    explicit TShellListView(QWidget* Parent = nullptr);

    // Shows the files of Folder (a folder or a path into a zip archive).
    void SetFolder(const QString& Folder);
    QString Folder() const { return FFolder; }
    // Zip archives are listed as files (true) or left to the tree.
    bool ZipAsFiles() const { return FZipAsFiles; }
    void SetZipAsFiles(bool Value) { FZipAsFiles = Value; }
    void Refresh();

    int Count() const { return topLevelItemCount(); }
    QString ItemName(int Index) const;
    QString ItemPath(int Index) const;
    bool IsItemSelected(int Index) const;
    void SelectItem(int Index, bool Select);
    // The full paths of the selected items in list order.
    QStringList SelectedPaths() const;
    int SelectedCount() const;
    void SelectAll(bool Select);
    // Column widths: the name in pixels, the others in characters.
    void SetColWidths(int NameWidth, int SizeChars, int TypeChars, int DateChars);

signals:
    void ItemOpened();

private:
    QString FFolder;
    bool FZipAsFiles = true;
};
