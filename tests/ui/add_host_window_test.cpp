#include "ui/add_host_window.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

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
    AddHostWindow::AddHost recorder() {
        return [this](std::string name, std::string address) {
            added_.push_back({std::move(name), std::move(address)});
            return result_;
        };
    }
    void fillIn(AddHostWindow& window, const QString& name, const QString& address) {
        childNamed<QLineEdit>(window, "hostNameEdit").setText(name);
        childNamed<Ipv4AddressEdit>(window, "hostAddressEdit").setAddress(address);
    }
    void confirm(AddHostWindow& window) { childNamed<QPushButton>(window, "confirmButton").click(); }

    std::vector<Added> added_;
    Status result_ = Status::success();
    testing::ScriptedDialogs dialogs_;
};

TEST_F(AddHostWindowTest, ConfirmAddsTheHostAsTypedAndCloses) {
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
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(AddHostWindowTest, TheCloseBoxAddsNothing) {
    AddHostWindow window(recorder(), dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    fillIn(window, "新主机", "10.1.1.1");

    window.close();

    EXPECT_TRUE(added_.empty());
    EXPECT_TRUE(dialogs_.calls().empty());
}

TEST_F(AddHostWindowTest, ABlankAddressKeepsTheWindowOpenWithTheAddressFocused) {
    AddHostWindow window(recorder(), dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    fillIn(window, "网关", "");
    childNamed<QLineEdit>(window, "hostNameEdit").setFocus();

    confirm(window);

    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(added_.empty());
    auto& address = childNamed<Ipv4AddressEdit>(window, "hostAddressEdit");
    EXPECT_TRUE(address.isAncestorOf(QApplication::focusWidget()));
}

TEST_F(AddHostWindowTest, ASaveFailureIsToldAndTheWindowCloses) {
    result_ = Status::failure("Cannot save \"/srv/quorbel/db.kdb\": Read-only file system");
    AddHostWindow window(recorder(), dialogs_);
    ASSERT_TRUE(testing::showActive(window));
    fillIn(window, "网关", "192.168.1.1");

    confirm(window);

    ASSERT_EQ(dialogs_.calls().size(), 1u);
    const DialogCall& call = dialogs_.calls()[0];
    EXPECT_EQ(call.kind, DialogCall::Kind::Warn);
    EXPECT_EQ(call.caption, "保存失败");
    EXPECT_TRUE(call.text.contains("\"/srv/quorbel/db.kdb\": Read-only")) << call.text.toStdString();
    EXPECT_EQ(added_.size(), 1u);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace quorbel
