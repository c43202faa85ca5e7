#pragma once

#include <chrono>
#include <mutex>

#include "common/wall_clock.h"

namespace quorbel::testing {

// A wall clock that stands still until the test sets or moves it.
class FixedWallClock : public WallClock {
public:
    explicit FixedWallClock(std::chrono::system_clock::time_point now = {}) : now_(now) {}
    void set(std::chrono::system_clock::time_point now) {
        std::lock_guard lock(mutex_);
        now_ = now;
    }
    void advance(std::chrono::system_clock::duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    std::chrono::system_clock::time_point now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point now_;
};

}  // namespace quorbel::testing
