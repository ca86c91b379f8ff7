#pragma once
// What LvDevices' window decides without widgets: the picture of a file's
// content type, the order of the file list's columns, the texts of its
// cells, and the desktop launcher that runs a device task unattended.
#include "PortableDevices.h"

#include <QString>

#include <cstdint>

using TDateTime = double;

// The file list's columns.
enum TFileColumn { fcName, fcDate, fcSize };
// The sort state of the file list: the column in bits 0-3, descending in bit
// 4. It starts at 0: by name, ascending.
constexpr int SortColumnMask = 0x0F;
constexpr int SortDescending = 0x10;

// The picture of a content type in the file list's image list; -1 for the
// types that have none (0 and 1 are the header's sort marks).
int ContentTypeImage(PortableDevices::TContentType Type);
// How the texts of two cells of Column compare, ascending: names without
// regard to case in the user's locale, dates and sizes by the values their
// texts read back as (an unreadable text counts as 0). -1, 0 or 1.
int CompareFileColumns(int Column, const QString& A, const QString& B);
// The sort state after a click on Column's header: the same column turns
// round; another sorts names ascending, dates and sizes descending.
int NextSortState(int State, int Column);
// A device time as every date and time of the suite shows (LocaleDateTimeText),
// without a change of time zone.
QString DeviceTimeText(TDateTime Time);
// Text with Insert put in at Pos; at the end when Pos is 0 (no caret was
// remembered) or beyond the text.
QString InsertAtCaret(const QString& Text, const QString& Insert, int Pos);

// The desktop launcher of a task file: "Lv-WpdSv-" + the file's name
// without folder and extension, in the desktop folder.
QString DeviceShortcutName(const QString& TaskFile);
// Writes the launcher Link that starts this program with TaskFile and
// "-f" in the task's folder; 0 or a negative HRESULT-style code.
int CreateDeviceShortcut(const QString& Link, const QString& TaskFile);
