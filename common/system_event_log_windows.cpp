#include <windows.h>

#include "common/event_log.h"
#include "common/wide_text.h"

namespace quorbel {
namespace {

void report(void* source, WORD type, const std::string& message) {
    if (source == nullptr) return;
    const std::wstring text = toWide(message);
    const wchar_t* strings[] = {text.c_str()};
    ::ReportEventW(static_cast<HANDLE>(source), type, 0, 0, nullptr, 1, 0, strings, nullptr);
}

}  // namespace

// Without a registered message file the viewer shows the text as the
// event's only insertion string, which is all it needs.
SystemEventLog::SystemEventLog() : eventSource_(::RegisterEventSourceW(nullptr, L"Quorbel")) {}

SystemEventLog::~SystemEventLog() {
    if (eventSource_ != nullptr) ::DeregisterEventSource(static_cast<HANDLE>(eventSource_));
}

void SystemEventLog::info(const std::string& message) { report(eventSource_, EVENTLOG_INFORMATION_TYPE, message); }

void SystemEventLog::error(const std::string& message) { report(eventSource_, EVENTLOG_ERROR_TYPE, message); }

// The event log has three levels: a warning stays one, an alert is an error.
void SystemEventLog::record(const LogEvent& event) {
    WORD type = EVENTLOG_INFORMATION_TYPE;
    if (event.priority == LogPriority::Warning) type = EVENTLOG_WARNING_TYPE;
    if (isErrorPriority(event.priority)) type = EVENTLOG_ERROR_TYPE;
    report(eventSource_, type, event.message);
}

}  // namespace quorbel
