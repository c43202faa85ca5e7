// The operator's notify command: one run at a time off the caller's
// thread, a bounded queue, a time limit, the event in the environment.

#include "coordinator/event_command.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shutdown/command_line_task_runner.h"
#include "tests/support/recording_event_log.h"
#include "tests/support/shutdown_fakes.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;
using testing::RecordingEventLog;

// Checks the condition first, then every 10 ms until it holds or the limit passes. With the
// default 10 s limit and a condition that never holds, it returns false after about 10 s. It does
// not check the condition once more after the deadline.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Scans the pairs in order and returns the first value whose key matches. It returns "(unset)"
// rather than an empty string, so a missing variable can be told apart from one that was set
// empty.
std::string variable(const TaskWait& wait, const std::string& name) {
    for (const auto& [key, value] : wait.environment)
        if (key == name) return value;
    return "(unset)";
}

// Holds every run until released, and records the events and how many runs
// overlapped.
class HeldRunner : public TaskRunner {
public:
    // Records the event and counts itself as running, then blocks until release(). The notify_all
    // wakes waitForRuns(). Once released_ is set it stays set, so this run and every later one
    // return at once with exit code 0.
    TaskResult runAndWait(const std::string&, const TaskWait& wait) override {
        std::unique_lock lock(mutex_);
        events_.push_back(variable(wait, "QUORBEL_EVENT"));
        // Keeps the peak number of runs blocked here at the same time; the tests expect 1 to show
        // that runs never overlap.
        maxRunning_ = std::max(maxRunning_, ++running_);
        changed_.notify_all();
        // The wait gives up the mutex while blocked, so events(), maxRunning() and release() can
        // still be called from the test's thread.
        changed_.wait(lock, [this] { return released_; });
        --running_;
        return {TaskResult::Kind::Exited, 0, {}};
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Returns once at least `count` runs have entered runAndWait(). It is woken by the notify_all
    // there and checks the predicate against events_.
    void waitForRuns(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return events_.size() >= count; });
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int maxRunning() const {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    int running_ = 0;
    int maxRunning_ = 0;
    bool released_ = false;
};

// The message is the name plus " happened" and the event name is the name itself, so tests can
// find a given event in the log or in QUORBEL_EVENT.
LogEvent event(const std::string& name) { return {LogPriority::Notice, name + " happened", name}; }

std::size_t linesContaining(const RecordingEventLog& log, const std::string& text) {
    std::size_t count = 0;
    for (const RecordingEventLog::Entry& entry : log.entries())
        if (entry.message.find(text) != std::string::npos) ++count;
    return count;
}

// With queueLimit 3 and e0 held: e1, e2 and e3 fill the queue and e4 to e6 are dropped. The
// summary therefore counts 3 dropped with 3 waiting, and only e0 to e3 ever run.
TEST(EventCommandTest, RunsOneAtATimeAndCountsWhatTheBoundedQueueDrops) {
    auto runner = std::make_shared<HeldRunner>();
    auto log = std::make_shared<RecordingEventLog>();
    EventCommandLimits limits;
    limits.queueLimit = 3;
    EventCommand command([] { return std::string("notify"); }, runner, log, limits);

    command.notify(event("e0"));
    // Waiting until e0 is actually running makes sure it has left the queue. Otherwise e0 could
    // still take a queue slot and the drop counts would shift by one.
    runner->waitForRuns(1);
    const auto start = std::chrono::steady_clock::now();
    for (int index = 1; index <= 6; ++index) command.notify(event("e" + std::to_string(index)));
    // The run of e0 is held, so any notify() that waited for it would blow this 1 s bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "notify() waited for the run under way";
    runner->release();

    // The "not passed" summary is only written once the queue has drained, so its presence shows
    // that all queued runs have finished.
    ASSERT_TRUE(eventually([&] { return linesContaining(*log, "not passed") > 0; }));
    EXPECT_EQ(runner->events(), (std::vector<std::string>{"e0", "e1", "e2", "e3"}));
    EXPECT_EQ(runner->maxRunning(), 1);
    EXPECT_EQ(linesContaining(*log, "3 event(s) not passed to the notify command: 3 were already waiting for it"), 1u);
}

// A command that hangs holds the queue for minutes: the drops are said as
// they begin, once for the burst, not only when the queue drains or at the stop.
TEST(EventCommandTest, DropsAreSaidAsTheyBeginOnceABurst) {
    auto runner = std::make_shared<HeldRunner>();
    auto log = std::make_shared<RecordingEventLog>();
    EventCommandLimits limits;
    // With a limit of 2 and e0 held, two of the six events queue and four are dropped. The first
    // drop writes the "behind" line at once.
    limits.queueLimit = 2;
    EventCommand command([] { return std::string("notify"); }, runner, log, limits);
    command.notify(event("e0"));
    runner->waitForRuns(1);
    for (int index = 1; index <= 6; ++index) command.notify(event("hosts-silent"));

    // Still held: nothing has drained, and the drop is in the log already.
    EXPECT_EQ(linesContaining(*log, "the notify command is behind: 2 event(s) wait for it, so hosts-silent and the "
                                    "events after it are dropped"),
              1u);
    // While e0 is still held, only the "behind" notice has been logged and the drop summary has
    // not.
    EXPECT_EQ(linesContaining(*log, "not passed"), 0u);
    runner->release();
    ASSERT_TRUE(eventually([&] { return linesContaining(*log, "not passed") > 0; }));
    // The summary counts all 4 dropped events even though only one "behind" line was written for
    // the whole burst.
    EXPECT_EQ(linesContaining(*log, "4 event(s) not passed to the notify command: 2 were already waiting for it"), 1u);
    EXPECT_EQ(linesContaining(*log, "the notify command is behind"), 1u);
}

// The rest run real commands: scripts and the shell's own tools.
#ifndef _WIN32

class EventCommandRunTest : public ::testing::Test {
protected:
    // The script gets a /bin/sh line and is made rwx for the owner alone. This replaces all other
    // permission bits on the file.
    std::filesystem::path script(const std::string& name, const std::string& body) {
        const std::filesystem::path path = directory_ / name;
        testing::writeFileBytes(path, "#!/bin/sh\n" + body);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    testing::TemporaryDirectory directory_;
    // A fake trust rule that the runners check before starting a script; refuse() marks a path as
    // distrusted with a given reason.
    testing::FakeFileTrust trust_;
    std::shared_ptr<RecordingEventLog> log_ = std::make_shared<RecordingEventLog>();
};

TEST_F(EventCommandRunTest, TheCommandSeesTheEventInItsEnvironment) {
    const std::filesystem::path seen = directory_ / "seen";
    // The script writes to a .part file and renames it, so the "seen" file appears only with its
    // full contents; the existence check below can then stand for completion.
    const std::filesystem::path notify =
        script("notify.sh", "env | grep '^QUORBEL_' | sort > '" + seen.string() + ".part'\nmv '" + seen.string() +
                                ".part' '" + seen.string() + "'\n");
    // A value of this program's own must not pass for the event's.
    ASSERT_EQ(setenv("QUORBEL_METHOD", "stale", 1), 0);
    {
        // The command is scoped so that it is destroyed before the variable is unset and the file
        // is read.
        EventCommand command([&] { return notify.string(); },
                             std::make_shared<CommandLineTaskRunner>(trust_, kTaskReportPeriod, "the notify command"),
                             log_);
        // The host holds a space and the message holds quotes. The expected output shows both
        // reach the command's environment verbatim, not split or escaped.
        command.notify({LogPriority::Warning, "Trigger fired: \"gate way\" (127.0.0.1) missed 2 of 2", "trigger-fired",
                        "gate way", "127.0.0.1"});
        EXPECT_TRUE(eventually([&] { return std::filesystem::exists(seen); }));
    }
    unsetenv("QUORBEL_METHOD");
    EXPECT_EQ(testing::readFileBytes(seen),
              "QUORBEL_ADDRESS=127.0.0.1\n"
              "QUORBEL_EVENT=trigger-fired\n"
              "QUORBEL_HOST=gate way\n"
              "QUORBEL_MESSAGE=Trigger fired: \"gate way\" (127.0.0.1) missed 2 of 2\n"
              "QUORBEL_METHOD=\n");
    // A run that succeeds writes nothing to the log.
    EXPECT_TRUE(log_->entries().empty()) << log_->entries().front().message;
}

// A command that cannot run says why once, not once an event.
TEST_F(EventCommandRunTest, ACommandThatCannotRunIsLoggedOnce) {
    const std::filesystem::path distrusted = script("notify.sh", "exit 0\n");
    trust_.refuse(distrusted, "notify.sh is owned by uid 1000");
    struct Case {
        std::string commandLine;
        std::string line;
    };
    // One case fails the trust check and one names a path that does not exist. Each sends the same
    // event twice and must still yield exactly one Error entry.
    for (const Case& item :
         {Case{distrusted.string(),
               "the notify command for hosts-silent was refused: the notify command can be changed by others than "
               "root: notify.sh is owned by uid 1000"},
          Case{(directory_ / "missing").string(), "the notify command for hosts-silent could not be started"}}) {
        SCOPED_TRACE(item.commandLine);
        // The log is cleared between cases so that each case's single entry is counted on its own.
        log_->clear();
        {
            EventCommand command(
                [&] { return item.commandLine; },
                std::make_shared<CommandLineTaskRunner>(trust_, kTaskReportPeriod, std::string(kNotifyCommandRole)),
                log_);
            command.notify(event("hosts-silent"));
            command.notify(event("hosts-silent"));
        }
        ASSERT_EQ(log_->entries().size(), 1u);
        EXPECT_EQ(log_->entries()[0].level, RecordingEventLog::Level::Error);
        EXPECT_NE(log_->entries()[0].message.find(item.line), std::string::npos) << log_->entries()[0].message;
    }
}

TEST_F(EventCommandRunTest, ARunPastItsLimitIsKilledAndTheNextOneRuns) {
    const std::filesystem::path started = directory_ / "started";
    // The script appends each event name. probing-restored exits at once, and any other event
    // execs sleep 60, so the kill reaches the sleeping process itself.
    const std::filesystem::path notify =
        script("notify.sh", "echo \"$QUORBEL_EVENT\" >> '" + started.string() +
                                "'\n[ \"$QUORBEL_EVENT\" = probing-restored ] && exit 0\nexec sleep 60\n");
    EventCommandLimits limits;
    limits.runLimit = 1s;
    EventCommand command([&] { return notify.string(); }, std::make_shared<CommandLineTaskRunner>(trust_), log_,
                         limits);
    const auto start = std::chrono::steady_clock::now();
    command.notify(event("probing-impossible"));
    command.notify(event("probing-restored"));

    ASSERT_TRUE(eventually([&] {
        return std::filesystem::exists(started) &&
               testing::readFileBytes(started) == "probing-impossible\nprobing-restored\n";
    }));
    // The 10 s bound shows the first run was ended by the 1 s runLimit, not by its 60 s sleep
    // running out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(linesContaining(*log_, "the notify command for probing-impossible was killed: still running after 1 s"),
              1u);
}

TEST_F(EventCommandRunTest, StoppingWaitsAShortWhileThenKillsTheRunUnderWay) {
    const std::filesystem::path started = directory_ / "started";
    const std::filesystem::path notify = script("notify.sh", "touch '" + started.string() + "'\nexec sleep 60\n");
    EventCommandLimits limits;
    limits.drainOnStop = 300ms;
    EventCommand command([&] { return notify.string(); }, std::make_shared<CommandLineTaskRunner>(trust_), log_,
                         limits);
    // monitoring-stopped starts and hangs while hosts-silent stays queued. After stop(), one run
    // has been killed and one event has been dropped.
    command.notify(event("monitoring-stopped"));
    command.notify(event("hosts-silent"));
    // Waiting for the mark makes sure stop() meets a run already under way, not one still queued.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(started); }));

    const auto start = std::chrono::steady_clock::now();
    command.stop();

    // drainOnStop is 300 ms. The 3 s bound shows stop() killed the run rather than waiting out the
    // sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(linesContaining(*log_, "the notify command for monitoring-stopped was killed"), 1u);
    EXPECT_EQ(linesContaining(*log_, "1 event(s) not passed to the notify command: the program is stopping"), 1u);
}

#endif

}  // namespace
}  // namespace quorbel
