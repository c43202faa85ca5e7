#include "coordinator/event_command.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quorbel {
namespace {

constexpr std::array<std::string_view, 12> kNotifiedEvents{
    "hosts-silent",       "hosts-answering",  "trigger-near",       "trigger-fired",
    "shutdown-requested", "shutdown-failed",  "shutdown-cancelled", "shutdown-not-carried-out",
    "probing-impossible", "probing-restored", "monitoring-stopped", "dry-run",
};

std::string eventsText(std::size_t count) { return std::to_string(count) + " event(s)"; }

}  // namespace

bool isNotifiedEvent(std::string_view event) {
    return std::find(kNotifiedEvents.begin(), kNotifiedEvents.end(), event) != kNotifiedEvents.end();
}

struct EventCommand::Shared {
    CommandSource command;
    std::shared_ptr<TaskRunner> runner;
    std::shared_ptr<EventLog> log;
    EventCommandLimits limits;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LogEvent> queue;
    std::size_t dropped = 0;
    // Drops since the last one was said: a burst of drops is said as it
    // begins, and counted once the queue takes events again.
    bool droppingSaid = false;
    bool stopping = false;
    bool finished = false;
    std::chrono::steady_clock::time_point drainUntil;
    // Set once the drain time is over: the run under way is killed.
    std::atomic<bool> abandon{false};
    std::thread worker;
    // The last failure logged, so a broken command is not logged once an event.
    std::string lastFailure;

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !queue.empty(); });
            if (queue.empty() || (stopping && std::chrono::steady_clock::now() >= drainUntil)) break;
            const LogEvent event = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            run(event);
            lock.lock();
            if (queue.empty()) sayDropsCounted(lock);
        }
        sayDropsCounted(lock);
        const std::size_t left = queue.size();
        queue.clear();
        finished = true;
        changed.notify_all();
        lock.unlock();
        if (left > 0) log->error(eventsText(left) + " not passed to the notify command: the program is stopping");
    }

    // The count of a burst of drops, once it is over. Caller holds `lock`.
    void sayDropsCounted(std::unique_lock<std::mutex>& lock) {
        droppingSaid = false;
        if (dropped == 0) return;
        const std::size_t count = std::exchange(dropped, 0);
        lock.unlock();
        log->error(eventsText(count) + " not passed to the notify command: " + std::to_string(limits.queueLimit) +
                   " were already waiting for it");
        lock.lock();
    }

    void run(const LogEvent& event) {
        const std::string commandLine = command ? command() : std::string();
        if (commandLine.empty()) return;
        TaskWait wait;
        wait.limit = limits.runLimit;
        wait.endAtLimit = true;
        wait.abandon = &abandon;
        // Set even when empty, so that none comes from this program's own environment.
        wait.environment = {
            {"QUORBEL_EVENT", event.event},   {"QUORBEL_HOST", event.host},       {"QUORBEL_ADDRESS", event.address},
            {"QUORBEL_METHOD", event.method}, {"QUORBEL_MESSAGE", event.message},
        };
        const TaskResult result = runner->runAndWait(commandLine, wait);
        if (result.kind == TaskResult::Kind::Exited && result.code == 0) {
            lastFailure.clear();
            return;
        }
        const std::string failure = describeTaskResult(result);
        if (failure == lastFailure) return;
        lastFailure = failure;
        log->error("the notify command for " + event.event + " " + failure +
                   " (the same failure again is not logged until a run succeeds)");
    }
};

EventCommand::EventCommand(CommandSource command, std::shared_ptr<TaskRunner> runner, std::shared_ptr<EventLog> log,
                           EventCommandLimits limits)
    : shared_(std::make_shared<Shared>()) {
    shared_->command = std::move(command);
    shared_->runner = std::move(runner);
    shared_->log = std::move(log);
    shared_->limits = limits;
    try {
        shared_->worker = std::thread([shared = shared_] { shared->work(); });
    } catch (const std::system_error& error) {
        shared_->stopping = true;
        shared_->finished = true;
        shared_->log->error(std::string("cannot start a thread for the notify command (") + error.what() +
                            "); it is never run");
    }
}

EventCommand::~EventCommand() { stop(); }

void EventCommand::notify(const LogEvent& event) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) return;
    if (shared_->queue.size() >= shared_->limits.queueLimit) {
        ++shared_->dropped;
        // Said as the drops begin, not only once the queue drains, which a
        // slow command may put off for minutes.
        if (std::exchange(shared_->droppingSaid, true)) return;
        const std::size_t waiting = shared_->queue.size();
        lock.unlock();
        shared_->log->error("the notify command is behind: " + eventsText(waiting) + " wait for it, so " +
                            event.event + " and the events after it are dropped until there is room; how many is "
                            "logged then");
        return;
    }
    // Room again: the burst of drops before this event is counted.
    shared_->sayDropsCounted(lock);
    shared_->queue.push_back(event);
    shared_->changed.notify_all();
}

void EventCommand::stop() {
    {
        std::unique_lock lock(shared_->mutex);
        if (!shared_->stopping) {
            shared_->stopping = true;
            shared_->drainUntil = std::chrono::steady_clock::now() + shared_->limits.drainOnStop;
            shared_->changed.notify_all();
        }
        // The queue gets its drain time; then the run under way is killed,
        // which takes the runner a moment at most.
        if (!shared_->changed.wait_until(lock, shared_->drainUntil, [this] { return shared_->finished; }))
            shared_->abandon = true;
    }
    if (shared_->worker.joinable() && shared_->worker.get_id() != std::this_thread::get_id()) shared_->worker.join();
}

NotifyingEventLog::NotifyingEventLog(std::shared_ptr<EventLog> log, std::shared_ptr<EventCommand> command)
    : log_(std::move(log)), command_(std::move(command)) {}

void NotifyingEventLog::info(const std::string& message) { log_->info(message); }

void NotifyingEventLog::error(const std::string& message) { log_->error(message); }

void NotifyingEventLog::record(const LogEvent& event) {
    log_->record(event);
    if (command_ && isNotifiedEvent(event.event)) command_->notify(event);
}

}  // namespace quorbel
