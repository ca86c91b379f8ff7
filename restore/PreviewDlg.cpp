/*
 * Shows a caller's TPreviewLines in a flat three-column list without copying them. TPreviewModel
 * reads each row through two borrowed pointers: one to the lines, one to FileIndex, the line
 * numbers now visible. Execute sets both pointers, presets a folder choice, shows the dialog
 * modally and clears the pointers again, so the model reads the lines only while that call runs.
 * Each show, and each click on a folder choice while the dialog is visible, rebuilds FileIndex
 * through VisiblePreviewRows and resets the model; the search walks the same FileIndex from
 * FindIndex. TStatusWindowScan lets a status window serve as a scan's IScanStatus.
 */
#include "PreviewDlg.h"

#include "BuConsts.h"
#include "IniFileUtils.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "ShellViews.h"
#include "ShowMessageDlg.h"
#include "StatWind.h"
#include "StringUtils.h"
#include "StyleUtils.h"
#include "WinUtils.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

// Null until the main form's CreateCommands makes it with the form as parent. The form's
// destructor resets it to null while the form is still its parent, because the dialog is destroyed
// with the form.
TShowFilePreview* ShowFilePreview = nullptr;

namespace {

// The dialog's starting size; Init replaces it with a stored position and size.
constexpr int DesignWidth = 491;
constexpr int DesignHeight = 436;

// The ini section in which Init reads, and the destructor writes, the keys Top, Left, Height and
// Width.
const QString secPreview = QStringLiteral("Preview");

// Folders take the style's colour of hot list texts, excluded files that of
// selected ones; these are the light style's: a blue and a red.
const QColor folderColor(0x00, 0x70, 0xA0);
const QColor excludedColor(0xFF, 0x00, 0x00);

} // namespace

// ---------------------------------------------------------------- model

TPreviewModel::TPreviewModel(QObject* Parent)
    : QAbstractTableModel(Parent)
{
    // ImageIndex returns positions in this list, so the order file, folder, warning must stay.
    // data() reads it with value(), which yields an empty icon for a position past the end.
    QStyle* s = QApplication::style();
    ilSmall << s->standardIcon(QStyle::SP_FileIcon) << s->standardIcon(QStyle::SP_DirIcon)
            << s->standardIcon(QStyle::SP_MessageBoxWarning);
    // Execute replaces this with Created or Modified before each show.
    FDateTitle = Tr("Modified");
}

// Both pointers are borrowed, and the model owns neither. The lines and the row list must outlive
// every read until SetLines(nullptr, nullptr, ...) detaches them. The reset makes views drop rows
// counted under the old lists.
void TPreviewModel::SetLines(const TPreviewLines* Lines, const QList<int>* Rows, bool Exclude)
{
    beginResetModel();
    FLines = Lines;
    FRows = Rows;
    FExclude = Exclude;
    endResetModel();
}

void TPreviewModel::SetDateTitle(const QString& Title)
{
    FDateTitle = Title;
    // Only the second column's caption comes from FDateTitle, so only that section is reported as
    // changed.
    emit headerDataChanged(Qt::Horizontal, 1, 1);
}

// ShowRows refills the same FileIndex object. The pointer does not change, so only this reset
// tells the views that the row count and contents moved.
void TPreviewModel::Reset()
{
    beginResetModel();
    endResetModel();
}

int TPreviewModel::rowCount(const QModelIndex& Parent) const
{
    return Parent.isValid() || !FRows ? 0 : static_cast<int>(FRows->size());
}

int TPreviewModel::columnCount(const QModelIndex& Parent) const
{
    return Parent.isValid() ? 0 : 3;
}

int TPreviewModel::ImageIndex(const TPreviewLine& Line)
{
    return Line.IsHeader() ? 1 : Line.IsExcluded() ? 2 : 0;
}

// Drops the first character of the line text, then splits the rest at bars into name, date and
// size. For a file line "xname|d|s", column 0 gives "name", column 1 "d" and column 2 "s".
// "xname|d" leaves column 2 empty, and "xname" leaves both sub-items empty. Header and excluded
// lines take only the name from the text.
QString TPreviewModel::CellText(int Row, int Column) const
{
    if (!FLines || !FRows || Row < 0 || Row >= FRows->size())
        return QString();
    const TPreviewLine& line = (*FLines)[(*FRows)[Row]];
    const QString text = line.Text.mid(1);
    const int bar = text.indexOf(u'|');
    if (Column == 0)
        return bar < 0 ? text : text.left(bar);
    switch (ImageIndex(line)) {
    case 1:
        // A folder header shows its Count in column 1 in place of a date, and no size.
        return Column == 1 ? PluralText(Tr("No files"), Tr("1 file"), Tr("%u files"), line.Count, true)
                           : QString();
    case 2:
        // With FExclude set, an excluded line reads "not excluded"; otherwise it reads "excluded".
        return Column == 1 ? (FExclude ? Tr("not excluded") : Tr("excluded")) : QString();
    default: {
        if (bar < 0)
            return QString();
        const QString rest = text.mid(bar + 1);
        const int bar2 = rest.indexOf(u'|');
        if (Column == 1)
            return bar2 < 0 ? rest : rest.left(bar2);
        return bar2 < 0 ? QString() : rest.mid(bar2 + 1);
    }
    }
}

