#include "monitor/echo_dispatcher.h"

#include <process.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "common/system_error.h"
#include "common/windows_error.h"
#include "monitor/echo_outcome.h"
#include "monitor/icmp_service.h"

namespace quorbel {
namespace {

using Clock = std::chrono::steady_clock;

// The service ends every echo by its own timeout. One it has still not
// ended this long after is ended here as timed out, so a host's echo never
// stays out for good.
constexpr auto kServiceGrace = std::chrono::seconds(5);

std::size_t indexOf(IpFamily family) { return family == IpFamily::V4 ? 0 : 1; }

const char* serviceName(IpFamily family) { return family == IpFamily::V4 ? "ICMP" : "ICMPv6"; }

Reason serviceReason(ReasonKind kind, IpFamily family) {
    Reason reason = Reason::of(kind);
    reason.other = serviceName(family);
    return reason;
}

// What a reply buffer says about the echo to `target`: only an echo reply
// from the target itself is an answer.
std::optional<ExchangeOutcome> outcomeOf(const ServiceReply& reply, const IpAddress& target) {
    std::optional<std::uint32_t> status = reply.status;
    if (!reply.replied) status = statusForServiceError(reply.error);
    if (!status) return std::nullopt;
    const std::uint32_t responder = reply.replied ? reply.responder.ipv4Value() : 0;
    if (*status == EchoSuccess && reply.responder == target) {
        return ExchangeOutcome{ExchangeEnd::Answered, EchoSuccess, responder, 0};
    }
    if (*status == EchoTimedOut) return ExchangeOutcome{ExchangeEnd::TimedOut, EchoTimedOut, 0, 0};
    return ExchangeOutcome{ExchangeEnd::IcmpError, *status, responder, 0};
}

}  // namespace

// Every echo of the dispatcher goes out from its one thread through the
// system's ICMP service, each with a routine the service queues back to
// that thread when the echo ends: the thread waits alertably, so the number
// of echoes out has no limit of its own.
struct EchoDispatcher::Engine {
    struct Echo {
        Engine* engine = nullptr;
        std::uint64_t serial = 0;
        IpAddress target;
        int timeoutMs = 0;
        Clock::time_point sentAt;
        ProbeCallback done;  // empty once the echo was ended without the service
        alignas(8) std::array<std::byte, kEchoReplyBufferBytes> replyBuffer{};
    };

    struct Deadline {
        Clock::time_point at;
        std::uint64_t serial = 0;
        bool operator>(const Deadline& other) const { return at > other.at; }
    };

    Engine() {
        wakeEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!wakeEvent)
            startFailure =
                Reason::of(ReasonKind::ProbeThreadNoWakeEvent).withSystemError(windowsError(::GetLastError()));
    }

    ~Engine() {
        if (wakeEvent) ::CloseHandle(wakeEvent);
    }

    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Shared with the callers' threads.
    std::mutex mutex;
    std::vector<EchoJob> submitted;
    std::atomic<bool> stopping{false};
    std::optional<Reason> startFailure;
    HANDLE wakeEvent = nullptr;
    HANDLE threadHandle = nullptr;  // set before the thread can be asked for anything
    DWORD threadId = 0;
    bool quiet = false;  // no callback runs any more
    std::condition_variable quietChanged;

    // The engine thread's own.
    std::array<IcmpServiceHandle, 2> services;
    // Every echo the service holds, until its routine runs: its reply buffer
    // must live until then.
    std::unordered_map<std::uint64_t, std::unique_ptr<Echo>> out;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
    std::uint64_t lastSerial = 0;

    void submit(std::vector<EchoJob> jobs) {
        {
            std::lock_guard lock(mutex);
            for (EchoJob& job : jobs) submitted.push_back(std::move(job));
        }
        wake();
    }

    // A wake-up that cannot be signalled is caught by the next deadline, or
    // by the next submission.
    void wake() const { ::SetEvent(wakeEvent); }

    void run() {
        while (!stopping.load()) {
            sendSubmitted();
            if (stopping.load()) break;
            waitAlertably(waitLimit());
            expireDeadlines();
        }
        dropCallbacks();
        shutDown();
    }

