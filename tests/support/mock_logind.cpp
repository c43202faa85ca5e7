#include "tests/support/mock_logind.h"

#include <unistd.h>

#include "tests/support/network_namespace.h"

namespace quorbel::testing {
namespace {

// The property keeps what was scheduled, as logind's does; an empty type
// when nothing is.
constexpr const char* kSchedule =
    "self.Set('org.freedesktop.login1.Manager', 'ScheduledShutdown', "
    "dbus.Struct((args[0], dbus.UInt64(args[1])), signature='st'))";
// As logind's: the notice and whether it is broadcast, read back as properties.
constexpr const char* kSetWallMessage =
    "self.Set('org.freedesktop.login1.Manager', 'WallMessage', dbus.String(args[0]))\n"
    "self.Set('org.freedesktop.login1.Manager', 'EnableWallMessages', dbus.Boolean(args[1]))";
// Resets ScheduledShutdown to the empty pair ('', 0) and answers True, which fits the out
// signature "b" registered below; WallMessage and EnableWallMessages are left as they were.
constexpr const char* kCancelSchedule =
    "self.Set('org.freedesktop.login1.Manager', 'ScheduledShutdown', "
    "dbus.Struct(('', dbus.UInt64(0)), signature='st'))\n"
    "ret = True";

}  // namespace

std::optional<std::string> mockLogindUnavailableReason() {
    // The daemon is looked for at this exact path because PrivateSystemBus starts it from the same
    // path.
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return "needs dbus-daemon (package dbus)";
    // Importing the module in a throwaway interpreter is the whole test: any exit other than 0,
    // including python3 itself not starting, reports it missing.
    if (runProgram({"/usr/bin/python3", "-c", "import dbusmock"}).exitCode != 0)
        return "needs python3 with dbusmock (package python3-dbusmock)";
    return std::nullopt;
}

std::unique_ptr<DBusMock> startMockLogind(const PrivateSystemBus& bus) {
    auto logind = std::make_unique<DBusMock>(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager");
    logind->addStructProperty("ScheduledShutdown", "", 0);
    logind->addTextProperty("WallMessage", "");
    logind->addFlagProperty("EnableWallMessages", false);
    logind->addMethod("SetWallMessage", "sb", "", kSetWallMessage);
    logind->addMethod("ScheduleShutdown", "st", "", kSchedule);
    logind->addMethod("CancelScheduledShutdown", "", "b", kCancelSchedule);
    // With no Python code the mock only records the call and returns nothing, so a test finds the
    // power-off in calls() while nothing else happens.
    logind->addMethod("PowerOff", "b", "");
    return logind;
}

}  // namespace quorbel::testing
