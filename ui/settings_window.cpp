#include "ui/settings_window.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <limits>

#include "hostdata/settings_store.h"
#include "shutdown/command_line_task_runner.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/fail_limit_edit.h"
#include "ui/texts.h"
#include "ui/window_geometry.h"

namespace quorbel {
namespace {

constexpr QSize kOuterSize{379, 313};
constexpr int kFontPixels = 12;

struct MethodOption {
    const char* objectName;
    QString (*text)();
    QRect geometry;
    ShutdownMethod method;
};

const MethodOption kMethodOptions[] = {
    {"modeNormal1Option", texts::modeNormal1Option, QRect(81, 26, 56, 24), ShutdownMethod::DelayedPowerOff},
    {"modeNormal2Option", texts::modeNormal2Option, QRect(140, 26, 56, 24), ShutdownMethod::OrderlyPowerOff},
    {"modeForce1Option", texts::modeForce1Option, QRect(199, 26, 56, 24), ShutdownMethod::ForcedPowerOff},
    {"modeForce2Option", texts::modeForce2Option, QRect(258, 26, 56, 24), ShutdownMethod::ImmediatePowerOff},
};

QRadioButton* radioOption(const char* objectName, const QString& text, QWidget* parent, QRect geometry) {
    auto* option = new QRadioButton(text, parent);
    option->setObjectName(QString::fromLatin1(objectName));
    option->setGeometry(geometry);
    return option;
}

}  // namespace

SettingsWindow::SettingsWindow(SettingsStore& settings, Dialogs& dialogs, QWidget* parent, const FileTrust& trust)
    : QDialog(parent), settings_(settings), dialogs_(dialogs), trust_(trust) {
    setWindowTitle(texts::settingsTitle());
    setFont(controls::pixelFont(font(), kFontPixels));
    makeFixedCentredWindow(*this, kOuterSize);

    buildTriggerGroup();
    buildOptionsGroup();
    buildStartGrace();
    saveButton_ = controls::plainButton(texts::saveButton(), this, QRect(248, 248, 104, 24));
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    connect(saveButton_, &QPushButton::clicked, this, &SettingsWindow::save);
    connect(browseButton_, &QPushButton::clicked, this, &SettingsWindow::browse);

    load();
}

void SettingsWindow::buildTriggerGroup() {
    auto* group = new QGroupBox(texts::triggerGroupTitle(), this);
    group->setGeometry(20, 16, 336, 64);
    anyHostOption_ = radioOption("anyHostOption", texts::anyHostOption(), group, QRect(16, 24, 74, 24));
    allHostsOption_ = radioOption("allHostsOption", texts::allHostsOption(), group, QRect(90, 24, 74, 24));
    controls::transparentLabel(texts::failLimitLabel(), group, QRect(190, 22, 64, 24), Qt::AlignLeft);
    failLimitEdit_ = new FailLimitEdit(group);
    failLimitEdit_->setObjectName(QStringLiteral("failLimitEdit"));
    failLimitEdit_->setGeometry(260, 24, 43, 20);
}

void SettingsWindow::buildOptionsGroup() {
    auto* group = new QGroupBox(texts::optionsGroupTitle(), this);
    group->setGeometry(20, 96, 336, 136);
    controls::transparentLabel(texts::methodLabel(), group, QRect(17, 24, 56, 24), Qt::AlignLeft);
    for (const MethodOption& method : kMethodOptions) {
        methodOptions_.push_back(radioOption(method.objectName, method.text(), group, method.geometry));
    }
    runTaskCheck_ = new QCheckBox(texts::runTaskCheck(), group);
    runTaskCheck_->setObjectName(QStringLiteral("runTaskCheck"));
    runTaskCheck_->setGeometry(16, 77, 97, 20);
    taskPathEdit_ = new QLineEdit(group);
    taskPathEdit_->setObjectName(QStringLiteral("taskPathEdit"));
    taskPathEdit_->setGeometry(113, 76, 174, 20);
    taskPathEdit_->setMaxLength(std::numeric_limits<int>::max());
    browseButton_ = controls::plainButton(texts::browseButton(), group, QRect(287, 76, 32, 20));
    browseButton_->setObjectName(QStringLiteral("browseButton"));
    // Below the task, in the group's free room: the window keeps its size.
    consecutiveCountCheck_ = new QCheckBox(texts::consecutiveCountCheck(), group);
    consecutiveCountCheck_->setObjectName(QStringLiteral("consecutiveCountCheck"));
    consecutiveCountCheck_->setGeometry(16, 104, 200, 20);
}

// Left of the save button, where the window has room: it keeps its size.
void SettingsWindow::buildStartGrace() {
    QLabel* label = controls::transparentLabel(texts::startGraceLabel(), this, QRect(20, 250, 100, 20), Qt::AlignLeft);
    startGraceEdit_ = new QLineEdit(this);
    startGraceEdit_->setObjectName(QStringLiteral("startGraceEdit"));
    startGraceEdit_->setGeometry(120, 250, 50, 20);
    startGraceEdit_->setAlignment(Qt::AlignRight);
    startGraceEdit_->setValidator(new QIntValidator(0, std::numeric_limits<int>::max(), startGraceEdit_));
    for (QWidget* widget : {static_cast<QWidget*>(label), static_cast<QWidget*>(startGraceEdit_)})
        widget->setToolTip(texts::startGraceHelp());
}

void SettingsWindow::load() {
    loaded_ = settings_.load();
    // A rule or method this program does not know checks no option.
    if (loaded_.triggerRule == TriggerRule::AnyHost) anyHostOption_->setChecked(true);
    if (loaded_.triggerRule == TriggerRule::AllHosts) allHostsOption_->setChecked(true);
    failLimitEdit_->setText(QString::fromStdString(loaded_.texts.count));
    for (std::size_t index = 0; index < methodOptions_.size(); ++index) {
        if (loaded_.shutdownMethod == kMethodOptions[index].method) methodOptions_[index]->setChecked(true);
    }
    // Only "on" checks the box; it starts unchecked.
    runTaskCheck_->setChecked(loaded_.runTask);
    taskPathEdit_->setText(QString::fromStdString(loaded_.taskCommandLine));
    consecutiveCountCheck_->setChecked(loaded_.countMode == CountMode::Consecutive);
    startGraceEdit_->setText(QString::fromStdString(loaded_.startGraceShown()));
}

Settings SettingsWindow::editedSettings() const {
    Settings edited = loaded_;
    if (anyHostOption_->isChecked()) {
        edited.triggerRule = TriggerRule::AnyHost;
    } else if (allHostsOption_->isChecked()) {
        edited.triggerRule = TriggerRule::AllHosts;
    }
    edited.setFailureLimitText(failLimitEdit_->text().toStdString());
    for (std::size_t index = 0; index < methodOptions_.size(); ++index) {
        if (methodOptions_[index]->isChecked()) {
            edited.shutdownMethod = kMethodOptions[index].method;
            break;
        }
    }
    edited.runTask = runTaskCheck_->isChecked();
    edited.taskCommandLine = taskPathEdit_->text().toStdString();
    // A text this program does not know reads as cumulative and is written back as it was while the box stays clear.
    edited.countMode = consecutiveCountCheck_->isChecked() ? CountMode::Consecutive : CountMode::Cumulative;
    edited.setStartGraceText(startGraceEdit_->text().toStdString());
    return edited;
}

void SettingsWindow::save() {
    const Settings edited = editedSettings();
    // Checked before anything is written: a path cut on reading would run another command.
    if (edited.taskCommandLineTooLong()) {
        dialogs_.warn(this, texts::savedCaption(),
                      texts::taskPathTooLong(static_cast<qsizetype>(edited.taskCommandLine.size()),
                                             static_cast<qsizetype>(settings::kValueLimit)));
        return;
    }
    // One replacement of the file: a decision made meanwhile sees the old settings or the new, never a mix.
    if (const Status written = settings_.save(edited); !written) {
        // Stay open so the operator's edits are not lost.
        dialogs_.warn(this, texts::savedCaption(), texts::settingsNotSaved(texts::reasonText(written.reason())));
        return;
    }
    if (const Status task = checkSavedTask(); !task) {
        dialogs_.warn(this, texts::savedCaption(), texts::savedButTaskCannotStart(texts::reasonText(task.reason())));
    } else {
        dialogs_.inform(this, texts::savedCaption(), texts::savedNotice());
    }
    accept();
}

Status SettingsWindow::checkSavedTask() const {
    if (!runTaskCheck_->isChecked()) return Status::success();
    const std::string commandLine = taskPathEdit_->text().toStdString();
    if (commandLine.empty()) return Status::failure(Reason::of(ReasonKind::NoCommandLine));
    return checkTaskCanStart(commandLine, settings_.path(), trust_);
}

void SettingsWindow::browse() {
    const QString chosen = dialogs_.chooseOpenFile(this, chosenTaskFile_);
    if (!chosen.isEmpty()) {
        chosenTaskFile_ = chosen;
        QDir::setCurrent(QFileInfo(chosen).absolutePath());
    }
    // A cancel keeps the dialog's earlier name, which then goes back into the box.
    if (!chosenTaskFile_.isEmpty()) taskPathEdit_->setText(chosenTaskFile_);
}

}  // namespace quorbel
