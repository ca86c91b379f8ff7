#pragma once
// A manual-reset event: the pause switch of a worker. Waiting holds while the
// event is reset and returns as soon as it is set.
#include <condition_variable>
#include <mutex>

class TEvent {
public:
    explicit TEvent(bool InitialState = true)
        : FSignaled(InitialState)
    {
    }
    TEvent(const TEvent&) = delete;
    TEvent& operator=(const TEvent&) = delete;

    void SetEvent()
    {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FSignaled = true;
        }
        FCond.notify_all();
    }
    void ResetEvent()
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSignaled = false;
    }
    // Waits until the event is set; with TimeoutMs >= 0 at most that long.
    // True when the event is set.
    bool WaitFor(int TimeoutMs = -1)
    {
        std::unique_lock<std::mutex> lock(FLock);
        if (TimeoutMs < 0) {
            FCond.wait(lock, [this] { return FSignaled; });
            return true;
        }
        return FCond.wait_for(lock, std::chrono::milliseconds(TimeoutMs), [this] { return FSignaled; });
    }

private:
    std::mutex FLock;
    std::condition_variable FCond;
    bool FSignaled;
};
