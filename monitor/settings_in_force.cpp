#include "monitor/settings_in_force.h"

#include <utility>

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

}  // namespace

SettingsInForce::SettingsInForce(std::shared_ptr<const SettingsStore> store, std::shared_ptr<EventLog> log,
                                 FileTrustCheck trust)
    : store_(std::move(store)), log_(std::move(log)), trust_(std::move(trust)) {}

Status SettingsInForce::start() {
    const std::string problem = lookAndTell(Look::Always).second;
    if (!problem.empty()) return Status::failure(problem);
    return Status::success();
}

Settings SettingsInForce::current() { return lookAndTell(Look::WhenChanged).first; }

Settings SettingsInForce::reload() { return lookAndTell(Look::Always).first; }

std::pair<Settings, std::string> SettingsInForce::lookAndTell(Look when) {
    std::pair<Settings, std::string> result;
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

void SettingsInForce::setProblemListener(ProblemListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

std::string SettingsInForce::look(Look when) {
    const std::filesystem::path& path = store_->path();
    // Who may change the file is asked at every look: a folder on its way
    // can be loosened without the file's own stamp changing.
    if (trust_) {
        if (Status trusted = trust_(path); !trusted) {
            setProblem("\"" + path.string() + "\" is not obeyed: " + trusted.message());
            return problem_;
        }
    }
    const FileStamp stamp = stampOf(path);
    if (when == Look::WhenChanged && looked_ && stamp == stamp_ && problem_.empty()) return problem_;
    const bool first = !looked_;
    looked_ = true;
    stamp_ = stamp;
    const SettingsRead read = store_->read();
    switch (read.state) {
        case SettingsRead::State::Unreadable: setProblem(read.reason); return problem_;
        case SettingsRead::State::Missing:
            if (fromFile_) {
                setProblem("\"" + path.string() + "\" does not exist any more");
                return problem_;
            }
            if (first)
                log_->record(
                    {LogPriority::Warning, "\"" + path.string() + "\" does not exist; the default settings apply"});
            break;
        case SettingsRead::State::Read:
            if (fromFile_ && !read.holdsSettings) {
                setProblem("\"" + path.string() + "\" holds no settings any more");
                return problem_;
            }
            break;
    }
    const bool changed = first || when == Look::Always || describe(read.settings) != describe(inForce_);
    inForce_ = read.settings;
    fromFile_ = read.state == SettingsRead::State::Read && read.holdsSettings;
    setProblem("");
    if (changed) log_->info("Settings in force: " + describe(inForce_));
    return problem_;
}

void SettingsInForce::setProblem(std::string problem) {
    if (problem == problem_) return;
    const bool fixed = problem.empty();
    problem_ = std::move(problem);
    if (fixed)
        log_->info("\"" + store_->path().string() + "\" is read and obeyed again");
    else
        log_->record({LogPriority::Error, problem_ + "; the settings in force stay as they were", "settings-refused"});
    problemChanged_ = true;
}

}  // namespace quorbel
