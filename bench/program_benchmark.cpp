/*
 * Measures the real program as a separate process in two ways. First, the time from spawn to the
 * first line of its state trace, for 10 and for 10 000 hosts. Second, its CPU time and memory over
 * a minute left alone. Each case copies the executable into a temporary directory, together with a
 * generated host list and settings that cannot lead to a shutdown. It then runs the copy offscreen
 * inside a network namespace through RunningProgram. The state trace is the start-up mark, and in
 * the idle case it also tells how many rounds ran.
 */
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_hosts.h"
#include "bench/benchmarks.h"
#include "bench/child_process.h"
#include "bench/process_usage.h"
#include "bench/statistics.h"
#include "hostdata/host_list_file.h"
#include "tests/support/network_namespace.h"
#include "tests/support/running_program.h"
#include "tests/support/temporary_directory.h"

namespace quorbel::bench {
namespace {

using namespace std::chrono_literals;
using testing::ProgramLaunch;
using testing::RunningProgram;

constexpr int kStartupRuns = 5;
constexpr auto kStartupLimit = 10s;
constexpr auto kSettleTime = 2s;
constexpr auto kIdleTime = 60s;
constexpr int kIdleHosts = 10;

// No rule is "none", so the trigger never fires; no method is 9, so even a
// fired trigger could not shut down.
constexpr const char* kHarmlessSettings =
    "[config]\n"
    "shutdownBy=none\n"
    "count=1000000\n"
    "shutdownType=9\n"
    "run=off\n"
    "path=\n";

// The program keeps its files beside its executable, so every run gets a
// directory with its own copy of the program, its host list and its settings.
class ProgramDirectory {
public:
    // All three files are written before the program starts. A copy that fails throws from
    // std::filesystem::copy_file.
    ProgramDirectory(const std::filesystem::path& program, int hostCount) {
        program_ = directory_ / "quorbel";
        std::filesystem::copy_file(program, program_);
        const std::string hostList = encodeHostList(makeLoopbackTable(hostCount)->snapshot());
        std::ofstream(directory_ / "db.kdb", std::ios::binary) << hostList;
        std::ofstream(directory_ / "config.ini", std::ios::binary) << kHarmlessSettings;
    }

    const std::filesystem::path& program() const { return program_; }
    const std::filesystem::path& path() const { return directory_.path(); }
    std::filesystem::path operator/(const std::string& name) const { return directory_ / name; }

private:
    testing::TemporaryDirectory directory_;
    std::filesystem::path program_;
};

// Offscreen, with the normal 15 s period, and with both D-Bus buses pointed
// at sockets that do not exist: whatever happens, no shutdown request can
// reach the real system.
std::vector<std::string> programEnvironment() {
    // QUORBEL_TEST_STATE_TRACE turns the trace on. The two test timing variables are removed from
    // what is inherited, so the program runs with its own period and timeout.
    return environmentWith(
        {
            "QT_QPA_PLATFORM=offscreen",
            "QUORBEL_TEST_STATE_TRACE=1",
            "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/quorbel-bench/system_bus_socket",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorbel-bench/session_bus_socket",
        },
        {"QUORBEL_TEST_PERIOD_MS", "QUORBEL_TEST_TIMEOUT_MS"});
}

// The program from its own directory, inside `space`.
std::unique_ptr<RunningProgram> startProgram(const ProgramDirectory& directory,
                                             const testing::NetworkNamespace& space) {
    ProgramLaunch launch;
    launch.executable = directory.program();
    launch.workingDirectory = directory.path();
    launch.environment = programEnvironment();
    launch.network = &space;
    // The program's standard error goes to a file in its directory, which the idle case quotes
    // when the program ends early.
    launch.errorLog = directory / "stderr.log";
    std::string failure;
    // A failed start returns null. The reason left in `failure` is dropped, and callers treat the
    // run as failed.
    return RunningProgram::start(launch, failure);
}

// Seconds to the first line of the state trace, printed once the main window
// is built and its list filled, just before it is shown.
std::optional<double> timeStartup(const ProgramDirectory& directory, const testing::NetworkNamespace& space) {
    // The clock starts before the spawn, so the time includes starting the process.
    const auto spawnedAt = std::chrono::steady_clock::now();
    const std::unique_ptr<RunningProgram> program = startProgram(directory, space);
    if (!program) return std::nullopt;
    const auto anyLine = [](const std::string&) { return true; };
    // Any line counts. If no line comes within 10 s, or the program did not start, there is no
    // value and the run is left out of the statistics.
    if (!program->waitForLine(0, anyLine, kStartupLimit)) return std::nullopt;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - spawnedAt).count();
}

// Answered rows the state trace reported: "row <index> 0|...".
int answeredRowUpdates(const std::vector<std::string>& trace) {
    int count = 0;
    for (const std::string& line : trace) {
        std::istringstream fields(line);
        std::string word, index, state;
        fields >> word >> index >> state;
        // A line like "row 3 0|12" counts. A line with fewer than three words leaves the state
        // empty and never counts.
        if (word == "row" && state.rfind("0|", 0) == 0) ++count;
    }
    return count;
}

// For example, 2048 KiB gives 2.0. A value that could not be read shows as 0.
double mebibytes(std::optional<long> kilobytes) { return kilobytes ? static_cast<double>(*kilobytes) / 1024 : 0; }

}  // namespace

