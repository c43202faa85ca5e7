#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "alternating_writer.h"
#include "tests/support/temporary_directory.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace quorbel {
namespace {

using testing::AlternatingWriter;
using testing::readFileBytes;
using testing::TemporaryDirectory;

#ifdef _WIN32
// The writer program beside this test's executable.
std::filesystem::path writerProgram() {
    wchar_t text[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(nullptr, text, MAX_PATH);
    return std::filesystem::path(std::wstring(text, length)).parent_path() / "file_crash_writer.exe";
}

// Starts file_crash_writer on the directory, lets it write for `delay`
// after its first round, and terminates it; false when it stopped on its own.
bool killWriterAfter(const std::filesystem::path& directory, std::chrono::microseconds delay) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readyRead = nullptr;
    HANDLE readyWrite = nullptr;
    if (!::CreatePipe(&readyRead, &readyWrite, &inheritable, 0)) return false;
    ::SetHandleInformation(readyRead, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = readyWrite;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring commandLine = L"\"" + writerProgram().native() + L"\" \"" + directory.native() + L"\"";
    PROCESS_INFORMATION process{};
    const BOOL started =
        ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    ::CloseHandle(readyWrite);
    if (!started) {
        ::CloseHandle(readyRead);
        return false;
    }
    ::CloseHandle(process.hThread);
    char ready = 0;
    DWORD count = 0;
    const bool writing = ::ReadFile(readyRead, &ready, 1, &count, nullptr) && count == 1;
    ::CloseHandle(readyRead);
    if (writing) std::this_thread::sleep_for(delay);
    constexpr UINT kKilled = 99;
    ::TerminateProcess(process.hProcess, kKilled);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    ::GetExitCodeProcess(process.hProcess, &exitCode);
    ::CloseHandle(process.hProcess);
    return writing && exitCode == kKilled;
}
#else
// Forks a writer on the directory, lets it write for `delay` and kills it;
// false when it stopped on its own.
bool killWriterAfter(const std::filesystem::path& directory, std::chrono::microseconds delay) {
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        AlternatingWriter writer(directory);
        for (unsigned round = 1;; ++round) {
            if (!writer.write(round % 2).ok()) ::_exit(1);
        }
    }
    ::usleep(static_cast<useconds_t>(delay.count()));
    ::kill(child, SIGKILL);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}
#endif

// A writer killed at any moment leaves each file holding either its old
// contents or its new ones, never an empty or a mixed file.
TEST(FileCrashTest, AKilledWriterLeavesTheOldOrTheNewFile) {
    TemporaryDirectory directory;
    AlternatingWriter writer(directory.path());
    ASSERT_TRUE(writer.write(0).ok());

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMicroseconds(0, 4000);

    for (int iteration = 0; iteration < 50; ++iteration) {
        ASSERT_TRUE(killWriterAfter(directory.path(), std::chrono::microseconds(delayMicroseconds(random))))
            << "the writer failed on its own";
        const std::string hostListNow = readFileBytes(writer.hostListPath());
        const std::string settingsNow = readFileBytes(writer.settingsPath());
        EXPECT_TRUE(writer.holdsAVersion(hostListNow, settingsNow))
            << "iteration " << iteration << ": " << hostListNow.size() << " and " << settingsNow.size() << " bytes";
    }
}

}  // namespace
}  // namespace quorbel