QVariant TPreviewModel::data(const QModelIndex& Index, int Role) const
{
    // A valid index never has a negative row, so only the upper bound is checked against the
    // current row list.
    if (!Index.isValid() || !FLines || !FRows || Index.row() >= FRows->size())
        return QVariant();
    const TPreviewLine& line = (*FLines)[(*FRows)[Index.row()]];
    switch (Role) {
    case Qt::DisplayRole:
        return CellText(Index.row(), Index.column());
    case Qt::DecorationRole:
        return Index.column() == 0 ? QVariant(ilSmall.value(ImageIndex(line))) : QVariant();
    case Qt::ForegroundRole:
        switch (ImageIndex(line)) {
        case 1:
            // Headers and excluded lines are coloured through StyleFontColor with a style element
            // and the fixed colour above. Plain file lines keep the view's own text colour.
            return StyleFontColor(sfListItemTextHot, folderColor);
        case 2:
            return StyleFontColor(sfListItemTextSelected, excludedColor);
        default:
            return QVariant();
        }
    case Qt::TextAlignmentRole:
        return Index.column() == 2 ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
    default:
        return QVariant();
    }
}

QVariant TPreviewModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    if (Orientation != Qt::Horizontal)
        return QVariant();
    // This is answered before the display-role check, so the size header lines up with its
    // right-aligned column.
    if (Role == Qt::TextAlignmentRole && Section == 2)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (Role != Qt::DisplayRole)
        return QVariant();
    switch (Section) {
    case 0:
        return Tr("Name");
    case 1:
        return FDateTitle;
    default:
        return Tr("Size");
    }
}

// ---------------------------------------------------------------- dialog

