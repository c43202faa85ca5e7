#pragma once

#include <chrono>
#include <ctime>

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

}  // namespace quorbel
