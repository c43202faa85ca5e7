#include "monitor/echo_dispatcher.h"

#include <netinet/in.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "monitor/echo_outcome.h"
#include "monitor/icmp_socket.h"

namespace quorbel {
namespace {

using Clock = std::chrono::steady_clock;

// Room for the largest IP packet, so no report is ever cut short.
constexpr std::size_t kReceiveBufferSize = 65536;
// Bounds the reading per wake-up so a flood of foreign ICMP cannot hold
// deadlines up.
constexpr int kDatagramsPerWakeUp = 256;
// Replies to a burst pile up while it is being sent (on loopback at once):
// reading between sends keeps the receive queue from overflowing where the
// buffer cannot be enlarged.
constexpr int kSendsBetweenReads = 64;
// Enough for the replies to several thousand echoes at once.
constexpr int kReceiveBufferBytes = 8 << 20;
constexpr std::size_t kSequenceCount = 65536;
// Reports that may arrive between two sends, each failing one of them.
constexpr int kSendAttemptsAfterReport = 3;
// The wait before sending again when the system had no buffer for a packet.
constexpr auto kNoBufferRetry = std::chrono::milliseconds(1);
// Without an event descriptor, how often new requests are looked for.
constexpr auto kSubmissionPollInterval = std::chrono::milliseconds(10);

constexpr std::array<std::uint8_t, 4> kRawIcmpTypesWanted{kIcmpEchoReplyType, kIcmpDestinationUnreachableType,
                                                          kIcmpTimeExceededType, kIcmpParameterProblemType};
constexpr std::array<std::uint8_t, 5> kRawIcmp6TypesWanted{kIcmp6EchoReplyType, kIcmp6DestinationUnreachableType,
                                                           kIcmp6PacketTooBigType, kIcmp6TimeExceededType,
                                                           kIcmp6ParameterProblemType};

std::size_t indexOf(IpFamily family) { return family == IpFamily::V4 ? 0 : 1; }

bool nothingQueued(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Errors that say the socket itself is unusable, as opposed to one
// destination being unreachable or a report about an earlier packet.
bool breaksSocket(int error) {
    return error == EBADF || error == ENOTSOCK || error == EPIPE || error == ESHUTDOWN || error == EFAULT;
}

bool shortOfBuffers(int error) { return error == ENOBUFS || error == ENOMEM; }

bool mayBeAnEarlierReport(int error) {
    return error != 0 && !nothingQueued(error) && !shortOfBuffers(error) && !breaksSocket(error);
}

// A raw socket sees every process's ICMP: the process id keeps our
// identifier apart from other programs', the counter from this process's
// other dispatchers.
std::uint16_t nextRawIdentifier() {
    static std::atomic<std::uint16_t> counter{0};
    const auto process = static_cast<std::uint32_t>(::getpid());
    return static_cast<std::uint16_t>(process + 7919u * counter.fetch_add(1, std::memory_order_relaxed));
}

Reason refusedSocketsReason(IpFamily family, int pingError, int rawError) {
    // Refused for want of permission only: the operator can grant it.
    const bool permission = pingError == EACCES && rawError == EPERM;
    Reason reason = Reason::of(permission ? ReasonKind::IcmpSocketsNeedPermission : ReasonKind::IcmpSocketsRefused);
    reason.other = family == IpFamily::V4 ? "ICMP" : "ICMPv6";
    reason.because(Reason::system(errnoError(pingError))).because(Reason::system(errnoError(rawError)));
    return reason;
}

// Options that only sharpen the outcome, so failures are let pass: without
// them errors look like timeouts and foreign ICMP costs more work. A raw
// socket reads error reports as the packets they are; a ping socket only
// gets them through its error queue.
void prepareSocket(int socket, IcmpSocketKind kind, IpFamily family) {
    makeNonBlocking(socket);
    enlargeReceiveBuffer(socket, kReceiveBufferBytes);
    // A reply is timed from when it came, not from when this thread got to
    // read it: on a busy machine that can be past the echo's deadline.
    enableSocketOption(socket, SOL_SOCKET, SO_TIMESTAMPNS);
    if (family == IpFamily::V4) {
        if (kind == IcmpSocketKind::Raw) {
            blockIcmpTypesExcept(socket, kRawIcmpTypesWanted);
        } else {
            enableSocketOption(socket, IPPROTO_IP, IP_RECVERR);
            enableSocketOption(socket, IPPROTO_IP, IP_RECVTTL);
        }
        return;
    }
    if (kind == IcmpSocketKind::Raw) {
        blockIcmp6TypesExcept(socket, kRawIcmp6TypesWanted);
    } else {
        enableSocketOption(socket, IPPROTO_IPV6, IPV6_RECVERR);
    }
    enableSocketOption(socket, IPPROTO_IPV6, IPV6_RECVHOPLIMIT);
}

std::uint32_t statusForError(IpFamily family, std::uint8_t type, std::uint8_t code) {
    return family == IpFamily::V4 ? statusForIcmpError(type, code) : statusForIcmp6Error(type, code);
}

bool isDeliveryError(IpFamily family, std::uint8_t type) {
    return family == IpFamily::V4 ? isDeliveryErrorType(type) : isIcmp6DeliveryErrorType(type);
}

}  // namespace

struct EchoDispatcher::Engine {
    struct PendingEcho {
        std::uint64_t serial = 0;
        IpAddress target;
        int timeoutMs = 0;
        bool resent = false;
        Clock::time_point sentAt;
        ProbeCallback done;
    };

