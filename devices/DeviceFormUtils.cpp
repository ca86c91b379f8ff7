/*
 * Makes the device window's choices without widgets: the image index of a content type, how two
 * cell texts compare in a file-list column, the next sort state after a header click, the text of
 * a device time, where a placeholder goes in the destination text, and the name and writing of a
 * task's desktop launcher.
 */
#include "DeviceFormUtils.h"

#include "BuConsts.h"
#include "EngineUtils.h"
#include "FileNames.h"
#include "InitProg.h"
#include "LangUtils.h"
#include "LvUtils.h"
#include "PathUtils.h"
#include "TaskTime.h"
#include "WinShell.h"

#include <QCollator>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

using namespace PortableDevices;

// The indices run 3 to 17 in the order of the cases below; contentIcon in DeviceMain.cpp keeps its
// icon names in that same order.
int ContentTypeImage(TContentType Type)
{
    switch (Type) {
    case ctDocument:
        return 3;
    case ctGenericMessage:
        return 4;
    case ctMemo:
        return 5;
    case ctTypeCertificate:
        return 6;
    case ctContact:
        return 7;
    case ctImage:
        return 8;
    case ctAudio:
        return 9;
    case ctVideo:
        return 10;
    case ctTelevision:
        return 11;
    case ctPlayList:
        return 12;
    case ctEmail:
        return 13;
    case ctProgram:
        return 14;
    case ctGenericFile:
        return 15;
    case ctCalendar:
        return 16;
    case ctMediaCast:
        return 17;
    default:
        return -1;
    }
}

int CompareFileColumns(int Column, const QString& A, const QString& B)
{
    switch (Column) {
    case fcDate:
        return CompareDateStrings(A, B);
    case fcSize: {
        // An unreadable size counts as 0, so such cells sort together with empty files, before
        // every larger size.
        std::int64_t a = 0, b = 0;
        if (!TryStrToSize(A, a))
            a = 0;
        if (!TryStrToSize(B, b))
            b = 0;
        return a < b ? -1 : a > b ? 1 : 0;
    }
    default: {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        const int r = c.compare(A, B);
        // QCollator may return any negative or positive number; it is reduced to -1, 0 or 1 here.
        return r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    }
}

int NextSortState(int State, int Column)
{
    // Example: state 0x11 (date, descending) and a click on the date gives 0x11 ^ 0x10 = 0x01,
    // date ascending; a click on the size from 0x01 gives 2 | 0x10 = 0x12.
    if ((State & SortColumnMask) == Column)
        return State ^ SortDescending;
    return Column == fcName ? Column : Column | SortDescending;
}

QString DeviceTimeText(TDateTime Time)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    DecodeDateTime(Time, y, mo, d, h, mi, s);
    const QDateTime t(QDate(y, mo, d), QTime(h, mi, s));
    return LocaleDateTimeText(t);
}

QString InsertAtCaret(const QString& Text, const QString& Insert, int Pos)
{
    if (Pos <= 0 || Pos > Text.size())
        return Text + Insert;
    // Example: Text "ab/cd", Insert "{x}", Pos 3 gives "ab/{x}cd".
    return Text.left(Pos) + Insert + Text.mid(Pos);
}

QString DeviceShortcutName(const QString& TaskFile)
{
    // completeBaseName drops the folder and only the last extension: "a.b.wpj" becomes
    // "Lv-WpdSv-a.b.desktop".
    return SetDirName(GetShellFolder(CSIDL_DESKTOPDIRECTORY)) + QStringLiteral("Lv-WpdSv-")
        + QFileInfo(TaskFile).completeBaseName() + QStringLiteral(".desktop");
}

int CreateDeviceShortcut(const QString& Link, const QString& TaskFile)
{
    // A desktop without its folder yet gets it, as the desktop would make
    // it; when that fails, the write says why.
    MakeDirPath(QFileInfo(Link).path());
    QString quoted = TaskFile;
    // A quote inside the task path is doubled so the path stays one quoted argument.
    quoted.replace(u'"', QStringLiteral("\"\""));
    const QString name = QFileInfo(TaskFile).completeBaseName();
    // The icon the suite installs for the program, found by name.
    return CreateShortcutEx(Link, PrgPath + PrgName, QStringLiteral("lorvansafe-lvdevices"),
        u'"' + quoted + QStringLiteral("\" -f"), QFileInfo(TaskFile).path(), Tr("Device backup: ") + name, 4,
        false);
}
