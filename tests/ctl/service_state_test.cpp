// The state file quorbeld writes and quorbelctl reads: what goes in comes
// back, and a file that is not such a state is refused, saying why.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/state_publisher.h"
#include "service_state/service_state.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

PublishedState monitoringState() {
    PublishedState state;
    state.pid = 4242;
    state.startedAt = 1797110728;
    state.hosts = {{"主机A", "192.0.2.1", "37ms", 0, "answered"},
                   {"quote \" back\\slash\ttab", "192.0.2.2", "-", 2, "missed"},
                   {"", "", "", 0, ""}};
    state.hosts[0].answeredLastHour = 2.0 / 3.0;
    state.hosts[0].answeredLastDay = 1.0;
    state.hosts[0].recent = {37, -1, 0, 999};
    state.hosts[1].answeredLastHour = 0.0;
    state.trigger = {"any", 3, 1, "1/2 hosts answering; rule any, limit 3; highest count 2, 1 miss from firing"};
    state.nextRound = 1797110743;
    return state;
}

PublishedState firingState() {
    PublishedState state = monitoringState();
    state.dryRun = true;
    state.trigger.missesFromFiring.reset();
    state.trigger.rule = "ANY";
    state.nextRound.reset();
    state.shutdown = PublishedShutdown{1797110800, "主机A", "/usr/local/sbin/backup --now"};
    state.note = Reason::of(ReasonKind::FiredRunningSequence);
    state.note.text = "主机A\n";
    state.note.other = "192.0.2.1";
    state.monitoring = false;
    return state;
}

// Accepted and found pending at the start: the fields only such a state has.
PublishedState pendingPowerOffState() {
    PublishedState state = firingState();
    state.shutdown = PublishedShutdown{1797110800, "", "", 1797110815, true};
    return state;
}

PublishedState failingMetricsState() {
    PublishedState state = monitoringState();
    state.metricsProblem = "cannot write \"/var/lib/prometheus/node-exporter/quorbel.prom\": No space left on device";
    return state;
}

// A boot into an outage, after a power-off this program asked for.
PublishedState graceAfterPowerOffState() {
    PublishedState state = monitoringState();
    state.startGrace = PublishedStartGrace{1797110880, 137, {"主机A", "switch"}};
    state.previousPowerOff = "the previous boot ended with a power-off requested by Quorbel at 2026-12-13 23:00:00: "
                             "host \"主机A\" (192.0.2.7) missed 3 time(s), rule \"any\", limit 3, method 2";
    return state;
}

// A note that carries every field a reason can, nested.
PublishedState probingImpossibleState() {
    PublishedState state = monitoringState();
    Reason refused = Reason::of(ReasonKind::IcmpSocketsNeedPermission);
    refused.other = "ICMPv6";
    refused.because(Reason::system(SystemError{13, "Permission denied", false}))
        .because(Reason::system(SystemError{-5, "拒绝访问。", true}));
    Reason odd = Reason::at(ReasonKind::LinkToOtherUsersFile, "/\"q\"/\n");
    odd.text = "文";
    odd.number = -1;
    odd.number2 = 9007199254740993;
    state.note = Reason::of(ReasonKind::ProbingImpossibleNote).because(refused).because(odd);
    state.monitoring = false;
    state.settingsProblem = Reason::at(ReasonKind::SettingsEmptied, "/etc/quorbel/config.ini");
    return state;
}

// A note of a kind this version does not name: a later version's.
PublishedState laterVersionsNoteState() {
    PublishedState state = monitoringState();
    state.note = Reason::englishOnly("monitoring resumed: the machine woke from sleep");
    return state;
}

class StateRoundTripTest : public ::testing::TestWithParam<PublishedState> {};

TEST_P(StateRoundTripTest, DecodesWhatWasEncoded) {
    std::string error;
    const std::optional<PublishedState> decoded = decodePublishedState(encodePublishedState(GetParam()), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, GetParam());
}

INSTANTIATE_TEST_SUITE_P(States, StateRoundTripTest,
                         ::testing::Values(PublishedState{}, monitoringState(), firingState(), failingMetricsState(),
                                           probingImpossibleState(), pendingPowerOffState(), graceAfterPowerOffState(),
                                           laterVersionsNoteState()));

