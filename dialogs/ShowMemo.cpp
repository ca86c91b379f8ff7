/*
 * A text file viewer dialog with a tool bar, a modeless find dialog, code page selection,
 * printing, and deletion of either the selected text or the whole file, plus the free helpers it
 * builds on. Files are read as bytes, decoded by DecodeTextBytes, converted to LF line ends and
 * shown in a read-only QPlainTextEdit. Line numbers follow the memo's wrapped visual lines, which
 * ensureMemoLayout forces to be laid out in full. Printing turns those visual lines into pages of
 * TPrintOp records through PageBuilder, then paints them scaled from tenths of a millimetre to
 * printer dots. One viewer lives in keptViewer; ShowTextViewer creates it on demand, and a modal
 * run deletes it once Execute returns.
 */
#include "ShowMemo.h"

#include "CodePages.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "ListSelectDlg.h"
#include "PathUtils.h"
#include "SafeFile.h"
#include "ShowMessageDlg.h"
#include "StringUtils.h"
#include "SuiteIcons.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QStringDecoder>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace {

// ---------------------------------------------------------------- unit state

QPointer<TShowTextDialog> keptViewer;
// Set once the aboutToQuit hook to FreeTextViewer is connected, so a viewer recreated after a
// modal run does not add a second connection.
bool quitHooked = false;

// Default catalog that answers from the platform printer list; PrinterCatalog falls back to it
// whenever no catalog was installed.
class SystemPrinters : public IPrinterCatalog {
public:
    QStringList PrinterNames() const override { return QPrinterInfo::availablePrinterNames(); }
    QString DefaultPrinterName() const override { return QPrinterInfo::defaultPrinterName(); }
};

// Catalog set by SetPrinterCatalog; null means the system catalog is used. This code does not own
// or delete it.
IPrinterCatalog* installedCatalog = nullptr;

const QString ViewSection = QStringLiteral("View");

// Design geometry at 96 dpi.
constexpr int ToolBarHeight = 46;
// Tool buttons are 41 high in a 46-high bar, so placeButtons centres them with a top offset of
// (46-41)/2 = 2.
constexpr int ToolButtonHeight = 41;
constexpr int WideButtonWidth = 101;
constexpr int NarrowButtonWidth = 36;
constexpr int CloseButtonWidth = 131;

QFont::Style italicOf(TFontStyles Style)
{
    return (Style & fsItalic) ? QFont::StyleItalic : QFont::StyleNormal;
}

// Sets every one of the four flags from Style, so a flag missing from Style is cleared on Font
// rather than left as it was.
void applyFontStyle(QFont& Font, TFontStyles Style)
{
    Font.setBold(Style & fsBold);
    Font.setStyle(italicOf(Style));
    Font.setUnderline(Style & fsUnderline);
    Font.setStrikeOut(Style & fsStrikeOut);
}

// Inverse of applyFontStyle for the four flags; the result is stored as an integer in the ini file
// by the destructor.
TFontStyles fontStyleOf(const QFont& Font)
{
    TFontStyles s = 0;
    if (Font.bold())
        s |= fsBold;
    if (Font.italic())
        s |= fsItalic;
    if (Font.underline())
        s |= fsUnderline;
    if (Font.strikeOut())
        s |= fsStrikeOut;
    return s;
}

