/*
 * Writes the metrics file by atomic replacement under a mutex and keeps the last failure's
 * message, so a repeated failure is logged once and the recovery is logged.
 */
#include "daemon/metrics_file.h"

#include "common/utf8_path.h"
#include "hostdata/atomic_file.h"

namespace quorbel {

std::string MetricsFile::write(const std::filesystem::path& path, const std::string& text) {
    std::lock_guard lock(mutex_);
    const Status written = replaceFileAtomically(path, text);
    if (!written && written.message() != problem_) log_.error("cannot write the metrics file: " + written.message());
    if (written && !problem_.empty()) log_.info("the metrics are written again in \"" + pathText(path) + "\"");
    // Cleared on success, so a later failure is logged again.
    problem_ = written ? "" : written.message();
    return problem_;
}

void MetricsFile::off() {
    std::lock_guard lock(mutex_);
    problem_.clear();
}

}  // namespace quorbel
