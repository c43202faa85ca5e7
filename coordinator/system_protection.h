#pragma once

#include <filesystem>
#include <memory>

#include "common/event_log.h"
#include "coordinator/protection.h"
#include "hostdata/settings_store.h"
#include "shutdown/dry_run_shutdown_backend.h"

namespace quorbel {

// The job as both faces of the program run it on this machine: ICMP echo,
// the steady clock, the operator's task as a command line, and the system's
// shutdown (or, in a dry run, only logged).
std::shared_ptr<Protection> buildSystemProtection(const std::filesystem::path& hostListPath,
                                                  const std::shared_ptr<SettingsStore>& settings,
                                                  const std::shared_ptr<EventLog>& log, ShutdownCalls shutdownCalls);

}  // namespace quorbel
