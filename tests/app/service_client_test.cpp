// What the desktop program and quorbelctl share beside a running quorbeld:
// telling the service from a process that took its pid, the files its state
// names, and the removal of the one row an operator picked.
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_quorbeld.h"
#include "hostdata/host_list_file.h"
#include "service_client/host_list_edit.h"
#include "service_client/service_state_read.h"
#include "tests/support/child_process.h"
#include "tests/support/host_list_fixture.h"
#include "tests/support/temporary_directory.h"

namespace quorbel {
namespace {

using testing::finishedProcess;
using testing::TemporaryDirectory;

struct ProcessCase {
    const char* what;
    std::function<long(testing::FakeQuorbeld&)> pid;
    ServiceProcessCheck check;
    ServiceStateRead::Kind kind;
    const char* message;  // part of it, for NoService
};

class ServiceStateReadTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ServiceStateReadTest, TellsTheServiceFromAProcessThatIsGoneOrTookItsPid) {
    testing::FakeQuorbeld service;
    ASSERT_GT(service.pid(), 0);
    TemporaryDirectory directory;
    PublishedState state;
    state.pid = GetParam().pid(service);
    testing::writeFileBytes(directory / kStateFileName, encodePublishedState(state));
    const ServiceStateRead read = readServiceState(directory.path(), GetParam().check);
    EXPECT_EQ(read.kind, GetParam().kind) << read.message;
    EXPECT_NE(read.message.find(GetParam().message), std::string::npos) << read.message;
}

INSTANTIATE_TEST_SUITE_P(
    Pids, ServiceStateReadTest,
    ::testing::Values(ProcessCase{"quorbeld", [](auto& service) { return service.pid(); },
                                  ServiceProcessCheck::NamedQuorbeld, ServiceStateRead::Kind::Running, ""},
                      // quorbelctl only asks that the process exists.
                      ProcessCase{"another program, any process", [](auto&) { return long{::getpid()}; },
                                  ServiceProcessCheck::Exists, ServiceStateRead::Kind::Running, ""},
                      ProcessCase{"another program", [](auto&) { return long{::getpid()}; },
                                  ServiceProcessCheck::NamedQuorbeld, ServiceStateRead::Kind::NoService,
                                  "is another program now"},
                      ProcessCase{"gone", [](auto&) { return finishedProcess(); }, ServiceProcessCheck::NamedQuorbeld,
                                  ServiceStateRead::Kind::NoService, "is gone"}),
    [](const auto& testCase) {
        std::string name = testCase.param.what;
        for (char& character : name)
            if (character == ' ' || character == ',') character = '_';
        return name;
    });

TEST(ServiceFilesTest, AStateNamesTheServicesFilesAndAnOlderOneMeansTheDefaults) {
    PublishedState state;
    state.pid = 42;
    state.settingsPath = "/srv/q/config.ini";
    state.hostListPath = "/srv/q/db.kdb";
    std::string error;
    const std::optional<PublishedState> decoded = decodePublishedState(encodePublishedState(state), error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(*decoded, state);
    EXPECT_EQ(serviceFiles(*decoded), (ServiceFiles{"/srv/q/config.ini", "/srv/q/db.kdb"}));

    // As a service that named no files wrote it.
    std::string older = encodePublishedState(PublishedState{});
    older = older.substr(0, older.find(",\n  \"settingsPath\"")) + "\n}\n";
    const std::optional<PublishedState> olderState = decodePublishedState(older, error);
    ASSERT_TRUE(olderState) << error << "\n" << older;
    EXPECT_EQ(serviceFiles(*olderState), (ServiceFiles{"/etc/quorbel/config.ini", "/var/lib/quorbel/db.kdb"}));
}

TEST(RemoveHostRowTest, RemovesOnlyTheRowWithThatNameAndAddress) {
    TemporaryDirectory directory;
    const std::filesystem::path hostList = directory / "db.kdb";
    testing::writeHosts(hostList, {{"nas", "192.0.2.1"}, {"nas", "192.0.2.2"}, {"gateway", "192.0.2.1"}});
    const HostListEdit removed = removeHostRow(hostList, "nas", "192.0.2.2");
    ASSERT_TRUE(removed.status.ok()) << removed.status.message();
    std::vector<IdentifiedRow> rows;
    ASSERT_TRUE(readHostList(hostList, rows).ok());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].row.address, "192.0.2.1");
    EXPECT_EQ(rows[1].row.name, "gateway");

    const std::string before = testing::readFileBytes(hostList);
    const HostListEdit again = removeHostRow(hostList, "nas", "192.0.2.2");
    EXPECT_FALSE(again.status.ok());
    EXPECT_NE(again.status.message().find("is no longer in"), std::string::npos) << again.status.message();
    EXPECT_EQ(testing::readFileBytes(hostList), before);
}

}  // namespace
}  // namespace quorbel
