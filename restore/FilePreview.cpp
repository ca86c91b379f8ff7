/*
 * Builds, formats and searches the lines of the restore preview. TDirPreview appends, for each
 * folder of a tree or each folder entry of a zip directory, a header line followed by its file
 * lines, raising the header's Count, FileCount and TotalSize as it goes. Lines is never cleared,
 * so successive calls add to one preview. The free functions format those lines, and pick and
 * search the rows a dialog shows.
 */
#include "FilePreview.h"

#include "BuConsts.h"
#include "EngineUtils.h"
#include "ExtSysUtils.h"
#include "FileAttributes.h"
#include "FileSearch.h"
#include "LangUtils.h"
#include "PathUtils.h"
#include "RestoreRun.h"
#include "TextFilter.h"
#include "XlFileUtils.h"
#include "ZipRead.h"

#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

QString slashed(const QString& Name)
{
    QString s = Name;
    s.replace(u'\\', u'/');
    return s;
}

// A time stamp at millisecond resolution, for sorting.
std::int64_t msOf(TDateTime Time)
{
    // Whole milliseconds, so floating-point noise cannot reorder equal times; 0.5 (noon) gives
    // 43200000.
    return std::llround(Time * 86400000.0);
}

} // namespace

// ---------------------------------------------------------------- lines

QList<int> VisiblePreviewRows(const TPreviewLines& Lines, int Mode)
{
    QList<int> rows;
    rows.reserve(Lines.size());
    for (int i = 0; i < Lines.size(); ++i) {
        const TPreviewLine& l = Lines[i];
        bool visible = true;
        // Both filtered modes hide excluded lines; pdNotEmpty also hides headers that count no
        // file lines. Headers start with '*', so they are never excluded.
        if (Mode != pdAll && l.IsExcluded())
            visible = false;
        else if (Mode == pdNotEmpty && l.IsHeader() && l.Count == 0)
            visible = false;
        if (visible)
            rows << i;
    }
    return rows;
}

QString PreviewSearchMask(const QString& Text)
{
    if (Text.contains(u'*') || Text.contains(u'?'))
        return Text;
    // "rep" becomes "*rep*"; a typed wildcard is taken as given.
    return u'*' + Text + u'*';
}

int FindPreviewRow(const TPreviewLines& Lines, const QList<int>& Rows, int From, const QString& Mask)
{
    // Letter case is ignored: both sides in lower case for the
    // case-sensitive mask matching of the file search.
    const QString mask = Mask.toLower();
    // Returns a position in Rows, not in Lines; a negative From starts at row 0.
    for (int r = std::max(From, 0); r < Rows.size(); ++r)
        if (FileSearch::MatchesMask(Lines[Rows[r]].Text.toLower(), mask))
            return r;
    return -1;
}

QString PreviewTimeText(const QDateTime& Time)
{
    return LocaleDateTimeText(Time);
}

QDateTime LocalDateTimeOf(TDateTime Time)
{
    const std::int64_t ms = msOf(Time);
    const std::int64_t day = 86400000;
    // Floor division keeps the time of day within one day. Example: 2.75 gives 237600000 ms, which
    // is 2 days and 64800000 ms, 18:00 on 1 January 1900.
    const std::int64_t days = ms >= 0 ? ms / day : -((-ms + day - 1) / day);
    const QDate d = QDate(1899, 12, 30).addDays(days);
    return QDateTime(d, QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms - days * day)));
}

QString PreviewFileLine(const QString& Name, const QDateTime& Time, std::int64_t Size)
{
    // The leading blank marks a file line, since it is neither '*' nor '#'.
    return u' ' + Name + u'|' + PreviewTimeText(Time) + u'|' + FormatFileSize(Size, true);
}

QString PreviewHeaderLine(const QString& Folder)
{
    return QStringLiteral("*./") + Folder;
}

QString PreviewCountText(int Files, std::int64_t Bytes)
{
    return GetCountText(Tr("No files"), Tr("1 file totaling %s"), Tr("%u files totaling %s"), Files,
        FormatFileSize(Bytes, true), true);
}

// ---------------------------------------------------------------- status

void IScanStatus::SetStatus(const QString&)
{
}
void IScanStatus::SetInfo(const QString&)
{
}
bool IScanStatus::Stopped()
{
    return false;
}
void IScanStatus::ProcessMessages()
{
}

// ---------------------------------------------------------------- directory preview

TDirPreview::TDirPreview(
    const TRestoreRun& Run, TTextFilter* Filter, const TBakRules& Rules, bool SubDirs, IScanStatus& Status)
    : FRun(Run)
    , FFilter(Filter)
    , FRules(Rules)
    , FSubDirs(SubDirs)
    , FStatus(Status)
{
}

