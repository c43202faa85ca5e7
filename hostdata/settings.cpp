#include "hostdata/settings.h"

#include <algorithm>
#include <array>

#include "hostdata/ini_document.h"
#include "hostdata/text_number.h"

namespace quorbel {
namespace {

// Whether a value longer than settings::kValueLimit is cut when read.
enum class Length { Cut, Whole };
// Whether an empty value is written when the file has no such key.
enum class EmptyValue { Written, Omitted };

struct SettingKey {
    std::string_view name;
    std::string_view defaultText;
    Length length;
    // Sets the key's value, and its kept text, from the text read.
    void (*parse)(Settings& settings, std::string text);
    // The value's own text, which parses back to the same value.
    std::string (*text)(const Settings& settings);
    // The text kept from reading, written instead of the value's own text
    // while the value still reads from it; none for keys always written as
    // their value.
    std::string SettingTexts::*keptText;
    EmptyValue emptyValue = EmptyValue::Written;
};

void parseShutdownBy(Settings& settings, std::string text) {
    // Exact and case-sensitive: "ANY" is no rule.
    settings.triggerRule = text == "any"   ? TriggerRule::AnyHost
                           : text == "all" ? TriggerRule::AllHosts
                                           : TriggerRule::None;
    settings.texts.shutdownBy = std::move(text);
}

std::string shutdownByText(const Settings& settings) {
    switch (settings.triggerRule) {
        case TriggerRule::AnyHost: return "any";
        case TriggerRule::AllHosts: return "all";
        case TriggerRule::None: break;
    }
    return "";
}

void parseCount(Settings& settings, std::string text) { settings.setFailureLimitText(std::move(text)); }

std::string countText(const Settings& settings) { return integerToText(settings.failureLimit); }

constexpr std::array<std::pair<std::string_view, ShutdownMethod>, 4> kMethodTexts{{
    {"1", ShutdownMethod::DelayedPowerOff},
    {"2", ShutdownMethod::OrderlyPowerOff},
    {"3", ShutdownMethod::ForcedPowerOff},
    {"4", ShutdownMethod::ImmediatePowerOff},
}};

void parseShutdownType(Settings& settings, std::string text) {
    settings.shutdownMethod.reset();
    for (const auto& [methodText, method] : kMethodTexts)
        if (text == methodText) settings.shutdownMethod = method;
    settings.texts.shutdownType = std::move(text);
}

std::string shutdownTypeText(const Settings& settings) {
    for (const auto& [methodText, method] : kMethodTexts)
        if (settings.shutdownMethod == method) return std::string(methodText);
    return "";
}

void parseRun(Settings& settings, std::string text) { settings.runTask = text == "on"; }

std::string runText(const Settings& settings) { return settings.runTask ? "on" : "off"; }

void parsePath(Settings& settings, std::string text) { settings.taskCommandLine = std::move(text); }

std::string pathText(const Settings& settings) { return settings.taskCommandLine; }

void parseTaskTimeout(Settings& settings, std::string text) {
    settings.taskTimeout = std::chrono::seconds(std::max(textToInteger(text), 0));
    settings.texts.taskTimeout = std::move(text);
}

std::string taskTimeoutText(const Settings& settings) { return integerToText(settings.taskTimeout.count()); }

void parseCountMode(Settings& settings, std::string text) {
    // Exact and case-sensitive, like "shutdownBy": only this text changes today's counting.
    settings.countMode = text == "consecutive" ? CountMode::Consecutive : CountMode::Cumulative;
    settings.texts.countMode = std::move(text);
}

std::string countModeText(const Settings& settings) { return std::string(countModeName(settings.countMode)); }

// Absent (or empty): the default. Otherwise a number of seconds as the
// other numbers are read; text without digits reads 0, as "count" does.
void parseStartGrace(Settings& settings, std::string text) {
    settings.startGrace =
        text.empty() ? settings::kStartGraceDefault : std::chrono::seconds(std::max(textToInteger(text), 0));
    settings.texts.startGrace = std::move(text);
}

std::string startGraceText(const Settings& settings) { return integerToText(settings.startGrace.count()); }

void parseMetricsFile(Settings& settings, std::string text) { settings.metricsFile = std::move(text); }

std::string metricsFileText(const Settings& settings) { return settings.metricsFile; }

void parseNotifyCommand(Settings& settings, std::string text) { settings.notifyCommand = std::move(text); }

std::string notifyCommandText(const Settings& settings) { return settings.notifyCommand; }

// Every key, in the order a new file lists them. "run" is always written as
// "on" or "off", as the settings window always has; "path" is kept whole so
// that a command line too long is refused rather than run in part.
// "taskTimeout", "countMode", "startGrace", "metricsFile" and
// "notifyCommand" are newer than the others: a file without them gains no
// line while they hold what their absence reads as. "metricsFile" is a path
// and "notifyCommand" a command line, kept whole like "path": cut, they
// would name another file.
const std::array<SettingKey, 10> kKeys{{
    {settings::kShutdownBy, settings::kShutdownByDefault, Length::Cut, parseShutdownBy, shutdownByText,
     &SettingTexts::shutdownBy},
    {settings::kCount, settings::kCountDefault, Length::Cut, parseCount, countText, &SettingTexts::count},
    {settings::kShutdownType, settings::kShutdownTypeDefault, Length::Cut, parseShutdownType, shutdownTypeText,
     &SettingTexts::shutdownType},
    {settings::kRun, settings::kRunDefault, Length::Cut, parseRun, runText, nullptr},
    {settings::kPath, settings::kPathDefault, Length::Whole, parsePath, pathText, nullptr},
    {settings::kTaskTimeout, settings::kTaskTimeoutDefault, Length::Cut, parseTaskTimeout, taskTimeoutText,
     &SettingTexts::taskTimeout, EmptyValue::Omitted},
    {settings::kCountMode, "", Length::Cut, parseCountMode, countModeText, &SettingTexts::countMode,
     EmptyValue::Omitted},
    {settings::kStartGrace, "", Length::Cut, parseStartGrace, startGraceText, &SettingTexts::startGrace,
     EmptyValue::Omitted},
    {settings::kMetricsFile, "", Length::Whole, parseMetricsFile, metricsFileText, nullptr, EmptyValue::Omitted},
    {settings::kNotifyCommand, "", Length::Whole, parseNotifyCommand, notifyCommandText, nullptr, EmptyValue::Omitted},
}};

std::string entryText(const SettingKey& key, const Settings& settings) {
    std::string own = key.text(settings);
    if (!key.keptText) return own;
    const std::string& kept = settings.texts.*key.keptText;
    Settings fromKept;
    key.parse(fromKept, kept);
    return key.text(fromKept) == own ? kept : own;
}

}  // namespace

namespace settings {

std::string cutToValueLimit(std::string value) {
    if (value.size() <= kValueLimit) return value;
    std::size_t length = kValueLimit;
    while (length > 0 && (static_cast<unsigned char>(value[length]) & 0xC0) == 0x80) --length;
    value.resize(length);
    return value;
}

}  // namespace settings

std::string_view countModeName(CountMode mode) { return mode == CountMode::Consecutive ? "consecutive" : "cumulative"; }

void Settings::setFailureLimitText(std::string text) {
    failureLimit = textToInteger(text);
    texts.count = std::move(text);
}

std::string Settings::startGraceShown() const {
    return texts.startGrace.empty() ? integerToText(startGrace.count()) : texts.startGrace;
}

void Settings::setStartGraceText(std::string text) {
    // Unchanged in the box: written back as the file had it.
    if (text == startGraceShown()) return;
    // An emptied box means the default, written out: an absent value would
    // leave the file's old line in place.
    if (text.empty()) text = integerToText(settings::kStartGraceDefault.count());
    parseStartGrace(*this, std::move(text));
}

Settings parseSettings(std::string_view document) {
    Settings settings;
    for (const SettingKey& key : kKeys) {
        std::string text = findIniValue(document, settings::kSection, key.name).value_or(std::string(key.defaultText));
        if (key.length == Length::Cut) text = settings::cutToValueLimit(std::move(text));
        key.parse(settings, std::move(text));
    }
    return settings;
}

bool holdsAnySetting(std::string_view document) {
    return std::any_of(kKeys.begin(), kKeys.end(), [document](const SettingKey& key) {
        return findIniValue(document, settings::kSection, key.name).has_value();
    });
}

std::vector<std::string_view> keysSetIn(std::string_view document) {
    std::vector<std::string_view> keys;
    for (const SettingKey& key : kKeys)
        if (findIniValue(document, settings::kSection, key.name)) keys.push_back(key.name);
    return keys;
}

std::vector<std::string_view> keysNotAmong(std::span<const std::string_view> keys,
                                           std::span<const std::string_view> set) {
    std::vector<std::string_view> missing;
    for (const std::string_view key : keys)
        if (std::find(set.begin(), set.end(), key) == set.end()) missing.push_back(key);
    return missing;
}

std::string keyListText(std::span<const std::string_view> keys) {
    std::string text;
    for (std::size_t index = 0; index < keys.size(); ++index) {
        if (index > 0) text += index + 1 == keys.size() ? " and " : ", ";
        text += keys[index];
    }
    return text;
}

std::string settingText(const Settings& settings, std::string_view name) {
    for (const SettingKey& key : kKeys)
        if (key.name == name) return entryText(key, settings);
    return "";
}

void takeSetting(Settings& to, const Settings& from, std::string_view name) {
    for (const SettingKey& key : kKeys) {
        // Through the text it is written as, which reads back as the same value.
        if (key.name == name) key.parse(to, entryText(key, from));
    }
}

std::vector<std::pair<std::string_view, std::string>> settingsEntries(const Settings& settings) {
    std::vector<std::pair<std::string_view, std::string>> entries;
    for (const SettingKey& key : kKeys) {
        std::string text = entryText(key, settings);
        if (text.empty() && key.emptyValue == EmptyValue::Omitted) continue;
        entries.emplace_back(key.name, std::move(text));
    }
    return entries;
}

}  // namespace quorbel
