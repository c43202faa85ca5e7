#include "coordinator/shutdown_coordinator.h"

#include <utility>

#include "common/detached_thread.h"
#include "shutdown/shutdown_sequence.h"

namespace quorbel {
namespace {

// What the monitor does once the sequence ended, and why.
std::pair<AfterShutdown, std::string> nextStep(const ShutdownReport& report) {
    if (!report.method) return {AfterShutdown::StayStopped, "no shutdown method is set"};
    if (report.status.ok()) return {AfterShutdown::StayStopped, "the shutdown was accepted"};
    return {AfterShutdown::ResumeKeepingCounts, "the shutdown request failed: " + report.status.message()};
}

}  // namespace

ShutdownCoordinator::ShutdownCoordinator(std::shared_ptr<ShutdownSequence> sequence, std::shared_ptr<EventLog> log)
    : sequence_(std::move(sequence)), log_(std::move(log)) {}

void ShutdownCoordinator::setEvents(std::shared_ptr<ShutdownEvents> events) {
    std::lock_guard lock(mutex_);
    events_ = std::move(events);
}

void ShutdownCoordinator::attach(const std::shared_ptr<Monitor>& monitor) {
    {
        std::lock_guard lock(mutex_);
        monitor_ = monitor;
    }
    std::weak_ptr<ShutdownCoordinator> weak = weak_from_this();
    monitor->setFireHandler([weak](const FireReport& report, const Settings& settings) {
        if (const auto coordinator = weak.lock()) coordinator->begin(report, settings);
    });
}

void ShutdownCoordinator::begin(const FireReport&, const Settings& settings) {
    // The thread shares ownership: the sequence finishes even if the
    // program's faces are already gone.
    const Status started = startDetachedThread([self = shared_from_this(), settings] { self->run(settings); });
    if (!started) {
        // Without a thread of its own the sequence runs here rather than not at all.
        log_->error("cannot start a thread for the shutdown sequence (" + started.message() +
                    "); running it on the probe thread");
        run(settings);
    }
}

void ShutdownCoordinator::run(const Settings& settings) {
    const ShutdownReport report = sequence_->run(settings);
    std::shared_ptr<ShutdownEvents> events;
    std::shared_ptr<Monitor> monitor;
    {
        std::lock_guard lock(mutex_);
        events = events_;
        monitor = monitor_.lock();
    }
    if (events) events->shutdownFinished(report);
    const auto [next, reason] = nextStep(report);
    if (monitor) monitor->shutdownFinished(next, reason);
}

}  // namespace quorbel
