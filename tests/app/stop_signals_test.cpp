#include "app/stop_signals.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>

#include "tests/ui/support/qt_application.h"

namespace quorbel {
namespace {

// A closing terminal, systemd's stop and Ctrl+C each end the event loop in
// order, and the program can say which it was.
TEST(StopSignalsTest, EachStopSignalEndsTheEventLoopAndIsNamed) {
    testing::ensureQtApplication();
    for (const auto& [signal, reason] : {std::pair{SIGHUP, "received SIGHUP"}, std::pair{SIGTERM, "received SIGTERM"},
                                         std::pair{SIGINT, "received SIGINT"}}) {
        StopSignals stopSignals;
        EXPECT_EQ(stopSignals.reason(), "");
        bool timedOut = false;
        QTimer::singleShot(0, [signal = signal] { ::raise(signal); });
        QTimer::singleShot(5000, [&timedOut] {
            timedOut = true;
            QCoreApplication::quit();
        });
        QCoreApplication::exec();
        EXPECT_FALSE(timedOut) << reason;
        EXPECT_EQ(stopSignals.reason(), reason);
    }
}

}  // namespace
}  // namespace quorbel