    // From here on no callback runs: the dispatcher's owner may go.
    void dropCallbacks() {
        std::vector<EchoJob> unsent;
        {
            std::lock_guard lock(mutex);
            unsent.swap(submitted);
        }
        for (auto& [serial, echo] : out) echo->done = nullptr;
        {
            std::lock_guard lock(mutex);
            quiet = true;
        }
        quietChanged.notify_all();
    }

    void waitUntilQuiet() {
        std::unique_lock lock(mutex);
        quietChanged.wait(lock, [this] { return quiet; });
    }

    void sendSubmitted() {
        std::vector<EchoJob> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(submitted);
        }
        std::array<std::optional<Reason>, 2> refusals;
        for (EchoJob& job : taken) {
            if (stopping.load()) return;
            send(job, refusals[indexOf(job.target.family)]);
        }
    }

    // Opens the family's service when it is not open; why not, when it cannot.
    std::optional<Reason> open(IpFamily family) {
        IcmpServiceHandle& service = services[indexOf(family)];
        if (service.valid()) return std::nullopt;
        ServiceOpening opening = openIcmpService(family);
        if (!opening.handle.valid()) {
            return serviceReason(ReasonKind::CannotOpenIcmpService, family)
                .withSystemError(windowsError(opening.error));
        }
        service = std::move(opening.handle);
        return std::nullopt;
    }

    // `refusal` holds this burst's reason the service cannot be opened, so
    // a refused service is asked once per burst.
    void send(EchoJob& job, std::optional<Reason>& refusal) {
        if (!refusal) refusal = open(job.target.family);
        IcmpServiceHandle& service = services[indexOf(job.target.family)];
        if (!service.valid()) {
            job.done(localFailure(*refusal));
            return;
        }
        auto echo = std::make_unique<Echo>();
        echo->engine = this;
        echo->serial = ++lastSerial;
        echo->target = job.target;
        echo->timeoutMs = job.timeoutMs;
        echo->done = std::move(job.done);
        echo->sentAt = Clock::now();
        const DWORD error =
            sendEcho(service.get(), echo->target, echo->timeoutMs, echo->replyBuffer, &Engine::echoEnded, echo.get());
        if (error == 0) {
            deadlines.push(
                Deadline{echo->sentAt + std::chrono::milliseconds(echo->timeoutMs) + kServiceGrace, echo->serial});
            out.emplace(echo->serial, std::move(echo));
            return;
        }
        // Not sent, so no routine comes: the echo ends here.
        const std::optional<std::uint32_t> status = statusForServiceError(error);
        if (!status) {
            // A handle the service no longer knows is opened afresh next time.
            if (error == ERROR_INVALID_HANDLE) refusal = closeService(job.target.family);
            echo->done(localFailure(serviceReason(ReasonKind::IcmpServiceSentNoEcho, job.target.family)
                                        .withSystemError(windowsError(error))));
            return;
        }
        // This destination cannot be sent to: a miss, as an unreachable report would be.
        echo->done(completionFor(ExchangeOutcome{ExchangeEnd::SocketError, *status, 0, 0}, 0, echo->timeoutMs));
    }

    // Closes the family's service; the reason it stays closed for this burst.
    Reason closeService(IpFamily family) {
        const DWORD error = services[indexOf(family)].close();
        Reason reason = serviceReason(ReasonKind::IcmpServiceHandleFailed, family);
        if (error != 0) reason.withSystemError(windowsError(error));
        return reason;
    }

    static void NTAPI echoEnded(void* context, IO_STATUS_BLOCK* /*status*/, ULONG /*reserved*/) {
        auto* echo = static_cast<Echo*>(context);
        echo->engine->ended(echo->serial);
    }

    // The service's routine for an echo, run on this thread.
    void ended(std::uint64_t serial) {
        const Clock::time_point at = Clock::now();
        const auto found = out.find(serial);
        if (found == out.end()) return;
        const std::unique_ptr<Echo> echo = std::move(found->second);
        out.erase(found);
        // Ended already as timed out, or dropped on the way out.
        if (!echo->done || stopping.load()) return;
        const ServiceReply reply = readServiceReply(echo->target.family, echo->replyBuffer);
        const std::optional<ExchangeOutcome> outcome = outcomeOf(reply, echo->target);
        if (!outcome) {
            echo->done(localFailure(serviceReason(ReasonKind::IcmpServiceEchoIncomplete, echo->target.family)
                                        .withSystemError(windowsError(reply.error))));
            return;
        }
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(at - echo->sentAt).count();
        EchoCompletion completion = completionFor(*outcome, elapsedMs, echo->timeoutMs);
        if (outcome->end != ExchangeEnd::TimedOut) completion.measured = at - echo->sentAt;
        echo->done(completion);
    }

    std::optional<std::chrono::milliseconds> waitLimit() const {
        if (deadlines.empty()) return std::nullopt;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines.top().at - Clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    }

    // Waits for a submission, an echo's end (its routine runs inside the
    // wait) or `limit`.
    void waitAlertably(std::optional<std::chrono::milliseconds> limit) const {
        const DWORD milliseconds = limit ? static_cast<DWORD>(limit->count()) : INFINITE;
        if (::WaitForSingleObjectEx(wakeEvent, milliseconds, TRUE) == WAIT_FAILED) {
            // Without the event the routines still run; submissions are looked for now and then.
            ::SleepEx(10, TRUE);
        }
    }

    // Ends as timed out every echo the service has not ended well past its
    // timeout; its buffer stays out until the service lets go of it.
    void expireDeadlines() {
        const Clock::time_point now = Clock::now();
        while (!deadlines.empty() && deadlines.top().at <= now && !stopping.load()) {
            const Deadline deadline = deadlines.top();
            deadlines.pop();
            const auto found = out.find(deadline.serial);
            if (found == out.end() || !found->second->done) continue;
            Echo& echo = *found->second;
            ProbeCallback done = std::move(echo.done);
            echo.done = nullptr;
            const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - echo.sentAt).count();
            done(completionFor(ExchangeOutcome{}, elapsedMs, echo.timeoutMs));
        }
    }

    // The service writes into an echo's buffer until its routine runs, so
    // the buffers of the echoes still out are kept until their routines
    // have run, or, where the service never ends an echo, for good.
    // Cancelling should end them at once; Wine lets them run their time.
    void shutDown() {
        // Nobody is left to hear of a cancel or close that failed.
        for (IcmpServiceHandle& service : services) {
            if (service.valid()) static_cast<void>(::CancelIoEx(service.get(), nullptr));
            static_cast<void>(service.close());
        }
        Clock::time_point until = Clock::now();
        for (const auto& [serial, echo] : out) {
            until = std::max(until, echo->sentAt + std::chrono::milliseconds(echo->timeoutMs) + kServiceGrace);
        }
        while (!out.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0) break;
            ::SleepEx(static_cast<DWORD>(left.count()), TRUE);
        }
        for (auto& [serial, echo] : out) static_cast<void>(echo.release());
        out.clear();
    }
};

