/*
 * Measures how closely the program's echo prober reports a known reply delay, next to ping and
 * fping, on a veth pair between two network namespaces. The server's kernel is silenced and a
 * responder answers each echo 20 ms late, so every tool should see about 20 ms. If the network or
 * the responder cannot be set up, the table holds only a note saying why. Otherwise the program's
 * prober, ping and fping run one after another from the client namespace. Each then gets a row
 * with its median, best and worst times and its lost count.
 */
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench/benchmarks.h"
#include "bench/child_process.h"
#include "bench/statistics.h"
#include "bench/tool_output.h"
#include "monitor/echo_probe.h"
#include "tests/support/delayed_echo_responder.h"
#include "tests/support/network_namespace.h"

namespace quorbel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The delay the responder adds before answering, so no tool should report less than this.
constexpr auto kReplyDelay = 20ms;
constexpr int kProbes = 30;
// The spacing `ping -i 0.2` and `fping -p 200` use, so all three see the same load.
constexpr auto kSpacing = 200ms;
// Passed to startProbe as each probe's timeout.
constexpr int kProbeTimeoutMs = 2000;

// Builds one table row; decimals sets the digits shown, 0 for the whole-millisecond list values
// and 2 for the rest.
std::vector<std::string> timesRow(const std::string& name, const std::vector<double>& milliseconds, int lost,
                                  int decimals) {
    // A tool that got no times still gets a row: dashes stand in for the three statistics, and the
    // lost count is kept.
    if (milliseconds.empty()) return {name, "-", "-", "-", std::to_string(lost)};
    return {name, formatNumber(median(milliseconds), decimals), formatNumber(minimum(milliseconds), decimals),
            formatNumber(maximum(milliseconds), decimals), std::to_string(lost)};
}

// shownMs and measuredMs gain one value per answered probe, while callMs gains one for every
// probe, lost ones included.
struct OwnProbes {
    std::vector<double> shownMs;     // what the list would show
    std::vector<double> measuredMs;  // what the prober measured, before it is cut to whole ms
    std::vector<double> callMs;      // wall time of the probe() call
    int lost = 0;
};

// Probes from a thread inside the client namespace only.
OwnProbes probeFromClient(const testing::NetworkNamespace& client) {
    OwnProbes probes;
    // Runs the whole probe loop inside the client namespace, on this thread, before returning.
    client.runInside([&] {
        SystemEchoProber prober;
        for (int count = 0; count < kProbes; ++count) {
            // A fresh promise each time, since a promise can be set only once; the callback hands
            // the completion over from the prober's thread.
            std::promise<EchoCompletion> ended;
            const Clock::time_point start = Clock::now();
            prober.startProbe(testing::VethNetwork::kServerAddress, kProbeTimeoutMs,
                              [&ended](const EchoCompletion& completion) { ended.set_value(completion); });
            // Blocks until the completion arrives, so at most one probe is ever in flight.
            const EchoCompletion completion = ended.get_future().get();
            // Taken for lost probes too, so a timeout shows here as a time near kProbeTimeoutMs.
            probes.callMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
            // A negative elapsedMs marks a probe with no reply: it counts as lost and adds nothing
            // to shownMs or measuredMs.
            if (completion.result.elapsedMs < 0) {
                ++probes.lost;
            } else {
                probes.shownMs.push_back(completion.result.elapsedMs);
                probes.measuredMs.push_back(std::chrono::duration<double, std::milli>(completion.measured).count());
            }
            // The wait comes after each completion, so probes start 200 ms plus the probe's own
            // time apart.
            std::this_thread::sleep_for(kSpacing);
        }
    });
    return probes;
}

}  // namespace

ReportTable runTimingAccuracyBenchmark() {
    ReportTable table;
    table.title = "Timing accuracy: a host that answers after 20 ms (veth pair between two namespaces)";
    table.columns = {"tool", "median ms", "best ms", "worst ms", "lost"};
    testing::VethNetwork network;
    // A skipped run still returns a table, with its one note, instead of failing.
    if (!network.ready() || !network.silenceServer()) {
        table.notes.push_back("skipped: " + network.failures());
        return table;
    }
    testing::DelayedEchoResponder responder(network.server(), kReplyDelay);
    if (!responder.started()) {
        table.notes.push_back("skipped: " + responder.failure());
        return table;
    }
    const std::string& client = network.client().name();
    const std::string server = testing::VethNetwork::kServerAddress;

    // The three tools run in turn, never together, so the responder serves one of them at a time.
    const OwnProbes own = probeFromClient(network.client());
    const CompletedRun ping =
        runAndWait({"ip", "netns", "exec", client, "ping", "-n", "-c", std::to_string(kProbes), "-i", "0.2", server});
    const CompletedRun fping =
        runAndWait({"ip", "netns", "exec", client, "fping", "-q", "-C", std::to_string(kProbes), "-p", "200", server});
    const ToolTimes pingTimes = parsePingTimes(ping.output);
    const ToolTimes fpingTimes = parseFpingCounts(fping.output);
    // Stopped only after all three tools have finished, before its answered count goes into the
    // notes.
    responder.stop();

    table.rows.push_back(timesRow("quorbel probe, as shown", own.shownMs, own.lost, 0));
    table.rows.push_back(timesRow("quorbel probe, measured", own.measuredMs, own.lost, 2));
    table.rows.push_back(timesRow("quorbel probe, call", own.callMs, own.lost, 2));
    table.rows.push_back(timesRow("ping -c 30 -i 0.2", pingTimes.milliseconds, pingTimes.lost, 2));
    table.rows.push_back(timesRow("fping -C 30 -p 200", fpingTimes.milliseconds, fpingTimes.lost, 2));
    table.notes.push_back(
        "30 echoes each, one every 200 ms, from the client namespace; the server's kernel is silent "
        "and the bench's responder answers " +
        std::to_string(responder.answeredCount()) + " requests, each 20 ms after it read it");
    table.notes.push_back(
        "as shown: the whole milliseconds the list shows (truncated); measured: the same before it is cut, "
        "send to reply on the prober's thread; call: wall time from the request to its completion on the "
        "caller's thread, the hand-over to the prober's thread and back included");
    // With no times parsed, the first 300 characters of the tool's output show why.
    if (pingTimes.milliseconds.empty()) table.notes.push_back("ping said: " + ping.output.substr(0, 300));
    if (fpingTimes.milliseconds.empty()) table.notes.push_back("fping said: " + fping.output.substr(0, 300));
    return table;
}

}  // namespace quorbel::bench
