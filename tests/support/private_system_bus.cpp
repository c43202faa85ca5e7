/*
 * Starts a private dbus-daemon in the bus's own directory and runs python-dbusmock services on it,
 * talking to both through sd-bus. PrivateSystemBus writes a bus configuration, spawns the daemon
 * with a pipe for its address and blocks until it prints one. DBusMock spawns `python3 -m
 * dbusmock` pointed at that address and polls the bus until its name is owned. After that, each
 * method opens a new connection to add methods or properties, call one, or read the call log. Each
 * child's environment names the private bus as both standard buses, and a BusProcess stops its
 * child when destroyed.
 */
#include "tests/support/private_system_bus.h"

#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace quorbel::testing {
namespace {

using namespace std::chrono_literals;

// How long the daemon may take to print its address, and a mock to own its name.
constexpr auto kStartTimeout = 20s;
// Passed to stopChild when a BusProcess is destroyed.
constexpr auto kStopTimeout = 5s;
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

// sd-bus reports negated errno values, so callers pass the positive number.
std::runtime_error failure(const std::string& what, int error) {
    return std::runtime_error(what + ": " + std::strerror(error));
}

// This process's environment with every bus address pointing at `address`,
// so a child that looks for either standard bus finds only the private one.
std::vector<std::string> environmentFor(const std::string& address) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // Dropping every DBUS_ variable first leaves exactly one entry for each address, the two
        // added below.
        if (text.rfind("DBUS_", 0) == 0) continue;
        result.push_back(text);
    }
    result.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + address);
    result.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
    return result;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> result;
    // The pointers stay valid only while `texts` lives unchanged, which BusProcess keeps true
    // until posix_spawn returns.
    for (std::string& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

struct BusClose {
    // Queued messages are flushed before the connection is closed and released.
    void operator()(sd_bus* bus) const { ::sd_bus_flush_close_unref(bus); }
};
using BusConnection = std::unique_ptr<sd_bus, BusClose>;

struct MessageRelease {
    void operator()(sd_bus_message* message) const { ::sd_bus_message_unref(message); }
};
using BusMessage = std::unique_ptr<sd_bus_message, MessageRelease>;

BusConnection connectTo(const std::string& address) {
    sd_bus* bus = nullptr;
    // The unique_ptr owns the connection from here on, so it is freed when any later step throws.
    if (const int result = ::sd_bus_new(&bus); result < 0) throw failure("sd_bus_new", -result);
    BusConnection connection(bus);
    int result = ::sd_bus_set_address(bus, address.c_str());
    // A bus client makes sd_bus_start send the Hello a message bus requires before any call; a
    // failure throws here, not on the first call.
    if (result >= 0) result = ::sd_bus_set_bus_client(bus, 1);
    if (result >= 0) result = ::sd_bus_start(bus);
    if (result < 0) throw failure("cannot connect to the private bus " + address, -result);
    return connection;
}

// Calls a method and returns its reply; throws with the D-Bus error.
template <typename... Arguments>
BusMessage call(sd_bus* bus, const char* service, const char* path, const char* interface, const char* member,
                const char* signature, Arguments... arguments) {
    sd_bus_error error{};  // SD_BUS_ERROR_NULL, without its C-only compound literal
    sd_bus_message* reply = nullptr;
    const int result =
        ::sd_bus_call_method(bus, service, path, interface, member, &error, &reply, signature, arguments...);
    // The reply is owned before the check, so it is released on the error path too.
    BusMessage owner(reply);
    if (result < 0) {
        std::string text = std::string(interface) + "." + member + ": ";
        // A D-Bus error from the peer gives its name and message; otherwise the negated result is
        // a local errno.
        text += ::sd_bus_error_is_set(&error) ? std::string(error.name) + " " + (error.message ? error.message : "")
                                              : std::strerror(-result);
        ::sd_bus_error_free(&error);
        throw std::runtime_error(text);
    }
    return owner;
}

void check(int result, const char* what) {
    if (result < 0) throw failure(std::string("cannot read the mock's call log: ") + what, -result);
}

template <typename Number>
std::string readNumber(sd_bus_message* message, char type) {
    Number value{};
    check(::sd_bus_message_read_basic(message, type, &value), "number");
    return std::to_string(value);
}

// The value in the variant just entered, as text.
std::string readValue(sd_bus_message* message, const char* contents) {
    const std::string signature = contents;
    // A compound signature such as "(st)" is skipped and shown as "<(st)>"; only single-letter
    // types are read.
    if (signature.size() != 1) {
        check(::sd_bus_message_skip(message, contents), "compound value");
        return "<" + signature + ">";
    }
    const char type = signature[0];
    switch (type) {
        case 's':
        case 'o':
        case 'g': {
            const char* text = nullptr;
            check(::sd_bus_message_read_basic(message, type, &text), "text");
            // The text points into the message; returning it as std::string copies it before the
            // message is released.
            return text;
        }
        case 'b': {
            // sd-bus reads a D-Bus boolean into an int, not a bool.
            int value = 0;
            check(::sd_bus_message_read_basic(message, type, &value), "boolean");
            return value ? "true" : "false";
        }
        case 'y': return readNumber<uint8_t>(message, type);
        case 'n': return readNumber<int16_t>(message, type);
        case 'q': return readNumber<uint16_t>(message, type);
        case 'i': return readNumber<int32_t>(message, type);
        case 'u': return readNumber<uint32_t>(message, type);
        case 'x': return readNumber<int64_t>(message, type);
        case 't': return readNumber<uint64_t>(message, type);
        case 'd': return readNumber<double>(message, type);
        // Any other single letter, such as 'h' or 'v', is skipped and shown the same way.
        default: check(::sd_bus_message_skip(message, contents), "value"); return "<" + signature + ">";
    }
}

// Reads one log entry (timestamp, method, array of variants), dropping the timestamp and turning
// each argument into text in order, e.g. a call ("reboot", 60) gives {"reboot", "60"}.
MockCall readCall(sd_bus_message* message) {
    MockCall result;
    uint64_t timestamp = 0;
    const char* method = nullptr;
    check(::sd_bus_message_read(message, "ts", &timestamp, &method), "call");
    result.method = method;
    check(::sd_bus_message_enter_container(message, 'a', "v"), "arguments");
    for (;;) {
        char type = 0;
        const char* contents = nullptr;
        // peek_type returns 0 at the end of the array, which ends the loop, and a negative value
        // is an error that check throws.
        const int more = ::sd_bus_message_peek_type(message, &type, &contents);
        check(more, "argument type");
        if (more == 0) break;
        check(::sd_bus_message_enter_container(message, 'v', contents), "argument");
        result.arguments.push_back(readValue(message, contents));
        check(::sd_bus_message_exit_container(message), "argument");
    }
    check(::sd_bus_message_exit_container(message), "arguments");
    return result;
}

// Gathers reads until a newline arrives and returns the text before it; any bytes after the
// newline are dropped.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) throw std::runtime_error("dbus-daemon did not print its address in time");
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        // An interrupted poll or read is retried, and the deadline is recomputed each time, so
        // retries cannot outlast the timeout.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw failure("poll", errno);
        if (ready == 0) continue;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero bytes means every write end is closed, i.e. the daemon exited; this works only
        // because the parent's own write end was closed first.
        if (got <= 0) throw std::runtime_error("dbus-daemon ended before printing its address");
        line.append(buffer, static_cast<size_t>(got));
    }
    return line.substr(0, line.find('\n'));
}

