#include "win32/monitor_news.h"

#include <utility>

#include "win32/control_ids.h"

namespace quorbel::win32 {

void MonitorNews::add(News news) {
    std::lock_guard lock(mutex_);
    if (!window_) return;
    queue_.push_back(std::move(news));
    if (wakePosted_) return;
    // Failing only when the window's queue is full; the next news tries again.
    wakePosted_ = PostMessageW(window_, kNewsMessage, 0, 0) != 0;
}

std::deque<News> MonitorNews::take() {
    std::lock_guard lock(mutex_);
    wakePosted_ = false;
    return std::exchange(queue_, {});
}

void MonitorNews::detach() {
    std::lock_guard lock(mutex_);
    window_ = nullptr;
    queue_.clear();
}

}  // namespace quorbel::win32
