#include "hostdata/data_directory_lock.h"
#include "hostdata/lock_holder_text.h"
#include "service_client/service_process.h"
#include "service_client/service_state_read.h"

namespace quorbel {

ServiceLiveness serviceLiveness(const PublishedState& state) {
    const std::filesystem::path directory = serviceFiles(state).hostListPath.parent_path();
    const LockProbe probe = probeDataDirectoryLock(directory);
    const auto notLive = [](ServiceLiveness::Kind kind, Reason why) {
        std::string english = why.english();
        return ServiceLiveness{kind, std::move(english), std::move(why)};
    };
    switch (probe.kind) {
        case LockProbe::Kind::Unknown: return notLive(ServiceLiveness::Kind::Unknown, probe.why);
        case LockProbe::Kind::Free:
            return notLive(ServiceLiveness::Kind::Gone, Reason::at(ReasonKind::LockFree, directory.string()));
        case LockProbe::Kind::Held: break;
    }
    if (quorbeldNamedBy(probe.holder) == state.pid) return {ServiceLiveness::Kind::Live, ""};
    return notLive(
        ServiceLiveness::Kind::Gone,
        lock_holder::namingHolder(Reason::at(ReasonKind::LockHeldByOther, directory.string()), probe.holder));
}

}  // namespace quorbel
