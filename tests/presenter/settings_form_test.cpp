/*
 * Drives SettingsForm against a real config.ini in a temporary directory. load() turns the file's
 * values into SettingsChoices. save() writes them back through a SettingsStore, tells exactly one
 * message to a FormView, and returns whether the window may close. RecordingFormView keeps each
 * message's kind, caption and text for the checks. TrustRefusing makes the FileTrust check pass or
 * fail on demand. The fixture's store and trusting check serve most tests; a case needing a
 * refusal or a guarded store builds its own form over them.
 */
#include "presenter/settings_form.h"

#include <gtest/gtest.h>

#include <vector>

#include "presenter/texts.h"
#include "tests/support/temporary_directory.h"

namespace quorbel::presenter {
namespace {

using testing::TemporaryDirectory;

// Keeps every message in the order told, so a test can check that a save told exactly one.
class RecordingFormView : public FormView {
public:
    void warn(std::string_view caption, const std::string& text) override {
        told.push_back({"warn", std::string(caption), text});
    }
    void inform(std::string_view caption, std::string_view text) override {
        told.push_back({"inform", std::string(caption), std::string(text)});
    }
    struct Told {
        std::string how;
        std::string caption;
        std::string text;
    };
    std::vector<Told> told;
};

class TrustRefusing : public FileTrust {
public:
    explicit TrustRefusing(bool refuse) : refuse_(refuse) {}
    // The path is ignored; the refusal text is what the trust case then looks for inside the
    // warning.
    Status check(const std::filesystem::path&) const override {
        return refuse_ ? Status::failure("others may write it") : Status::success();
    }

private:
    bool refuse_;
};

class SettingsFormTest : public ::testing::Test {
protected:
    // The store is built on this same path, so what writeFile puts here is what the form loads.
    std::filesystem::path file() const { return directory / "config.ini"; }
    // Prefixes a [config] section header, so each given line becomes a key of that section.
    void writeFile(const std::string& text) { testing::writeFileBytes(file(), "[config]\n" + text); }

