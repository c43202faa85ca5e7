#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "monitor/probe_schedule.h"

namespace quorbel::testing {

// A schedule that ticks only when the test says so.
class ManualProbeSchedule : public ProbeSchedule {
public:
    void start(std::chrono::milliseconds period, std::function<void()> tick) override {
        std::lock_guard lock(mutex_);
        period_ = period;
        tick_ = std::move(tick);
    }
    void stop() override {
        std::lock_guard lock(mutex_);
        tick_ = nullptr;
    }

    // One tick, as the period's end would bring; false when stopped.
    bool tick() {
        std::function<void()> tick;
        {
            std::lock_guard lock(mutex_);
            tick = tick_;
        }
        if (!tick) return false;
        tick();
        return true;
    }
    std::chrono::milliseconds period() const {
        std::lock_guard lock(mutex_);
        return period_;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::milliseconds period_{0};
    std::function<void()> tick_;
};

}  // namespace quorbel::testing
