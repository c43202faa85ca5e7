/*
 * Answers ICMP and ICMPv6 echo requests after a per-address delay, on a thread of its own. The
 * constructor starts that thread and blocks on a future until prepareInside has entered the
 * namespace, checked that it really is there, and opened and filtered raw sockets; the failure
 * text comes back through the promise. answerUntilStopped then loops: ppoll waits on both sockets
 * and an eventfd, requests are read in bounded batches into a multimap keyed by due time, and
 * every reply already due is sent by sendmsg with its source pinned to the address the request was
 * sent to. stop writes the eventfd and joins.
 */
#include "tests/support/delayed_echo_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <netinet/icmp6.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

#include "monitor/icmp_packet.h"

namespace quorbel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An IPv4 header without options: the header length field counts 32-bit words, and its least legal
// value, 5, gives 20 bytes.
constexpr std::size_t kMinimumIpv4HeaderSize = 20;
// The IPv4 protocol number for ICMP, compared with header byte 9.
constexpr std::uint8_t kIcmpProtocol = 1;
// Large enough for any IPv4 datagram, whose total length field is 16 bits.
constexpr std::size_t kReceiveBufferSize = 65536;
// Bounds the reading per wake-up so replies fall due on time under a flood.
constexpr int kDatagramsPerWakeUp = 64;
// Far more than any test or bench sends at once; beyond it requests are dropped.
constexpr std::size_t kMostPending = 4096;
// The only types the raw sockets are set to let through, one list per family.
constexpr std::array<std::uint8_t, 1> kWantedTypes{kIcmpEchoRequestType};
constexpr std::array<std::uint8_t, 1> kWanted6Types{kIcmp6EchoRequestType};

// An echo reply owed, of either family.
struct OwedReply {
    // family picks the socket the reply leaves by; requester is its destination, answeredAs its
    // source address and the key delayFor_ is called with.
    IpFamily family = IpFamily::V4;
    IpAddress requester;
    IpAddress answeredAs;
    // The whole ICMP message to send, header included.
    std::vector<std::uint8_t> reply;
};

// High byte first: bytes 0x05, 0xDC read as 1500.
std::uint16_t readBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

std::uint32_t readAddress(std::span<const std::uint8_t> bytes, std::size_t offset) {
    std::uint32_t address = 0;
    // memcpy keeps network byte order, which s_addr and EchoAnswer expect, and needs no alignment
    // at the offset.
    std::memcpy(&address, bytes.data() + offset, sizeof address);
    return address;
}

// A reply must come from the address asked, which a broadcast or multicast
// address cannot be.
bool isUnicast(std::uint32_t address) {
    const std::uint32_t hostOrder = ntohl(address);
    const std::uint32_t firstOctet = hostOrder >> 24;
    return hostOrder != 0 && hostOrder != 0xFFFFFFFFu && (firstOctet < 224 || firstOctet > 239);
}

struct NamespaceIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const NamespaceIdentity&, const NamespaceIdentity&) = default;
};

// Two namespace files name the same namespace when they are the same inode.
std::optional<NamespaceIdentity> namespaceIdentity(const std::string& path) {
    struct stat status {};
    // prepareInside refuses to start when this yields nothing for its own or the wanted namespace.
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return NamespaceIdentity{status.st_dev, status.st_ino};
}

// Sends the reply from the address the request was sent to, whatever
// address the routing table would pick for the requester.
int sendAnswer(int socket, const OwedReply& owed) {
    sockaddr_storage destination{};
    socklen_t destinationLength = 0;
    // Sized for in6_pktinfo, the larger of the two packet-info structures, so either family fits.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo))] = {};
    msghdr message{};
    iovec data{const_cast<std::uint8_t*>(owed.reply.data()), owed.reply.size()};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // The single control header carries IP_PKTINFO or IPV6_PKTINFO, whose address field sets the
    // reply's source.
    cmsghdr* header = reinterpret_cast<cmsghdr*>(control);
    if (owed.family == IpFamily::V4) {
        sockaddr_in ipv4{};
        ipv4.sin_family = AF_INET;
        ipv4.sin_addr.s_addr = owed.requester.ipv4Value();
        std::memcpy(&destination, &ipv4, sizeof ipv4);
        destinationLength = sizeof ipv4;
        header->cmsg_level = IPPROTO_IP;
        header->cmsg_type = IP_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo source{};
        // ipi_spec_dst chooses the local source address; ipi_ifindex stays 0, leaving the
        // interface to routing.
        source.ipi_spec_dst.s_addr = owed.answeredAs.ipv4Value();
        std::memcpy(CMSG_DATA(header), &source, sizeof source);
        message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
    } else {
        sockaddr_in6 ipv6{};
        ipv6.sin6_family = AF_INET6;
        std::memcpy(&ipv6.sin6_addr, owed.requester.bytes.data(), 16);
        std::memcpy(&destination, &ipv6, sizeof ipv6);
        destinationLength = sizeof ipv6;
        header->cmsg_level = IPPROTO_IPV6;
        header->cmsg_type = IPV6_PKTINFO;
        header->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
        in6_pktinfo source{};
        std::memcpy(&source.ipi6_addr, owed.answeredAs.bytes.data(), 16);
        std::memcpy(CMSG_DATA(header), &source, sizeof source);
        message.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
    }
    message.msg_name = &destination;
    message.msg_namelen = destinationLength;
    while (true) {
        if (::sendmsg(socket, &message, 0) >= 0) return 0;
        // Returns 0 on success or the errno; only EINTR retries, and answerUntilStopped counts
        // only the zeros.
        if (errno != EINTR) return errno;
    }
}

