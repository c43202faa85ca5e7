#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "common/wall_clock.h"
#include "hostdata/host_table.h"

namespace quorbel {

// One round's outcome for one host: when its probe ended, and the response.
struct RoundOutcome {
    std::chrono::system_clock::time_point at;
    ProbeResponse response;  // Answered (ms) or Missed; never None
    friend bool operator==(const RoundOutcome&, const RoundOutcome&) = default;
};

// The share of answered outcomes among those within `window` before `now`; nothing when there is none.
std::optional<double> answeredShare(const std::vector<RoundOutcome>& outcomes, std::chrono::seconds window,
                                    std::chrono::system_clock::time_point now);

// What a status shows of a host's history: the shares of answered outcomes
// in the last hour and day, and the last few outcomes.
struct HistorySummary {
    std::optional<double> answeredLastHour;
    std::optional<double> answeredLastDay;
    std::vector<RoundOutcome> recent;  // oldest first
};

// Builds a HistorySummary from outcomes given oldest first, as of `now`.
class HistorySummaryBuilder {
public:
    HistorySummaryBuilder(std::chrono::system_clock::time_point now, std::size_t recentCount);
    void add(const RoundOutcome& outcome);
    HistorySummary result() const;

private:
    struct Count {
        int counted = 0;
        int answered = 0;
    };
    void count(Count& window, std::chrono::seconds length, const RoundOutcome& outcome) const;
    static std::optional<double> shareOf(const Count& window);

    std::chrono::system_clock::time_point now_;
    std::size_t recentCount_;
    Count lastHour_;
    Count lastDay_;
    std::vector<RoundOutcome> recent_;  // a ring of recentCount_ once full
    std::size_t oldestRecent_ = 0;
};

HistorySummary summarizeHistory(const std::vector<RoundOutcome>& outcomes, std::chrono::system_clock::time_point now,
                                std::size_t recentCount);

// Each host's outcomes of the last 24 hours, in memory only, stamped to the
// second by a WallClock (a fake in tests). Every host has a ring of fixed
// capacity: a day of timed rounds at the 15 s period and a quarter more for
// the rounds the operator asks for. An entry takes 8 bytes, so a host never
// holds more than kCapacity * 8 = 57,600 bytes; once its ring is full the
// oldest outcome goes first, whatever its age. Outcomes older than a day are
// never returned, and their place is taken by the next ones. Recorded on the
// prober's thread, read from any other.
class ResponseHistory {
public:
    static constexpr std::chrono::hours kKept{24};
    static constexpr std::size_t kCapacity = 7200;

    explicit ResponseHistory(std::shared_ptr<WallClock> clock);

    // The response the host's probe just ended with, stamped now.
    void record(RowId host, const ProbeResponse& response);
    // Oldest first, the last 24 hours; empty for a host with none.
    std::vector<RoundOutcome> outcomes(RowId host) const;
    // The same summed up in place: a status asks for every host each round,
    // and a day of outcomes per host is too much to copy that often.
    HistorySummary summary(RowId host, std::size_t recentCount) const;
    // The share of answered outcomes within `window` before now, read from
    // the newest back to the window's start only: asked for every host
    // whenever the tray is redrawn.
    std::optional<double> answeredShare(RowId host, std::chrono::seconds window) const;
    void forget(RowId host);
    // Puts back outcomes kept from before, oldest first, ahead of any
    // recorded since; the newest kCapacity stay.
    void restore(RowId host, const std::vector<RoundOutcome>& outcomes);
    std::chrono::system_clock::time_point now() const { return clock_->now(); }

private:
    struct Entry {
        std::uint32_t secondsSinceEpoch = 0;
        std::int32_t elapsedMs = 0;  // -1: missed
    };
    static_assert(sizeof(Entry) == 8, "the bound per host above counts 8 bytes an outcome");
    struct Ring {
        std::vector<Entry> entries;  // grows up to kCapacity, then wraps
        std::size_t oldest = 0;
    };

    static RoundOutcome outcomeOf(const Entry& entry);
    static Entry entryOf(std::chrono::system_clock::time_point at, const ProbeResponse& response);

    std::shared_ptr<WallClock> clock_;
    mutable std::mutex mutex_;
    std::map<std::uint64_t, Ring> rings_;
};

}  // namespace quorbel
