#pragma once
// The icons of the suite's buttons. A button shows the desktop icon theme's
// icon of a name where the theme has one that can be seen on the active
// palette; otherwise the suite's own icon of that name: a small SVG compiled
// into the programs, drawn in the palette's button text colour, so it reads
// in the light and the dark style alike. A bare desktop without any icon
// theme, a theme whose SVG icons this Qt cannot draw, and a dark grey theme
// icon on the dark style all end with the suite's own icon.
//
// The choice is made whenever the icon is drawn: a style switched after the
// buttons were made is followed.
#include <QColor>
#include <QIcon>
#include <QStringList>

class QToolButton;
class QWidget;

// The icon called Name in the freedesktop icon naming scheme (or in the
// suite's own set). Null only for a name the suite has no icon of its own
// for and the theme has none.
QIcon SuiteIcon(const QString& Name);
// A button that shows only the icon called Icon and tells in its tooltip
// Hint what it does; Name is its object name.
QToolButton* NewIconButton(QWidget* Parent, const char* Name, const char* Icon, const QString& Hint);
// The names the suite has its own icons for, sorted.
QStringList SuiteIconNames();
// The share of what Icon draws at Size pixels that differs clearly from Face
// (0 for an icon that draws nothing); a theme icon is used from 0.25 on.
double IconContrast(const QIcon& Icon, const QColor& Face, int Size = 16);
