#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/daemon_options.h"
#include "daemon/daemon_program.h"

int main(int argc, char* argv[]) {
    const quorbel::DaemonCommand command = quorbel::parseDaemonCommand(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.kind) {
        case quorbel::DaemonCommand::Kind::ShowHelp: std::fputs(quorbel::daemonUsage().c_str(), stdout); return 0;
        case quorbel::DaemonCommand::Kind::ShowVersion: std::puts("quorbeld " QUORBEL_VERSION); return 0;
        case quorbel::DaemonCommand::Kind::Invalid:
            std::fprintf(stderr, "quorbeld: %s\n%s", command.error.c_str(), quorbel::daemonUsage().c_str());
            return 2;
        case quorbel::DaemonCommand::Kind::Run: break;
    }
    const int status = quorbel::runDaemon(command.options);
    // A shutdown sequence or a probe worker may still run on a thread of its
    // own; ending here without static destructors keeps them from meeting
    // half-destroyed globals.
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
}