// Also true for empty input, since all_of holds over no bytes.
bool isPlainAscii(const QByteArray& Bytes)
{
    return std::all_of(
        Bytes.begin(), Bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Decodes the whole buffer only to learn from hasError whether it held malformed UTF-8; the
// decoded string itself is thrown away.
bool isValidUtf8(const QByteArray& Bytes)
{
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString s = d.decode(Bytes);
    return !d.hasError();
}

// Positions outside the text count as non-word, so a match at the very start or end of the text
// passes the whole-word test on that side.
bool isWordChar(const QString& Text, qsizetype Pos)
{
    return Pos >= 0 && Pos < Text.size() && Text.at(Pos).isLetterOrNumber();
}

} // namespace

// ---------------------------------------------------------------- settings

IPrinterCatalog& PrinterCatalog()
{
    static SystemPrinters system;
    // An installed catalog wins; otherwise a function-static system catalog, built on first use.
    return installedCatalog ? *installedCatalog : system;
}

void SetPrinterCatalog(IPrinterCatalog* Catalog)
{
    installedCatalog = Catalog;
}

// Tries three choices in order: Wanted if it is listed, then the catalog default if listed, then
// the first name. For example, names {A, B}, Wanted C and default B give B. An empty list gives an
// empty name, which FormShow uses to disable printing.
QString SelectPrinterName(const IPrinterCatalog& Catalog, const QString& Wanted)
{
    const QStringList names = Catalog.PrinterNames();
    if (names.isEmpty())
        return QString();
    if (!Wanted.isEmpty() && names.contains(Wanted))
        return Wanted;
    const QString def = Catalog.DefaultPrinterName();
    if (!def.isEmpty() && names.contains(def))
        return def;
    return names.first();
}

// ---------------------------------------------------------------- page layout

int PrintLineHeight(int FontSize)
{
    // Rounds to the nearest whole unit; e.g. FontSize 10 gives lround(35.3) = 35, in the page
    // units that LayoutPrintPages works in.
    return static_cast<int>(std::lround(FontSize * 3.53));
}

namespace {

// Lays out print lines from top to bottom in page units. It starts a new TPrintPage when Y reaches
// the bottom text edge and puts a header at the top of each page. W and H are the right and bottom
// text edges, X and Y the current pen position, and Usable the width a row must stay under.
class PageBuilder {
public:
    // The page size arrives in layout units and the margins turn it into text edges; e.g. width
    // 2100 with left and right margins of 100 gives X 100, W 2000 and Usable 1900.
    PageBuilder(const TPrinterSettings& Settings, const QSize& PageSize, const QString& Title,
        const QString& FileName, const TTextWidthFunc& TextWidth)
        : S(Settings)
        , FTitle(Title)
        , FFileName(FileName)
        , Width(TextWidth)
        , LH(PrintLineHeight(Settings.FontSize))
        , H(PageSize.height() - Settings.Margins.bottom())
        , W(PageSize.width() - Settings.Margins.right())
        , X(Settings.Margins.left())
        , Y(Settings.Margins.top())
        , Usable(W - X)
    {
        // Starts with one empty page so that text() and printHeader can always append to
        // Pages.last().
        Pages.append(TPrintPage());
    }

    // A line as wide as Usable or wider is cut into pieces by cutPiece. Every piece after the
    // first is prefixed with "* " to mark a continuation. Each printed row advances Y by the line
    // height plus 3 and calls printHeader, which breaks the page when needed.
    void printLine(const QString& Line)
    {
        printHeader();
        QString prefix;
        QString rest = Line;
        // The width is measured together with the prefix, so continuation rows leave less room for
        // text.
        while (!rest.isEmpty() && Width(prefix + rest, false) >= Usable) {
            const QString piece = cutPiece(prefix, rest);
            text(X, prefix + piece, false);
            prefix = QStringLiteral("* ");
            Y += LH + 3;
            printHeader();
        }
        // A line whose last character went into a piece of its own is done.
        if (rest.isEmpty() && !prefix.isEmpty())
            return;
        text(X, prefix + rest, false);
        Y += LH + 3;
    }

    // Once Y has reached H, starts a new page and moves Y back to the top margin. The header is
    // drawn only when Y sits exactly at the top margin: bold title on the left, page number
    // right-aligned at W, the shortened file name, then a rule and 20 units of space. Calling it
    // again mid-page does nothing.
    void printHeader()
    {
        if (Y >= H) {
            Pages.append(TPrintPage());
            Y = S.Margins.top();
        }
        if (Y != S.Margins.top())
            return;
        text(X, FTitle, true);
        // Pages.size() is the number of the current page, since any new page was already appended
        // above.
        const QString page = TryFormat(DlgTr("Page: %u"), { static_cast<unsigned>(Pages.size()) });
        text(W - Width(page, true), page, true);
        Y += LH + 3;
        const QString file = DlgTr("File: ");
        // The path is shortened so that label plus path fit in 80 characters; with the
        // untranslated 6-character label, 74 remain for the path.
        text(X, file + ShortenPath(FFileName, 80 - static_cast<int>(file.size())), true);
        Y += LH + 3;
        TPrintOp rule;
        rule.Kind = TPrintOp::pkRule;
        rule.X = X;
        rule.Y = Y;
        rule.X2 = W;
        Pages.last().append(rule);
        Y += 20;
    }

    QList<TPrintPage> Pages;

private:
    // Strictly less than Usable, matching printLine, which keeps cutting while the width is at or
    // above Usable.
    bool fits(const QString& Prefix, const QString& Piece, const QString& Candidate) const
    {
        return Width(Prefix + Piece + Candidate, false) < Usable;
    }

    // Takes the next piece that fits off Rest: up to a blank, backslash or
    // closing brace where possible, else character by character.
    QString cutPiece(const QString& Prefix, QString& Rest) const
    {
        QString piece;
        // Each round takes Rest up to and including its first break character if the grown piece
        // still fits. It stops at the first break that would overflow, or when Rest has no break
        // left.
        for (;;) {
            qsizetype i = -1;
            for (qsizetype k = 0; k < Rest.size(); ++k) {
                const QChar c = Rest.at(k);
                if (c == u' ' || c == u'\\' || c == u'}') {
                    i = k;
                    break;
                }
            }
            if (i >= 0) {
                const QString candidate = Rest.left(i + 1);
                if (fits(Prefix, piece, candidate)) {
                    piece += candidate;
                    Rest.remove(0, i + 1);
                    continue;
                }
            }
            break;
        }
        // No break-delimited chunk fit, either because the first word is too long or because Rest
        // has no break character at all.
        if (piece.isEmpty()) {
            // FillByChars.
            while (!Rest.isEmpty() && fits(Prefix, piece, Rest.left(1))) {
                piece += Rest.at(0);
                Rest.remove(0, 1);
            }
            // Not even one character fits the width: one goes anyway, or the
            // line would never end.
            if (piece.isEmpty() && !Rest.isEmpty()) {
                piece += Rest.at(0);
                Rest.remove(0, 1);
            }
        }
        return piece;
    }

    // Records a text op at the current Y. That Y is the top of the row; PrintText adds the font
    // ascent when drawing.
    void text(int AtX, const QString& Text, bool Bold)
    {
        TPrintOp op;
        op.X = AtX;
        op.Y = Y;
        op.Text = Text;
        op.Bold = Bold;
        Pages.last().append(op);
    }

    // Held by reference, so the builder must not outlive the settings and the width function
    // passed in; LayoutPrintPages keeps it local for that reason.
    const TPrinterSettings& S;
    QString FTitle;
    QString FFileName;
    const TTextWidthFunc& Width;
    int LH;
    int H;
    int W;
    int X;
    int Y;
    int Usable;
};

} // namespace

// With no lines, printHeader is called directly so the single page still carries a header;
// otherwise the first printLine draws it.
QList<TPrintPage> LayoutPrintPages(const TPrinterSettings& Settings, const QSize& PageSize,
    const QString& Title, const QString& FileName, const QStringList& Lines, const TTextWidthFunc& TextWidth)
{
    PageBuilder b(Settings, PageSize, Title, FileName, TextWidth);
    if (Lines.isEmpty())
        b.printHeader();
    for (const QString& l : Lines)
        b.printLine(l);
    return b.Pages;
}

// ---------------------------------------------------------------- text

bool DecodeTextBytes(const QByteArray& Bytes, int CodePage, QString& Text)
{
    // A positive CodePage is used as given. Zero or less means automatic detection: a byte-order
    // mark chooses the code page; failing that, non-ASCII bytes that form valid UTF-8 choose
    // UTF-8; otherwise the ANSI code page is used. Returns false only when DecodeCodePage fails.
    int cp = CodePage;
    qsizetype skip = 0;
    // The byte-order mark is looked at before the zero bytes go: in UTF-16
    // every other byte of a Latin text is zero.
    if (cp <= 0) {
        const TByteOrderMark bom = DetectByteOrderMark(Bytes);
        if (bom != TByteOrderMark::None) {
            cp = ByteOrderMarkCodePage(bom);
            skip = ByteOrderMarkLength(bom);
        }
    } else {
        // With a fixed code page, a matching mark is still skipped so it does not show up as a
        // character; a mark belonging to another encoding stays in the data.
        const TByteOrderMark own = CodePageByteOrderMark(cp);
        if (own != TByteOrderMark::None && DetectByteOrderMark(Bytes) == own)
            skip = ByteOrderMarkLength(own);
    }
    // Wide code pages keep their zero bytes, because they are part of each character; zero
    // characters are removed after decoding instead.
    const bool wide = cp == CP_UTF16LE || cp == CP_UTF16BE || cp == 12000 || cp == 12001;
    QByteArray data = Bytes.mid(skip);
    // For byte encodings the zero bytes are dropped before decoding, so bytes 'A', 0, 'B' become
    // "AB".
    if (!wide)
        data.removeIf([](char c) { return c == 0; });
    // Data that is pure ASCII takes the ANSI code page rather than UTF-8.
    if (cp <= 0)
        cp = !isPlainAscii(data) && isValidUtf8(data) ? CP_UTF8 : AnsiCodePage();
    QString t;
    if (!DecodeCodePage(data, cp, t))
        return false;
    if (wide)
        t.remove(QChar(0));
    // Text is written only on success, so a failed decode leaves the caller's string untouched.
    Text = t;
    return true;
}

// Returns the start index of a match, or -1. A downward search begins at SelEnd, so the current
// selection is skipped. An upward search looks for a match that ends at or before SelStart. With
// WholeWord, a hit next to a letter or digit is skipped and the search goes on one step further.
qsizetype FindInText(const QString& Text, const QString& What, qsizetype SelStart, qsizetype SelEnd,
    bool Down, bool MatchCase, bool WholeWord)
{
    if (What.isEmpty() || Text.isEmpty())
        return -1;
    const Qt::CaseSensitivity cs = MatchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const qsizetype len = What.size();
    auto whole
        = [&](qsizetype p) { return !WholeWord || (!isWordChar(Text, p - 1) && !isWordChar(Text, p + len)); };
    if (Down) {
        qsizetype p = Text.indexOf(What, std::max<qsizetype>(SelEnd, 0), cs);
        while (p >= 0 && !whole(p))
            p = Text.indexOf(What, p + 1, cs);
        return p;
    }
    // lastIndexOf with from = SelStart - len finds a match that starts no later than that point;
    // e.g. SelStart 10 and a 3-character word allow a match at 7. The from >= 0 guard matters
    // because lastIndexOf reads a negative from as counting back from the end.
    qsizetype from = std::min(SelStart, Text.size()) - len;
    while (from >= 0) {
        const qsizetype p = Text.lastIndexOf(What, from, cs);
        if (p < 0)
            return -1;
        if (whole(p))
            return p;
        // Steps one character before the rejected hit so the next lastIndexOf cannot return it
        // again.
        from = p - 1;
    }
    return -1;
}

// Converts a "Description|masks|Description|masks" filter into Qt's "Description (masks);;..."
// form, with the ';'-separated masks joined by blanks. A trailing description without masks is
// dropped. For example, "Text|*.txt;*.log|All|*.*" becomes "Text (*.txt *.log);;All (*)".
QString FileDialogFilter(const QString& Filter)
{
    const QStringList parts = Filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList masks = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
        for (QString& m : masks) {
            m = m.trimmed();
            // "*.*" matches every name, with or without a dot.
            if (m == QStringLiteral("*.*"))
                m = QStringLiteral("*");
        }
        out << parts.at(i) + QStringLiteral(" (") + masks.join(u' ') + u')';
    }
    return out.join(QStringLiteral(";;"));
}

