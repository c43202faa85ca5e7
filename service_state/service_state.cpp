#include "service_state/service_state.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace quorbel {
namespace {

// Written in the order of the members below; read into a map, whose
// lookups stay cheap however many members a damaged file has.
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Deep enough for the state file, shallow enough that a hostile file costs
// the reader nothing.
constexpr int kDepthLimit = 32;

// The text of a value. A path or a system message may hold bytes that are not
// UTF-8; they become U+FFFD, so the file stays JSON for every reader.
std::string valueText(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Objects and arrays on one line, with the spacing the file has always had.
std::string inlineText(const OrderedJson& value) {
    if (!value.is_object() && !value.is_array()) return valueText(value);
    std::string text = value.is_object() ? "{" : "[";
    bool first = true;
    for (const auto& item : value.items()) {
        if (!first) text += ", ";
        first = false;
        if (value.is_object()) text += valueText(item.key()) + ": ";
        text += inlineText(item.value());
    }
    return text + (value.is_object() ? "}" : "]");
}

// A share as services have always written it: 0 and 1 as whole numbers.
OrderedJson share(const std::optional<double>& value) {
    if (!value) return nullptr;
    if (*value == 0.0 || *value == 1.0) return static_cast<int>(*value);
    return *value;
}

OrderedJson hostJson(const PublishedHost& host) {
    return OrderedJson{{"name", host.name},
                       {"address", host.address},
                       {"response", host.response},
                       {"misses", host.misses},
                       {"state", host.state},
                       {"answeredLastHour", share(host.answeredLastHour)},
                       {"answeredLastDay", share(host.answeredLastDay)},
                       {"recent", host.recent}};
}

// Only the fields the reason has, so the line stays short. The kind goes by
// its name, which no later version gives to another kind.
OrderedJson reasonJson(const Reason& reason) {
    OrderedJson json{{"kind", std::string(reasonKindName(reason.kind))}};
    if (!reason.path.empty()) json["path"] = reason.path;
    if (!reason.other.empty()) json["other"] = reason.other;
    if (!reason.text.empty()) json["text"] = reason.text;
    if (reason.number) json["number"] = *reason.number;
    if (reason.number2) json["number2"] = *reason.number2;
    if (reason.systemError)
        json["systemError"] = OrderedJson{{"code", reason.systemError->code},
                                          {"text", reason.systemError->text},
                                          {"codeShown", reason.systemError->codeShown}};
    if (!reason.causes.empty()) {
        OrderedJson causes = OrderedJson::array();
        for (const Reason& cause : reason.causes) causes.push_back(reasonJson(cause));
        json["causes"] = std::move(causes);
    }
    return json;
}

// Nothing when `json` is not a reason as reasonJson writes it, or names a
// kind, here or in a cause, that this version does not know: a later
// version's, or a number as the state files before names were written. The
// parser's depth limit bounds the recursion.
std::optional<Reason> reasonFrom(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    const auto found = [&json](const char* name) { return json.find(name); };
    const auto kind = found("kind");
    if (kind == json.end() || !kind->is_string()) return std::nullopt;
    const std::optional<ReasonKind> named = reasonKindNamed(kind->get<std::string>());
    if (!named) return std::nullopt;
    Reason reason = Reason::of(*named);
    bool ok = true;
    const auto text = [&](const char* name, std::string& into) {
        const auto value = found(name);
        if (value == json.end()) return;
        if (value->is_string())
            into = value->get<std::string>();
        else
            ok = false;
    };
    const auto number = [&](const char* name, std::optional<long long>& into) {
        const auto value = found(name);
        if (value == json.end()) return;
        if (value->is_number_integer())
            into = value->get<long long>();
        else
            ok = false;
    };
    text("path", reason.path);
    text("other", reason.other);
    text("text", reason.text);
    number("number", reason.number);
    number("number2", reason.number2);
    if (const auto error = found("systemError"); error != json.end()) {
        if (!error->is_object()) return std::nullopt;
        const auto code = error->find("code");
        const auto message = error->find("text");
        const auto shown = error->find("codeShown");
        if (code == error->end() || !code->is_number_integer() || message == error->end() || !message->is_string() ||
            shown == error->end() || !shown->is_boolean())
            return std::nullopt;
        reason.systemError = SystemError{code->get<long long>(), message->get<std::string>(), shown->get<bool>()};
    }
    if (const auto causes = found("causes"); causes != json.end()) {
        if (!causes->is_array()) return std::nullopt;
        for (const Json& cause : *causes) {
            std::optional<Reason> read = reasonFrom(cause);
            if (!read) return std::nullopt;
            reason.causes.push_back(std::move(*read));
        }
    }
    if (!ok) return std::nullopt;
    return reason;
}

template <typename Number>
OrderedJson optionalNumber(const std::optional<Number>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// The document, or nothing with `error` set. Nesting deeper than the limit
// is refused without building it.
std::optional<Json> parseDocument(std::string_view text, std::string& error) {
    bool tooDeep = false;
    const auto limitDepth = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            depth >= kDepthLimit)
            tooDeep = true;
        return !tooDeep;
    };
    Json document;
    try {
        document = Json::parse(text, limitDepth);
    } catch (const Json::parse_error& failure) {
        // Where, not what: the library's message quotes the bytes it last
        // read, and the file read may be another's (a link planted in its
        // name), whose contents go into no message.
        error = "not JSON (bad syntax at byte " + std::to_string(failure.byte) + ")";
        return std::nullopt;
    } catch (const Json::exception&) {
        error = "not JSON (a number beyond a double)";
        return std::nullopt;
    }
    if (tooDeep) {
        error = "nested too deep";
        return std::nullopt;
    }
    return document;
}

// The member of an object; nothing for a missing member or a non-object.
const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(std::string(name));
    return found == object.end() ? nullptr : &*found;
}

