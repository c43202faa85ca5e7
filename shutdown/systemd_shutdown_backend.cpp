/*
 * Asks logind and the systemd manager over sd-bus for methods 1 to 3, and hands method 4 to the
 * power switch. Every public call opens a fresh connection through openBus(), which picks the
 * system bus or only an explicit address and sets the per-call timeout. It then calls a method or
 * reads a logind property, and the connection is flushed and closed when it goes out of scope.
 * schedulePowerOff() records in noticeSet_, under mutex_, the notice it set and what logind
 * broadcast before; withdrawNotice() consumes that record and takeOverNotice() seeds it. Schedule
 * reads cap the timeout at kPropertyTimeout.
 */
#include "shutdown/systemd_shutdown_backend.h"

#include "common/system_error.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace quorbel {
namespace {

// Flushes queued outgoing messages before closing and dropping the reference, so a call's data is
// not discarded when the connection is released.
struct BusClose {
    void operator()(sd_bus* bus) const { ::sd_bus_flush_close_unref(bus); }
};
using BusConnection = std::unique_ptr<sd_bus, BusClose>;

// Drops this holder's reference to a message; unique_ptr never calls it for a null pointer.
struct MessageRelease {
    void operator()(sd_bus_message* message) const { ::sd_bus_message_unref(message); }
};
using BusMessage = std::unique_ptr<sd_bus_message, MessageRelease>;

// Frees the error's strings on every path.
class BusError {
public:
    BusError() = default;
    ~BusError() { ::sd_bus_error_free(&error_); }
    // Not copyable: two copies would free the same error strings twice.
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;

