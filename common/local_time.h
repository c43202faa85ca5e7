#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace quorbel {

// The local broken-down time of `when`, safe from any thread; false (and
// `local` left as it was) when the system cannot convert it.
inline bool toLocalTime(std::time_t when, std::tm& local) {
#ifdef _WIN32
    return ::localtime_s(&local, &when) == 0;
#else
    return ::localtime_r(&when, &local) != nullptr;
#endif
}

inline bool toLocalTime(std::chrono::system_clock::time_point when, std::tm& local) {
    return toLocalTime(std::chrono::system_clock::to_time_t(when), local);
}

// "HH:MM:SS" in local time, as the journal's own stamps read; "?" when the
// system cannot convert it.
inline std::string clockText(std::chrono::system_clock::time_point when) {
    std::tm local{};
    if (!toLocalTime(when, local)) return "?";
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace quorbel
