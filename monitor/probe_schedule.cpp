/*
 * Calls a tick function on a thread of its own, once each period, measured by the steady clock,
 * until stopped. start, stop and the thread share a mutex-guarded stopping flag and a condition
 * variable, so stop wakes a waiting thread at once.
 */
#include "monitor/probe_schedule.h"

#include <utility>

namespace quorbel {

SteadyProbeSchedule::~SteadyProbeSchedule() { stop(); }

void SteadyProbeSchedule::start(std::chrono::milliseconds period, std::function<void()> tick) {
    // Any earlier thread must be joined before thread_ is assigned again, since assigning over a
    // joinable std::thread ends the program.
    stop();
    std::lock_guard lock(mutex_);
    stopping_ = false;
    thread_ = std::thread(&SteadyProbeSchedule::run, this, period, std::move(tick));
}

void SteadyProbeSchedule::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopRequested_.notify_all();
    // Skipped when stop runs inside tick on the schedule's own thread, because a thread cannot
    // join itself.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void SteadyProbeSchedule::run(std::chrono::milliseconds period, std::function<void()> tick) {
    auto next = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(mutex_);
    while (!stopRequested_.wait_until(lock, next, [this] { return stopping_; })) {
        lock.unlock();
        tick();
        lock.lock();
        // With a 1000 ms period and a tick that took 2500 ms, next falls behind now, so the next
        // tick is set to now plus 1000 ms.
        next += period;
        // A tick that overran its period is not caught up with a burst.
        if (const auto now = std::chrono::steady_clock::now(); next < now) next = now + period;
    }
}

}  // namespace quorbel
