#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/reason.h"

namespace quorbel {

inline constexpr const char* kDefaultStateDirectory = "/run/quorbel";
inline constexpr const char* kStateFileName = "state.json";
// The files quorbeld runs on unless told otherwise.
inline constexpr const char* kDefaultSettingsPath = "/etc/quorbel/config.ini";
inline constexpr const char* kDefaultHostListPath = "/var/lib/quorbel/db.kdb";

inline constexpr std::size_t kRecentOutcomes = 40;

// One host as the service last saw it.
struct PublishedHost {
    std::string name;
    std::string address;
    std::string response;  // as the list shows it: "37ms", "-", or "" before the first probe
    int misses = 0;
    // "answered", "missed", "waiting" (missed, not counted: silent since the
    // start, within the start grace), "not probed", or "" for a row never probed
    std::string state;
    // Shares of answered rounds; nothing when the host had no round in that time.
    std::optional<double> answeredLastHour{}, answeredLastDay{};
    // The last outcomes, oldest first, at most kRecentOutcomes: elapsed ms, -1 for a miss.
    std::vector<int> recent{};
    friend bool operator==(const PublishedHost&, const PublishedHost&) = default;
};

// The trigger and how far it is from firing.
struct PublishedTrigger {
    std::string rule;  // "shutdownBy" as read
    int limit = 0;
    // Misses still needed; nothing when it cannot fire (no host to probe, an unknown rule).
    std::optional<int> missesFromFiring;
    std::string summary;  // the line `systemctl status` shows
    friend bool operator==(const PublishedTrigger&, const PublishedTrigger&) = default;
};

// A shutdown under way: the sequence runs, or the power-off it asked for
// is still to come.
struct PublishedShutdown {
    std::int64_t since = 0;  // seconds since the epoch
    std::string host;        // the host that fired; empty for one found at the start
    // The task's command line while the sequence runs one; empty when it
    // runs none.
    std::string task;
    // Once the system accepted the power-off: when it is due, in seconds
    // since the epoch (method 1's scheduled time; the acceptance for the others).
    std::optional<std::int64_t> powerOffDue{};
    // A power-off this service's method 1 scheduled before the service
    // (re)started, still pending with the system.
    bool foundAtStart = false;
    friend bool operator==(const PublishedShutdown&, const PublishedShutdown&) = default;
};

// The start grace while it runs: hosts silent since the start are not counted until it ends.
struct PublishedStartGrace {
    std::int64_t endsAt = 0;    // seconds since the epoch
    std::int64_t remaining = 0;  // seconds, when published
    std::vector<std::string> waiting;  // the hosts it holds now
    friend bool operator==(const PublishedStartGrace&, const PublishedStartGrace&) = default;
};

// What quorbeld publishes in its run directory for quorbelctl and the desktop program.
struct PublishedState {
    long pid = 0;
    std::int64_t startedAt = 0;  // seconds since the epoch
    bool dryRun = false;
    std::vector<PublishedHost> hosts;
    PublishedTrigger trigger;
    std::optional<std::int64_t> nextRound;  // seconds since the epoch; nothing when no round is scheduled
    std::optional<PublishedShutdown> shutdown;
    // What took over from monitoring (probing impossible, a fire, a stop),
    // or why monitoring resumed; Reason{} for none. Read from a service of
    // another version whose kinds this one does not know, it is that
    // service's English wording, kind Other.
    Reason note{};
    // Whether the service's rounds count misses and can fire: it says so
    // itself, since a note of a kind this version does not know cannot tell.
    bool monitoring = true;
    // The files it runs on, absolute; empty in a state from a service that
    // did not name them.
    std::string settingsPath;
    std::string hostListPath;
    // Why the settings file is not obeyed now (the settings read before stay
    // in force); Reason{} while it is. Read as the note is.
    Reason settingsProblem{};
    // Why the metrics file could not be written last time; empty while it
    // can, or when none is asked for. Monitoring goes on either way.
    std::string metricsProblem;
    // While the start grace runs.
    std::optional<PublishedStartGrace> startGrace{};
    // The power-off this program asked for that ended the boot before; empty when none.
    std::string previousPowerOff;
    friend bool operator==(const PublishedState&, const PublishedState&) = default;
};

// Whether a note leaves the service monitoring: none, or monitoring resumed.
bool monitoringWith(const Reason& note);

std::string encodePublishedState(const PublishedState& state);
// Nothing, with `error` set, when the text is not such a state.
std::optional<PublishedState> decodePublishedState(std::string_view text, std::string& error);

}  // namespace quorbel
