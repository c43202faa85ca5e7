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
    if (quorbeldNamedBy(holder) != state.pid)
        return {ServiceLiveness::Kind::Gone, "the lock of \"" + directory.string() + "\" is held by " +
                                                 (holder.empty() ? std::string("no program") : holder)};
    if (!isQuorbeldProcess(state.pid))
        return {ServiceLiveness::Kind::Gone, "no quorbeld.exe runs as process " + std::to_string(state.pid)};
    return {ServiceLiveness::Kind::Live, ""};
}

}  // namespace quorbel
