// quorbelctl's commands on files of the test's own: the state file, the
// host list and the settings.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ctl/configuration_check.h"
#include "ctl/ctl_command.h"
#include "ctl/ctl_program.h"
#include "ctl/status_report.h"
#include "hostdata/data_directory_lock.h"
#include "hostdata/host_address.h"
#include "hostdata/host_list_file.h"
#include "service_client/host_list_edit.h"
#include "service_client/settings_edit.h"
#include "service_state/service_state.h"
#include "tests/support/case_name.h"
#include "tests/support/child_process.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::FakeFileTrust;
using testing::finishedProcess;
using testing::readFileBytes;
using testing::TemporaryDirectory;
using testing::writeFileBytes;

// The outcome of one in-process run of the tool: its exit code and everything it wrote to each
// stream. The -1 default stays only if no run filled it.
struct CtlRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Parses and runs in this process with string streams in place of the terminal, so a test can read
// both outputs. Nothing is spawned and no real standard stream is touched.
CtlRun run(const std::vector<std::string>& arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int exitCode = runCtl(parseCtlCommand(arguments), out, err);
    return {exitCode, out.str(), err.str()};
}

// A state with two hosts, a trigger and a shutdown under way, under the given pid. The status
// tests turn it into a live service with publishAsRunning or leave it orphaned.
PublishedState stateOf(long pid) {
    PublishedState state;
    state.pid = pid;
    state.startedAt = 1797110728;
    // Host 0 answered and host 1 missed twice. The second host's "-" response appears as-is in the
    // status table.
    state.hosts = {{"主机A", "192.0.2.1", "37ms", 0, "answered"}, {"backup", "192.0.2.2", "-", 2, "missed"}};
    // Two thirds prints as 67% and 0.995 as 100%, so shares round to whole percentages rather than
    // truncating. Host 1's last-hour share is left unset and prints as "-".
    state.hosts[0].answeredLastHour = 2.0 / 3.0;
    state.hosts[0].answeredLastDay = 0.995;
    state.hosts[0].recent = {37, -1, 40};
    state.hosts[1].answeredLastDay = 0.0;
    // The trigger's text is shown verbatim after "Trigger: " in the status output.
    state.trigger = {"any", 3, 1, "1/2 hosts answering; rule any, limit 3; highest count 2, 1 miss from firing"};
    // A shutdown fired by host "backup" whose task is still running. Status reports it as waiting
    // for that task.
    state.shutdown = PublishedShutdown{1797110800, "backup", "/usr/local/sbin/save-all"};
    return state;
}

class StatusCommandTest : public ::testing::Test {
protected:
    // Points the tool at the test's own state directory and puts any extra words after "status".
    CtlRun status(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"--state-dir", directory_.path().string(), "status"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return run(arguments);
    }
    // As a running quorbeld leaves it: its state, on files in the test's
    // directory whose lock it holds (this process stands in for it).
    std::string publishAsRunning(PublishedState state) {
        // Publishing points the host list at the test directory, so the state names files this
        // test owns.
        state.hostListPath = (directory_ / "db.kdb").string();
        // Taking the lock is what makes the service count as running. Writing the lock file's text
        // alone is not enough, as the test with no lock holder shows.
        EXPECT_TRUE(lock_.acquire(directory_.path(), "quorbeld").ok());
        writeFileBytes(directory_ / kDataDirectoryLockFileName,
                       "quorbeld (pid " + std::to_string(state.pid) + ", since 2026-12-12 19:34:05)\n");
        // The exact encoded text is returned so the JSON test can compare output byte for byte.
        const std::string text = encodePublishedState(state);
        writeFileBytes(directory_ / kStateFileName, text);
        return text;
    }
    TemporaryDirectory directory_;
    // Held for the fixture's lifetime, so the published service stays running until the test ends.
    DataDirectoryLock lock_;
};

TEST_F(StatusCommandTest, WithoutAStateFileNoServiceRuns) {
    const CtlRun result = status();
    EXPECT_EQ(result.exitCode, kExitNoService);
    EXPECT_NE(result.err.find("quorbeld is not running"), std::string::npos) << result.err;
}

TEST_F(StatusCommandTest, AStateLeftByAProcessThatIsGoneMeansNoService) {
    // The state names a process that has already exited, and status reports it gone rather than
    // running.
    writeFileBytes(directory_ / kStateFileName, encodePublishedState(stateOf(finishedProcess())));
    const CtlRun result = status();
    EXPECT_EQ(result.exitCode, kExitNoService);
    EXPECT_NE(result.err.find("is gone"), std::string::npos) << result.err;
}