    sd_bus_error* get() { return &error_; }
    // With no D-Bus error set, the negative sd-bus return code is turned into errno text;
    // otherwise the text is the error's name, followed by ": " and its message when that is
    // non-empty.
    std::string describe(int result) const {
        if (!::sd_bus_error_is_set(&error_)) return systemErrorText(-result);
        std::string text = error_.name;
        if (error_.message && *error_.message) text += std::string(": ") + error_.message;
        return text;
    }

private:
    sd_bus_error error_{};  // SD_BUS_ERROR_NULL, without its C-only compound literal
};

struct Method {
    const char* service;
    const char* path;
    const char* interface;
    const char* member;
};

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kLogindInterface = "org.freedesktop.login1.Manager";
constexpr Method kSetWallMessage{kLogindService, kLogindPath, kLogindInterface, "SetWallMessage"};
constexpr Method kScheduleShutdown{kLogindService, kLogindPath, kLogindInterface, "ScheduleShutdown"};
constexpr Method kLogindPowerOff{kLogindService, kLogindPath, kLogindInterface, "PowerOff"};
constexpr const char* kScheduledShutdown = "ScheduledShutdown";
constexpr const char* kWallMessage = "WallMessage";
constexpr const char* kEnableWallMessages = "EnableWallMessages";
constexpr Method kManagerPowerOff{"org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                  "org.freedesktop.systemd1.Manager", "PowerOff"};

// The watch asks every second or so: an answer that takes longer is no answer.
constexpr std::chrono::microseconds kPropertyTimeout = std::chrono::seconds(5);

// sd-bus takes D-Bus booleans as int.
constexpr int kTrue = 1;
constexpr int kFalse = 0;

// sd-bus returns negative errno values, hence -result; e.g. step "connect to" on an explicit
// address reads "cannot connect to the bus at <address>: <errno text>".
std::string busFailure(const BusAddress& address, const char* step, int result) {
    const std::string where = address.isSystemBus() ? "the system bus" : "the bus at " + address.address();
    return std::string("cannot ") + step + " " + where + ": " + systemErrorText(-result);
}

// Only the given address: sd_bus_new never falls back to a standard bus.
Status openExplicitBus(const BusAddress& address, BusConnection& connection) {
    // An empty address fails here instead of reaching sd_bus_set_address.
    if (address.address().empty()) return Status::failure("cannot connect to a bus: no address given");
    sd_bus* bus = nullptr;
    int result = ::sd_bus_new(&bus);
    if (result < 0) return Status::failure(busFailure(address, "prepare a connection to", result));
    // Ownership is taken before configuring, so a failure in any step below still frees the bus
    // when the caller's connection goes.
    connection.reset(bus);
    result = ::sd_bus_set_address(bus, address.address().c_str());
    // Each step runs only if the one before succeeded, and the first failing code is reported;
    // client mode makes sd_bus_start register with the bus daemon as a client.
    if (result >= 0) result = ::sd_bus_set_bus_client(bus, 1);
    if (result >= 0) result = ::sd_bus_start(bus);
    if (result < 0) return Status::failure(busFailure(address, "connect to", result));
    return Status::success();
}

// The system bus as sd-bus locates it; the address only serves to name the bus in errors.
Status openSystemBus(const BusAddress& address, BusConnection& connection) {
    sd_bus* bus = nullptr;
    const int result = ::sd_bus_open_system(&bus);
    if (result < 0) return Status::failure(busFailure(address, "connect to", result));
    connection.reset(bus);
    return Status::success();
}

Status openBus(const BusAddress& address, std::chrono::microseconds callTimeout, BusConnection& connection) {
    const Status opened =
        address.isSystemBus() ? openSystemBus(address, connection) : openExplicitBus(address, connection);
    if (!opened) return opened;
    // sd-bus takes the method call timeout in microseconds, so the count passes straight through;
    // it applies to every call made on this connection.
    const int result = ::sd_bus_set_method_call_timeout(connection.get(), static_cast<uint64_t>(callTimeout.count()));
    if (result < 0) return Status::failure(busFailure(address, "set the call timeout on", result));
    return Status::success();
}

// Calls one method synchronously and ignores the reply body; on failure the text reads
// "<interface>.<member> failed: " plus the bus error, e.g.
// "org.freedesktop.login1.Manager.PowerOff failed: ...".
template <typename... Arguments>
Status callMethod(sd_bus* bus, const Method& method, const char* signature, Arguments... arguments) {
    BusError error;
    sd_bus_message* reply = nullptr;
    const int result = ::sd_bus_call_method(bus, method.service, method.path, method.interface, method.member,
                                            error.get(), &reply, signature, arguments...);
    // Owned right after the call, so the reply is released on success and failure alike.
    BusMessage replyOwner(reply);
    if (result >= 0) return Status::success();
    return Status::failure(std::string(method.interface) + "." + method.member + " failed: " + error.describe(result));
}

// A connection for a single call, closed once the call has returned.
template <typename... Arguments>
Status callOnNewConnection(const BusAddress& address, std::chrono::microseconds callTimeout, const Method& method,
                           const char* signature, Arguments... arguments) {
    BusConnection connection;
    if (Status opened = openBus(address, callTimeout, connection); !opened) return opened;
    return callMethod(connection.get(), method, signature, arguments...);
}

// One of logind's Manager properties, read with `read` from the reply.
template <typename Read>
Status readLogindProperty(sd_bus* bus, const char* name, const char* signature, Read read) {
    const std::string property = std::string(kLogindInterface) + "." + name;
    BusError error;
    sd_bus_message* reply = nullptr;
    int result =
        ::sd_bus_get_property(bus, kLogindService, kLogindPath, kLogindInterface, name, error.get(), &reply, signature);
    const BusMessage replyOwner(reply);
    if (result < 0) return Status::failure("cannot read " + property + ": " + error.describe(result));
    // A failed call reports the bus error; a failed `read` has only its negative errno to report.
    result = read(reply);
    if (result < 0) return Status::failure("cannot read " + property + ": " + systemErrorText(-result));
    return Status::success();
}

// A null string in the reply is stored as empty; on failure `text` is left as it was.
Status readText(sd_bus* bus, const char* name, std::string& text) {
    return readLogindProperty(bus, name, "s", [&text](sd_bus_message* reply) {
        const char* value = nullptr;
        const int result = ::sd_bus_message_read(reply, "s", &value);
        if (result >= 0) text = value ? value : "";
        return result;
    });
}

// Any nonzero value counts as true; on failure `flag` is left as it was.
Status readFlag(sd_bus* bus, const char* name, bool& flag) {
    return readLogindProperty(bus, name, "b", [&flag](sd_bus_message* reply) {
        int value = 0;
        const int result = ::sd_bus_message_read(reply, "b", &value);
        if (result >= 0) flag = value != 0;
        return result;
    });
}

// The type ("" when nothing is scheduled) and the time of logind's ScheduledShutdown.
Status readSchedule(sd_bus* bus, std::string& type, std::uint64_t& microseconds) {
    // "(st)" is a struct of the type string and a 64-bit microsecond time, read in one
    // sd_bus_message_read call.
    return readLogindProperty(bus, kScheduledShutdown, "(st)", [&](sd_bus_message* reply) {
        const char* value = nullptr;
        const int result = ::sd_bus_message_read(reply, "(st)", &value, &microseconds);
        if (result >= 0) type = value ? value : "";
        return result;
    });
}

}  // namespace

// powerSwitch is held by reference and must outlive the backend.
SystemdShutdownBackend::SystemdShutdownBackend(BusAddress bus, PowerSwitch& powerSwitch,
                                               std::chrono::microseconds callTimeout)
    : bus_(std::move(bus)), powerSwitch_(powerSwitch), callTimeout_(callTimeout) {}

Status SystemdShutdownBackend::schedulePowerOff(const std::string& notice, std::chrono::system_clock::time_point when) {
    BusConnection connection;
    if (Status opened = openBus(bus_, callTimeout_, connection); !opened) return opened;
    // What logind broadcast before is put back once this power-off ends
    // without happening. Unreadable, it counts as no notice at all.
    WallNotice before;
    bool enabled = false;
    // Both reads must succeed; if either fails, `before` becomes the WallNotice default, empty
    // text with enabled false, so a later withdrawal sets an empty notice and turns broadcasts
    // off.
    if (!readText(connection.get(), kWallMessage, before.text) ||
        !readFlag(connection.get(), kEnableWallMessages, enabled))
        before = WallNotice{};
    else
        before.enabled = enabled;
    // The power-off matters more than the notice, so it is asked for even
    // when the notice is refused; the refusal is still reported.
    const Status noticeSet = callMethod(connection.get(), kSetWallMessage, "sb", notice.c_str(), kTrue);
    {
        std::lock_guard lock(mutex_);
        // A notice of an earlier power-off still set: what it replaced is what to put back.
        if (noticeSet && noticeSet_) noticeSet_->first = notice;
        // With no earlier record, this notice and what it replaced become the record; a refused
        // notice records nothing, so a withdrawal has nothing to undo.
        if (noticeSet && !noticeSet_) noticeSet_.emplace(notice, before);
    }
    // logind takes the time as microseconds since the Unix epoch, which is system_clock's epoch.
    const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch());
    const Status scheduled =
        callMethod(connection.get(), kScheduleShutdown, "st", "poweroff", static_cast<uint64_t>(microseconds.count()));
    if (!scheduled) {
        // Refused: no power-off comes, so neither does its notice.
        const Status withdrawn = withdrawNotice();
        const std::string also = withdrawn ? "" : "; " + withdrawn.message();
        // When the notice was refused too, the message names both refusals, the notice's first.
        return noticeSet ? Status::failure(scheduled.message() + also)
                         : Status::failure(noticeSet.message() + "; " + scheduled.message());
    }
    // The power-off stands, yet a failure is still returned so the missing notice is reported.
    if (!noticeSet) return Status::failure(noticeSet.message() + "; the power-off is scheduled without the notice");
    return Status::success();
}

