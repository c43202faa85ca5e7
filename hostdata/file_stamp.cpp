/*
 * Fills a FileStamp from a POSIX stat of the path; when stat fails, the default stamp comes back
 * with exists never set.
 */
#include <sys/stat.h>

#include "hostdata/settings_store.h"

namespace quorbel {

FileStamp stampOf(const std::filesystem::path& path) {
    struct stat status {};
    FileStamp stamp;
    if (::stat(path.c_str(), &status) != 0) return stamp;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.identity = static_cast<std::uint64_t>(status.st_ino);
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    // Seconds and nanoseconds fold into one nanosecond count, e.g. 2 s and 5 ns give 2000000005.
    stamp.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
    stamp.changed = static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec;
    stamp.mode = status.st_mode;
    stamp.owner = status.st_uid;
    return stamp;
}

}  // namespace quorbel
