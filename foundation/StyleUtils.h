#pragma once
// The program's light and dark style, and the colours owner-drawn controls
// take from the active one. The light style is the platform's own (the style
// active when this unit is first used); the dark style is Fusion with a dark
// palette. The style names are the suite's identifiers: any name other than
// the start style's selects the dark style.
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

#include <cstdint>

class QFontMetrics;

// A colour as the suite stores it: 0x00BBGGRR, or a system colour
// (0xFF000000 + index) that stands for a colour of the active palette.
using TColor = std::uint32_t;

enum : TColor {
    clScrollBar = 0xFF000000,
    clBackground = 0xFF000001,
    clActiveCaption = 0xFF000002,
    clInactiveCaption = 0xFF000003,
    clMenu = 0xFF000004,
    clWindow = 0xFF000005,
    clWindowFrame = 0xFF000006,
    clMenuText = 0xFF000007,
    clWindowText = 0xFF000008,
    clCaptionText = 0xFF000009,
    clActiveBorder = 0xFF00000A,
    clInactiveBorder = 0xFF00000B,
    clAppWorkSpace = 0xFF00000C,
    clHighlight = 0xFF00000D,
    clHighlightText = 0xFF00000E,
    clBtnFace = 0xFF00000F,
    clBtnShadow = 0xFF000010,
    clGrayText = 0xFF000011,
    clBtnText = 0xFF000012,
    clInactiveCaptionText = 0xFF000013,
    clBtnHighlight = 0xFF000014,
    cl3DDkShadow = 0xFF000015,
    cl3DLight = 0xFF000016,
    clInfoText = 0xFF000017,
    clInfoBk = 0xFF000018,
    clHotLight = 0xFF00001A
};

// Elements of the active style whose colours owner-drawn controls use.
enum TStyleColor {
    scWindow,
    scPanel,
    scPanelDisabled,
    scGenericBackground,
    scSplitter,
    scEdit,
    scEditDisabled,
    scComboBox,
    scComboBoxDisabled,
    scListBox,
    scListBoxDisabled,
    scListView,
    scTreeView,
    scGrid,
    scButtonNormal,
    scButtonHot,
    scButtonFocused,
    scButtonPressed,
    scButtonDisabled,
    scBorder,
    scHintGradientBase,
    scHintGradientEnd
};

enum TStyleFont {
    sfWindowTextNormal,
    sfWindowTextDisabled,
    sfPanelTextNormal,
    sfPanelTextDisabled,
    sfEditBoxTextNormal,
    sfEditBoxTextDisabled,
    sfEditBoxTextSelected,
    sfComboBoxItemNormal,
    sfComboBoxItemDisabled,
    sfComboBoxItemSelected,
    sfListItemTextNormal,
    sfListItemTextDisabled,
    sfListItemTextSelected,
    sfListItemTextHot,
    sfButtonTextNormal,
    sfButtonTextDisabled
};

// The style names; StartStyle is the platform style's name, taken on the
// first use of this unit once the application object exists.
extern QString StartStyle;
extern QString LightStyle;
extern QString DarkStyle;

// LightStyle := StartStyle, DarkStyle := Name.
void SetDarkStyleName(const QString& Name);
// Activates DarkStyle or LightStyle unless a style of that name (ignoring
// case) is already active.
void ApplyDarkMode(bool Dark);
// ApplyDarkMode(WindowsAppsUseDarkTheme()).
void ApplyWindowsColorMode();
// The style rule of the programs' main forms at start: the dark style is
// "Windows10 Dark"; ForceDark (the option "dark") switches it on, else
// [Config] DarkMode of the configuration file makes the style follow the
// desktop; otherwise the style stays.
void ApplyProgramStyle(bool ForceDark);
// True when the desktop asks for dark applications (see
// platform/DesktopTheme); false when that cannot be read.
bool WindowsAppsUseDarkTheme();
// The name of the active style.
QString ActiveStyleName();

// Default while the light (platform) style is active; else the dark style's
// colour of Element.
QColor StyleColor(TStyleColor Element, const QColor& Default);
QColor StyleFontColor(TStyleFont Element, const QColor& Default);
// A system colour in the active palette; a plain colour as it is.
QColor StyleSystemColor(TColor Color);
// A stored colour as QColor: system colours from the application's palette.
QColor ColorToQColor(TColor Color);
// 0 when equal, 255 when exactly one is a system colour, else the rounded
// root of the mean squared difference of red, green and blue (0 to 255).
int ColorDistance(TColor A, TColor B);
int ColorDistance(const QColor& A, const QColor& B);

// The contrast ratio of two colours as WCAG defines it (1 to 21).
double ContrastRatio(const QColor& A, const QColor& B);
// The colour the styles draw control outlines and separators in: at least
// 3:1 against the palette's window colour.
QColor ContrastOutline(const QPalette& Palette);
// The colour of a focused field's outline: the palette's highlight, made
// lighter on a dark window (darker on a light one) until it stands at least
// 3:1 against the window and the field.
QColor ContrastFocus(const QPalette& Palette);
// Wanted (a state's colour, green for yes, red for no) moved towards white
// on a dark Background, towards black on a light one, until text in it
// reads at Ratio against Background.
QColor ReadableColor(const QColor& Wanted, const QColor& Background, double Ratio = 4.5);
// Icon as it shows on a face of the colour Face: what it draws below 3:1
// against the face is moved towards white (a dark face) or black (a light
// one) until it reads, colours and transparency kept; a disabled icon stays
// as the style dims it.
QIcon ReadableIcon(const QIcon& Icon, const QColor& Face);
// The room the program's style keeps between a button's caption and each of
// its side edges, beside the frame, for a caption in that font.
int ButtonCaptionMargin(const QFontMetrics& Metrics);
