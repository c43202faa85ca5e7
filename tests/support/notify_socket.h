#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorbel::testing {

// The datagram socket systemd would listen on ($NOTIFY_SOCKET); a path, not
// an abstract name, so that a service reaches it from its own network
// namespace.
class NotifySocket {
public:
    explicit NotifySocket(std::filesystem::path path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return bound_; }
    const std::filesystem::path& path() const { return path_; }
    // The messages read so far, oldest first.
    const std::vector<std::string>& messages() const { return messages_; }

    // The index of the first message at or after `from` that `matches`.
    std::optional<std::size_t> waitFor(std::size_t from, const std::function<bool(const std::string&)>& matches,
                                       std::chrono::milliseconds timeout);
    // How many of the messages sent so far hold `text`.
    int countHolding(const std::string& text);

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
    bool bound_ = false;
    std::vector<std::string> messages_;
};

}  // namespace quorbel::testing
