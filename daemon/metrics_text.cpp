#include "daemon/metrics_text.h"

#include <charconv>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "hostdata/unicode_text.h"

namespace quorbel {
namespace {

using Labels = std::vector<std::pair<std::string_view, std::string>>;

// A host's name comes from the host list and may hold any bytes; the format
// is UTF-8, so a byte that is not becomes U+FFFD, as in the state file.
std::string labelValue(std::string_view bytes) {
    std::string text;
    while (!bytes.empty()) {
        const std::size_t length = utf8SequenceLength(bytes);
        if (length == 0) {
            appendUtf8(text, U'\uFFFD');
            bytes.remove_prefix(1);
            continue;
        }
        const std::string_view sequence = bytes.substr(0, length);
        if (sequence == "\\")
            text += "\\\\";
        else if (sequence == "\"")
            text += "\\\"";
        else if (sequence == "\n")
            text += "\\n";
        else
            text += sequence;
        bytes.remove_prefix(length);
    }
    return text;
}

// Whole numbers (counts, timestamps) as integers, the others as the
// shortest text that reads back the same.
std::string numberText(double value) {
    if (value == static_cast<double>(static_cast<long long>(value)) && value > -1e15 && value < 1e15)
        return std::to_string(static_cast<long long>(value));
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

class Exposition {
public:
    void family(std::string_view name, std::string_view help) {
        name_ = name;
        text_ += "# HELP " + std::string(name) + " " + std::string(help) + "\n";
        text_ += "# TYPE " + std::string(name) + " gauge\n";
    }
    void sample(const Labels& labels, double value) {
        text_ += name_;
        if (!labels.empty()) {
            text_ += "{";
            for (std::size_t index = 0; index < labels.size(); ++index) {
                if (index > 0) text_ += ",";
                text_ += std::string(labels[index].first) + "=\"" + labelValue(labels[index].second) + "\"";
            }
            text_ += "}";
        }
        text_ += " " + numberText(value) + "\n";
    }
    std::string take() { return std::move(text_); }

private:
    std::string name_;
    std::string text_;
};

// Why the machine is not protected now, or "monitoring" while it is: a
// short fixed text, so that an alert can name it and a series does not
// change with every message.
std::pair<bool, std::string> monitoringReason(const PublishedState& state) {
    if (state.shutdown) return {false, "shutdown underway"};
    if (!state.monitoring) {
        switch (state.note.kind) {
            case ReasonKind::ProbingImpossibleNote: return {false, "probing impossible"};
            case ReasonKind::FiredRunningSequence:
            case ReasonKind::FiredNoShutdownMethod:
            case ReasonKind::FiredShutdownAccepted:
            case ReasonKind::FiredDryRunLogged: return {false, "trigger fired"};
            default: break;
        }
        const std::string note = state.note.english();
        return {false, note.substr(0, note.find_first_of(":;"))};
    }
    if (state.hosts.empty()) return {false, "no hosts"};
    if (!state.trigger.missesFromFiring) return {false, "trigger cannot fire"};
    return {true, "monitoring"};
}

}  // namespace

std::string metricsText(const PublishedState& state, const MetricsContext& context) {
    // The same name at the same address twice would be one series twice,
    // which a collector refuses whole: the first row stands for both.
    std::vector<const PublishedHost*> hosts;
    std::set<std::pair<std::string, std::string>> seen;
    for (const PublishedHost& host : state.hosts)
        if (seen.emplace(labelValue(host.name), labelValue(host.address)).second) hosts.push_back(&host);
    auto hostLabels = [](const PublishedHost& host) { return Labels{{"host", host.name}, {"address", host.address}}; };

    Exposition out;
    out.family("quorbel_host_up", "Whether the host answered its last probe (1) or missed it (0).");
    for (const PublishedHost* host : hosts) {
        if (host->state == "answered") out.sample(hostLabels(*host), 1);
        if (host->state == "missed" || host->state == "waiting") out.sample(hostLabels(*host), 0);
    }
    out.family("quorbel_host_misses", "The host's misses as the trigger counts them.");
    for (const PublishedHost* host : hosts) out.sample(hostLabels(*host), host->misses);
    out.family("quorbel_host_response_seconds", "How long the host took to answer its last probe.");
    for (const PublishedHost* host : hosts)
        if (host->state == "answered" && !host->recent.empty() && host->recent.back() >= 0)
            out.sample(hostLabels(*host), host->recent.back() / 1000.0);
    out.family("quorbel_host_answered_ratio", "The share of the host's probes answered in the window.");
    for (const PublishedHost* host : hosts) {
        for (const auto& [window, share] : {std::pair{"1h", host->answeredLastHour}, {"24h", host->answeredLastDay}}) {
            if (!share) continue;
            Labels labels = hostLabels(*host);
            labels.emplace_back("window", window);
            out.sample(labels, *share);
        }
    }
    out.family("quorbel_trigger_distance", "Misses still needed for the trigger to fire.");
    if (state.trigger.missesFromFiring) out.sample({}, *state.trigger.missesFromFiring);
    // Beside the distance, so that an alert tells one miss left after misses
    // from one miss left because the limit is 1.
    out.family("quorbel_trigger_limit", "The misses at which a host counts as down (\"count\").");
    if (state.trigger.missesFromFiring) out.sample({}, state.trigger.limit);
    const auto [monitoring, reason] = monitoringReason(state);
    out.family("quorbel_monitoring", "Whether the service protects the machine now (1), or why not (0).");
    out.sample({{"reason", reason}}, monitoring ? 1 : 0);
    out.family("quorbel_shutdown_underway",
               "Whether a shutdown is under way: its sequence runs, or the power-off it asked for has not come yet.");
    out.sample({}, state.shutdown ? 1 : 0);
    out.family("quorbel_last_round_timestamp_seconds",
               "When the last round of probes started, in seconds since the epoch.");
    if (context.lastRound) out.sample({}, static_cast<double>(*context.lastRound));
    out.family("quorbel_start_grace_remaining_seconds",
               "Seconds left of the start grace, within which hosts silent since the start are not counted; 0 once "
               "it is over.");
    out.sample({}, state.startGrace ? static_cast<double>(state.startGrace->remaining) : 0);
    out.family("quorbel_info", "The service's version, trigger rule and shutdown method.");
    out.sample({{"version", context.version}, {"rule", state.trigger.rule}, {"method", context.method}}, 1);
    return out.take();
}

}  // namespace quorbel
