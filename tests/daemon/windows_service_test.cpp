// quorbeld.exe as a service of the service control manager, under Wine's:
// installed with its own command, started, driven by quorbelctl.exe
// (status, hosts add and count-mode, whose reload goes through the
// manager's parameter-change control), stopped and removed. It
// probes the loopback address only, and runs with --dry-run: whatever it
// decides, no shutdown is asked of the system.
//
// Wine makes a file's owner up from its Unix owner, so no file in a prefix
// is one only the administrators can change, and the service, elevated,
// refuses a settings file or host list found at its start. It starts with
// neither, and the list written afterwards comes in with the reload. For
// the same reason the access list the service gives its folder cannot be
// read back here: Wine makes it up from the Unix mode.
//
// The files are in a folder named in Chinese and a host is named so: the
// test runs with the ANSI code page 936, where a command line read as ANSI
// or a path made from ANSI text turns them into other names.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/wide_text.h"
#include "common/windows_error.h"
#include "service_client/host_list_edit.h"
#include "service_client/service_state_read.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/windows_services.h"

namespace quorbel {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* kServiceName = L"Quorbel";
// "Gateway", a host name as UTF-8.
constexpr const char* kGateway = "\u7f51\u5173";

// The build names its files by their Linux paths; Wine sees them on Z:.
std::wstring windowsPath(const std::string& path) {
    return std::filesystem::path((path.starts_with("/") ? L"Z:" : L"") + toWide(path)).make_preferred().native();
}

// What a program run to its end said and its exit status; -1 when it did
// not start or end within two minutes (an install waits for a slow start).
struct ProgramRun {
    int status = -1;
    std::string output;  // standard output and error
};

// Started with its standard output and error on this inheritable handle.
bool startProgram(const std::string& program, const std::vector<std::string>& arguments, HANDLE output,
                  PROCESS_INFORMATION& process) {
    std::wstring commandLine = L"\"" + windowsPath(program) + L"\"";
    for (const std::string& argument : arguments) commandLine += L" \"" + toWide(argument) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output;
    startup.hStdError = output;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    return ::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                            &process);
}

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    ProgramRun run;
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, &inherited, 0)) return run;
    ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION process{};
    const bool started = startProgram(program, arguments, writeEnd, process);
    ::CloseHandle(writeEnd);
    if (started) {
        char buffer[4096];
        DWORD count = 0;
        while (::ReadFile(readEnd, buffer, sizeof buffer, &count, nullptr) && count > 0)
            run.output.append(buffer, count);
        DWORD status = static_cast<DWORD>(-1);
        if (::WaitForSingleObject(process.hProcess, 120000) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(process.hProcess, &status);
        run.status = static_cast<int>(status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
    }
    ::CloseHandle(readEnd);
    return run;
}

int runQuorbeld(const std::vector<std::string>& arguments) {
    const ProgramRun run = runProgram(QUORBEL_DAEMON_PATH, arguments);
    std::fputs(run.output.c_str(), stdout);
    return run.status;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(200ms);
    }
    return true;
}

class WindowsServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        manager_ = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
        if (manager_ == nullptr) GTEST_SKIP() << "no service control manager: " << lastWindowsErrorText();
        // A fresh prefix's manager starts Wine's own services one by one,
        // slowly; a start asked meanwhile waits its turn and may time out.
        ASSERT_TRUE(eventually([this] { return !anyServiceStarting(); }, 120s));
        ASSERT_TRUE(std::filesystem::create_directory(folder_));
    }
    void TearDown() override {
        // Never left registered for the next test, whatever failed.
        if (manager_ == nullptr) return;
        if (service_ != nullptr) ::CloseServiceHandle(service_);
        runQuorbeld({"--uninstall-service"});
        ::CloseServiceHandle(manager_);
    }

    bool anyServiceStarting() const { return testing::anyServiceStarting(manager_); }

    std::string path(const std::string& name) const { return fromWide((folder_ / name).native()); }
    std::filesystem::path stateDirectory() const { return folder_ / "state"; }

    // quorbeld.exe by hand in the console on the test's files, in a dry run,
    // what it says going to a file: false when it could not be started.
    bool startInTheConsole(PROCESS_INFORMATION& process) const {
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        HANDLE output = ::CreateFileW(consoleOutputPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (output == INVALID_HANDLE_VALUE) return false;
        const bool started = startProgram(QUORBEL_DAEMON_PATH,
                                          {"--console", "--dry-run", "--config", path("config.ini"), "--hosts",
                                           path("db.kdb"), "--state-dir", fromWide(stateDirectory().native())},
                                          output, process);
        ::CloseHandle(output);
        return started;
    }
    std::filesystem::path consoleOutputPath() const { return directory_ / "quorbeld.out"; }
    std::string consoleOutput() const { return testing::readFileBytes(consoleOutputPath()); }

    SERVICE_STATUS_PROCESS serviceStatus() const {
        SERVICE_STATUS_PROCESS status{};
        DWORD needed = 0;
        ::QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                               &needed);
        return status;
    }

    testing::TemporaryDirectory directory_;
    // "Tasks": outside every single-byte code page, and in 936 only as GBK bytes.
    const std::filesystem::path folder_ = directory_.path() / L"\u4efb\u52a1";
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

