#include "hostdata/lock_holder_text.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "common/local_time.h"

namespace quorbel::lock_holder {
namespace {

std::string localTimeText(std::time_t when) {
    std::tm parts{};
    char text[32] = {};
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
    std::string line(bytes.substr(0, bytes.find('\n')));
    std::replace_if(
        line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, '?');
    return line;
}

Status heldBy(const std::string& directory, std::string holder) {
    if (holder.empty()) holder = "another program (its lock file does not say which)";
    return Status::failure("\"" + directory + "\" is monitored by " + holder);
}

}  // namespace quorbel::lock_holder
