#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorbel {

// The time the watch over an accepted shutdown keeps: a seam, so tests need
// not wait minutes. Its pauses end at once when the program stops.
class WatchClock {
public:
    virtual ~WatchClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    // Pauses for `duration`; false, at once, once stop() was called.
    virtual bool pause(std::chrono::steady_clock::duration duration) = 0;
    // Ends the pause under way, and every later one.
    virtual void stop() = 0;
};

// The steady clock: the wall clock may be set meanwhile.
class SteadyWatchClock : public WatchClock {
public:
    std::chrono::steady_clock::time_point now() const override;
    bool pause(std::chrono::steady_clock::duration duration) override;
    void stop() override;

private:
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
};

}  // namespace quorbel
