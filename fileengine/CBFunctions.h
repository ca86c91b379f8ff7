#pragma once
// Action codes and callback types through which the file engine reports
// progress and asks its owner whether to go on.
#include <QString>

#include <cstdint>
#include <functional>

// Phases a progress event reports; the ordinals are part of the interface.
enum TFileAction {
    acNone,
    acCopy,
    acCompress,
    acUnCompress,
    acEncrypt,
    acDecrypt,
    acVerify,
    acZipVerify,
    acAddVerify,
    acFtpWrite,
    acFtpRead,
    acScan,
    acZipCopy,
    acSegmentCopy,
    acPrepare
};

// ACount < 0 announces the total of the phase that follows (its absolute
// value); ACount >= 0 is the number of bytes done since the phase started.
using TFileProgressEvent = std::function<void(TFileAction AAction, std::int64_t ACount, bool ASpeedLimit)>;
// Polled once per block; true asks the running operation to stop.
using TStatusEvent = std::function<bool()>;
// Asked while the zip reader waits for its extraction; true stops waiting.
using TTimeOutEvent = std::function<bool()>;
// Reports each entry of a zip directory as it is read: index and name.
using TGetNumStrProc = std::function<void(int Value, const QString& s)>;