// Owns both ends of a close-on-exec pipe. The write end can be closed early so that a reader sees
// end of file once the child exits, and the destructor closes whatever is still open.
class Pipe {
public:
    Pipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw failure("pipe2", errno);
    }
    ~Pipe() {
        closeWriteEnd();
        ::close(fds_[0]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    int readEnd() const { return fds_[0]; }
    int writeEnd() const { return fds_[1]; }
    void closeWriteEnd() {
        if (fds_[1] >= 0) ::close(fds_[1]);
        fds_[1] = -1;
    }

private:
    int fds_[2] = {-1, -1};
};

// A session-type bus on one socket path with EXTERNAL authentication, whose default policy lets
// any connection own any name, send anywhere and eavesdrop, so mocks can take system service
// names.
std::string busConfiguration(const std::filesystem::path& socket) {
    // No <servicedir>: nothing is ever activated on this bus.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
           socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

// Spawns one child with its own argument list and environment, connects stdout and stderr, and
// stops it through stopChild when destroyed.
class BusProcess {
public:
    BusProcess(std::vector<std::string> arguments, std::vector<std::string> environment, int stdoutFd,
               const std::string& stderrPath) {
        posix_spawn_file_actions_t actions;
        if (const int error = ::posix_spawn_file_actions_init(&actions)) throw failure("posix_spawn", error);
        int error = 0;
        // With a pipe given, stdout goes to it, as the daemon's printed address does.
        if (stdoutFd >= 0) error = ::posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
        // The log is opened fresh in the child, truncated and readable only by its owner.
        if (!error && !stderrPath.empty())
            error = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrPath.c_str(),
                                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Without a pipe for it, stdout joins the log rather than the test's output.
        if (!error && stdoutFd < 0 && !stderrPath.empty())
            error = ::posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
        // File actions run in order, so the dup2 copies on 1 and 2 survive while every inherited
        // descriptor above stderr is closed, including the pipe's original one.
        if (!error) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        const std::vector<char*> argumentPointers = pointersTo(arguments);
        const std::vector<char*> environmentPointers = pointersTo(environment);
        // posix_spawn does not search PATH, so arguments[0] must be a full path, as kDaemon and
        // kPython are.
        if (!error)
            error = ::posix_spawn(&pid_, arguments[0].c_str(), &actions, nullptr, argumentPointers.data(),
                                  environmentPointers.data());
        ::posix_spawn_file_actions_destroy(&actions);
        if (error) throw failure("cannot start " + arguments[0], error);
    }
    ~BusProcess() { stop(); }
    BusProcess(const BusProcess&) = delete;
    BusProcess& operator=(const BusProcess&) = delete;

    // Reaps the child if it has exited, which lets DBusMock tell a crashed mock from a slow one.
    bool hasEnded() { return reapIfEnded(pid_); }

private:
    void stop() { stopChild(pid_, kStopTimeout); }

    pid_t pid_ = -1;
};

PrivateSystemBus::PrivateSystemBus() {
    const std::filesystem::path configuration = directory_ / "bus.conf";
    writeFileBytes(configuration, busConfiguration(directory_ / "bus"));
    Pipe output;
    // --nofork keeps the daemon as the spawned child so BusProcess can stop it; --print-address=1
    // writes the address to fd 1, the pipe.
    daemon_ = std::make_unique<BusProcess>(
        std::vector<std::string>{kDaemon, "--config-file=" + configuration.string(), "--nofork", "--print-address=1"},
        environmentFor("unix:path=" + (directory_ / "bus").string()), output.writeEnd(),
        (directory_ / "dbus-daemon.log").string());
    // The parent's write end must be closed before reading, or readLine would never see end of
    // file if the daemon died without printing.
    output.closeWriteEnd();
    // address_ is the address the daemon prints, not the configured path. If readLine throws,
    // daemon_ is destroyed with the half-built object, which stops the daemon.
    address_ = readLine(output.readEnd(), kStartTimeout);
}

PrivateSystemBus::~PrivateSystemBus() = default;

DBusMock::DBusMock(const PrivateSystemBus& bus, std::string service, std::string objectPath, std::string interface)
    : bus_(bus), service_(std::move(service)), objectPath_(std::move(objectPath)), interface_(std::move(interface)) {
    // Each mock logs to <service>.log in the bus directory, and that log is read into the error
    // when it fails to start.
    const std::string log = (bus.directory() / (service_ + ".log")).string();
    process_ = std::make_unique<BusProcess>(
        std::vector<std::string>{kPython, "-m", "dbusmock", "--session", service_, objectPath_, interface_},
        environmentFor(bus.address()), -1, log);
    const BusConnection connection = connectTo(bus.address());
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // NameHasOwner is polled every 20 ms until the mock owns its name, so nothing is added before
    // it exists; the loop throws with the log attached if the process ends or kStartTimeout
    // passes.
    for (;;) {
        BusMessage reply = call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameHasOwner", "s", service_.c_str());
        int owned = 0;
        check(::sd_bus_message_read(reply.get(), "b", &owned), "NameHasOwner");
        if (owned) return;
        if (process_->hasEnded()) throw std::runtime_error("the mock of " + service_ + " ended: " + readFileBytes(log));
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the mock of " + service_ + " did not start in time: " + readFileBytes(log));
        std::this_thread::sleep_for(20ms);
    }
}

DBusMock::~DBusMock() = default;

// Goes through the mock's own control interface, not the mocked one; pythonCode runs in the mock
// on each call to member.
void DBusMock::addMethod(const std::string& member, const std::string& inSignature, const std::string& outSignature,
                         const std::string& pythonCode) {
    const BusConnection connection = connectTo(bus_.address());
    call(connection.get(), service_.c_str(), objectPath_.c_str(), "org.freedesktop.DBus.Mock", "AddMethod", "sssss",
         interface_.c_str(), member.c_str(), inSignature.c_str(), outSignature.c_str(), pythonCode.c_str());
}

void DBusMock::addStructProperty(const std::string& name, const std::string& text, std::uint64_t number) {
    const BusConnection connection = connectTo(bus_.address());
    // The variant carries signature (st) followed by its two fields, so text and number become the
    // struct's members.
    call(connection.get(), service_.c_str(), objectPath_.c_str(), "org.freedesktop.DBus.Mock", "AddProperty", "ssv",
         interface_.c_str(), name.c_str(), "(st)", text.c_str(), number);
}

void DBusMock::addTextProperty(const std::string& name, const std::string& text) {
    const BusConnection connection = connectTo(bus_.address());
    call(connection.get(), service_.c_str(), objectPath_.c_str(), "org.freedesktop.DBus.Mock", "AddProperty", "ssv",
         interface_.c_str(), name.c_str(), "s", text.c_str());
}

void DBusMock::addFlagProperty(const std::string& name, bool flag) {
    const BusConnection connection = connectTo(bus_.address());
    // sd-bus takes a D-Bus boolean as an int, so the flag is sent as 1 or 0.
    call(connection.get(), service_.c_str(), objectPath_.c_str(), "org.freedesktop.DBus.Mock", "AddProperty", "ssv",
         interface_.c_str(), name.c_str(), "b", flag ? 1 : 0);
}

// Calls a method without arguments on the mocked interface itself, as a client would, and drops
// the reply.
void DBusMock::callMethod(const std::string& member) {
    const BusConnection connection = connectTo(bus_.address());
    call(connection.get(), service_.c_str(), objectPath_.c_str(), interface_.c_str(), member.c_str(), "");
}

// GetCalls answers an array of (timestamp, method, arguments) records in the order the mock
// received them; each record is entered and handed to readCall.
std::vector<MockCall> DBusMock::calls() const {
    const BusConnection connection = connectTo(bus_.address());
    BusMessage reply =
        call(connection.get(), service_.c_str(), objectPath_.c_str(), "org.freedesktop.DBus.Mock", "GetCalls", "");
    std::vector<MockCall> result;
    check(::sd_bus_message_enter_container(reply.get(), 'a', "(tsav)"), "list");
    for (;;) {
        // enter_container returns 0 past the last record, which ends the loop.
        const int more = ::sd_bus_message_enter_container(reply.get(), 'r', "tsav");
        check(more, "entry");
        if (more == 0) break;
        result.push_back(readCall(reply.get()));
        check(::sd_bus_message_exit_container(reply.get()), "entry");
    }
    check(::sd_bus_message_exit_container(reply.get()), "list");
    return result;
}

// Builds Python code for addMethod that makes the method fail with D-Bus error `errorName`; both
// texts go inside single quotes as they are, so neither may contain one.
std::string DBusMock::raiseError(const std::string& errorName, const std::string& message) {
    return "raise dbus.exceptions.DBusException('" + message + "', name='" + errorName + "')";
}

}  // namespace quorbel::testing
