#pragma once
// The restore program's flat list of archives, folders and files: one entry
// per line of its views, each with its kind, where it is read from and where
// it goes, its time stamp, sizes and flags, and whether the user selected
// it. The list owns its records. Reading an entry by an index out of range
// never fails: it yields NoItem, the record that stands for no entry.
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

// Days since 30 December 1899 with the time of day as fraction (local time).
using TDateTime = double;

enum TFileType : std::uint8_t {
    ftRoot, // the folder or archive folder the list was built from
    ftZipName, // a zip archive; its files follow it
    ftDir, // a folder; its files follow it
    ftFile,
    ftZipFile, // accepted when an entry is created: stored as ftFile with FromZip
    ftDirUp,
    ftEmpty, // a folder or archive that turned out to hold no files
    ftTarget,
    ftLink, // counts as a file
    ftSubRoot, // a sub-folder reached before any file was found
    ftError, // an error line: the entry's string is the message
    ftNone // no entry
};

bool IsFileType(TFileType AType);
bool IsDirType(TFileType AType, bool IncludeEmpty);

using TIndexArray = std::vector<int>;

// The current local time as a TDateTime (the platform layer's, TaskTime).
TDateTime NowDateTime();

class TFileTransferInfo {
public:
    TFileTransferInfo(TFileType AType, const QString& ASource, const QString& ADest, TDateTime ATmSt,
        int AAttr, int AIndex, std::int64_t AUSize, std::int64_t AFSize, bool AComp, bool AZip, bool AEnc,
        bool ASel);
    TFileTransferInfo(TFileType AType, const QString& ASource, const QString& ADest, TDateTime ATmSt,
        std::int64_t AFSize, int AAttr);
    static std::unique_ptr<TFileTransferInfo> CreateAndSelect(
        TFileType AType, const QString& ASource, const QString& ADest, TDateTime ATmSt, int AAttr);
    static std::unique_ptr<TFileTransferInfo> CreateAndSelect(TFileType AType, const QString& ASource,
        const QString& ADest, TDateTime ATmSt, int AAttr, bool AComp);

    TFileType FType = ftNone;
    bool IsSelected = false;
    bool Compressed = false;
    bool ZipCompressed = false;
    bool Encrypted = false;
    bool FromZip = false;
    QString FName; // the file-name part of FDest
    QString FSource;
    QString FDest;
    TDateTime FTimeStamp = 0;
    int DirIndex = 0;
    // An archive entry that will be refused: the engine error code (eaZip
    // and the reason, see TPkHeader::ErrCode); 0 for any other entry.
    int ErrCode = 0;
    int FAttr = 0;
    std::int64_t USize = 0;
    std::int64_t FSize = 0;
};

class TFileTransferList {
public:
    TFileTransferList();
    ~TFileTransferList();
    TFileTransferList(const TFileTransferList&) = delete;
    TFileTransferList& operator=(const TFileTransferList&) = delete;

    int Count() const { return static_cast<int>(FItems.size()); }
    // The display name of entry Index; '' out of range.
    QString Strings(int Index) const;
    void SetStrings(int Index, const QString& S);
    // The first entry whose display name equals S, letter case ignored; -1.
    int IndexOf(const QString& S) const;

    void Clear();

    int AddItem(const QString& AName, TFileType AType, const QString& ASource, const QString& ADest,
        TDateTime ATmSt, int AAttr, int AIndex, std::int64_t AUSize, std::int64_t AFSize, bool AComp,
        bool AZip, bool AEnc, bool ASel);
    int AddItem(const QString& AName, TFileType AType, const QString& ASource, const QString& ADest,
        TDateTime ATmSt, int AAttr);
    // Without destination (and so without FName).
    int AddItem(const QString& AName, TFileType AType, const QString& ASource, TDateTime ATmSt,
        std::int64_t AFSize, int AAttr);
    int AddError(const QString& AMsg);
    int AddAndSelectItem(const QString& AName, TFileType AType, const QString& ASource, const QString& ADest,
        TDateTime ATmSt, int AAttr);
    int AddAndSelectItem(const QString& AName, TFileType AType, const QString& ASource, const QString& ADest,
        TDateTime ATmSt, int AAttr, bool AComp);

    // Keeps the newest version: only a strictly later ATmSt replaces the
    // source, time, attributes, index, sizes and storage flags.
    void UpdateItem(int FIndex, const QString& ASource, TDateTime ATmSt, int AAttr, int AIndex,
        std::int64_t AUSize, std::int64_t AFSize, bool AComp, bool AZip, bool AEnc);
    void SetError(int FIndex, const QString& AMsg);
    // No range check: an index out of range raises std::out_of_range.
    void UpdateIndex(int FIndex, int AIndex);

    int IndexOfDestFile(const QString& FileName) const;
    // Searches below MaxCount (below Count when MaxCount is negative).
    int IndexOfSourceFile(const QString& FileName, int MaxCount) const;

    // Oldest first, at millisecond resolution.
    void SortByDate();
    // Largest first.
    void SortBySize();

    void RemoveEntry(int Index);

    // NoItem for an index out of range or an entry without record.
    TFileTransferInfo* FileTransferInfo(int Index) const;
    TFileType FileType(int Index) const;
    void SetFileType(int Index, TFileType ft);
    bool Selected(int Index) const;
    void SetSelected(int Index, bool sel);

private:
    int Append(const QString& AName, std::unique_ptr<TFileTransferInfo> Info);
    TFileTransferInfo* Record(int Index) const;

    std::vector<std::pair<QString, std::unique_ptr<TFileTransferInfo>>> FItems;
    std::unique_ptr<TFileTransferInfo> NoItem;
};
