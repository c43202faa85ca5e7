/*
 * Queues news from the job's threads under one mutex and asks the window's thread, through the
 * wake callback, to take it; deliver then routes each taken item to the presenter's matching
 * method. One granted wake request covers every item added until the next take, and detach drops
 * the queue and every later item.
 */
#include "presenter/monitor_news.h"

#include <type_traits>
#include <utility>

#include "presenter/main_window_presenter.h"

namespace quorbel::presenter {

void MonitorNews::add(News news) {
    // Holding the lock while waking: detach() cannot complete in between.
    std::lock_guard lock(mutex_);
    if (detached_) return;
    queue_.push_back(std::move(news));
    // A granted wake request already covers this item; if wake_ returned false the flag stayed
    // false, so this add asks again.
    if (wakeAsked_) return;
    // wake_ runs with the mutex held, so it must not call add or take on this same thread.
    wakeAsked_ = wake_();
}

std::deque<News> MonitorNews::take() {
    std::lock_guard lock(mutex_);
    // Clearing the flag here makes the first add after this take ask for a new wake.
    wakeAsked_ = false;
    return std::exchange(queue_, {});
}

void MonitorNews::detach() {
    std::lock_guard lock(mutex_);
    detached_ = true;
    queue_.clear();
}

void deliver(const News& news, MainWindowPresenter& presenter) {
    std::visit(
        [&presenter](const auto& item) {
            using Item = std::decay_t<decltype(item)>;
            if constexpr (std::is_same_v<Item, ProbingImpossible>) {
                presenter.probingImpossible(item.reason);
            } else if constexpr (std::is_same_v<Item, ProbingRestored>) {
                presenter.probingRestored();
            } else if constexpr (std::is_same_v<Item, FireReport>) {
                presenter.triggerFired(item);
            } else if constexpr (std::is_same_v<Item, MonitoringResumed>) {
                presenter.monitoringResumed(item.reason);
            } else if constexpr (std::is_same_v<Item, SettingsProblem>) {
                presenter.settingsProblem(item.reason);
            } else if constexpr (std::is_same_v<Item, ShutdownReport>) {
                presenter.shutdownFinished(item);
            } else if constexpr (std::is_same_v<Item, HostListSaved>) {
                presenter.hostListSaved(item.result);
            } else if constexpr (std::is_same_v<Item, BurstEnded>) {
                // TableChange matches no branch and does nothing here.
                presenter.burstEnded();
            }
        },
        news);
}

}  // namespace quorbel::presenter
