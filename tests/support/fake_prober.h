#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "monitor/echo_probe.h"

namespace quorbel::testing {

// A prober whose answers the test sets per address. Unknown addresses
// time out. An echo to an address not held ends at once, on the caller's
// thread; echoes to a held address end, in the order they started, on the
// thread that releases it.
class FakeProber : public EchoProber {
public:
    void setResult(const std::string& address, ProbeResult result) {
        std::lock_guard lock(mutex_);
        results_[address] = std::move(result);
    }
    void answer(const std::string& address, int elapsedMs) { setResult(address, ProbeResult{elapsedMs, {}}); }
    void hold(const std::string& address) {
        std::lock_guard lock(mutex_);
        held_[address] = true;
    }
    void release(const std::string& address) {
        std::vector<std::pair<ProbeCallback, EchoCompletion>> ending;
        {
            std::lock_guard lock(mutex_);
            held_[address] = false;
            for (ProbeCallback& done : waiting_[address]) ending.emplace_back(std::move(done), completionFor(address));
            waiting_.erase(address);
        }
        for (auto& [done, completion] : ending) done(completion);
    }
    int probesOf(const std::string& address) const {
        std::lock_guard lock(mutex_);
        const auto found = probes_.find(address);
        return found == probes_.end() ? 0 : found->second;
    }
    // Blocks until `count` probes of `address` have started.
    void waitForProbes(const std::string& address, int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return probes_[address] >= count; });
    }

    void startProbes(std::vector<ProbeRequest> requests) override {
        std::vector<std::pair<ProbeCallback, EchoCompletion>> ending;
        {
            std::lock_guard lock(mutex_);
            for (ProbeRequest& request : requests) {
                ++probes_[request.hostText];
                if (held_[request.hostText]) {
                    waiting_[request.hostText].push_back(std::move(request.done));
                } else {
                    ending.emplace_back(std::move(request.done), completionFor(request.hostText));
                }
            }
        }
        changed_.notify_all();
        for (auto& [done, completion] : ending) done(completion);
    }

private:
    // Caller holds the lock.
    EchoCompletion completionFor(const std::string& address) const {
        const auto found = results_.find(address);
        EchoCompletion completion;
        completion.result = found == results_.end() ? ProbeResult{-1, {}} : found->second;
        if (!completion.result.localFailure)
            completion.statusText = completion.result.elapsedMs >= 0 ? "成功" : "请求超时";
        return completion;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, ProbeResult> results_;
    std::map<std::string, bool> held_;
    std::map<std::string, int> probes_;
    std::map<std::string, std::vector<ProbeCallback>> waiting_;
};

}  // namespace quorbel::testing
