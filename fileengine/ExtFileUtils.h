#pragma once
// TFileData: one file to be copied, from a disk path or from a stream of a
// portable device.
#include "FileUtils.h"

#include <QString>

#include <cstdint>
#include <memory>

struct TFileStreamData {
    // The stream the data are read from; null for a file on disk.
    std::shared_ptr<TStream> FileStream;
    // The read size that suits the stream; 0 when it names none.
    std::uint32_t BufferSize = 0;
    void Reset();
};

struct TFileData {
    QString FileName; // without folder
    QString FullPath; // set by whoever builds the record from a device; empty for disk files
    TFileStreamData StreamData;
    std::int64_t FileSize = 0;
    std::uint32_t FileAttr = 0x20;
    TFileTimestamps TimeStamps;
    void Reset();
    // The creation time as a local date-time (FileTimeToLocalDateTimeDef).
    TDateTime CreationDateTime() const;
};

// Fills FileData from the file Path (a link: from its target); false
// (record reset, FileName set) when it does not exist.
bool GetFileData(const QString& Path, TFileData& FileData);