    TemporaryDirectory directory;
    SettingsStore store{directory / "config.ini"};
    TrustRefusing trusting{false};
    RecordingFormView view;
};

TEST_F(SettingsFormTest, OpensWithTheFilesChoicesAndAnUnknownRuleOrMethodChecksNothing) {
    // shutdownType=3 loads as ForcedPowerOff, and count stays text ("5") in the form.
    writeFile("shutdownBy=all\ncount=5\nshutdownType=3\nrun=on\npath=backup --now\ncountMode=consecutive\n");
    SettingsForm form(store, trusting);
    const SettingsChoices shown = form.load();
    EXPECT_EQ(shown.rule, TriggerRule::AllHosts);
    EXPECT_EQ(shown.failLimit, "5");
    EXPECT_EQ(shown.method, ShutdownMethod::ForcedPowerOff);
    EXPECT_TRUE(shown.runTask);
    EXPECT_EQ(shown.taskCommandLine, "backup --now");
    EXPECT_TRUE(shown.consecutiveCount);

    // Values the form does not know load as no rule and no method rather than as a default choice.
    writeFile("shutdownBy=ANY\nshutdownType=9\n");
    const SettingsChoices unknown = form.load();
    EXPECT_EQ(unknown.rule, TriggerRule::None);
    EXPECT_EQ(unknown.method, std::nullopt);
}

TEST_F(SettingsFormTest, ARuleAndAMethodLeftUncheckedKeepTheirTextsWhenTheRestIsSaved) {
    // Only count changes (2 to 7); the unknown rule and method must be written back exactly as the
    // file had them.
    writeFile("shutdownBy=ANY\nshutdownType=9\ncount=2\n");
    SettingsForm form(store, trusting);
    SettingsChoices choices = form.load();
    choices.failLimit = "7";
    ASSERT_TRUE(form.save(choices, view));
    EXPECT_EQ(store.read("shutdownBy", ""), "ANY");
    EXPECT_EQ(store.read("shutdownType", ""), "9");
    EXPECT_EQ(store.read("count", ""), "7");
}

TEST_F(SettingsFormTest, TheSaveTellsItsOutcomeAndClosesOnlyOnceWritten) {
    struct Case {
        const char* name;
        bool runTask;
        std::string commandLine;
        bool refuseTrust;
        bool closes;
        std::string how;
        std::string text;  // a part of what is told
    };
    // One byte over kValueLimit: a value the store could not read back whole.
    const std::string tooLong(settings::kValueLimit + 1, 'x');
    const std::vector<Case> cases = {
        {"all well", false, "", false, true, "inform", std::string(texts::savedNotice())},
        {"a task without a command line", true, "", false, true, "warn",
         texts::reasonText(Reason::of(ReasonKind::NoCommandLine))},
        {"a task the trust refuses", true, "backup", true, true, "warn", "others may write it"},
        {"a command line too long to read back", true, tooLong, false, false, "warn",
         texts::taskPathTooLong(tooLong.size(), settings::kValueLimit)},
    };
    // The file is removed before each case, so its existence afterwards shows whether that save
    // wrote anything.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(file());
        view.told.clear();
        TrustRefusing trust(c.refuseTrust);
        SettingsForm form(store, trust);
        SettingsChoices choices = form.load();
        choices.rule = TriggerRule::AllHosts;
        choices.runTask = c.runTask;
        choices.taskCommandLine = c.commandLine;
        // The empty command line and the refused trust still close with a warning; only the
        // overlong command line keeps the window open.
        EXPECT_EQ(form.save(choices, view), c.closes);
        ASSERT_EQ(view.told.size(), 1u);
        EXPECT_EQ(view.told[0].how, c.how);
        EXPECT_EQ(view.told[0].caption, texts::savedCaption());
        EXPECT_NE(view.told[0].text.find(c.text), std::string::npos) << view.told[0].text;
        // Written exactly when the window closes: a refused save writes nothing.
        EXPECT_EQ(std::filesystem::exists(file()), c.closes);
    }
}

// The monitor of the file keeps settings in force that the file lacks (here
// it was emptied): the window opens on the defaults, and a save would
// write them over what the monitor keeps. It is refused, saying why.
TEST_F(SettingsFormTest, ASaveIsRefusedWhileTheMonitorKeepsSettingsTheFileDoesNotHold) {
    testing::writeFileBytes(file(), "");
    const Reason held = Reason::at(ReasonKind::SettingsHeldInForce, file().string())
                            .because(Reason::at(ReasonKind::SettingsEmptied, file().string()));
    // The store's check always fails with the held reason, so the form must refuse before writing
    // and the emptied file stays empty.
    SettingsStore guarded(file(), [&held] { return Status::failure(held); });
    SettingsForm form(guarded, trusting);
    EXPECT_FALSE(form.save(form.load(), view));
    ASSERT_EQ(view.told.size(), 1u);
    EXPECT_EQ(view.told[0].how, "warn");
    EXPECT_EQ(view.told[0].text, texts::settingsNotSaved(texts::reasonText(held)));
    EXPECT_EQ(testing::readFileBytes(file()), "");
}

TEST_F(SettingsFormTest, AFileThatCannotBeWrittenKeepsTheWindowOpen) {
    // With config.ini made a directory holding a file, the write cannot succeed.
    std::filesystem::create_directory(file());
    testing::writeFileBytes(file() / "keep", "x");
    SettingsForm form(store, trusting);
    EXPECT_FALSE(form.save(form.load(), view));
    ASSERT_EQ(view.told.size(), 1u);
    EXPECT_EQ(view.told[0].how, "warn");
    // rfind at position 0 is a prefix test: the warning begins with the not-saved text, whatever
    // reason follows.
    EXPECT_EQ(view.told[0].text.rfind(texts::settingsNotSaved(""), 0), 0u) << view.told[0].text;
}

}  // namespace
}  // namespace quorbel::presenter
