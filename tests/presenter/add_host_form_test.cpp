#include "presenter/add_host_form.h"

#include <gtest/gtest.h>

#include <vector>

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
        bool warned;
    };
    const std::vector<Case> cases = {
        {AddressKind::Ipv4, "10.0.0.1", "2001:db8::1", "10.0.0.1", false, false},
        {AddressKind::Ipv4, "", "2001:db8::1", "", false, false},
        {AddressKind::Ipv6, "10.0.0.1", " 2001:db8::1\t", "2001:db8::1", false, false},
        {AddressKind::Ipv6, "10.0.0.1", "  ", std::nullopt, false, false},
        {AddressKind::Ipv6, "", "fe80::1", std::nullopt, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ipv4) + " / " + c.ipv6);
        RecordingFormView view;
        const AddressEntered entered = enteredAddress(c.kind, c.ipv4, c.ipv6, view);
        EXPECT_EQ(entered.address, c.address);
        EXPECT_EQ(entered.selectIpv6Text, c.selectIpv6Text);
        ASSERT_EQ(view.warnings.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(view.warnings[0], std::string(texts::addressRefusedCaption()) + "|" + *ipv6Refusal(c.ipv6));
        }
        EXPECT_EQ(view.informed, 0);
    }
}

}  // namespace
}  // namespace quorbel::presenter
