#include "service_state/service_state.h"

#include <charconv>
#include <cmath>

#include "service_state/json_value.h"

namespace quorbel {
namespace {

std::string number(std::int64_t value) { return std::to_string(value); }

// The shortest text that reads back as the same double, whatever the locale.
std::string share(const std::optional<double>& value) {
    if (!value) return "null";
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, *value);
    return std::string(buffer, written.ptr);
}

std::string numberList(const std::vector<int>& values) {
    std::string text = "[";
    for (std::size_t index = 0; index < values.size(); ++index)
        text += (index == 0 ? "" : ", ") + number(values[index]);
    return text + "]";
}

std::string hostText(const PublishedHost& host) {
    return "    {\"name\": " + jsonQuoted(host.name) + ", \"address\": " + jsonQuoted(host.address) +
           ", \"response\": " + jsonQuoted(host.response) + ", \"misses\": " + number(host.misses) +
           ", \"state\": " + jsonQuoted(host.state) + ", \"answeredLastHour\": " + share(host.answeredLastHour) +
           ", \"answeredLastDay\": " + share(host.answeredLastDay) + ", \"recent\": " + numberList(host.recent) + "}";
}

std::string optionalNumber(const std::optional<std::int64_t>& value) { return value ? number(*value) : "null"; }

// Reads members into a state; the first missing or mistyped one is the error.
class StateReader {
public:
    explicit StateReader(std::string& error) : error_(error) {}

    bool ok() const { return error_.empty(); }

    std::string text(const JsonValue& object, std::string_view name) {
        const JsonValue* value = object.member(name);
        if (value && value->text()) return *value->text();
        return mismatch(name, "a string"), std::string();
    }

    std::int64_t integer(const JsonValue& object, std::string_view name) {
        std::optional<std::int64_t> value = optionalInteger(object, name);
        if (!value && ok()) mismatch(name, "a number");
        return value.value_or(0);
    }

    std::optional<std::int64_t> optionalInteger(const JsonValue& object, std::string_view name) {
        const JsonValue* value = object.member(name);
        if (value && value->isNull()) return std::nullopt;
        if (!value || !value->number() || std::trunc(*value->number()) != *value->number() ||
            std::fabs(*value->number()) > 9.0e15)
            return mismatch(name, "a whole number or null"), std::nullopt;
        return static_cast<std::int64_t>(*value->number());
    }

    bool boolean(const JsonValue& object, std::string_view name) {
        const JsonValue* value = object.member(name);
        if (value && value->boolean()) return *value->boolean();
        return mismatch(name, "true or false"), false;
    }

    // A share from 0 to 1, or null.
    std::optional<double> optionalShare(const JsonValue& object, std::string_view name) {
        const JsonValue* value = object.member(name);
        if (value && value->isNull()) return std::nullopt;
        if (!value || !value->number() || !(*value->number() >= 0.0 && *value->number() <= 1.0))
            return mismatch(name, "a share from 0 to 1 or null"), std::nullopt;
        return *value->number();
    }

    std::vector<int> integers(const JsonValue& object, std::string_view name) {
        std::vector<int> values;
        const JsonValue* list = object.member(name);
        if (!list || !list->array()) return mismatch(name, "an array"), values;
        for (const JsonValue& value : *list->array()) {
            if (!value.number() || std::trunc(*value.number()) != *value.number() || std::fabs(*value.number()) > 2.0e9)
                return mismatch(name, "an array of whole numbers"), std::vector<int>();
            values.push_back(static_cast<int>(*value.number()));
        }
        return values;
    }

    const JsonValue* object(const JsonValue& parent, std::string_view name) {
        const JsonValue* value = parent.member(name);
        if (value && value->object()) return value;
        return mismatch(name, "an object"), nullptr;
    }

    void mismatch(std::string_view name, std::string_view expected) {
        if (ok()) error_ = "\"" + std::string(name) + "\" is not " + std::string(expected);
    }

private:
    std::string& error_;
};

PublishedHost readHost(const JsonValue& value, StateReader& reader) {
    PublishedHost host;
    host.name = reader.text(value, "name");
    host.address = reader.text(value, "address");
    host.response = reader.text(value, "response");
    host.misses = static_cast<int>(reader.integer(value, "misses"));
    host.state = reader.text(value, "state");
    // Published since the history was kept; a state written before has none.
    if (value.member("answeredLastHour")) host.answeredLastHour = reader.optionalShare(value, "answeredLastHour");
    if (value.member("answeredLastDay")) host.answeredLastDay = reader.optionalShare(value, "answeredLastDay");
    if (value.member("recent")) host.recent = reader.integers(value, "recent");
    return host;
}

}  // namespace

