#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace quorbel {

// When timed rounds start: a seam, so tests tick by hand.
class ProbeSchedule {
public:
    virtual ~ProbeSchedule() = default;
    // Calls `tick` every `period`, the first time one period from now.
    virtual void start(std::chrono::milliseconds period, std::function<void()> tick) = 0;
    // No tick starts after this returns.
    virtual void stop() = 0;
};

// Ticks on a thread of its own, by the steady clock, so a change of the
// wall clock neither hurries nor holds up the rounds.
class SteadyProbeSchedule : public ProbeSchedule {
public:
    SteadyProbeSchedule() = default;
    ~SteadyProbeSchedule() override;
    SteadyProbeSchedule(const SteadyProbeSchedule&) = delete;
    SteadyProbeSchedule& operator=(const SteadyProbeSchedule&) = delete;

    void start(std::chrono::milliseconds period, std::function<void()> tick) override;
    void stop() override;

private:
    void run(std::chrono::milliseconds period, std::function<void()> tick);

    std::mutex mutex_;
    std::condition_variable stopRequested_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quorbel