// A quorbeld killed, its pid taken by another process since: only the lock
// it no longer holds tells.
TEST_F(StatusCommandTest, AStateWhoseWriterHoldsNoLockMeansNoServiceWhateverRunsAtItsPid) {
    // The pid and the lock file's text both match this live process, yet the lock itself is never
    // acquired. Status must still say no service runs and name the directory whose lock nobody
    // holds.
    PublishedState state = stateOf(::getpid());
    state.hostListPath = (directory_ / "db.kdb").string();
    writeFileBytes(directory_ / kDataDirectoryLockFileName,
                   "quorbeld (pid " + std::to_string(::getpid()) + ", since 2026-12-12 19:34:05)\n");
    writeFileBytes(directory_ / kStateFileName, encodePublishedState(state));
    const CtlRun result = status();
    EXPECT_EQ(result.exitCode, kExitNoService) << result.out;
    EXPECT_NE(result.err.find("no program holds the lock of \"" + directory_.path().string() + "\""), std::string::npos)
        << result.err;
}

TEST_F(StatusCommandTest, ADamagedStateFileIsAnError) {
    // A state cut off mid-value is a failure, not "no service": the file exists but cannot be
    // decoded.
    writeFileBytes(directory_ / kStateFileName, "{\"pid\": ");
    const CtlRun result = status();
    EXPECT_EQ(result.exitCode, kExitFailure);
    EXPECT_NE(result.err.find("is not a state quorbeld wrote"), std::string::npos) << result.err;
}

