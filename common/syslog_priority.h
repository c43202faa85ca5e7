#pragma once

#include <syslog.h>

#include "common/event_log.h"

namespace quorbel {

// The syslog(3) and journal priority of an entry.
inline int syslogPriority(LogPriority priority) {
    switch (priority) {
        case LogPriority::Info: return LOG_INFO;
        case LogPriority::Notice: return LOG_NOTICE;
        case LogPriority::Warning: return LOG_WARNING;
        case LogPriority::Error: return LOG_ERR;
        case LogPriority::Alert: return LOG_ALERT;
    }
    return LOG_INFO;
}

}  // namespace quorbel
