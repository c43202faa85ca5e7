#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/event_log.h"
#include "monitor/monitor.h"

namespace quorbel {

inline constexpr const char* kCarryOverFileName = "carry-over.json";
// A carry-over older than this is the picture of another outage, not of
// the one a restart interrupted.
inline constexpr std::chrono::minutes kCarryOverLongest{5};

// What a carry-over belongs to: the boot it was written in and the host
// list it counted.
struct CarryOverOwner {
    std::string bootId;
    std::string hostListPath;
};

std::string encodeCarryOver(const CarriedMonitor& carried, const CarryOverOwner& owner,
                            std::chrono::steady_clock::time_point writtenAt);

// The carried state, or nothing with `refusal` saying why it is not taken:
// damaged, of another boot or host list, or older than kCarryOverLongest.
std::optional<CarriedMonitor> decodeCarryOver(std::string_view text, const CarryOverOwner& owner,
                                              std::chrono::steady_clock::time_point now, std::string& refusal);

// The file under the run directory (which a boot empties) that lets a
// restart within one boot take over the monitor's counts, armed state,
// start grace and history. Written whole and atomically when the counts or
// the hosts' states change, at least every few minutes for the history,
// and at the stop.
class CarryOverFile {
public:
    CarryOverFile(std::filesystem::path path, CarryOverOwner owner, EventLog& log);

    // What the run before left, or nothing: a missing file silently, any
    // other the log says why it is ignored.
    std::optional<CarriedMonitor> load() const;

    enum class When { Changed, Always };
    void save(const Monitor& monitor, When when);

private:
    std::filesystem::path path_;
    CarryOverOwner owner_;
    EventLog& log_;
    std::string lastCounts_;
    std::optional<std::chrono::steady_clock::time_point> lastWrite_;
    std::string lastProblem_;
};

}  // namespace quorbel
