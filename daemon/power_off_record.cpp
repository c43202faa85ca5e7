/*
 * Keeps a small JSON record of the last power-off this program requested, so that a later boot can
 * report the machine went down on its request. remember writes it atomically before the request,
 * stamped with this boot's id. forget removes it when this boot outlived the request.
 * reportAtStart, in a later boot, logs it and rewrites it with that boot's id in reportedInBoot,
 * so restarts within that boot stay quiet. Without a boot id, none of the three touches the file.
 */
#include "daemon/power_off_record.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "common/local_time.h"
#include "common/utf8_path.h"
#include "hostdata/atomic_file.h"
#include "monitor/trigger.h"

namespace quorbel {
namespace {

using Json = nlohmann::json;

// Checked before reading, so an oversized file is refused without being loaded whole.
constexpr std::uintmax_t kLargestRecord = 64 * 1024;

// Falls back to the raw count of seconds when local time cannot be had, so the description still
// carries a time.
std::string localStamp(std::int64_t seconds) {
    std::tm local{};
    if (!toLocalTime(static_cast<std::time_t>(seconds), local)) return std::to_string(seconds);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

std::string encodePowerOffRecord(const PowerOffRecord& record) {
    const Json document{{"bootId", record.bootId},
                        {"at", record.at},
                        {"host", record.fire.hostName},
                        {"address", record.fire.address},
                        {"misses", record.fire.failureCount},
                        {"rule", ruleText(record.fire.rule)},
                        {"limit", record.fire.limit},
                        {"method", record.method},
                        {"reportedInBoot", record.reportedInBoot}};
    // Compact, on one line. Invalid UTF-8 in a host name or address is replaced rather than
    // throwing, and the trailing newline ends the file.
    return document.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<PowerOffRecord> decodePowerOffRecord(const std::string& text) {
    try {
        const Json document = Json::parse(text);
        PowerOffRecord record;
        record.bootId = document.at("bootId").get<std::string>();
        record.at = document.at("at").get<std::int64_t>();
        record.fire.hostName = document.at("host").get<std::string>();
        record.fire.address = document.at("address").get<std::string>();
        record.fire.failureCount = document.at("misses").get<int>();
        const std::string rule = document.at("rule").get<std::string>();
        // Any rule text other than "all" decodes as AnyHost.
        record.fire.rule = rule == "all" ? TriggerRule::AllHosts : TriggerRule::AnyHost;
        record.fire.limit = document.at("limit").get<int>();
        record.method = document.at("method").get<int>();
        record.reportedInBoot = document.at("reportedInBoot").get<std::string>();
        return record;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

std::string describePreviousPowerOff(const PowerOffRecord& record) {
    return "the previous boot ended with a power-off requested by Quorbel at " + localStamp(record.at) + ": host \"" +
           record.fire.hostName + "\" (" + record.fire.address + ") missed " +
           std::to_string(record.fire.failureCount) + " time(s), rule \"" + ruleText(record.fire.rule) +
           "\", limit " + std::to_string(record.fire.limit) + ", method " + std::to_string(record.method);
}

PowerOffMemory::PowerOffMemory(std::filesystem::path path, std::optional<std::string> bootId, EventLog& log)
    : path_(std::move(path)), bootId_(std::move(bootId)), log_(log) {}

std::optional<std::string> PowerOffMemory::reportAtStart() {
    if (!bootId_) return std::nullopt;
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    // A size error, as for a missing file, falls through to the read, which tells a missing file
    // from an unreadable one.
    if (!error && size > kLargestRecord) {
        log_.error("\"" + pathText(path_) + "\" is too large to be the record of a power-off; ignored");
        return std::nullopt;
    }
    const FileRead read = readWholeFile(path_);
    if (read.state == FileState::Missing) return std::nullopt;
    if (read.state != FileState::Read) {
        log_.error("cannot read \"" + pathText(path_) + "\": " + read.reason.english());
        return std::nullopt;
    }
    std::optional<PowerOffRecord> record = decodePowerOffRecord(read.bytes);
    if (!record) {
        log_.error("\"" + pathText(path_) + "\" is damaged; the power-off it kept is not reported");
        return std::nullopt;
    }
    // Asked for in this boot, which goes on: it did not end a boot (yet).
    if (record->bootId == *bootId_) return std::nullopt;
    const std::string description = describePreviousPowerOff(*record);
    // Already reported in this boot by an earlier start: it is still returned for the status, but
    // not logged again.
    if (record->reportedInBoot != *bootId_) {
        std::string sentence = description;
        // The description opens with a lower-case "the"; the logged sentence starts with a
        // capital.
        sentence[0] = 'T';
        log_.record({LogPriority::Notice, sentence, "previous-power-off", record->fire.hostName,
                     record->fire.address, std::to_string(record->method)});
        record->reportedInBoot = *bootId_;
        // If this write fails, the next start in this boot logs the power-off again.
        if (const Status written = replaceFileAtomically(path_, encodePowerOffRecord(*record)); !written)
            log_.error("cannot note that the power-off was reported: " + written.message());
    }
    return description;
}

void PowerOffMemory::remember(const FireReport& fire, int method) {
    if (!bootId_) return;
    PowerOffRecord record;
    record.bootId = *bootId_;
    record.at = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    record.fire = fire;
    record.method = method;
    // A failure is only logged; nothing is returned that could stop the request.
    if (const Status written = replaceFileAtomically(path_, encodePowerOffRecord(record)); !written)
        log_.error("cannot keep a record of the power-off for the next boot: " + written.message());
}

void PowerOffMemory::forget() {
    const FileRead read = readWholeFile(path_);
    // No file, an unreadable one or no boot id: nothing to remove.
    if (read.state != FileState::Read || !bootId_) return;
    const std::optional<PowerOffRecord> record = decodePowerOffRecord(read.bytes);
    // Only this boot's own request: one that ended a boot before stays.
    if (!record || record->bootId != *bootId_) return;
    std::error_code error;
    std::filesystem::remove(path_, error);
    if (error) log_.error("cannot remove \"" + pathText(path_) + "\": " + error.message());
}

}  // namespace quorbel