Status SystemdShutdownBackend::withdrawNotice() {
    std::optional<std::pair<std::string, WallNotice>> set;
    {
        std::lock_guard lock(mutex_);
        // The record is taken out under the lock before any bus work, so a second or concurrent
        // call finds nothing and succeeds without touching logind; after a failure below the
        // record is gone, and later calls do nothing.
        set.swap(noticeSet_);
    }
    if (!set) return Status::success();
    BusConnection connection;
    if (Status opened = openBus(bus_, callTimeout_, connection); !opened)
        return Status::failure("cannot withdraw the power-off notice: " + opened.message());
    // The current text decides whether the notice is still this backend's; failing to read it ends
    // the withdrawal.
    std::string current;
    if (Status read = readText(connection.get(), kWallMessage, current); !read)
        return Status::failure("cannot withdraw the power-off notice: " + read.message());
    // Someone else's notice since: theirs stands.
    if (current != set->first) return Status::success();
    const WallNotice& before = set->second;
    bool enabled = false;
    // A recorded switch is restored as it was; an unknown one (a taken-over notice) is read now
    // and written back unchanged beside the old text.
    if (before.enabled) {
        enabled = *before.enabled;
    } else if (Status read = readFlag(connection.get(), kEnableWallMessages, enabled); !read) {
        return Status::failure("cannot withdraw the power-off notice: " + read.message());
    }
    // E.g. for a taken-over notice this writes the empty string with the switch as just read.
    if (Status put = callMethod(connection.get(), kSetWallMessage, "sb", before.text.c_str(), enabled ? kTrue : kFalse);
        !put)
        return Status::failure("cannot withdraw the power-off notice: " + put.message());
    return Status::success();
}