void TDirPreview::PreviewFolder(const QString& Base, const QString& Sub)
{
    const QString folder = SetDirName(Base) + Sub;
    // A folder that is a reparse point gets no header and is not scanned.
    if (IsReparsePointXL(folder))
        return;
    FStatus.SetStatus(folder);
    FStatus.SetInfo(Tr("Found: ") + TryFormat(Tr("%u files"), { static_cast<int>(Lines.size()) }));
    const int header = static_cast<int>(Lines.size());
    Lines << TPreviewLine { PreviewHeaderLine(Sub.isEmpty() ? QString() : SetDirName(Sub)), 0 };

    const QString dir = SetDirName(folder);
    TFileCopyList found;
    QStringList subFolders;
    TSearchRec rec;
    for (int r = FindFirstXL(dir + QStringLiteral("*.*"), FileAttributes::faAnyFile, rec); r == 0;
         r = FileSearch::FindNext(rec)) {
        if (rec.Name == QLatin1String(".") || rec.Name == QLatin1String(".."))
            continue;
        if (rec.Attr & FileAttributes::faDirectory) {
            // Sub-folders wait until this folder's file lines are written, so each header, kept by
            // index for its Count, is directly followed by its own files.
            subFolders << rec.Name;
            continue;
        }
        // A link to a folder is no file (and never entered).
        if ((rec.Attr & FileAttributes::faReparsePoint) && DirectoryExistsXL(dir + rec.Name))
            continue;
        // The filter sees the name the file is restored under, as the
        // restore itself does.
        QString key = FRun.RestoredFileName(rec.Name);
        if (FFilter && !FFilter->MatchesFilter(key))
            continue;
        TDateTime time = 0;
        FileTimeToLocalDateTime(rec.LastWriteTime, time);
        auto info = std::make_unique<TFileCopyInfo>(rec.Name, time, rec.Size);
        // Mode 2 leaves the choice, the suffix removal and newest-wins to Offer. Otherwise mode 1
        // drops names matching the mask. A second file restoring to a known name only lends its
        // time and size, and only when strictly newer; the Source kept is the first one.
        if (FRules.Mode == bmInclude) {
            FRules.Offer(found, key, std::move(info));
        } else if (FRules.Mode != bmExclude || !MatchesBakMask(key, FRules.Mask)) {
            const int i = found.IndexOf(key);
            if (i < 0) {
                found.Add(key, std::move(info));
            } else if (time > found.Info(i).FTimeStamp) {
                found.Info(i).FTimeStamp = time;
                found.Info(i).FSize = rec.Size;
            }
        }
        FStatus.ProcessMessages();
    }
    FileSearch::FindClose(rec);

    QList<int> order;
    for (int i = 0; i < found.Count(); ++i)
        order << i;
    if (FRules.Mode == bmInclude)
        std::stable_sort(order.begin(), order.end(),
            [&](int a, int b) { return msOf(found.Info(a).FTimeStamp) > msOf(found.Info(b).FTimeStamp); });
    for (int i : order) {
        const TFileCopyInfo& info = found.Info(i);
        Lines << TPreviewLine { PreviewFileLine(
            found.Name(i), LocalDateTimeOf(info.FTimeStamp), info.FSize) };
        ++FileCount;
        ++Lines[header].Count;
        TotalSize += info.FSize;
    }

    if (FStatus.Stopped() || !FSubDirs)
        return;
    // Depth-first, in finding order, each path relative to Base, until the user stops.
    for (const QString& name : std::as_const(subFolders)) {
        if (FStatus.Stopped())
            break;
        PreviewFolder(Base, Sub.isEmpty() ? name : SetDirName(Sub) + name);
    }
}

void TDirPreview::PreviewZip(const QString& Archive, const QString& Inner)
{
    TZipRead zip(Archive, nullptr, QByteArray(), 0, RestoreBufferSize);
    zip.ReadDirectory();
    // A folder inside the archive: only the entries below it.
    const QString inner = Inner.isEmpty() ? QString() : SetDirName(slashed(Inner));
    int header = -1;
    const int count = static_cast<int>(zip.Directory().size());
    for (int i = 0; i < count; ++i) {
        const TPkHeader& h = *zip.Directory()[i].second;
        const QString name = slashed(zip.Filename(i));
        // Each folder entry opens a header that counts the file entries after it; files before any
        // folder entry reach only the totals.
        if (h.IsDir) {
            header = static_cast<int>(Lines.size());
            Lines << TPreviewLine { PreviewHeaderLine(SetDirName(name)), 0 };
            continue;
        }
        const QString file = name.mid(name.lastIndexOf(u'/') + 1);
        // The filter sees the entry's bare file name, not a restored one.
        if (FFilter && !FFilter->MatchesFilter(file))
            continue;
        // Inner limits only file entries, by a case-insensitive prefix; folder entries keep their
        // headers.
        if (!inner.isEmpty() && !name.startsWith(inner, Qt::CaseInsensitive))
            continue;
        Lines << TPreviewLine { PreviewFileLine(
            file, LocalDateTimeOf(FileDateToDateTimeDef(h.TimeStamp)), h.USize) };
        if (header >= 0)
            ++Lines[header].Count;
        ++FileCount;
        TotalSize += h.USize;
        FStatus.ProcessMessages();
    }
}
