/*
 * Builds the fixed-size settings dialog from absolutely placed widgets in three parts, the trigger
 * group, the options group and the start-grace box, and fills them from the presenter form when
 * constructed. Save gathers the widgets' state into a SettingsChoices and passes it to the form,
 * which validates and stores it and reports problems back through warn and inform, routed to the
 * shared Dialogs. The window closes with accept only when the form's save reports success;
 * otherwise it stays open with the user's input intact.
 */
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

#include "presenter/texts.h"
#include "ui/controls.h"
#include "ui/dialogs.h"
#include "ui/fail_limit_edit.h"
#include "ui/qt_text.h"
#include "ui/window_geometry.h"

namespace quorbel {

namespace texts = presenter::texts;
namespace {

constexpr QSize kOuterSize{379, 313};
constexpr int kFontPixels = 12;

// A row of the method table: a radio button's object name, text, place and the method it stands
// for. The row's index in kMethodOptions is also the button's index in methodOptions_, which load
// and choices use to map between buttons and methods.
struct MethodOption {
    const char* objectName;
    std::string_view (*text)();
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
    : QDialog(parent), form_(settings, trust), dialogs_(dialogs) {
    setWindowTitle(qtText(texts::settingsTitle()));
    setFont(controls::pixelFont(font(), kFontPixels));
    makeFixedCentredWindow(*this, kOuterSize);

    // The builders must run before the connects and load, which use the widgets they create,
    // browseButton_ among them.
    buildTriggerGroup();
    buildOptionsGroup();
    buildStartGrace();
    saveButton_ = controls::plainButton(qtText(texts::saveButton()), this, QRect(248, 248, 104, 24));
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    connect(saveButton_, &QPushButton::clicked, this, &SettingsWindow::save);
    connect(browseButton_, &QPushButton::clicked, this, &SettingsWindow::browse);

    load();
}

void SettingsWindow::buildTriggerGroup() {
    auto* group = new QGroupBox(qtText(texts::triggerGroupTitle()), this);
    group->setGeometry(20, 16, 336, 64);
    anyHostOption_ = radioOption("anyHostOption", qtText(texts::anyHostOption()), group, QRect(16, 24, 74, 24));
    allHostsOption_ = radioOption("allHostsOption", qtText(texts::allHostsOption()), group, QRect(90, 24, 74, 24));
    controls::transparentLabel(qtText(texts::failLimitLabel()), group, QRect(190, 22, 64, 24), Qt::AlignLeft);
    failLimitEdit_ = new FailLimitEdit(group);
    failLimitEdit_->setObjectName(QStringLiteral("failLimitEdit"));
    failLimitEdit_->setGeometry(260, 24, 43, 20);
}

void SettingsWindow::buildOptionsGroup() {
    auto* group = new QGroupBox(qtText(texts::optionsGroupTitle()), this);
    group->setGeometry(20, 96, 336, 136);
    controls::transparentLabel(qtText(texts::methodLabel()), group, QRect(17, 24, 56, 24), Qt::AlignLeft);
    for (const MethodOption& method : kMethodOptions) {
        methodOptions_.push_back(radioOption(method.objectName, qtText(method.text()), group, method.geometry));
    }
    runTaskCheck_ = new QCheckBox(qtText(texts::runTaskCheck()), group);
    runTaskCheck_->setObjectName(QStringLiteral("runTaskCheck"));
    runTaskCheck_->setGeometry(16, 77, 97, 20);
    taskPathEdit_ = new QLineEdit(group);
    taskPathEdit_->setObjectName(QStringLiteral("taskPathEdit"));
    taskPathEdit_->setGeometry(113, 76, 174, 20);
    // Lifted from QLineEdit's default limit of 32767 characters so a long task command line is not
    // cut short.
    taskPathEdit_->setMaxLength(std::numeric_limits<int>::max());
    browseButton_ = controls::plainButton(qtText(texts::browseButton()), group, QRect(287, 76, 32, 20));
    browseButton_->setObjectName(QStringLiteral("browseButton"));
    // Below the task, in the group's free room: the window keeps its size.
    consecutiveCountCheck_ = new QCheckBox(qtText(texts::consecutiveCountCheck()), group);
    consecutiveCountCheck_->setObjectName(QStringLiteral("consecutiveCountCheck"));
    consecutiveCountCheck_->setGeometry(16, 104, 200, 20);
}

// Left of the save button, where the window has room: it keeps its size.
void SettingsWindow::buildStartGrace() {
    QLabel* label =
        controls::transparentLabel(qtText(texts::startGraceLabel()), this, QRect(20, 250, 100, 20), Qt::AlignLeft);
    startGraceEdit_ = new QLineEdit(this);
    startGraceEdit_->setObjectName(QStringLiteral("startGraceEdit"));
    startGraceEdit_->setGeometry(120, 250, 50, 20);
    startGraceEdit_->setAlignment(Qt::AlignRight);
    // The validator allows only digits from 0 up to the largest int, but still lets the box be
    // empty or half typed; the text goes to the form as it stands.
    startGraceEdit_->setValidator(new QIntValidator(0, std::numeric_limits<int>::max(), startGraceEdit_));
    // The label and the box share one tooltip, so hovering either shows the help.
    for (QWidget* widget : {static_cast<QWidget*>(label), static_cast<QWidget*>(startGraceEdit_)})
        widget->setToolTip(qtText(texts::startGraceHelp()));
}

void SettingsWindow::load() {
    const presenter::SettingsChoices shown = form_.load();
    // If the stored rule is neither value, both trigger buttons stay unchecked; likewise no method
    // button is checked when no table row matches the stored method.
    anyHostOption_->setChecked(shown.rule == TriggerRule::AnyHost);
    allHostsOption_->setChecked(shown.rule == TriggerRule::AllHosts);
    failLimitEdit_->setText(QString::fromStdString(shown.failLimit));
    for (std::size_t index = 0; index < methodOptions_.size(); ++index) {
        if (shown.method == kMethodOptions[index].method) methodOptions_[index]->setChecked(true);
    }
    runTaskCheck_->setChecked(shown.runTask);
    taskPathEdit_->setText(QString::fromStdString(shown.taskCommandLine));
    consecutiveCountCheck_->setChecked(shown.consecutiveCount);
    startGraceEdit_->setText(QString::fromStdString(shown.startGrace));
}

presenter::SettingsChoices SettingsWindow::choices() const {
    presenter::SettingsChoices held;
    // With no trigger button or no method button checked, that field keeps SettingsChoices'
    // default; the text fields are passed raw for the form to check.
    if (anyHostOption_->isChecked()) held.rule = TriggerRule::AnyHost;
    if (allHostsOption_->isChecked()) held.rule = TriggerRule::AllHosts;
    held.failLimit = failLimitEdit_->text().toStdString();
    for (std::size_t index = 0; index < methodOptions_.size(); ++index) {
        if (methodOptions_[index]->isChecked()) {
            held.method = kMethodOptions[index].method;
            break;
        }
    }
    held.runTask = runTaskCheck_->isChecked();
    held.taskCommandLine = taskPathEdit_->text().toStdString();
    held.consecutiveCount = consecutiveCountCheck_->isChecked();
    held.startGrace = startGraceEdit_->text().toStdString();
    return held;
}

void SettingsWindow::save() {
    // The form gets this window as the view for its messages; on failure the dialog stays open for
    // correction.
    if (form_.save(choices(), *this)) accept();
}

void SettingsWindow::warn(std::string_view caption, const std::string& text) {
    dialogs_.warn(this, qtText(caption), QString::fromStdString(text));
}

void SettingsWindow::inform(std::string_view caption, std::string_view text) {
    dialogs_.inform(this, qtText(caption), qtText(text));
}

void SettingsWindow::browse() {
    // The file dialog starts from the last chosen file; a choice also moves the process's current
    // directory to that file's folder, which affects relative paths resolved anywhere in the
    // program afterwards.
    const QString chosen = dialogs_.chooseOpenFile(this, chosenTaskFile_);
    if (!chosen.isEmpty()) {
        chosenTaskFile_ = chosen;
        QDir::setCurrent(QFileInfo(chosen).absolutePath());
    }
    // A cancel keeps the dialog's earlier name, which then goes back into the box.
    if (!chosenTaskFile_.isEmpty()) taskPathEdit_->setText(chosenTaskFile_);
}

}  // namespace quorbel