TShowFilePreview::TShowFilePreview(QWidget* Parent)
    : TLvDialog(Parent)
    , FModel(new TPreviewModel(this))
{
    setObjectName(QStringLiteral("ShowFilePreview"));
    setWindowTitle(Tr("Backup selection preview"));
    auto* layout = new QVBoxLayout(this);

    lblBase = new QLabel(this);
    lblBase->setObjectName(QStringLiteral("lblBase"));
    lblBase->setTextFormat(Qt::PlainText);
    lblBase->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    layout->addWidget(lblBase);

    // A tree view without root decoration serves as the flat list; the model has no child rows.
    lvwFiles = new QTreeView(this);
    lvwFiles->setObjectName(QStringLiteral("lvwFiles"));
    lvwFiles->setModel(FModel);
    lvwFiles->setRootIsDecorated(false);
    lvwFiles->setUniformRowHeights(true);
    lvwFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwFiles->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The last column does not stretch because resizeEvent sets all three widths itself. These
    // widths hold only until the first resize.
    lvwFiles->header()->setStretchLastSection(false);
    lvwFiles->setColumnWidth(0, 170);
    lvwFiles->setColumnWidth(1, 120);
    lvwFiles->setColumnWidth(2, 70);
    layout->addWidget(lvwFiles, 1);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    auto* bottom = new QGridLayout(Panel1);
    bottom->setContentsMargins(0, 0, 0, 0);
    lblHinweis1 = new QLabel(Panel1);
    lblHinweis1->setObjectName(QStringLiteral("lblHinweis1"));
    lblHinweis1->setTextFormat(Qt::PlainText);
    QFont bold = font();
    bold.setBold(true);
    lblHinweis1->setFont(bold);
    bottom->addWidget(lblHinweis1, 0, 0, 1, 4);

    rgDirs = new QGroupBox(Tr("Show directories"), Panel1);
    rgDirs->setObjectName(QStringLiteral("rgDirs"));
    // The button ids 0 to 2 are looked up by Execute as pdSelected or pdNotEmpty, and ShowRows
    // passes them to VisiblePreviewRows through checkedId(). They must equal those constants.
    rgDirsItems = new QButtonGroup(this);
    auto* items = new QVBoxLayout(rgDirs);
    const char* names[] = { "rgDirsAll", "rgDirsSelected", "rgDirsNotEmpty" };
    const QString captions[] = { Tr("All"), Tr("Only selected"), Tr("Only not empty") };
    for (int i = 0; i < 3; ++i) {
        auto* rb = new QRadioButton(captions[i], rgDirs);
        rb->setObjectName(QLatin1String(names[i]));
        rgDirsItems->addButton(rb, i);
        items->addWidget(rb);
    }
    // Only a user click emits idClicked. Execute's setChecked does not, and showEvent builds the
    // first rows.
    connect(rgDirsItems, &QButtonGroup::idClicked, this, [this] { rgDirsClick(); });
    bottom->addWidget(rgDirs, 1, 0, 2, 1);

    auto* laSearch = new QLabel(Tr("Search for matching file or directory"), Panel1);
    edSearch = new QLineEdit(Panel1);
    edSearch->setObjectName(QStringLiteral("edSearch"));
    laSearch->setBuddy(edSearch);
    bottom->addWidget(laSearch, 1, 1, 1, 3);
    bottom->addWidget(edSearch, 2, 1, Qt::AlignTop);
    btSearch = NewButton(Panel1, QStringLiteral("btSearch"), Tr("Find"));
    btSearch->setToolTip(Tr("Search for matching file or directory"));
    btSearchNext = NewButton(Panel1, QStringLiteral("btSearchNext"), Tr("Find next"));
    btSearchNext->setToolTip(Tr("Search for next matching file or directory"));
    bottom->addWidget(btSearch, 2, 2, Qt::AlignTop);
    bottom->addWidget(btSearchNext, 2, 3, Qt::AlignTop);
    OKBtn = NewButton(Panel1, QStringLiteral("OKBtn"), Tr("OK"), mrOk);
    OKBtn->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    bottom->addWidget(OKBtn, 3, 3);
    bottom->setColumnStretch(1, 1);
    layout->addWidget(Panel1);

    connect(btSearch, &QPushButton::clicked, this, [this] { btSearchClick(); });
    connect(btSearchNext, &QPushButton::clicked, this, [this] { btSearchNextClick(); });
    // OK is both the default and the cancel button, so Enter and Escape close the dialog the same
    // way.
    SetDefaultButton(OKBtn);
    SetCancelButton(OKBtn);
    SetStaticTextTabStops(this, ScreenReaderActive);
    resize(DesignWidth, DesignHeight);
}

TShowFilePreview::~TShowFilePreview()
{
    if (FIniName.isEmpty())
        return;
    try {
        auto ini = TUnicodeIniFile::CreateForWrite(FIniName, false);
        ini->WriteInteger(secPreview, QStringLiteral("Top"), y());
        ini->WriteInteger(secPreview, QStringLiteral("Left"), x());
        ini->WriteInteger(secPreview, QStringLiteral("Height"), height());
        ini->WriteInteger(secPreview, QStringLiteral("Width"), width());
        ini->UpdateFile();
    } catch (const Exception&) {
        // The position is a convenience; a settings file that cannot be
        // written loses only it.
    }
}

// Only the first non-empty name is taken; later calls and an empty name change nothing. Each key
// defaults to the current geometry, so a missing key keeps the design position or size.
void TShowFilePreview::Init(const QString& AIniName)
{
    if (!FIniName.isEmpty() || AIniName.isEmpty())
        return;
    FIniName = AIniName;
    const auto ini = TUnicodeIniFile::CreateForRead(FIniName);
    const int top = ini->ReadInteger(secPreview, QStringLiteral("Top"), y());
    const int left = ini->ReadInteger(secPreview, QStringLiteral("Left"), x());
    const int h = ini->ReadInteger(secPreview, QStringLiteral("Height"), height());
    const int w = ini->ReadInteger(secPreview, QStringLiteral("Width"), width());
    move(left, top);
    resize(w, h);
}

