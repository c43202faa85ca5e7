#include "shutdown/command_line_task_runner.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/owned_handle_windows.h"
#include "common/wide_text.h"
#include "common/windows_error.h"
#include "shutdown/command_line.h"

namespace quorbel {

// The processes left running at their time limit, by handle, until they are
// seen to have ended: Windows needs no thread to reap them.
struct CommandLineTaskRunner::LeftRunning {
    LeftRunning() = default;
    ~LeftRunning() {
        for (HANDLE process : processes) ::CloseHandle(process);
    }
    LeftRunning(const LeftRunning&) = delete;
    LeftRunning& operator=(const LeftRunning&) = delete;

    std::mutex mutex;
    std::vector<HANDLE> processes;
};

namespace {

using SteadyClock = std::chrono::steady_clock;

TaskResult notStarted(unsigned long error, const Status& reason) {
    return {TaskResult::Kind::NotStarted, static_cast<int>(error), reason.reason()};
}

TaskResult waitFailed(const char* call) {
    const DWORD error = ::GetLastError();
    return {TaskResult::Kind::WaitFailed, static_cast<int>(error),
            Reason::englishOnly(std::string(call) + ": " + windowsErrorText(error))};
}

// This program's environment block with `extra` set over it; empty when
// there is nothing to add (the child then inherits the block as it is).
std::wstring environmentWith(const std::vector<std::pair<std::string, std::string>>& extra) {
    if (extra.empty()) return {};
    std::vector<std::wstring> entries;
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring_view text(entry);
            // Names such as "=C:" (a drive's folder) start with '='.
            const std::wstring_view name = text.substr(0, text.find(L'=', 1));
            const bool replaced = std::any_of(extra.begin(), extra.end(), [name](const auto& variable) {
                const std::wstring wide = toWide(variable.first);
                return ::CompareStringOrdinal(wide.data(), static_cast<int>(wide.size()), name.data(),
                                              static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
            });
            if (!replaced) entries.emplace_back(text);
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : extra) entries.push_back(toWide(name + "=" + value));
    std::wstring joined;
    for (const std::wstring& entry : entries) joined.append(entry).push_back(L'\0');
    joined.push_back(L'\0');
    return joined;
}

// Returns 0 or the Win32 error. No handle is inherited: the task gets
// only its own standard handles. With a `job`, the task starts in it,
// so that it can be killed with whatever it starts.
DWORD startProcess(const StartCommand& command, const std::wstring& environment, HANDLE job,
                   PROCESS_INFORMATION& process) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = toWide(command.commandLine);
    DWORD flags = environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT;
    if (job) flags |= CREATE_SUSPENDED;
    void* block = environment.empty() ? nullptr : const_cast<wchar_t*>(environment.data());
    if (!::CreateProcessW(toWide(command.program).c_str(), commandLine.data(), nullptr, nullptr, FALSE, flags, block,
                          nullptr, &startup, &process))
        return ::GetLastError();
    if (job) {
        // Outside the job the task can still be killed alone: better than not at all.
        ::AssignProcessToJobObject(job, process.hProcess);
        if (::ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
            // Never to run, it would only wait out its limit.
            const DWORD error = ::GetLastError();
            ::TerminateProcess(process.hProcess, 1);
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
            return error;
        }
    }
    return ERROR_SUCCESS;
}

// Kills the task's job (or the task alone, without one) and waits for its end.
TaskResult endTask(HANDLE process, HANDLE job, std::string why) {
    if (!job || !::TerminateJobObject(job, 1)) ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, 5000);
    return {TaskResult::Kind::Ended, 1, Reason::englishOnly(std::move(why))};
}

DWORD millisecondsUntil(SteadyClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    // INFINITE is a value of its own, never a length.
    return static_cast<DWORD>(std::clamp<decltype(left)>(left, 0, INFINITE - 1));
}

TaskResult exitOf(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code)) return waitFailed("GetExitCodeProcess");
    return {TaskResult::Kind::Exited, static_cast<int>(code), {}};
}

// A task left running needs no reaping: Windows keeps no zombie once the
// handle is closed.
TaskResult waitWithin(HANDLE process, HANDLE job, const TaskWait& wait, std::chrono::milliseconds reportPeriod) {
    const auto start = SteadyClock::now();
    const auto deadline =
        wait.limit > std::chrono::seconds::zero() ? start + wait.limit : SteadyClock::time_point::max();
    auto nextReport = start + reportPeriod;
    for (;;) {
        auto wake = std::min(deadline, nextReport);
        if (wait.abandon) wake = std::min(wake, SteadyClock::now() + kAbandonCheckPeriod);
        const DWORD waited = ::WaitForSingleObject(process, millisecondsUntil(wake));
        if (waited == WAIT_OBJECT_0) return exitOf(process);
        if (waited != WAIT_TIMEOUT) return waitFailed("WaitForSingleObject");
        if (wait.abandon && *wait.abandon) return endTask(process, job, "its caller gave up waiting for it");
        const auto now = SteadyClock::now();
        if (now >= deadline && wait.endAtLimit)
            return endTask(process, job,
                           "still running after " + std::to_string(wait.limit.count()) + " s, its time limit");
        if (now >= deadline) return {TaskResult::Kind::TimedOut, static_cast<int>(wait.limit.count()), {}};
        if (now >= nextReport) {
            if (wait.stillRunning) wait.stillRunning(now - start);
            nextReport += reportPeriod;
        }
    }
}

}  // namespace

CommandLineTaskRunner::CommandLineTaskRunner(const FileTrust& trust, std::chrono::milliseconds reportPeriod,
                                             std::string role)
    : trust_(trust),
      reportPeriod_(std::max(reportPeriod, std::chrono::milliseconds(1))),
      role_(std::move(role)),
      leftRunning_(std::make_shared<LeftRunning>()) {}

bool CommandLineTaskRunner::taskLeftRunning() const {
    std::lock_guard lock(leftRunning_->mutex);
    std::vector<HANDLE>& processes = leftRunning_->processes;
    // A handle that cannot be waited on tells nothing more: it is let go.
    std::erase_if(processes, [](HANDLE process) {
        if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) return false;
        ::CloseHandle(process);
        return true;
    });
    return !processes.empty();
}

TaskResult CommandLineTaskRunner::runAndWait(const std::string& commandLine, const TaskWait& wait) {
    StartCommand command;
    if (Status resolved = resolveCommandLine(commandLine, command); !resolved)
        return notStarted(ERROR_FILE_NOT_FOUND, resolved);
    if (Status trusted = trust_.check(command.taskFile); !trusted) {
        const Status refused = taskFileDistrusted(role_, trusted);
        return {TaskResult::Kind::Refused, static_cast<int>(ERROR_ACCESS_DENIED), refused.reason()};
    }
    const OwnedHandle job(wait.endAtLimit || wait.abandon ? ::CreateJobObjectW(nullptr, nullptr) : nullptr);
    PROCESS_INFORMATION started{};
    if (const DWORD error = startProcess(command, environmentWith(wait.environment), job.get(), started))
        return notStarted(
            error,
            Status::failure(
                Reason::at(ReasonKind::CannotStartProgram, command.program).withSystemError(windowsError(error))));
    OwnedHandle process(started.hProcess);
    const OwnedHandle thread(started.hThread);
    TaskResult result = waitWithin(process.get(), job.get(), wait, reportPeriod_);
    if (result.kind == TaskResult::Kind::TimedOut) {
        std::lock_guard lock(leftRunning_->mutex);
        leftRunning_->processes.push_back(process.release());
    }
    return result;
}

}  // namespace quorbel
