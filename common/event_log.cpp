/*
 * Sends each event's message to error or info, depending on its priority.
 */
#include "common/event_log.h"

namespace quorbel {

void EventLog::record(const LogEvent& event) {
    if (isErrorPriority(event.priority))
        error(event.message);
    else
        info(event.message);
}

}  // namespace quorbel
