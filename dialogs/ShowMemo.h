#pragma once
// The text and log viewer of every program: a text file shown read-only,
// with a tool bar for opening, reloading, font, code page, printing,
// deleting and searching, and jumps between the sections and error lines of
// the suite's logs. Also its printer settings, its page layout and the
// window settings it keeps in the main program's settings file.
#include "DialogBase.h"
#include "ExtSysUtils.h"
#include "WinUtils.h"

#include <QFont>
#include <QMargins>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPrinter;
class QPushButton;
class QRadioButton;
class QStatusBar;
class QTextBlock;
class QTextLine;
class QWidget;
class TListSelectDialog;

// ---------------------------------------------------------------- settings

enum TPrinterOrientation { poPortrait, poLandscape };

struct TPrinterSettings {
    // The printer's name; empty = no printer chosen.
    QString PrtName;
    // Page margins in tenths of a millimetre.
    QMargins Margins { 200, 150, 100, 150 };
    // Carried along for the callers; never read, written or used here.
    int Feed = 0;
    QString FontName = QStringLiteral("Courier New");
    // In points.
    int FontSize = 10;
    TFontStyles FontStyle = 0;
    TPrinterOrientation Orientation = poPortrait;

    // The defaults above; Feed is not changed.
    void Init();
};

// Remembers IniName for the viewer's window settings; when IniName and
// Section are both given, reads the printer settings from that section
// (missing keys and a missing file give the defaults). When either is
// empty, Settings keeps what it holds.
void LoadPrinterSettings(const QString& IniName, const QString& Section, TPrinterSettings& Settings);
// The same, starting from the defaults.
TPrinterSettings LoadPrinterSettings(const QString& IniName, const QString& Section);
// The settings file last given to LoadPrinterSettings.
QString PrinterSettingsFile();

// The printers the system offers. Tests install a list of their own.
class IPrinterCatalog {
public:
    virtual ~IPrinterCatalog() = default;
    virtual QStringList PrinterNames() const = 0;
    // '' when the system names no default printer.
    virtual QString DefaultPrinterName() const = 0;
};
// The catalog in force (the print system's unless one is installed).
IPrinterCatalog& PrinterCatalog();
// Installs Catalog (not owned); nullptr restores the print system's.
void SetPrinterCatalog(IPrinterCatalog* Catalog);
// The printer printing goes to: Wanted when the catalog knows it, else the
// default printer, else the first one; '' when there is no printer.
QString SelectPrinterName(const IPrinterCatalog& Catalog, const QString& Wanted);

// ---------------------------------------------------------------- page layout

// One drawing step of a printed page, in tenths of a millimetre from the
// top left corner of the printable area; Y is the top of the text.
struct TPrintOp {
    enum TKind { pkText, pkRule };
    TKind Kind = pkText;
    int X = 0;
    int Y = 0;
    // A rule runs from (X, Y) to (X2, Y).
    int X2 = 0;
    QString Text;
    // Header texts are bold; the body keeps the configured style.
    bool Bold = false;
};
using TPrintPage = QList<TPrintOp>;
// The width of a text in the printing font (bold or in the configured
// style), in tenths of a millimetre.
using TTextWidthFunc = std::function<int(const QString& Text, bool Bold)>;

// The height of a printed line for a font size in points.
int PrintLineHeight(int FontSize);
// Lays out Lines on pages of PageSize: a header on every page (bold title,
// right-aligned page number, the shortened file name and a rule), then the
// lines; a line too wide continues on lines that start with "* ", broken
// after a blank, backslash or closing brace where one fits, inside the word
// otherwise.
QList<TPrintPage> LayoutPrintPages(const TPrinterSettings& Settings, const QSize& PageSize,
    const QString& Title, const QString& FileName, const QStringList& Lines, const TTextWidthFunc& TextWidth);

// ---------------------------------------------------------------- text

// Decodes the bytes of a text file. CodePage 0 is automatic: a byte-order
// mark decides (UTF-8, UTF-16LE, UTF-16BE), else text that is valid UTF-8
// and not plain ASCII is UTF-8, else the ANSI code page. Another code page
// decodes with it, skipping a byte-order mark of its own. Zero bytes are
// dropped (zero characters in UTF-16). False, and Text untouched, when the
// system cannot convert CodePage.
bool DecodeTextBytes(const QByteArray& Bytes, int CodePage, QString& Text);

// Search options of the find dialog.
enum TFindOption { frDown = 1, frMatchCase = 2, frWholeWord = 4 };
using TFindOptions = unsigned;

