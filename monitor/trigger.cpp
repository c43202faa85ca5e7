/*
 * Decides, for each burst of recorded probe outcomes, whether the shutdown trigger fires, comes
 * within one miss of firing, or sees an outage end. decideTrigger copies the memory it is given
 * and closes an open outage once every probed host answers with no sequence running. It then
 * computes progress from the rows and notes the distance. Only while monitoring runs under a rule
 * other than None does it look for a firing miss. decideFire maps the burst's misses to their
 * rows, keeps those meeting the rule, and fires the first whose round is later than the last
 * fired. The returned memory is meant to be passed back as `before` for the next burst.
 */
#include "monitor/trigger.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "hostdata/host_address.h"

namespace quorbel {

std::string ruleText(TriggerRule rule) {
    switch (rule) {
        case TriggerRule::AnyHost: return "any";
        case TriggerRule::AllHosts: return "all";
        case TriggerRule::None: break;
    }
    // Reached for None and for any value outside the enum.
    return "none";
}

TriggerProgress triggerProgress(const std::vector<IdentifiedRow>& rows, const Settings& settings) {
    TriggerProgress progress;
    progress.rule = settings.triggerRule;
    progress.limit = settings.failureLimit;
    // Under None, reached stays 0 and canFire false.
    if (settings.triggerRule == TriggerRule::None) return progress;
    std::optional<int> reached;
    for (const IdentifiedRow& entry : rows) {
        if (!isProbeableAddress(entry.row.address)) continue;
        const int count = entry.row.failureCount;
        // The first probed row seeds the value: counts 2, 5, 3 give 5 under "any" and 2 under
        // "all".
        if (!reached)
            reached = count;
        else if (settings.triggerRule == TriggerRule::AllHosts)
            reached = std::min(*reached, count);
        else
            reached = std::max(*reached, count);
    }
    // With no probed row, reached reads 0 and canFire false, and meetsRule and noteDistance both
    // check canFire.
    progress.reached = reached.value_or(0);
    progress.canFire = reached.has_value();
    return progress;
}

namespace {

// The any/all rule: under "any" the host's own count meets the limit, under
// "all" the lowest count of every probed host does (the progress's).
bool meetsRule(int hostCount, const TriggerProgress& progress) {
    switch (progress.rule) {
        // canFire is not checked here: the host's own count decides, so a count of 3 against a
        // limit of 3 meets it.
        case TriggerRule::AnyHost: return hostCount >= progress.limit;
        case TriggerRule::AllHosts: return progress.canFire && progress.reached >= progress.limit;
        case TriggerRule::None: break;
    }
    return false;
}

bool everyProbedHostAnswers(const std::vector<IdentifiedRow>& rows) {
    bool anyProbed = false;
    for (const IdentifiedRow& entry : rows) {
        if (!isProbeableAddress(entry.row.address)) continue;
        anyProbed = true;
        if (entry.row.state != RowState::Answered) return false;
    }
    // An empty table, or one with no probed row, never counts as all answering, so an open outage
    // stays open.
    return anyProbed;
}

// Said once as the trigger comes within one miss of firing, and again
// only after it has been further away: when counts are cleared, or the
// limit raised. A limit of 1 is one miss away before anything happened,
// so only once some miss is counted is the trigger near.
std::optional<TriggerNear> noteDistance(const std::vector<IdentifiedRow>& rows, const TriggerProgress& progress,
                                        TriggerMemory& memory, Monitoring monitoring) {
    const bool anyCounted = std::any_of(rows.begin(), rows.end(), [](const IdentifiedRow& entry) {
        return isProbeableAddress(entry.row.address) && entry.row.failureCount > 0;
    });
    // Limit 3 with reached 2 and some count above zero is near. Limit 1 with every count 0 also
    // gives a difference of 1, but anyCounted is false.
    const bool oneMissAway = progress.canFire && anyCounted && progress.limit - progress.reached == 1;
    if (!oneMissAway) {
        // A difference of exactly 1 with no miss counted leaves nearSaid as it was; only a greater
        // distance or no possible fire resets it.
        if (!progress.canFire || progress.limit - progress.reached > 1) memory.nearSaid = false;
        return std::nullopt;
    }
    // While stopped, nearSaid is not set, so the warning can still come once monitoring runs.
    if (memory.nearSaid || monitoring == Monitoring::Stopped) return std::nullopt;
    memory.nearSaid = true;
    // Names the first probed row whose count equals reached: the highest count under "any", the
    // lowest under "all".
    for (const IdentifiedRow& entry : rows)
        if (isProbeableAddress(entry.row.address) && entry.row.failureCount == progress.reached)
            return TriggerNear{entry.row.name, entry.row.address, progress.reached, progress.limit, progress.rule};
    return std::nullopt;
}

// The misses of the burst that meet the rule, each host once: under "any"
// in the order they came, under "all" the last first, as it completed the rule.
std::vector<const RecordedOutcome*> missesMeetingRule(const std::vector<RecordedOutcome>& burst,
                                                      const std::unordered_map<std::uint64_t, const HostRow*>& missedRows,
                                                      const TriggerProgress& progress) {
    std::vector<const RecordedOutcome*> meeting;
    std::unordered_set<std::uint64_t> seen;
    for (const RecordedOutcome& outcome : burst) {
        // Only a host's first miss in the burst is weighed; the seen set skips its later ones.
        if (outcome.kind != ProbeResponse::Kind::Missed || !seen.insert(outcome.row.value).second) continue;
        const auto found = missedRows.find(outcome.row.value);
        // A row deleted meanwhile takes no part.
        if (found == missedRows.end() || !isProbeableAddress(found->second->address)) continue;
        if (meetsRule(found->second->failureCount, progress)) meeting.push_back(&outcome);
    }
    // Reversed so that under "all" the miss that completed the rule is tried first for firing.
    if (progress.rule == TriggerRule::AllHosts) std::reverse(meeting.begin(), meeting.end());
    return meeting;
}

// The rows of the burst's misses, found in one pass over the snapshot.
std::unordered_map<std::uint64_t, const HostRow*> rowsMissed(const std::vector<RecordedOutcome>& burst,
                                                             const std::vector<IdentifiedRow>& rows) {
    std::unordered_map<std::uint64_t, const HostRow*> missed;
    for (const RecordedOutcome& outcome : burst)
        if (outcome.kind == ProbeResponse::Kind::Missed) missed.emplace(outcome.row.value, nullptr);
    for (const IdentifiedRow& entry : rows)
        if (const auto found = missed.find(entry.id.value); found != missed.end()) found->second = &entry.row;
    // Drops misses whose row is gone from the snapshot, so missesMeetingRule finds only live rows.
    std::erase_if(missed, [](const auto& entry) { return entry.second == nullptr; });
    return missed;
}

void decideFire(const std::vector<RecordedOutcome>& burst, const std::vector<IdentifiedRow>& rows,
                const TriggerProgress& progress, TriggerDecision& decision) {
    const std::unordered_map<std::uint64_t, const HostRow*> missedRows = rowsMissed(burst, rows);
    if (missedRows.empty()) return;
    const std::vector<const RecordedOutcome*> meeting = missesMeetingRule(burst, missedRows, progress);
    if (meeting.empty()) return;
    TriggerMemory& memory = decision.memory;
    const auto firing = std::find_if(meeting.begin(), meeting.end(), [&memory](const RecordedOutcome* outcome) {
        // A miss may fire only if nothing has fired yet or its round is later than the last fired
        // round.
        return !(memory.anyFired && outcome->round <= memory.lastFiredRound);
    });
    // Nothing fires while a sequence runs; alsoMet then counts the meeting misses of the last
    // fired round.
    if (memory.sequenceRunning || firing == meeting.end()) {
        decision.alsoMet = static_cast<int>(std::count_if(
            meeting.begin(), meeting.end(),
            [&memory](const RecordedOutcome* outcome) { return outcome->round == memory.lastFiredRound; }));
        // Said once a round: a refresh during the sequence is a burst too.
        const auto latest = std::max_element(meeting.begin(), meeting.end(),
                                             [](auto left, auto right) { return left->round < right->round; });
        // Set only for a meeting miss that could otherwise fire and whose round is newer than the
        // last one reported.
        if (memory.sequenceRunning && firing != meeting.end() && (*latest)->round > memory.lastMetAgainRound) {
            memory.lastMetAgainRound = (*latest)->round;
            decision.metAgainDuringSequence = true;
        }
        return;
    }
    const HostRow& row = *missedRows.at((*firing)->row.value);
    // A fire while the outage is still open keeps its number; only a fresh outage increments the
    // counter.
    if (!memory.outageOpen) {
        memory.outageOpen = true;
        ++memory.outage;
    }
    decision.fire = FireReport{row.name, row.address, row.failureCount, progress.rule, progress.limit, memory.outage};
    memory.sequenceRunning = true;
    memory.anyFired = true;
    memory.lastFiredRound = (*firing)->round;
    // The firing miss itself is not counted among the others.
    decision.alsoMet = static_cast<int>(meeting.size()) - 1;
}

}  // namespace

TriggerDecision decideTrigger(const std::vector<RecordedOutcome>& burst, const std::vector<IdentifiedRow>& rows,
                              const Settings& settings, const TriggerMemory& before, Monitoring monitoring) {
    TriggerDecision decision;
    decision.memory = before;
    // An outage closed here reopens as a new one if this same burst fires, since decideFire sees
    // outageOpen false.
    if (before.outageOpen && !before.sequenceRunning && everyProbedHostAnswers(rows)) {
        decision.memory.outageOpen = false;
        decision.outageOver = true;
    }
    const TriggerProgress progress = triggerProgress(rows, settings);
    decision.nearFiring = noteDistance(rows, progress, decision.memory, monitoring);
    // Under None, or while monitoring is stopped, the memory changes only through the outage and
    // distance steps above.
    if (settings.triggerRule != TriggerRule::None && monitoring == Monitoring::Running)
        decideFire(burst, rows, progress, decision);
    return decision;
}

}  // namespace quorbel
