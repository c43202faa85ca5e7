/*
 * Drives the add-host window through its real widgets, found by object name. Each test checks what
 * the window hands to the add callback, whether the window closes, and which dialogs it raises
 * through a ScriptedDialogs object that records each call. The cases cover IPv4 entry, IPv6 entry
 * with its warnings, keyboard navigation, and where the IPv6 check box sits. Each test shows the
 * window active first, because typed keys go to whichever widget has the focus.
 */
#include "ui/add_host_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/ui/support/qt_application.h"
#include "tests/ui/support/scripted_dialogs.h"
#include "ui/ipv4_address_edit.h"

namespace quorbel {
namespace {

using testing::childNamed;
using testing::DialogCall;

// What the window asked the host list's owner to add.
struct Added {
    std::string name;
    std::string address;
    friend bool operator==(const Added&, const Added&) = default;
};

class AddHostWindowTest : public testing::QtTest {
protected:
    // Each call the window makes is appended to added_, so a test can tell one add from two and
    // from none.
    AddHostWindow::AddHost recorder() {
        return [this](std::string name, std::string address) {
            added_.push_back({std::move(name), std::move(address)});
        };
    }
    void fillIn(AddHostWindow& window, const QString& name, const QString& address) {
        childNamed<QLineEdit>(window, "hostNameEdit").setText(name);
        childNamed<Ipv4AddressEdit>(window, "hostAddressEdit").setAddress(address);
    }
    void confirm(AddHostWindow& window) { childNamed<QPushButton>(window, "confirmButton").click(); }
    // Clicking the check box switches the address place to the IPv6 line edit before its text is
    // set.
    void fillInIpv6(AddHostWindow& window, const QString& name, const QString& address) {
        childNamed<QLineEdit>(window, "hostNameEdit").setText(name);
        childNamed<QCheckBox>(window, "ipv6Check").click();
        childNamed<QLineEdit>(window, "hostIpv6AddressEdit").setText(address);
    }
    // Each key goes to whatever has the focus then, as the keyboard sends it.
    static void type(const std::string& keys) {
        for (const char key : keys) QTest::keyClick(static_cast<QWidget*>(nullptr), key);
    }
    static void press(Qt::Key key) { QTest::keyClick(static_cast<QWidget*>(nullptr), key); }