std::string encodePublishedState(const PublishedState& state) {
    std::string text = "{\n  \"pid\": " + number(state.pid) + ",\n  \"startedAt\": " + number(state.startedAt) +
                       ",\n  \"dryRun\": " + (state.dryRun ? "true" : "false") + ",\n  \"hosts\": [";
    for (std::size_t index = 0; index < state.hosts.size(); ++index)
        text += (index == 0 ? "\n" : ",\n") + hostText(state.hosts[index]);
    text += state.hosts.empty() ? "],\n" : "\n  ],\n";
    const PublishedTrigger& trigger = state.trigger;
    text += "  \"trigger\": {\"rule\": " + jsonQuoted(trigger.rule) + ", \"limit\": " + number(trigger.limit) +
            ", \"missesFromFiring\": " +
            (trigger.missesFromFiring ? number(*trigger.missesFromFiring) : std::string("null")) +
            ", \"summary\": " + jsonQuoted(trigger.summary) + "},\n";
    text += "  \"nextRound\": " + optionalNumber(state.nextRound) + ",\n  \"shutdown\": ";
    if (state.shutdown)
        text += "{\"since\": " + number(state.shutdown->since) + ", \"host\": " + jsonQuoted(state.shutdown->host) +
                ", \"task\": " + jsonQuoted(state.shutdown->task) + "}";
    else
        text += "null";
    return text + ",\n  \"note\": " + jsonQuoted(state.note) +
           ",\n  \"settingsPath\": " + jsonQuoted(state.settingsPath) +
           ",\n  \"hostListPath\": " + jsonQuoted(state.hostListPath) +
           ",\n  \"settingsProblem\": " + jsonQuoted(state.settingsProblem) + "\n}\n";
}

std::optional<PublishedState> decodePublishedState(std::string_view text, std::string& error) {
    std::optional<JsonValue> document = parseJson(text, error);
    if (!document) return std::nullopt;
    if (!document->object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    StateReader reader(error);
    PublishedState state;
    state.pid = static_cast<long>(reader.integer(*document, "pid"));
    state.startedAt = reader.integer(*document, "startedAt");
    state.dryRun = reader.boolean(*document, "dryRun");
    const JsonValue* hosts = document->member("hosts");
    if (!hosts || !hosts->array())
        reader.mismatch("hosts", "an array");
    else
        for (const JsonValue& host : *hosts->array()) state.hosts.push_back(readHost(host, reader));
    if (const JsonValue* trigger = reader.object(*document, "trigger")) {
        state.trigger.rule = reader.text(*trigger, "rule");
        state.trigger.limit = static_cast<int>(reader.integer(*trigger, "limit"));
        if (std::optional<std::int64_t> left = reader.optionalInteger(*trigger, "missesFromFiring"))
            state.trigger.missesFromFiring = static_cast<int>(*left);
        state.trigger.summary = reader.text(*trigger, "summary");
    }
    state.nextRound = reader.optionalInteger(*document, "nextRound");
    const JsonValue* shutdown = document->member("shutdown");
    if (shutdown && shutdown->object()) {
        PublishedShutdown sequence;
        sequence.since = reader.integer(*shutdown, "since");
        sequence.host = reader.text(*shutdown, "host");
        sequence.task = reader.text(*shutdown, "task");
        state.shutdown = sequence;
    } else if (!shutdown || !shutdown->isNull()) {
        reader.mismatch("shutdown", "an object or null");
    }
    state.note = reader.text(*document, "note");
    // Named since the desktop program edits the service's files; a state
    // written before names none.
    if (document->member("settingsPath")) state.settingsPath = reader.text(*document, "settingsPath");
    if (document->member("hostListPath")) state.hostListPath = reader.text(*document, "hostListPath");
    if (document->member("settingsProblem")) state.settingsProblem = reader.text(*document, "settingsProblem");
    if (!reader.ok()) return std::nullopt;
    return state;
}

}  // namespace quorbel
