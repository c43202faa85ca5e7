#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include "common/event_log.h"

namespace quorbel {

// The metrics file a textfile collector reads, replaced whole each time so
// that a scrape never sees half of it. Its temporary name does not end in
// ".prom", which the collector skips. A failure never stops monitoring:
// it is logged once, and again when the file is written after all.
class MetricsFile {
public:
    explicit MetricsFile(EventLog& log) : log_(log) {}

    // Empty, or why the file could not be written.
    std::string write(const std::filesystem::path& path, const std::string& text);
    // None asked for any more: a problem with the last one is gone with it.
    void off();

private:
    EventLog& log_;
    std::mutex mutex_;
    std::string problem_;
};

}  // namespace quorbel
