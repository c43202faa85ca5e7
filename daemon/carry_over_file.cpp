#include "daemon/carry_over_file.h"

#include <nlohmann/json.hpp>

#include "common/utf8_path.h"
#include "hostdata/atomic_file.h"

namespace quorbel {
namespace {

using Json = nlohmann::json;

constexpr int kFormat = 1;
// Far above any host list's carry-over; a larger file is not read.
constexpr std::uintmax_t kLargestFile = 512u * 1024u * 1024u;
// The history is written with the counts; alone it is worth a write this often.
constexpr std::chrono::minutes kHistoryRefresh{5};

std::int64_t steadyCount(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::chrono::steady_clock::time_point steadyTime(std::int64_t milliseconds) {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(milliseconds)));
}

// The history as pairs: seconds since the outcome before (the first since
// the epoch) and the answer's ms, -1 for a miss. Four days of rounds stay
// small this way.
Json historyJson(const std::vector<RoundOutcome>& history) {
    Json pairs = Json::array();
    std::int64_t last = 0;
    for (const RoundOutcome& outcome : history) {
        const std::int64_t seconds =
            std::chrono::duration_cast<std::chrono::seconds>(outcome.at.time_since_epoch()).count();
        pairs.push_back(seconds - last);
        pairs.push_back(outcome.response.kind == ProbeResponse::Kind::Answered ? outcome.response.elapsedMs : -1);
        last = seconds;
    }
    return pairs;
}

struct Damage {
    std::string what;
};

const Json& field(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw Damage{"\"" + std::string(name) + "\" is missing"};
    return *found;
}

std::int64_t integer(const Json& object, const char* name) {
    const Json& value = field(object, name);
    if (!value.is_number_integer()) throw Damage{"\"" + std::string(name) + "\" is not a whole number"};
    return value.get<std::int64_t>();
}

std::string text(const Json& object, const char* name) {
    const Json& value = field(object, name);
    if (!value.is_string()) throw Damage{"\"" + std::string(name) + "\" is not a string"};
    return value.get<std::string>();
}

bool boolean(const Json& object, const char* name) {
    const Json& value = field(object, name);
    if (!value.is_boolean()) throw Damage{"\"" + std::string(name) + "\" is not true or false"};
    return value.get<bool>();
}

RowState rowState(std::int64_t value) {
    if (value < static_cast<int>(RowState::None) || value > static_cast<int>(RowState::NotProbed))
        throw Damage{"a host's \"state\" is not one the list knows"};
    return static_cast<RowState>(value);
}

ProbeResponse response(std::int64_t value) {
    if (value == -2) return {};
    if (value == -1) return ProbeResponse::missed();
    if (value < 0 || value > 3600000) throw Damage{"a host's \"response\" is out of range"};
    return ProbeResponse::answered(static_cast<int>(value));
}

std::int64_t responseValue(const ProbeResponse& value) {
    switch (value.kind) {
        case ProbeResponse::Kind::None: return -2;
        case ProbeResponse::Kind::Missed: return -1;
        case ProbeResponse::Kind::Answered: return value.elapsedMs;
    }
    return -2;
}

std::vector<RoundOutcome> history(const Json& pairs) {
    if (!pairs.is_array() || pairs.size() % 2 != 0) throw Damage{"a host's \"history\" is not pairs of numbers"};
    std::vector<RoundOutcome> outcomes;
    outcomes.reserve(pairs.size() / 2);
    std::int64_t seconds = 0;
    for (std::size_t index = 0; index < pairs.size(); index += 2) {
        if (!pairs[index].is_number_integer() || !pairs[index + 1].is_number_integer())
            throw Damage{"a host's \"history\" is not pairs of numbers"};
        const std::int64_t step = pairs[index].get<std::int64_t>();
        const std::int64_t elapsed = pairs[index + 1].get<std::int64_t>();
        seconds += step;
        if (step < 0 || seconds > 0xFFFFFFFFll || elapsed < -1 || elapsed > 3600000)
            throw Damage{"a host's \"history\" is out of order or out of range"};
        outcomes.push_back(RoundOutcome{std::chrono::system_clock::time_point(std::chrono::seconds(seconds)),
                                        elapsed < 0 ? ProbeResponse::missed()
                                                    : ProbeResponse::answered(static_cast<int>(elapsed))});
    }
    return outcomes;
}

// What decides whether the file is worth writing: everything but the history.
std::string countsOf(const Monitor& monitor) {
    std::string counts;
    for (const IdentifiedRow& entry : monitor.rows()) {
        counts += entry.row.name + '\n' + entry.row.address + '\n' + std::to_string(entry.row.failureCount) + ' ' +
                  std::to_string(entry.row.armed) + std::to_string(entry.row.waiting) + ' ' +
                  std::to_string(static_cast<int>(entry.row.state)) + '\n';
    }
    return counts;
}

}  // namespace

