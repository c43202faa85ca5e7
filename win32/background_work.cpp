/*
 * A single worker thread takes jobs from a queue that run fills. The destructor sets ending_,
 * wakes the worker and joins it.
 */
#include "win32/background_work.h"

namespace quorbel::win32 {

// thread_ is declared last, so the mutex, the condition variable and the queue exist before the
// thread starts.
BackgroundWork::BackgroundWork() : thread_([this] { work(); }) {}

BackgroundWork::~BackgroundWork() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void BackgroundWork::run(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void BackgroundWork::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return ending_ || !jobs_.empty(); });
            // The worker leaves only when ending_ is set and the queue is empty, so jobs queued
            // before destruction still run.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}

}  // namespace quorbel::win32
