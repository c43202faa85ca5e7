/*
 * Builds three network namespaces and joins the client to each host by a veth pair of its own,
 * using the fixed names and addresses from planFor. Later calls take a host's end of its link down
 * or bring it up again. Construction stops early when a namespace is not ready or a link step
 * fails. In that case linked_ stays false, so ready() reports the failure, and failures() gathers
 * the namespaces' messages.
 */
#include "tests/support/two_host_network.h"

namespace quorbel::testing {
namespace {

constexpr const char* kHostInterface = "veth-client";

struct LinkPlan {
    const char* clientInterface;
    const char* clientAddress;
    const char* hostAddress;
};

// Each host has its own client-side interface name and /30 pair. The host-side interface can share
// one name because each host lives in its own namespace.
const LinkPlan& planFor(TwoHostNetwork::Host host) {
    static const LinkPlan a{"veth-a", "10.201.0.1", "10.201.0.2"};
    static const LinkPlan b{"veth-b", "10.201.0.5", "10.201.0.6"};
    return host == TwoHostNetwork::Host::A ? a : b;
}

}  // namespace

TwoHostNetwork::TwoHostNetwork()
    : client_(std::make_unique<NetworkNamespace>()),
      hostA_(std::make_unique<NetworkNamespace>()),
      hostB_(std::make_unique<NetworkNamespace>()) {
    if (!client_->ready() || !hostA_->ready() || !hostB_->ready()) return;
    // && short-circuits, so host B is never linked when host A's link fails.
    linked_ = link(Host::A) && link(Host::B);
}

// The steps run in order and stop at the first failing ip command. They create the pair with its
// peer placed in the host namespace, address both ends, then bring both ends up.
bool TwoHostNetwork::link(Host host) {
    const LinkPlan& plan = planFor(host);
    NetworkNamespace& far = this->host(host);
    // Both ends are born inside the namespaces, so the machine never sees them.
    return client_->ip({"link", "add", plan.clientInterface, "type", "veth", "peer", "name", kHostInterface, "netns",
                        far.name()}) &&
           client_->ip({"addr", "add", std::string(plan.clientAddress) + "/30", "dev", plan.clientInterface}) &&
           far.ip({"addr", "add", std::string(plan.hostAddress) + "/30", "dev", kHostInterface}) &&
           client_->ip({"link", "set", plan.clientInterface, "up"}) && far.ip({"link", "set", kHostInterface, "up"});
}

bool TwoHostNetwork::ready() const { return linked_ && client_->ready() && hostA_->ready() && hostB_->ready(); }

std::string TwoHostNetwork::failures() const { return client_->failures() + hostA_->failures() + hostB_->failures(); }

const char* TwoHostNetwork::address(Host host) { return planFor(host).hostAddress; }

// Only the host's end changes; the client's end and the other host's link stay as they are.
bool TwoHostNetwork::cutLink(Host host) { return this->host(host).ip({"link", "set", kHostInterface, "down"}); }

bool TwoHostNetwork::restoreLink(Host host) { return this->host(host).ip({"link", "set", kHostInterface, "up"}); }

}  // namespace quorbel::testing