ReportTable runStartupBenchmark(const std::filesystem::path& program) {
    ReportTable table;
    table.title = "Start-up of the real program to its first window (offscreen)";
    table.columns = {"hosts in db.kdb", "median ms", "best ms", "worst ms"};
    // One namespace serves every run of both sizes.
    const testing::NetworkNamespace space;
    if (!space.ready()) {
        table.notes.push_back("skipped: " + space.failures());
        return table;
    }
    for (const int hostCount : {10, 10000}) {
        const ProgramDirectory directory(program, hostCount);
        timeStartup(directory, space);  // warms the page cache and the font cache
        std::vector<double> milliseconds;
        for (int run = 0; run < kStartupRuns; ++run) {
            // Failed runs are dropped, so the median covers only the runs that reached the trace
            // line. If none did, the row reads "failed".
            if (const auto seconds = timeStartup(directory, space)) milliseconds.push_back(*seconds * 1000);
        }
        if (milliseconds.empty()) {
            table.rows.push_back({std::to_string(hostCount), "failed"});
            continue;
        }
        table.rows.push_back({std::to_string(hostCount), formatNumber(median(milliseconds), 1),
                              formatNumber(minimum(milliseconds), 1), formatNumber(maximum(milliseconds), 1)});
    }
    table.notes.push_back(
        "from the spawn to the first line of QUORBEL_TEST_STATE_TRACE, which the program prints once "
        "its main window is built and the list filled, right before it shows the window; "
        "median of " +
        std::to_string(kStartupRuns) + " runs after a warm-up run");
    table.notes.push_back(
        "loopback hosts only, in a network namespace of its own; each run is stopped at that line, "
        "long before the first 15 s round");
    return table;
}

ReportTable runIdleCostBenchmark(const std::filesystem::path& program) {
    ReportTable table;
    table.title = "Idle cost of the real program: 10 loopback hosts, 15 s period, 60 s";
    table.columns = {"measure", "value"};
    const ProgramDirectory directory(program, kIdleHosts);
    testing::NetworkNamespace space;
    if (!space.ready()) {
        table.notes.push_back("skipped: " + space.failures());
        return table;
    }
    const std::unique_ptr<RunningProgram> running = startProgram(directory, space);
    if (!running) {
        table.notes.push_back("the program could not be started");
        return table;
    }
    // Its trace is read all along, so the pipe never fills and stalls it.
    running->readFor(kSettleTime);
    // The copy is named quorbel. If the process has ended, or has another name after 2 s, the case
    // is reported as not started.
    if (!running->isRunning() || processName(running->pid()) != "quorbel") {
        table.notes.push_back("the program did not start (process name \"" + processName(running->pid()) + "\")");
        return table;
    }
    // This is the CPU time of the first two seconds. It is shown as the start-up cost and is the
    // base the idle CPU is measured from.
    const std::optional<double> startupCpu = processCpuSeconds(running->pid());
    running->readFor(kIdleTime);
    const std::optional<double> endCpu = processCpuSeconds(running->pid());
    // Memory is read while the process still lives, before stop().
    const std::optional<long> residentKilobytes = statusKilobytes(running->pid(), "VmRSS");
    const std::optional<long> peakKilobytes = statusKilobytes(running->pid(), "VmHWM");
    const bool stillRunning = running->isRunning();
    running->stop();
    // A missing CPU reading means the process was already gone when it was read.
    if (!startupCpu || !endCpu || !stillRunning) {
        table.notes.push_back("the program ended early: " + testing::readFileBytes(directory / "stderr.log"));
        return table;
    }

    // For example, 0.12 s over the 60 s gives a share of 0.2 % of one core.
    const double idleCpu = *endCpu - *startupCpu;
    table.rows.push_back({"CPU s over the 60 s after start-up", formatNumber(idleCpu, 2)});
    table.rows.push_back({"CPU share of one core", formatNumber(idleCpu / 60 * 100, 3) + " %"});
    table.rows.push_back({"CPU s for start-up (first 2 s)", formatNumber(*startupCpu, 2)});
    table.rows.push_back({"VmRSS MiB at the end", formatNumber(mebibytes(residentKilobytes), 1)});
    table.rows.push_back({"VmHWM MiB (peak)", formatNumber(mebibytes(peakKilobytes), 1)});
    // Every answered row update counts, so 40 of them over 10 hosts read as 4.0 rounds.
    table.rows.push_back({"rounds seen (answered rows / 10)",
                          formatNumber(answeredRowUpdates(running->lines()) / double(kIdleHosts), 1)});
    table.notes.push_back(
        "CPU from /proc/<pid>/stat utime+stime (10 ms ticks); run in a network namespace of its own "
        "(loopback only) with shutdownBy=none and shutdownType=9");
    return table;
}

}  // namespace quorbel::bench
