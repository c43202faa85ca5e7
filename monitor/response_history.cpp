/*
 * Keeps each host's recent probe outcomes in a bounded ring of compact entries and summarises
 * them. Each entry stores whole seconds since the epoch and the elapsed milliseconds, with -1
 * marking a miss. A mutex guards the map of rings, and readers skip entries older than kKept.
 * HistorySummaryBuilder counts the answered share over the last hour and the last day and keeps
 * the newest outcomes. restore puts earlier outcomes ahead of those already recorded.
 */
#include "monitor/response_history.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace quorbel {

// The window is (now - window, now]: with 4 outcomes inside it, 3 of them answered, the share is
// 0.75. No outcome inside gives nullopt rather than a division by zero.
std::optional<double> answeredShare(const std::vector<RoundOutcome>& outcomes, std::chrono::seconds window,
                                    std::chrono::system_clock::time_point now) {
    int counted = 0;
    int answered = 0;
    for (const RoundOutcome& outcome : outcomes) {
        // After now only when the clock was set back: not part of any window.
        if (outcome.at > now || outcome.at <= now - window) continue;
        ++counted;
        if (outcome.response.kind == ProbeResponse::Kind::Answered) ++answered;
    }
    if (counted == 0) return std::nullopt;
    return static_cast<double>(answered) / counted;
}

HistorySummaryBuilder::HistorySummaryBuilder(std::chrono::system_clock::time_point now, std::size_t recentCount)
    : now_(now), recentCount_(recentCount) {
    recent_.reserve(recentCount);
}

void HistorySummaryBuilder::count(Count& window, std::chrono::seconds length, const RoundOutcome& outcome) const {
    // After now only when the clock was set back: not part of any window.
    if (outcome.at > now_ || outcome.at <= now_ - length) return;
    ++window.counted;
    if (outcome.response.kind == ProbeResponse::Kind::Answered) ++window.answered;
}

// Once recent_ is full, each outcome overwrites the oldest one. With recentCount 3, adding a, b,
// c, d leaves [d, b, c] with oldestRecent_ at 1.
void HistorySummaryBuilder::add(const RoundOutcome& outcome) {
    count(lastHour_, std::chrono::hours(1), outcome);
    count(lastDay_, std::chrono::hours(24), outcome);
    if (recentCount_ == 0) return;
    if (recent_.size() < recentCount_) {
        recent_.push_back(outcome);
        return;
    }
    recent_[oldestRecent_] = outcome;
    oldestRecent_ = (oldestRecent_ + 1) % recentCount_;
}

std::optional<double> HistorySummaryBuilder::shareOf(const Count& window) {
    if (window.counted == 0) return std::nullopt;
    return static_cast<double>(window.answered) / window.counted;
}

// Reads recent_ from oldestRecent_ around the ring, so the example above yields b, c, d, oldest
// first. While not yet full, oldestRecent_ stays 0.
HistorySummary HistorySummaryBuilder::result() const {
    HistorySummary summary{shareOf(lastHour_), shareOf(lastDay_), {}};
    summary.recent.reserve(recent_.size());
    for (std::size_t step = 0; step < recent_.size(); ++step)
        summary.recent.push_back(recent_[(oldestRecent_ + step) % recent_.size()]);
    return summary;
}

HistorySummary summarizeHistory(const std::vector<RoundOutcome>& outcomes, std::chrono::system_clock::time_point now,
                                std::size_t recentCount) {
    HistorySummaryBuilder builder(now, recentCount);
    for (const RoundOutcome& outcome : outcomes) builder.add(outcome);
    return builder.result();
}

// A null clock falls back to the system wall clock.
ResponseHistory::ResponseHistory(std::shared_ptr<WallClock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SystemWallClock>()) {}

// The clock is read before taking the lock. The first record for a host creates its ring.
void ResponseHistory::record(RowId host, const ProbeResponse& response) {
    const Entry entry = entryOf(clock_->now(), response);
    std::lock_guard lock(mutex_);
    Ring& ring = rings_[host.value];
    // Capacity grows 64, 128, 256 and so on, each step capped at kCapacity.
    if (ring.entries.size() < kCapacity) {
        // Grown by hand, so the vector's doubling never takes it past the bound.
        if (ring.entries.size() == ring.entries.capacity())
            ring.entries.reserve(std::min(kCapacity, std::max<std::size_t>(64, ring.entries.size() * 2)));
        ring.entries.push_back(entry);
        return;
    }
    // Once the ring is full, the oldest entry is overwritten.
    ring.entries[ring.oldest] = entry;
    ring.oldest = (ring.oldest + 1) % kCapacity;
}

