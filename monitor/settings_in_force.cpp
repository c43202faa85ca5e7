#include "monitor/settings_in_force.h"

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
    {
        std::lock_guard lock(mutex_);
        result.second = look(when);
        result.first = inForce_;
        told = problemChanged_;
        problemChanged_ = false;
        listener = listener_;
    }
    // Outside the lock: a listener may well ask for the settings in force.
    if (told && listener) listener(result.second);
    return result;
}

std::string SettingsInForce::problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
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
            setProblem(Reason::at(ReasonKind::NotObeyed, pathText(path)).because(trusted.reason()));
            return problemReason_;
        }
    }
    const FileStamp stamp = stampOf(path);
    if (when == Look::WhenChanged && looked_ && stamp == stamp_ && problem_.empty()) return problemReason_;
    const SettingsRead read = store_->read();
    // Appeared between the check and the read: judged at the next look.
    if (trust_ && !trustChecked && read.state != SettingsRead::State::Missing) return problemReason_;
    const bool first = !looked_;
    looked_ = true;
    stamp_ = stamp;
    switch (read.state) {
        case SettingsRead::State::Unreadable: setProblem(read.why); return problemReason_;
        case SettingsRead::State::Missing:
            if (fromFile_) {
                setProblem(Reason::at(ReasonKind::SettingsGone, pathText(path)));
                return problemReason_;
            }
            if (first)
                log_->record(
                    {LogPriority::Warning, "\"" + pathText(path) + "\" does not exist; the default settings apply"});
            break;
        case SettingsRead::State::Read:
            if (fromFile_ && !read.holdsSettings) {
                setProblem(Reason::at(ReasonKind::SettingsEmptied, pathText(path)));
                return problemReason_;
            }
            break;
    }
    const bool changed = first || when == Look::Always || describe(read.settings) != describe(inForce_);
    inForce_ = read.settings;
    fromFile_ = read.state == SettingsRead::State::Read && read.holdsSettings;
    setProblem(Reason());
    if (changed) log_->info("Settings in force: " + describe(inForce_));
    return problemReason_;
}

void SettingsInForce::setProblem(Reason problem) {
    std::string english = problem.english();
    if (english == problem_) return;
    const bool fixed = english.empty();
    problem_ = std::move(english);
    problemReason_ = std::move(problem);
    if (fixed)
        log_->info("\"" + pathText(store_->path()) + "\" is read and obeyed again");
    else
        log_->record({LogPriority::Error, problem_ + "; the settings in force stay as they were", "settings-refused"});
    problemChanged_ = true;
}

}  // namespace quorbel
