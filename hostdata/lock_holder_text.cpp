/*
 * Writes and reads back the holder line that a data directory's lock file carries, and names that
 * lock file. describe() builds "<program> (pid N, since <local time>)", namingHolder() splits such
 * a line back into name, pid and time, and heldBy() wraps the result as a MonitoredBy refusal.
 * firstLine() cleans bytes read from the file before they reach messages.
 */
#include "hostdata/lock_holder_text.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "common/local_time.h"

namespace quorbel::lock_holder {
namespace {

std::string localTimeText(std::time_t when) {
    std::tm parts{};
    char text[32] = {};
    // A time that cannot be converted gives this fixed text instead of an empty stamp.
    if (!toLocalTime(when, parts)) return "an unknown time";
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace

std::string describe(const std::string& programName, unsigned long processId) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return programName + " (pid " + std::to_string(processId) + ", since " + localTimeText(now) + ")";
}

std::string firstLine(std::string_view bytes) {
    // With no '\n', find gives npos, and substr keeps all of `bytes`.
    std::string line(bytes.substr(0, bytes.find('\n')));
    std::replace_if(
        line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
    return line;
}

std::string runtimeLockName(const std::string& directory) {
    // 64-bit FNV-1a: short, stable across versions and systems.
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : directory) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= 1099511628211ull;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "quorbel-";
    // Sixteen hex digits, the most significant first.
    for (int shift = 60; shift >= 0; shift -= 4) text += kDigits[(hash >> shift) & 0xF];
    return text + ".lock";
}

Reason namingHolder(Reason reason, std::string holder) {
    // A line as describe() writes it is taken apart, so each face can word
    // it; any other line is shown as it is.
    static constexpr std::string_view kPid = " (pid ", kSince = ", since ";
    const std::size_t pid = holder.find(kPid);
    // " (pid " is searched from the front and ", since " only after it, so both must appear in
    // that order.
    const std::size_t since = pid == std::string::npos ? pid : holder.find(kSince, pid);
    if (since != std::string::npos && holder.ends_with(')')) {
        const std::string digits = holder.substr(pid + kPid.size(), since - pid - kPid.size());
        // At most 18 digits keeps stoll below the long long limit. For example, "mon (pid 42,
        // since T)" gives text "mon", number 42 and other "T".
        if (!digits.empty() && digits.size() <= 18 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            reason.text = holder.substr(0, pid);
            reason.number = std::stoll(digits);
            // The closing ')' is left out of `other`.
            reason.other = holder.substr(since + kSince.size(), holder.size() - since - kSince.size() - 1);
            return reason;
        }
    }
    reason.text = std::move(holder);
    return reason;
}

Status heldBy(const std::string& directory, std::string holder) {
    return Status::failure(namingHolder(Reason::at(ReasonKind::MonitoredBy, directory), std::move(holder)));
}

}  // namespace quorbel::lock_holder
