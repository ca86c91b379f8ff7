/*
 * A file browser held inside one folder. Show stores the folder as RootName, and the user may go
 * into subfolders by double-click and back up with a button, but never above RootName. Renaming is
 * enabled only when the rename check passes at opening, and TFileListModel asks that check again
 * before each rename. Column widths follow the screen dpi and the font, and the first column is
 * recomputed from the window width on each resize.
 */
#include "ShowFilesDlg.h"

#include "BuConsts.h"
#include "ExtSysUtils.h"
#include "FileNames.h"
#include "PathUtils.h"
#include "ShowMessageDlg.h"
#include "SuiteIcons.h"
#include "WinUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>

// ---- TFileListModel -------------------------------------------------------

TFileListModel::TFileListModel(QObject* Parent)
    : TFileSystemModel(Parent)
{
    // Hidden and system entries are listed as well, without "." and "..".
    setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    setResolveSymlinks(false);
}

bool TFileListModel::setData(const QModelIndex& Index, const QVariant& Value, int Role)
{
    // Only the name column is renamed, and only while the model is not read-only, which Show sets
    // from the rename check.
    if (Role != Qt::EditRole || Index.column() != 0 || isReadOnly())
        return false;
    const QString newName = Value.toString();
    const QString oldName = Index.data(Qt::EditRole).toString();
    if (newName == oldName)
        return false;
    // Asked again: Thunderbird may have started since the list opened.
    if (!FCheck || !FCheck()) {
        ErrorDialog(DlgTr("Thunderbird is running: the files of its profile cannot be renamed now."));
        return false;
    }
    // "." and ".." name existing folders; a slash or a NUL would make the name point somewhere
    // else or be cut short.
    if (newName.isEmpty() || newName == QLatin1String(".") || newName == QLatin1String("..")
        || newName.contains(u'/') || newName.contains(QChar(0))) {
        ErrorDialog(TryFormat(DlgTr("Invalid file name: \"%s\""), { newName }));
        return false;
    }
    const QFileInfo target(QFileInfo(filePath(Index)).path() + u'/' + newName);
    // exists() follows links, so a dangling link at the target reports false; isSymLink catches it
    // so no link is ever replaced.
    if (target.exists() || target.isSymLink()) {
        ErrorDialog(TryFormat(DlgTr("\"%s\" already exists!"), { newName }));
        return false;
    }
    // The base class renames without replacing anything.
    if (!TFileSystemModel::setData(Index, Value, Role)) {
        ErrorDialog(TryFormat(DlgTr("\"%s\" could not be renamed."), { oldName }));
        return false;
    }
    return true;
}

// ---- TShowFilesDialog -----------------------------------------------------

int FirstColumnWidth(int ClientWidth, int Dpi)
{
    const int w = MulDiv(ClientWidth, 96, Dpi);
    // Example: 640 px at 96 dpi gives (640 − 272.33) × 75 / 475 ≈ 58.05, rounded to 58. A narrow
    // window gives a negative value, which SetColumnWidths raises to 1.
    return static_cast<int>(std::lround((w - 272.3333333333333) * 75 / 475));
}

namespace {

int screenDpi(const QWidget* W)
{
    const QScreen* s = W->screen();
    // Without a screen, 96 dpi is taken, which leaves the widths unscaled.
    return s ? static_cast<int>(std::lround(s->logicalDotsPerInch())) : 96;
}

} // namespace

TShowFilesDialog::TShowFilesDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("ShowFilesDialog"));
    setWindowTitle(DlgTr("Show files"));
    auto* layout = new QVBoxLayout(this);

    pnTop = new QLabel(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    pnTop->setFrameShape(QFrame::StyledPanel);
    pnTop->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(pnTop);

    FModel = new TFileListModel(this);
    // The model stays read-only until Show decides whether renaming is allowed.
    FModel->setReadOnly(true);
    lvFiles = new QTreeView(this);
    lvFiles->setObjectName(QStringLiteral("lvFiles"));
    lvFiles->setModel(FModel);
    lvFiles->setRootIsDecorated(false);
    lvFiles->setItemsExpandable(false);
    lvFiles->setExpandsOnDoubleClick(false);
    lvFiles->setSortingEnabled(true);
    lvFiles->sortByColumn(0, Qt::AscendingOrder);
    lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(lvFiles, 1);

    pnBottom = new QWidget(this);
    pnBottom->setObjectName(QStringLiteral("pnBottom"));
    auto* bottom = new QHBoxLayout(pnBottom);
    bottom->setContentsMargins(0, 0, 0, 0);
    btnDirUp = new QToolButton(pnBottom);
    btnDirUp->setObjectName(QStringLiteral("btnDirUp"));
    btnDirUp->setIcon(SuiteIcon(QStringLiteral("go-up")));
    btnDirUp->setToolTip(DlgTr("One directory up"));
    btnDirUp->setAutoRaise(true);
    OKBtn = NewButton(pnBottom, QStringLiteral("OKBtn"), DlgTr("Close"), mrOk);
    SetDefaultButton(OKBtn);
    // Close is both the default and the cancel button, so Enter and Escape both close the dialog.
    SetCancelButton(OKBtn);
    bottom->addWidget(btnDirUp);
    bottom->addStretch(1);
    bottom->addWidget(OKBtn);
    layout->addWidget(pnBottom);

    connect(btnDirUp, &QToolButton::clicked, this, [this] { btnDirUpClick(); });
    connect(lvFiles, &QTreeView::doubleClicked, this, [this](const QModelIndex& i) { lvFilesDblClick(i); });
    resize(640, 420);
    SetColumnWidths(32, 12, 13, 18);
}

