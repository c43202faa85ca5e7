#include "monitor/echo_probe.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "monitor/address_resolution.h"
#include "monitor/echo_dispatcher.h"
#include "monitor/echo_outcome.h"

namespace quorbel {
void EchoProber::startProbe(std::string hostText, int timeoutMs, ProbeCallback done) {
    std::vector<ProbeRequest> requests;
    requests.push_back(ProbeRequest{std::move(hostText), timeoutMs, std::move(done)});
    startProbes(std::move(requests));
}

ProbeResult EchoProber::probe(const std::string& hostText, int timeoutMs, EchoReply& reply, std::string& statusText) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable ended;
        std::optional<EchoCompletion> completion;
    };
    auto waiter = std::make_shared<Waiter>();
    startProbe(hostText, timeoutMs, [waiter](const EchoCompletion& completion) {
        {
            std::lock_guard lock(waiter->mutex);
            waiter->completion = completion;
        }
        waiter->ended.notify_all();
    });
    std::unique_lock lock(waiter->mutex);
    waiter->ended.wait(lock, [&] { return waiter->completion.has_value(); });
    if (waiter->completion->statusText) {
        reply = waiter->completion->reply;
        statusText = *waiter->completion->statusText;
    }
    return waiter->completion->result;
}

SystemEchoProber::SystemEchoProber() : dispatcher_(std::make_unique<EchoDispatcher>()) {}

SystemEchoProber::~SystemEchoProber() = default;

void SystemEchoProber::startProbes(std::vector<ProbeRequest> requests) {
    std::vector<EchoJob> jobs;
    jobs.reserve(requests.size());
    std::vector<ProbeCallback> unresolved;
    for (ProbeRequest& request : requests) {
        const std::optional<IpAddress> target = resolveAddress(request.hostText);
        if (!target) {
            unresolved.push_back(std::move(request.done));
            continue;
        }
        jobs.push_back(EchoJob{*target, effectiveTimeoutMs(request.timeoutMs), std::move(request.done)});
    }
    if (!jobs.empty()) dispatcher_->submit(std::move(jobs));
    // No echo was sent: a miss without a status.
    for (ProbeCallback& done : unresolved) done(EchoCompletion{});
}

int probe(const std::string& hostText, int timeoutMs, EchoReply& reply, std::string& statusText) {
    SystemEchoProber prober;
    return prober.probe(hostText, timeoutMs, reply, statusText).elapsedMs;
}

}  // namespace quorbel
