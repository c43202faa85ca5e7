#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorbel {

namespace settings {
inline constexpr std::string_view kSection = "config";

// Key names and the text each reads as when absent. How each is parsed and
// written is in the one table in settings.cpp, next to these.
inline constexpr std::string_view kShutdownBy = "shutdownBy";
inline constexpr std::string_view kCount = "count";
inline constexpr std::string_view kShutdownType = "shutdownType";
inline constexpr std::string_view kRun = "run";
inline constexpr std::string_view kPath = "path";
inline constexpr std::string_view kTaskTimeout = "taskTimeout";
inline constexpr std::string_view kCountMode = "countMode";
inline constexpr std::string_view kStartGrace = "startGrace";
inline constexpr std::string_view kMetricsFile = "metricsFile";
inline constexpr std::string_view kNotifyCommand = "notifyCommand";

inline constexpr std::string_view kShutdownByDefault = "any";
inline constexpr std::string_view kCountDefault = "1";
inline constexpr std::string_view kShutdownTypeDefault = "1";
inline constexpr std::string_view kRunDefault = "off";
inline constexpr std::string_view kPathDefault = "";
inline constexpr std::string_view kTaskTimeoutDefault = "";
inline constexpr std::string_view kCountModeDefault = "cumulative";
// How long after the monitor starts a host that has not answered yet is not
// counted, when the file does not say.
inline constexpr std::chrono::seconds kStartGraceDefault{180};

// The longest value read whole (a 10240-byte buffer, terminator included).
// Longer values are cut when read, except "path", which is refused instead.
inline constexpr std::size_t kValueLimit = 10239;

// A value cut at kValueLimit, never inside a UTF-8 character.
std::string cutToValueLimit(std::string value);
}  // namespace settings

// "shutdownBy": which hosts must reach the failure limit.
enum class TriggerRule {
    AnyHost,   // "any"
    AllHosts,  // "all"
    None,      // any other text: no shutdown is ever triggered
};

// "countMode": what an answer does to a host's count of misses.
enum class CountMode {
    Cumulative,   // "cumulative" (or any text but "consecutive"): misses add up for the life of the program
    Consecutive,  // "consecutive": an answer sets the count back to 0
};

// "cumulative" or "consecutive", as the key is written.
std::string_view countModeName(CountMode mode);

// "shutdownType" 1 to 4, named after what each does on this system.
enum class ShutdownMethod {
    DelayedPowerOff = 1,    // power-off in 15 s with a broadcast notice
    OrderlyPowerOff = 2,    // orderly power-off
    ForcedPowerOff = 3,     // processes killed, file systems unmounted, power-off
    ImmediatePowerOff = 4,  // power-off at once, nothing asked to close
};

// The text "shutdownBy", "count", "shutdownType", "taskTimeout", "countMode" and "startGrace" held
// when read (the default when absent). A value this program does not know
// ("ANY", "7") or a number not written as a plain one ("abc", "", "-5") is
// written back as it was while the typed value still reads from it.
struct SettingTexts {
    std::string shutdownBy{settings::kShutdownByDefault};
    std::string count{settings::kCountDefault};
    std::string shutdownType{settings::kShutdownTypeDefault};
    std::string taskTimeout{settings::kTaskTimeoutDefault};
    // Empty while the file has no "countMode": it reads as cumulative, and a
    // save adds no line for it until the mode changes.
    std::string countMode;
    // Empty while the file has no "startGrace", likewise.
    std::string startGrace;
};

// The operator's settings ("config.ini", section "config") as one typed
// value, parsed once: a decision (a trigger check, a shutdown sequence)
// takes one snapshot and uses it throughout, so a save in between can never
// mix old and new values.
struct Settings {
    TriggerRule triggerRule = TriggerRule::AnyHost;
    int failureLimit = 1;  // "count", text read as an integer (no digits: 0)
    // None: "shutdownType" names no method.
    std::optional<ShutdownMethod> shutdownMethod = ShutdownMethod::DelayedPowerOff;
    bool runTask = false;         // "run" is exactly "on"
    std::string taskCommandLine;  // "path", UTF-8, never cut
    // "taskTimeout": how long the shutdown waits for the task before it goes
    // on without it; zero (absent, empty, 0, negative or no number) waits
    // for the end however long it takes.
    std::chrono::seconds taskTimeout{0};
    CountMode countMode = CountMode::Cumulative;
    // "startGrace": after the monitor starts, a host's misses count only once
    // it has answered, or once this long has passed; zero counts from the
    // first round. After a power cut the hosts watched often come back later
    // than the machine, which must not then power itself off again.
    std::chrono::seconds startGrace = settings::kStartGraceDefault;
    // "metricsFile": where the service writes its metrics for a Prometheus
    // textfile collector after every round; empty writes none.
    std::string metricsFile;
    // "notifyCommand": a command line, run by the task's rules (no shell, and
    // as root only from a file root alone can change), on each event worth
    // telling someone about; empty runs none.
    std::string notifyCommand;
    SettingTexts texts;

    // The limit as typed: written back as typed, used as the integer it reads as.
    void setFailureLimitText(std::string text);
    // "startGrace" as a settings window shows it, and as typed there: an
    // empty box means the default.
    std::string startGraceShown() const;
    void setStartGraceText(std::string text);
    // Longer than the store keeps: such a command line is refused, never cut.
    bool taskCommandLineTooLong() const { return taskCommandLine.size() > settings::kValueLimit; }
};

// Every key parsed from INI text (UTF-8); an empty text gives the defaults.
Settings parseSettings(std::string_view document);
// Whether the text sets any of the keys in section "config".
bool holdsAnySetting(std::string_view document);
// The keys the text sets in section "config", in the order a new file lists them.
std::vector<std::string_view> keysSetIn(std::string_view document);

namespace settings {
// The keys whose defaults shut the machine down at the first miss of any
// host: a file without them is worth a warning, and a file that loses them
// while it is monitored must not bring those defaults in.
inline constexpr std::array<std::string_view, 3> kDecisiveKeys{kShutdownBy, kCount, kShutdownType};
}  // namespace settings

// Of `keys`, those not among `set`, in the order of `keys`.
std::vector<std::string_view> keysNotAmong(std::span<const std::string_view> keys,
                                           std::span<const std::string_view> set);
// "shutdownBy, count and shutdownType": keys as the logs name them.
std::string keyListText(std::span<const std::string_view> keys);
// The text `key` is written as.
std::string settingText(const Settings& settings, std::string_view key);
// `key` of `to` set to its value in `from` (its text as read included).
void takeSetting(Settings& to, const Settings& from, std::string_view key);

// Every key with the text it is written as, in the order a new file lists them.
std::vector<std::pair<std::string_view, std::string>> settingsEntries(const Settings& settings);

}  // namespace quorbel
