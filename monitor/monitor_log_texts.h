#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/host_list_merge.h"
#include "monitor/monitor.h"
#include "monitor/monitor_events.h"
#include "monitor/trigger.h"

namespace quorbel {

// The texts of the lines the monitor writes to its log. The log is read by
// operators and by their scripts, so these stay as they are.

// A host as the log names it: "name" (address).
std::string describeHost(const std::string& name, const std::string& address);

// What the hosts of one line did in a burst.
enum class HostsLine {
    StoppedAnswering,
    AnsweringAgain,
    FirstAnswer,
};
std::string hostsLineWhat(HostsLine line);
// Silent hosts held by the start grace, and until when it holds them.
std::string graceHoldWhat(const std::optional<StartGraceHold>& hold);

// How many hosts a line names before "and N more".
constexpr std::size_t kHostsNamed = 10;

// One line for the hosts of a burst: how many, what they did, the first few
// by name. `Hosts` holds items with `name` and `address`.
template <typename Hosts>
std::string hostsText(const Hosts& hosts, const std::string& what) {
    std::string named;
    for (std::size_t index = 0; index < hosts.size() && index < kHostsNamed; ++index)
        named += (index ? ", " : "") + describeHost(hosts[index].name, hosts[index].address);
    if (hosts.size() > kHostsNamed) named += " and " + std::to_string(hosts.size() - kHostsNamed) + " more";
    return std::to_string(hosts.size()) + " host(s) " + what + ": " + named;
}

std::string probingImpossibleText(const std::string& why);
std::string probingRestoredText();

std::string triggerFiredText(const FireReport& report);
std::string triggerNearText(const TriggerNear& distance);
std::string alsoMetText(int count);
std::string metAgainDuringSequenceText();
std::string outageOverText();
std::string nothingToShutDownText();

std::string monitoringStartedText(int hostCount, std::chrono::milliseconds period);
std::string monitoringStoppedText(const std::string& reason);
std::string monitoringResumedText(const std::string& why, AfterShutdown next);

std::string hostListReloadedText(const HostListMerge& merge);
std::string takenOverText(const TakeOver& takeOver, const std::optional<StartGraceHold>& hold, bool graceSet);

}  // namespace quorbel
