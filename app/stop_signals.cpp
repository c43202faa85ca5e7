/*
 * Routes SIGTERM, SIGINT and SIGHUP into the Qt event loop through a socket pair. The handler
 * writes the signal's number as one byte to one end. A socket notifier on the other end calls
 * readSignal on the loop's thread, which records the first signal's name and quits the
 * application. The ends live in file-scope variables because the handler can reach nothing else.
 */
#include "app/stop_signals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/system_error.h"

namespace quorbel {
namespace {

constexpr std::array kStopSignals{SIGTERM, SIGINT, SIGHUP};

// The write end for the handler; a signal handler may only write(2).
int signalWriteEnd = -1;
int signalReadEnd = -1;

void onStopSignal(int signal) {
    // The handler can interrupt code that is reading errno, so it restores the value that write()
    // may change.
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalWriteEnd, &number, 1);
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    int ends[2];
    // Non-blocking, so a full buffer never stalls the handler and the drain loop in readSignal
    // stops once the socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
        qWarning("cannot watch for stop signals: %s", systemErrorText(errno).c_str());
        return;
    }
    signalWriteEnd = ends[0];
    signalReadEnd = ends[1];
    notifier_ = new QSocketNotifier(signalReadEnd, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readSignal);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
}

StopSignals::~StopSignals() {
    for (const int signal : kStopSignals) ::signal(signal, SIG_DFL);
    if (signalWriteEnd < 0) return;
    delete notifier_;
    ::close(signalWriteEnd);
    ::close(signalReadEnd);
    signalWriteEnd = signalReadEnd = -1;
}

void StopSignals::readSignal() {
    unsigned char number = 0;
    while (::read(signalReadEnd, &number, 1) == 1) {
        if (reason_.empty()) {
            const char* name = ::sigabbrev_np(number);
            reason_ = std::string("received SIG") + (name ? name : std::to_string(number).c_str());
        }
    }
    QCoreApplication::quit();
}

}  // namespace quorbel
