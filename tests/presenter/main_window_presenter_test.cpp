#include "presenter/main_window_presenter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>

#include "presenter/monitor_news.h"
#include "presenter/texts.h"

namespace quorbel::presenter {
namespace {

// A reason the faces show as it is.
Reason saying(std::string text) {
    Reason reason = Reason::of(ReasonKind::Other);
    reason.text = std::move(text);
    return reason;
}

// Records what the presenter asks the window to draw.
class RecordingView : public MainWindowView {
public:
    void showTitle(const std::string& text) override { title = text; }
    void showStatus(const std::string& text) override { statuses.push_back(text); }
    void showTray(TrayState state, const std::string& toolTip) override {
        trayState = state;
        trayTip = toolTip;
        ++trayUpdates;
    }
    void showNotice(const Notice& notice) override { notices.push_back(notice); }
    void warn(std::string_view caption, const std::string& text) override {
        warnings.push_back(std::string(caption) + "|" + text);
    }
    bool ask(std::string_view, std::string_view question) override {
        questions.emplace_back(question);
        return answer;
    }
    std::vector<IdentifiedRow> shownRows() const override { return rows; }
    void showUnsavedRows(const std::vector<RowId>& shown) override {
        unsavedRows = shown;
        ++unsavedRowsShown;
    }
    bool scheduleTrayUpdate() override {
        ++trayUpdatesAsked;
        return mayAskForTrayUpdate;
    }
    bool mayAskForTrayUpdate = true;

    std::vector<RowId> unsavedRows;
    int unsavedRowsShown = 0;

    std::vector<IdentifiedRow> rows;
    bool answer = true;
    std::string title;
    std::vector<std::string> statuses;
    TrayState trayState = TrayState::AllAnswering;
    std::string trayTip;
    int trayUpdates = 0;
    int trayUpdatesAsked = 0;
    std::vector<Notice> notices;
    std::vector<std::string> warnings;
    std::vector<std::string> questions;
};

class FixedReadings : public MonitorReadings {
public:
    std::optional<double> answeredLastHour(RowId row) const override {
        const auto found = lastHour.find(row.value);
        return found == lastHour.end() ? std::nullopt : std::optional<double>(found->second);
    }
    Settings triggerSettings() const override { return settings; }
    std::optional<std::chrono::system_clock::time_point> startGraceEnd() const override { return graceEnd; }

    std::map<std::uint64_t, double> lastHour;
    Settings settings;
    std::optional<std::chrono::system_clock::time_point> graceEnd;
};

IdentifiedRow row(std::uint64_t id, std::string name, RowState state) {
    HostRow values;
    values.name = std::move(name);
    values.address = "127.0.0." + std::to_string(id);
    values.state = state;
    values.response = state == RowState::Missed ? ProbeResponse::missed() : ProbeResponse::answered(3);
    return {RowId{id}, values};
}

const FireReport kFire{"db", "127.0.0.2", 3, TriggerRule::AnyHost, 3, 1};

ShutdownReport acceptedShutdown() {
    ShutdownReport report;
    report.method = ShutdownMethod::DelayedPowerOff;
    return report;
}

class MainWindowPresenterTest : public ::testing::Test {
protected:
    MainWindowPresenter& open(MainWindowSetup setup = {}) {
        presenter.emplace(view, readings, std::move(setup));
        presenter->start();
        return *presenter;
    }
    const std::string& shownStatus() const { return view.statuses.back(); }

