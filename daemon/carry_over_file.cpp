/*
 * Keeps the monitor's counts and its round history across a restart, in two JSON files in the
 * state directory. Each file is stamped with the format, this boot's id and the host list's path.
 * save writes the history on its own refresh, and the counts only when they changed or their
 * refresh is due. load reads the counts first and refuses a file of another boot or list, one too
 * old, or a damaged one; only then does it add any history found. Readers report a bad field by
 * throwing Damage, which each decoder catches at its edge and turns into the refusal text.
 */
#include "daemon/carry_over_file.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/utf8_path.h"
#include "hostdata/atomic_file.h"

namespace quorbel {
namespace {

using Json = nlohmann::json;

// A file with any other format number is refused as damaged.
constexpr int kFormat = 1;

// Steady-clock times are stored as milliseconds since that clock's epoch. A file of another boot
// is refused before these values are read.
std::int64_t steadyCount(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

std::chrono::steady_clock::time_point steadyTime(std::int64_t milliseconds) {
    return std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::milliseconds(milliseconds)));
}

// The latest `kept` outcomes as one text of pairs: seconds since the
// outcome before (the first since the epoch) and the answer's ms, -1 for a
// miss, all apart by spaces. A day of rounds of many hosts stays small, and
// quick to read, this way.
std::string historyText(const std::vector<RoundOutcome>& history, std::size_t kept) {
    std::string pairs;
    std::int64_t last = 0;
    // Only the last `kept` outcomes are written: with 10 outcomes and a `kept` of 4, writing
    // starts at index 6.
    const std::size_t first = history.size() > kept ? history.size() - kept : 0;
    for (std::size_t index = first; index < history.size(); ++index) {
        const RoundOutcome& outcome = history[index];
        const std::int64_t seconds =
            std::chrono::duration_cast<std::chrono::seconds>(outcome.at.time_since_epoch()).count();
        if (!pairs.empty()) pairs += ' ';
        // Each time is stored as the step from the one before, e.g. outcomes at 1000 and 1060 s
        // are written as "1000 <ms> 60 <ms>".
        pairs += std::to_string(seconds - last);
        pairs += ' ';
        // Any response that is not an answer is written as -1, the value read back as a miss.
        pairs += std::to_string(outcome.response.kind == ProbeResponse::Kind::Answered ? outcome.response.elapsedMs
                                                                                      : -1);
        last = seconds;
    }
    return pairs;
}

// Thrown by the readers below, with the part of the document that is wrong; the decoders turn it
// into a refusal.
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
    // Only values from None to NotProbed are cast; any other number is damage.
    if (value < static_cast<int>(RowState::None) || value > static_cast<int>(RowState::NotProbed))
        throw Damage{"a host's \"state\" is not one the list knows"};
    return static_cast<RowState>(value);
}

ProbeResponse response(std::int64_t value) {
    // -2 stands for no response yet and -1 for a miss. Any other value is an answer's
    // milliseconds, from 0 to 3600000.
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
    // Reached only for a kind outside the switch, which is written as no response.
    return -2;
}

// The numbers of a history: a text of them apart by spaces, or the array
// of numbers an earlier version wrote.
std::vector<std::int64_t> historyNumbers(const Json& value) {
    const Damage notPairs{"a host's \"history\" is not pairs of numbers"};
    std::vector<std::int64_t> numbers;
    // Array entries are taken as they are; whether they form pairs is checked by the caller.
    if (value.is_array()) {
        numbers.reserve(value.size());
        for (const Json& number : value) {
            if (!number.is_number_integer()) throw notPairs;
            numbers.push_back(number.get<std::int64_t>());
        }
        return numbers;
    }
    if (!value.is_string()) throw notPairs;
    const std::string& textOfPairs = value.get_ref<const std::string&>();
    const char* next = textOfPairs.data();
    const char* const end = next + textOfPairs.size();
    while (next != end) {
        // Every number after the first must follow exactly one space. "5 12" is read, but a
        // doubled, leading or trailing space makes from_chars fail and the text is refused.
        if (!numbers.empty()) {
            if (*next != ' ') throw notPairs;
            ++next;
        }
        std::int64_t number = 0;
        // from_chars also reads a leading minus, so -1 for a miss passes here.
        const auto [after, error] = std::from_chars(next, end, number);
        if (error != std::errc()) throw notPairs;
        numbers.push_back(number);
        next = after;
    }
    return numbers;
}

