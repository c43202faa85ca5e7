#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/event_log.h"
#include "shutdown/task_runner.h"

namespace quorbel {

// Whether the log's event of this name (e.g. "trigger-fired") is passed to
// the notify command: hosts stopping or starting to answer, the trigger one
// miss from firing or firing, a shutdown requested (in a dry run, what would
// have been), failed, cancelled or not carried out, probing impossible or
// restored, monitoring stopped.
bool isNotifiedEvent(std::string_view event);

struct EventCommandLimits {
    // Events waiting for their run; later ones are dropped and counted.
    std::size_t queueLimit = 16;
    // How long one run may take before it is killed.
    std::chrono::seconds runLimit{30};
    // How long stop() lets the events still queued run before it kills the
    // run under way and lets the rest go.
    std::chrono::milliseconds drainOnStop{2000};
};

// Runs the operator's notify command for each event, with the event in its
// environment (QUORBEL_EVENT, QUORBEL_HOST, QUORBEL_ADDRESS, QUORBEL_METHOD,
// QUORBEL_MESSAGE), on a thread of its own: one run at a time, each killed
// at its time limit, so a command that hangs costs later notices, never a
// decision or a shutdown. Events wait in a bounded queue; those that do not
// fit are dropped: the first drop of a burst is logged at once, and how many
// were dropped when the queue takes an event again, or at the stop.
class EventCommand {
public:
    // The command line in force, asked on this object's thread just before
    // each run; empty runs nothing.
    using CommandSource = std::function<std::string()>;

    EventCommand(CommandSource command, std::shared_ptr<TaskRunner> runner, std::shared_ptr<EventLog> log,
                 EventCommandLimits limits = {});
    ~EventCommand();
    EventCommand(const EventCommand&) = delete;
    EventCommand& operator=(const EventCommand&) = delete;

    // Queues the event and returns at once.
    void notify(const LogEvent& event);
    // Lets the queue drain for at most limits.drainOnStop, then kills the
    // run under way; events after this are ignored. Destruction stops too.
    void stop();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The program's log, which also passes the events isNotifiedEvent() names
// to the notify command.
class NotifyingEventLog : public EventLog {
public:
    NotifyingEventLog(std::shared_ptr<EventLog> log, std::shared_ptr<EventCommand> command);
    void info(const std::string& message) override;
    void error(const std::string& message) override;
    void record(const LogEvent& event) override;

private:
    std::shared_ptr<EventLog> log_;
    std::shared_ptr<EventCommand> command_;
};

}  // namespace quorbel