    RecordingView view;
    FixedReadings readings;
    std::optional<MainWindowPresenter> presenter;
};

TEST_F(MainWindowPresenterTest, OpensWithTheTitleTheLoadsNoticeAndHostsAlreadyDownOnlyInTheTray) {
    view.rows = {row(1, "gw", RowState::Answered), row(2, "db", RowState::Missed)};
    open({ShutdownCalls::Made, ClosingEffect::StopsMonitoring, "damaged at byte 0"});
    EXPECT_EQ(view.title, texts::mainWindowTitle());
    EXPECT_EQ(view.statuses, std::vector<std::string>{"damaged at byte 0"});
    EXPECT_EQ(view.trayState, TrayState::SomeMissing);
    EXPECT_NE(view.trayTip.find("db"), std::string::npos) << view.trayTip;
    EXPECT_TRUE(view.notices.empty());
}

// A boot into an outage: while the start grace holds silent hosts, the
// status bar and the tray say until when; a fault's line is not covered.
TEST_F(MainWindowPresenterTest, TheStartGraceHoldingSilentHostsIsShownUntilItEnds) {
    const auto end = std::chrono::system_clock::time_point(std::chrono::seconds(1797110880));
    const std::string clock = texts::clockTime(end);
    IdentifiedRow waiting = row(2, "switch", RowState::Missed);
    waiting.row.waiting = true;
    view.rows = {row(1, "gw", RowState::Answered), waiting};
    readings.graceEnd = end;
    open();
    EXPECT_EQ(shownStatus(), texts::startGraceStatus(clock, 1));
    EXPECT_NE(view.trayTip.find("\n启动宽限至 " + clock), std::string::npos) << view.trayTip;

    presenter->probingImpossible(saying("EPERM"));
    presenter->probingRestored();
    presenter->updateTray();
    EXPECT_EQ(shownStatus(), texts::startGraceStatus(clock, 1)) << "shown again once the fault is gone";

    readings.graceEnd.reset();
    view.rows[1].row.waiting = false;
    presenter->updateTray();
    EXPECT_EQ(shownStatus(), "");
    EXPECT_EQ(view.trayTip.find("启动宽限至"), std::string::npos) << view.trayTip;
}

TEST_F(MainWindowPresenterTest, ADryRunSaysSoInTheTitle) {
    open({ShutdownCalls::DryRun, ClosingEffect::StopsMonitoring, ""});
    EXPECT_EQ(view.title, texts::dryRunTitle(texts::mainWindowTitle()));
}

TEST_F(MainWindowPresenterTest, EachEventSetsTheStatusAndThePhase) {
    struct Case {
        const char* name;
        void (*event)(MainWindowPresenter&);
        std::string status;
        MonitorPhase phase;
        TrayState tray;
    };
    const std::string notice = "list damaged";
    const std::vector<Case> cases = {
        {"probing impossible", [](MainWindowPresenter& p) { p.probingImpossible(saying("EPERM")); },
         texts::probingImpossible("EPERM"), MonitorPhase::ProbingImpossible, TrayState::NotProbing},
        {"probing restored",
         [](MainWindowPresenter& p) {
             p.probingImpossible(saying("EPERM"));
             p.probingRestored();
         },
         notice, MonitorPhase::Monitoring, TrayState::AllAnswering},
        {"fire", [](MainWindowPresenter& p) { p.triggerFired(kFire); },
         texts::triggerFired("db", "127.0.0.2", 3, "任意主机", 3), MonitorPhase::ShutdownUnderway,
         TrayState::ShutdownUnderway},
        {"resumed",
         [](MainWindowPresenter& p) {
             p.triggerFired(kFire);
             p.monitoringResumed(saying("task refused"));
         },
         texts::monitoringResumed("task refused"), MonitorPhase::Monitoring, TrayState::AllAnswering},
        {"settings not obeyed", [](MainWindowPresenter& p) { p.settingsProblem(saying("bad count")); },
         texts::settingsNotObeyed("bad count"), MonitorPhase::Monitoring, TrayState::AllAnswering},
        {"settings obeyed again",
         [](MainWindowPresenter& p) {
             p.settingsProblem(saying("bad count"));
             p.settingsProblem(saying(""));
         },
         notice, MonitorPhase::Monitoring, TrayState::AllAnswering},
        {"shutdown accepted",
         [](MainWindowPresenter& p) {
             p.triggerFired(kFire);
             p.shutdownFinished(acceptedShutdown());
         },
         texts::shutdownRequested(1), MonitorPhase::ShutdownUnderway, TrayState::ShutdownUnderway},
        {"no method",
         [](MainWindowPresenter& p) {
             p.triggerFired(kFire);
             p.shutdownFinished(ShutdownReport{});
         },
         std::string(texts::shutdownMethodNotSet()), MonitorPhase::Stopped, TrayState::NotProbing},
        {"service state", [](MainWindowPresenter& p) { p.serviceState("service 42", MonitorPhase::Stopped); },
         "service 42", MonitorPhase::Stopped, TrayState::NotProbing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view = RecordingView{};
        MainWindowPresenter& shown = open({ShutdownCalls::Made, ClosingEffect::StopsMonitoring, notice});
        c.event(shown);
        EXPECT_EQ(shownStatus(), c.status);
        EXPECT_EQ(shown.status(), c.status);
        EXPECT_EQ(shown.phase(), c.phase);
        EXPECT_EQ(view.trayState, c.tray);
    }
}

TEST_F(MainWindowPresenterTest, NewsFromTheMonitorsThreadsReachesThePresenterAsTheEventItNames) {
    MainWindowPresenter& shown = open({ShutdownCalls::Made, ClosingEffect::StopsMonitoring, "list damaged"});
    deliver(SettingsProblem{saying("bad count")}, shown);
    EXPECT_EQ(shown.status(), texts::settingsNotObeyed("bad count"));
    deliver(News{kFire}, shown);
    EXPECT_EQ(shown.phase(), MonitorPhase::ShutdownUnderway);
    deliver(HostListSaved{Status::failure("disk full")}, shown);
    EXPECT_EQ(view.warnings.size(), 1u);
}

TEST_F(MainWindowPresenterTest, TheSameStatusAgainIsNotRedrawn) {
    MainWindowPresenter& shown = open();
    shown.probingImpossible(saying("EPERM"));
    shown.probingImpossible(saying("EPERM"));
    EXPECT_EQ(view.statuses, (std::vector<std::string>{"", texts::probingImpossible("EPERM")}));
}

TEST_F(MainWindowPresenterTest, TheLoadsNoticeGoesOnceTheListIsSavedWhole) {
    MainWindowPresenter& shown = open({ShutdownCalls::Made, ClosingEffect::StopsMonitoring, "list damaged"});
    shown.hostListSaved(Status::failure("disk full"));
    EXPECT_EQ(view.warnings, std::vector<std::string>{std::string(texts::hostListSaveCaption()) + "|" +
                                                      texts::hostListSaveFailed("disk full")});
    EXPECT_EQ(shown.status(), "list damaged") << "a failed save leaves the list as damaged as it was";

    shown.hostListSaved(Status::success());
    EXPECT_EQ(shownStatus(), "");
    // The notice is no fallback any more either.
    shown.probingImpossible(saying("EPERM"));
    shown.probingRestored();
    EXPECT_EQ(shownStatus(), "");
}

TEST_F(MainWindowPresenterTest, ASaveLeavesAnotherStatusShown) {
    MainWindowPresenter& shown = open({ShutdownCalls::Made, ClosingEffect::StopsMonitoring, "list damaged"});
    shown.probingImpossible(saying("EPERM"));
    shown.hostListSaved(Status::success());
    EXPECT_EQ(shownStatus(), texts::probingImpossible("EPERM"));
}

HostAdded addedUnsaved(std::uint64_t row) { return {RowId{row}, Status::failure("disk full")}; }

// After two adds whose saves failed, the next outcome of a save either
// keeps both marks or, a whole list written, takes every mark away.
struct LaterSaveCase {
    const char* what;
    std::function<void(MainWindowPresenter&)> save;
    std::vector<RowId> unsaved;

    friend void PrintTo(const LaterSaveCase& shown, std::ostream* out) { *out << shown.what; }
};

class LaterSaveTest : public MainWindowPresenterTest, public ::testing::WithParamInterface<LaterSaveCase> {};

TEST_P(LaterSaveTest, KeepsOrClearsTheMarksOfUnsavedRows) {
    MainWindowPresenter& shown = open();
    shown.hostAdded(addedUnsaved(3));
    EXPECT_EQ(view.unsavedRows, std::vector<RowId>{RowId{3}});
    shown.hostAdded(addedUnsaved(7));
    ASSERT_EQ(view.unsavedRows, (std::vector<RowId>{RowId{3}, RowId{7}}));
    EXPECT_EQ(view.warnings.size(), 2u) << "each failed save is told";

    GetParam().save(shown);
    EXPECT_EQ(view.unsavedRows, GetParam().unsaved);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaterSaveTest,
    ::testing::Values(
        LaterSaveCase{"DeleteSaved", [](MainWindowPresenter& shown) { shown.hostListSaved(Status::success()); }, {}},
        LaterSaveCase{"AddSaved",
                      [](MainWindowPresenter& shown) {
                          shown.hostAdded({RowId{8}, Status::success()});
                      },
                      {}},
        LaterSaveCase{"SavedNewsFromTheMonitor",
                      [](MainWindowPresenter& shown) { deliver(HostListSaved{Status::success()}, shown); },
                      {}},
        LaterSaveCase{"DeleteNotSaved",
                      [](MainWindowPresenter& shown) { shown.hostListSaved(Status::failure("disk full")); },
                      {RowId{3}, RowId{7}}},
        LaterSaveCase{"AnotherAddNotSaved",
                      [](MainWindowPresenter& shown) { shown.hostAdded(addedUnsaved(8)); },
                      {RowId{3}, RowId{7}, RowId{8}}}),
    [](const auto& instance) { return std::string(instance.param.what); });

TEST_F(MainWindowPresenterTest, AnAddThatMadeNoRowMarksNothing) {
    MainWindowPresenter& shown = open();
    // A service's file that refused the edit: the service has no new row.
    shown.hostAdded({std::nullopt, Status::failure("file changed")});
    EXPECT_EQ(view.warnings.size(), 1u);
    EXPECT_EQ(view.unsavedRowsShown, 0);
    // A saved add with nothing marked redraws nothing either.
    shown.hostAdded({RowId{2}, Status::success()});
    EXPECT_EQ(view.unsavedRowsShown, 0);
}

// A program showing a service reads its state every second, and each read
// ends a burst: a tray that stays the same is drawn once.
TEST_F(MainWindowPresenterTest, ATrayThatStaysTheSameIsDrawnOnce) {
    view.rows = {row(1, "gw", RowState::Answered)};
    MainWindowPresenter& shown = open();
    shown.serviceState("monitoring", MonitorPhase::Monitoring);
    shown.updateTray();
    const int drawn = view.trayUpdates;
    shown.serviceState("monitoring", MonitorPhase::Monitoring);
    shown.updateTray();
    EXPECT_EQ(view.trayUpdates, drawn);

    view.rows[0] = row(1, "gw", RowState::Missed);
    shown.serviceState("monitoring", MonitorPhase::Monitoring);
    shown.updateTray();
    EXPECT_EQ(view.trayUpdates, drawn + 1);
    EXPECT_EQ(view.trayState, TrayState::SomeMissing);
}

TEST_F(MainWindowPresenterTest, ABurstsEndAsksForOneTrayUpdateAndTurnsAreNoticedOnce) {
    view.rows = {row(1, "gw", RowState::Answered), row(2, "db", RowState::Answered)};
    MainWindowPresenter& shown = open();
    const int updatesAtStart = view.trayUpdates;
    view.rows[1] = row(2, "db", RowState::Missed);
    EXPECT_EQ(view.trayUpdatesAsked, 0) << "the burst has not ended";
    deliver(BurstEnded{}, shown);
    deliver(BurstEnded{}, shown);
    EXPECT_EQ(view.trayUpdatesAsked, 1) << "one update asked, not yet made";
    EXPECT_EQ(view.trayUpdates, updatesAtStart);
    shown.updateTray();
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0].kind, Notice::Kind::Warning);
    EXPECT_EQ(view.trayState, TrayState::SomeMissing);

