#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_hosts.h"
#include "bench/benchmarks.h"
#include "bench/child_process.h"
#include "bench/process_usage.h"
#include "bench/statistics.h"
#include "bench/tool_output.h"
#include "hostdata/host_list_store.h"
#include "monitor/echo_probe.h"
#include "monitor/icmp_packet.h"
#include "monitor/icmp_socket.h"
#include "monitor/monitor.h"
#include "monitor/probe_round.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/manual_probe_schedule.h"
#include "tests/support/network_namespace.h"
#include "tests/support/recording_event_log.h"
#include "tests/support/temporary_directory.h"

namespace quorbel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct RoundSize {
    int hosts;
    IpFamily family;
};

// Each size runs in a child of its own. The IPv6 size gets no floor loop, because that loop's
// socket is IPv4 only.
constexpr RoundSize kRoundSizes[] = {
    {10, IpFamily::V4}, {100, IpFamily::V4}, {1000, IpFamily::V4}, {5000, IpFamily::V4}, {1000, IpFamily::V6},
};
constexpr int kSilentHosts = 5000;
constexpr int kLimitedHosts = 2000;
constexpr rlim_t kDescriptorLimit = 1024;
// 20 000 hosts fit well within the 131 070 addresses silentAddress has.
constexpr int kFireHosts = 20000;
constexpr int kMeasuredRounds = 3;
// This is the number of runs of the floor loop, and of fping, each.
constexpr int kToolRuns = 3;
// Loopback answers in microseconds; a probe that needs this long lost its echo.
constexpr ProbeTiming kTiming{2000, 1000};
constexpr auto kRoundLimit = 30s;
// The buffer is 8 MiB, so every host's reply can wait in the socket while the loop is still
// sending. SO_RCVBUFFORCE can go past the system maximum, and it needs root.
constexpr int kFloorReceiveBuffer = 8 << 20;

// Counts this process's threads every 200 us until stopped.
class ThreadSampler {
public:
    // The constructor waits for the first sample, so the sampler thread is running and counted
    // before any round starts, and stop() never returns 0. thread_ is the last member, so done_
    // and peak_ are set up before the thread reads them.
    ThreadSampler() : thread_([this] { sample(); }) {
        while (peak_.load() == 0) std::this_thread::yield();
    }
    ~ThreadSampler() { stop(); }
    ThreadSampler(const ThreadSampler&) = delete;
    ThreadSampler& operator=(const ThreadSampler&) = delete;

    // A second call, as from the destructor, finds the thread already joined and only returns the
    // peak.
    int stop() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        return peak_.load();
    }
    // measureRound reads this while the thread still runs, before stop().
    double cpuSeconds() { return threadCpuSeconds(thread_); }

private:
    void sample() {
        while (!done_.load()) {
            const int count = ownThreadCount();
            // Only the sampler thread writes peak_, so a plain load and store are enough here.
            if (count > peak_.load()) peak_ = count;
            std::this_thread::sleep_for(200us);
        }
    }

    std::atomic<bool> done_{false};
    std::atomic<int> peak_{0};
    std::thread thread_;
};

struct RoundSample {
    double wallMs = 0;
    double cpuMs = 0;
    int peakThreads = 0;  // the sampler's own thread taken out
    bool finished = false;
};

RoundSample measureRound(ProbeRound& round, std::chrono::milliseconds limit) {
    ThreadSampler sampler;
    // The process CPU is read just around the round. The sampler's own CPU over that same span is
    // subtracted below.
    const double samplerCpuBefore = sampler.cpuSeconds();
    const double cpuBefore = ownCpuSeconds();
    const Clock::time_point start = Clock::now();
    round.startRound();
    RoundSample sample;
    // The result is false when the round is still busy at the limit, and the child then exits with
    // 1.
    sample.finished = round.waitUntilIdle(limit);
    const Clock::time_point end = Clock::now();
    const double cpuAfter = ownCpuSeconds();
    // The sampler is the bench's, not the round's.
    const double samplerCpu = sampler.cpuSeconds() - samplerCpuBefore;
    // The sampler's own thread is taken out: a peak of 5 is reported as 4.
    sample.peakThreads = sampler.stop() - 1;
    sample.wallMs = std::chrono::duration<double, std::milli>(end - start).count();
    // For example, 50 ms of process CPU with 4 ms in the sampler gives 46 ms.
    sample.cpuMs = (cpuAfter - cpuBefore - samplerCpu) * 1000;
    return sample;
}