// A number as the double JSON defines it.
std::optional<double> numberOf(const Json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

// Reads members into a state; the first missing or mistyped one is the error.
class StateReader {
public:
    explicit StateReader(std::string& error) : error_(error) {}

    bool ok() const { return error_.empty(); }

    std::string text(const Json& object, std::string_view name) {
        const Json* value = member(object, name);
        if (value && value->is_string()) return value->get<std::string>();
        return mismatch(name, "a string"), std::string();
    }

    std::int64_t integer(const Json& object, std::string_view name) {
        std::optional<std::int64_t> value = optionalInteger(object, name);
        if (!value && ok()) mismatch(name, "a number");
        return value.value_or(0);
    }

    std::optional<std::int64_t> optionalInteger(const Json& object, std::string_view name) {
        const Json* value = member(object, name);
        if (value && value->is_null()) return std::nullopt;
        const std::optional<double> number = numberOf(value);
        if (!number || std::trunc(*number) != *number || std::fabs(*number) > 9.0e15)
            return mismatch(name, "a whole number or null"), std::nullopt;
        return static_cast<std::int64_t>(*number);
    }

    bool boolean(const Json& object, std::string_view name) {
        const Json* value = member(object, name);
        if (value && value->is_boolean()) return value->get<bool>();
        return mismatch(name, "true or false"), false;
    }

    // A share from 0 to 1, or null.
    std::optional<double> optionalShare(const Json& object, std::string_view name) {
        const Json* value = member(object, name);
        if (value && value->is_null()) return std::nullopt;
        const std::optional<double> number = numberOf(value);
        if (!number || !(*number >= 0.0 && *number <= 1.0))
            return mismatch(name, "a share from 0 to 1 or null"), std::nullopt;
        return *number;
    }

    std::vector<int> integers(const Json& object, std::string_view name) {
        std::vector<int> values;
        const Json* list = member(object, name);
        if (!list || !list->is_array()) return mismatch(name, "an array"), values;
        for (const Json& value : *list) {
            const std::optional<double> number = numberOf(&value);
            if (!number || std::trunc(*number) != *number || std::fabs(*number) > 2.0e9)
                return mismatch(name, "an array of whole numbers"), std::vector<int>();
            values.push_back(static_cast<int>(*number));
        }
        return values;
    }

    const Json* object(const Json& parent, std::string_view name) {
        const Json* value = member(parent, name);
        if (value && value->is_object()) return value;
        return mismatch(name, "an object"), nullptr;
    }

    void mismatch(std::string_view name, std::string_view expected) {
        if (ok()) error_ = "\"" + std::string(name) + "\" is not " + std::string(expected);
    }

private:
    std::string& error_;
};

PublishedHost readHost(const Json& value, StateReader& reader) {
    PublishedHost host;
    host.name = reader.text(value, "name");
    host.address = reader.text(value, "address");
    host.response = reader.text(value, "response");
    host.misses = static_cast<int>(reader.integer(value, "misses"));
    host.state = reader.text(value, "state");
    // Published since the history was kept; a state written before has none.
    if (member(value, "answeredLastHour")) host.answeredLastHour = reader.optionalShare(value, "answeredLastHour");
    if (member(value, "answeredLastDay")) host.answeredLastDay = reader.optionalShare(value, "answeredLastDay");
    if (member(value, "recent")) host.recent = reader.integers(value, "recent");
    return host;
}

OrderedJson shutdownJson(const PublishedShutdown& shutdown) {
    OrderedJson json{{"since", shutdown.since}, {"host", shutdown.host}, {"task", shutdown.task}};
    if (shutdown.powerOffDue) json["powerOffDue"] = *shutdown.powerOffDue;
    if (shutdown.foundAtStart) json["foundAtStart"] = true;
    return json;
}

// A reason beside its English wording: the wording is what a reader of
// another version shows when it cannot read the reason. Kind Other has no
// more to say than its wording.
void writeReason(OrderedJson& document, const char* name, const Reason& reason) {
    if (reason.kind != ReasonKind::Other) document[name] = reasonJson(reason);
}

// The reason `name` holds, or the English wording beside it, kind Other,
// when it holds none this version can read.
Reason readReason(const Json& document, std::string_view name, const std::string& english) {
    if (const Json* value = member(document, name)) {
        std::optional<Reason> reason = reasonFrom(*value);
        if (reason && reason->kind != ReasonKind::Other) return std::move(*reason);
    }
    return Reason::englishOnly(english);
}

}  // namespace