// emplace replaces any record already held, so a later withdrawNotice() clears this text to empty
// while it is still logind's notice.
void SystemdShutdownBackend::takeOverNotice(const std::string& notice) {
    std::lock_guard lock(mutex_);
    // What the earlier run replaced is unknown: only its text goes, and
    // whether logind broadcasts at all stays the operator's setting.
    noticeSet_.emplace(notice, WallNotice{"", std::nullopt});
}

Status SystemdShutdownBackend::scheduledShutdown(std::optional<ScheduledShutdown>& found) {
    // Reset first, so every failure below leaves `found` empty.
    found.reset();
    BusConnection connection;
    // The timeout is capped for these reads: with the default 25 s call timeout they wait at most
    // 5 s.
    if (Status opened = openBus(bus_, std::min(callTimeout_, kPropertyTimeout), connection); !opened) return opened;
    std::string type;
    std::uint64_t microseconds = 0;
    if (Status read = readSchedule(connection.get(), type, microseconds); !read) return read;
    // An empty type means nothing is scheduled: success, with `found` empty.
    if (type.empty()) return Status::success();
    ScheduledShutdown shutdown;
    shutdown.type = type;
    // Microseconds since the epoch become a system_clock time point; e.g. 1,000,000 gives one
    // second past the epoch.
    shutdown.when =
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::microseconds(static_cast<std::int64_t>(microseconds))));
    // Without the notice it is still a scheduled shutdown, of unknown origin.
    bool enabled = false;
    // Failures here are ignored; the text read is kept unless the switch reads as false, and then
    // it is cleared.
    if (readText(connection.get(), kWallMessage, shutdown.notice) &&
        readFlag(connection.get(), kEnableWallMessages, enabled) && !enabled)
        shutdown.notice.clear();
    found = std::move(shutdown);
    return Status::success();
}

Status SystemdShutdownBackend::powerOff() {
    // The false argument asks logind for a non-interactive power-off, with no interactive
    // authorization prompt.
    return callOnNewConnection(bus_, callTimeout_, kLogindPowerOff, "b", kFalse);
}

// Empty signature: the manager's PowerOff takes no arguments.
Status SystemdShutdownBackend::forcePowerOff() { return callOnNewConnection(bus_, callTimeout_, kManagerPowerOff, ""); }

// Method 4 does not use D-Bus at all; the power switch does the work.
Status SystemdShutdownBackend::powerOffImmediately() { return powerSwitch_.powerOff(); }

Status SystemdShutdownBackend::scheduledPowerOff(PowerOffSchedule& schedule) {
    BusConnection connection;
    if (Status opened = openBus(bus_, std::min(callTimeout_, kPropertyTimeout), connection); !opened) return opened;
    std::string type;
    std::uint64_t microseconds = 0;
    if (Status read = readSchedule(connection.get(), type, microseconds); !read) return read;
    // Any non-empty type counts as pending, not only "poweroff"; e.g. a scheduled reboot also
    // gives Pending.
    schedule = type.empty() ? PowerOffSchedule::None : PowerOffSchedule::Pending;
    return Status::success();
}

}  // namespace quorbel
