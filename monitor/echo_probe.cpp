/*
 * Resolves each probe request's host text to an address and hands the resolved ones, with their
 * effective timeouts, to the dispatcher in one batch. Requests whose text does not resolve are
 * answered at once on the calling thread. startProbe is a one-request wrapper over startProbes.
 */
#include "monitor/echo_probe.h"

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
    // Every resolved job is submitted before any unresolved callback runs, so a slow callback
    // cannot hold the echoes back; an empty batch is not submitted.
    if (!jobs.empty()) dispatcher_->submit(std::move(jobs));
    // No echo was sent: a miss without a status.
    for (ProbeCallback& done : unresolved) done(EchoCompletion{});
}

}  // namespace quorbel