bool monitoringWith(const Reason& note) { return note == Reason{} || note.kind == ReasonKind::MonitoringResumedNote; }

std::string encodePublishedState(const PublishedState& state) {
    OrderedJson hosts = OrderedJson::array();
    for (const PublishedHost& host : state.hosts) hosts.push_back(hostJson(host));
    const PublishedTrigger& trigger = state.trigger;
    OrderedJson document{{"pid", state.pid},
                         {"startedAt", state.startedAt},
                         {"dryRun", state.dryRun},
                         {"hosts", std::move(hosts)},
                         {"trigger",
                          {{"rule", trigger.rule},
                           {"limit", trigger.limit},
                           {"missesFromFiring", optionalNumber(trigger.missesFromFiring)},
                           {"summary", trigger.summary}}},
                         {"nextRound", optionalNumber(state.nextRound)},
                         {"shutdown", state.shutdown ? shutdownJson(*state.shutdown) : OrderedJson(nullptr)},
                         {"note", state.note.english()},
                         {"monitoring", state.monitoring},
                         {"settingsPath", state.settingsPath},
                         {"hostListPath", state.hostListPath},
                         {"settingsProblem", state.settingsProblem.english()}};
    // Only while there is one: the file keeps the layout readers know.
    if (!state.metricsProblem.empty()) document["metricsProblem"] = state.metricsProblem;
    if (state.startGrace)
        document["startGrace"] = OrderedJson{{"endsAt", state.startGrace->endsAt},
                                             {"remaining", state.startGrace->remaining},
                                             {"waiting", state.startGrace->waiting}};
    if (!state.previousPowerOff.empty()) document["previousPowerOff"] = state.previousPowerOff;
    writeReason(document, "noteReason", state.note);
    writeReason(document, "settingsProblemReason", state.settingsProblem);
    // A member a line and a host a line: short enough to read in
    // `quorbelctl status --json`, one line per host for grep.
    std::string text = "{";
    const char* separator = "\n  ";
    for (const auto& item : document.items()) {
        text += separator + valueText(item.key()) + ": ";
        separator = ",\n  ";
        if (item.key() != "hosts" || item.value().empty()) {
            text += inlineText(item.value());
            continue;
        }
        const char* hostSeparator = "[\n    ";
        for (const OrderedJson& host : item.value()) {
            text += hostSeparator + inlineText(host);
            hostSeparator = ",\n    ";
        }
        text += "\n  ]";
    }
    return text + "\n}\n";
}