// The reply to an ICMPv6 message read from a raw socket, when it is an echo
// request; the kernel fills in the checksum.
std::optional<OwedReply> answerForEcho6Request(std::span<const std::uint8_t> message, const sockaddr_in6& source,
                                               const in6_addr& destination) {
    // Too short, not an echo request, or a nonzero code yields nothing.
    if (message.size() < kIcmpHeaderSize || message[0] != kIcmp6EchoRequestType || message[1] != 0) return std::nullopt;
    // Requests sent to a multicast group get no reply, so a reply's source is never a group
    // address.
    if (IN6_IS_ADDR_MULTICAST(&destination)) return std::nullopt;
    OwedReply owed;
    owed.family = IpFamily::V6;
    owed.requester = IpAddress::ipv6(std::span<const std::uint8_t, 16>(source.sin6_addr.s6_addr, 16));
    owed.answeredAs = IpAddress::ipv6(std::span<const std::uint8_t, 16>(destination.s6_addr, 16));
    owed.reply.assign(message.begin(), message.end());
    // Turned into a reply with the checksum zeroed; identifier, sequence and payload stay as they
    // came.
    owed.reply[0] = kIcmp6EchoReplyType;
    owed.reply[2] = 0;
    owed.reply[3] = 0;
    return owed;
}

// One ICMPv6 message with the address it was sent to, without blocking.
std::optional<OwedReply> receiveEcho6Request(int socket, std::span<std::uint8_t> buffer, bool& more) {
    sockaddr_in6 source{};
    iovec data{buffer.data(), buffer.size()};
    // The extra 64 bytes leave room for other control messages beside the packet info.
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in6_pktinfo)) + 64] = {};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof source;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_DONTWAIT: an empty queue fails with EAGAIN instead of blocking.
    const ssize_t length = ::recvmsg(socket, &message, MSG_DONTWAIT);
    // more stays true after a message or an EINTR, so the caller keeps reading; EAGAIN or any
    // other error stops it.
    more = length >= 0 || errno == EINTR;
    if (length < 0) return std::nullopt;
    // Without IPV6_PKTINFO the destination is unknown and the message is dropped.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != IPPROTO_IPV6 || header->cmsg_type != IPV6_PKTINFO) continue;
        in6_pktinfo destination{};
        std::memcpy(&destination, CMSG_DATA(header), sizeof destination);
        return answerForEcho6Request(std::span(buffer).first(static_cast<std::size_t>(length)), source,
                                     destination.ipi6_addr);
    }
    return std::nullopt;
}

struct Wakeup {
    bool stopRequested = false;
    bool requestsArrived = false;
    int error = 0;
};

// Waits for a request, a stop, or the moment the next reply falls due.
Wakeup waitForWork(int socket, int socket6, int stopSignal, std::optional<Clock::duration> timeout) {
    // Entries 0 and 1 are the request sockets, 2 the stop eventfd.
    std::array<pollfd, 3> entries{pollfd{socket, POLLIN, 0}, pollfd{socket6, POLLIN, 0}, pollfd{stopSignal, POLLIN, 0}};
    timespec limit{};
    // With no timeout ppoll waits indefinitely; 1.5 s becomes tv_sec 1 and tv_nsec 500000000.
    if (timeout) {
        const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(*timeout).count();
        limit.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
        limit.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
    }
    const int ready = ::ppoll(entries.data(), entries.size(), timeout ? &limit : nullptr, nullptr);
    // An interrupted wait reports nothing, so the caller just loops; any other errno ends serving.
    if (ready < 0) return Wakeup{false, false, errno == EINTR ? 0 : errno};
    // Any revents counts, error and hang-up included; the caller checks the stop first.
    return Wakeup{entries[2].revents != 0, entries[0].revents != 0 || entries[1].revents != 0, 0};
}

}  // namespace

