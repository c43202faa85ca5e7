#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quorbel::testing {

// A call the code under test makes and that does not return until the test
// releases it: a decision or a request held while the test looks at what
// goes on meanwhile. Destroyed, it releases, so that whoever waits in it can
// finish: declare it after what calls it.
class HeldCall {
public:
    HeldCall() = default;
    HeldCall(const HeldCall&) = delete;
    HeldCall& operator=(const HeldCall&) = delete;
    ~HeldCall() { release(); }

    // From the code under test: waits until release().
    void hold() {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool waitUntilHeld(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return entered_; });
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
};

}  // namespace quorbel::testing
