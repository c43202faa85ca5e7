/*
 * Runs helper programs with their output captured and builds throwaway network namespaces for
 * tests. runProgram spawns a command with stdout and stderr in one pipe. NetworkNamespace adds a
 * uniquely named namespace with `ip netns`, runs `ip` and `sysctl` against it, and appends the
 * text of each failed command to failures_; it deletes the namespace only if it added it.
 * VethNetwork joins a client and a server namespace with a veth pair on a /30, and lets a test
 * silence pings or take either end down. unavailableReason builds one trial network once per
 * process.
 */
#include "tests/support/network_namespace.h"

#include "tests/support/child_process.h"

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

extern char** environ;

namespace quorbel::testing {
namespace {

// Closes a descriptor when it goes; the fixture must not leak into children.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    // A negative value, as a failed open gives, is kept but never closed.
    ~Descriptor() {
        if (descriptor_ >= 0) ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

private:
    int descriptor_;
};

std::string uniqueNamespaceName() {
    static std::atomic<int> counter{0};
    // The process ID keeps concurrent test processes apart and the counter keeps namespaces within
    // one process apart, e.g. the third made in process 4242 is quorbel-test-4242-2.
    return "quorbel-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}

std::string commandLine(const std::vector<std::string>& arguments) {
    std::string line;
    // Joins with single spaces and is used only in failure text; arguments holding spaces are not
    // quoted.
    for (const std::string& argument : arguments) line += (line.empty() ? "" : " ") + argument;
    return line;
}

int waitForExit(pid_t child) {
    int status = 0;
    // A wait cut short by a signal is retried; any other error gives -1.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // A child killed by a signal also gives -1, the same as a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& arguments) {
    ProgramRun run;
    int pipeEnds[2];
    // The pipe is close-on-exec, so the child gets it only through the dup2 actions; an empty
    // argument list or a failed pipe returns the default ProgramRun.
    if (arguments.empty() || ::pipe2(pipeEnds, O_CLOEXEC) != 0) return run;
    Descriptor readEnd(pipeEnds[0]);
    pid_t child = -1;
    {
        // The write end lives only in this block: once the parent's copy is closed, readAll sees
        // end of file when the child exits instead of blocking forever.
        Descriptor writeEnd(pipeEnds[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // posix_spawnp searches PATH, so bare names such as ip and sysctl work.
        const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A failed spawn leaves no child to wait for, so exitCode keeps its default.
        if (spawned != 0) {
            run.output = "cannot start " + arguments[0];
            return run;
        }
    }
    // Reading everything before waiting keeps a child with much output from stalling on a full
    // pipe.
    run.output = readAll(readEnd.get());
    run.exitCode = waitForExit(child);
    return run;
}

NetworkNamespace::NetworkNamespace() : name_(uniqueNamespaceName()) {
    created_ = record({"ip", "netns", "add", name_}, runProgram({"ip", "netns", "add", name_}));
    // A fresh namespace has its loopback down; bringing it up lets services inside reach
    // 127.0.0.1. A failure here is appended to failures_ but does not clear created_.
    if (created_) ip({"link", "set", "lo", "up"});
}

NetworkNamespace::~NetworkNamespace() {
    // Only a namespace this object added is deleted, and the result is ignored since a destructor
    // cannot report it.
    if (created_) runProgram({"ip", "netns", "delete", name_});
}

bool NetworkNamespace::record(const std::vector<std::string>& arguments, const ProgramRun& run) {
    if (run.exitCode == 0) return true;
    // Each failure becomes one line of command, exit code and combined output, appended so that
    // every failure stays visible.
    failures_ += commandLine(arguments) + ": exit " + std::to_string(run.exitCode) + ": " + run.output + "\n";
    return false;
}

bool NetworkNamespace::ip(const std::vector<std::string>& arguments) {
    // `ip -n name` runs the subcommand against the namespace without entering it.
    std::vector<std::string> command{"ip", "-n", name_};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return record(command, runProgram(command));
}

bool NetworkNamespace::setSysctl(const std::string& key, const std::string& value) {
    // net.* keys are per namespace, so sysctl must run inside via `ip netns exec`; -q keeps its
    // output to errors.
    const std::vector<std::string> command{"ip", "netns", "exec", name_, "sysctl", "-q", "-w", key + "=" + value};
    return record(command, runProgram(command));
}

bool NetworkNamespace::enterOnThisThread() const {
    if (!created_) return false;
    // `ip netns add` pins the namespace with a file under /var/run/netns, and opening that file
    // gives setns its handle.
    const Descriptor handle(::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
    // setns with CLONE_NEWNET moves only the calling thread.
    return handle.get() >= 0 && ::setns(handle.get(), CLONE_NEWNET) == 0;
}

bool NetworkNamespace::runInside(const std::function<void()>& work) const {
    bool entered = false;
    // A fresh thread enters the namespace and is then discarded, so the caller's thread never
    // changes namespace; work runs only if the enter succeeded, and join finishes it before the
    // return.
    std::thread inside([&] {
        entered = enterOnThisThread();
        if (entered) work();
    });
    inside.join();
    return entered;
}

std::optional<std::string> VethNetwork::unavailableReason() {
    // The function-local static runs this probe once per process and keeps the answer, checking
    // root, ip, a trial network and then sysctl, in that order.
    static const std::optional<std::string> reason = []() -> std::optional<std::string> {
        if (::geteuid() != 0) return "needs root to create network namespaces";
        if (runProgram({"ip", "-V"}).exitCode != 0) return "needs the ip command (iproute2)";
        // A whole trial network shows whether namespaces and veth work here; it is torn down when
        // the lambda returns.
        VethNetwork trial;
        if (!trial.ready()) return "cannot build a veth network here:\n" + trial.failures();
        if (runProgram({"sysctl", "-V"}).exitCode != 0) return "needs the sysctl command (procps)";
        return std::nullopt;
    }();
    return reason;
}

VethNetwork::VethNetwork()
    : client_(std::make_unique<NetworkNamespace>()), server_(std::make_unique<NetworkNamespace>()) {
    // If either namespace is missing, linked_ stays false. In the chain below, && stops at the
    // first failing step, so only that step's failure is recorded.
    if (!client_->ready() || !server_->ready()) return;
    // Both ends are born inside the namespaces, so the host never sees them.
    linked_ = client_->ip({"link", "add", kClientInterface, "type", "veth", "peer", "name", kServerInterface, "netns",
                           server_->name()}) &&
              client_->ip({"addr", "add", std::string(kClientAddress) + "/30", "dev", kClientInterface}) &&
              server_->ip({"addr", "add", std::string(kServerAddress) + "/30", "dev", kServerInterface}) &&
              client_->ip({"link", "set", kClientInterface, "up"}) &&
              server_->ip({"link", "set", kServerInterface, "up"});
}

bool VethNetwork::ready() const { return linked_ && client_->ready() && server_->ready(); }

std::string VethNetwork::failures() const { return client_->failures() + server_->failures(); }

// Echo requests are ignored while the link stays up, so pings get no answer.
bool VethNetwork::silenceServer() { return server_->setSysctl("net.ipv4.icmp_echo_ignore_all", "1"); }

// Taking one end down breaks the link for both sides; the two methods differ only in which
// namespace sees its own interface go down.
bool VethNetwork::cutLinkAtServer() { return server_->ip({"link", "set", kServerInterface, "down"}); }

bool VethNetwork::cutLinkAtClient() { return client_->ip({"link", "set", kClientInterface, "down"}); }

}  // namespace quorbel::testing
