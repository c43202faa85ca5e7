#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>

#include "common/wide_text.h"
#include "daemon/journal_event_log.h"

namespace quorbel {
namespace {

// The message, then the fields an operator searches the log for, named as
// the journal names them on Linux.
std::string entryText(const LogEvent& event) {
    std::string text = event.message;
    const std::pair<const char*, const std::string*> fields[] = {
        {"QUORBEL_EVENT=", &event.event},
        {"QUORBEL_HOST=", &event.host},
        {"QUORBEL_ADDRESS=", &event.address},
        {"QUORBEL_METHOD=", &event.method},
    };
    for (const auto& [name, value] : fields)
        if (!value->empty()) text += "\r\n" + std::string(name) + *value;
    return text;
}

// The event log has three levels: a notice is information, an alert an error.
WORD entryType(LogPriority priority) {
    if (isErrorPriority(priority)) return EVENTLOG_ERROR_TYPE;
    if (priority == LogPriority::Warning) return EVENTLOG_WARNING_TYPE;
    return EVENTLOG_INFORMATION_TYPE;
}

}  // namespace

// Without a registered message file the viewer shows the text as the
// event's only insertion string, which is all it needs.
JournalEventLog::JournalEventLog(StandardErrorCopy copy, std::string identifier)
    : copy_(copy),
      identifier_(std::move(identifier)),
      eventSource_(::RegisterEventSourceW(nullptr, toWide(identifier_).c_str())) {}

JournalEventLog::~JournalEventLog() {
    if (eventSource_ != nullptr) ::DeregisterEventSource(static_cast<HANDLE>(eventSource_));
}

void JournalEventLog::info(const std::string& message) { record({LogPriority::Info, message}); }

void JournalEventLog::error(const std::string& message) { record({LogPriority::Error, message}); }

void JournalEventLog::record(const LogEvent& event) {
    // A machine whose event log is full or off loses nothing the operator
    // could read anyway.
    if (eventSource_ != nullptr) {
        const std::wstring text = toWide(entryText(event));
        const wchar_t* strings[] = {text.c_str()};
        ::ReportEventW(static_cast<HANDLE>(eventSource_), entryType(event.priority), 0, 0, nullptr, 1, 0, strings,
                       nullptr);
    }
    if (copy_ == StandardErrorCopy::Off) return;
    const std::string line = std::string(isErrorPriority(event.priority) ? "error: " : "") + event.message + "\n";
    std::lock_guard lock(standardErrorMutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void JournalEventLog::errorBeforeExit(const std::string& message) { error(message); }

// A service has no console: its standard error leads nowhere.
StandardErrorCopy standardErrorCopyForThisProcess() {
    const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE ? StandardErrorCopy::Off : StandardErrorCopy::On;
}

}  // namespace quorbel
