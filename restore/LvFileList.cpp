/*
 * Holds a file transfer list: named records of type, source, destination, time, sizes and unpack
 * flags, kept in list order and owned by the list. Accessors by index ignore a bad index, reading
 * null, ftNone, false, an empty string or the shared placeholder NoItem; UpdateIndex alone throws
 * instead. NoItem also stands in for null records when sorting. Name and path lookups compare
 * case-insensitively and return the first match.
 */
#include "LvFileList.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// The part after the last path delimiter or drive colon.
QString fileNamePart(const QString& Path)
{
    // Example: "C:x.txt" gives "x.txt"; with no delimiter the index is -1 and the whole path is
    // kept.
    const int p = std::max(Path.lastIndexOf(u'/'), std::max(Path.lastIndexOf(u'\\'), Path.lastIndexOf(u':')));
    return Path.mid(p + 1);
}

bool sameText(const QString& A, const QString& B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

std::int64_t millisecondsOf(TDateTime T)
{
    // Rounded to whole milliseconds so that sorting is not swayed by floating-point noise.
    return std::llround(T * 86400000.0);
}

} // namespace

bool IsFileType(TFileType AType)
{
    return AType == ftFile || AType == ftLink;
}

bool IsDirType(TFileType AType, bool IncludeEmpty)
{
    return AType == ftDir || (IncludeEmpty && AType == ftEmpty);
}

TFileTransferInfo::TFileTransferInfo(TFileType AType, const QString& ASource, const QString& ADest,
    TDateTime ATmSt, int AAttr, int AIndex, std::int64_t AUSize, std::int64_t AFSize, bool AComp, bool AZip,
    bool AEnc, bool ASel)
    : FType(AType == ftZipFile ? ftFile : AType)
    , IsSelected(ASel)
    , Compressed(AComp)
    , ZipCompressed(AZip)
    , Encrypted(AEnc)
    , FromZip(AType == ftZipFile)
    , FName(fileNamePart(ADest))
    , FSource(ASource)
    , FDest(ADest)
    , FTimeStamp(ATmSt)
    , DirIndex(AIndex)
    , FAttr(AAttr)
    , USize(AUSize)
    , FSize(AFSize)
{
}

TFileTransferInfo::TFileTransferInfo(TFileType AType, const QString& ASource, const QString& ADest,
    TDateTime ATmSt, std::int64_t AFSize, int AAttr)
    : TFileTransferInfo(AType, ASource, ADest, ATmSt, AAttr, 0, 0, AFSize, false, false, false, false)
{
}

std::unique_ptr<TFileTransferInfo> TFileTransferInfo::CreateAndSelect(
    TFileType AType, const QString& ASource, const QString& ADest, TDateTime ATmSt, int AAttr)
{
    // Selected entries with both sizes and the index 0.
    return std::make_unique<TFileTransferInfo>(
        AType, ASource, ADest, ATmSt, AAttr, 0, 0, 0, false, false, false, true);
}

std::unique_ptr<TFileTransferInfo> TFileTransferInfo::CreateAndSelect(
    TFileType AType, const QString& ASource, const QString& ADest, TDateTime ATmSt, int AAttr, bool AComp)
{
    return std::make_unique<TFileTransferInfo>(
        AType, ASource, ADest, ATmSt, AAttr, 0, 0, 0, AComp, false, false, true);
}

TFileTransferList::TFileTransferList()
    : NoItem(std::make_unique<TFileTransferInfo>(
        ftNone, QString(), QString(), NowDateTime(), 0, 0, 0, 0, false, false, false, false))
{
}

TFileTransferList::~TFileTransferList() = default;

QString TFileTransferList::Strings(int Index) const
{
    return Index >= 0 && Index < Count() ? FItems[Index].first : QString();
}

void TFileTransferList::SetStrings(int Index, const QString& S)
{
    if (Index >= 0 && Index < Count())
        FItems[Index].first = S;
}

int TFileTransferList::IndexOf(const QString& S) const
{
    // Linear and case-insensitive: the first name equal but for letter case wins.
    for (int i = 0; i < Count(); ++i)
        if (sameText(FItems[i].first, S))
            return i;
    return -1;
}

void TFileTransferList::Clear()
{
    FItems.clear();
}

int TFileTransferList::Append(const QString& AName, std::unique_ptr<TFileTransferInfo> Info)
{
    FItems.emplace_back(AName, std::move(Info));
    return Count() - 1;
}

int TFileTransferList::AddItem(const QString& AName, TFileType AType, const QString& ASource,
    const QString& ADest, TDateTime ATmSt, int AAttr, int AIndex, std::int64_t AUSize, std::int64_t AFSize,
    bool AComp, bool AZip, bool AEnc, bool ASel)
{
    return Append(AName,
        std::make_unique<TFileTransferInfo>(
            AType, ASource, ADest, ATmSt, AAttr, AIndex, AUSize, AFSize, AComp, AZip, AEnc, ASel));
}

int TFileTransferList::AddItem(const QString& AName, TFileType AType, const QString& ASource,
    const QString& ADest, TDateTime ATmSt, int AAttr)
{
    return AddItem(AName, AType, ASource, ADest, ATmSt, AAttr, 0, 0, 0, false, false, false, false);
}

int TFileTransferList::AddItem(const QString& AName, TFileType AType, const QString& ASource, TDateTime ATmSt,
    std::int64_t AFSize, int AAttr)
{
    // No destination, so the entry's FName is empty.
    return Append(
        AName, std::make_unique<TFileTransferInfo>(AType, ASource, QString(), ATmSt, AFSize, AAttr));
}

