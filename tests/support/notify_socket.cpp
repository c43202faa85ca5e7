/*
 * Binds a datagram socket at a filesystem path and keeps every message read from it in messages_,
 * oldest first. waitFor blocks in poll until a matching message arrives or time runs out.
 * countHolding drains only what is already queued, without blocking. Messages are only ever
 * appended, so an index stays valid and a caller can pass an earlier result back as `from`.
 */
#include "tests/support/notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace quorbel::testing {

NotifySocket::NotifySocket(std::filesystem::path path) : path_(std::move(path)) {
    descriptor_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path is cut to fit sun_path, and the value-initialised address leaves the last byte
    // zero.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    // If socket failed, descriptor_ is negative, bind is skipped and bound_ is false.
    bound_ = descriptor_ >= 0 && ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

NotifySocket::~NotifySocket() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<std::size_t> NotifySocket::waitFor(std::size_t from,
                                                 const std::function<bool(const std::string&)>& matches,
                                                 std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (std::size_t index = from; index < messages_.size(); ++index)
            if (matches(messages_[index])) return index;
        // Messages already scanned are not checked again on the next round.
        from = std::max(from, messages_.size());
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The time left is recomputed every round, so a stream of non-matching messages cannot
        // stretch the wait past the deadline.
        if (left.count() <= 0) return std::nullopt;
        pollfd entry{descriptor_, POLLIN, 0};
        // A timeout or failed poll goes back to the top, where the deadline check ends the loop.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        // Each recv takes one whole datagram of up to 4096 bytes.
        const ssize_t count = ::recv(descriptor_, buffer, sizeof buffer, 0);
        if (count > 0) messages_.emplace_back(buffer, static_cast<std::size_t>(count));
    }
}

int NotifySocket::countHolding(const std::string& text) {
    // A sender's message is in the socket once its send returned: what is
    // waiting now is everything sent so far.
    char buffer[4096];
    for (;;) {
        // MSG_DONTWAIT returns at once when the queue is empty, which ends the drain.
        const ssize_t count = ::recv(descriptor_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count <= 0) break;
        messages_.emplace_back(buffer, static_cast<std::size_t>(count));
    }
    return static_cast<int>(std::count_if(messages_.begin(), messages_.end(), [&text](const std::string& message) {
        return message.find(text) != std::string::npos;
    }));
}

}  // namespace quorbel::testing