    struct Outgoing {
        EchoJob job;
        bool resent = false;  // already sent once, on a socket that failed
    };

    struct Deadline {
        Clock::time_point at;
        std::uint64_t serial = 0;
        IpFamily family = IpFamily::V4;
        std::uint16_t sequence = 0;
        bool operator>(const Deadline& other) const { return at > other.at; }
    };

    struct Channel {
        IpFamily family = IpFamily::V4;
        FileDescriptor socket;
        IcmpSocketKind kind = IcmpSocketKind::Ping;
        std::uint16_t identifier = 0;  // ours, on a raw socket
        std::uint16_t nextSequence = 0;
        std::unordered_map<std::uint16_t, PendingEcho> pending;  // by sequence
        bool broken = false;
        bool waitingToSend = false;  // its send buffer was full
        // Everything queued on the socket before this time has been read: a
        // reply to an echo whose deadline is later may still be waiting.
        Clock::time_point readThrough{};
    };

    Engine() {
        channels[0].family = IpFamily::V4;
        channels[1].family = IpFamily::V6;
        const int signal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (signal >= 0) wakeSignal = FileDescriptor(signal);
    }

    // Shared with the callers' threads.
    std::mutex mutex;
    std::vector<EchoJob> submitted;
    bool wakePending = false;
    std::atomic<bool> stopping{false};
    std::optional<Reason> startFailure;
    FileDescriptor wakeSignal;

    // The engine thread's own.
    std::array<Channel, 2> channels;
    std::deque<Outgoing> outgoing;
    std::priority_queue<Deadline, std::vector<Deadline>, std::greater<>> deadlines;
    std::optional<Clock::time_point> sendRetryAt;
    std::uint64_t lastSerial = 0;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kReceiveBufferSize);

    void submit(std::vector<EchoJob> jobs) {
        bool wake = false;
        {
            std::lock_guard lock(mutex);
            if (submitted.empty()) {
                submitted = std::move(jobs);
            } else {
                for (EchoJob& job : jobs) submitted.push_back(std::move(job));
            }
            wake = !wakePending;
            wakePending = true;
        }
        if (wake) signalWake();
    }

    void signalWake() const {
        if (!wakeSignal.valid()) return;
        const std::uint64_t one = 1;
        // An eventfd write of 1 cannot block or fail short of overflow.
        [[maybe_unused]] const ssize_t written = ::write(wakeSignal.get(), &one, sizeof one);
    }

    void run() {
        while (!stopping.load()) {
            takeSubmitted();
            sendOutgoing();
            if (stopping.load()) return;
            waitAndRead();
            expireDeadlines();
        }
    }

    void takeSubmitted() {
        std::vector<EchoJob> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(submitted);
            wakePending = false;
        }
        for (EchoJob& job : taken) outgoing.push_back(Outgoing{std::move(job), false});
    }

    // Sends everything waiting, in one burst, until the system runs short
    // of buffers.
    void sendOutgoing() {
        if (sendRetryAt && Clock::now() < *sendRetryAt) return;
        sendRetryAt.reset();
        std::array<std::optional<Reason>, 2> refusals;
        int sinceRead = 0;
        while (!outgoing.empty() && !stopping.load()) {
            Channel& channel = channels[indexOf(outgoing.front().job.target.family)];
            if (channel.waitingToSend) return;
            if (!channel.socket.valid()) {
                std::optional<Reason>& refusal = refusals[indexOf(channel.family)];
                if (!refusal) refusal = open(channel);
                if (!channel.socket.valid()) {
                    failFront(*refusal);
                    continue;
                }
            }
            if (channel.pending.size() >= kSequenceCount) {
                failFront(Reason::of(ReasonKind::SequenceNumbersTaken));
                continue;
            }
            if (!sendFront(channel)) return;
            if (++sinceRead >= kSendsBetweenReads) {
                sinceRead = 0;
                readChannel(channel);
                if (channel.broken) recover(channel);
            }
        }
    }