// Entries older than kKept are left out of the result but stay in the ring until overwritten.
std::vector<RoundOutcome> ResponseHistory::outcomes(RowId host) const {
    const auto cutoff = clock_->now() - kKept;
    std::vector<RoundOutcome> result;
    std::lock_guard lock(mutex_);
    const auto found = rings_.find(host.value);
    if (found == rings_.end()) return result;
    const Ring& ring = found->second;
    result.reserve(ring.entries.size());
    for (std::size_t step = 0; step < ring.entries.size(); ++step) {
        const RoundOutcome outcome = outcomeOf(ring.entries[(ring.oldest + step) % ring.entries.size()]);
        if (outcome.at > cutoff) result.push_back(outcome);
    }
    return result;
}

HistorySummary ResponseHistory::summary(RowId host, std::size_t recentCount) const {
    const auto now = clock_->now();
    const auto cutoff = now - kKept;
    HistorySummaryBuilder builder(now, recentCount);
    std::lock_guard lock(mutex_);
    const auto found = rings_.find(host.value);
    if (found == rings_.end()) return builder.result();
    const Ring& ring = found->second;
    for (std::size_t step = 0; step < ring.entries.size(); ++step) {
        const RoundOutcome outcome = outcomeOf(ring.entries[(ring.oldest + step) % ring.entries.size()]);
        if (outcome.at > cutoff) builder.add(outcome);
    }
    return builder.result();
}

// Walks from newest to oldest and stops at the first entry at or before the window's start.
// Entries after now are skipped.
std::optional<double> ResponseHistory::answeredShare(RowId host, std::chrono::seconds window) const {
    const auto now = clock_->now();
    int counted = 0;
    int answered = 0;
    std::lock_guard lock(mutex_);
    const auto found = rings_.find(host.value);
    if (found == rings_.end()) return std::nullopt;
    const Ring& ring = found->second;
    for (std::size_t step = 1; step <= ring.entries.size(); ++step) {
        // With 5 entries and oldest at 2, step 1 gives (2+5-1)%5 = 1, the newest entry.
        const std::size_t index = (ring.oldest + ring.entries.size() - step) % ring.entries.size();
        const RoundOutcome outcome = outcomeOf(ring.entries[index]);
        if (outcome.at <= now - window) break;
        // After now only when the clock was set back: not part of the window.
        if (outcome.at > now) continue;
        ++counted;
        if (outcome.response.kind == ProbeResponse::Kind::Answered) ++answered;
    }
    if (counted == 0) return std::nullopt;
    return static_cast<double>(answered) / counted;
}

void ResponseHistory::forget(RowId host) {
    std::lock_guard lock(mutex_);
    rings_.erase(host.value);
}

// Only the last kCapacity given outcomes are converted. The ring's own entries then follow them,
// and the front is trimmed so the newest kCapacity remain. oldest is reset to 0 because the vector
// is now in order.
void ResponseHistory::restore(RowId host, const std::vector<RoundOutcome>& outcomes) {
    std::vector<Entry> entries;
    entries.reserve(std::min(outcomes.size(), kCapacity));
    // From 10 outcomes with kCapacity 8, the first 2 are skipped.
    const std::size_t skipped = outcomes.size() > kCapacity ? outcomes.size() - kCapacity : 0;
    for (std::size_t index = skipped; index < outcomes.size(); ++index)
        entries.push_back(entryOf(outcomes[index].at, outcomes[index].response));
    std::lock_guard lock(mutex_);
    Ring& ring = rings_[host.value];
    // The ring's own entries, oldest first, go after the restored ones.
    for (std::size_t step = 0; step < ring.entries.size(); ++step)
        entries.push_back(ring.entries[(ring.oldest + step) % ring.entries.size()]);
    if (entries.size() > kCapacity) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kCapacity));
    ring.entries = std::move(entries);
    ring.oldest = 0;
}

ResponseHistory::Entry ResponseHistory::entryOf(std::chrono::system_clock::time_point at,
                                                const ProbeResponse& response) {
    // Times before the epoch clamp to 0, and times past the 32-bit range clamp to its maximum.
    // Fractions of a second are dropped.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
    Entry entry;
    entry.secondsSinceEpoch =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
    entry.elapsedMs = response.kind == ProbeResponse::Kind::Answered ? response.elapsedMs : -1;
    return entry;
}

RoundOutcome ResponseHistory::outcomeOf(const Entry& entry) {
    RoundOutcome outcome;
    outcome.at = std::chrono::system_clock::time_point(std::chrono::seconds(entry.secondsSinceEpoch));
    // Any negative elapsed value reads back as a miss, so an answer of 0 ms stays an answer.
    outcome.response = entry.elapsedMs < 0 ? ProbeResponse::missed() : ProbeResponse::answered(entry.elapsedMs);
    return outcome;
}

}  // namespace quorbel
