#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_log.h"
#include "monitor/monitor.h"

namespace quorbel {

inline constexpr const char* kCarryOverFileName = "carry-over.json";
// The hosts' history, kept apart: a change of the counts does not rewrite it.
inline constexpr const char* kCarryOverHistoryFileName = "carry-over-history.json";
// How often the counts are written when they stay the same, so that the
// file's age says when the run before was last alive.
inline constexpr std::chrono::minutes kCarryOverCountsRefresh{1};
// How often the history is written.
inline constexpr std::chrono::minutes kCarryOverHistoryRefresh{5};
// A carry-over older than this is the picture of another outage, not of
// the one a restart interrupted. A run killed without a word (a crash, the
// watchdog's 60 s) wrote its counts up to kCarryOverCountsRefresh before,
// and its restart follows some seconds after: far below this.
inline constexpr std::chrono::minutes kCarryOverLongest{15};
// The most outcomes the history file keeps, all hosts together: a day of
// rounds for some hundreds of hosts, the latest hour and more of each for
// a list of 20 000. Each host keeps its latest.
inline constexpr std::size_t kCarriedOutcomesLargest = 2000000;
// The most of either file read: far above what 20 000 hosts with long
// names and kCarriedOutcomesLargest outcomes take (about 40 MB at worst).
inline constexpr std::uint64_t kCarryOverFileLimit = std::uint64_t{64} << 20;

// What a carry-over belongs to: the boot it was written in and the host
// list it counted.
struct CarryOverOwner {
    std::string bootId;
    std::string hostListPath;
};

// The counts, armed states and start grace, without the history.
std::string encodeCarryOver(const CarriedMonitor& carried, const CarryOverOwner& owner,
                            std::chrono::steady_clock::time_point writtenAt);

// The carried state, or nothing with `refusal` saying why it is not taken:
// damaged, of another boot or host list, or older than kCarryOverLongest.
// A file of an earlier version holds the history too: it is taken with it.
std::optional<CarriedMonitor> decodeCarryOver(std::string_view text, const CarryOverOwner& owner,
                                              std::chrono::steady_clock::time_point now, std::string& refusal);

// The hosts' history, each host's latest outcomes, no more than
// kCarriedOutcomesLargest in all.
std::string encodeCarriedHistory(const CarriedMonitor& carried, const CarryOverOwner& owner);

// Gives the hosts of `carried` the history the file keeps for the same
// name and address; false, with `refusal` saying why, when the file is not
// taken (and `carried` is left as it was).
bool decodeCarriedHistory(std::string_view text, const CarryOverOwner& owner, CarriedMonitor& carried,
                          std::string& refusal);

// The files under the run directory (which a boot empties) that let a
// restart within one boot take over the monitor's counts, armed state,
// start grace and history. Each is written whole and atomically: the counts
// when they or the hosts' states change and at least every
// kCarryOverCountsRefresh, the history every kCarryOverHistoryRefresh, both
// at the stop.
class CarryOverFile {
public:
    CarryOverFile(std::filesystem::path directory, CarryOverOwner owner, EventLog& log);

    // What the run before left, or nothing: missing files silently, any
    // other the log says why it is ignored. Counts without history when
    // only the history cannot be taken.
    std::optional<CarriedMonitor> load() const;

    enum class When { Due, Always };
    // Writes what is due, or both files: When::Always.
    void save(const Monitor& monitor, When when);

private:
    bool write(const std::filesystem::path& path, const std::string& text, std::string& lastProblem);

    std::filesystem::path countsPath_;
    std::filesystem::path historyPath_;
    CarryOverOwner owner_;
    EventLog& log_;
    std::string lastCounts_;
    std::optional<std::chrono::steady_clock::time_point> lastCountsWrite_;
    std::optional<std::chrono::steady_clock::time_point> lastHistoryWrite_;
    std::string countsProblem_;
    std::string historyProblem_;
};

}  // namespace quorbel
