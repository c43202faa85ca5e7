#include "hostdata/data_directory_lock.h"
#include "service_client/service_process.h"
#include "service_client/service_state_read.h"

namespace quorbel {

ServiceLiveness serviceLiveness(const PublishedState& state) {
    const std::filesystem::path directory = serviceFiles(state).hostListPath.parent_path();
    const LockProbe probe = probeDataDirectoryLock(directory);
    switch (probe.kind) {
        case LockProbe::Kind::Unknown: return {ServiceLiveness::Kind::Unknown, probe.reason};
        case LockProbe::Kind::Free:
            return {ServiceLiveness::Kind::Gone, "no program holds the lock of \"" + directory.string() + "\""};
        case LockProbe::Kind::Held: break;
    }
    if (quorbeldNamedBy(probe.holder) == state.pid) return {ServiceLiveness::Kind::Live, ""};
    return {ServiceLiveness::Kind::Gone, "the lock of \"" + directory.string() + "\" is held by " +
                                             (probe.holder.empty() ? std::string("another program") : probe.holder)};
}

}  // namespace quorbel
