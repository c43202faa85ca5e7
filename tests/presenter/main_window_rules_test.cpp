// The main window's rules: its toolbar, and what closing it does.
#include "presenter/main_window_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace quorbel::presenter {
namespace {

// A click reports the button's place, the separator counted: each button
// stands at the place its action names.
TEST(ToolbarTest, EachButtonStandsAtItsActionsPlaceWithItsCaption) {
    // Captions by place: the empty one at place 3 is the separator, which has no caption.
    const char* const captions[] = {"刷新", "添加", "删除", "", "设置", "帮助", "最小化"};
    // The cast compares each action's enum value with its index, so the enum order must follow the
    // toolbar's order, separator included.
    for (std::size_t place = 0; place < toolbarButtons().size(); ++place) {
        EXPECT_EQ(static_cast<std::size_t>(toolbarButtons()[place].action), place);
        EXPECT_EQ(toolbarButtons()[place].caption, captions[place]) << place;
        EXPECT_EQ(toolbarCaption(static_cast<int>(place)), captions[place]) << place;
    }
    EXPECT_EQ(toolbarButtons()[3].action, ToolbarAction::Separator);
    // Places below and past the toolbar give an empty caption rather than failing.
    EXPECT_EQ(toolbarCaption(-1), "");
    EXPECT_EQ(toolbarCaption(static_cast<int>(kToolbarPlaces)), "");
}

// The tray menu's order is fixed: two entries, a separator, then Exit last.
TEST(TrayMenuTest, OffersSettingsHelpThenExitAfterASeparator) {
    const std::array<TrayMenuEntry, kTrayMenuEntries>& entries = trayMenuEntries();
    EXPECT_EQ(entries[0].action, TrayMenuAction::Settings);
    EXPECT_EQ(entries[0].caption, "设置");
    EXPECT_EQ(entries[1].action, TrayMenuAction::Help);
    EXPECT_EQ(entries[1].caption, "帮助");
    EXPECT_EQ(entries[2].action, TrayMenuAction::Separator);
    EXPECT_EQ(entries[2].caption, "");
    EXPECT_EQ(entries[3].action, TrayMenuAction::Exit);
    EXPECT_EQ(entries[3].caption, "退出");
}

// what names the generated test; effect and shutdown go into closeStep, and step is the answer
// expected.
struct CloseCase {
    const char* what;
    ClosingEffect effect;
    OwnShutdown shutdown;
    CloseStep step;
};

class CloseStepTest : public ::testing::TestWithParam<CloseCase> {};

// Of the four cases listed, only StopsMonitoring with the shutdown not accepted asks before
// closing.
TEST_P(CloseStepTest, AsksOnlyWhenClosingEndsTheMonitoring) {
    EXPECT_EQ(closeStep(GetParam().effect, GetParam().shutdown), GetParam().step);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloseStepTest,
    ::testing::Values(
        CloseCase{"OwnMonitor", ClosingEffect::StopsMonitoring, OwnShutdown::NotAccepted, CloseStep::AskFirst},
        // The session's end after this program's own shutdown must not wait at the question.
        CloseCase{"OwnShutdownAccepted", ClosingEffect::StopsMonitoring, OwnShutdown::Accepted, CloseStep::CloseAtOnce},
        CloseCase{"ServiceShown", ClosingEffect::StopsNothing, OwnShutdown::NotAccepted, CloseStep::CloseAtOnce},
        CloseCase{"ServiceShownAfterAShutdown", ClosingEffect::StopsNothing, OwnShutdown::Accepted,
                  CloseStep::CloseAtOnce}),
    [](const auto& instance) { return std::string(instance.param.what); });

// A second request for a window that is shown raises it instead of opening another.
TEST(ModalOpeningTest, AWindowAlreadyOpenIsOnlyBroughtForward) {
    EXPECT_EQ(modalOpening(ModalWindow::Closed), ModalOpening::Open);
    EXPECT_EQ(modalOpening(ModalWindow::Shown), ModalOpening::RaiseOpenOne);
}

}  // namespace
}  // namespace quorbel::presenter