// AFL must stay alive until Execute returns. FileList and the model point into it during the modal
// loop and are cleared after it.
void TShowFilePreview::Execute(const QString& ATitle, const QString& Base, const QString& Hint,
    TPreviewOptions AOptions, const TPreviewLines& AFL)
{
    setWindowTitle(ATitle);
    FileList = &AFL;
    lblBase->setText(ShortenPath(Base, 45));
    lblHinweis1->setText(Hint);
    Exclude = AOptions.contains(poExclude);
    ShowCrTm = AOptions.contains(poShowCrTm);
    FModel->SetDateTitle(ShowCrTm ? Tr("Created") : Tr("Modified"));
    // FileIndex is emptied so the model never counts rows from the previous call; showEvent fills
    // it. FindIndex 0 starts the next search at the top.
    FileIndex.clear();
    FileIndex.reserve(AFL.size());
    FindIndex = 0;
    // With poNotEmpty, only non-empty folders are shown at first; otherwise only selected ones.
    // poNoDirSel forces non-empty folders and hides the choice.
    int item = AOptions.contains(poNotEmpty) ? pdNotEmpty : pdSelected;
    if (AOptions.contains(poNoDirSel))
        item = pdNotEmpty;
    rgDirs->setVisible(!AOptions.contains(poNoDirSel));
    // setChecked emits no idClicked, so this only presets the choice that showEvent reads.
    rgDirsItems->button(item)->setChecked(true);
    FModel->SetLines(FileList, &FileIndex, Exclude);
    ShowModal();
    // The model is detached before FileList is cleared, so no later paint reads the caller's
    // lines.
    FModel->SetLines(nullptr, nullptr, false);
    FileIndex.clear();
    FileList = nullptr;
}

// Rows are built on each show, after Execute has set FileList, and the list starts at its top.
void TShowFilePreview::showEvent(QShowEvent* Event)
{
    TLvDialog::showEvent(Event);
    ShowRows(true);
}

void TShowFilePreview::resizeEvent(QResizeEvent* Event)
{
    TLvDialog::resizeEvent(Event);
    // The date column holds the locale's short date and long time whole.
    QStringList dates;
    for (const QDateTime& t : SampleDateTimes())
        dates << PreviewTimeText(t);
    // Column 1 gets the larger of 120 scaled pixels and the widest sample date text. Column 2 gets
    // 70 scaled pixels.
    const int c1 = std::max(ScaleToForm(120, this), TextColumnWidth(lvwFiles, dates));
    const int c2 = ScaleToForm(70, this);
    lvwFiles->setColumnWidth(1, c1);
    lvwFiles->setColumnWidth(2, c2);
    // Column 0 takes the rest, less 25 scaled pixels, but never less than 50. At scale 1, a
    // 500-pixel view with a 140-pixel date column leaves 500 - 140 - 70 - 25 = 265.
    lvwFiles->setColumnWidth(0, std::max(lvwFiles->width() - c1 - c2 - ScaleToForm(25, this), 50));
}

// Recomputes the visible line numbers from the checked choice; without lines the list is empty.
// The model keeps its pointer to FileIndex, so Reset makes the views read the new contents.
void TShowFilePreview::ShowRows(bool ScrollToFirst)
{
    FileIndex = FileList ? VisiblePreviewRows(*FileList, rgDirsItems->checkedId()) : QList<int>();
    FModel->Reset();
    if (ScrollToFirst && !FileIndex.isEmpty())
        lvwFiles->scrollTo(FModel->index(0, 0));
}

// Before the dialog is visible, showEvent builds the rows, so a click has nothing to redo.
void TShowFilePreview::rgDirsClick()
{
    if (isVisible())
        ShowRows(false);
}

void TShowFilePreview::btSearchClick()
{
    FindIndex = 0;
    btSearchNextClick();
}

// FindPreviewRow searches FileIndex from FindIndex with the mask built from the search text. It
// returns a visible row, or -1 when nothing matches.
void TShowFilePreview::btSearchNextClick()
{
    const int row = FileList
        ? FindPreviewRow(*FileList, FileIndex, FindIndex, PreviewSearchMask(edSearch->text()))
        : -1;
    // On no match, FindIndex stays where it is. Find next keeps reporting none until Find starts
    // over.
    if (row < 0) {
        InfoDialogPos(TopRightPos(btSearchNext), Tr("No more matches found!"));
        return;
    }
    // The next search begins after the row just found; a match in row 4 sets FindIndex to 5.
    FindIndex = row + 1;
    const QModelIndex index = FModel->index(row, 0);
    lvwFiles->setCurrentIndex(index);
    lvwFiles->scrollTo(index, QAbstractItemView::EnsureVisible);
}

// ---------------------------------------------------------------- scan status

void TStatusWindowScan::SetStatus(const QString& Text)
{
    // Each call is passed to the wrapped status window, which must outlive this object.
    FWindow.SetStatus(Text);
}

void TStatusWindowScan::SetInfo(const QString& Text)
{
    FWindow.SetInfo(Text);
}

bool TStatusWindowScan::Stopped()
{
    return FWindow.Stopped;
}

void TStatusWindowScan::ProcessMessages()
{
    // Handles pending events while a scan loops, so the windows are drawn and can react to input.
    QApplication::processEvents();
}
