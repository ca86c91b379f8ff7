#pragma once
// Small routines that only the restore program and its file engine need:
// text and count phrases, the temporary folder, file copies in place of the
// Windows shell copy, path helpers for archives and lists, a size parser,
// window placement and text shortening. Free functions without state.
#include <QPoint>
#include <QRect>
#include <QString>

#include <cstdint>
#include <initializer_list>

class QComboBox;
class QFontMetrics;
class QScreen;
class QWidget;

// Text.
// True when one of Chars occurs in S, letter case ignored; false for no Chars.
bool ContainsAnyChar(const QString& S, std::initializer_list<QChar> Chars);
// S without Count characters from position Index (counted from 1); positions
// outside S remove nothing.
QString DeleteStr(const QString& S, int Index, int Count);
// OneText for 1 and ZeroText for 0 (when given), both formatted with Name;
// otherwise ManyFmt formatted with N and Name, the count grouped with the
// locale's thousands separator when Grouped and N > 9999.
QString GetCountText(const QString& ZeroText, const QString& OneText, const QString& ManyFmt, int N,
    const QString& Name, bool Grouped);
// Path with every '/' replaced by '\' (names for systems that expect them).
QString UnixPathToDosPath(const QString& Path);

// Files and folders.
// The process's private temporary folder (mode 0700, see XdgDirs), with a
// trailing '/'; the system temporary folder when none can be made.
QString GetTempDir();
// What the shell copy did on Windows: one file copied to the full path Dest
// by the engine's own safe copy (data through a temporary file renamed over
// Dest, then last-write time and attributes). There is no progress dialog on
// Linux, so Quiet changes nothing. 0 or an HRESULT-style code
// (HResultFromErrno).
int FileOperationCopy(QWidget* Owner, const QString& Source, const QString& Dest, bool Quiet);
// The same; the title named the progress window of the older shell call.
int ShFileOperationCopy(
    QWidget* Owner, const QString& Source, const QString& Dest, const QString& Title, bool Quiet);
// Path when it is absolute; else Base joined with Path, "." and ".." resolved
// (never above the root).
QString GetAbsolutePath(const QString& Base, const QString& Path);
// The longest run of whole leading folders that both paths share, in Path1's
// spelling with a trailing '/'; letter case is ignored as the suite always
// did for archive paths. '' when they share nothing.
QString GetCommonPath(const QString& Path1, const QString& Path2);
// Path without its "drive", which on Linux is the mount point that holds an
// absolute path: the part below it ("/media/usb/a/b" gives "a/b" when a
// volume is mounted at /media/usb; the mount point itself gives ''). A
// relative path has no drive and stays as it is.
QString RemoveDrive(const QString& Path);

// Numbers and sizes.
// The byte count that S describes ("1.5 KiB", "2MB", "10", "3 T"): K, M, G,
// T with base 1000, with "i" base 1024, an optional trailing "B". DecSep
// QChar() takes the locale's decimal separator. False (Size 0) when S is
// not such a text; an empty S is 0.
bool TryStrToSize(const QString& S, std::int64_t& Size, QChar DecSep = QChar());
// Size with binary units ("1.50 KiB") and the locale's decimal separator.
QString FormatFileSize(std::int64_t Size, bool Trim);

// Windows, settings and lists.
// The top-left corner at which R is shown on Monitor so that it stays inside
// the work area with a margin of 50 pixels at 96 dpi.
QPoint FitRectToWorkArea(const QScreen* Monitor, const QRect& R);
// S shortened with "..." to fit MaxWidth pixels in the given font.
QString ShortenTextToWidth(const QString& S, const QFontMetrics& Canvas, int MaxWidth);
// One integer of an INI file; Default when the file or key is missing.
int ReadIniInteger(const QString& FileName, const QString& Section, const QString& Ident, int Default);
// Puts the combo's current text on top of its item history.
void UpdateComboHistory(QComboBox* Combo);
void AddToComboHistory(QComboBox* Combo, const QString& Text);
// The suite's per-user data folder and the documents folder, each with a
// trailing '/'.
void GetDefaultFolders(QString& AppDataDir, QString& PersonalDir);
