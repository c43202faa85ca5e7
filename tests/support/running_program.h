#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorbel::testing {

class NetworkNamespace;

enum class RawSockets { Allowed, Refused };

// How to start the program under test.
struct ProgramLaunch {
    std::filesystem::path executable;
    // After the program's name.
    std::vector<std::string> arguments;
    std::filesystem::path workingDirectory;
    // The child's whole environment, "NAME=value" each.
    std::vector<std::string> environment;
    // The child runs in this namespace only, never in the machine's own network.
    const NetworkNamespace* network = nullptr;
    // Refused: CAP_NET_RAW is dropped from every capability set of the child
    // (the bounding set too, so exec as root cannot bring it back).
    RawSockets rawSockets = RawSockets::Allowed;
    // Standard error goes here, for the failure messages.
    std::filesystem::path errorLog;
    // The child sees these directories read-only (a mount namespace of its
    // own; needs root), as folders its user may not write.
    std::vector<std::filesystem::path> readOnlyDirectories;
    // The child runs as this user and group, with no supplementary groups
    // (needs root); nothing: as the test's own user.
    std::optional<std::pair<uid_t, gid_t>> user;
};

// The program as a child of a test or a benchmark, its standard output read
// line by line through a pipe, every wait bounded. Stopped (SIGTERM, then
// SIGKILL) and reaped when the object goes.
class RunningProgram {
public:
    using LinePredicate = std::function<bool(const std::string&)>;

    // Nothing, with `failure` set, when the child cannot be prepared or forked.
    static std::unique_ptr<RunningProgram> start(const ProgramLaunch& launch, std::string& failure);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // The child's process id while it runs, -1 once it was reaped.
    pid_t pid() const { return pid_; }

    // Every line read so far, without its line break.
    const std::vector<std::string>& lines() const { return lines_; }

    // The index of the first line at or after `from` that `matches`, reading
    // on until `timeout` has passed or the output ends.
    std::optional<std::size_t> waitForLine(std::size_t from, const LinePredicate& matches,
                                           std::chrono::milliseconds timeout);
    // Reads whatever comes within `duration`.
    void readFor(std::chrono::milliseconds duration);

    // False once the program ended (crashed, or a sanitizer stopped it).
    bool isRunning();
    // Reaps the child once it ended on its own (after a signal the test
    // sent, say) within `timeout`: its exit code, or -1 for a death by
    // signal. Nothing while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL after a few seconds; reaps the child. The lines
    // read so far stay.
    void stop();

private:
    RunningProgram(pid_t pid, int outputDescriptor) : pid_(pid), output_(outputDescriptor) {}
    // Reads what is available until `deadline`; false once the output ended.
    bool readUntil(std::chrono::steady_clock::time_point deadline);

    pid_t pid_;
    int output_;
    bool outputEnded_ = false;
    std::string partialLine_;
    std::vector<std::string> lines_;
};

}  // namespace quorbel::testing