    // Opens the channel's socket; why not, when it cannot.
    std::optional<Reason> open(Channel& channel) {
        SocketOpening ping = openIcmpSocket(IcmpSocketKind::Ping, channel.family);
        SocketOpening raw;
        if (!ping.socket.valid()) raw = openIcmpSocket(IcmpSocketKind::Raw, channel.family);
        if (!ping.socket.valid() && !raw.socket.valid()) {
            return refusedSocketsReason(channel.family, ping.error, raw.error);
        }
        channel.kind = ping.socket.valid() ? IcmpSocketKind::Ping : IcmpSocketKind::Raw;
        channel.socket = ping.socket.valid() ? std::move(ping.socket) : std::move(raw.socket);
        channel.identifier = channel.kind == IcmpSocketKind::Raw ? nextRawIdentifier() : 0;
        channel.broken = false;
        channel.waitingToSend = false;
        prepareSocket(channel.socket.get(), channel.kind, channel.family);
        return std::nullopt;
    }

    void failFront(const Reason& reason) {
        ProbeCallback done = std::move(outgoing.front().job.done);
        outgoing.pop_front();
        done(localFailure(reason));
    }

    // A sequence number no echo still out uses. Moving on from the last one
    // given keeps a late reply from meeting a new echo of the same number
    // until the whole range has been used.
    std::uint16_t allocateSequence(Channel& channel) {
        while (channel.pending.count(channel.nextSequence)) ++channel.nextSequence;
        return channel.nextSequence++;
    }

    // False when the front job must wait for buffers.
    bool sendFront(Channel& channel) {
        Outgoing& next = outgoing.front();
        const std::uint16_t sequence = allocateSequence(channel);
        const EchoTag tag{channel.identifier, sequence};
        const auto request = channel.family == IpFamily::V4 ? buildEchoRequest(tag) : buildEcho6Request(tag);
        Clock::time_point sentAt = Clock::now();
        int error = sendDatagram(channel.socket.get(), request, next.job.target);
        // A ping socket keeps the errno of the last error report it got and
        // fails the next send with it: that errno is about an earlier echo
        // (its report waits in the error queue), and sending again tells.
        for (int attempt = 0;
             attempt < kSendAttemptsAfterReport && channel.kind == IcmpSocketKind::Ping && mayBeAnEarlierReport(error);
             ++attempt) {
            sentAt = Clock::now();
            error = sendDatagram(channel.socket.get(), request, next.job.target);
        }
        if (error == 0) {
            const std::uint64_t serial = ++lastSerial;
            deadlines.push(
                Deadline{sentAt + std::chrono::milliseconds(next.job.timeoutMs), serial, channel.family, sequence});
            channel.pending.emplace(sequence, PendingEcho{serial, next.job.target, next.job.timeoutMs, next.resent,
                                                          sentAt, std::move(next.job.done)});
            outgoing.pop_front();
            return true;
        }
        if (nothingQueued(error)) {
            channel.waitingToSend = true;
            return false;
        }
        if (shortOfBuffers(error)) {
            sendRetryAt = Clock::now() + kNoBufferRetry;
            return false;
        }
        if (breaksSocket(error)) {
            Outgoing failed = std::move(next);
            outgoing.pop_front();
            if (failed.resent) {
                failed.job.done(localFailure(Reason::of(ReasonKind::IcmpSocketFailedTwice)));
            } else {
                failed.resent = true;
                outgoing.push_front(std::move(failed));
            }
            recover(channel);
            return true;
        }
        // This destination cannot be sent to (no route, not allowed): a miss, as an unreachable report would be.
        ProbeCallback done = std::move(next.job.done);
        const int timeoutMs = next.job.timeoutMs;
        outgoing.pop_front();
        done(completionFor(ExchangeOutcome{ExchangeEnd::SocketError, statusForSocketError(error), 0, 0}, 0, timeoutMs));
        return true;
    }