// The position of the next match of What in Text, -1 for none. Downwards the
// first match that starts at or after SelEnd; upwards the nearest match that
// ends at or before SelStart. With WholeWord a match is neither preceded nor
// followed by a letter or digit.
qsizetype FindInText(const QString& Text, const QString& What, qsizetype SelStart, qsizetype SelEnd,
    bool Down, bool MatchCase, bool WholeWord);

// A file filter in the suite's form ("Log files|*.log|all|*.*") as the file
// dialog takes it ("Log files (*.log);;all (*)").
QString FileDialogFilter(const QString& Filter);

// ---------------------------------------------------------------- find dialog

// The search window of the viewer: the text, match case, whole words and the
// direction; "Find Next" reports through OnFind.
class TFindDialog : public QDialog {
    Q_OBJECT
public:
    explicit TFindDialog(QWidget* Parent);

    QString FindText() const;
    void SetFindText(const QString& Text);
    TFindOptions Options() const;
    void SetOptions(TFindOptions Options);
    // Shows the window with its top left corner at Pos.
    void Execute(const QPoint& Pos);

    std::function<void()> OnFind;

    QLineEdit* edtFindText = nullptr;
    QCheckBox* cbMatchCase = nullptr;
    QCheckBox* cbWholeWord = nullptr;
    QRadioButton* rbUp = nullptr;
    QRadioButton* rbDown = nullptr;
    QPushButton* btFindNext = nullptr;
    QPushButton* btCancel = nullptr;
};

// ---------------------------------------------------------------- viewer

enum TShowDlgBtn { sbOpen, sbErase, sbPrint, sbSearch, sbSection, sbError, sbFont, sbCodepage };

class TShowDlgButtons {
public:
    TShowDlgButtons() = default;
    TShowDlgButtons(std::initializer_list<TShowDlgBtn> Buttons)
    {
        for (TShowDlgBtn b : Buttons)
            FBits |= 1u << b;
    }
    bool contains(TShowDlgBtn Button) const { return (FBits & (1u << Button)) != 0; }

private:
    unsigned FBits = 0;
};

enum TShowDlgType { stShow, stModal };

// The file shown could not be opened.
class ETextFileError : public Exception {
public:
    using Exception::Exception;
};

class TShowTextDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TShowTextDialog(QWidget* Parent = nullptr);
    // Writes the window settings (when they came from a settings file).
    ~TShowTextDialog() override;

    // Shows TextDatei. The hints and marker of the section buttons
    // (PrevCap1, NextCap1, SrchText1) and of the error buttons (PrevCap2,
    // NextCap2, SrchText2); Filter for the open dialog; Line is the line to
    // show (1-based; 0 or below, or beyond the text, shows its end);
    // CodePage the one to start with (0 automatic). While the viewer is
    // visible, only loads TextDatei. A file that cannot be opened raises
    // ETextFileError.
    void Execute(const QString& Title, const QString& TextDatei, const QString& PrevCap1,
        const QString& NextCap1, const QString& SrchText1, const QString& PrevCap2, const QString& NextCap2,
        const QString& SrchText2, const QString& Filter, const QPoint& APos, int Line, TShowDlgType DlgType,
        TShowDlgButtons Buttons, int CodePage);
    void Execute(const QString& Title, const QString& TextDatei, const QString& PrevCap1,
        const QString& NextCap1, const QString& SrchText1, const QString& PrevCap2, const QString& NextCap2,
        const QString& SrchText2, const QString& Filter, const QPoint& APos, int Line, TShowDlgType DlgType,
        TShowDlgButtons Buttons, const TPrinterSettings& PrtSettings, int CodePage);

    // Reloads and repositions the shown file while the window is visible.
    void ReloadText();
    // Reads the window settings of section "View" when the file exists.
    void LoadViewSettings(const QString& AIniName);

    // Prints the text (with Selection the lines of the selection), after the
    // print dialog unless NoDialog. True when a document was printed.
    bool PrintText(bool NoDialog, bool Selection);
    // The printer printing goes to, made on first use.
    QPrinter* Printer();

    // What the viewer shows.
    int CodePage() const { return FCodePage; }
    QString StatusText(int Panel) const;
    // Lines as the memo shows them (word-wrapped); a final line break opens
    // no further line.
    int MemoLineCount();
    // The memo line holding the caret (from 0).
    int CaretLine();
    QStringList MemoLines(int First, int Last);
    const QString& IniName() const { return FIniName; }
    TShowDlgType DlgType() const { return FDlgType; }

    QString TextName;
    TPrinterSettings PrinterSettings;

    QWidget* pnTop = nullptr;
    QPushButton* EndeBtn = nullptr;
    QPushButton* PrintBtn = nullptr;
    QPushButton* DeleteBtn = nullptr;
    TFindDialog* FindDialog = nullptr;
    QPushButton* SearchBtn = nullptr;
    QPushButton* NextSectBtn = nullptr;
    QPushButton* PrevErrBtn = nullptr;
    QPushButton* PrevSectBtn = nullptr;
    QPushButton* NextErrBtn = nullptr;
    QStatusBar* StatusBar = nullptr;
    QPlainTextEdit* Memo = nullptr;
    QPushButton* OpenBtn = nullptr;
    QPushButton* UpdateBtn = nullptr;
    QPushButton* FontBtn = nullptr;
    QPushButton* EncBtn = nullptr;
    TListSelectDialog* ListSelectDialog = nullptr;