// A reason is read by its kind's name, whatever words the service that wrote
// it gave it: a later version's wording of a known kind is worded here.
TEST(StateDecodeTest, AReasonOfAKnownNameIsReadWhateverItsWording) {
    const PublishedState state = probingImpossibleState();
    std::string text = encodePublishedState(state);
    const std::string note = "\"note\": \"probing impossible: ";
    text.replace(text.find(note), note.size(), "\"note\": \"no probing now: ");
    std::string error;
    const std::optional<PublishedState> decoded = decodePublishedState(text, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->note, state.note);
}

struct UnreadReason {
    const char* what;
    std::string from;
    std::string to;
};

// A reason this version cannot read (a kind it does not name, here or in a
// cause; a kind by number, as the files before names were written; a
// damaged field) is shown in the words the service wrote beside it, never
// as a kind it is not. The other reason in the file is read all the same.
TEST(StateDecodeTest, AReasonThisVersionCannotReadIsShownInTheWordsBesideIt) {
    const PublishedState state = probingImpossibleState();
    const std::string text = encodePublishedState(state);
    const std::vector<UnreadReason> cases{
        {"unknown kind", "{\"kind\": \"probing-impossible-note\"", "{\"kind\": \"probing-paused-note\""},
        {"unknown cause", "{\"kind\": \"icmp-sockets-need-permission\"", "{\"kind\": \"icmp-sockets-gone\""},
        {"kind by number", "{\"kind\": \"probing-impossible-note\"", "{\"kind\": 116"},
        {"kind of another case", "{\"kind\": \"probing-impossible-note\"", "{\"kind\": \"Probing-Impossible-Note\""},
        {"damaged field", "\"codeShown\": false", "\"codeShown\": 0"},
        {"said to be words alone", "{\"kind\": \"probing-impossible-note\"", "{\"kind\": \"other\""},
    };
    for (const UnreadReason& entry : cases) {
        std::string changed = text;
        const std::size_t at = changed.find(entry.from);
        ASSERT_NE(at, std::string::npos) << entry.what << "\n" << text;
        changed.replace(at, entry.from.size(), entry.to);
        std::string error;
        const std::optional<PublishedState> decoded = decodePublishedState(changed, error);
        ASSERT_TRUE(decoded) << entry.what << ": " << error;
        EXPECT_EQ(decoded->note, Reason::englishOnly(state.note.english())) << entry.what;
        EXPECT_EQ(decoded->settingsProblem, state.settingsProblem) << entry.what;
    }
}

// The names a state file gives the kinds: one each, a word a reader can
// match, and read back as the kind it names.
TEST(ReasonKindNameTest, EveryKindHasItsOwnNameAndIsReadBackByIt) {
    std::set<std::string_view> names;
    for (int number = 0; number <= static_cast<int>(kLastReasonKind); ++number) {
        const auto kind = static_cast<ReasonKind>(number);
        const std::string_view name = reasonKindName(kind);
        EXPECT_TRUE(names.insert(name).second) << "kind " << number << " shares the name \"" << name << "\"";
        EXPECT_FALSE(name.empty()) << "kind " << number;
        EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string_view::npos)
            << "kind " << number << ": \"" << name << "\"";
        EXPECT_FALSE(name.starts_with("-") || name.ends_with("-") || name.find("--") != std::string_view::npos)
            << "kind " << number << ": \"" << name << "\"";
        EXPECT_EQ(reasonKindNamed(name), kind) << "kind " << number << ": \"" << name << "\"";
    }
    for (const std::string_view unknown : {"", "Other", "settings keys lost", "116", "settings-keys-lost "})
        EXPECT_EQ(reasonKindNamed(unknown), std::nullopt) << "\"" << unknown << "\"";
}