std::vector<RoundOutcome> history(const Json& value) {
    const std::vector<std::int64_t> pairs = historyNumbers(value);
    // An odd count would leave a step without its answer.
    if (pairs.size() % 2 != 0) throw Damage{"a host's \"history\" is not pairs of numbers"};
    std::vector<RoundOutcome> outcomes;
    outcomes.reserve(pairs.size() / 2);
    std::int64_t seconds = 0;
    for (std::size_t index = 0; index < pairs.size(); index += 2) {
        const std::int64_t step = pairs[index];
        const std::int64_t elapsed = pairs[index + 1];
        // Steps add up to seconds since the epoch: steps 1000 and 60 give outcomes at 1000 and
        // 1060.
        seconds += step;
        // Steps may not go back, times stay at or below 0xFFFFFFFF seconds, and answers lie within
        // 0 to 3600000 ms. -1 is the only value read as a miss.
        if (step < 0 || seconds > 0xFFFFFFFFll || elapsed < -1 || elapsed > 3600000)
            throw Damage{"a host's \"history\" is out of order or out of range"};
        outcomes.push_back(RoundOutcome{std::chrono::system_clock::time_point(std::chrono::seconds(seconds)),
                                        elapsed < 0 ? ProbeResponse::missed()
                                                    : ProbeResponse::answered(static_cast<int>(elapsed))});
    }
    return outcomes;
}

// Whether the document is of `owner`'s boot and host list; `refusal` says
// why not. Throws Damage.
bool ownedBy(const Json& document, const CarryOverOwner& owner, std::string& refusal) {
    // The format is checked before the owner. A file of an unknown format is therefore reported as
    // damaged even when it is also of another boot.
    if (!document.is_object()) throw Damage{"not a JSON object"};
    if (integer(document, "format") != kFormat) throw Damage{"of a format this version does not read"};
    if (text(document, "bootId") != owner.bootId) {
        refusal = "written in another boot";
        return false;
    }
    if (text(document, "hostList") != owner.hostListPath) {
        refusal = "of another host list (\"" + text(document, "hostList") + "\")";
        return false;
    }
    return true;
}

// What decides whether the counts are worth writing: everything but the history.
std::string countsOf(const Monitor& monitor) {
    std::string counts;
    for (const IdentifiedRow& entry : monitor.rows()) {
        // std::to_string of a bool gives a digit, so the armed and waiting flags are written side
        // by side, e.g. "10" for armed and not waiting. The newlines after the name and the
        // address keep the fields apart.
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
                             {"response", responseValue(host.response)}});
    }
    // writtenAtMs lets load refuse counts older than kCarryOverLongest. Histories are written only
    // by encodeCarriedHistory.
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
        // Parse errors are caught apart from Damage, so text that is not JSON gets its own
        // refusal.
        document = Json::parse(textOfFile);
    } catch (const Json::exception&) {
        refusal = "damaged (not JSON)";
        return std::nullopt;
    }
    try {
        if (!ownedBy(document, owner, refusal)) return std::nullopt;
        const auto writtenAt = steadyTime(integer(document, "writtenAtMs"));
        // A writing time later than now is treated as damage, not as an age.
        if (writtenAt > now) throw Damage{"written later than now"};
        // The refusal gives the age in seconds and kCarryOverLongest's count followed by "min".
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
            // A count must fit an int: 0 to 2147483647.
            if (count < 0 || count > 0x7FFFFFFF) throw Damage{"a host's \"failureCount\" is out of range"};
            host.failureCount = static_cast<int>(count);
            host.armed = boolean(entry, "armed");
            host.waiting = boolean(entry, "waiting");
            host.state = rowState(integer(entry, "state"));
            host.response = response(integer(entry, "response"));
            // Written here by an earlier version.
            if (const auto found = entry.find("history"); found != entry.end()) host.history = history(*found);
            carried.hosts.push_back(std::move(host));
        }
        return carried;
    } catch (const Damage& damage) {
        refusal = "damaged (" + damage.what + ")";
        return std::nullopt;
    }
}

std::string encodeCarriedHistory(const CarriedMonitor& carried, const CarryOverOwner& owner) {
    // The total of kept outcomes is shared evenly among the hosts, e.g. 3 hosts under a total of
    // 1000 keep 333 each. The max with 1 keeps an empty host list from dividing by zero.
    const std::size_t keptEach = kCarriedOutcomesLargest / std::max<std::size_t>(carried.hosts.size(), 1);
    Json hosts = Json::array();
    for (const CarriedHost& host : carried.hosts)
        hosts.push_back(
            Json{{"name", host.name}, {"address", host.address}, {"history", historyText(host.history, keptEach)}});
    const Json document{
        {"format", kFormat}, {"bootId", owner.bootId}, {"hostList", owner.hostListPath}, {"hosts", std::move(hosts)}};
    return document.dump(-1, ' ', false, Json::error_handler_t::ignore) + "\n";
}

