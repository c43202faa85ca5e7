/*
 * Logs each shutdown request as a line at Info priority saying what would have been asked, and
 * returns success without calling the system. The method number in the last field tells the
 * request apart: 1 schedules, 2 powers off, 3 forces, 4 powers off immediately.
 */
#include "shutdown/dry_run_shutdown_backend.h"

#include <ctime>
#include <utility>

#include "common/local_time.h"

namespace quorbel {
namespace {

std::string localTimeOfDay(std::chrono::system_clock::time_point when) {
    std::tm local{};
    toLocalTime(when, local);
    char text[16];
    // "HH:MM:SS" takes 8 characters, so the 16-byte buffer always holds it.
    const std::size_t length = std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string(text, length);
}

}  // namespace

DryRunShutdownBackend::DryRunShutdownBackend(std::shared_ptr<EventLog> log) : log_(std::move(log)) {}

Status DryRunShutdownBackend::schedulePowerOff(const std::string& notice, std::chrono::system_clock::time_point when) {
    return wouldCall("broadcast \"" + notice + "\" and power off at " + localTimeOfDay(when), 1);
}

Status DryRunShutdownBackend::powerOff() { return wouldCall("power off", 2); }

Status DryRunShutdownBackend::forcePowerOff() { return wouldCall("force a power-off", 3); }

Status DryRunShutdownBackend::powerOffImmediately() { return wouldCall("power off immediately", 4); }

Status DryRunShutdownBackend::wouldCall(const std::string& what, int method) {
    log_->record({LogPriority::Info, "dry run: would " + what + "; nothing was asked of the system", "dry-run", "", "",
                  std::to_string(method)});
    return Status::success();
}

}  // namespace quorbel