// Whether the service monitors, it says itself; a state from before it did
// is read from its note's words, the only account that service gives.
TEST(StateDecodeTest, WhetherTheServiceMonitorsIsItsOwnWord) {
    for (const bool monitoring : {true, false}) {
        PublishedState state = laterVersionsNoteState();
        state.monitoring = monitoring;
        std::string error;
        const std::optional<PublishedState> decoded = decodePublishedState(encodePublishedState(state), error);
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(decoded->monitoring, monitoring);
    }
    const std::string earlier =
        R"({"pid": 7, "startedAt": 1, "dryRun": false, "hosts": [],
            "trigger": {"rule": "any", "limit": 3, "missesFromFiring": null, "summary": ""},
            "nextRound": null, "shutdown": null, "note": "NOTE"})";
    for (const auto& [note, monitoring] : std::vector<std::pair<std::string, bool>>{
             {"", true}, {"monitoring resumed: the shutdown request failed", true}, {"service stopped", false}}) {
        std::string text = earlier;
        text.replace(text.find("NOTE"), 4, note);
        std::string error;
        const std::optional<PublishedState> decoded = decodePublishedState(text, error);
        ASSERT_TRUE(decoded) << error;
        EXPECT_EQ(decoded->monitoring, monitoring) << note;
    }
}

// A service from before the history was kept publishes hosts without it.
TEST(StateDecodeTest, AHostWithoutSharesOrRecentOutcomesHasNone) {
    const std::string older =
        R"({"pid": 7, "startedAt": 1, "dryRun": false,
            "hosts": [{"name": "a", "address": "192.0.2.1", "response": "-", "misses": 1, "state": "missed"}],
            "trigger": {"rule": "any", "limit": 3, "missesFromFiring": 2, "summary": ""},
            "nextRound": null, "shutdown": null, "note": ""})";
    std::string error;
    const std::optional<PublishedState> decoded = decodePublishedState(older, error);
    ASSERT_TRUE(decoded) << error;
    ASSERT_EQ(decoded->hosts.size(), 1u);
    EXPECT_EQ(decoded->hosts[0], (PublishedHost{"a", "192.0.2.1", "-", 1, "missed"}));
}

struct BadState {
    const char* what;
    std::string text;
    const char* error;
};

class BadStateTest : public ::testing::TestWithParam<BadState> {};