std::string encodeCarryOver(const CarriedMonitor& carried, const CarryOverOwner& owner,
                            std::chrono::steady_clock::time_point writtenAt) {
    Json hosts = Json::array();
    for (const CarriedHost& host : carried.hosts) {
        hosts.push_back(Json{{"name", host.name},
                             {"address", host.address},
                             {"failureCount", host.failureCount},
                             {"armed", host.armed},
                             {"waiting", host.waiting},
                             {"state", static_cast<int>(host.state)},
                             {"response", responseValue(host.response)},
                             {"history", historyJson(host.history)}});
    }
    const Json document{{"format", kFormat},
                        {"bootId", owner.bootId},
                        {"hostList", owner.hostListPath},
                        {"writtenAtMs", steadyCount(writtenAt)},
                        {"graceStartMs", steadyCount(carried.graceStart)},
                        {"outageOpen", carried.outageOpen},
                        {"outage", carried.outage},
                        {"hosts", std::move(hosts)}};
    // Names and paths may hold bytes that are not UTF-8: kept as they are.
    return document.dump(-1, ' ', false, Json::error_handler_t::ignore) + "\n";
}

std::optional<CarriedMonitor> decodeCarryOver(std::string_view textOfFile, const CarryOverOwner& owner,
                                              std::chrono::steady_clock::time_point now, std::string& refusal) {
    Json document;
    try {
        document = Json::parse(textOfFile);
    } catch (const Json::exception&) {
        refusal = "damaged (not JSON)";
        return std::nullopt;
    }
    try {
        if (!document.is_object()) throw Damage{"not a JSON object"};
        if (integer(document, "format") != kFormat) throw Damage{"of a format this version does not read"};
        if (text(document, "bootId") != owner.bootId) {
            refusal = "written in another boot";
            return std::nullopt;
        }
        if (text(document, "hostList") != owner.hostListPath) {
            refusal = "of another host list (\"" + text(document, "hostList") + "\")";
            return std::nullopt;
        }
        const auto writtenAt = steadyTime(integer(document, "writtenAtMs"));
        if (writtenAt > now) throw Damage{"written later than now"};
        if (now - writtenAt > kCarryOverLongest) {
            refusal = "too old: written " +
                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - writtenAt).count()) +
                      " s ago, more than " + std::to_string(kCarryOverLongest.count()) + " min";
            return std::nullopt;
        }
        CarriedMonitor carried;
        carried.graceStart = steadyTime(integer(document, "graceStartMs"));
        carried.outageOpen = boolean(document, "outageOpen");
        const std::int64_t outage = integer(document, "outage");
        if (outage < 0) throw Damage{"\"outage\" is below zero"};
        carried.outage = static_cast<std::uint64_t>(outage);
        const Json& hosts = field(document, "hosts");
        if (!hosts.is_array()) throw Damage{"\"hosts\" is not an array"};
        for (const Json& entry : hosts) {
            if (!entry.is_object()) throw Damage{"a host is not an object"};
            CarriedHost host;
            host.name = text(entry, "name");
            host.address = text(entry, "address");
            const std::int64_t count = integer(entry, "failureCount");
            if (count < 0 || count > 0x7FFFFFFF) throw Damage{"a host's \"failureCount\" is out of range"};
            host.failureCount = static_cast<int>(count);
            host.armed = boolean(entry, "armed");
            host.waiting = boolean(entry, "waiting");
            host.state = rowState(integer(entry, "state"));
            host.response = response(integer(entry, "response"));
            host.history = history(field(entry, "history"));
            carried.hosts.push_back(std::move(host));
        }
        return carried;
    } catch (const Damage& damage) {
        refusal = "damaged (" + damage.what + ")";
        return std::nullopt;
    }
}

CarryOverFile::CarryOverFile(std::filesystem::path path, CarryOverOwner owner, EventLog& log)
    : path_(std::move(path)), owner_(std::move(owner)), log_(log) {}

std::optional<CarriedMonitor> CarryOverFile::load() const {
    const auto ignored = [this](const std::string& why) {
        log_.record({LogPriority::Notice, "Not taking over the counts of the run before: \"" + pathText(path_) +
                                              "\" is " + why + "; every count starts at zero"});
    };
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path_, error);
    if (!error && size > kLargestFile) {
        ignored("larger than " + std::to_string(kLargestFile / (1024 * 1024)) + " MiB");
        return std::nullopt;
    }
    const FileRead read = readWholeFile(path_);
    if (read.state == FileState::Missing) return std::nullopt;
    if (read.state != FileState::Read) {
        ignored("unreadable: " + read.error);
        return std::nullopt;
    }
    std::string refusal;
    std::optional<CarriedMonitor> carried =
        decodeCarryOver(read.bytes, owner_, std::chrono::steady_clock::now(), refusal);
    if (!carried) ignored(refusal);
    return carried;
}

void CarryOverFile::save(const Monitor& monitor, When when) {
    const auto now = std::chrono::steady_clock::now();
    std::string counts = countsOf(monitor);
    const bool due = when == When::Always || counts != lastCounts_ || !lastWrite_ || now - *lastWrite_ >= kHistoryRefresh;
    if (!due) return;
    const Status written = replaceFileAtomically(path_, encodeCarryOver(monitor.carryOver(), owner_, now));
    if (!written) {
        if (written.message() != lastProblem_)
            log_.error("cannot keep the counts for a restart: " + written.message());
        lastProblem_ = written.message();
        return;
    }
    lastProblem_.clear();
    lastCounts_ = std::move(counts);
    lastWrite_ = now;
}

}  // namespace quorbel
