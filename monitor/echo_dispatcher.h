#pragma once

#include <memory>
#include <thread>
#include <vector>

#include "monitor/echo_probe.h"
#include "monitor/icmp_packet.h"

namespace quorbel {

// One echo to send: where, how long to wait for it, whom to tell.
struct EchoJob {
    IpAddress target;
    int timeoutMs = 0;  // the wait itself: callers turn 0 into the default first
    ProbeCallback done;
};

// Every echo of the prober on one thread, each request sent at once and
// its callback run on that thread. On Linux: one ICMP socket per address
// family, opened when first needed (ping socket, else raw socket) and again
// after it fails; each reply and error report matched to its request by
// identifier, sequence and address, and one deadline per request. The
// thread, and so the sockets, live in the network namespace of the thread
// that made the dispatcher. On Windows: one ICMP service handle per family,
// each echo's end queued back to the thread, which waits alertably.
class EchoDispatcher {
public:
    EchoDispatcher();
    // Echoes still out are dropped without their callbacks; callable from a
    // callback, where the thread then ends on its own. On Windows the thread
    // lingers, calling nobody, until the service lets go of those echoes.
    ~EchoDispatcher();
    EchoDispatcher(const EchoDispatcher&) = delete;
    EchoDispatcher& operator=(const EchoDispatcher&) = delete;

    void submit(std::vector<EchoJob> jobs);

private:
    struct Engine;
    std::shared_ptr<Engine> engine_;
    std::thread thread_;
};

}  // namespace quorbel
