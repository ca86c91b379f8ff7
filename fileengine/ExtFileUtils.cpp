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

TDateTime TFileData::CreationDateTime() const
{
    return FileTimeToLocalDateTimeDef(TimeStamps.CreationTime);
}

bool GetFileData(const QString& Path, TFileData& FileData)
{
    FileData.Reset();
    FileData.FileName = Path.mid(Path.lastIndexOf(u'/') + 1);
    // The name itself, never a pattern: '*' and '?' are ordinary characters
    // of Linux names. Through a link: its target's data are what a copy reads.
    FileSearch::TFileStatus st;
    if (FileSearch::StatFile(ExtendedPath(Path), true, st) != 0)
        return false;
    FileData.TimeStamps.Valid = true;
    FileData.TimeStamps.CreationTime = st.CreationTime;
    FileData.TimeStamps.LastAccessTime = st.LastAccessTime;
    FileData.TimeStamps.LastWriteTime = st.LastWriteTime;
    FileData.FileSize = st.Size;
    FileData.FileAttr = st.Attr;
    return true;
}