TEST_P(BadStateTest, IsRefusedSayingWhy) {
    std::string error;
    EXPECT_FALSE(decodePublishedState(GetParam().text, error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// The file read may be another's, through a link planted in its name: the
// reason says where the syntax broke, never what the file holds.
TEST(StateDecodeTest, TheReasonQuotesNothingOfTheFile) {
    // The library's own message quotes the bytes it last read: here the
    // whole string so far.
    for (const std::string& text :
         {std::string("\"root:$6$secret:19000\n"), std::string("[\"secret"), std::string("{\"pid\": \"secret")}) {
        std::string error;
        EXPECT_FALSE(decodePublishedState(text, error));
        EXPECT_NE(error.find("not JSON"), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
}

std::string withMember(const std::string& from, const std::string& to) {
    std::string text = encodePublishedState(monitoringState());
    text.replace(text.find(from), from.size(), to);
    return text;
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

INSTANTIATE_TEST_SUITE_P(
    Texts, BadStateTest,
    ::testing::Values(BadState{"empty", "", "not JSON"},
                      BadState{"cut short", encodePublishedState(monitoringState()).substr(0, 60), "not JSON"},
                      BadState{"an array", "[1, 2]", "not a JSON object"},
                      BadState{"text after", encodePublishedState(PublishedState{}) + "x", "not JSON"},
                      BadState{"no pid", withMember("\"pid\"", "\"pig\""), "\"pid\""},
                      BadState{"pid as text", withMember("\"pid\": 4242", "\"pid\": \"4242\""), "\"pid\""},
                      BadState{"fractional misses", withMember("\"misses\": 2", "\"misses\": 2.5"), "\"misses\""},
                      BadState{"share above one", withMember("\"answeredLastDay\": 1", "\"answeredLastDay\": 1.5"),
                               "\"answeredLastDay\""},
                      BadState{"share as text", withMember("\"answeredLastHour\": 0,", "\"answeredLastHour\": \"0\","),
                               "\"answeredLastHour\""},
                      BadState{"recent with text", withMember("[37, ", "[\"37\", "), "\"recent\""},
                      BadState{"hosts not a list", withMember("\"hosts\": [", "\"hosts\": {\"x\": ["), "not JSON"},
                      BadState{"shutdown a number", withMember("\"shutdown\": null", "\"shutdown\": 1"),
                               "\"shutdown\""},
                      // As deep as the reader goes is still JSON; one more is not read.
                      BadState{"nested to the limit", nested(32), "not a JSON object"},
                      BadState{"nested too deep", nested(33), "nested too deep"},
                      BadState{"nested far too deep", nested(100000), "nested too deep"},
                      BadState{"bad escape", "{\"note\": \"\\x\"}", "not JSON"},
                      BadState{"lone surrogate", "{\"note\": \"\\udc00\"}", "not JSON"},
                      BadState{"number beyond a double", withMember("\"pid\": 4242", "\"pid\": 17971e666"), "not JSON"},
                      BadState{"not UTF-8", withMember("\"note\": \"\"", "\"note\": \"\xff\""), "not JSON"}),
    [](const auto& testCase) {
        std::string name = testCase.param.what;
        for (char& character : name)
            if (character == ' ' || character == '-') character = '_';
        return name;
    });

// One state file as this version writes it, one as the versions before
// kind names wrote it.
const std::filesystem::path kFixtures = QUORBEL_STATE_FIXTURES;

// A fire under way while the settings file lost a key.
PublishedState fixtureState() {
    PublishedState state = firingState();
    state.hosts.resize(2);
    state.hosts[1].name = "tab\tescape\x1b";
    state.trigger.summary = "1/2";
    state.settingsPath = "/etc/quorbel/config.ini";
    state.settingsProblem = Reason::at(ReasonKind::SettingsKeysLost, "/etc/quorbel/config.ini");
    state.settingsProblem.text = "count";
    return state;
}

// The layout other programs and people read: a member a line, a host a
// line, reasons by their kinds' names.
TEST(StateEncodeTest, WritesTheFileByteForByte) {
    EXPECT_EQ(encodePublishedState(fixtureState()), testing::readFileBytes(kFixtures / "state.json"));
    EXPECT_EQ(encodePublishedState(PublishedState{}).substr(0, 66),
              "{\n  \"pid\": 0,\n  \"startedAt\": 0,\n  \"dryRun\": false,\n  \"hosts\": [],\n");
}

// A state written before kinds had names: its reasons are another
// version's, shown in its own words; whether it monitors, its note says.
TEST(StateDecodeTest, AStateOfNumberedKindsIsShownInItsOwnWords) {
    std::string error;
    const std::optional<PublishedState> decoded =
        decodePublishedState(testing::readFileBytes(kFixtures / "numbered_reasons_state.json"), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->note, Reason::englishOnly("probing impossible: cannot open an ICMP socket (ping socket: "
                                                 "Permission denied; raw socket: Operation not permitted): allow this "
                                                 "group in net.ipv4.ping_group_range or grant CAP_NET_RAW"));
    EXPECT_EQ(decoded->settingsProblem, Reason::englishOnly("\"/etc/quorbel/config.ini\" holds no settings any more"));
    EXPECT_FALSE(decoded->monitoring);
    ASSERT_EQ(decoded->hosts.size(), 1u);
    EXPECT_EQ(decoded->hosts[0].misses, 3);
    EXPECT_EQ(decoded->hostListPath, "/var/lib/quorbel/db.kdb");
}

TEST(StateDecodeTest, ReadsEscapesAndSurrogatePairs) {
    std::string text = encodePublishedState(PublishedState{});
    text.replace(text.find("\"note\": \"\""), 10, R"("note": "a\u00e9\ud83d\ude00\n\/")");
    std::string error;
    const std::optional<PublishedState> decoded = decodePublishedState(text, error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->note, Reason::englishOnly("a\xC3\xA9\xF0\x9F\x98\x80\n/"));
}

// A path or a system message can hold any bytes; the file must stay
// readable all the same.
TEST(StateEncodeTest, BytesThatAreNotUtf8StillMakeAReadableFile) {
    PublishedState state = monitoringState();
    state.settingsPath = "/srv/\xff\xfe/config.ini";
    std::string error;
    const std::optional<PublishedState> decoded = decodePublishedState(encodePublishedState(state), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->settingsPath, "/srv/\xEF\xBF\xBD\xEF\xBF\xBD/config.ini");
    EXPECT_EQ(decoded->hosts, state.hosts);
}

IdentifiedRow row(std::string address, int misses, RowState state) {
    IdentifiedRow entry;
    entry.row.name = "h";
    entry.row.address = std::move(address);
    entry.row.failureCount = misses;
    entry.row.state = state;
    return entry;
}

struct TriggerCase {
    const char* rule;
    int limit;
    std::vector<IdentifiedRow> rows;
    std::optional<int> missesFromFiring;
};

class PublishedTriggerTest : public ::testing::TestWithParam<TriggerCase> {};

TEST_P(PublishedTriggerTest, SaysHowFarTheTriggerIsFromFiring) {
    Settings settings = parseSettings(std::string("[config]\nshutdownBy=") + GetParam().rule +
                                      "\ncount=" + std::to_string(GetParam().limit) + "\n");
    const PublishedTrigger trigger = publishedTrigger(GetParam().rows, settings);
    EXPECT_EQ(trigger.missesFromFiring, GetParam().missesFromFiring);
    EXPECT_EQ(trigger.rule, GetParam().rule);
    EXPECT_EQ(trigger.limit, GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PublishedTriggerTest,
    ::testing::Values(
        // Any host: the one closest to the limit counts.
        TriggerCase{"any", 3, {row("192.0.2.1", 1, RowState::Missed), row("192.0.2.2", 0, RowState::Answered)}, 2},
        // All hosts: the one furthest from it.
        TriggerCase{"all", 3, {row("192.0.2.1", 1, RowState::Missed), row("192.0.2.2", 0, RowState::Answered)}, 3},
        // A row never probed does not count, even with a count in the file.
        TriggerCase{"any", 3, {row("192.0.2.1", 0, RowState::Answered), row("host.example", 9, RowState::None)}, 3},
        TriggerCase{"any", 2, {row("192.0.2.1", 5, RowState::Missed)}, 0}, TriggerCase{"any", 3, {}, std::nullopt},
        TriggerCase{"ANY", 3, {row("192.0.2.1", 0, RowState::Answered)}, std::nullopt}));

const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1797110728)};

TEST(PublishedHostsTest, ShowTheRowsAsTheListDoes) {
    IdentifiedRow answered = row("192.0.2.1", 0, RowState::Answered);
    answered.row.response = ProbeResponse::answered(37);
    IdentifiedRow missed = row("192.0.2.2", 2, RowState::Missed);
    missed.row.response = ProbeResponse::missed();
    const std::vector<PublishedHost> hosts = publishedHosts(
        {answered, missed, row("192.0.2.3", 0, RowState::NotProbed)}, [](RowId) { return HistorySummary(); });
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(hosts[0], (PublishedHost{"h", "192.0.2.1", "37ms", 0, "answered"}));
    EXPECT_EQ(hosts[1], (PublishedHost{"h", "192.0.2.2", "-", 2, "missed"}));
    EXPECT_EQ(hosts[2], (PublishedHost{"h", "192.0.2.3", "", 0, "not probed"}));
}

// Two hours of outcomes, one every 90 s: the first hour all answered, the
// last one missed every other time.
TEST(PublishedHostsTest, CarryTheSharesOfTheHourAndTheDayAndTheLastFortyOutcomes) {
    using namespace std::chrono_literals;
    std::vector<RoundOutcome> outcomes;
    for (int index = 79; index >= 0; --index) {
        const bool missed = index < 40 && index % 2 == 0;
        outcomes.push_back({kNow - index * 90s, missed ? ProbeResponse::missed() : ProbeResponse::answered(index)});
    }
    const std::vector<PublishedHost> hosts =
        publishedHosts({row("192.0.2.1", 20, RowState::Missed)},
                       [&outcomes](RowId) { return summarizeHistory(outcomes, kNow, kRecentOutcomes); });
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].answeredLastHour, 0.5);
    EXPECT_EQ(hosts[0].answeredLastDay, 0.75);
    ASSERT_EQ(hosts[0].recent.size(), kRecentOutcomes);
    EXPECT_EQ(hosts[0].recent.front(), 39);
    EXPECT_EQ(hosts[0].recent[1], -1);
    EXPECT_EQ(hosts[0].recent.back(), -1);
}

}  // namespace
}  // namespace quorbel