namespace {

// The engine thread's start: the work owns a reference to the engine.
unsigned __stdcall runThread(void* argument) {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return 0;
}

}  // namespace

// A thread of the system's own, not std::thread: the thread may outlive the
// dispatcher, and MinGW's thread library can start a new thread with a
// freed start record when a detached one ends at the same moment.
EchoDispatcher::EchoDispatcher() : engine_(std::make_shared<Engine>()) {
    if (engine_->startFailure) return;
    auto* work = new std::function<void()>([engine = engine_] { engine->run(); });
    unsigned threadId = 0;
    const auto handle = ::_beginthreadex(nullptr, 0, &runThread, work, 0, &threadId);
    if (handle == 0) {
        delete work;
        engine_->startFailure = Reason::of(ReasonKind::ProbeThreadNotStarted).withSystemError(errnoError(errno));
        return;
    }
    engine_->threadHandle = reinterpret_cast<HANDLE>(handle);
    engine_->threadId = threadId;
}

// The thread outlives the dispatcher while the service still holds echoes
// of it, but calls nobody once the destructor returns.
EchoDispatcher::~EchoDispatcher() {
    engine_->stopping = true;
    engine_->wake();
    if (!engine_->threadHandle) return;
    if (engine_->threadId != ::GetCurrentThreadId()) engine_->waitUntilQuiet();
    ::CloseHandle(engine_->threadHandle);
}

void EchoDispatcher::submit(std::vector<EchoJob> jobs) {
    if (engine_->startFailure) {
        for (EchoJob& job : jobs) job.done(localFailure(*engine_->startFailure));
        return;
    }
    engine_->submit(std::move(jobs));
}

}  // namespace quorbel
