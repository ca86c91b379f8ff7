#pragma once
// The commit layer's process-wide switches as tests set them: each scope
// puts its switch back when it goes, also when an assertion ends the test
// early, since the suite's next test runs in the same process.
#include "SafeFile.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

// Files are made as Link says while the object lives.
class TUnnamedLinkScope {
public:
    explicit TUnnamedLinkScope(SafeFile::TUnnamedLink Link) { SafeFile::SetUnnamedLink(Link); }
    ~TUnnamedLinkScope() { SafeFile::SetUnnamedLink(SafeFile::ulProbe); }
    TUnnamedLinkScope(const TUnnamedLinkScope&) = delete;
    TUnnamedLinkScope& operator=(const TUnnamedLinkScope&) = delete;
};

// While the object lives, folders fold case and have neither the
// no-replace rename nor hard links, as on a FAT stick.
class TCaseFoldingScope {
public:
    TCaseFoldingScope() { SafeFile::SimulateCaseFolding(true); }
    ~TCaseFoldingScope() { SafeFile::SimulateCaseFolding(false); }
    TCaseFoldingScope(const TCaseFoldingScope&) = delete;
    TCaseFoldingScope& operator=(const TCaseFoldingScope&) = delete;

private:
    TUnnamedLinkScope FRefused { SafeFile::ulRefused };
};

// Every way the commit layer makes files, for tables of cases.
struct TUnnamedLinkCase {
    SafeFile::TUnnamedLink Link;
    const char* What;
};
inline constexpr TUnnamedLinkCase UnnamedLinkCases[] = {
    { SafeFile::ulProbe, "no name, found out by the first file" },
    { SafeFile::ulProcFd, "no name, linked through /proc" },
    { SafeFile::ulRefused, "a hidden name" },
};

// While the object lives, Probe runs in commits without an atomic
// no-replace rename between the look at the target and the rename.
class TCommitProbeScope {
public:
    explicit TCommitProbeScope(std::function<void(int Dir, const QByteArray& Name)> Probe)
    {
        SafeFile::SetCommitProbe(std::move(Probe));
    }
    ~TCommitProbeScope() { SafeFile::SetCommitProbe(nullptr); }
    TCommitProbeScope(const TCommitProbeScope&) = delete;
    TCommitProbeScope& operator=(const TCommitProbeScope&) = delete;
};

// While the object lives, files take no permissions, as on a FAT stick
// through fusefat.
class TNoPermissionsScope {
public:
    TNoPermissionsScope() { SafeFile::SimulateNoPermissions(true); }
    ~TNoPermissionsScope() { SafeFile::SimulateNoPermissions(false); }
    TNoPermissionsScope(const TNoPermissionsScope&) = delete;
    TNoPermissionsScope& operator=(const TNoPermissionsScope&) = delete;
};

// While the object lives, Probe runs on a batch's flusher thread each time
// it has taken the waiting files, before it flushes them.
class TFlushProbeScope {
public:
    explicit TFlushProbeScope(std::function<void()> Probe) { SafeFile::SetFlushProbe(std::move(Probe)); }
    ~TFlushProbeScope() { SafeFile::SetFlushProbe(nullptr); }
    TFlushProbeScope(const TFlushProbeScope&) = delete;
    TFlushProbeScope& operator=(const TFlushProbeScope&) = delete;
};

// While the object lives, Probe runs on a batch's flusher thread before it
// takes the waiting files.
class TTakeProbeScope {
public:
    explicit TTakeProbeScope(std::function<void()> Probe) { SafeFile::SetTakeProbe(std::move(Probe)); }
    ~TTakeProbeScope() { SafeFile::SetTakeProbe(nullptr); }
    TTakeProbeScope(const TTakeProbeScope&) = delete;
    TTakeProbeScope& operator=(const TTakeProbeScope&) = delete;
};

// While the object lives (or until Release), a batch's flusher holds the
// files it took before it flushes them: they wait for their names, as
// behind a slow disk.
class TFlushHoldScope {
public:
    TFlushHoldScope()
        : FProbe([held = FHeld] {
            while (held->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        })
    {
    }
    ~TFlushHoldScope() { Release(); }
    void Release() { FHeld->store(false); }
    TFlushHoldScope(const TFlushHoldScope&) = delete;
    TFlushHoldScope& operator=(const TFlushHoldScope&) = delete;

private:
    // Shared with the probe, which may still be running when this goes.
    std::shared_ptr<std::atomic<bool>> FHeld = std::make_shared<std::atomic<bool>>(true);
    TFlushProbeScope FProbe;
};

// While the object lives, batches flush as Method says (fmEachFile: each
// file and then its folder, as on a stick); Slow makes each flush and each
// naming take Ms milliseconds more, as on a stick whose cache filled. The
// failures asked of the next flush or taking back end with it too.
class TFlushMethodScope {
public:
    explicit TFlushMethodScope(SafeFile::TFlushMethod Method) { SafeFile::SetFlushMethod(Method); }
    ~TFlushMethodScope()
    {
        SafeFile::SetFlushMethod(SafeFile::fmAuto);
        SafeFile::SetFlushDelay(0);
        SafeFile::FailNextFlush(0);
        SafeFile::FailNextFolderFlush(0);
        SafeFile::FailNextTakeBack(0);
    }
    void Slow(int Ms) { SafeFile::SetFlushDelay(Ms); }
    TFlushMethodScope(const TFlushMethodScope&) = delete;
    TFlushMethodScope& operator=(const TFlushMethodScope&) = delete;
};
