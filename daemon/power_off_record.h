#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "common/event_log.h"
#include "monitor/monitor_events.h"

namespace quorbel {

// Kept beside the host list, on a disk that outlives the boot (unlike the
// run directory): the power-off this program asked for last.
inline constexpr const char* kPowerOffRecordName = "last-power-off.json";

struct PowerOffRecord {
    std::string bootId;  // the boot that asked for it
    std::int64_t at = 0;  // seconds since the epoch
    FireReport fire;
    int method = 0;
    // The boot whose start has reported it already, so a restart within that
    // boot does not log it again.
    std::string reportedInBoot;
};

std::string encodePowerOffRecord(const PowerOffRecord& record);
std::optional<PowerOffRecord> decodePowerOffRecord(const std::string& text);

// "the previous boot ended with a power-off requested by Quorbel at T: ..."
std::string describePreviousPowerOff(const PowerOffRecord& record);

// The record in the data directory.
class PowerOffMemory {
public:
    PowerOffMemory(std::filesystem::path path, std::optional<std::string> bootId, EventLog& log);

    // At the start: a power-off asked for in an earlier boot is logged once
    // (the first start of the boot after it) and returned for the status of
    // the whole boot; nothing otherwise.
    std::optional<std::string> reportAtStart();
    // A power-off is about to be asked for: kept durably before the request,
    // which may never return.
    void remember(const FireReport& fire, int method);
    // The machine outlived the request: it did not end the boot.
    void forget();

private:
    std::filesystem::path path_;
    std::optional<std::string> bootId_;
    EventLog& log_;
};

}  // namespace quorbel
