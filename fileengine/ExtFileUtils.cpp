#include "ExtFileUtils.h"

#include "FileAttributes.h"
#include "XlFileUtils.h"

void TFileStreamData::Reset()
{
    FileStream.reset();
    BufferSize = 0;
}

void TFileData::Reset()
{
    FileName.clear();
    FullPath.clear();
    FileSize = 0;
    FileAttr = FileAttributes::faArchive;
    TimeStamps.Reset();
    StreamData.Reset();
}

bool GetFileData(const QString& Path, TFileData& FileData)
{
    FileData.Reset();
    FileData.FileName = Path.mid(Path.lastIndexOf(u'/') + 1);
    TSearchRec sr;
    if (FindFirstXL(Path, static_cast<int>(FileAttributes::faAnyFile), sr) != 0)
        return false;
    FileData.TimeStamps = GetFindDataTimestamps(sr);
    FileData.FileSize = sr.Size;
    FileData.FileAttr = static_cast<std::uint32_t>(sr.Attr);
    FileSearch::FindClose(sr);
    return true;
}