std::optional<EchoAnswer> answerForEchoRequest(std::span<const std::uint8_t> packet) {
    // Raw IPv4 sockets deliver the IP header, so the packet must hold at least one and be version
    // 4.
    if (packet.size() < kMinimumIpv4HeaderSize || (packet[0] >> 4) != 4) return std::nullopt;
    // Header length in 32-bit words: a first byte of 0x45 gives 5 × 4 = 20 bytes; values under 5
    // are refused next.
    const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    const std::size_t totalLength = readBigEndian16(packet, 2);
    // Total length must cover the header and an ICMP header and lie within what was read; an
    // 84-byte datagram with a 20-byte header leaves a 64-byte request, and bytes past total length
    // are ignored.
    if (headerSize < kMinimumIpv4HeaderSize || totalLength < headerSize + kIcmpHeaderSize ||
        totalLength > packet.size() || packet[9] != kIcmpProtocol) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> request = packet.subspan(headerSize, totalLength - headerSize);
    // Indexes 0 and 1 exist because total length left at least kIcmpHeaderSize bytes; a correct
    // checksum sums to 0, so a damaged request is dropped.
    if (request[0] != kIcmpEchoRequestType || request[1] != 0 || internetChecksum(request) != 0) return std::nullopt;

    EchoAnswer answer;
    // Source at offset 12, destination at 16, both kept in network order.
    answer.requester = readAddress(packet, 12);
    answer.answeredAs = readAddress(packet, 16);
    if (!isUnicast(answer.requester) || !isUnicast(answer.answeredAs)) return std::nullopt;
    answer.reply.assign(request.begin(), request.end());
    answer.reply[0] = kIcmpEchoReplyType;
    answer.reply[2] = 0;
    answer.reply[3] = 0;
    // The checksum is summed over the reply with its field zeroed, then stored high byte first.
    const std::uint16_t checksum = internetChecksum(answer.reply);
    answer.reply[2] = static_cast<std::uint8_t>(checksum >> 8);
    answer.reply[3] = static_cast<std::uint8_t>(checksum & 0xFF);
    return answer;
}

// Every address gets the same delay.
DelayedEchoResponder::DelayedEchoResponder(const NetworkNamespace& space, std::chrono::milliseconds delay)
    : DelayedEchoResponder(space, [delay](const IpAddress&) { return delay; }) {}

DelayedEchoResponder::DelayedEchoResponder(const NetworkNamespace& space, DelayFor delayFor)
    : delayFor_(std::move(delayFor)) {
    // Non-blocking and close-on-exec; stop writes to it and ppoll then sees it readable.
    const int signal = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (signal < 0) {
        failure_ = "cannot create an event descriptor: " + systemErrorText(errno);
        // The thread is never started, so stop and the destructor find nothing to join.
        return;
    }
    stopSignal_ = FileDescriptor(signal);
    // The thread owns the promise, so fulfilling it never touches this frame.
    std::promise<std::string> started;
    std::future<std::string> startup = started.get_future();
    // space is used only in prepareInside, before set_value, while this constructor still blocks
    // in get, so it need outlive only this call.
    thread_ = std::thread([this, &space, started = std::move(started)]() mutable { serve(space, std::move(started)); });
    failure_ = startup.get();
    // On failure serve has already returned; joining here leaves thread_ unjoinable for stop.
    if (!failure_.empty()) thread_.join();
}

DelayedEchoResponder::~DelayedEchoResponder() { stop(); }

void DelayedEchoResponder::stop() {
    // Not joinable after a failed start or an earlier stop, so stop may be called more than once.
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    // An eventfd write of 1 cannot block or fail short of overflow.
    [[maybe_unused]] const ssize_t written = ::write(stopSignal_.get(), &one, sizeof one);
    thread_.join();
}

void DelayedEchoResponder::serve(const NetworkNamespace& space, std::promise<std::string> started) {
    std::string failure = prepareInside(space);
    const bool ready = failure.empty();
    // Set before serving, so the constructor returns as soon as the sockets are ready; failure_ is
    // written only by the constructor, from this value.
    started.set_value(std::move(failure));
    if (ready) answerUntilStopped();
}