    shown.updateTray();
    EXPECT_EQ(view.notices.size(), 1u) << "no turn since the last look";

    view.rows[1] = row(2, "db", RowState::Answered);
    shown.burstEnded();
    EXPECT_EQ(view.trayUpdatesAsked, 2);
    shown.updateTray();
    ASSERT_EQ(view.notices.size(), 2u);
    EXPECT_EQ(view.notices[1].kind, Notice::Kind::Information);
}

TEST_F(MainWindowPresenterTest, EveryEndOfABurstAsksForTheTrayUpdate) {
    // Each of these is the end of one burst of changes to the rows.
    const std::vector<std::pair<const char*, std::function<void(MainWindowPresenter&)>>> ends{
        {"a burst of answers", [](MainWindowPresenter& shown) { shown.burstEnded(); }},
        {"a read of a service's state",
         [](MainWindowPresenter& shown) { shown.serviceState("", MonitorPhase::Monitoring); }},
        {"a host added", [](MainWindowPresenter& shown) { shown.hostAdded({RowId{3}, Status::success()}); }},
        {"a host removed", [](MainWindowPresenter& shown) { shown.hostListSaved(Status::success()); }},
        {"an edit whose save failed",
         [](MainWindowPresenter& shown) { shown.hostListSaved(Status::failure(Reason::of(ReasonKind::Other))); }},
    };
    for (const auto& [name, end] : ends) {
        SCOPED_TRACE(name);
        RecordingView endView;
        MainWindowPresenter shown(endView, readings, {});
        shown.start();
        end(shown);
        EXPECT_EQ(endView.trayUpdatesAsked, 1);
    }
}

TEST_F(MainWindowPresenterTest, ATrayUpdateThatCouldNotBeAskedForIsAskedForAtTheNextBurst) {
    MainWindowPresenter& shown = open();
    view.mayAskForTrayUpdate = false;
    shown.burstEnded();
    view.mayAskForTrayUpdate = true;
    shown.burstEnded();
    EXPECT_EQ(view.trayUpdatesAsked, 2);
}

TEST_F(MainWindowPresenterTest, TheFiresNoticeTakesThePlaceOfTheRoundsOthers) {
    view.rows = {row(2, "db", RowState::Answered)};
    readings.settings.shutdownMethod = ShutdownMethod::ForcedPowerOff;
    MainWindowPresenter& shown = open();
    view.rows = {row(2, "db", RowState::Missed)};
    shown.burstEnded();
    shown.triggerFired(kFire);
    shown.updateTray();
    ASSERT_EQ(view.notices.size(), 1u);
    EXPECT_EQ(view.notices[0], fireNotice(kFire, readings.settings, ShutdownCalls::Made));
}

TEST_F(MainWindowPresenterTest, TheTrayNamesAnUnsteadyHostFromItsLastHour) {
    view.rows = {row(1, "gw", RowState::Answered), row(2, "db", RowState::Answered)};
    readings.lastHour = {{1, 1.0}, {2, 0.5}};
    open();
    EXPECT_EQ(view.trayState, TrayState::AllAnswering);
    EXPECT_NE(view.trayTip.find("db 50%"), std::string::npos) << view.trayTip;
    EXPECT_EQ(view.trayTip.find("gw"), std::string::npos) << view.trayTip;
}

TEST_F(MainWindowPresenterTest, CloseAsksOnlyWhenItEndsTheWindowsOwnMonitoringAndNoShutdownOfItsOwnIsUnderway) {
    struct Case {
        ClosingEffect closing;
        bool shutdownAccepted;
        bool answer;
        bool asked;
        bool closes;
    };
    for (const Case& c : {Case{ClosingEffect::StopsMonitoring, false, true, true, true},
                          Case{ClosingEffect::StopsMonitoring, false, false, true, false},
                          Case{ClosingEffect::StopsMonitoring, true, false, false, true},
                          Case{ClosingEffect::StopsNothing, false, false, false, true}}) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.closing) << c.shutdownAccepted << c.answer);
        view = RecordingView{};
        view.answer = c.answer;
        MainWindowPresenter& shown = open({ShutdownCalls::Made, c.closing, ""});
        if (c.shutdownAccepted) shown.shutdownFinished(acceptedShutdown());
        EXPECT_EQ(shown.closeRequested(), c.closes);
        EXPECT_EQ(view.questions.size(), c.asked ? 1u : 0u);
    }
}

TEST_F(MainWindowPresenterTest, AnAgreedCloseIsNotAskedAgainAndARefusedOneIs) {
    MainWindowPresenter& shown = open();
    view.answer = false;
    EXPECT_FALSE(shown.closeRequested());
    view.answer = true;
    EXPECT_TRUE(shown.closeRequested());
    EXPECT_TRUE(shown.closeRequested());
    EXPECT_TRUE(shown.sessionEnding(true));
    EXPECT_EQ(view.questions.size(), 2u);
}

TEST_F(MainWindowPresenterTest, TheSessionsEndAsksOnlyWhenItMayAndNotAfterItsOwnShutdown) {
    view.answer = false;
    MainWindowPresenter& shown = open();
    EXPECT_TRUE(shown.sessionEnding(false));
    EXPECT_TRUE(view.questions.empty());
    EXPECT_FALSE(shown.sessionEnding(true));
    EXPECT_EQ(view.questions.size(), 1u);
    shown.shutdownFinished(acceptedShutdown());
    EXPECT_TRUE(shown.sessionEnding(true));
    EXPECT_EQ(view.questions.size(), 1u);
}

}  // namespace
}  // namespace quorbel::presenter