protected:
    bool FormKeyDown(QKeyEvent* Event) override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;

private:
    void FormShow();
    void OpenBtnClick();
    void UpdateBtnClick();
    void FontBtnClick();
    void EncBtnClick();
    void PrintBtnClick();
    void DeleteBtnClick();
    void SearchBtnClick();
    void PrevSectBtnClick();
    void NextSectBtnClick();
    void PrevErrBtnClick();
    void NextErrBtnClick();
    void EndeBtnClick();
    void MemoChange();
    void MemoKeyUp(QKeyEvent* Event);
    void FindDialogFind();

    bool LoadTextFile(const QString& FileName);
    void LoadAndPosition(const QString& FileName);
    bool SearchMemo(bool Navigate, const QString& AText, TFindOptions Options, bool Reverse);
    void FindAgain(bool Reverse);
    void CodePageSelected(int AIndex);
    int CodePageIndex() const;
    QPoint MemoCaretPos();

    void jump(const QString& Marker, bool Next, const char* NotFound);
    void deleteSelection(bool Utf8);
    bool saveText(bool Utf8);
    void setStatus(int Panel, const QString& Text);
    void showLineStatus(int Line);
    void placeButtons(TShowDlgButtons Buttons);
    void placeCaret(int Pos, bool Bottom);
    void ensureMemoLayout();
    QTextLine lineInBlock(const QTextBlock& Block, int Index);
    int memoLineOf(int Pos);
    int memoLineStart(int Line);
    // Runs an event's work; an error ends in the error dialog.
    void guarded(const std::function<void()>& Work);

    int LPos = 0;
    QString FIniName;
    QString FTitle;
    QString FFilter;
    QString SectText;
    QString ErrText;
    bool PosFromIni = false;
    TShowDlgType FDlgType = stShow;
    int LWidth = 0;
    int FCodePage = 0;
    TCodePageList CodePageList;
    // The shown file separated its lines with CR LF.
    bool FCrLf = false;
    bool FPrinting = false;
    std::unique_ptr<QPrinter> FPrinter;
    QLabel* FPanels[2] = { nullptr, nullptr };
    std::exception_ptr FLoadError;
    // Every block of the memo is laid out for this width and font.
    bool FLayoutValid = false;
    qreal FLayoutWidth = -1;
    QFont FLayoutFont;
};

// The entry point of all programs: shows FileName in the kept viewer
// (stShow; made on first use) or modally in a viewer freed afterwards
// (stModal). A new viewer takes its window settings from the file last given
// to LoadPrinterSettings unless APos is (0, -1).
void ShowTextViewer(const QString& Title, const QString& FileName, const QString& PrevCap1,
    const QString& NextCap1, const QString& SrchText1, const QString& PrevCap2, const QString& NextCap2,
    const QString& SrchText2, const QString& Filter, const QPoint& APos, int Line, TShowDlgType DlgType,
    TShowDlgButtons Buttons, const TPrinterSettings& PrtSettings, int CodePage);
// ShowTextViewer without markers and filter, at the end of the text (AtEnd)
// or at its first line.
void ShowTextFile(const QString& Title, const QString& FileName, const QPoint& APos, TShowDlgType DlgType,
    TShowDlgButtons Buttons, const TPrinterSettings& PrtSettings, bool AtEnd, int CodePage);
// The kept viewer; nullptr while there is none.
TShowTextDialog* TextViewer();
// Frees the kept viewer (as at the end of the program).
void FreeTextViewer();
