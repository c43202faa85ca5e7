#include "presenter/settings_form.h"

#include "presenter/texts.h"
#include "shutdown/command_line_task_runner.h"

namespace quorbel::presenter {
namespace {

// Why the task saved would not start when the trigger fires, if it would not:
// told now rather than at the fire.
Status checkSavedTask(const Settings& saved, const std::filesystem::path& file, const FileTrust& trust) {
    if (!saved.runTask) return Status::success();
    if (saved.taskCommandLine.empty()) return Status::failure(Reason::of(ReasonKind::NoCommandLine));
    return checkTaskCanStart(saved.taskCommandLine, file, trust);
}

}  // namespace

SettingsChoices SettingsForm::load() {
    loaded_ = store_.load();
    SettingsChoices shown;
    // A rule or method this program does not know checks no option.
    shown.rule = loaded_.triggerRule;
    shown.failLimit = loaded_.texts.count;
    shown.method = loaded_.shutdownMethod;
    // Only "on" checks the box.
    shown.runTask = loaded_.runTask;
    shown.taskCommandLine = loaded_.taskCommandLine;
    shown.consecutiveCount = loaded_.countMode == CountMode::Consecutive;
    shown.startGrace = loaded_.startGraceShown();
    return shown;
}

Settings SettingsForm::edited(const SettingsChoices& choices) const {
    Settings edited = loaded_;
    if (choices.rule != TriggerRule::None) edited.triggerRule = choices.rule;
    edited.setFailureLimitText(choices.failLimit);
    if (choices.method) edited.shutdownMethod = choices.method;
    edited.runTask = choices.runTask;
    edited.taskCommandLine = choices.taskCommandLine;
    // A text this program does not know reads as cumulative and is written back as it was while the box stays clear.
    edited.countMode = choices.consecutiveCount ? CountMode::Consecutive : CountMode::Cumulative;
    edited.setStartGraceText(choices.startGrace);
    return edited;
}

bool SettingsForm::save(const SettingsChoices& choices, FormView& view) {
    const Settings saved = edited(choices);
    // Checked before anything is written: a path cut on reading would run another command.
    if (saved.taskCommandLineTooLong()) {
        view.warn(texts::savedCaption(), texts::taskPathTooLong(saved.taskCommandLine.size(), settings::kValueLimit));
        return false;
    }
    // One replacement of the file: a decision made meanwhile sees the old settings or the new, never a mix.
    if (const Status written = store_.save(saved); !written) {
        view.warn(texts::savedCaption(), texts::settingsNotSaved(texts::reasonText(written.reason())));
        return false;
    }
    if (const Status task = checkSavedTask(saved, store_.path(), trust_); !task)
        view.warn(texts::savedCaption(), texts::savedButTaskCannotStart(texts::reasonText(task.reason())));
    else
        view.inform(texts::savedCaption(), texts::savedNotice());
    return true;
}

}  // namespace quorbel::presenter