TEST_F(WindowsServiceTest, RunsProbesReloadsAndStopsUnderTheServiceControlManager) {
    ASSERT_EQ(runQuorbeld({"--install-service", "--dry-run", "--config", path("config.ini"), "--hosts", path("db.kdb"),
                           "--state-dir", fromWide(stateDirectory().native())}),
              0);
    service_ = ::OpenServiceW(manager_, kServiceName,
                              SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | SERVICE_STOP | SERVICE_PAUSE_CONTINUE);
    ASSERT_NE(service_, nullptr) << lastWindowsErrorText();
    DWORD needed = 0;
    std::vector<BYTE> buffer(8192);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    ASSERT_TRUE(::QueryServiceConfigW(service_, config, static_cast<DWORD>(buffer.size()), &needed));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START)) << "started with the system";
    EXPECT_NE(std::wstring(config->lpBinaryPathName).find(folder_.native()), std::wstring::npos)
        << fromWide(config->lpBinaryPathName);

    ASSERT_TRUE(eventually([&] { return serviceStatus().dwCurrentState == SERVICE_RUNNING; }, 30s))
        << "exit code " << serviceStatus().dwWin32ExitCode << ", the service's own "
        << serviceStatus().dwServiceSpecificExitCode;
    const DWORD pid = serviceStatus().dwProcessId;
    // The state as quorbelctl reads it: the service's process, in a dry run.
    ServiceStateRead read;
    EXPECT_TRUE(eventually(
        [&] {
            read = readServiceState(stateDirectory());
            return read.kind == ServiceStateRead::Kind::Running;
        },
        15s));
    ASSERT_EQ(read.kind, ServiceStateRead::Kind::Running) << read.reason.english();
    ASSERT_TRUE(read.state.dryRun);
    EXPECT_EQ(read.state.pid, static_cast<long>(pid));
    EXPECT_TRUE(read.state.hosts.empty()) << read.text;
    EXPECT_EQ(read.state.hostListPath, path("db.kdb")) << "the folder's name survived the service's command line";

    // Hosts added with quorbelctl are probed after the reload it asks of the
    // manager, by the same process: the loopback address answers.
    const std::vector<std::string> files{"--config",     path("config.ini"), "--hosts",
                                         path("db.kdb"), "--state-dir",      fromWide(stateDirectory().native())};
    auto ctl = [&files](std::vector<std::string> command) {
        command.insert(command.begin(), files.begin(), files.end());
        return runProgram(QUORBEL_CTL_PATH, command);
    };
    const std::string told = "quorbeld (pid " + std::to_string(pid) + ") told to read the host list again";
    ProgramRun added = ctl({"hosts", "add", kGateway, "127.0.0.1"});
    EXPECT_EQ(added.status, 0) << added.output;
    EXPECT_THAT(added.output, ::testing::HasSubstr(told));
    added = ctl({"hosts", "add", "second", "127.0.0.2"});
    EXPECT_THAT(added.output, ::testing::HasSubstr(told));
    EXPECT_TRUE(eventually(
        [&] {
            read = readServiceState(stateDirectory());
            return read.state.hosts.size() == 2 && read.state.hosts[1].address == "127.0.0.2";
        },
        15s))
        << read.text;
    EXPECT_TRUE(eventually(
        [&] {
            read = readServiceState(stateDirectory());
            return read.state.hosts.size() == 2 && read.state.hosts[0].state == "answered";
        },
        45s))
        << read.text;
    EXPECT_EQ(read.state.pid, static_cast<long>(pid)) << "reloaded in place, not restarted";
    EXPECT_EQ(serviceStatus().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    const ProgramRun status = ctl({"status"});
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_THAT(status.output, ::testing::HasSubstr("quorbeld (pid " + std::to_string(pid) + ")"));
    EXPECT_THAT(status.output, ::testing::HasSubstr("127.0.0.2"));
    EXPECT_THAT(status.output, ::testing::HasSubstr(kGateway));
    EXPECT_THAT(ctl({"hosts", "list"}).output, ::testing::StartsWith(std::string(kGateway) + "\t127.0.0.1\r\n"));
    const Result<std::vector<IdentifiedRow>> listed = readHostList(folder_ / "db.kdb");
    ASSERT_TRUE(listed);
    const std::vector<IdentifiedRow>& rows = listed.value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row.name, kGateway);
    // The settings' count mode, written and reloaded the same way.
    const ProgramRun counted = ctl({"count-mode", "consecutive"});
    EXPECT_THAT(counted.output, ::testing::HasSubstr("(pid " + std::to_string(pid) + ") told"));
    EXPECT_THAT(ctl({"count-mode"}).output, ::testing::StartsWith("consecutive"));

    // Stopped cleanly: the state goes with it.
    SERVICE_STATUS stopping{};
    ASSERT_TRUE(::ControlService(service_, SERVICE_CONTROL_STOP, &stopping)) << lastWindowsErrorText();
    ASSERT_TRUE(eventually([&] { return serviceStatus().dwCurrentState == SERVICE_STOPPED; }, 40s));
    EXPECT_EQ(serviceStatus().dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    read = readServiceState(stateDirectory());
    EXPECT_EQ(read.kind, ServiceStateRead::Kind::NoService) << read.reason.english();
    EXPECT_EQ(ctl({"status"}).status, 3) << "no service runs";

    ::CloseServiceHandle(service_);
    service_ = nullptr;
    EXPECT_EQ(runQuorbeld({"--uninstall-service"}), 0);
    SC_HANDLE gone = ::OpenServiceW(manager_, kServiceName, SERVICE_QUERY_STATUS);
    EXPECT_EQ(gone, nullptr);
    if (gone != nullptr) ::CloseServiceHandle(gone);
}