void TShowFilesDialog::SetColumnWidths(int W1, int W2, int W3, int W4)
{
    const int dpi = screenDpi(this);
    const int unit = std::max(1, lvFiles->fontMetrics().averageCharWidth());
    const int widths[] = { W1, W2, W3, W4 };
    for (int c = 0; c < 4; ++c)
        lvFiles->setColumnWidth(c, MulDiv(std::max(widths[c], 1), dpi, 96) * unit);
    // The date column holds every date and time whole, whatever the locale
    // (month names, a 12-hour clock).
    int date = 0;
    // Every month name, at morning, midday and evening hours with wide 58 minutes and seconds, so
    // the widest text in the locale sets the width.
    for (int m = 1; m <= 12; ++m)
        for (int h : { 0, 10, 12, 22 })
            date = std::max(date,
                lvFiles->fontMetrics().horizontalAdvance(
                    LocaleDateTimeText(QDateTime(QDate(2000, m, 28), QTime(h, 58, 58)))));
    const int margin = 2 * (lvFiles->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, lvFiles) + 1) + 4;
    // The measured width can only widen the date column, never narrow it.
    lvFiles->setColumnWidth(3, std::max(lvFiles->columnWidth(3), date + margin));
}

void TShowFilesDialog::resizeEvent(QResizeEvent* Event)
{
    TLvDialog::resizeEvent(Event);
    // Only the first column follows the window width; the others keep their fixed character
    // counts.
    SetColumnWidths(FirstColumnWidth(width(), screenDpi(this)), 12, 13, 18);
}

QString TShowFilesDialog::CurrentDir() const
{
    return FModel->filePath(lvFiles->rootIndex());
}

bool TShowFilesDialog::belowRoot(const QString& Dir) const
{
    // Dir is put into the same form as RootName and compared without case; equal means the list is
    // at the root, where going up stops.
    return SetDirName(Dir).compare(RootName, Qt::CaseInsensitive) != 0;
}

void TShowFilesDialog::setListed(const QString& Dir)
{
    lvFiles->setRootIndex(FModel->setRootPath(Dir));
    pnTop->setText(Dir);
    lvFiles->setToolTip(DlgTr("Directory:") + u' ' + pnTop->text());
    btnDirUp->setEnabled(belowRoot(Dir));
}

void TShowFilesDialog::Show(const QString& ATitle, const QString& Dir)
{
    setWindowTitle(ATitle.isEmpty() ? DlgTr("Show files") : ATitle);
    if (!IsDirName(Dir)) {
        ErrorDialog(TryFormat(DlgTr("Directory not found:\r\n%s!"), { Dir }));
        return;
    }
    RootName = SetDirName(QDir::cleanPath(Dir));
    // The check is asked once here; the model asks it again at each rename.
    const bool rename = FCheck && FCheck();
    FModel->SetRenameCheck(FCheck);
    FModel->setReadOnly(!rename);
    lvFiles->setEditTriggers(rename ? QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked
                                    : QAbstractItemView::NoEditTriggers);
    setListed(ExcludeTrailingDelimiter(RootName));
    ShowModal();
}

void TShowFilesDialog::lvFilesDblClick(const QModelIndex& Index)
{
    // A double-click on any column acts on the row's name entry.
    const QModelIndex item = Index.siblingAtColumn(0);
    // A link to a folder may lead above the folder the list was opened on.
    if (!item.isValid() || !FModel->isDir(item) || FModel->fileInfo(item).isSymLink())
        return;
    setListed(FModel->filePath(item));
}

void TShowFilesDialog::btnDirUpClick()
{
    const QString dir = CurrentDir();
    if (belowRoot(dir))
        setListed(QFileInfo(dir).path());
    // Recomputed after the move, so the button turns off as soon as the root is reached.
    btnDirUp->setEnabled(belowRoot(CurrentDir()));
}

void ShowFiles(const QString& ATitle, const QString& Dir, TRenameCheck CanRename)
{
    // The dialog is destroyed when ShowFiles returns, after the modal Show has ended.
    auto dlg = std::make_unique<TShowFilesDialog>();
    dlg->SetRenameCheck(std::move(CanRename));
    dlg->Show(ATitle, Dir);
}