TEST_F(StatusCommandTest, ShowsTheHostsTheTriggerAndTheShutdownUnderWay) {
    publishAsRunning(stateOf(::getpid()));
    const CtlRun result = status();
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.err;
    // The header and rows are padded into aligned columns. The expected spacing pins those widths
    // for the two sample names.
    EXPECT_NE(result.out.find("NAME    ADDRESS    RESPONSE  MISSES  STATE     ANSWERED 1H  ANSWERED 24H\n"),
              std::string::npos)
        << result.out;
    // A share rounds to a whole percentage; "-" for a time without rounds.
    EXPECT_NE(result.out.find("主机A   192.0.2.1  37ms      0       answered  67%          100%\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("backup  192.0.2.2  -         2       missed    -            0%\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Trigger: 1/2 hosts answering; rule any, limit 3; highest count 2, 1 miss from firing"),
              std::string::npos);
    // The sample state schedules no next round, so this line reports none.
    EXPECT_NE(result.out.find("Next round: none scheduled"), std::string::npos);
    EXPECT_NE(result.out.find("Shutdown sequence: fired by host \"backup\""), std::string::npos);
    EXPECT_NE(result.out.find("waiting for the task to end or its time limit: /usr/local/sbin/save-all"),
              std::string::npos);
}

// A power-off accepted, and one found pending at a restart: when it is due.
TEST_F(StatusCommandTest, ShowsWhenAPowerOffUnderWayIsDue) {
    PublishedState state = stateOf(::getpid());
    // The current wall-clock time in whole seconds, so the power-off falls a known ten minutes
    // ahead.
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // No host and no task, a power-off due 600 seconds from now, and the last field marked so the
    // text reports a power-off pending from before this start.
    state.shutdown = PublishedShutdown{now, "", "", now + 600, true};
    publishAsRunning(state);
    const CtlRun result = status();
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.err;
    EXPECT_NE(result.out.find("Shutdown: a power-off scheduled by quorbeld before this start is still pending\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("  power-off due at "), std::string::npos) << result.out;
    // A second may pass between building the state and printing it, so either countdown is
    // accepted.
    EXPECT_TRUE(result.out.find("(in 10 min 0 s)") != std::string::npos ||
                result.out.find("(in 9 min 59 s)") != std::string::npos)
        << result.out;
    // With an empty host name, no "fired by host" line is printed.
    EXPECT_EQ(result.out.find("fired by host"), std::string::npos) << result.out;
}

TEST_F(StatusCommandTest, JsonIsTheFileAsPublished) {
    const std::string text = publishAsRunning(stateOf(::getpid()));
    // With --json the tool prints the state file's text unchanged instead of the table.
    const CtlRun result = status({"--json"});
    EXPECT_EQ(result.exitCode, kExitSuccess) << result.err;
    EXPECT_EQ(result.out, text);
}

// Names come from files others may write: an escape sequence in one must
// not reach the terminal.
TEST_F(StatusCommandTest, ControlCharactersInNamesAreShownEscaped) {
    PublishedState state = stateOf(::getpid());
    // Host 0's name carries raw ESC and BEL bytes, and the shutdown copies it to check that the
    // "fired by" line escapes it too.
    state.hosts[0].name = "evil\x1b]0;owned\x07\x1b[2J";
    // A C1 control character written as two UTF-8 bytes, a tab, and a byte that is not valid
    // UTF-8.
    state.hosts[1].name =
        "c1\xc2\x9b"
        "31m\ttab\xff";
    state.shutdown->host = state.hosts[0].name;
    // A newline in the note must come out as a visible backslash escape so the note stays on one
    // line.
    state.note = Reason::englishOnly("line\nbreak");
    publishAsRunning(state);
    const CtlRun result = status();
    ASSERT_EQ(result.exitCode, kExitSuccess) << result.err;
    // ASCII control bytes are shown as \xNN, while printable text such as "[2J" and "owned" stays
    // as it is.
    EXPECT_NE(result.out.find("evil\\x1b]0;owned\\x07\\x1b[2J  192.0.2.1"), std::string::npos) << result.out;
    // A byte that is not UTF-8 reaches the state file as U+FFFD.
    EXPECT_NE(result.out.find("c1\\u009b31m\\ttab\xEF\xBF\xBD"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("fired by host \"evil\\x1b]0;owned"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Note: line\\nbreak\n"), std::string::npos) << result.out;
    // None of the raw control bytes, nor the two-byte C1 sequence, may reach the output anywhere.
    for (const char control : {'\x1b', '\x07', '\t'}) EXPECT_EQ(result.out.find(control), std::string::npos);
    EXPECT_EQ(result.out.find("\xc2\x9b"), std::string::npos);
}

TEST(PrintableTextTest, KeepsWhatATerminalShowsAsItIs) {
    // Multi-byte UTF-8, a backslash and accented letters pass unchanged. A backslash is not
    // doubled, so the escapes alone mark replaced bytes.
    EXPECT_EQ(printableText("主机A \\ backup-2 (é)"), "主机A \\ backup-2 (é)");
    // DEL and CR are escaped, and a multi-byte sequence cut short is escaped byte by byte, not
    // dropped.
    EXPECT_EQ(printableText("\x7f\r\xe4\xb8"), "\\x7f\\r\\xe4\\xb8");
    // A shortest form only, and no surrogate.
    EXPECT_EQ(printableText("\xc0\x9b\xed\xa0\x80"), "\\xc0\\x9b\\xed\\xa0\\x80");
}

class HostsCommandTest : public ::testing::Test {
protected:
    // Points the tool at a host list inside the test directory, which starts with no file at that
    // path.
    CtlRun hosts(std::vector<std::string> words) {
        std::vector<std::string> arguments{"--hosts", hostListPath().string(), "hosts"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return run(arguments);
    }
    std::filesystem::path hostListPath() const { return directory_ / "db.kdb"; }
    TemporaryDirectory directory_;
};

TEST_F(HostsCommandTest, AddsListsAndRemovesHosts) {
    ASSERT_EQ(hosts({"add", "主机A", "192.0.2.1"}).exitCode, kExitSuccess);
    ASSERT_EQ(hosts({"add", "backup", "192.0.2.2"}).exitCode, kExitSuccess);
    ASSERT_EQ(hosts({"add", "192.0.2.1", "192.0.2.3"}).exitCode, kExitSuccess);
    ASSERT_EQ(hosts({"add", "router", "2001:db8::1"}).exitCode, kExitSuccess);
    const CtlRun added = hosts({"add", "nas", "192.0.2.4"});
    // No lock is held in this setup, so the confirmation says no service monitors the files.
    EXPECT_NE(added.out.find("added \"nas\" (192.0.2.4); no service monitors these files"), std::string::npos)
        << added.out;

    // A name wins over an address: only the host named "192.0.2.1" goes.
    EXPECT_EQ(hosts({"remove", "192.0.2.1"}).exitCode, kExitSuccess);
    EXPECT_EQ(hosts({"remove", "192.0.2.2"}).exitCode, kExitSuccess);
    const CtlRun unknown = hosts({"remove", "printer"});
    EXPECT_EQ(unknown.exitCode, kExitFailure);
    EXPECT_NE(unknown.err.find("no host named \"printer\""), std::string::npos);
    // The survivors keep their insertion order, one tab-separated name and address per line.
    EXPECT_EQ(hosts({"list"}).out, "主机A\t192.0.2.1\nrouter\t2001:db8::1\nnas\t192.0.2.4\n");
}

TEST_F(HostsCommandTest, ListShowsControlCharactersEscapedAndAnAddressIsAddedOnce) {
    // The file is written directly with two rows sharing one address, which the add command itself
    // would refuse.
    testing::writeHosts(hostListPath(), {{"a\x1b[2Jb\tc", "192.0.2.1"}, {"copy", "192.0.2.1"}});
    EXPECT_EQ(hosts({"list"}).out, "a\\x1b[2Jb\\tc\t192.0.2.1\ncopy\t192.0.2.1\n");
    const CtlRun again = hosts({"add", "nas", "192.0.2.1"});
    EXPECT_EQ(again.exitCode, kExitFailure);
    // Hosts are numbered from 1, so the existing row holding the address is host 1.
    EXPECT_NE(again.err.find("\"192.0.2.1\" is already listed, as host 1"), std::string::npos) << again.err;
    // The check reads the same duplicate from the file and names the first row that holds the
    // address.
    const std::vector<std::string> problems = checkFiles(directory_ / "config.ini", hostListPath());
    EXPECT_NE(std::find_if(problems.begin(), problems.end(),
                           [](const std::string& problem) {
                               return problem.starts_with("\"192.0.2.1\" is listed more than once: host 1");
                           }),
              problems.end())
        << ::testing::PrintToString(problems);
}

TEST_F(HostsCommandTest, AnAddressNoHostAnswersIsAddedWithAWarning) {
    const CtlRun silent = hosts({"add", "example", "192.0.2.1"});
    EXPECT_EQ(silent.exitCode, kExitSuccess);
    // A warned address is still added with exit success. The warning goes to the error stream with
    // a "warning: " prefix and the same English text silentAddressWarning gives.
    EXPECT_EQ(silent.err, "warning: " + silentAddressWarning("192.0.2.1")->english() + "\n");
    const CtlRun real = hosts({"add", "router", "10.0.0.1"});
    EXPECT_EQ(real.exitCode, kExitSuccess);
    // An ordinary private address gets no warning at all.
    EXPECT_EQ(real.err, "");
    EXPECT_EQ(hosts({"list"}).out, "example\t192.0.2.1\nrouter\t10.0.0.1\n");
}

// The confirmation wrote a name's escape sequences to the terminal as they were.
TEST_F(HostsCommandTest, TheConfirmationShowsControlCharactersEscaped) {
    const CtlRun added = hosts({"add", "a\x1b[2Jb\tc", "10.0.0.1"});
    EXPECT_EQ(added.exitCode, kExitSuccess);
    EXPECT_TRUE(added.out.starts_with("added \"a\\x1b[2Jb\\tc\" (10.0.0.1); ")) << added.out;
    // The second add fails because the address is taken. Its error must still carry no raw ESC
    // byte from the rejected name.
    const CtlRun again = hosts({"add", "b\x1b[2J", "10.0.0.1"});
    EXPECT_EQ(again.exitCode, kExitFailure);
    EXPECT_EQ(again.err.find('\x1b'), std::string::npos) << again.err;
}

TEST_F(HostsCommandTest, ABadAddressIsRefusedBeforeTheFileIsTouched) {
    // Refused forms: a missing part, a part above 255, leading zeros, a hostname, an empty string,
    // a zoned address and an IPv4-mapped one.
    for (const char* address :
         {"192.0.2", "192.0.2.256", "192.000.2.1", "host.example", "", "fe80::1%eth0", "::ffff:192.0.2.1"}) {
        const CtlRun result = hosts({"add", "x", address});
        EXPECT_EQ(result.exitCode, kExitFailure) << address;
        EXPECT_NE(result.err.find("is neither a dotted IPv4 address nor an IPv6 address"), std::string::npos)
            << result.err;
    }
    // The refusal comes before any file access, so the list is never created.
    EXPECT_FALSE(std::filesystem::exists(hostListPath()));
}

TEST_F(HostsCommandTest, ADamagedOrUnreadableListIsNeverWrittenOver) {
    // Sixty-four zero bytes, which none of the commands can parse as a host list.
    const std::string damaged(64, '\0');
    writeFileBytes(hostListPath(), damaged);
    for (const auto& words :
         std::vector<std::vector<std::string>>{{"add", "c", "192.0.2.3"}, {"remove", "a"}, {"list"}}) {
        const CtlRun result = hosts(words);
        // Listing fails too, and every command names the file in its error.
        EXPECT_EQ(result.exitCode, kExitFailure) << words[0];
        EXPECT_NE(result.err.find("db.kdb"), std::string::npos) << result.err;
    }
    // The bytes are unchanged after all three attempts, so no failed edit replaced the file.
    EXPECT_EQ(readFileBytes(hostListPath()), damaged);

    std::filesystem::remove(hostListPath());
    // A directory where the list should be cannot be read as a file, and the add must leave the
    // directory in place.
    std::filesystem::create_directory(hostListPath());
    const CtlRun unreadable = hosts({"add", "c", "192.0.2.3"});
    EXPECT_EQ(unreadable.exitCode, kExitFailure);
    EXPECT_TRUE(std::filesystem::is_directory(hostListPath()));
}

// Prepends the section header, so each case lists only its keys.
Settings settingsFrom(const std::string& keys) { return parseSettings("[config]\n" + keys); }

struct SettingsCase {
    const char* what;
    std::string keys;
    std::vector<std::string> problems;  // the start of each, in order
};

class SettingsProblemsTest : public ::testing::TestWithParam<SettingsCase> {};

// The fake refuses two paths as group-writable, so trust problems appear without touching real
// permissions.
TEST_P(SettingsProblemsTest, NameEveryProblem) {
    FakeFileTrust trust;
    trust.refuse("/untrusted/config.ini", "writable by group");
    trust.refuse("/bin/false", "writable by group");
    // A case opts into the refused settings path by having "untrusted" anywhere in its keys. The
    // cases do this with a "#untrusted" line.
    const std::filesystem::path settingsPath =
        GetParam().keys.find("untrusted") != std::string::npos ? "/untrusted/config.ini" : "/etc/quorbel/config.ini";
    const std::vector<std::string> problems = settingsProblems(settingsFrom(GetParam().keys), settingsPath, trust);
    // The count must match exactly, and each problem must start with the expected prefix at the
    // same position.
    ASSERT_EQ(problems.size(), GetParam().problems.size()) << ::testing::PrintToString(problems);
    for (std::size_t index = 0; index < problems.size(); ++index)
        EXPECT_TRUE(problems[index].starts_with(GetParam().problems[index])) << problems[index];
}

// One case per way the settings can go wrong, plus clean cases that must report nothing. Each test
// is named by testing::caseName from its case.
INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsProblemsTest,
    ::testing::Values(
        SettingsCase{"defaults", "", {}},
        SettingsCase{"task with limit", "run=on\npath=/bin/true\ntaskTimeout=60\n", {}},
        SettingsCase{"task off", "run=off\npath=/no/such/task\n", {}},
        SettingsCase{"unknown rule and type",
                     "shutdownBy=ANY\nshutdownType=5\n",
                     {"\"shutdownBy\" is \"ANY\"", "\"shutdownType\" is \"5\""}},
        SettingsCase{"no limit", "run=on\npath=/bin/true\n", {"the task has no time limit"}},
        SettingsCase{
            "missing task", "run=on\npath=/no/such/task\ntaskTimeout=60\n", {"the task will not run at a fire"}},
        SettingsCase{"untrusted settings",
                     "run=on\npath=/bin/true\n#untrusted\ntaskTimeout=60\n",
                     {"the task will not run at a fire: the settings can be changed by others than root"}},
        SettingsCase{"empty path", "run=on\npath=\n", {"\"run\" is on but \"path\" is empty"}},
        SettingsCase{"known count modes", "countMode=consecutive\n", {}},
        SettingsCase{"unknown count mode", "countMode=Consecutive\n", {"\"countMode\" is \"Consecutive\""}},
        SettingsCase{"a start grace", "startGrace=60\n", {}},
        // A machine back from a power cut before its router would power off again.
        SettingsCase{"no start grace", "startGrace=0\n", {"\"startGrace\" is 0"}},
        SettingsCase{"a notify command", "notifyCommand=/bin/true --to ops\n", {}},
        SettingsCase{"missing notify command",
                     "notifyCommand=/no/such/notify\n",
                     {"the notify command (\"notifyCommand\") will not run: "}},
        SettingsCase{"notify command others can change",
                     "notifyCommand=/bin/false\n",
                     {"the notify command (\"notifyCommand\") will not run: the notify command can be changed by "
                      "others than root: writable by group"}},
        SettingsCase{"notify command from untrusted settings",
                     "notifyCommand=/bin/true\n#untrusted\n",
                     {"the notify command (\"notifyCommand\") will not run: the settings can be changed by others "
                      "than root"}},
        SettingsCase{"a metrics file", "metricsFile=/run/quorbel.prom\n", {}},
        // Anyone may plant a link in its name there, and the service then writes nothing.
        SettingsCase{"metrics file in a folder others write",
                     "metricsFile=/tmp/quorbel.prom\n",
                     {"the metrics file's folder \"/tmp\" can be written by others than its owner"}},
        SettingsCase{"metrics file in a missing folder",
                     "metricsFile=/no/such/folder/quorbel.prom\n",
                     {"the metrics file's folder \"/no/such/folder\" does not exist: no metrics are written"}},
        SettingsCase{"metrics file in a file",
                     "metricsFile=/dev/null/quorbel.prom\n",
                     {"the metrics file's folder \"/dev/null\" is not a folder"}}),
    [](const auto& testCase) { return testing::caseName(testCase); });

// A row named "h" at the given address, so a problem's text depends only on the address and the
// row's position.
IdentifiedRow hostAt(std::string address) {
    IdentifiedRow entry;
    entry.row.name = "h";
    entry.row.address = std::move(address);
    return entry;
}

TEST(HostProblemsTest, RowsThatWillNotBeProbedAndAListThatCannotFire) {
    EXPECT_TRUE(hostProblems({hostAt("10.0.0.1")}).empty());
    // Only the unparsable second row is reported, numbered from 1 and quoted by name, and that one
    // bad row is the only problem.
    const std::vector<std::string> problems = hostProblems({hostAt("10.0.0.1"), hostAt("host.example")});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              "host 2 (\"h\"): \"host.example\" is neither a dotted IPv4 address nor an IPv6 address (link-local, "
              "IPv4-mapped and zoned ones excluded); it is never probed");
    // An empty list gives exactly one problem, because the trigger has no host to count.
    EXPECT_EQ(hostProblems({}), std::vector<std::string>{"no host to probe: the trigger can never fire"});
}

// The README's example host, copied as it stood, powered the machine off
// minutes after the service started: no host answers there.
TEST(HostProblemsTest, AnAddressNoHostAnswersIsNamed) {
    // Documentation ranges, the unspecified addresses and a multicast one each yield exactly one
    // problem, worded as the add command's warning after a "host 2" prefix.
    for (const char* address : {"192.0.2.1", "203.0.113.9", "2001:db8::1", "0.0.0.0", "224.0.0.1", "::"}) {
        const std::vector<std::string> problems = hostProblems({hostAt("10.0.0.1"), hostAt(address)});
        ASSERT_EQ(problems.size(), 1u) << address;
        EXPECT_EQ(problems[0], "host 2 (\"h\"): " + silentAddressWarning(address)->english());
    }
}

class CountModeCommandTest : public ::testing::Test {
protected:
    // Gives all three paths, so reading the mode, editing it and the guard against a running
    // service use only files inside the test directory.
    CtlRun countMode(std::vector<std::string> words) {
        std::vector<std::string> arguments{"--config", settingsPath().string(), "--hosts",
                                           (directory_ / "db.kdb").string(), "--state-dir", directory_.path().string(),
                                           "count-mode"};
        arguments.insert(arguments.end(), words.begin(), words.end());
        return run(arguments);
    }
    std::filesystem::path settingsPath() const { return directory_ / "config.ini"; }
    // A quorbeld on these files, with this settings problem (this process
    // stands in for it, holding the lock its state names).
    void publishAsRunning(const Reason& settingsProblem) {
        PublishedState state = stateOf(::getpid());
        // With no shutdown under way, only the settings problem differs between the tests that
        // publish.
        state.shutdown.reset();
        state.settingsPath = settingsPath().string();
        state.hostListPath = (directory_ / "db.kdb").string();
        state.settingsProblem = settingsProblem;
        // As in the status fixture, holding the lock makes this process count as the service
        // monitoring these files.
        ASSERT_TRUE(lock_.acquire(directory_.path(), "quorbeld").ok());
        writeFileBytes(directory_ / kDataDirectoryLockFileName,
                       "quorbeld (pid " + std::to_string(state.pid) + ", since 2026-12-12 19:34:05)\n");
        writeFileBytes(directory_ / kStateFileName, encodePublishedState(state));
    }
    TemporaryDirectory directory_;
    DataDirectoryLock lock_;
};

TEST_F(CountModeCommandTest, ShowsAndSetsTheModeLeavingTheOtherKeysAlone) {
    // CRLF line endings, a comment, and invalid values for the decisive keys. Because those keys
    // are present, however wrong, the edit adds nothing else.
    const std::string others =
        "[config]\r\n; the operator's note\r\nshutdownBy=ANY\r\ncount=abc\r\nshutdownType=2\r\nrun=off\r\npath=\r\n";
    writeFileBytes(settingsPath(), others);
    // With no countMode key, the mode shown is cumulative.
    EXPECT_EQ(countMode({}).out, "cumulative\n");

    const CtlRun set = countMode({"consecutive"});
    EXPECT_EQ(set.exitCode, kExitSuccess) << set.err;
    EXPECT_EQ(set.out,
              "count mode set to consecutive; no service monitors these files; it reads them when it starts\n");
    // The file is kept byte for byte and the new key is appended with the file's own CRLF ending.
    EXPECT_EQ(readFileBytes(settingsPath()), others + "countMode=consecutive\r\n");
    EXPECT_EQ(countMode({}).out, "consecutive\n");
}

// The edit never makes a file without the keys that decide a shutdown: the
// values in force (with no service keeping others, the defaults a service
// takes at its start) are written out, and said.
TEST_F(CountModeCommandTest, AFileWithoutTheDecisiveKeysGetsTheValuesInForceWrittenOut) {
    writeFileBytes(settingsPath(), "[config]\ncountMode=reset\n");
    // An unknown value is read as cumulative, and the show output says so.
    EXPECT_EQ(countMode({}).out, "cumulative (\"countMode\" is \"reset\", read as cumulative)\n");
    const CtlRun set = countMode({"cumulative"});
    EXPECT_EQ(set.exitCode, kExitSuccess) << set.err;
    EXPECT_NE(set.out.find("did not set shutdownBy, count, shutdownType, run and path, now written as in force: "
                           "shutdownBy=any, count=1, shutdownType=1, run=off, path="),
              std::string::npos)
        << set.out;
    // The unknown value is replaced where it stood, and the missing keys follow it with the values
    // shown in the message.
    EXPECT_EQ(readFileBytes(settingsPath()),
              "[config]\ncountMode=cumulative\nshutdownBy=any\ncount=1\nshutdownType=1\nrun=off\npath=\n");
}

// ": > config.ini" while quorbeld runs with "all", 1000: the service keeps
// them in force; an edit then must not turn the file into one that holds
// the count mode alone, which the service would obey as any host, limit 1.
TEST_F(CountModeCommandTest, AnEditIsRefusedWhileTheServiceKeepsSettingsTheFileDoesNotHold) {
    // The file is emptied while a published service reports it emptied, so that service still runs
    // on its earlier settings.
    writeFileBytes(settingsPath(), "");
    publishAsRunning(Reason::at(ReasonKind::SettingsEmptied, settingsPath().string()));
    const CtlRun set = countMode({"consecutive"});
    EXPECT_EQ(set.exitCode, kExitFailure);
    EXPECT_NE(set.err.find("keeps settings in force"), std::string::npos) << set.err;
    // The refusal leaves the empty file as it was.
    EXPECT_EQ(readFileBytes(settingsPath()), "");
}

// What decides the refusal, by the service's state and the lock.
TEST_F(CountModeCommandTest, TheEditGuardFollowsTheMonitorOfTheFile) {
    // Checks the guard directly, without running a command, for the files and state directory the
    // fixture uses.
    const auto editable = [this] {
        return checkSettingsEditable(settingsPath(), directory_ / "db.kdb", directory_.path());
    };
    const std::string complete = "[config]\nshutdownBy=all\ncount=1000\nshutdownType=2\n";
    // No monitor: whoever starts next reads the file as it is.
    writeFileBytes(settingsPath(), "");
    EXPECT_TRUE(editable().ok());
    // A monitor whose settings cannot be seen: only a file that sets the
    // decisive keys may be edited.
    ASSERT_TRUE(lock_.acquire(directory_.path(), "quorbel").ok());
    EXPECT_EQ(editable().reason().kind, ReasonKind::SettingsHeldInForce);
    // With no state to read, the refusal carries no cause.
    EXPECT_TRUE(editable().reason().causes.empty());
    writeFileBytes(settingsPath(), complete);
    EXPECT_TRUE(editable().ok());
    // Released before publishAsRunning, which takes the lock again.
    lock_.release();
    // The service on this file, with and without a settings problem.
    writeFileBytes(settingsPath(), "[config]\nstartGrace=0\n");
    Reason lost = Reason::at(ReasonKind::SettingsKeysLost, settingsPath().string());
    lost.text = "shutdownBy, count and shutdownType";
    publishAsRunning(lost);
    const Status refused = editable();
    EXPECT_EQ(refused.reason().kind, ReasonKind::SettingsHeldInForce);
    // The refusal names the service's own problem as its single cause.
    ASSERT_EQ(refused.reason().causes.size(), 1u);
    EXPECT_EQ(refused.reason().causes[0].kind, ReasonKind::SettingsKeysLost);
    lock_.release();
    // A service with no settings problem allows editing even a file without the decisive keys.
    publishAsRunning(Reason());
    EXPECT_TRUE(editable().ok());
}

TEST_F(CountModeCommandTest, ASettingsFileThatCannotBeReadIsNotReplaced) {
    // A directory in place of the settings file makes the save fail, and the directory remains.
    std::filesystem::create_directory(settingsPath());
    const CtlRun set = countMode({"consecutive"});
    EXPECT_EQ(set.exitCode, kExitFailure);
    EXPECT_NE(set.err.find("Cannot save"), std::string::npos) << set.err;
    EXPECT_TRUE(std::filesystem::is_directory(settingsPath()));
}

// Every key that decides a shutdown, and a start grace.
constexpr const char* kCompleteSettings = "[config]\nshutdownBy=any\ncount=3\nshutdownType=2\n";

TEST(CheckCommandTest, ReportsADamagedHostListAndExitsOne) {
    TemporaryDirectory directory;
    writeFileBytes(directory / "config.ini", kCompleteSettings);
    // Plain text that is not a host list. The check writes its problems to the standard output,
    // each starting "problem: ", and exits with failure.
    writeFileBytes(directory / "db.kdb", "not a host list");
    const CtlRun damaged =
        run({"--config", (directory / "config.ini").string(), "--hosts", (directory / "db.kdb").string(), "check"});
    EXPECT_EQ(damaged.exitCode, kExitFailure);
    EXPECT_NE(damaged.out.find("problem: "), std::string::npos);
    EXPECT_NE(damaged.out.find("db.kdb"), std::string::npos) << damaged.out;

    // One valid host at a private address, so this run finds nothing to report about the hosts.
    HostTable table;
    table.setCellText(table.appendRow("a", RowState::NotProbed), AddressColumn, "10.0.0.1");
    writeFileBytes(directory / "db.kdb", encodeHostList(table.snapshot()));
    const CtlRun clean =
        run({"--config", (directory / "config.ini").string(), "--hosts", (directory / "db.kdb").string(), "check"});
    EXPECT_EQ(clean.exitCode, kExitSuccess) << clean.out;
    // A clean check prints exactly this single line and exits with success.
    EXPECT_EQ(clean.out, "no problem found\n");
}

// A file that exists but does not set the keys that decide a shutdown is
// reported as a missing one is: a service started on it powers off at the
// first miss of any host.
TEST(CheckCommandTest, ReportsASettingsFileWithoutTheDecisiveKeys) {
    using namespace std::string_literals;
    TemporaryDirectory directory;
    HostTable table;
    table.setCellText(table.appendRow("a", RowState::NotProbed), AddressColumn, "192.0.2.1");
    writeFileBytes(directory / "db.kdb", encodeHostList(table.snapshot()));
    // The cases are an empty file, binary bytes with an embedded zero, a header alone, and a file
    // with only an unrelated key, all naming the three keys. The last case sets all but count, and
    // the message names count alone.
    const std::vector<std::pair<std::string, std::string>> files{
        {"", "shutdownBy, count and shutdownType"},
        {"\x7f" "ELF\0\xff garbage"s, "shutdownBy, count and shutdownType"},
        {"[config]\n", "shutdownBy, count and shutdownType"},
        {"[config]\nstartGrace=0\n", "shutdownBy, count and shutdownType"},
        {"[config]\nshutdownBy=all\nshutdownType=2\n", "count;"},
    };
    // Each case rewrites the file and expects exit failure with a message naming the missing keys.
    for (const auto& [bytes, named] : files) {
        SCOPED_TRACE(bytes);
        writeFileBytes(directory / "config.ini", bytes);
        const CtlRun checked = run(
            {"--config", (directory / "config.ini").string(), "--hosts", (directory / "db.kdb").string(), "check"});
        EXPECT_EQ(checked.exitCode, kExitFailure);
        EXPECT_NE(checked.out.find("config.ini\" does not set " + named), std::string::npos) << checked.out;
    }
}

// Run as root, a file others can change is not obeyed by the service: check
// says so for each file.
TEST(CheckCommandTest, AsRootReportsFilesOthersCanChange) {
    // The test only runs as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: only root's monitor refuses files others can change";
    TemporaryDirectory directory;
    writeFileBytes(directory / "config.ini", kCompleteSettings);
    HostTable table;
    table.setCellText(table.appendRow("a", RowState::NotProbed), AddressColumn, "10.0.0.1");
    writeFileBytes(directory / "db.kdb", encodeHostList(table.snapshot()));
    // The directory is not writable by others, so only the mode of each file decides.
    std::filesystem::permissions(directory.path(), std::filesystem::perms(0755));
    const std::vector<std::string> files{"--config", (directory / "config.ini").string(), "--hosts",
                                         (directory / "db.kdb").string(), "check"};
    for (const char* name : {"config.ini", "db.kdb"}) {
        SCOPED_TRACE(name);
        // Each pass first restores both files to 0644 and confirms the check passes, so only the
        // one file loosened next can cause the failure.
        std::filesystem::permissions(directory / "config.ini", std::filesystem::perms(0644));
        std::filesystem::permissions(directory / "db.kdb", std::filesystem::perms(0644));
        ASSERT_EQ(run(files).exitCode, kExitSuccess);
        // Making one file writable by everyone must make the check report that file as not obeyed.
        std::filesystem::permissions(directory / name, std::filesystem::perms(0666));
        const CtlRun loose = run(files);
        EXPECT_EQ(loose.exitCode, kExitFailure);
        EXPECT_NE(loose.out.find(std::string(name) + "\" is not obeyed"), std::string::npos) << loose.out;
    }
}

}  // namespace
}  // namespace quorbel
