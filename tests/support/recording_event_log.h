#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "common/event_log.h"

namespace quorbel::testing {

// Keeps every entry, for tests to read; safe from several threads. An
// entry with a priority or fields is kept whole as well (events()).
class RecordingEventLog : public EventLog {
public:
    enum class Level { Info, Error };
    struct Entry {
        Level level;
        std::string message;
    };

    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Whether some entry of `level` contains `text`.
    bool contains(Level level, const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (const Entry& entry : entries_)
            if (entry.level == level && entry.message.find(text) != std::string::npos) return true;
        return false;
    }

    // Every entry recorded with its priority and fields, oldest first.
    std::vector<LogEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        events_.clear();
    }

    void info(const std::string& message) override { add(Level::Info, message); }
    void error(const std::string& message) override { add(Level::Error, message); }
    void record(const LogEvent& event) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        EventLog::record(event);
    }

private:
    void add(Level level, const std::string& message) {
        std::lock_guard lock(mutex_);
        entries_.push_back({level, message});
    }

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<LogEvent> events_;
};

}  // namespace quorbel::testing
