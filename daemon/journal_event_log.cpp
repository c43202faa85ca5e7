/*
 * Sends each log event to the systemd journal as one native entry with separate fields, and copies
 * it to standard error when that is not the journal stream. record builds the fields with
 * journalFields and passes them to sd_journal_sendv. Then, only with the copy on, it writes the
 * message under a mutex, with an "error: " prefix for error priorities. errorBeforeExit writes to
 * the stream alone when the copy is off. standardErrorCopyForThisProcess decides the copy by
 * comparing $JOURNAL_STREAM with standard error's device and inode.
 */
#include "daemon/journal_event_log.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

// Keeps sd_journal_send from recording this file and line with each entry.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include "common/syslog_priority.h"

namespace quorbel {
namespace {

// MESSAGE, PRIORITY and SYSLOG_IDENTIFIER are always sent; an empty optional value is left out
// rather than sent as a bare "QUORBEL_HOST=".
std::vector<std::string> journalFields(const LogEvent& event, const std::string& identifier) {
    std::vector<std::string> fields{
        "MESSAGE=" + event.message,
        "PRIORITY=" + std::to_string(syslogPriority(event.priority)),
        "SYSLOG_IDENTIFIER=" + identifier,
    };
    // The pointers refer into event, which outlives the loop; the fields follow this array's order
    // in the entry.
    const std::pair<const char*, const std::string*> optional[] = {
        {"QUORBEL_EVENT=", &event.event},
        {"QUORBEL_HOST=", &event.host},
        {"QUORBEL_ADDRESS=", &event.address},
        {"QUORBEL_METHOD=", &event.method},
    };
    for (const auto& [name, value] : optional)
        if (!value->empty()) fields.push_back(name + *value);
    return fields;
}

// One iovec a field, so a message with a line break stays one field.
void sendToJournal(const LogEvent& event, const std::string& identifier) {
    const std::vector<std::string> fields = journalFields(event, identifier);
    std::vector<iovec> vectors;
    // Each iovec points into `fields`, which stays alive until sd_journal_sendv returns;
    // const_cast is needed only because iovec's base is not const.
    for (const std::string& field : fields) vectors.push_back({const_cast<char*>(field.data()), field.size()});
    // A machine without a journal loses nothing the operator could read anyway.
    ::sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
}

}  // namespace

JournalEventLog::JournalEventLog(StandardErrorCopy copy, std::string identifier)
    : copy_(copy), identifier_(std::move(identifier)) {}

JournalEventLog::~JournalEventLog() = default;

void JournalEventLog::info(const std::string& message) { record({LogPriority::Info, message}); }

void JournalEventLog::error(const std::string& message) { record({LogPriority::Error, message}); }

void JournalEventLog::record(const LogEvent& event) {
    sendToJournal(event, identifier_);
    if (copy_ == StandardErrorCopy::Off) return;
    // An Error event "disk full" gives "error: disk full\n", an Info one just the message; the
    // priority number itself is not written here.
    const std::string line = std::string(isErrorPriority(event.priority) ? "error: " : "") + event.message + "\n";
    // Several threads log at once; the lock keeps one line from being cut into another.
    std::lock_guard lock(standardErrorMutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void JournalEventLog::errorBeforeExit(const std::string& message) {
    if (copy_ == StandardErrorCopy::On) {
        // Started by hand: an ordinary error, a journal entry plus its copy on standard error.
        error(message);
        return;
    }
    // The journal reads "<3>" as priority error (sd-daemon(3)).
    const std::string line = "<3>" + message + "\n";
    std::lock_guard lock(standardErrorMutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

StandardErrorCopy standardErrorCopyForThisProcess() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    struct stat status {};
    // With no JOURNAL_STREAM, or a standard error that cannot be examined, the process counts as
    // started by hand and the copy stays on.
    if (!stream || ::fstat(STDERR_FILENO, &status) != 0) return StandardErrorCopy::On;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    // A value not in "device:inode" form also leaves the copy on.
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return StandardErrorCopy::On;
    // Both numbers must match: the same device with another inode is another file.
    const bool isJournal = device == status.st_dev && inode == status.st_ino;
    return isJournal ? StandardErrorCopy::Off : StandardErrorCopy::On;
}

}  // namespace quorbel