// Counts the rows answered and gathers the milliseconds they show.
int collectAnswers(const HostTable& table, std::vector<double>& shownMs) {
    int answered = 0;
    for (const IdentifiedRow& identified : table.snapshot()) {
        if (identified.row.state != RowState::Answered) continue;
        ++answered;
        // This appends, so over several rounds shownMs gathers the times of every round, while the
        // returned count is for this table alone.
        shownMs.push_back(identified.row.response.elapsedMs);
    }
    return answered;
}

int countMissed(const HostTable& table) {
    int missed = 0;
    // Each missed row adds 1 through the bool's conversion to int.
    for (const IdentifiedRow& identified : table.snapshot()) missed += identified.row.state == RowState::Missed;
    return missed;
}

double childrenCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto seconds = [](const timeval& value) { return value.tv_sec + value.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct ToolRun {
    double wallMs = 0;
    double cpuMs = 0;
    ToolTimes times;
    std::string output;
};

ToolRun runTool(const std::vector<std::string>& arguments) {
    const double cpuBefore = childrenCpuSeconds();
    const CompletedRun completed = runAndWait(arguments);
    ToolRun run;
    run.cpuMs = (childrenCpuSeconds() - cpuBefore) * 1000;
    run.wallMs = completed.wallSeconds * 1000;
    // The output holds both streams, and fping -C writes its times to standard error.
    run.times = parseFpingCounts(completed.output);
    run.output = completed.output;
    return run;
}

struct FloorRun {
    double wallMs = 0;
    double cpuMs = 0;
    int answered = 0;
};

// The least any prober can do: one raw socket, every echo sent, then every
// reply read, nothing matched but the identifier.
FloorRun runFloor(const std::vector<std::string>& hosts) {
    FloorRun run;
    const int socket = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket < 0) return run;
    // A raw ICMP socket drops the types whose bits are set, so only echo replies get through.
    icmp_filter filter{~(1u << kIcmpEchoReplyType)};
    ::setsockopt(socket, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    ::setsockopt(socket, SOL_SOCKET, SO_RCVBUFFORCE, &kFloorReceiveBuffer, sizeof kFloorReceiveBuffer);
    std::vector<sockaddr_in> targets;
    for (const std::string& host : hosts) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = resolveAddress(host).value_or(IpAddress{}).ipv4Value();
        targets.push_back(target);
    }
    // Replies are matched only by this identifier, and the sequence number is the host's index.
    const auto identifier = static_cast<std::uint16_t>(::getpid() ^ 0x5A5A);
    std::vector<std::uint8_t> buffer(65536);

    const double cpuBefore = ownCpuSeconds();
    const Clock::time_point start = Clock::now();
    for (std::size_t index = 0; index < targets.size(); ++index) {
        const auto request = buildEchoRequest(EchoTag{identifier, static_cast<std::uint16_t>(index)});
        ::sendto(socket, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&targets[index]),
                 sizeof targets[index]);
    }
    // The loop gives up one second after the first send, with the time spent sending included.
    const Clock::time_point giveUp = start + 1s;
    while (run.answered < static_cast<int>(targets.size()) && Clock::now() < giveUp) {
        // When no data has arrived, it waits up to 10 ms for some instead of spinning.
        const ssize_t length = ::recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (length < 0) {
            pollfd entry{socket, POLLIN, 0};
            ::poll(&entry, 1, 10);
            continue;
        }
        // A raw IPv4 socket hands over the IP header too. Its length is the low nibble in 32-bit
        // words, so 0x45 gives 20 bytes. The ICMP type is then at byte 20 and the identifier at
        // bytes 24 and 25, big-endian.
        const std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0F) * 4;
        if (static_cast<std::size_t>(length) < header + kIcmpHeaderSize) continue;
        const auto replyIdentifier = static_cast<std::uint16_t>((buffer[header + 4] << 8) | buffer[header + 5]);
        // Any echo reply with this identifier counts, so a duplicate reply counts twice.
        if (buffer[header] == kIcmpEchoReplyType && replyIdentifier == identifier) ++run.answered;
    }
    run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    run.cpuMs = (ownCpuSeconds() - cpuBefore) * 1000;
    ::close(socket);
    return run;
}