int TFileTransferList::AddError(const QString& AMsg)
{
    // An error entry carries its message as its name, with no paths and time 0.
    return AddItem(AMsg, ftError, QString(), QString(), 0, 0);
}

int TFileTransferList::AddAndSelectItem(const QString& AName, TFileType AType, const QString& ASource,
    const QString& ADest, TDateTime ATmSt, int AAttr)
{
    return Append(AName, TFileTransferInfo::CreateAndSelect(AType, ASource, ADest, ATmSt, AAttr));
}

int TFileTransferList::AddAndSelectItem(const QString& AName, TFileType AType, const QString& ASource,
    const QString& ADest, TDateTime ATmSt, int AAttr, bool AComp)
{
    return Append(AName, TFileTransferInfo::CreateAndSelect(AType, ASource, ADest, ATmSt, AAttr, AComp));
}

void TFileTransferList::UpdateItem(int FIndex, const QString& ASource, TDateTime ATmSt, int AAttr, int AIndex,
    std::int64_t AUSize, std::int64_t AFSize, bool AComp, bool AZip, bool AEnc)
{
    // A negative index passes this test but finds no record below. Only a strictly newer time
    // replaces the source, time, attributes, index, sizes and flags; an equal or older one changes
    // nothing. Type, destination and selection are never touched.
    if (FIndex >= Count())
        return;
    TFileTransferInfo* e = Record(FIndex);
    if (!e || !(ATmSt > e->FTimeStamp))
        return;
    e->FSource = ASource;
    e->FTimeStamp = ATmSt;
    e->FAttr = AAttr;
    e->DirIndex = AIndex;
    e->USize = AUSize;
    e->FSize = AFSize;
    e->Compressed = AComp;
    e->ZipCompressed = AZip;
    e->Encrypted = AEnc;
}

void TFileTransferList::SetError(int FIndex, const QString& AMsg)
{
    if (FIndex >= Count() || FIndex < 0)
        return;
    if (TFileTransferInfo* e = Record(FIndex))
        e->FType = ftError;
    // The message replaces the name even when the entry has no record.
    FItems[FIndex].first = AMsg;
}

void TFileTransferList::UpdateIndex(int FIndex, int AIndex)
{
    // Unlike the other index setters, a bad index here throws instead of being ignored.
    if (FIndex < 0 || FIndex >= Count())
        throw std::out_of_range("List index out of bounds");
    if (TFileTransferInfo* e = Record(FIndex))
        e->DirIndex = AIndex;
}

int TFileTransferList::IndexOfDestFile(const QString& FileName) const
{
    // A missing record compares as NoItem, whose destination is empty.
    for (int i = 0; i < Count(); ++i)
        if (sameText(FileTransferInfo(i)->FDest, FileName))
            return i;
    return -1;
}

int TFileTransferList::IndexOfSourceFile(const QString& FileName, int MaxCount) const
{
    // MaxCount below 0 searches the whole list; otherwise only the first MaxCount entries, and
    // indices past the end read as NoItem.
    const int n = MaxCount < 0 ? Count() : MaxCount;
    for (int i = 0; i < n; ++i)
        if (sameText(FileTransferInfo(i)->FSource, FileName))
            return i;
    return -1;
}

void TFileTransferList::SortByDate()
{
    // Oldest first, stable for equal millisecond times; null records sort by NoItem's time.
    std::stable_sort(FItems.begin(), FItems.end(), [this](const auto& a, const auto& b) {
        const TFileTransferInfo* x = a.second ? a.second.get() : NoItem.get();
        const TFileTransferInfo* y = b.second ? b.second.get() : NoItem.get();
        return millisecondsOf(x->FTimeStamp) < millisecondsOf(y->FTimeStamp);
    });
}

void TFileTransferList::SortBySize()
{
    std::stable_sort(FItems.begin(), FItems.end(), [this](const auto& a, const auto& b) {
        const TFileTransferInfo* x = a.second ? a.second.get() : NoItem.get();
        const TFileTransferInfo* y = b.second ? b.second.get() : NoItem.get();
        // Largest FSize first (not USize); equal sizes keep their order.
        return x->FSize > y->FSize;
    });
}

void TFileTransferList::RemoveEntry(int Index)
{
    if (Index >= 0 && Index < Count())
        FItems.erase(FItems.begin() + Index);
}

TFileTransferInfo* TFileTransferList::Record(int Index) const
{
    if (Index < 0 || Index >= Count())
        return nullptr;
    return FItems[Index].second.get();
}

TFileTransferInfo* TFileTransferList::FileTransferInfo(int Index) const
{
    TFileTransferInfo* e = Record(Index);
    // Never null: a bad index or missing record yields NoItem.
    return e ? e : NoItem.get();
}

TFileType TFileTransferList::FileType(int Index) const
{
    const TFileTransferInfo* e = Record(Index);
    return e ? e->FType : ftNone;
}

void TFileTransferList::SetFileType(int Index, TFileType ft)
{
    if (TFileTransferInfo* e = Record(Index))
        e->FType = ft;
}

bool TFileTransferList::Selected(int Index) const
{
    const TFileTransferInfo* e = Record(Index);
    return e ? e->IsSelected : false;
}

void TFileTransferList::SetSelected(int Index, bool sel)
{
    if (TFileTransferInfo* e = Record(Index))
        e->IsSelected = sel;
}
