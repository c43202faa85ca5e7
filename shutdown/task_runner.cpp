/*
 * Turns a task's result into the single log line describeTaskResult() returns, choosing the
 * wording by the result's kind and reading `code` or `reason` as that kind defines them.
 */
#include "shutdown/task_runner.h"

#include "common/system_error.h"

#include <cstring>

namespace quorbel {
namespace {

std::string signalName(int signal) {
#ifdef _WIN32
    // Windows ends no process by a signal; the number is all there is.
    return "signal " + std::to_string(signal);
#else
    // glibc's sigabbrev_np gives the name without its SIG prefix, or null for an unknown number;
    // e.g. 9 becomes "SIGKILL", an unknown number "signal 99".
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
#endif
}

}  // namespace

std::string describeTaskResult(const TaskResult& result) {
    switch (result.kind) {
        case TaskResult::Kind::Exited: return "exited with status " + std::to_string(result.code);
        case TaskResult::Kind::KilledBySignal: return "was killed by " + signalName(result.code);
        case TaskResult::Kind::NotStarted: return "could not be started: " + result.reason.english();
        case TaskResult::Kind::Refused: return "was refused: " + result.reason.english();
        case TaskResult::Kind::WaitFailed:
            return "was started but its end could not be observed: " + result.reason.english();
        case TaskResult::Kind::TimedOut:
            // Here `code` is the time limit in seconds, e.g. 600 reads "is still running after 600
            // s; left running".
            return "is still running after " + std::to_string(result.code) + " s; left running";
        case TaskResult::Kind::Ended: return "was killed: " + result.reason.english();
    }
    // Reached only for a kind value outside the enumerators, since every enumerator returns above.
    return "ended in an unknown way";
}

}  // namespace quorbel