// ---------------------------------------------------------------- find dialog

TFindDialog::TFindDialog(QWidget* Parent)
    : QDialog(Parent)
{
    setObjectName(QStringLiteral("FindDialog"));
    setWindowTitle(DlgTr("Find"));
    // Modeless, so the viewer stays usable while the dialog is open; Cancel only hides it, and the
    // same instance is shown again each time.
    setModal(false);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* grid = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(DlgTr("Fi&nd what:"), this);
    edtFindText = new QLineEdit(this);
    edtFindText->setObjectName(QStringLiteral("edtFindText"));
    label->setBuddy(edtFindText);
    row->addWidget(label);
    row->addWidget(edtFindText, 1);
    left->addLayout(row);

    auto* options = new QHBoxLayout;
    auto* checks = new QVBoxLayout;
    cbWholeWord = new QCheckBox(DlgTr("Match &whole word only"), this);
    cbWholeWord->setObjectName(QStringLiteral("cbWholeWord"));
    cbMatchCase = new QCheckBox(DlgTr("Match &case"), this);
    cbMatchCase->setObjectName(QStringLiteral("cbMatchCase"));
    checks->addWidget(cbWholeWord);
    checks->addWidget(cbMatchCase);
    options->addLayout(checks);
    auto* direction = new QGroupBox(DlgTr("Direction"), this);
    auto* dirs = new QHBoxLayout(direction);
    rbUp = new QRadioButton(DlgTr("&Up"), direction);
    rbUp->setObjectName(QStringLiteral("rbUp"));
    rbDown = new QRadioButton(DlgTr("&Down"), direction);
    rbDown->setObjectName(QStringLiteral("rbDown"));
    rbDown->setChecked(true);
    dirs->addWidget(rbUp);
    dirs->addWidget(rbDown);
    options->addWidget(direction);
    left->addLayout(options);
    grid->addLayout(left, 1);

    auto* buttons = new QVBoxLayout;
    btFindNext = new QPushButton(DlgTr("&Find Next"), this);
    btFindNext->setObjectName(QStringLiteral("btFindNext"));
    btFindNext->setDefault(true);
    btCancel = new QPushButton(DlgTr("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    btCancel->setAutoDefault(false);
    buttons->addWidget(btFindNext);
    buttons->addWidget(btCancel);
    buttons->addStretch(1);
    grid->addLayout(buttons);

    // OnFind is a plain callback set by the owner; without one, Find Next does nothing.
    connect(btFindNext, &QPushButton::clicked, this, [this] {
        if (OnFind)
            OnFind();
    });
    connect(btCancel, &QPushButton::clicked, this, &QDialog::hide);
    // Find Next starts disabled and is enabled only while the search text is non-empty; this
    // handler keeps that in step, including when SetFindText changes the text.
    connect(edtFindText, &QLineEdit::textChanged, this,
        [this](const QString& t) { btFindNext->setEnabled(!t.isEmpty()); });
    btFindNext->setEnabled(false);
}

QString TFindDialog::FindText() const
{
    return edtFindText->text();
}

void TFindDialog::SetFindText(const QString& Text)
{
    edtFindText->setText(Text);
}

// Only frDown, frMatchCase and frWholeWord are reported; Up is the absence of frDown.
TFindOptions TFindDialog::Options() const
{
    TFindOptions o = 0;
    if (rbDown->isChecked())
        o |= frDown;
    if (cbMatchCase->isChecked())
        o |= frMatchCase;
    if (cbWholeWord->isChecked())
        o |= frWholeWord;
    return o;
}

void TFindDialog::SetOptions(TFindOptions Options)
{
    // Both radio buttons are set explicitly, so the group matches Options even if neither was
    // checked before.
    rbDown->setChecked(Options & frDown);
    rbUp->setChecked(!(Options & frDown));
    cbMatchCase->setChecked(Options & frMatchCase);
    cbWholeWord->setChecked(Options & frWholeWord);
}

// Shows the dialog modelessly near Pos and selects the search text so that typing replaces it; on
// a dialog that is already visible, it only moves and refocuses it.
void TFindDialog::Execute(const QPoint& Pos)
{
    adjustSize();
    SetFormPosition(this, Pos, false);
    show();
    raise();
    activateWindow();
    edtFindText->setFocus();
    edtFindText->selectAll();
}

// ---------------------------------------------------------------- viewer

TShowTextDialog::TShowTextDialog(QWidget* Parent)
    : TLvDialog(Parent)
{
    setObjectName(QStringLiteral("ShowTextDialog"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
        | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    pnTop = new QWidget(this);
    pnTop->setObjectName(QStringLiteral("pnTop"));
    pnTop->setFixedHeight(ToolBarHeight);
    // Resize events of the tool bar panel are handled in eventFilter to keep the Close button at
    // its right edge.
    pnTop->installEventFilter(this);
    layout->addWidget(pnTop);

    QStyle* st = style();
    // Glyphs from the desktop's icon theme, else the style's own beside a
    // caption; a button without one shows the suite's own icon.
    auto button = [&](const char* Name, const QString& Caption, int Width, const char* Theme,
                      QStyle::StandardPixmap Glyph, const QString& Hint, void (TShowTextDialog::*Click)()) {
        QPushButton* b = NewButton(pnTop, QString::fromLatin1(Name), Caption);
        b->setIcon(Caption.isEmpty() ? SuiteIcon(QLatin1String(Theme))
                                     : QIcon::fromTheme(QString::fromLatin1(Theme), st->standardIcon(Glyph)));
        b->resize(Width, ToolButtonHeight);
        b->setToolTip(Hint);
        b->setFocusPolicy(Qt::TabFocus);
        // Each click runs through guarded, so an exception from a handler becomes an error dialog
        // instead of leaving the event loop.
        connect(
            b, &QPushButton::clicked, this, [this, Click] { guarded([this, Click] { (this->*Click)(); }); });
        return b;
    };
    OpenBtn = button("OpenBtn", DlgTr("&Open"), WideButtonWidth, "document-open", QStyle::SP_DialogOpenButton,
        QString(), &TShowTextDialog::OpenBtnClick);
    UpdateBtn = button("UpdateBtn", QString(), NarrowButtonWidth, "view-refresh", QStyle::SP_BrowserReload,
        DlgTr("Update"), &TShowTextDialog::UpdateBtnClick);
    FontBtn = button("FontBtn", QString(), NarrowButtonWidth, "preferences-desktop-font",
        QStyle::SP_FileDialogDetailedView, DlgTr("Select font"), &TShowTextDialog::FontBtnClick);
    EncBtn = button("EncBtn", QString(), NarrowButtonWidth, "character-set", QStyle::SP_FileDialogListView,
        DlgTr("Select codepage"), &TShowTextDialog::EncBtnClick);
    PrintBtn = button("PrintBtn", DlgTr("&Print"), WideButtonWidth, "document-print",
        QStyle::SP_FileDialogContentsView, QString(), &TShowTextDialog::PrintBtnClick);
    DeleteBtn = button("DeleteBtn", DlgTr("&Delete"), WideButtonWidth, "edit-delete", QStyle::SP_TrashIcon,
        QString(), &TShowTextDialog::DeleteBtnClick);
    SearchBtn = button("SearchBtn", DlgTr("&Search"), WideButtonWidth, "edit-find",
        QStyle::SP_FileDialogContentsView, QString(), &TShowTextDialog::SearchBtnClick);
    PrevSectBtn = button("PrevSectBtn", QString(), NarrowButtonWidth, "go-up", QStyle::SP_ArrowUp,
        DlgTr("Go to previous section"), &TShowTextDialog::PrevSectBtnClick);
    NextSectBtn = button("NextSectBtn", QString(), NarrowButtonWidth, "go-down", QStyle::SP_ArrowDown,
        DlgTr("Go to next section"), &TShowTextDialog::NextSectBtnClick);
    PrevErrBtn = button("PrevErrBtn", QString(), NarrowButtonWidth, "go-previous",
        QStyle::SP_MessageBoxWarning, DlgTr("Go to previous error"), &TShowTextDialog::PrevErrBtnClick);
    NextErrBtn = button("NextErrBtn", QString(), NarrowButtonWidth, "go-next", QStyle::SP_MessageBoxCritical,
        DlgTr("Go to next error"), &TShowTextDialog::NextErrBtnClick);
    NextSectBtn->setLayoutDirection(Qt::RightToLeft);

    // Close is registered as the cancel button with result mrCancel. Its width grows beyond 131
    // only when its caption needs more.
    EndeBtn = NewButton(pnTop, QStringLiteral("EndeBtn"), DlgTr("Close"), mrCancel);
    EndeBtn->setIcon(st->standardIcon(QStyle::SP_DialogCloseButton));
    EndeBtn->resize(std::max(CloseButtonWidth, ButtonCaptionWidth(EndeBtn)), ToolButtonHeight);
    SetCancelButton(EndeBtn);
    // In a row from the start; Execute shows only the ones asked for.
    placeButtons({ sbOpen, sbFont, sbCodepage, sbPrint, sbErase, sbSearch, sbSection, sbError });

    Memo = new QPlainTextEdit(this);
    Memo->setObjectName(QStringLiteral("Memo"));
    Memo->setReadOnly(true);
    Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The selection stays visible while the find dialog has the focus.
    QPalette pal = Memo->palette();
    pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
    pal.setColor(QPalette::Inactive, QPalette::HighlightedText,
        pal.color(QPalette::Active, QPalette::HighlightedText));
    Memo->setPalette(pal);
    // A monospaced face at 8 points; LoadViewSettings may later replace its family, size and
    // style.
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPointSize(8);
    Memo->setFont(mono);
    Memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(Memo, 1);
    // Every caret move refreshes the line number in status panel 0.
    connect(Memo, &QPlainTextEdit::cursorPositionChanged, this, [this] { MemoChange(); });
    // Any change to the text invalidates the full layout that ensureMemoLayout keeps.
    connect(Memo->document(), &QTextDocument::contentsChanged, this, [this] { FLayoutValid = false; });

    StatusBar = new QStatusBar(this);
    StatusBar->setObjectName(QStringLiteral("StatusBar"));
    StatusBar->setSizeGripEnabled(true);
    // Two status panels: panel 0, fixed at 200 wide, shows the line position; panel 1 shows the
    // section and error messages set by jump.
    for (int i = 0; i < 2; ++i) {
        FPanels[i] = new QLabel(StatusBar);
        FPanels[i]->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
        FPanels[i]->setTextFormat(Qt::PlainText);
    }
    FPanels[0]->setFixedWidth(200);
    StatusBar->addWidget(FPanels[0]);
    StatusBar->addWidget(FPanels[1], 1);
    layout->addWidget(StatusBar);

    FindDialog = new TFindDialog(this);
    // Find requests from the modeless dialog go through guarded, like the tool buttons.
    FindDialog->OnFind = [this] { guarded([this] { FindDialogFind(); }); };

    ListSelectDialog = new TListSelectDialog(this);

    // LWidth carries the width across hide and show; FormShow restores it.
    resize(845, 512);
    LWidth = width();
}

TShowTextDialog::~TShowTextDialog()
{
    // The memo outlives this part of the object; it must not call back.
    Memo->disconnect(this);
    Memo->document()->disconnect(this);
    // Window geometry and memo font are written back only when LoadViewSettings set an ini name
    // that still names a file.
    if (FIniName.isEmpty() || !IsFileName(FIniName))
        return;
    try {
        TUnicodeIniFile ini(FIniName, TUnicodeIniFile::ForWrite);
        ini.WriteInteger(ViewSection, QStringLiteral("Top"), y());
        ini.WriteInteger(ViewSection, QStringLiteral("Left"), x());
        ini.WriteInteger(ViewSection, QStringLiteral("Height"), height());
        ini.WriteInteger(ViewSection, QStringLiteral("Width"), width());
        const QFont f = Memo->font();
        ini.WriteString(ViewSection, QStringLiteral("FontName"), f.family());
        ini.WriteInteger(ViewSection, QStringLiteral("FontSize"), f.pointSize());
        ini.WriteInteger(ViewSection, QStringLiteral("FontStyle"), static_cast<int>(fontStyleOf(f)));
        ini.UpdateFile();
    } catch (const std::exception&) {
        // A destructor must not raise; the window settings are only lost.
    }
}

// Turns an Exception or a std::exception thrown by Work into an error dialog; exceptions of any
// other type still propagate.
void TShowTextDialog::guarded(const std::function<void()>& Work)
{
    try {
        Work();
    } catch (const Exception& e) {
        ErrorDialog(e.Message());
    } catch (const std::exception& e) {
        ErrorDialog(QString::fromUtf8(e.what()));
    }
}

void TShowTextDialog::Execute(const QString& Title, const QString& TextDatei, const QString& PrevCap1,
    const QString& NextCap1, const QString& SrchText1, const QString& PrevCap2, const QString& NextCap2,
    const QString& SrchText2, const QString& Filter, const QPoint& APos, int Line, TShowDlgType DlgType,
    TShowDlgButtons Buttons, const TPrinterSettings& PrtSettings, int CodePage)
{
    // The settings stay with the viewer and are used by later prints, not only by this call.
    PrinterSettings = PrtSettings;
    Execute(Title, TextDatei, PrevCap1, NextCap1, SrchText1, PrevCap2, NextCap2, SrchText2, Filter, APos,
        Line, DlgType, Buttons, CodePage);
}

void TShowTextDialog::Execute(const QString& Title, const QString& TextDatei, const QString& PrevCap1,
    const QString& NextCap1, const QString& SrchText1, const QString& PrevCap2, const QString& NextCap2,
    const QString& SrchText2, const QString& Filter, const QPoint& APos, int Line, TShowDlgType DlgType,
    TShowDlgButtons Buttons, int CodePage)
{
    // A viewer that is already visible is not set up again. It reloads only when TextDatei names a
    // file, then comes to the front; title, buttons and position are ignored.
    if (isVisible()) {
        if (IsFileName(TextDatei))
            LoadAndPosition(TextDatei);
        raise();
        activateWindow();
        return;
    }
    // A position read from the ini file wins over APos.
    if (!PosFromIni)
        SetFormPosition(this, APos, false);
    FTitle = Title;
    setWindowTitle(Title + QStringLiteral(" [") + TextDatei + u']');
    FFilter = Filter;
    LPos = Line;

    // Section and error markers and their tooltips are replaced only when their buttons are
    // requested; otherwise the earlier values remain.
    if (Buttons.contains(sbSection)) {
        SectText = SrchText1;
        PrevSectBtn->setToolTip(PrevCap1);
        NextSectBtn->setToolTip(NextCap1);
    }
    if (Buttons.contains(sbError)) {
        ErrText = SrchText2;
        PrevErrBtn->setToolTip(PrevCap2);
        NextErrBtn->setToolTip(NextCap2);
    }
    placeButtons(Buttons);

    // The code page list is filled once, on the first call that asks for the codepage button.
    if (Buttons.contains(sbCodepage) && CodePageList.isEmpty())
        GetCodePageList(CodePageList, DlgTr("Automatic"));
    // CodePage applies only while no code page has been set in this instance; an earlier choice is
    // kept.
    if (FCodePage == 0)
        FCodePage = CodePage;
    FDlgType = DlgType;

    // A missing file shows an error and returns before the window is shown.
    if (!IsFileName(TextDatei)) {
        ErrorDialog(DlgTr("File: ") + TryFormat(DlgTr("\"%s\" not found!"), { TextDatei }));
        return;
    }
    TextName = TextDatei;
    FormShow();
    if (DlgType == stModal) {
        // The text is laid out at the memo's real width, so it is loaded once
        // the window is up; an open error still reaches the caller.
        FLoadError = nullptr;
        QTimer::singleShot(0, this, [this] {
            try {
                LoadAndPosition(TextName);
            } catch (...) {
                FLoadError = std::current_exception();
                // Ends the modal loop so that the stored exception can be rethrown to the caller
                // once ShowModal returns.
                SetModalResult(mrCancel);
            }
        });
        ShowModal();
        // FLoadError is cleared before rethrowing, so a later modal run does not rethrow it.
        if (FLoadError) {
            std::exception_ptr e = FLoadError;
            FLoadError = nullptr;
            std::rethrow_exception(e);
        }
        return;
    }
    // Non-modal: the window is shown first so the memo has its real width when the text is laid
    // out. A load failure hides the window again and passes the exception on.
    show();
    try {
        LoadAndPosition(TextName);
    } catch (...) {
        hide();
        throw;
    }
    raise();
    activateWindow();
}

// Lays out the requested buttons left to right from x = 2, each overlapping the previous one by
// one pixel, and hides the rest. OpenBtn and UpdateBtn both follow sbOpen, and sbSection and
// sbError each show a pair. Close is pinned to the right edge of the bar.
void TShowTextDialog::placeButtons(TShowDlgButtons Buttons)
{
    struct Entry {
        QPushButton* Button;
        TShowDlgBtn Kind;
    };
    const Entry order[] = { { OpenBtn, sbOpen }, { UpdateBtn, sbOpen }, { FontBtn, sbFont },
        { EncBtn, sbCodepage }, { PrintBtn, sbPrint }, { DeleteBtn, sbErase }, { SearchBtn, sbSearch },
        { PrevSectBtn, sbSection }, { NextSectBtn, sbSection }, { PrevErrBtn, sbError },
        { NextErrBtn, sbError } };
    int x = 2;
    const int y = (ToolBarHeight - ToolButtonHeight) / 2;
    for (const Entry& e : order) {
        if (!Buttons.contains(e.Kind)) {
            e.Button->hide();
            continue;
        }
        e.Button->move(x, y);
        e.Button->show();
        x += e.Button->width() - 1;
    }
    EndeBtn->move(pnTop->width() - EndeBtn->width() - 2, y);
}

// Runs on each Execute before the text is loaded: it hooks the code page list to CodePageSelected,
// settles the printer name, and restores the remembered width inside the work area.
void TShowTextDialog::FormShow()
{
    ListSelectDialog->SetSorted(false);
    ListSelectDialog->SetWidth(ListSelectDialog->width() / 4);
    ListSelectDialog->SetOnSelect([this](int AIndex) { CodePageSelected(AIndex); });

    // Printing is disabled when no printer name could be chosen.
    PrinterSettings.PrtName = SelectPrinterName(PrinterCatalog(), PrinterSettings.PrtName);
    PrintBtn->setEnabled(!PrinterSettings.PrtName.isEmpty());

    resize(LWidth, height());
    FitFormIntoWorkArea(this);
}

void TShowTextDialog::showEvent(QShowEvent* Event)
{
    TLvDialog::showEvent(Event);
    // FormActivate.
    Memo->setFocus();
}

// Saves the width for the next FormShow and closes the find and code page dialogs along with the
// viewer.
void TShowTextDialog::hideEvent(QHideEvent* Event)
{
    LWidth = width();
    ListSelectDialog->hide();
    FindDialog->hide();
    TLvDialog::hideEvent(Event);
}

// Reloads only while shown, so lines are counted at the memo's visible width.
void TShowTextDialog::ReloadText()
{
    if (isVisible())
        LoadAndPosition(TextName);
}

// Missing keys fall back to the current geometry and font, and a font size of zero or less keeps
// the current size. Sets PosFromIni, which makes Execute skip its own positioning, and FIniName,
// which makes the destructor write the settings back.
void TShowTextDialog::LoadViewSettings(const QString& AIniName)
{
    if (AIniName.isEmpty() || !IsFileName(AIniName))
        return;
    FIniName = AIniName;
    PosFromIni = true;
    const auto ini = TUnicodeIniFile::CreateForRead(AIniName);
    const int top = ini->ReadInteger(ViewSection, QStringLiteral("Top"), y());
    const int left = ini->ReadInteger(ViewSection, QStringLiteral("Left"), x());
    const int h = ini->ReadInteger(ViewSection, QStringLiteral("Height"), height());
    const int w = ini->ReadInteger(ViewSection, QStringLiteral("Width"), width());
    move(left, top);
    resize(w, h);
    LWidth = width();
    QFont f = Memo->font();
    f.setFamily(ini->ReadString(ViewSection, QStringLiteral("FontName"), f.family()));
    const int size = ini->ReadInteger(ViewSection, QStringLiteral("FontSize"), f.pointSize());
    if (size > 0)
        f.setPointSize(size);
    // FontStyle defaults to 0, which clears every style flag.
    applyFontStyle(
        f, static_cast<TFontStyles>(ini->ReadInteger(ViewSection, QStringLiteral("FontStyle"), 0)));
    Memo->setFont(f);
}

// ---------------------------------------------------------------- memo lines

void TShowTextDialog::ensureMemoLayout()
{
    // The memo lays out only what it shows; counting lines needs them all.
    // Done once for a text, a width and a font.
    QTextDocument* doc = Memo->document();
    QAbstractTextDocumentLayout* layout = doc->documentLayout();
    const qreal width = Memo->viewport()->width();
    // Layout is redone when the text changed (FLayoutValid cleared), the viewport width changed,
    // or the font changed.
    if (FLayoutValid && width == FLayoutWidth && Memo->font() == FLayoutFont)
        return;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        if (!b.layout() || b.layout()->lineCount() == 0)
            layout->blockBoundingRect(b);
    FLayoutValid = true;
    FLayoutWidth = width;
    FLayoutFont = Memo->font();
}

// Lays out Block first if needed; an Index past its lines gives an invalid QTextLine.
QTextLine TShowTextDialog::lineInBlock(const QTextBlock& Block, int Index)
{
    if (Block.layout()->lineCount() == 0)
        Memo->document()->documentLayout()->blockBoundingRect(Block);
    return Block.layout()->lineAt(Index);
}

int TShowTextDialog::MemoLineCount()
{
    ensureMemoLayout();
    QTextDocument* doc = Memo->document();
    int n = doc->lineCount();
    // As the memo counts: an empty last line is no line.
    if (doc->lastBlock().length() <= 1)
        n -= std::max(1, doc->lastBlock().lineCount());
    return std::max(n, 0);
}

// Maps a character position to its visual line: the block's first line number plus the line within
// the block. A position outside any block gives 0.
int TShowTextDialog::memoLineOf(int Pos)
{
    ensureMemoLayout();
    const QTextBlock b = Memo->document()->findBlock(Pos);
    if (!b.isValid())
        return 0;
    if (b.layout()->lineCount() == 0)
        Memo->document()->documentLayout()->blockBoundingRect(b);
    const QTextLine l = b.layout()->lineForTextPosition(Pos - b.position());
    return b.firstLineNumber() + (l.isValid() ? l.lineNumber() : 0);
}

// Returns the character position where visual Line starts, or the end of the text for a line past
// the last one. characterCount minus one excludes the document's closing paragraph separator.
int TShowTextDialog::memoLineStart(int Line)
{
    ensureMemoLayout();
    QTextDocument* doc = Memo->document();
    const int end = doc->characterCount() - 1;
    if (Line >= doc->lineCount())
        return end;
    const QTextBlock b = doc->findBlockByLineNumber(Line);
    if (!b.isValid())
        return end;
    const QTextLine l = lineInBlock(b, Line - b.firstLineNumber());
    return b.position() + (l.isValid() ? l.textStart() : 0);
}

int TShowTextDialog::CaretLine()
{
    return memoLineOf(Memo->textCursor().selectionStart());
}

// Collects the text of visual lines First through Last inclusive, so a wrapped paragraph gives one
// string per screen line. A negative First is taken as 0. Each string is the textStart/textLength
// slice of its block.
QStringList TShowTextDialog::MemoLines(int First, int Last)
{
    QStringList out;
    ensureMemoLayout();
    QTextDocument* doc = Memo->document();
    if (First < 0)
        First = 0;
    QTextBlock b = doc->findBlockByLineNumber(First);
    int line = First;
    while (b.isValid() && line <= Last) {
        const QString text = b.text();
        if (b.layout()->lineCount() == 0)
            doc->documentLayout()->blockBoundingRect(b);
        QTextLayout* tl = b.layout();
        const int first = line - b.firstLineNumber();
        for (int i = std::max(first, 0); i < tl->lineCount() && line <= Last; ++i, ++line) {
            const QTextLine l = tl->lineAt(i);
            out << text.mid(l.textStart(), l.textLength());
        }
        b = b.next();
    }
    return out;
}

// Column and visual line of the selection start, as QPoint(column, line).
QPoint TShowTextDialog::MemoCaretPos()
{
    const int start = Memo->textCursor().selectionStart();
    const int line = memoLineOf(start);
    return QPoint(start - memoLineStart(line), line);
}

// ---------------------------------------------------------------- loading

bool TShowTextDialog::LoadTextFile(const QString& FileName)
{
    // TextName is set before opening, so it names the file even when loading fails.
    TextName = FileName;
    QFile f;
    // OpenFileName returns an errno value, non-zero on failure, which is turned into a thrown
    // ETextFileError.
    if (const int e = OpenFileName(f, FileName, QIODevice::ReadOnly))
        throw ETextFileError(TryFormat(
            DlgTr("Cannot open file \"%s\". %s"), { FileName, QString::fromLocal8Bit(std::strerror(e)) }));
    // Files above INT_MAX bytes are not read; false makes LoadAndPosition show an error line
    // instead of the text.
    if (f.size() > INT_MAX)
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        throw ETextFileError(TryFormat(DlgTr("Cannot read file \"%s\". %s"), { FileName, f.errorString() }));
    QString text;
    // A failed decode is reported next to the code page button and retried with the ANSI code
    // page, which then becomes the current choice.
    if (!DecodeTextBytes(bytes, FCodePage, text)) {
        ErrorDialogPos(BottomRightPos(EncBtn), DlgTr("Invalid code page - Windows default is used!"));
        FCodePage = AnsiCodePage();
        DecodeTextBytes(bytes, FCodePage, text);
    }
    // FCrLf records whether the file used CR LF, so that saveText can write it back that way; lone
    // CRs are turned into LF as well.
    FCrLf = text.contains(QStringLiteral("\r\n"));
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    Memo->setUpdatesEnabled(false);
    Memo->setPlainText(text);
    Memo->setUpdatesEnabled(true);
    return true;
}

void TShowTextDialog::placeCaret(int Pos, bool Bottom)
{
    QTextCursor c(Memo->document());
    // Pos is clamped into the text, so any value is accepted. Bottom scrolls fully down before the
    // caret is made visible.
    c.setPosition(std::clamp(Pos, 0, Memo->document()->characterCount() - 1));
    Memo->setTextCursor(c);
    if (Bottom)
        Memo->verticalScrollBar()->setValue(Memo->verticalScrollBar()->maximum());
    Memo->ensureCursorVisible();
}

void TShowTextDialog::LoadAndPosition(const QString& FileName)
{
    if (LoadTextFile(FileName)) {
        const int n = MemoLineCount();
        const bool atEnd = !(LPos > 0 && LPos < n);
        const int l = atEnd ? n : LPos - 1;
        placeCaret(memoLineStart(l), atEnd);
        setStatus(0,
            TryFormat(
                DlgTr(" Line: %u of %u"), { static_cast<unsigned>(l + 1), static_cast<unsigned>(n + 1) }));
    } else {
        Memo->setPlainText(
            QStringLiteral("*** ") + TryFormat(DlgTr("Error loading file: \"%s\""), { FileName }));
    }
    // Each load leaves the find direction set to Up.
    FindDialog->SetOptions(FindDialog->Options() & ~frDown);
}

// Both numbers are shown 1-based, and the total is one more than MemoLineCount, matching
// LoadAndPosition.
void TShowTextDialog::showLineStatus(int Line)
{
    setStatus(0,
        TryFormat(DlgTr(" Line: %u of %u"),
            { static_cast<unsigned>(Line + 1), static_cast<unsigned>(MemoLineCount() + 1) }));
}

void TShowTextDialog::setStatus(int Panel, const QString& Text)
{
    FPanels[Panel]->setText(Text);
}

QString TShowTextDialog::StatusText(int Panel) const
{
    // A panel index outside 0..1 gives an empty string instead of indexing FPanels.
    return Panel >= 0 && Panel < 2 ? FPanels[Panel]->text() : QString();
}

void TShowTextDialog::MemoChange()
{
    // Lines are counted at the width the memo shows them.
    if (!Memo->isVisible())
        return;
    showLineStatus(CaretLine());
}

// ---------------------------------------------------------------- search

bool TShowTextDialog::SearchMemo(bool Navigate, const QString& AText, TFindOptions Options, bool Reverse)
{
    if (AText.isEmpty() || Memo->document()->isEmpty())
        return false;
    // For example, frDown set with Reverse true gives an upward search.
    const bool down = ((Options & frDown) != 0) != Reverse;
    const QTextCursor sel = Memo->textCursor();
    const qsizetype p = FindInText(Memo->toPlainText(), AText, sel.selectionStart(), sel.selectionEnd(), down,
        Options & frMatchCase, Options & frWholeWord);
    if (p < 0)
        return false;
    QTextCursor c(Memo->document());
    c.setPosition(static_cast<int>(p));
    c.setPosition(static_cast<int>(p + AText.size()), QTextCursor::KeepAnchor);
    Memo->setTextCursor(c);
    Memo->ensureCursorVisible();
    // For marker navigation, a hit that lies below the top visible line scrolls the view two
    // scroll-bar units further down.
    if (Navigate) {
        const int top = memoLineOf(Memo->cursorForPosition(QPoint(0, 0)).position());
        if (top < memoLineOf(static_cast<int>(p))) {
            QScrollBar* bar = Memo->verticalScrollBar();
            bar->setValue(bar->value() + 2);
        }
    }
    return true;
}

// Repeats the find dialog's search; Reverse, set by Shift+F3, searches the other way. When nothing
// is found, an information message is shown.
void TShowTextDialog::FindAgain(bool Reverse)
{
    const QString what = FindDialog->FindText();
    if (SearchMemo(false, what, FindDialog->Options(), Reverse))
        MemoChange();
    else
        MessageDialog(TryFormat(DlgTr("\"%s\" not found!"), { what }), mdtInformation);
}

void TShowTextDialog::FindDialogFind()
{
    FindAgain(false);
}

void TShowTextDialog::SearchBtnClick()
{
    FindDialog->Execute(TopRightPos(SearchBtn));
}

// Searches for Marker from the caret, downward for Next and upward otherwise, and stores that
// direction in the find dialog so that F3 continues it. With no further marker, the caret goes to
// the end or the start of the text and panel 1 shows NotFound, passed through DlgTr.
void TShowTextDialog::jump(const QString& Marker, bool Next, const char* NotFound)
{
    FindDialog->SetFindText(Marker);
    const TFindOptions o = Next ? FindDialog->Options() | frDown : FindDialog->Options() & ~frDown;
    FindDialog->SetOptions(o);
    if (SearchMemo(Next, Marker, o, false)) {
        setStatus(1, QString());
    } else {
        if (Next)
            placeCaret(Memo->document()->characterCount() - 1, true);
        else
            placeCaret(0, false);
        setStatus(1, DlgTr(NotFound));
    }
    MemoChange();
}

void TShowTextDialog::PrevSectBtnClick()
{
    jump(SectText, false, "No further sections!");
}

void TShowTextDialog::NextSectBtnClick()
{
    jump(SectText, true, "No further sections!");
}

void TShowTextDialog::PrevErrBtnClick()
{
    jump(ErrText, false, "No further errors!");
}

void TShowTextDialog::NextErrBtnClick()
{
    jump(ErrText, true, "No further errors!");
}

// ---------------------------------------------------------------- code page

int TShowTextDialog::CodePageIndex() const
{
    // Position of FCodePage in CodePageList, or -1 when it is not listed.
    for (qsizetype i = 0; i < CodePageList.size(); ++i)
        if (CodePageList.at(i).CodePage == FCodePage)
            return static_cast<int>(i);
    return -1;
}

void TShowTextDialog::EncBtnClick()
{
    // Shows the code page list below the button; the choice arrives later through
    // CodePageSelected, hooked up in FormShow.
    ListSelectDialog->Assign(CodePageList, CodePageIndex());
    ListSelectDialog->ShowList(BottomLeftPosXY(EncBtn, 0, 2), Memo->height());
}

void TShowTextDialog::CodePageSelected(int AIndex)
{
    // Reloads under guarded, so a read error shows a dialog instead of escaping the list's
    // callback.
    guarded([&] {
        FCodePage = AIndex;
        LoadAndPosition(TextName);
    });
}

// ---------------------------------------------------------------- tool bar

void TShowTextDialog::UpdateBtnClick()
{
    LoadAndPosition(TextName);
}

void TShowTextDialog::OpenBtnClick()
{
    // Starts in the folder of the current file and converts FFilter with FileDialogFilter.
    // LoadTextFile sets TextName to the chosen file, and the title then follows it.
    const QString dir
        = TextName.isEmpty() ? QString() : FileDialogFolder(QFileInfo(AbsoluteName(TextName)).path());
    QFileDialog dlg(this, FTitle, dir, FileDialogFilter(FFilter));
    dlg.setObjectName(QStringLiteral("OpenDialog"));
    dlg.setFileMode(QFileDialog::ExistingFile);
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setOption(QFileDialog::ReadOnly, true);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
        return;
    LoadTextFile(dlg.selectedFiles().first());
    setWindowTitle(FTitle + QStringLiteral(" [") + TextName + u']');
}

// Only monospaced fonts are offered, and a point size outside 6..24 is clamped. A font sized in
// pixels, whose pointSize is -1, is kept as chosen.
void TShowTextDialog::FontBtnClick()
{
    QFontDialog dlg(Memo->font(), this);
    dlg.setObjectName(QStringLiteral("FontDialog"));
    dlg.setOption(QFontDialog::MonospacedFonts, true);
    if (dlg.exec() != QDialog::Accepted)
        return;
    QFont f = dlg.selectedFont();
    if (f.pointSize() > 0)
        f.setPointSize(std::clamp(f.pointSize(), 6, 24));
    Memo->setFont(f);
}

void TShowTextDialog::EndeBtnClick()
{
    SetModalResult(mrCancel);
}

// ---------------------------------------------------------------- deleting

bool TShowTextDialog::saveText(bool Utf8)
{
    QString text = Memo->toPlainText();
    if (FCrLf)
        text.replace(u'\n', QStringLiteral("\r\n"));
    QByteArray bytes;
    bool lossless = true;
    if (!Utf8)
        bytes = StringToAnsi(text, &lossless);
    // Text the ANSI code page cannot hold is kept in UTF-8 rather than lost.
    if (Utf8 || !lossless)
        bytes = ByteOrderMarkBytes(TByteOrderMark::Utf8) + text.toUtf8();
    // A non-zero result is an error number, which SystemErrorMessage turns into text.
    if (const int err = SafeFile::WriteFileSafely(TextName, bytes, 0666, SafeFile::sfUpdate)) {
        ErrorDialog(TryFormat(DlgTr("Error writing to \"%s\": %s"), { TextName, SystemErrorMessage(err) }));
        return false;
    }
    return true;
}

// After confirmation, the memo is made writable just long enough to cut the selection, then the
// whole text is saved. The memo keeps the cut even when saveText reports an error.
void TShowTextDialog::deleteSelection(bool Utf8)
{
    if (!ConfirmDialogPos(QPoint(x() + 200, y() + 100), DlgTr("Delete selected text?"), mbYes, dmActiveForm))
        return;
    Memo->setReadOnly(false);
    QTextCursor c = Memo->textCursor();
    c.removeSelectedText();
    Memo->setTextCursor(c);
    saveText(Utf8);
    Memo->setReadOnly(true);
}

// With a selection, only that text is removed and saved as UTF-8; otherwise the file itself is
// deleted after confirmation. A modal viewer closes after the file branch whether or not the user
// confirmed.
void TShowTextDialog::DeleteBtnClick()
{
    if (Memo->textCursor().hasSelection()) {
        deleteSelection(true);
        return;
    }
    if (ConfirmDialogPos(QPoint(x() + 200, y() + 100), TryFormat(DlgTr("Delete file \"%s\"?"), { TextName }),
            mbYes, dmActiveForm)) {
        // unlink removes a symbolic link itself, never the file it points to.
        if (::unlink(EncodeFileName(TextName).constData()) == 0)
            Memo->clear();
        else
            ErrorDialog(
                TryFormat(DlgTr("Could not delete \"%s\": %s"), { TextName, SystemErrorMessage(errno) }));
    }
    if (FDlgType == stModal)
        SetModalResult(mrCancel);
}

// The Delete key also removes a selection, but saves in the ANSI code page when that code page can
// hold the text.
void TShowTextDialog::MemoKeyUp(QKeyEvent* Event)
{
    if (Event->key() == Qt::Key_Delete && Memo->textCursor().hasSelection())
        deleteSelection(false);
}

// ---------------------------------------------------------------- keys

bool TShowTextDialog::FormKeyDown(QKeyEvent* Event)
{
    // The keypad modifier is masked out so that keypad keys count like the main ones: Ctrl+F opens
    // find, F3 and Shift+F3 repeat the search forward and backward, Escape closes, and anything
    // else goes to the base class.
    const Qt::KeyboardModifiers mods = Event->modifiers() & ~Qt::KeypadModifier;
    if (Event->key() == Qt::Key_F && mods == Qt::ControlModifier) {
        SearchBtnClick();
        return true;
    }
    if (Event->key() == Qt::Key_F3 && (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        FindAgain(mods == Qt::ShiftModifier);
        return true;
    }
    if (Event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        EndeBtnClick();
        return true;
    }
    return TLvDialog::FormKeyDown(Event);
}

bool TShowTextDialog::eventFilter(QObject* Watched, QEvent* Event)
{
    // Keeps Close 2 pixels in from the right edge whenever the bar is resized; the EndeBtn check
    // covers resize events that arrive before the button exists.
    if (Watched == pnTop && Event->type() == QEvent::Resize && EndeBtn)
        EndeBtn->move(pnTop->width() - EndeBtn->width() - 2, EndeBtn->y());
    // Key releases in the memo drive MemoKeyUp; auto-repeat releases are ignored, so a held Delete
    // asks only once.
    if (Watched == Memo && Event->type() == QEvent::KeyRelease && isVisible()) {
        auto* k = static_cast<QKeyEvent*>(Event);
        if (!k->isAutoRepeat())
            guarded([&] { MemoKeyUp(k); });
    }
    return TLvDialog::eventFilter(Watched, Event);
}

// ---------------------------------------------------------------- printing

QPrinter* TShowTextDialog::Printer()
{
    // The printer is created on first use and kept, so choices made in the print dialog carry over
    // to later prints.
    if (!FPrinter)
        FPrinter = std::make_unique<QPrinter>(QPrinter::HighResolution);
    return FPrinter.get();
}

void TShowTextDialog::PrintBtnClick()
{
    if (FPrinting)
        return;
    // With a selection, the user chooses between printing the selected lines and the whole text.
    const bool selection = Memo->textCursor().hasSelection() && ConfirmDialog(DlgTr("Print selected lines?"));
    PrintText(false, selection);
    Memo->setFocus();
}

// Layout works in tenths of a millimetre: the page rectangle in mm times 10 gives the page size,
// with 2000 by 2900 used when the printer reports none. Lines come from the memo's visual lines,
// so the screen wrapping carries into print, where PageBuilder may wrap again. Returns false when
// already printing, when the dialog is cancelled, or when the painter cannot start.
bool TShowTextDialog::PrintText(bool NoDialog, bool Selection)
{
    if (FPrinting)
        return false;
    QPrinter* printer = Printer();
    // A printer the caller pointed at a file keeps printing there.
    if (!PrinterSettings.PrtName.isEmpty() && printer->outputFileName().isEmpty())
        printer->setPrinterName(PrinterSettings.PrtName);
    if (!NoDialog) {
        QPrintDialog dlg(printer, this);
        dlg.setObjectName(QStringLiteral("PrintDialog"));
        if (dlg.exec() != QDialog::Accepted)
            return false;
    }
    FPrinting = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restore clears FPrinting and the wait cursor on every return path from here on.
    struct Restore {
        bool& Flag;
        ~Restore()
        {
            Flag = false;
            QApplication::restoreOverrideCursor();
        }
    } restore { FPrinting };

    printer->setPageOrientation(
        PrinterSettings.Orientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    const QRectF mm = printer->pageRect(QPrinter::Millimeter);
    // Rounded to whole millimetres, then times 10; e.g. 209.9 mm gives 210 * 10 = 2100 units.
    int h = static_cast<int>(std::lround(mm.height())) * 10;
    int w = static_cast<int>(std::lround(mm.width())) * 10;
    if (h <= 0)
        h = 2900;
    if (w <= 0)
        w = 2000;
    printer->setDocName(windowTitle());

    QStringList lines;
    if (Selection) {
        const QTextCursor c = Memo->textCursor();
        lines = MemoLines(memoLineOf(c.selectionStart()), memoLineOf(c.selectionEnd()));
    } else {
        lines = MemoLines(0, MemoLineCount() - 1);
    }

    // The font's cell is one line high, as the printing design measures it.
    const int lh = PrintLineHeight(PrinterSettings.FontSize);
    QFont body(PrinterSettings.FontName);
    body.setStyleHint(QFont::TypeWriter);
    body.setPixelSize(std::max(1, lh));
    const double cell = QFontMetricsF(body).height();
    // Rescales so that the font's full height equals lh; e.g. lh 35 with a measured cell of 40
    // gives pixel size lround(35 * 35 / 40) = 31.
    if (cell > 0)
        body.setPixelSize(std::max(1, static_cast<int>(std::lround(lh * lh / cell))));
    applyFontStyle(body, PrinterSettings.FontStyle);
    QFont bold = body;
    bold.setBold(true);
    const QFontMetricsF fmBody(body);
    const QFontMetricsF fmBold(bold);
    // Widths are rounded and given in the same units as the fonts' pixel sizes, for PageBuilder's
    // fitting tests.
    const TTextWidthFunc width = [&](const QString& Text, bool Bold) {
        return static_cast<int>(std::lround((Bold ? fmBold : fmBody).horizontalAdvance(Text)));
    };
    const QList<TPrintPage> pages
        = LayoutPrintPages(PrinterSettings, QSize(w, h), FTitle, TextName, lines, width);

    QPainter p;
    if (!p.begin(printer)) {
        ErrorDialog(TryFormat(DlgTr("The printer \"%s\" could not be started!"), { printer->printerName() }));
        return false;
    }
    // QPrinter resolution is in dots per inch, and an inch is 254 tenths of a millimetre, so this
    // maps layout units to device dots; e.g. 600 dpi gives about 2.36 dots per unit.
    const double scale = printer->resolution() / 254.0;
    for (qsizetype i = 0; i < pages.size(); ++i) {
        if (i > 0)
            printer->newPage();
        p.resetTransform();
        p.scale(scale, scale);
        p.setBrush(Qt::white);
        p.setPen(QPen(Qt::black, 1));
        for (const TPrintOp& op : pages.at(i)) {
            if (op.Kind == TPrintOp::pkRule) {
                p.drawLine(QPointF(op.X, op.Y), QPointF(op.X2, op.Y));
                continue;
            }
            p.setFont(op.Bold ? bold : body);
            // An op's Y is the top of its row; adding the ascent puts the baseline where drawText
            // expects it.
            p.drawText(QPointF(op.X, op.Y + (op.Bold ? fmBold : fmBody).ascent()), op.Text);
        }
    }
    return p.end();
}

// ---------------------------------------------------------------- entry points

void ShowTextViewer(const QString& Title, const QString& FileName, const QString& PrevCap1,
    const QString& NextCap1, const QString& SrchText1, const QString& PrevCap2, const QString& NextCap2,
    const QString& SrchText2, const QString& Filter, const QPoint& APos, int Line, TShowDlgType DlgType,
    TShowDlgButtons Buttons, const TPrinterSettings& PrtSettings, int CodePage)
{
    // One viewer is kept in keptViewer and reused by later calls. It is created here on demand and
    // loads its window settings unless APos is (0, -1).
    if (!keptViewer) {
        keptViewer = new TShowTextDialog(nullptr);
        if (!quitHooked && qApp) {
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { FreeTextViewer(); });
            quitHooked = true;
        }
        if (APos != QPoint(0, -1))
            keptViewer->LoadViewSettings(PrinterSettingsFile());
    }
    QPointer<TShowTextDialog> viewer = keptViewer;
    // Modal runs drop and delete the viewer afterwards, also when Execute throws; a non-modal
    // viewer stays for reuse until FreeTextViewer.
    auto release = [&] {
        if (DlgType != stModal)
            return;
        keptViewer = nullptr;
        delete viewer.data();
    };
    try {
        viewer->Execute(Title, FileName, PrevCap1, NextCap1, SrchText1, PrevCap2, NextCap2, SrchText2, Filter,
            APos, Line, DlgType, Buttons, PrtSettings, CodePage);
    } catch (...) {
        release();
        throw;
    }
    release();
}

void ShowTextFile(const QString& Title, const QString& FileName, const QPoint& APos, TShowDlgType DlgType,
    TShowDlgButtons Buttons, const TPrinterSettings& PrtSettings, bool AtEnd, int CodePage)
{
    ShowTextViewer(Title, FileName, QString(), QString(), QString(), QString(), QString(), QString(),
        QString(), APos, AtEnd ? -1 : 1, DlgType, Buttons, PrtSettings, CodePage);
}

TShowTextDialog* TextViewer()
{
    // Null when no viewer exists, including after a modal run has deleted it.
    return keptViewer.data();
}

void FreeTextViewer()
{
    // Deleting a null pointer does nothing, so this can run when no viewer exists, as on quit
    // after a modal run.
    delete keptViewer.data();
    keptViewer = nullptr;
}
