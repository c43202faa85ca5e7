#include "tests/support/mock_logind.h"

#include <unistd.h>

#include "tests/support/network_namespace.h"

namespace quorbel::testing {

std::optional<std::string> mockLogindUnavailableReason() {
    if (::access("/usr/bin/dbus-daemon", X_OK) != 0) return "needs dbus-daemon (package dbus)";
    if (runProgram({"/usr/bin/python3", "-c", "import dbusmock"}).exitCode != 0)
        return "needs python3 with dbusmock (package python3-dbusmock)";
    return std::nullopt;
}

std::unique_ptr<DBusMock> startMockLogind(const PrivateSystemBus& bus) {
    auto logind = std::make_unique<DBusMock>(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                             "org.freedesktop.login1.Manager");
    logind->addMethod("SetWallMessage", "sb", "");
    logind->addMethod("ScheduleShutdown", "st", "");
    logind->addMethod("PowerOff", "b", "");
    return logind;
}

}  // namespace quorbel::testing
