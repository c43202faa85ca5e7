// Runs a Windows test program under Wine inside network namespaces of its
// own, for the Windows echo prober's network tests:
//
//   windows_network_runner <wine loader> <program.exe> [arguments...]
//
// It builds a client namespace joined to a late host (answers every echo
// after QUORBEL_LATE_HOST_DELAY_MS) and a silent host, with an unreachable
// route beside them, and runs the program inside the client namespace with
// a fresh Wine prefix: Wine sends ICMP from its own device process, which
// the wineserver starts, so the whole Wine instance must live there. The
// hosts are named to the program in the environment. Exits with the
// program's code, or 77 (a skip) where namespaces cannot be built.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/delayed_echo_responder.h"
#include "tests/support/network_namespace.h"
#include "tests/support/two_host_network.h"

namespace {

using quorbel::testing::DelayedEchoResponder;
using quorbel::testing::NetworkNamespace;
using quorbel::testing::TwoHostNetwork;
using quorbel::testing::VethNetwork;

constexpr int kSkipped = 77;
constexpr int kSetupFailed = 2;
constexpr auto kLateHostDelay = std::chrono::milliseconds(1500);
constexpr const char* kUnreachableHost = "10.202.0.1";

struct Arguments {
    std::string wineLoader;
    std::vector<std::string> program;  // the program and its arguments
};

// A directory of its own for the Wine prefix, removed with everything in it.
class PrefixDirectory {
public:
    PrefixDirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorbel-wine-XXXXXX").string();
        if (::mkdtemp(pattern.data())) parent_ = pattern;
    }
    ~PrefixDirectory() {
        if (parent_.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(parent_, ignored);
    }
    PrefixDirectory(const PrefixDirectory&) = delete;
    PrefixDirectory& operator=(const PrefixDirectory&) = delete;

    bool ready() const { return !parent_.empty(); }
    // Not there yet: Wine makes the prefix itself.
    std::string prefix() const { return parent_ + "/prefix"; }

private:
    std::string parent_;
};

// Runs `command` in `space`, with `environment` added; its exit code, or -1.
// A quiet command's output goes nowhere.
int runInside(const NetworkNamespace& space, const std::vector<std::string>& command,
              const std::vector<std::pair<std::string, std::string>>& environment, bool quiet = false) {
    std::vector<std::string> line{"ip", "netns", "exec", space.name()};
    line.insert(line.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& part : line) argv.push_back(part.data());
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        std::cerr << "windows_network_runner: fork: " << std::strerror(errno) << "\n";
        return -1;
    }
    if (child == 0) {
        for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
        if (quiet) {
            const int nowhere = ::open("/dev/null", O_WRONLY);
            if (nowhere < 0 || ::dup2(nowhere, STDOUT_FILENO) < 0 || ::dup2(nowhere, STDERR_FILENO) < 0) ::_exit(126);
        }
        ::execvp(argv[0], argv.data());
        std::fprintf(stderr, "windows_network_runner: cannot run ip: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const Arguments& arguments) {
    if (const auto reason = VethNetwork::unavailableReason()) {
        std::cout << "windows_network_runner: skipped: " << *reason << "\n";
        return kSkipped;
    }
    TwoHostNetwork network;
    NetworkNamespace& lateHost = network.host(TwoHostNetwork::Host::A);
    NetworkNamespace& silentHost = network.host(TwoHostNetwork::Host::B);
    // Only the responder answers the late host; nobody answers the silent one.
    const bool arranged = network.ready() && lateHost.setSysctl("net.ipv4.icmp_echo_ignore_all", "1") &&
                          silentHost.setSysctl("net.ipv4.icmp_echo_ignore_all", "1") &&
                          network.client().ip({"route", "add", "unreachable", kUnreachableHost});
    if (!arranged) {
        std::cerr << "windows_network_runner: cannot build the network:\n" << network.failures() << "\n";
        return kSetupFailed;
    }
    DelayedEchoResponder responder(lateHost, kLateHostDelay);
    if (!responder.started()) {
        std::cerr << "windows_network_runner: the late host cannot answer: " << responder.failure() << "\n";
        return kSetupFailed;
    }
    PrefixDirectory prefix;
    if (!prefix.ready()) {
        std::cerr << "windows_network_runner: cannot make a directory for the Wine prefix: " << std::strerror(errno)
                  << "\n";
        return kSetupFailed;
    }
    const std::vector<std::pair<std::string, std::string>> environment{
        {"WINEPREFIX", prefix.prefix()},
        {"QUORBEL_LATE_HOST", TwoHostNetwork::address(TwoHostNetwork::Host::A)},
        {"QUORBEL_LATE_HOST_DELAY_MS", std::to_string(kLateHostDelay.count())},
        {"QUORBEL_SILENT_HOST", TwoHostNetwork::address(TwoHostNetwork::Host::B)},
        {"QUORBEL_UNREACHABLE_HOST", kUnreachableHost},
    };
    // As in the test command's own prefix: a crash writes its backtrace and
    // ends the program, with no dialog on a display that nobody answers.
    std::vector<std::string> noCrashDialog{arguments.wineLoader, "reg", "add", R"(HKCU\Software\Wine\WineDbg)"};
    noCrashDialog.insert(noCrashDialog.end(), {"/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f"});
    if (runInside(network.client(), noCrashDialog, environment, true) != 0) {
        std::cerr << "windows_network_runner: cannot turn off Wine's crash dialog in the new prefix\n";
        return kSetupFailed;
    }
    std::vector<std::string> command{arguments.wineLoader};
    command.insert(command.end(), arguments.program.begin(), arguments.program.end());
    const int exitCode = runInside(network.client(), command, environment);

    // The prefix's wineserver and its device processes live on in the namespace until told to go.
    const std::string wineServer = (std::filesystem::path(arguments.wineLoader).parent_path() / "wineserver").string();
    if (runInside(network.client(), {wineServer, "-k"}, {{"WINEPREFIX", prefix.prefix()}}) != 0) {
        std::cerr << "windows_network_runner: " << wineServer << " -k failed\n";
    }
    responder.stop();
    if (exitCode < 0) {
        std::cerr << "windows_network_runner: the program did not run to its end\n";
        return kSetupFailed;
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: windows_network_runner <wine loader> <program.exe> [arguments...]\n";
        return kSetupFailed;
    }
    Arguments arguments;
    arguments.wineLoader = argv[1];
    arguments.program.assign(argv + 2, argv + argc);
    return run(arguments);
}
