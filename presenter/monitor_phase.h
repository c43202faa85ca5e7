#pragma once

namespace quorbel::presenter {

// What the monitor is doing, as the tray icon tells it.
enum class MonitorPhase {
    Monitoring,
    ProbingImpossible,  // this machine cannot send probes: no count changes
    Stopped,            // no more rounds and no shutdown under way (a fire without a method, a dry run, a service gone)
    ShutdownUnderway,   // the trigger fired: the task or the shutdown is running
};

}  // namespace quorbel::presenter
