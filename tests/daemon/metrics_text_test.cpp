/*
 * Tests `metricsText`, which renders a `PublishedState` together with a version, a method and an
 * optional last-round time as text in the exposition format. Each family gets one HELP line and
 * one TYPE line ending in "gauge", placed before its own samples. Host samples carry host and
 * address labels, and label values are escaped and made valid UTF-8. Unknown values are left out
 * rather than written as zero. `monitoringState` builds the shared two-host fixture, and `linesOf`
 * splits the output so lines can be checked one at a time.
 */
#include "daemon/metrics_text.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quorbel {
namespace {

using namespace std::string_literals;

// The full set of families; the first test requires each to be announced exactly once and no
// other.
const std::vector<std::string> kFamilies{"quorbel_host_up",
                                         "quorbel_host_misses",
                                         "quorbel_host_response_seconds",
                                         "quorbel_host_answered_ratio",
                                         "quorbel_trigger_distance",
                                         "quorbel_trigger_limit",
                                         "quorbel_monitoring",
                                         "quorbel_shutdown_underway",
                                         "quorbel_last_round_timestamp_seconds",
                                         "quorbel_start_grace_remaining_seconds",
                                         "quorbel_info"};

PublishedState monitoringState() {
    PublishedState state;
    // The router answered in 37ms with no misses, with a share of 1.0 over 1h and 0.75 over 24h.
    // The silent host missed twice and has no 24h share.
    PublishedHost router{"router", "127.0.0.1", "37ms", 0, "answered", 1.0, 0.75, {12, -1, 37}};
    PublishedHost silent{"silent", "127.0.0.2", "-", 2, "missed", 0.5, std::nullopt, {5, -1}};
    state.hosts = {router, silent};
    // The rule is "any", with a limit of 3 and 1 miss left before firing, as the samples below
    // read back.
    state.trigger = PublishedTrigger{"any", 3, 1, "1/2 hosts answering"};
    return state;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // `getline` drops each newline, so the final "\n" adds no empty last line.
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Every family once, announced before its samples; a sample of no other name.
TEST(MetricsTextTest, EveryFamilyHasItsHelpAndTypeOnceBeforeItsSamples) {
    // The braces hold the version, the method and the last-round time, which come back as the info
    // labels and the timestamp sample.
    const std::string text = metricsText(monitoringState(), {"1.2.3", "1", 1700000000});
    ASSERT_TRUE(text.ends_with("\n"));
    std::map<std::string, int> helps, types;
    std::string announced;
    for (const std::string& line : linesOf(text)) {
        std::istringstream words(line);
        std::string first, second, name;
        // On HELP and TYPE lines the third word is the family name.
        words >> first >> second >> name;
        if (first == "#" && second == "HELP") ++helps[name];
        if (first == "#" && second == "TYPE") {
            ++types[name];
            // Each sample must use the name of the most recent TYPE line, so a sample placed under
            // another family's header fails.
            announced = name;
            EXPECT_TRUE(line.ends_with(" gauge")) << line;
        }
        if (first != "#") {
            // The name ends at the first '{' or space, which covers samples with and without
            // labels.
            EXPECT_EQ(line.substr(0, line.find_first_of("{ ")), announced) << line;
        }
    }
    for (const std::string& family : kFamilies) {
        EXPECT_EQ(helps[family], 1) << family;
        EXPECT_EQ(types[family], 1) << family;
    }
    // Equal sizes mean no HELP line names a family outside the list.
    EXPECT_EQ(helps.size(), kFamilies.size());
}

TEST(MetricsTextTest, SamplesCarryTheStateOfEachHostAndOfTheTrigger) {
    PublishedState state = monitoringState();
    const std::string text = metricsText(state, {"1.2.3", "1", 1700000000});
    // "37ms" is published as 0.037 seconds, and the state "answered" reads as up 1 while "missed"
    // reads as 0.
    for (const char* sample : {
             "quorbel_host_up{host=\"router\",address=\"127.0.0.1\"} 1\n",
             "quorbel_host_up{host=\"silent\",address=\"127.0.0.2\"} 0\n",
             "quorbel_host_misses{host=\"silent\",address=\"127.0.0.2\"} 2\n",
             "quorbel_host_response_seconds{host=\"router\",address=\"127.0.0.1\"} 0.037\n",
             "quorbel_host_answered_ratio{host=\"router\",address=\"127.0.0.1\",window=\"1h\"} 1\n",
             "quorbel_host_answered_ratio{host=\"router\",address=\"127.0.0.1\",window=\"24h\"} 0.75\n",
             "quorbel_host_answered_ratio{host=\"silent\",address=\"127.0.0.2\",window=\"1h\"} 0.5\n",
             "quorbel_trigger_distance 1\n",
             "quorbel_trigger_limit 3\n",
             "quorbel_monitoring{reason=\"monitoring\"} 1\n",
             "quorbel_shutdown_underway 0\n",
             "quorbel_last_round_timestamp_seconds 1700000000\n",
             "quorbel_info{version=\"1.2.3\",rule=\"any\",method=\"1\"} 1\n",
         })
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "--- in:\n" << text;
    // Unknown values are left out, never made up: a missed host has no
    // response time, a window without rounds no share.
    for (const char* absent : {"quorbel_host_response_seconds{host=\"silent\"",
                               "quorbel_host_answered_ratio{host=\"silent\",address=\"127.0.0.2\",window=\"24h\"}"})
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;

    // Before the first round, and with a trigger that cannot fire.
    state.trigger.missesFromFiring.reset();
    // An empty state is unknown, so the router's up sample must vanish rather than read 0.
    state.hosts[0].state = "";
    const std::string early = metricsText(state, {"1.2.3", "1", std::nullopt});
    // The leading "\n" matches only sample lines, not the HELP and TYPE lines that also contain
    // these names.
    for (const char* absent :
         {"\nquorbel_trigger_distance ", "\nquorbel_last_round_timestamp_seconds ", "quorbel_host_up{host=\"router\""})
        EXPECT_EQ(early.find(absent), std::string::npos) << absent;
}

struct LabelCase {
    const char* name;
    std::string bytes;
    // An invalid byte becomes the three-byte replacement sequence. Each byte of a cut-off sequence
    // becomes one replacement on its own.
    std::string label;  // as it must appear between the quotes
};

TEST(MetricsTextTest, LabelValuesAreEscapedAndValidUtf8) {
    const std::vector<LabelCase> cases{
        {"Plain", "主机A", "主机A"},
        {"Backslash", "a\\b", "a\\\\b"},
        {"Quote", "say \"hi\"", "say \\\"hi\\\""},
        {"Newline", "two\nlines", "two\\nlines"},
        {"NotUtf8", "caf\xE9!", "caf\xEF\xBF\xBD!"},
        {"CutSequence", "\xE4\xB8", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const LabelCase& entry : cases) {
        PublishedState state;
        state.hosts = {PublishedHost{entry.bytes, "127.0.0.1", "", 4, "", {}, {}, {}}};
        // The same bytes go into the host name, the rule and the method, so a single expected
        // label checks escaping in three places.
        state.trigger.rule = entry.bytes;
        const std::string text = metricsText(state, {"1", entry.bytes, std::nullopt});
        EXPECT_NE(text.find("quorbel_host_misses{host=\"" + entry.label + "\",address=\"127.0.0.1\"} 4\n"),
                  std::string::npos)
            << entry.name << "\n"
            << text;
        EXPECT_NE(
            text.find("quorbel_info{version=\"1\",rule=\"" + entry.label + "\",method=\"" + entry.label + "\"} 1\n"),
            std::string::npos)
            << entry.name;
    }
}

// `note` feeds both `state.note` and `monitoringWith`. `shutdown` adds a `PublishedShutdown`, and
// `hosts` false empties the host list.
struct ReasonCase {
    const char* name;
    Reason note;
    bool shutdown;
    bool hosts;
    std::string sample;
};

// Builds a note of the given kind with a cause attached; the default cause is English-only text.
Reason noted(ReasonKind kind, Reason cause = Reason::englishOnly("shutdown cancelled")) {
    return Reason::of(kind).because(std::move(cause));
}

// A running-sequence note with its text and other address filled in.
Reason fired() {
    Reason fired = Reason::of(ReasonKind::FiredRunningSequence);
    fired.text = "a";
    fired.other = "127.0.0.1";
    return fired;
}

// The monitoring sample is 1 only when monitoring. Otherwise it is 0 with one fixed reason word. A
// resumed note still counts as monitoring, and both fired kinds read "trigger fired". An underway
// shutdown outranks its fired note, and an empty host list reads "no hosts" even with an empty
// note.
TEST(MetricsTextTest, MonitoringSaysWhyNotInAFewFixedWords) {
    Reason accepted = Reason::of(ReasonKind::FiredShutdownAccepted);
    accepted.number = 2;
    const std::vector<ReasonCase> cases{
        {"Monitoring", Reason{}, false, true, "{reason=\"monitoring\"} 1"},
        {"Resumed", noted(ReasonKind::MonitoringResumedNote), false, true, "{reason=\"monitoring\"} 1"},
        {"ProbingImpossible", noted(ReasonKind::ProbingImpossibleNote, Reason::englishOnly("no raw socket")), false,
         true, "{reason=\"probing impossible\"} 0"},
        {"Fired", fired(), false, true, "{reason=\"trigger fired\"} 0"},
        {"Accepted", accepted, false, true, "{reason=\"trigger fired\"} 0"},
        {"Underway", fired(), true, true, "{reason=\"shutdown underway\"} 0"},
        {"NoHosts", Reason{}, false, false, "{reason=\"no hosts\"} 0"},
        {"Stopped", Reason::of(ReasonKind::ServiceStopped), false, true, "{reason=\"service stopped\"} 0"},
    };
    for (const ReasonCase& entry : cases) {
        PublishedState state = monitoringState();
        state.note = entry.note;
        state.monitoring = monitoringWith(entry.note);
        if (entry.shutdown) state.shutdown = PublishedShutdown{1700000000, "a", ""};
        if (!entry.hosts) state.hosts.clear();
        // An empty info brace is enough here, since only the monitoring and shutdown samples are
        // checked.
        const std::string text = metricsText(state, {});
        EXPECT_NE(text.find("\nquorbel_monitoring" + entry.sample + "\n"), std::string::npos) << entry.name << "\n"
                                                                                              << text;
        // The underway sample depends only on whether `state.shutdown` is set.
        EXPECT_NE(text.find("\nquorbel_shutdown_underway "s + (entry.shutdown ? "1" : "0") + "\n"), std::string::npos)
            << entry.name;
    }
}

// Two rows of one name and address would be one series twice, which a
// collector refuses with the whole file.
TEST(MetricsTextTest, ARepeatedHostIsOneSeries) {
    PublishedState state = monitoringState();
    // The same name and address appear twice.
    state.hosts.push_back(state.hosts[0]);
    const std::string text = metricsText(state, {});
    const std::string sample = "quorbel_host_misses{host=\"router\",address=\"127.0.0.1\"}";
    // The first and last match are equal only when the sample is written at most once.
    EXPECT_EQ(text.find(sample), text.rfind(sample));
}

// A boot into an outage is visible to the fleet: the grace counts down,
// and reads 0 once it is over.
TEST(MetricsTextTest, TheStartGraceCountsDownAndIsZeroOnceOver) {
    PublishedState state = monitoringState();
    state.startGrace = PublishedStartGrace{1700000100, 42, {"silent"}};
    // The remaining 42 seconds is published unchanged.
    EXPECT_NE(metricsText(state, {"1", "1", std::nullopt}).find("\nquorbel_start_grace_remaining_seconds 42\n"),
              std::string::npos);
    // Without a grace the sample reads 0 instead of being left out.
    state.startGrace.reset();
    EXPECT_NE(metricsText(state, {"1", "1", std::nullopt}).find("\nquorbel_start_grace_remaining_seconds 0\n"),
              std::string::npos);
}

}  // namespace
}  // namespace quorbel