bool decodeCarriedHistory(std::string_view textOfFile, const CarryOverOwner& owner, CarriedMonitor& carried,
                          std::string& refusal) {
    Json document;
    try {
        document = Json::parse(textOfFile);
    } catch (const Json::exception&) {
        refusal = "damaged (not JSON)";
        return false;
    }
    try {
        if (!ownedBy(document, owner, refusal)) return false;
        const Json& hosts = field(document, "hosts");
        if (!hosts.is_array()) throw Damage{"\"hosts\" is not an array"};
        // Histories are keyed by name and address together; a later entry with the same pair
        // replaces an earlier one.
        std::map<std::pair<std::string, std::string>, std::vector<RoundOutcome>> histories;
        for (const Json& entry : hosts) {
            if (!entry.is_object()) throw Damage{"a host is not an object"};
            histories[{text(entry, "name"), text(entry, "address")}] = history(field(entry, "history"));
        }
        // Histories are applied only after every entry has been read, so a damaged entry leaves
        // every host's history as it was. Hosts without an entry keep their history, and entries
        // of hosts not carried are dropped.
        for (CarriedHost& host : carried.hosts) {
            const auto found = histories.find({host.name, host.address});
            if (found != histories.end()) host.history = std::move(found->second);
        }
        return true;
    } catch (const Damage& damage) {
        refusal = "damaged (" + damage.what + ")";
        return false;
    }
}

// Both file paths are fixed here from `directory`; `log` is held by reference.
CarryOverFile::CarryOverFile(std::filesystem::path directory, CarryOverOwner owner, EventLog& log)
    : countsPath_(directory / kCarryOverFileName),
      historyPath_(directory / kCarryOverHistoryFileName),
      owner_(std::move(owner)),
      log_(log) {}

std::optional<CarriedMonitor> CarryOverFile::load() const {
    // Every refusal of the counts file is logged as a notice, and the run then starts from zero.
    const auto ignored = [this](const std::string& why) {
        log_.record({LogPriority::Notice, "Not taking over the counts of the run before: \"" + pathText(countsPath_) +
                                              "\" is " + why + "; every count starts at zero"});
    };
    const FileRead read = readWholeFile(countsPath_, kCarryOverFileLimit);
    // A missing counts file, as on a first start, gives no notice.
    if (read.state == FileState::Missing) return std::nullopt;
    if (read.state != FileState::Read) {
        ignored("unreadable: " + read.reason.english());
        return std::nullopt;
    }
    std::string refusal;
    std::optional<CarriedMonitor> carried =
        decodeCarryOver(read.bytes, owner_, std::chrono::steady_clock::now(), refusal);
    if (!carried) {
        ignored(refusal);
        return std::nullopt;
    }
    // The counts alone still spare the hosts a count from zero.
    const FileRead history = readWholeFile(historyPath_, kCarryOverFileLimit);
    // A missing history file leaves the counts in use without a notice.
    if (history.state == FileState::Missing) return carried;
    // A history that cannot be read, or is refused, is logged, but the counts loaded above are
    // still returned.
    if (history.state != FileState::Read)
        refusal = "unreadable: " + history.reason.english();
    else if (decodeCarriedHistory(history.bytes, owner_, *carried, refusal))
        return carried;
    log_.record({LogPriority::Notice, "Not taking over the history of the run before: \"" + pathText(historyPath_) +
                                          "\" is " + refusal + "; the history starts empty"});
    return carried;
}

// When::Always forces both writes. Otherwise the history is written once its refresh has passed
// since its last good write. The counts are written when they changed or their refresh has passed.
// A failed write leaves its time unchanged, so the next call tries again.
void CarryOverFile::save(const Monitor& monitor, When when) {
    const auto now = std::chrono::steady_clock::now();
    const auto due = [&](const std::optional<std::chrono::steady_clock::time_point>& last,
                         std::chrono::steady_clock::duration refresh) {
        // A file not yet written in this run is always due.
        return when == When::Always || !last || now - *last >= refresh;
    };
    // The history first: the counts' time then says the later write.
    if (due(lastHistoryWrite_, kCarryOverHistoryRefresh) &&
        write(historyPath_, encodeCarriedHistory(monitor.carryOver(CarriedParts::WithHistory), owner_),
              historyProblem_))
        lastHistoryWrite_ = now;
    std::string counts = countsOf(monitor);
    // Counts equal to those last written are rewritten only once their refresh is due, which
    // renews their writtenAtMs.
    if (counts == lastCounts_ && !due(lastCountsWrite_, kCarryOverCountsRefresh)) return;
    if (!write(countsPath_, encodeCarryOver(monitor.carryOver(CarriedParts::CountsOnly), owner_, now), countsProblem_))
        return;
    // Recorded only after a good write, so a failed write is tried again on the next call.
    lastCounts_ = std::move(counts);
    lastCountsWrite_ = now;
}

// A failure is logged once, until the file is written again.
bool CarryOverFile::write(const std::filesystem::path& path, const std::string& text, std::string& lastProblem) {
    const Status written = replaceFileAtomically(path, text);
    if (!written) {
        // A failure with a different message is logged anew, and a success clears the memory so
        // that the next failure is logged again.
        if (written.message() != lastProblem)
            log_.error("cannot keep \"" + pathText(path) + "\" for a restart: " + written.message());
        lastProblem = written.message();
        return false;
    }
    lastProblem.clear();
    return true;
}

}  // namespace quorbel
