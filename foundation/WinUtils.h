#pragma once
// Window-level helpers shared by every form: guarded format, placing a form
// inside the work area, text measuring, pixel-density scaling, screen points
// of controls, focus and hint switches, shutting down and the code pages.
//
// Pixel density on Qt: geometry is in device-independent pixels and Qt maps
// them to the device with the screen's device pixel ratio, so the density
// these functions use is the screen's logical dots per inch (96 on a scaled
// screen as on a plain one). Glyphs and icons are vector or multi-resolution
// images that Qt draws at the device's resolution by itself; the scaling
// functions only adapt the sizes that code sets by hand.
#include "ExtSysUtils.h"

#include <QFont>
#include <QFontMetrics>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

class QAbstractButton;
class QScreen;
class QWidget;

// Margins kept to the edges of the work area, in pixels at 96 dpi.
constexpr int WorkAreaMargin = 20;
constexpr int WorkAreaBottomMargin = 30;
// The reference density of all scaling.
constexpr int ReferencePPI = 96;
// Glyphs and image lists are rescaled from this percentage of new to old
// density on.
constexpr int MinGlyphScalePercent = 120;

// A * B / C rounded to the nearest integer, halves away from zero; -1 when
// C is 0.
int MulDiv(int A, int B, int C);

// TryFormat under the name the forms use.
QString SafeFormat(const QString& Pattern, FmtArgs Args = {});

// Moves the rectangle (X, Y, Width, Height) into Area, keeping Margin to the
// left, right and top edges and BottomMargin to the bottom one (both at 96
// dpi, scaled to PPI). Right comes before left and bottom before top, so a
// rectangle larger than the area ends at its left or top margin.
void FitIntoArea(int& X, int& Y, int Width, int Height, const QRect& Area, int PPI);
// FitIntoArea with the work area of the screen nearest to (X, Y).
void FitIntoWorkArea(int& X, int& Y, int Width, int Height);
void FitFormIntoWorkArea(QWidget* Form);
// Places Form before it is shown: a negative coordinate centres it on the
// main form (again when it shows, with its final size); otherwise its top
// left corner (its bottom left with AtBottom) goes to Pos, kept inside the
// work area.
void SetFormPosition(QWidget* Form, const QPoint& Pos, bool AtBottom = false);
// Places Form before it is shown, for dialogs that do not centre on the main
// form: a negative coordinate centres it on the screen of the active window;
// otherwise its top left corner goes to Pos, kept inside the work area.
void PlaceFormOnScreen(QWidget* Form, const QPoint& Pos);
// Centres Form on the main form: the first visible main window, else the
// active window, else the work area of the primary screen.
void CentreOnMainForm(QWidget* Form);
// The screen nearest to Pos (the primary screen when there is none at all).
QScreen* ScreenNearest(const QPoint& Pos);
void FitClientWidthToButton(QWidget* Form, QWidget* Button, int Margin);

// Text measuring. A line break is LF, with or without a CR in front of it.
QStringList TextLines(const QString& Text);
int TextLineCount(const QString& Text);
int MaxTextWidth(const QString& Text, const QFontMetrics& Metrics);
int TextWidthForFont(const QString& Text, const QFont& Font);
int MaxTextWidthForFont(const QString& Text, const QFont& Font);
int MaxStringsWidthForFont(const QStringList& Strings, const QFont& Font);
// Width of the widest line; height = the number of lines times the height
// of "X".
QSize TextExtentForFont(const QString& Text, const QFont& Font);

// Pixel density.
int ScreenPPI(const QScreen* Screen);
int FormPPI(const QWidget* Form);
int ScaleToForm(int N, const QWidget* Form);
int ScaleToMonitor(int N, const QScreen* Monitor);
// The icon size of a push or tool button, rescaled when the ratio reaches
// 120 %.
void ScaleGlyph(QWidget* Control, int OldPPI, int NewPPI);
// ScaleGlyph for every descendant of Control (not Control itself).
void ScaleGlyphs(QWidget* Control, int OldPPI, int NewPPI);
using TImageList = QList<QPixmap>;
// Every image stretched to the new size when the ratio reaches 120 %.
void ScaleImageList(TImageList& ImageList, int OldPPI, int NewPPI);
// Owner-drawn combo boxes keep the height of their items in the int
// property "ItemHeight", which their delegate reads; it is rescaled at every
// ratio.
void ScaleComboBoxes(QWidget* Control, int OldPPI, int NewPPI);

// Screen points at the corners of a control.
QPoint TopLeftPosOfs(const QWidget* Control, const QPoint& Ofs);
QPoint TopLeftPos(const QWidget* Control);
QPoint BottomLeftPosOfs(const QWidget* Control, const QPoint& Ofs);
QPoint BottomLeftPos(const QWidget* Control);
QPoint BottomLeftPosXY(const QWidget* Control, int DX, int DY);
QPoint TopRightPosOfs(const QWidget* Control, const QPoint& Ofs);
QPoint TopRightPos(const QWidget* Control);
QPoint BottomRightPosOfs(const QWidget* Control, const QPoint& Ofs);
QPoint BottomRightPos(const QWidget* Control);
QPoint CursorPos();
QPoint CursorPosOfs(const QPoint& Ofs);

// Control trees.
// Tab stops of labels and read-only edits (the forms pass whether a screen
// reader is active); click focus is left as it is.
void SetStaticTextTabStops(QWidget* Control, bool TabStop);
// Checks the button (when it is checkable) and fires its click.
void ClickSpeedButton(QAbstractButton* Button);

// Shutdown. Flags are those of the system's exit call: a combination of the
// values below; Reason is kept for callers and not passed on (logind has no
// reason codes).
constexpr std::uint32_t ewLogOff = 0x0;
constexpr std::uint32_t ewShutdown = 0x1;
constexpr std::uint32_t ewReboot = 0x2;
constexpr std::uint32_t ewForce = 0x4;
constexpr std::uint32_t ewPowerOff = 0x8;
constexpr std::uint32_t ewForceIfHung = 0x10;
constexpr std::uint32_t ewHybridShutdown = 0x400000;

// The yes/no question before a shutdown. The dialog kit routes it through
// its dialog service (the standard one asks with the platform's message
// box), so that tests and unattended runs answer it; without the kit nobody
// is asked and the answer is no.
using TSystemConfirmHandler = std::function<bool(const QString& Prompt)>;
void SetSystemConfirmHandler(TSystemConfirmHandler Handler);
bool SystemConfirm(const QString& Prompt);

// Asks Prompt (nothing when it is empty), then requests the end action of
// Flags from the session; true when the system accepted it.
bool ExitWindowsWithPrompt(const QString& Prompt, std::uint32_t Flags, std::uint32_t Reason);
// Asks Prompt, then powers off or restarts at once, overriding inhibitors.
bool ShutdownWithPrompt(const QString& Prompt, bool Restart, std::uint32_t Reason);

// Code pages.
struct TCodePageEntry {
    QString Name;
    int CodePage = 0;
};
using TCodePageList = QList<TCodePageEntry>;
// The code pages this system can convert, as "name - (number)", sorted; with
// FirstEntry " " + FirstEntry and the number 0 come first. True on success
// (List is then replaced).
bool GetCodePageList(TCodePageList& List, const QString& FirstEntry);
// The name of a code page as the code-page table writes it ("1252  (ANSI -
// Latin I)") turned into the list's name part ("ANSI - Latin I").
QString CodePageDisplayName(const QString& TableName);
