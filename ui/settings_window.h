#pragma once

#include <QDialog>
#include <QString>

#include <vector>

#include "common/status.h"
#include "hostdata/settings.h"
#include "presenter/settings_form.h"
#include "shutdown/file_trust.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace quorbel {

class Dialogs;
class FailLimitEdit;
class SettingsStore;

// Edits the five settings, and how misses are counted. Loads them when created; writes them only when
// the save button is pressed, and closing it any other way discards edits.
// A task the trigger would not start, `trust` deciding as it does then, is
// named when saving.
class SettingsWindow : public QDialog, private presenter::FormView {
    Q_OBJECT
public:
    SettingsWindow(SettingsStore& settings, Dialogs& dialogs, QWidget* parent = nullptr,
                   const FileTrust& trust = processFileTrust());

private:
    void buildTriggerGroup();
    void buildOptionsGroup();
    void buildStartGrace();
    void load();
    // What the controls hold now.
    presenter::SettingsChoices choices() const;
    void save();
    void browse();

    void warn(std::string_view caption, const std::string& text) override;
    void inform(std::string_view caption, std::string_view text) override;

    presenter::SettingsForm form_;
    Dialogs& dialogs_;
    // The open-file dialog's file name: the last confirmed choice.
    QString chosenTaskFile_;

    QRadioButton* anyHostOption_ = nullptr;
    QRadioButton* allHostsOption_ = nullptr;
    FailLimitEdit* failLimitEdit_ = nullptr;
    std::vector<QRadioButton*> methodOptions_;  // shutdownType "1" to "4"
    QCheckBox* runTaskCheck_ = nullptr;
    QLineEdit* taskPathEdit_ = nullptr;
    QPushButton* browseButton_ = nullptr;
    QCheckBox* consecutiveCountCheck_ = nullptr;  // "countMode"
    QLineEdit* startGraceEdit_ = nullptr;         // "startGrace"
    QPushButton* saveButton_ = nullptr;
};

}  // namespace quorbel
