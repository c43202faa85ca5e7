#include "monitor/settings_in_force.h"

#include <algorithm>
#include <utility>

#include "common/utf8_path.h"
#include "monitor/trigger.h"

namespace quorbel {
namespace {

std::string describe(const Settings& settings) {
    const std::string method = settings.shutdownMethod
                                   ? "method " + std::to_string(static_cast<int>(*settings.shutdownMethod))
                                   : "no shutdown method";
    return "rule \"" + settings.texts.shutdownBy + "\", limit " + std::to_string(settings.failureLimit) + ", " +
           std::string(countModeName(settings.countMode)) + " counting, start grace " +
           std::to_string(settings.startGrace.count()) + " s, " + method + ", task " +
           (settings.runTask ? "on" : "off");
}

// Nothing at all at `path`, not even a dangling link.
bool isAbsent(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::not_found;
}

}  // namespace

SettingsInForce::SettingsInForce(std::shared_ptr<const SettingsStore> store, std::shared_ptr<EventLog> log,
                                 FileTrustCheck trust)
    : store_(std::move(store)), log_(std::move(log)), trust_(std::move(trust)) {}

Status SettingsInForce::start() {
    Reason problem = lookAndTell(Look::Always).second;
    if (!problem.english().empty()) return Status::failure(std::move(problem));
    return Status::success();
}

Settings SettingsInForce::current() { return lookAndTell(Look::WhenChanged).first; }

Settings SettingsInForce::reload() { return lookAndTell(Look::Always).first; }

std::pair<Settings, Reason> SettingsInForce::lookAndTell(Look when) {
    std::pair<Settings, Reason> result;
    bool told = false;
    ProblemListener listener;
    std::vector<LogEvent> lines;
    {
        std::lock_guard lock(mutex_);
        result.second = look(when);
        result.first = inForce_;
        told = problemChanged_;
        problemChanged_ = false;
        listener = listener_;
        lines.swap(unwritten_);
    }
    // Outside the lock: a listener may well ask for the settings in force.
    // Told before the log is written: whoever reads of a problem in the
    // log finds it already published (an edit refused on it, for one).
    if (told && listener) listener(result.second);
    for (const LogEvent& line : lines) log_->record(line);
    return result;
}

bool SettingsInForce::obeyed() const {
    std::lock_guard lock(mutex_);
    return problemReason_.english().empty();
}

Reason SettingsInForce::problemReason() const {
    std::lock_guard lock(mutex_);
    return problemReason_;
}

void SettingsInForce::setProblemListener(ProblemListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

Reason SettingsInForce::look(Look when) {
    const std::filesystem::path& path = store_->path();
    // Who may change the file is asked at every look: a folder on its way
    // can be loosened without the file's own stamp changing.
    // A file that is not there has nothing to trust or distrust: its
    // absence means the defaults (or, once settings were read, the last
    // ones), and a file that turns up is judged before it is read.
    const bool trustChecked = trust_ && !isAbsent(path);
    if (trustChecked) {
        if (Status trusted = trust_(path); !trusted) {
            readStamp_.reset();
            setProblem(Reason::at(ReasonKind::NotObeyed, pathText(path)).because(trusted.reason()));
            return problemReason_;
        }
    }
    // Read again only once it changed, a problem standing or not: a file
    // refused stays refused until someone mends it, and reading it at every
    // decision would cost each one what the refusal saved.
    const FileStamp stamp = stampOf(path);
    if (when == Look::WhenChanged && readStamp_ && *readStamp_ == stamp) return problemReason_;
    const SettingsRead read = store_->read();
    // Appeared between the check and the read: judged at the next look.
    if (trust_ && !trustChecked && read.state != SettingsRead::State::Missing) return problemReason_;
    const bool first = !looked_;
    looked_ = true;
    readStamp_ = stamp;
    switch (read.state) {
        case SettingsRead::State::Unreadable: setProblem(read.reason); return problemReason_;
        case SettingsRead::State::Missing:
            if (!keysFromFile_.empty()) {
                setProblem(Reason::at(ReasonKind::SettingsGone, pathText(path)));
                return problemReason_;
            }
            if (first)
                unwritten_.push_back(
                    {LogPriority::Warning, "\"" + pathText(path) + "\" does not exist; the default settings apply"});
            break;
        case SettingsRead::State::Read:
            if (!keysFromFile_.empty() && !read.holdsSettings) {
                setProblem(Reason::at(ReasonKind::SettingsEmptied, pathText(path)));
                return problemReason_;
            }
            break;
    }
    obey(read, when, first);
    return problemReason_;
}

void SettingsInForce::obey(const SettingsRead& read, Look when, bool first) {
    const std::string file = pathText(store_->path());
    // Keys the file set before and sets no more keep their values.
    const std::vector<std::string_view> lost = keysNotAmong(keysFromFile_, read.keysSet);
    Settings next = read.settings;
    for (const std::string_view key : lost) takeSetting(next, inForce_, key);
    for (const std::string_view key : read.keysSet)
        if (std::find(keysFromFile_.begin(), keysFromFile_.end(), key) == keysFromFile_.end())
            keysFromFile_.push_back(key);
    // At the start and at each reload, the file as it is: a decisive key it
    // never set means its default, which is worth a warning.
    if (read.state == SettingsRead::State::Read && (first || when == Look::Always)) {
        const std::vector<std::string_view> unset = keysNotAmong(settings::kDecisiveKeys, keysFromFile_);
        if (!unset.empty()) {
            Settings defaults;
            std::string values;
            for (const std::string_view key : unset)
                values += (values.empty() ? "" : ", ") + std::string(key) + "=" + settingText(defaults, key);
            unwritten_.push_back({LogPriority::Warning, "\"" + file + "\" does not set " + keyListText(unset) +
                                                    "; their defaults apply: " + values});
        }
    }
    const bool changed = first || when == Look::Always || describe(next) != describe(inForce_);
    inForce_ = std::move(next);
    if (lost.empty()) {
        setProblem(Reason());
    } else {
        Reason keysLost = Reason::at(ReasonKind::SettingsKeysLost, file);
        keysLost.text = keyListText(lost);
        setProblem(std::move(keysLost));
    }
    if (changed) unwritten_.push_back({LogPriority::Info, "Settings in force: " + describe(inForce_)});
}

void SettingsInForce::setProblem(Reason problem) {
    // One problem said once: a look that finds the same again says nothing.
    const std::string english = problem.english();
    if (english == problemReason_.english()) return;
    problemReason_ = std::move(problem);
    if (english.empty())
        unwritten_.push_back({LogPriority::Info, "\"" + pathText(store_->path()) + "\" is read and obeyed again"});
    else if (problemReason_.kind == ReasonKind::SettingsKeysLost)
        unwritten_.push_back({LogPriority::Error, english, "settings-refused"});
    else
        unwritten_.push_back(
            {LogPriority::Error, english + "; the settings in force stay as they were", "settings-refused"});
    problemChanged_ = true;
}

}  // namespace quorbel
