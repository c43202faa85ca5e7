#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tests/support/private_system_bus.h"

namespace quorbel::testing {

// Why a mock logind cannot run here (no dbus-daemon, no python3-dbusmock),
// or nothing when it can.
std::optional<std::string> mockLogindUnavailableReason();

// logind on the private bus, with the calls the shutdown methods make
// (SetWallMessage, ScheduleShutdown, PowerOff), each recorded and answered
// with success, and the property ScheduledShutdown: ScheduleShutdown sets
// it, CancelScheduledShutdown (what `shutdown -c` calls) empties it. As
// logind, SetWallMessage sets WallMessage and EnableWallMessages (at first
// empty and false), and a cancel leaves them as they are.
// Throws when the mock does not come up.
std::unique_ptr<DBusMock> startMockLogind(const PrivateSystemBus& bus);

}  // namespace quorbel::testing
