/*
 * Records what the monitor reports, under one mutex, so monitor threads can report while a test
 * reads copies. Reasons are kept as their English text, and fires as whole reports. Each tick is
 * counted and wakes waitForTicks, which lets a test wait until the monitor has handled what was
 * asked of it.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/monitor_events.h"

namespace quorbel::testing {

// Keeps what the monitor reported, for tests to read.
class RecordingMonitorEvents : public MonitorEvents {
public:
    void probingImpossible(const Reason& reason) override {
        std::lock_guard lock(mutex_);
        // The text is taken at once, so the Reason itself need not outlive the call.
        impossibleReasons_.push_back(reason.english());
    }
    void probingRestored() override {
        std::lock_guard lock(mutex_);
        ++restored_;
    }
    void triggerFired(const FireReport& report) override {
        std::lock_guard lock(mutex_);
        fires_.push_back(report);
    }
    void monitoringResumed(const Reason& reason) override {
        std::lock_guard lock(mutex_);
        resumeReasons_.push_back(reason.english());
    }

    void settingsProblem(const Reason& reason) override {
        std::lock_guard lock(mutex_);
        settingsProblems_.push_back(reason.english());
    }

    void tick() override {
        {
            std::lock_guard lock(mutex_);
            ++ticks_;
        }
        // Notified after the lock is released, so a woken waiter need not block on the mutex
        // again. The waiter checks the count under the lock, so a tick told before it began
        // waiting is not lost.
        ticked_.notify_all();
    }
    void burstEnded() override {
        std::lock_guard lock(mutex_);
        ++bursts_;
    }
    int bursts() const {
        std::lock_guard lock(mutex_);
        return bursts_;
    }
    // Until `count` ticks have been told: the monitor's commands are carried
    // out in order, so whatever was asked before the last of them is done too.
    bool waitForTicks(int count, std::chrono::milliseconds limit) const {
        std::unique_lock lock(mutex_);
        // The predicate guards against spurious wakeups, and a count already reached returns true
        // at once. False when `limit` passes with fewer ticks.
        return ticked_.wait_for(lock, limit, [&] { return ticks_ >= count; });
    }

    int ticks() const {
        std::lock_guard lock(mutex_);
        return ticks_;
    }
    std::vector<std::string> settingsProblems() const {
        std::lock_guard lock(mutex_);
        return settingsProblems_;
    }
    std::vector<std::string> impossibleReasons() const {
        std::lock_guard lock(mutex_);
        return impossibleReasons_;
    }
    int restored() const {
        std::lock_guard lock(mutex_);
        return restored_;
    }
    std::vector<FireReport> fires() const {
        std::lock_guard lock(mutex_);
        return fires_;
    }
    std::vector<std::string> resumeReasons() const {
        std::lock_guard lock(mutex_);
        return resumeReasons_;
    }

private:
    // Guards every field below; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> impossibleReasons_;
    int restored_ = 0;
    int ticks_ = 0;
    int bursts_ = 0;
    // Mutable so that the const waitForTicks can wait on it.
    mutable std::condition_variable ticked_;
    std::vector<FireReport> fires_;
    std::vector<std::string> resumeReasons_;
    std::vector<std::string> settingsProblems_;
};

}  // namespace quorbel::testing
