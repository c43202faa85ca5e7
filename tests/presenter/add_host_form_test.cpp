#include "presenter/add_host_form.h"

#include <gtest/gtest.h>

#include <vector>

#include "hostdata/host_address.h"
#include "presenter/address_refusal.h"
#include "presenter/texts.h"

namespace quorbel::presenter {
namespace {

class RecordingFormView : public FormView {
public:
    void warn(std::string_view caption, const std::string& text) override {
        warnings.push_back(std::string(caption) + "|" + text);
    }
    void inform(std::string_view, std::string_view) override { ++informed; }
    std::vector<std::string> warnings;
    int informed = 0;
};

TEST(AddHostFormTest, TheBoxShownGivesTheAddressAndARefusedOneKeepsTheWindowOpen) {
    struct Case {
        AddressKind kind;
        const char* ipv4;
        const char* ipv6;
        std::optional<std::string> address;
        bool selectIpv6Text;
        bool refused;
    };
    const std::vector<Case> cases = {
        {AddressKind::Ipv4, "10.0.0.1", "fd00::1", "10.0.0.1", false, false},
        {AddressKind::Ipv4, "", "fd00::1", "", false, false},
        {AddressKind::Ipv6, "10.0.0.1", " fd00::1\t", "fd00::1", false, false},
        {AddressKind::Ipv6, "10.0.0.1", "  ", std::nullopt, false, false},
        {AddressKind::Ipv6, "", "fe80::1", std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ipv4) + " / " + c.ipv6);
        RecordingFormView view;
        const AddressEntered entered = enteredAddress(c.kind, c.ipv4, c.ipv6, view);
        EXPECT_EQ(entered.address, c.address);
        EXPECT_EQ(entered.selectIpv6Text, c.selectIpv6Text);
        ASSERT_EQ(view.warnings.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_EQ(view.warnings[0], std::string(texts::addressRefusedCaption()) + "|" + *ipv6Refusal(c.ipv6));
        }
        EXPECT_EQ(view.informed, 0);
    }
}

// An administrator who copied an example address got a host that never
// answers and a power-off minutes later: such an address is still added
// (a bench may want one), with a warning that says why it will miss.
TEST(AddHostFormTest, AnAddressThatNeverAnswersIsAddedWithAWarning) {
    struct Case {
        AddressKind kind;
        const char* ipv4;
        const char* ipv6;
        const char* address;
    };
    const std::vector<Case> cases = {
        {AddressKind::Ipv4, "192.0.2.1", "", "192.0.2.1"},
        {AddressKind::Ipv4, "255.255.255.255", "", "255.255.255.255"},
        {AddressKind::Ipv4, "0.0.0.0", "", "0.0.0.0"},
        {AddressKind::Ipv6, "", " 2001:db8::1 ", "2001:db8::1"},
        {AddressKind::Ipv6, "", "ff02::1", "ff02::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        RecordingFormView view;
        const AddressEntered entered = enteredAddress(c.kind, c.ipv4, c.ipv6, view);
        EXPECT_EQ(entered.address, std::optional<std::string>(c.address));
        EXPECT_FALSE(entered.selectIpv6Text);
        ASSERT_EQ(view.warnings.size(), 1u);
        EXPECT_EQ(view.warnings[0], std::string(texts::addressNeverAnswersCaption()) + "|" +
                                        texts::reasonText(*silentAddressWarning(c.address)));
    }
}

}  // namespace
}  // namespace quorbel::presenter
