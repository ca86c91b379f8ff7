#pragma once
// The lines of the selection preview and the directory preview that builds
// them. A preview line starts with its kind: "*" a folder header ("./" and
// the folder's path relative to the base, with the number of file lines that
// follow it), "#" an excluded file, any other character (the builders write
// a blank) a file; name, date and size of a file are separated by "|". The
// preview reads folders and archive directories only; it changes nothing.
#include "DirRestore.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <initializer_list>

class TRestoreRun;
class TTextFilter;

struct TPreviewLine {
    QString Text;
    // Header lines: the number of file lines up to the next header.
    int Count = 0;

    bool IsHeader() const { return Text.startsWith(u'*'); }
    bool IsExcluded() const { return Text.startsWith(u'#'); }
    bool operator==(const TPreviewLine&) const = default;
};
using TPreviewLines = QList<TPreviewLine>;

enum TPreviewOption { poExclude, poNotEmpty, poNoDirSel, poShowCrTm };

class TPreviewOptions {
public:
    TPreviewOptions() = default;
    TPreviewOptions(std::initializer_list<TPreviewOption> Options)
    {
        for (TPreviewOption o : Options)
            FBits |= 1u << o;
    }
    bool contains(TPreviewOption Option) const { return (FBits & (1u << Option)) != 0; }

private:
    unsigned FBits = 0;
};

// Which lines the dialog shows: 0 all, 1 all but excluded files, 2 like 1
// without the headers of empty folders.
enum TPreviewDirMode { pdAll, pdSelected, pdNotEmpty };

// The line numbers visible in Mode, in order.
QList<int> VisiblePreviewRows(const TPreviewLines& Lines, int Mode);
// The search pattern for a typed text: "*" + text + "*" unless it holds a
// wildcard already.
QString PreviewSearchMask(const QString& Text);
// The first row from From on whose whole line matches Mask (letter case
// ignored); -1 when none does.
int FindPreviewRow(const TPreviewLines& Lines, const QList<int>& Rows, int From, const QString& Mask);

// The locale's short date and long time of a moment (the "c" format).
QString PreviewTimeText(const QDateTime& Time);
// TDateTime (days since 30 December 1899, local time) as a QDateTime.
QDateTime LocalDateTimeOf(TDateTime Time);
// The file line of a file.
QString PreviewFileLine(const QString& Name, const QDateTime& Time, std::int64_t Size);
QString PreviewHeaderLine(const QString& Folder);

// What a scan needs from its status window.
class IScanStatus {
public:
    virtual ~IScanStatus() = default;
    // The first and the second line.
    virtual void SetStatus(const QString& Text);
    virtual void SetInfo(const QString& Text);
    // The user pressed Cancel.
    virtual bool Stopped();
    virtual void ProcessMessages();
};

// The preview of a directory run: the files a whole-directory restore would
// take, by the run's unpack options, filter and security-copy rules.
class TDirPreview {
public:
    // Filter may be null: every name passes. SubDirs: "Include subdirectories".
    TDirPreview(const TRestoreRun& Run, TTextFilter* Filter, const TBakRules& Rules, bool SubDirs,
        IScanStatus& Status);

    // The lines of Base + Sub and, with SubDirs, of its sub-folders.
    void PreviewFolder(const QString& Base, const QString& Sub);
    // The lines of the archive's entries below Inner ('' all); raises
    // EZipError when the directory cannot be read.
    void PreviewZip(const QString& Archive, const QString& Inner);

    TPreviewLines Lines;
    int FileCount = 0;
    std::int64_t TotalSize = 0;

private:
    const TRestoreRun& FRun;
    TTextFilter* FFilter;
    TBakRules FRules;
    bool FSubDirs;
    IScanStatus& FStatus;
};

// The hint of the preview: "No files", "1 file totaling %s" or "%u files
// totaling %s".
QString PreviewCountText(int Files, std::int64_t Bytes);
