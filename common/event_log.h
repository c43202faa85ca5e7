#pragma once

#include <string>
#include <utility>

namespace quorbel {

// The syslog priorities the program uses, least urgent first: a host
// stopping or starting to answer is a notice, the trigger firing a warning,
// a shutdown requested an alert, a failure of probing or of the shutdown an
// error.
enum class LogPriority { Info, Notice, Warning, Error, Alert };

// Whether the text log files an entry as an error.
inline bool isErrorPriority(LogPriority priority) {
    return priority == LogPriority::Error || priority == LogPriority::Alert;
}

// One entry with the fields an operator filters the journal by; the text
// log keeps only the priority and the message.
struct LogEvent {
    LogEvent(LogPriority level, std::string text, std::string eventName = {}, std::string hostName = {},
             std::string hostAddress = {}, std::string methodNumber = {})
        : priority(level),
          message(std::move(text)),
          event(std::move(eventName)),
          host(std::move(hostName)),
          address(std::move(hostAddress)),
          method(std::move(methodNumber)) {}

    LogPriority priority;
    std::string message;
    std::string event;  // a fixed word, e.g. "trigger-fired"
    std::string host;
    std::string address;
    std::string method;  // the shutdown method's number, e.g. "1"
};

// Where the monitor and the shutdown sequence record what they decided and
// why, so an operator can see afterwards why the machine went down or not.
class EventLog {
public:
    virtual ~EventLog() = default;
    virtual void info(const std::string& message) = 0;
    virtual void error(const std::string& message) = 0;
    // A log without fields of its own keeps the message, as an error or not.
    virtual void record(const LogEvent& event);
};

// The system log: syslog(3), which the journal collects, on Linux; the
// Application event log, source "Quorbel", on Windows.
class SystemEventLog : public EventLog {
public:
    SystemEventLog();
    ~SystemEventLog() override;
    SystemEventLog(const SystemEventLog&) = delete;
    SystemEventLog& operator=(const SystemEventLog&) = delete;
    void info(const std::string& message) override;
    void error(const std::string& message) override;
    void record(const LogEvent& event) override;

private:
    [[maybe_unused]] void* eventSource_ = nullptr;  // Windows only: the registered event source
};

}  // namespace quorbel