    // Cleared by tests that build several windows in a loop, so each case starts empty.
    std::vector<Added> added_;
    testing::ScriptedDialogs dialogs_;
};

TEST_F(AddHostWindowTest, ConfirmAddsTheHostAsTypedAndCloses) {
    // Covers an empty name beside a non-ASCII one; both must come back unchanged.
    for (const auto& [name, address] :
         {std::pair{QString(), QString("10.0.0.1")}, std::pair{QString("备份服务器"), QString("192.168.1.20")}}) {
        added_.clear();
        AddHostWindow window(recorder(), dialogs_);
        ASSERT_TRUE(testing::showActive(window));
        fillIn(window, name, address);

        confirm(window);

        EXPECT_EQ(added_, (std::vector<Added>{{name.toStdString(), address.toStdString()}}));
        EXPECT_FALSE(window.isVisible());
    }
    // Checked once after the loop because dialogs_ is not cleared between these cases.
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(AddHostWindowTest, TheCloseBoxAddsNothing) {
    AddHostWindow window(recorder(), dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    fillIn(window, "新主机", "10.1.1.1");

    // close() takes the close-box path rather than confirm, so nothing may be added.
    window.close();

    EXPECT_TRUE(added_.empty());
    EXPECT_TRUE(dialogs_.calls().empty());
}

// A blank box is an empty address: the host is added without one.
TEST_F(AddHostWindowTest, ABlankAddressAddsTheHostWithoutOne) {
    AddHostWindow window(recorder(), dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    fillIn(window, "网关", "");

    confirm(window);

    EXPECT_EQ(added_, (std::vector<Added>{{"网关", ""}}));
    EXPECT_FALSE(window.isVisible());
    EXPECT_TRUE(dialogs_.calls().empty());
}

// The save comes after the window closed: a warning of its failure is never
// hidden behind a window that is going away.
TEST_F(AddHostWindowTest, TheHostIsHandedOverOnceTheWindowHasClosed) {
    std::optional<bool> visibleAtAdd;
    // Set after construction because the callback needs the window it is passed into; the callback
    // runs only on confirm, by which time shown is set.
    AddHostWindow* shown = nullptr;
    AddHostWindow window([&](std::string, std::string) { visibleAtAdd = shown->isVisible(); }, dialogs_);
    shown = &window;
    ASSERT_TRUE(testing::showActive(window));
    fillIn(window, "网关", "192.168.1.1");

    confirm(window);

    ASSERT_TRUE(visibleAtAdd.has_value());
    // A false value means the window was already hidden when the host was handed over.
    EXPECT_FALSE(*visibleAtAdd);
    EXPECT_TRUE(dialogs_.calls().empty());
}

struct Ipv6Case {
    const char* typed;
    const char* added;   // nullptr when refused
    const char* reason;  // a part of the warning that says why, when refused
};

TEST_F(AddHostWindowTest, AnIpv6AddressIsAddedAsTypedOrRefusedWithTheReason) {
    // Accepted text comes back trimmed of the spaces around it. Text with a zone suffix, a
    // link-local address, an IPv4-mapped address, a bare IPv4 address, or text that is no address
    // is refused, each with its own reason.
    const Ipv6Case cases[] = {
        {"2001:470:1::1", "2001:470:1::1", nullptr},
        {"::1", "::1", nullptr},
        {" fd00::5 ", "fd00::5", nullptr},
        {"fe80::1%eth0", nullptr, "带有区域标识"},
        {"2001:db8::1%2", nullptr, "带有区域标识"},
        {"fe80::1", nullptr, "链路本地地址"},
        {"::ffff:192.0.2.1", nullptr, "IPv4 映射地址"},
        {"192.0.2.1", nullptr, "是 IPv4 地址"},
        {"2001:db8::g", nullptr, "不是 IPv6 地址"},
        {"nas.example", nullptr, "不是 IPv6 地址"},
    };
    for (const Ipv6Case& item : cases) {
        SCOPED_TRACE(item.typed);
        added_.clear();
        // Each case builds a fresh window but shares dialogs_, so earlier calls are cleared here.
        dialogs_.clearCalls();
        AddHostWindow window(recorder(), dialogs_);
        ASSERT_TRUE(testing::showActive(window));
        fillInIpv6(window, "nas", item.typed);

        confirm(window);

        if (item.added) {
            EXPECT_EQ(added_, (std::vector<Added>{{"nas", item.added}}));
            EXPECT_TRUE(dialogs_.calls().empty());
            EXPECT_FALSE(window.isVisible());
            continue;
        }
        // A refused address leaves the window open, raises exactly one warning naming both the
        // reason and the trimmed input, and puts the focus back on the IPv6 edit.
        EXPECT_TRUE(added_.empty());
        EXPECT_TRUE(window.isVisible());
        ASSERT_EQ(dialogs_.calls().size(), 1u);
        const DialogCall& call = dialogs_.calls()[0];
        EXPECT_EQ(call.kind, DialogCall::Kind::Warn);
        EXPECT_EQ(call.caption, "地址无效");
        EXPECT_TRUE(call.text.contains(QString::fromUtf8(item.reason))) << call.text.toStdString();
        EXPECT_TRUE(call.text.contains(QString::fromUtf8(item.typed).trimmed())) << call.text.toStdString();
        EXPECT_EQ(QApplication::focusWidget(), &childNamed<QLineEdit>(window, "hostIpv6AddressEdit"));
    }
}

TEST_F(AddHostWindowTest, ABlankIpv6AddressKeepsTheWindowOpenWithTheAddressFocused) {
    // Both the empty and the all-space text count as blank. Unlike a refused address, a blank one
    // raises no warning; only the focus moves.
    for (const char* blank : {"", "   "}) {
        AddHostWindow window(recorder(), dialogs_);
        ASSERT_TRUE(testing::showActive(window));
        // The IPv4 box's address is not the one chosen.
        fillIn(window, "网关", "10.0.0.1");
        fillInIpv6(window, "网关", blank);
        // The focus is moved away first, so the test shows that confirm itself moves it to the
        // IPv6 edit.
        childNamed<QLineEdit>(window, "hostNameEdit").setFocus();

        confirm(window);

        EXPECT_TRUE(window.isVisible()) << blank;
        EXPECT_TRUE(added_.empty()) << blank;
        EXPECT_TRUE(dialogs_.calls().empty()) << blank;
        EXPECT_EQ(QApplication::focusWidget(), &childNamed<QLineEdit>(window, "hostIpv6AddressEdit")) << blank;
    }
}

TEST_F(AddHostWindowTest, TheIpv6BoxComesAfterConfirmByKeyboardAndPutsItsEditInTheAddressPlace) {
    AddHostWindow window(recorder(), dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    auto& ipv4Edit = childNamed<Ipv4AddressEdit>(window, "hostAddressEdit");
    auto& ipv6Edit = childNamed<QLineEdit>(window, "hostIpv6AddressEdit");
    auto& ipv6Check = childNamed<QCheckBox>(window, "ipv6Check");
    EXPECT_TRUE(ipv4Edit.isVisible());
    EXPECT_FALSE(ipv6Edit.isVisible());
    childNamed<QLineEdit>(window, "hostNameEdit").setFocus();
    type("nas");

    // One step back from the name edit reaches the check box, which this test expects to follow
    // the confirm button in the tab order.
    press(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), &ipv6Check);
    press(Qt::Key_Space);

    EXPECT_TRUE(ipv6Check.isChecked());
    EXPECT_FALSE(ipv4Edit.isVisible());
    EXPECT_TRUE(ipv6Edit.isVisible());
    // The same rectangle the IPv4 box has in the unticking test, so the IPv6 edit takes the IPv4
    // box's place.
    EXPECT_EQ(ipv6Edit.geometry(), QRect(74, 64, 160, 24));
    // Ticking moves the focus straight into the edit, so typing needs no extra Tab.
    ASSERT_EQ(QApplication::focusWidget(), &ipv6Edit);
    type("2001:db8::7");
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), &childNamed<QPushButton>(window, "confirmButton"));
    press(Qt::Key_Space);

    EXPECT_EQ(added_, (std::vector<Added>{{"nas", "2001:db8::7"}}));
    EXPECT_FALSE(window.isVisible());
}

TEST_F(AddHostWindowTest, UntickingIpv6BringsBackTheIpv4BoxWorkingAsBefore) {
    AddHostWindow window(recorder(), dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    fillInIpv6(window, "路由器", "2001:db8::1");
    auto& ipv6Check = childNamed<QCheckBox>(window, "ipv6Check");

    ipv6Check.click();

    auto& ipv4Edit = childNamed<Ipv4AddressEdit>(window, "hostAddressEdit");
    EXPECT_TRUE(ipv4Edit.isVisible());
    EXPECT_FALSE(childNamed<QLineEdit>(window, "hostIpv6AddressEdit").isVisible());
    EXPECT_EQ(ipv4Edit.geometry(), QRect(74, 64, 160, 24));
    // The focus lands on a widget inside the IPv4 box rather than on the box itself.
    ASSERT_TRUE(ipv4Edit.isAncestorOf(QApplication::focusWidget()));
    // The keys of the IPv4 box, then Tab and Space on the confirm button.
    type("192.300.1.20");
    press(Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), &childNamed<QPushButton>(window, "confirmButton"));
    press(Qt::Key_Space);

    // Traced: "192" fills the first field and moves on, and the dot in the now empty field stays
    // put. "300" is clamped to 255 and moves on, then "1" and "20" fill the last two fields.
    EXPECT_EQ(added_, (std::vector<Added>{{"路由器", "192.255.1.20"}}));
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(AddHostWindowTest, TheIpv6BoxSitsInFreeSpaceWithItsWholeText) {
    AddHostWindow window(recorder(), dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    const auto& ipv6Check = childNamed<QCheckBox>(window, "ipv6Check");

    EXPECT_EQ(ipv6Check.text(), "IPv6");
    EXPECT_TRUE(window.rect().contains(ipv6Check.geometry()));
    // The width is no smaller than the size hint, so the label text is not clipped.
    EXPECT_GE(ipv6Check.width(), ipv6Check.sizeHint().width());
    // Only visible direct children are compared, so the hidden one of the two address edits does
    // not count.
    for (const QWidget* control : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control == &ipv6Check || !control->isVisible()) continue;
        EXPECT_FALSE(control->geometry().intersects(ipv6Check.geometry()))
            << control->metaObject()->className() << " " << control->objectName().toStdString();
    }
}

}  // namespace
}  // namespace quorbel
