#include "common/utf8_path.h"
#include "hostdata/lock_holder_text.h"
#include "service_client/service_process.h"
#include "service_client/service_state_read.h"

namespace quorbel {

// Windows cannot show a file's lock without taking it, and taking it for a
// look would refuse a service starting at that moment. The lock's holder
// line and the process it names tell instead: the holder line is rewritten
// by every quorbeld that takes the lock, and a state's pid that names a
// quorbeld.exe still running, with the lock naming it too, is the writer.
ServiceLiveness serviceLiveness(const PublishedState& state) {
    const std::filesystem::path directory = serviceFiles(state).hostListPath.parent_path();
    const std::string holder = lockHolderLine(directory);
    const auto gone = [](Reason why) { return ServiceLiveness{ServiceLiveness::Kind::Gone, std::move(why)}; };
    if (quorbeldNamedBy(holder) != state.pid) {
        return gone(lock_holder::namingHolder(Reason::at(ReasonKind::LockHeldByOther, pathText(directory)), holder));
    }
    if (!isQuorbeldProcess(state.pid)) {
        Reason notQuorbeld = Reason::of(ReasonKind::NotQuorbeldProcess);
        notQuorbeld.number = state.pid;
        return gone(std::move(notQuorbeld));
    }
    return {ServiceLiveness::Kind::Live, {}};
}

}  // namespace quorbel
