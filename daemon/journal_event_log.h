#pragma once

#include <mutex>
#include <string>

#include "common/event_log.h"

namespace quorbel {

// Whether each entry is also written to standard error.
enum class StandardErrorCopy { Off, On };

// The identifier of the service's own entries (`journalctl -t quorbeld`).
inline constexpr const char* kServiceLogIdentifier = "quorbeld";
// That of `quorbelctl simulate`: a test is never taken for the service's fire.
inline constexpr const char* kSimulateLogIdentifier = "quorbelctl-simulate";

// The systemd journal, with the fields an operator filters by
// (SYSLOG_IDENTIFIER, QUORBEL_EVENT, QUORBEL_HOST, QUORBEL_ADDRESS,
// QUORBEL_METHOD). When the service is started by hand its standard error
// is no journal stream, and every entry is written there too. On Windows:
// the Application event log, source the identifier, the fields as lines
// "QUORBEL_EVENT=trigger-fired" after the message.
class JournalEventLog : public EventLog {
public:
    explicit JournalEventLog(StandardErrorCopy copy, std::string identifier = kServiceLogIdentifier);
    ~JournalEventLog() override;
    JournalEventLog(const JournalEventLog&) = delete;
    JournalEventLog& operator=(const JournalEventLog&) = delete;

    void info(const std::string& message) override;
    void error(const std::string& message) override;
    void record(const LogEvent& event) override;
    // An error the process ends on. journald gives a native entry its unit
    // by looking the sender up in /proc, which a process that has just
    // exited is no longer in; a line on the journal stream systemd opened
    // for the unit is always the unit's. So when standard error is that
    // stream the error goes there alone, priority included; started by hand
    // it is logged as any error.
    void errorBeforeExit(const std::string& message);

private:
    StandardErrorCopy copy_;
    std::string identifier_;
    std::mutex standardErrorMutex_;
    [[maybe_unused]] void* eventSource_ = nullptr;  // Windows only: the registered event source
};

// On when standard error is not the journal stream systemd passed in
// $JOURNAL_STREAM ("device:inode").
StandardErrorCopy standardErrorCopyForThisProcess();

}  // namespace quorbel
