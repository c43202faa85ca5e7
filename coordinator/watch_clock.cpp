/*
 * A WatchClock on the steady clock. Pauses wait on a condition variable, so stop() wakes a pause
 * under way and makes every later pause return false at once.
 */
#include "coordinator/watch_clock.h"

namespace quorbel {

std::chrono::steady_clock::time_point SteadyWatchClock::now() const { return std::chrono::steady_clock::now(); }

bool SteadyWatchClock::pause(std::chrono::steady_clock::duration duration) {
    std::unique_lock lock(mutex_);
    return !stopped_.wait_for(lock, duration, [this] { return stopping_; });
}

void SteadyWatchClock::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
}

}  // namespace quorbel