std::optional<PublishedState> decodePublishedState(std::string_view text, std::string& error) {
    std::optional<Json> document = parseDocument(text, error);
    if (!document) return std::nullopt;
    if (!document->is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    StateReader reader(error);
    PublishedState state;
    state.pid = static_cast<long>(reader.integer(*document, "pid"));
    state.startedAt = reader.integer(*document, "startedAt");
    state.dryRun = reader.boolean(*document, "dryRun");
    const Json* hosts = member(*document, "hosts");
    if (!hosts || !hosts->is_array())
        reader.mismatch("hosts", "an array");
    else
        for (const Json& host : *hosts) state.hosts.push_back(readHost(host, reader));
    if (const Json* trigger = reader.object(*document, "trigger")) {
        state.trigger.rule = reader.text(*trigger, "rule");
        state.trigger.limit = static_cast<int>(reader.integer(*trigger, "limit"));
        if (std::optional<std::int64_t> left = reader.optionalInteger(*trigger, "missesFromFiring"))
            state.trigger.missesFromFiring = static_cast<int>(*left);
        state.trigger.summary = reader.text(*trigger, "summary");
    }
    state.nextRound = reader.optionalInteger(*document, "nextRound");
    const Json* shutdown = member(*document, "shutdown");
    if (shutdown && shutdown->is_object()) {
        PublishedShutdown sequence;
        sequence.since = reader.integer(*shutdown, "since");
        sequence.host = reader.text(*shutdown, "host");
        sequence.task = reader.text(*shutdown, "task");
        // Written only when known, by a service that knows them.
        if (member(*shutdown, "powerOffDue")) sequence.powerOffDue = reader.optionalInteger(*shutdown, "powerOffDue");
        if (member(*shutdown, "foundAtStart")) sequence.foundAtStart = reader.boolean(*shutdown, "foundAtStart");
        state.shutdown = sequence;
    } else if (!shutdown || !shutdown->is_null()) {
        reader.mismatch("shutdown", "an object or null");
    }
    const std::string note = reader.text(*document, "note");
    // Said since notes are read by their kinds. A service of a version
    // before told it by its note's wording alone.
    state.monitoring = member(*document, "monitoring") ? reader.boolean(*document, "monitoring")
                                                       : note.empty() || note.starts_with("monitoring resumed");
    // Named since the desktop program edits the service's files; a state
    // written before names none.
    if (member(*document, "settingsPath")) state.settingsPath = reader.text(*document, "settingsPath");
    if (member(*document, "hostListPath")) state.hostListPath = reader.text(*document, "hostListPath");
    std::string settingsProblem;
    if (member(*document, "settingsProblem")) settingsProblem = reader.text(*document, "settingsProblem");
    if (member(*document, "metricsProblem")) state.metricsProblem = reader.text(*document, "metricsProblem");
    if (member(*document, "startGrace")) {
        if (const Json* grace = reader.object(*document, "startGrace")) {
            PublishedStartGrace read;
            read.endsAt = reader.integer(*grace, "endsAt");
            read.remaining = reader.integer(*grace, "remaining");
            const Json* waiting = member(*grace, "waiting");
            if (!waiting || !waiting->is_array()) {
                reader.mismatch("waiting", "an array");
            } else {
                for (const Json& name : *waiting) {
                    if (!name.is_string()) {
                        reader.mismatch("waiting", "an array of strings");
                        break;
                    }
                    read.waiting.push_back(name.get<std::string>());
                }
            }
            state.startGrace = std::move(read);
        }
    }
    if (member(*document, "previousPowerOff")) state.previousPowerOff = reader.text(*document, "previousPowerOff");
    if (!reader.ok()) return std::nullopt;
    // A reason that does not read leaves its wording to be shown as it is.
    state.note = readReason(*document, "noteReason", note);
    state.settingsProblem = readReason(*document, "settingsProblemReason", settingsProblem);
    return state;
}

}  // namespace quorbel