std::string socketKindHere(IpFamily family) {
    // The result is "ping" when a ping socket opens for this family here, otherwise "raw".
    return openIcmpSocket(IcmpSocketKind::Ping, family).socket.valid() ? "ping" : "raw";
}

void printValue(const char* key, const std::string& value) { std::printf("%s=%s\n", key, value.c_str()); }
// Ints also come here, so the thread peak prints as 3.000000 and the parent reads it back with
// strtod.
void printValue(const char* key, double value) { std::printf("%s=%.6f\n", key, value); }

// The value is the text after the first '='. Lines without one are skipped, and a repeated key
// keeps its last value.
std::map<std::string, std::string> parseValues(const std::string& output) {
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

double numberOf(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    // A missing key reads as 0, which the table then treats as no value.
    return found == values.end() ? 0 : std::strtod(found->second.c_str(), nullptr);
}

std::string textOf(const std::map<std::string, std::string>& values, const std::string& key) {
    const auto found = values.find(key);
    // "?" marks a key the child never printed.
    return found == values.end() ? "?" : found->second;
}

std::string ratio(double numerator, double denominator) {
    // The result is "-" when either side is zero or missing, as for the IPv6 size, which has no
    // floor time.
    return denominator > 0 && numerator > 0 ? formatNumber(numerator / denominator, 2) : "-";
}

std::vector<std::string> hostsOf(int count, IpFamily family) {
    std::vector<std::string> hosts;
    for (int index = 0; index < count; ++index) {
        hosts.push_back(family == IpFamily::V4 ? loopbackAddress(index) : ipv6Address(index));
    }
    return hosts;
}

CompletedRun runInside(const testing::NetworkNamespace& space, const std::filesystem::path& benchExecutable,
                       const std::vector<std::string>& arguments) {
    // The bench executable reruns inside the namespace, with the given arguments after it.
    std::vector<std::string> command{"ip", "netns", "exec", space.name(), benchExecutable.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runAndWait(command);
}

std::string firstLine(std::string text) {
    // This keeps more than the first line: up to 300 characters of the whole output, with its line
    // breaks turned into spaces, so it fits in one note.
    text = text.substr(0, 300);
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

int runRoundChild(int hostCount, IpFamily family) {
    const std::vector<std::string> hosts = hostsOf(hostCount, family);
    std::shared_ptr<HostTable> table = makeHostTable(hosts);
    ProbeRound round(table, std::make_shared<SystemEchoProber>(), nullptr, nullptr, nullptr, kTiming);

    // The first round also pays for loading and first-touching code and data.
    table->resetForMonitoring();
    round.startRound();
    // A round that is not done within 30 s fails the child, and the parent then shows the size as
    // failed.
    if (!round.waitUntilIdle(kRoundLimit)) return 1;

    std::vector<double> wallMs, cpuMs, shownMs;
    int peakThreads = 0;
    // This keeps the fewest answers in any measured round, so one bad round shows.
    int fewestAnswered = hostCount;
    for (int run = 0; run < kMeasuredRounds; ++run) {
        table->resetForMonitoring();
        const RoundSample sample = measureRound(round, kRoundLimit);
        if (!sample.finished) return 1;
        wallMs.push_back(sample.wallMs);
        cpuMs.push_back(sample.cpuMs);
        peakThreads = std::max(peakThreads, sample.peakThreads);
        fewestAnswered = std::min(fewestAnswered, collectAnswers(*table, shownMs));
    }
    // The peak is read before the floor and fping runs, so it is the peak of the rounds; fping
    // runs as a process of its own anyway.
    const long peakKilobytes = statusKilobytes(::getpid(), "VmHWM").value_or(0);

    std::vector<double> floorWallMs, floorCpuMs;
    int floorFewest = hostCount;
    // The floor loop opens an IPv4 socket only, so IPv6 sizes skip it and print no floor keys.
    for (int run = 0; family == IpFamily::V4 && run < kToolRuns; ++run) {
        const FloorRun floor = runFloor(hosts);
        floorWallMs.push_back(floor.wallMs);
        floorCpuMs.push_back(floor.cpuMs);
        floorFewest = std::min(floorFewest, floor.answered);
    }

    // The options mean: quiet, one probe per host, a 1000 ms timeout and no gap between hosts.
    std::vector<std::string> fping{"fping", "-q", "-C", "1", "-t", "1000", "-i", "0"};
    if (family == IpFamily::V6) fping.push_back("-6");
    fping.insert(fping.end(), hosts.begin(), hosts.end());
    std::vector<double> fpingWallMs, fpingCpuMs;
    int fpingLost = 0;
    std::string fpingFailure;
    for (int run = 0; run < kToolRuns; ++run) {
        const ToolRun tool = runTool(fping);
        // A run whose output yields no times keeps that output as the failure; if several runs
        // fail, the last one wins.
        if (tool.times.milliseconds.empty()) fpingFailure = firstLine(tool.output);
        fpingWallMs.push_back(tool.wallMs);
        fpingCpuMs.push_back(tool.cpuMs);
        // This is summed over the three runs and printed over three times the host count, for
        // example 2/3000 for 1000 hosts.
        fpingLost += tool.times.lost;
    }

    printValue("sockets", socketKindHere(family));
    printValue("wall_ms", median(wallMs));
    printValue("cpu_ms", median(cpuMs));
    printValue("peak_threads", peakThreads);
    printValue("peak_rss_kib", static_cast<double>(peakKilobytes));
    printValue("shown_ms", median(shownMs));
    printValue("answered", std::to_string(fewestAnswered) + "/" + std::to_string(hostCount));
    if (!floorWallMs.empty()) {
        printValue("floor_wall_ms", median(floorWallMs));
        printValue("floor_cpu_ms", median(floorCpuMs));
        printValue("floor_answered", std::to_string(floorFewest) + "/" + std::to_string(hostCount));
    }
    printValue("fping_wall_ms", median(fpingWallMs));
    printValue("fping_cpu_ms", median(fpingCpuMs));
    printValue("fping_lost", std::to_string(fpingLost) + "/" + std::to_string(hostCount * kToolRuns));
    if (!fpingFailure.empty()) printValue("fping_failure", fpingFailure);
    return 0;
}

int runSilentRoundChild(int hostCount) {
    std::vector<std::string> hosts;
    for (int index = 0; index < hostCount; ++index) hosts.push_back(silentAddress(index));
    std::shared_ptr<HostTable> table = makeHostTable(hosts);
    table->resetForMonitoring();
    // The program's own timing: 10 s.
    ProbeRound round(table, std::make_shared<SystemEchoProber>(), nullptr, nullptr, nullptr, ProbeTiming{});
    // The 60 s limit leaves room for the 10 s timeout.
    const RoundSample sample = measureRound(round, 60s);
    if (!sample.finished) return 1;
    printValue("wall_ms", sample.wallMs);
    printValue("cpu_ms", sample.cpuMs);
    printValue("peak_threads", sample.peakThreads);
    printValue("peak_rss_kib", static_cast<double>(statusKilobytes(::getpid(), "VmHWM").value_or(0)));
    // "5000/5000" means every host ended the round missed.
    printValue("missed", std::to_string(countMissed(*table)) + "/" + std::to_string(hostCount));
    return 0;
}

int runDescriptorLimitChild(int hostCount) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The soft limit drops to 1024, or to the hard limit if that is lower, leaving fewer open
    // files allowed than there are hosts.
    limit.rlim_cur = std::min(kDescriptorLimit, limit.rlim_max);
    // If the limit cannot be set, the child fails.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;

    testing::TemporaryDirectory directory;
    std::vector<std::pair<std::string, std::string>> hosts;
    for (int index = 0; index < hostCount; ++index) hosts.emplace_back("主机", silentAddress(index));
    testing::writeHosts(directory / "db.kdb", hosts);
    auto schedule = std::make_shared<testing::ManualProbeSchedule>();
    auto log = std::make_shared<testing::RecordingEventLog>();
    MonitorParts parts;
    parts.prober = std::make_shared<SystemEchoProber>();
    parts.schedule = schedule;
    parts.hostList = std::make_shared<HostListStore>(directory / "db.kdb");
    // The all-hosts rule with a count of 1.
    testing::writeFileBytes(directory / "config.ini", "[config]\nshutdownBy=all\ncount=1\nstartGrace=0\n");
    parts.settings = std::make_shared<SettingsInForce>(std::make_shared<SettingsStore>(directory / "config.ini"), log);
    parts.log = log;
    parts.timing = ProbeTiming{2000, 1000};
    Monitor monitor(std::move(parts));
    std::atomic<int> fires{0};
    monitor.setFireHandler([&](const FireReport&, const Settings&) { ++fires; });
    monitor.loadHostList();
    monitor.start();
    const Clock::time_point start = Clock::now();
    schedule->tick();
    if (!monitor.waitUntilIdle(60s)) return 1;
    const double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    int counted = 0;
    // A row counts once its failure count reaches 1, so 2000/2000 means every host's miss was
    // recorded under the limit.
    for (const IdentifiedRow& identified : monitor.rows()) counted += identified.row.failureCount >= 1;

    // This prints through the double overload, as 1024.000000.
    printValue("descriptor_limit", static_cast<double>(limit.rlim_cur));
    printValue("counted", std::to_string(counted) + "/" + std::to_string(hostCount));
    printValue("fired", fires.load() > 0 ? "yes" : "no");
    // "yes" when an error entry containing that text was logged.
    printValue("impossible",
               log->contains(testing::RecordingEventLog::Level::Error, "Probing impossible") ? "yes" : "no");
    printValue("wall_ms", wallMs);
    return 0;
}

// Every host silent, any host at limit 1: the round's misses all come at its
// timeout, and the monitor must fire once, on time, with one line for the
// others.
int runSilentFireChild(int hostCount) {
    testing::TemporaryDirectory directory;
    std::vector<std::pair<std::string, std::string>> hosts;
    for (int index = 0; index < hostCount; ++index) hosts.emplace_back("主机", silentAddress(index));
    testing::writeHosts(directory / "db.kdb", hosts);
    testing::writeFileBytes(directory / "config.ini", "[config]\nshutdownBy=any\ncount=1\nstartGrace=0\n");
    auto schedule = std::make_shared<testing::ManualProbeSchedule>();
    auto log = std::make_shared<testing::RecordingEventLog>();
    MonitorParts parts;
    parts.prober = std::make_shared<SystemEchoProber>();
    parts.schedule = schedule;
    parts.hostList = std::make_shared<HostListStore>(directory / "db.kdb");
    parts.settings = std::make_shared<SettingsInForce>(std::make_shared<SettingsStore>(directory / "config.ini"), log);
    parts.log = log;
    constexpr int kTimeoutMs = 2000;
    parts.timing = ProbeTiming{kTimeoutMs, 1000};
    auto monitor = std::make_unique<Monitor>(std::move(parts));
    std::atomic<int> fires{0};
    std::atomic<Clock::rep> firstFire{0};
    monitor->setFireHandler([&](const FireReport&, const Settings&) {
        // Only the first fire's time is kept, as a tick count in an atomic, and is rebuilt into a
        // time point below.
        if (fires++ == 0) firstFire = Clock::now().time_since_epoch().count();
    });
    // The settings must load before the host list is loaded and the monitor started; if they do
    // not, the child fails.
    if (!monitor->loadSettings()) return 1;
    monitor->loadHostList();
    monitor->start();
    const Clock::time_point start = Clock::now();
    schedule->tick();
    if (!monitor->waitUntilIdle(60s)) return 1;
    // The line for the other hosts comes once the burst is over.
    monitor.reset();
    int fireLines = 0, summaryLines = 0;
    for (const auto& entry : log->entries()) {
        // A fire line starts with "Trigger fired", and a summary line contains "also met the rule"
        // anywhere.
        fireLines += entry.message.starts_with("Trigger fired");
        summaryLines += entry.message.find("also met the rule") != std::string::npos;
    }
    const Clock::time_point fired{Clock::duration(firstFire.load())};
    printValue("fires", std::to_string(fires.load()));
    // This is the fire time after the tick, minus the 2000 ms timeout: a fire 2130 ms after the
    // tick prints 130.
    printValue("after_timeout_ms",
               std::chrono::duration<double, std::milli>(fired - start).count() - static_cast<double>(kTimeoutMs));
    printValue("fire_lines", std::to_string(fireLines));
    printValue("summary_lines", std::to_string(summaryLines));
    return 0;
}

ReportTable runRoundBenchmark(const std::filesystem::path& benchExecutable) {
    ReportTable table;
    table.title = "Probe round over hosts in a network namespace of the bench's own (127.x.y.z, fd00:1::x)";
    table.columns = {"hosts",       "round ms",    "CPU ms",       "threads",  "peak RSS MiB",
                     "shown ms",    "floor ms",    "floor CPU ms", "fping ms", "fping CPU ms",
                     "round/floor", "round/fping", "CPU/fping",    "answered", "fping lost"};
    testing::NetworkNamespace space;
    // Every address of fd00:1::/64 is this namespace's own, as 127.0.0.0/8 is.
    if (!space.ready() || !space.ip({"-6", "route", "add", "local", "fd00:1::/64", "dev", "lo"})) {
        table.notes.push_back("skipped: " + space.failures());
        return table;
    }
    std::vector<std::string> failures;
    std::string sockets;
    for (const RoundSize& size : kRoundSizes) {
        const bool ipv6 = size.family == IpFamily::V6;
        // For example, the IPv6 size is labelled "1000 IPv6".
        const std::string label = std::to_string(size.hosts) + (ipv6 ? " IPv6" : "");
        std::vector<std::string> arguments{"--round-child", std::to_string(size.hosts)};
        if (ipv6) arguments.push_back("ipv6");
        const CompletedRun run = runInside(space, benchExecutable, arguments);
        const auto values = parseValues(run.output);
        // A child that fails gets a two-cell row, plus a note with its output.
        if (run.exitCode != 0) {
            table.rows.push_back({label, "failed"});
            failures.push_back(label + " hosts failed: " + firstLine(run.output));
            continue;
        }
        // This is overwritten for each size, so the note shows the last size that finished.
        sockets = textOf(values, "sockets");
        const double wallMs = numberOf(values, "wall_ms");
        const double cpuMs = numberOf(values, "cpu_ms");
        const double floorMs = numberOf(values, "floor_wall_ms");
        const double fpingMs = numberOf(values, "fping_wall_ms");
        const double fpingCpuMs = numberOf(values, "fping_cpu_ms");
        table.rows.push_back({
            label,
            formatNumber(wallMs, 2),
            formatNumber(cpuMs, 2),
            formatNumber(numberOf(values, "peak_threads"), 0),
            formatNumber(numberOf(values, "peak_rss_kib") / 1024, 1),
            formatNumber(numberOf(values, "shown_ms"), 0),
            floorMs > 0 ? formatNumber(floorMs, 2) : "-",
            floorMs > 0 ? formatNumber(numberOf(values, "floor_cpu_ms"), 2) : "-",
            formatNumber(fpingMs, 2),
            formatNumber(fpingCpuMs, 2),
            ratio(wallMs, floorMs),
            ratio(wallMs, fpingMs),
            ratio(cpuMs, fpingCpuMs),
            textOf(values, "answered"),
            textOf(values, "fping_lost"),
        });
        // A floor loop that read a different count than the round answered gets a note. Only IPv4
        // sizes print floor_answered.
        if (values.count("floor_answered") && values.at("floor_answered") != textOf(values, "answered")) {
            failures.push_back(label + ": the floor loop read " + values.at("floor_answered") + " replies");
        }
        if (values.count("fping_failure")) failures.push_back("fping said: " + values.at("fping_failure"));
    }
    table.notes = {
        "round ms: startRound() until the last echo is recorded; median of 3 rounds after a warm-up round",
        "CPU ms: the process's CPU time (getrusage) over the round, the bench's thread sampler taken out",
        "threads: peak of /proc/self/task during the round, the bench's sampler taken out (its main thread counted)",
        "peak RSS: VmHWM of the process that ran the rounds (one process per size)",
        "shown ms: median of the response column (whole ms, truncated)",
        "floor: the bench's own minimal loop in the same process: one raw socket, every echo sent, every reply "
        "read; median of 3",
        "fping: `fping -q -C 1 -t 1000 -i 0 [-6] <hosts>` from spawn to exit (its process start included), CPU "
        "from its rusage; median of 3",
        "ICMP sockets the probe used: " + sockets,
    };
    // The failures follow the fixed notes.
    table.notes.insert(table.notes.end(), failures.begin(), failures.end());
    return table;
}

ReportTable runSilentHostsBenchmark(const std::filesystem::path& benchExecutable) {
    ReportTable table;
    table.title = "Silent hosts (198.18.0.0/15 routed from the bench's namespace to a peer that drops it)";
    table.columns = {"case", "wall ms", "CPU ms", "threads", "peak RSS MiB", "outcome"};
    // The server does not forward: what it is sent for 198.18.0.0/15 it drops without a word.
    testing::VethNetwork network;
    // Without the network or its route, the section holds only the skip note.
    if (!network.ready() ||
        !network.client().ip({"route", "add", "198.18.0.0/15", "via", testing::VethNetwork::kServerAddress})) {
        table.notes.push_back("skipped: " + network.failures());
        return table;
    }
    // All three cases run in the client namespace, one child after the other. Each one can fail
    // without stopping the others.
    const testing::NetworkNamespace& space = network.client();
    const CompletedRun round =
        runInside(space, benchExecutable, {"--silent-round-child", std::to_string(kSilentHosts)});
    const auto values = parseValues(round.output);
    if (round.exitCode == 0) {
        table.rows.push_back({std::to_string(kSilentHosts) + " hosts, one round, 10 s timeout",
                              formatNumber(numberOf(values, "wall_ms"), 1), formatNumber(numberOf(values, "cpu_ms"), 1),
                              formatNumber(numberOf(values, "peak_threads"), 0),
                              formatNumber(numberOf(values, "peak_rss_kib") / 1024, 1),
                              "missed " + textOf(values, "missed")});
    } else {
        table.notes.push_back("silent round failed: " + firstLine(round.output));
    }
    const CompletedRun limited =
        runInside(space, benchExecutable, {"--descriptor-limit-child", std::to_string(kLimitedHosts)});
    const auto limitedValues = parseValues(limited.output);
    if (limited.exitCode == 0) {
        // Only the first four characters are kept: "1024.000000" becomes "1024", while a limit of
        // 512 would show as "512.".
        table.rows.push_back({std::to_string(kLimitedHosts) + " hosts, RLIMIT_NOFILE " +
                                  textOf(limitedValues, "descriptor_limit").substr(0, 4) + ", all-hosts rule, limit 1",
                              formatNumber(numberOf(limitedValues, "wall_ms"), 1), "-", "-", "-",
                              "counted " + textOf(limitedValues, "counted") + ", fired " +
                                  textOf(limitedValues, "fired") + ", probing impossible " +
                                  textOf(limitedValues, "impossible")});
    } else {
        table.notes.push_back("descriptor limit case failed: " + firstLine(limited.output));
    }
    const CompletedRun fire = runInside(space, benchExecutable, {"--silent-fire-child", std::to_string(kFireHosts)});
    const auto fireValues = parseValues(fire.output);
    if (fire.exitCode == 0) {
        // In this row the wall column holds the fire's delay past the timeout, not the length of a
        // run.
        table.rows.push_back({std::to_string(kFireHosts) + " hosts, any host, limit 1: the fire",
                              formatNumber(numberOf(fireValues, "after_timeout_ms"), 1), "-", "-", "-",
                              "fired " + textOf(fireValues, "fires") +
                                  " time(s); log: " + textOf(fireValues, "fire_lines") + " fire line(s), " +
                                  textOf(fireValues, "summary_lines") + " summary line(s)"});
    } else {
        table.notes.push_back("fire case failed: " + firstLine(fire.output));
    }
    table.notes.push_back("threads: peak of /proc/self/task during the round, the bench's sampler taken out");
    table.notes.push_back("the limited case runs a whole Monitor with a 2 s timeout; wall: tick until idle");
    table.notes.push_back(
        "the fire case runs a whole Monitor with a 2 s timeout; wall: from the round's timeout "
        "to the fire (at most 200 ms is on time)");
    return table;
}

}  // namespace quorbel::bench