    // The socket failed under its echoes: they are this machine's trouble,
    // not their hosts', so each is sent again once on a new socket, with a
    // full wait of its own. An echo whose second socket fails too ends as
    // a local failure, which counts for nobody.
    void recover(Channel& channel) {
        channel.socket.close();
        channel.broken = false;
        channel.waitingToSend = false;
        std::unordered_map<std::uint16_t, PendingEcho> orphans;
        orphans.swap(channel.pending);
        for (auto& [sequence, echo] : orphans) {
            if (echo.resent) {
                echo.done(localFailure(Reason::of(ReasonKind::IcmpSocketFailedTwice)));
            } else {
                outgoing.push_front(Outgoing{EchoJob{echo.target, echo.timeoutMs, std::move(echo.done)}, true});
            }
        }
    }

    std::optional<std::chrono::nanoseconds> waitLimit() const {
        std::optional<Clock::time_point> until;
        if (!deadlines.empty()) until = deadlines.top().at;
        if (sendRetryAt && (!until || *sendRetryAt < *until)) until = sendRetryAt;
        if (!wakeSignal.valid()) {
            const Clock::time_point look = Clock::now() + kSubmissionPollInterval;
            if (!until || look < *until) until = look;
        }
        if (!until) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::nanoseconds>(*until - Clock::now());
    }