std::string DelayedEchoResponder::prepareInside(const NetworkNamespace& space) {
    if (!space.enterOnThisThread()) return "cannot enter network namespace " + space.name();
    // Read after entering, through /proc/thread-self, so it names this thread's namespace, not the
    // process's.
    const auto inside = namespaceIdentity("/proc/thread-self/ns/net");
    const auto wanted = namespaceIdentity("/var/run/netns/" + space.name());
    // Where init's namespace can be seen (not always, in a container), it is
    // the machine's own network and never the test's.
    const auto machine = namespaceIdentity("/proc/1/ns/net");
    // Refuses when either identity is unknown, when they differ, or when the thread is in init's
    // namespace; an unknown init namespace alone does not refuse.
    if (!inside || !wanted || *inside != *wanted || inside == machine) {
        return "refusing to answer echoes: this thread is not inside network namespace " + space.name();
    }
    SocketOpening opening = openIcmpSocket(IcmpSocketKind::Raw);
    if (!opening.socket.valid()) return "cannot open a raw ICMP socket: " + systemErrorText(opening.error);
    if (const int error = blockIcmpTypesExcept(opening.socket.get(), kWantedTypes)) {
        return "cannot filter the raw ICMP socket: " + systemErrorText(error);
    }
    // A burst of hundreds of requests must not overflow its queue.
    enlargeReceiveBuffer(opening.socket.get(), 4 << 20);
    socket_ = std::move(opening.socket);
    // IPv6 where the namespace has it.
    SocketOpening opening6 = openIcmpSocket(IcmpSocketKind::Raw, IpFamily::V6);
    // Without an IPv6 socket only IPv4 is served; once one opens, failing to set its filter or
    // packet info fails the start.
    if (opening6.socket.valid()) {
        icmp6_filter filter{};
        ICMP6_FILTER_SETBLOCKALL(&filter);
        for (const std::uint8_t type : kWanted6Types) ICMP6_FILTER_SETPASS(type, &filter);
        const int enabled = 1;
        // IPV6_RECVPKTINFO makes each read carry the destination address receiveEcho6Request
        // needs.
        if (::setsockopt(opening6.socket.get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter) != 0 ||
            ::setsockopt(opening6.socket.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &enabled, sizeof enabled) != 0) {
            return "cannot prepare the raw ICMPv6 socket: " + systemErrorText(errno);
        }
        socket6_ = std::move(opening6.socket);
    }
    return {};
}

// Replies fall due by their own delays, so a later request may be answered first.
void DelayedEchoResponder::answerUntilStopped() {
    // A multimap because several replies can fall due at once; begin() is always the earliest.
    std::multimap<Clock::time_point, OwedReply> pending;
    std::vector<std::uint8_t> buffer(kReceiveBufferSize);
    const auto owe = [&](OwedReply owed) {
        // Past kMostPending a request is dropped rather than queued, so a flood cannot grow memory
        // without bound.
        if (pending.size() >= kMostPending) return;
        // The due time is fixed on arrival: a request at t with a 200 ms delay is sent at the
        // first wake-up at or after t + 200 ms.
        const Clock::time_point due = Clock::now() + delayFor_(owed.answeredAs);
        pending.emplace(due, std::move(owed));
    };
    while (true) {
        std::optional<Clock::duration> timeout;
        // Sleeps only until the earliest reply; an overdue one gives zero, so ppoll returns at
        // once, and with nothing pending it waits for requests or the stop alone.
        if (!pending.empty()) timeout = std::max(Clock::duration::zero(), pending.begin()->first - Clock::now());
        const Wakeup wakeup = waitForWork(socket_.get(), socket6_.get(), stopSignal_.get(), timeout);
        // A stop drops every pending reply, since the multimap goes with this frame.
        if (wakeup.stopRequested || wakeup.error != 0) return;
        // At most 64 reads per family per wake-up; what is left makes the next ppoll return at
        // once.
        for (int count = 0; wakeup.requestsArrived && count < kDatagramsPerWakeUp; ++count) {
            const ReceivedDatagram received = receiveDatagram(socket_.get(), buffer);
            // Any receive error ends the IPv4 batch.
            if (received.error != 0) break;
            std::optional<EchoAnswer> answer = answerForEchoRequest(std::span(buffer).first(received.length));
            if (!answer) continue;
            owe(OwedReply{IpFamily::V4, IpAddress::ipv4(answer->requester), IpAddress::ipv4(answer->answeredAs),
                          std::move(answer->reply)});
        }
        // requestsArrived does not say which socket is ready, so both are read; more starts false
        // without an IPv6 socket, and receiveEcho6Request clears it when the queue is empty.
        bool more = socket6_.valid();
        for (int count = 0; wakeup.requestsArrived && more && count < kDatagramsPerWakeUp; ++count) {
            if (std::optional<OwedReply> owed = receiveEcho6Request(socket6_.get(), buffer, more))
                owe(std::move(*owed));
        }
        // Everything due is sent earliest first; a failed send still erases its reply, and only
        // successes raise answered_.
        while (!pending.empty() && pending.begin()->first <= Clock::now()) {
            // IPv6 replies are owed only when socket6_ is valid, since only its reads produce
            // them.
            const int socket = pending.begin()->second.family == IpFamily::V4 ? socket_.get() : socket6_.get();
            if (sendAnswer(socket, pending.begin()->second) == 0) ++answered_;
            pending.erase(pending.begin());
        }
    }
}

}  // namespace quorbel::testing