// A service that refuses its files stops as soon as it starts: the install
// that started it says so instead of reporting a service that runs.
TEST_F(WindowsServiceTest, InstallFailsWhenTheServiceStopsAtItsStart) {
    const std::filesystem::path notADirectory = stateDirectory();
    { std::ofstream(notADirectory) << "a file where the state directory goes"; }
    const ProgramRun run =
        runProgram(QUORBEL_DAEMON_PATH, {"--install-service", "--dry-run", "--config", path("config.ini"), "--hosts",
                                         path("db.kdb"), "--state-dir", fromWide(notADirectory.native())});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_THAT(run.output, ::testing::HasSubstr("registered but stopped at its start")) << run.output;
}

// By hand in a console, on files in the folder named in Chinese: it starts
// and publishes its state there, naming the files as they were given.
TEST_F(WindowsServiceTest, RunsInTheConsoleOnFilesInAFolderNamedInChinese) {
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(startInTheConsole(process)) << lastWindowsErrorText();
    ServiceStateRead read;
    eventually(
        [&] {
            read = readServiceState(stateDirectory());
            return read.kind == ServiceStateRead::Kind::Running;
        },
        30s);
    // Stopped the hard way: what is checked is only what it published.
    ::TerminateProcess(process.hProcess, 0);
    ::WaitForSingleObject(process.hProcess, 10000);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ASSERT_EQ(read.kind, ServiceStateRead::Kind::Running) << read.reason.english() << "\n" << consoleOutput();
    EXPECT_EQ(read.state.pid, static_cast<long>(process.dwProcessId));
    EXPECT_TRUE(read.state.dryRun);
    EXPECT_EQ(read.state.settingsPath, path("config.ini"));
    EXPECT_EQ(read.state.hostListPath, path("db.kdb"));
}

// Elevated, it refuses at its start a settings file or host list that others
// can change (under Wine every file the test writes), and names the file.
TEST_F(WindowsServiceTest, RefusesAtItsStartAFileOthersCanChange) {
    for (const char* name : {"config.ini", "db.kdb"}) {
        SCOPED_TRACE(name);
        std::ofstream(folder_ / name, std::ios::binary) << "[config]\r\n";
        PROCESS_INFORMATION process{};
        ASSERT_TRUE(startInTheConsole(process)) << lastWindowsErrorText();
        const bool ended = ::WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0;
        // One that went on monitoring is ended here, and fails the test.
        if (!ended) ::TerminateProcess(process.hProcess, 0);
        DWORD status = 0;
        ::GetExitCodeProcess(process.hProcess, &status);
        ::CloseHandle(process.hThread);
        ::CloseHandle(process.hProcess);
        const std::string said = consoleOutput();
        EXPECT_TRUE(ended) << "it went on monitoring on a file others can change\n" << said;
        EXPECT_EQ(status, 1u) << said;
        EXPECT_THAT(said, ::testing::HasSubstr("\"" + path(name) + "\" is not obeyed"));
        EXPECT_FALSE(std::filesystem::exists(stateDirectory() / "state.json"));
        std::filesystem::remove(folder_ / name);
        // A state folder found at the start is refused too, for the same reason.
        std::filesystem::remove_all(stateDirectory());
    }
}

// By hand, not under the manager: it says how to run it instead.
TEST_F(WindowsServiceTest, StartedByHandWithoutConsoleRefusesAndSaysHow) {
    EXPECT_EQ(runQuorbeld({"--dry-run", "--hosts", path("db.kdb"), "--state-dir", fromWide(stateDirectory().native())}),
              1);
    EXPECT_FALSE(std::filesystem::exists(stateDirectory() / "state.json"));
}

}  // namespace
}  // namespace quorbel