    void waitAndRead() {
        std::array<pollfd, 3> entries{pollfd{wakeSignal.get(), POLLIN, 0}, pollfd{-1, 0, 0}, pollfd{-1, 0, 0}};
        for (std::size_t index = 0; index < channels.size(); ++index) {
            const Channel& channel = channels[index];
            if (!channel.socket.valid()) continue;
            const short wanted = static_cast<short>(POLLIN | (channel.waitingToSend ? POLLOUT : 0));
            entries[index + 1] = pollfd{channel.socket.get(), wanted, 0};
        }
        const Clock::time_point polledFrom = Clock::now();
        const PollResult poll = waitForEvents(entries, waitLimit());
        // A socket poll did not find readable was empty at some time after polledFrom.
        for (std::size_t index = 0; index < channels.size(); ++index) {
            const bool readable = poll.error == 0 && (entries[index + 1].revents & (POLLIN | POLLERR)) != 0;
            if (!readable) channels[index].readThrough = std::max(channels[index].readThrough, polledFrom);
        }
        if (poll.error != 0 || poll.ready == 0) return;
        if (entries[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t read = ::read(wakeSignal.get(), &count, sizeof count);
        }
        for (std::size_t index = 0; index < channels.size(); ++index) {
            Channel& channel = channels[index];
            const short events = entries[index + 1].revents;
            if (events == 0 || !channel.socket.valid()) continue;
            if (events & POLLOUT) channel.waitingToSend = false;
            if (events & (POLLHUP | POLLNVAL)) channel.broken = true;
            if (events & (POLLIN | POLLERR)) readChannel(channel);
            if (channel.broken) recover(channel);
        }
    }

    void readChannel(Channel& channel) {
        if (channel.kind == IcmpSocketKind::Ping) readErrorQueue(channel);
        if (!channel.broken) readDatagrams(channel);
        if (channel.broken) channel.readThrough = Clock::now();
    }

    // Error reports about our echoes on a ping socket (IP_RECVERR,
    // IPV6_RECVERR): the failed request names the echo.
    void readErrorQueue(Channel& channel) {
        for (int count = 0; count < kDatagramsPerWakeUp; ++count) {
            const QueuedError queued = receiveQueuedError(channel.socket.get(), buffer);
            if (nothingQueued(queued.error)) return;
            if (queued.error != 0) {
                channel.broken = breaksSocket(queued.error);
                return;
            }
            // A local report does not say which echo it is about; that echo times out.
            if (queued.origin != QueuedErrorOrigin::Icmp || !isDeliveryError(channel.family, queued.type)) continue;
            const std::optional<EchoTag> tag = echoRequestTag(std::span(buffer).first(queued.length), channel.family);
            if (!tag) continue;
            const auto found = channel.pending.find(tag->sequence);
            if (found == channel.pending.end() || found->second.target != queued.destination) continue;
            const ExchangeOutcome outcome{ExchangeEnd::IcmpError,
                                          statusForError(channel.family, queued.type, queued.code),
                                          queued.offender.ipv4Value(), 0};
            finish(channel, found, outcome, Clock::now());
        }
    }

    EchoEvidence evidenceIn(const Channel& channel, std::span<const std::uint8_t> bytes,
                            const IpAddress& source) const {
        if (channel.family == IpFamily::V6) return readIcmp6Message(bytes, source);
        if (channel.kind == IcmpSocketKind::Raw) return readRawIpv4Packet(bytes);
        return readPingIpv4Message(bytes, source.ipv4Value());
    }

    void readDatagrams(Channel& channel) {
        for (int count = 0; count < kDatagramsPerWakeUp; ++count) {
            const Clock::time_point askedAt = Clock::now();
            const ReceivedDatagram received = receiveDatagram(channel.socket.get(), buffer);
            const Clock::time_point readAt = Clock::now();
            const auto wallReadAt = std::chrono::system_clock::now();
            if (nothingQueued(received.error)) {
                channel.readThrough = std::max(channel.readThrough, askedAt);
                return;
            }
            if (received.error != 0) {
                // Otherwise the errno of an error report, whose details wait in the error queue.
                channel.broken = breaksSocket(received.error);
                if (channel.broken) return;
                continue;
            }
            // Datagrams leave the queue in the order they came.
            channel.readThrough = std::max(channel.readThrough, queuedAt(received.receivedAt, wallReadAt, readAt));
            const EchoEvidence evidence =
                evidenceIn(channel, std::span(buffer).first(received.length), received.source);
            if (evidence.kind == ReplyKind::Unrelated) continue;
            // Other processes' echoes reach a raw socket too.
            if (channel.kind == IcmpSocketKind::Raw && evidence.tag.identifier != channel.identifier) continue;
            const auto found = channel.pending.find(evidence.tag.sequence);
            if (found == channel.pending.end() || found->second.target != evidence.target) continue;
            ExchangeOutcome outcome{ExchangeEnd::Answered, EchoSuccess, evidence.responder.ipv4Value(),
                                    received.ttl.value_or(evidence.ttl)};
            if (evidence.kind == ReplyKind::IcmpError) {
                outcome = ExchangeOutcome{ExchangeEnd::IcmpError,
                                          statusForError(channel.family, evidence.type, evidence.code),
                                          evidence.responder.ipv4Value(), 0};
            }
            finish(channel, found, outcome,
                   replyArrival(received.receivedAt, wallReadAt, readAt, found->second.sentAt));
        }
    }

    void expireDeadlines() {
        const Clock::time_point now = Clock::now();
        while (!deadlines.empty() && deadlines.top().at <= now && !stopping.load()) {
            const Deadline deadline = deadlines.top();
            Channel& channel = channels[indexOf(deadline.family)];
            const auto found = channel.pending.find(deadline.sequence);
            if (found == channel.pending.end() || found->second.serial != deadline.serial) {
                deadlines.pop();
                continue;
            }
            // Its reply may have come in time and wait unread behind more
            // datagrams than one wake-up reads: the next reading decides.
            if (deadline.at > channel.readThrough) return;
            deadlines.pop();
            finish(channel, found, ExchangeOutcome{}, now);
        }
    }

    // Ends an echo; its callback runs last, when nothing refers to the echo any more.
    void finish(Channel& channel, std::unordered_map<std::uint16_t, PendingEcho>::iterator found,
                const ExchangeOutcome& outcome, Clock::time_point at) {
        PendingEcho echo = std::move(found->second);
        channel.pending.erase(found);
        const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(at - echo.sentAt).count();
        EchoCompletion completion = completionFor(outcome, elapsedMs, echo.timeoutMs);
        if (outcome.end != ExchangeEnd::TimedOut) completion.measured = at - echo.sentAt;
        echo.done(completion);
    }
};

EchoDispatcher::EchoDispatcher() : engine_(std::make_shared<Engine>()) {
    try {
        thread_ = std::thread([engine = engine_] { engine->run(); });
    } catch (const std::system_error& error) {
        engine_->startFailure = Reason::of(ReasonKind::ProbeThreadNotStarted)
                                    .withSystemError(SystemError{error.code().value(), error.what(), false});
    }
}

EchoDispatcher::~EchoDispatcher() {
    engine_->stopping = true;
    engine_->signalWake();
    if (!thread_.joinable()) return;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void EchoDispatcher::submit(std::vector<EchoJob> jobs) {
    if (engine_->startFailure) {
        for (EchoJob& job : jobs) job.done(localFailure(*engine_->startFailure));
        return;
    }
    engine_->submit(std::move(jobs));
}

}  // namespace quorbel
