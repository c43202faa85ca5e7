/*
 * Checks a folder before the service is pointed at it, on Linux. When run as root, access()
 * answers with the service's own rights. Otherwise statvfs can only tell a read-only mount apart,
 * and a folder statvfs cannot read passes. The owner check takes the folder's mode from stat and
 * leaves the judgement to othersCanChange.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "common/system_error.h"
#include "ctl/folder_access.h"
#include "hostdata/shared_folder.h"

namespace quorbel {

// The service runs as root: only root can ask for root's access.
Status folderWritableByService(const std::filesystem::path& folder) {
    if (::geteuid() == 0) {
        if (::access(folder.c_str(), W_OK) != 0) return Status::failure("cannot be written: " + systemErrorText(errno));
        return Status::success();
    }
    struct statvfs fileSystem {};
    if (::statvfs(folder.c_str(), &fileSystem) == 0 && (fileSystem.f_flag & ST_RDONLY) != 0)
        return Status::failure("is on a read-only file system");
    return Status::success();
}

Status folderKeptByItsOwner(const std::filesystem::path& folder) {
    struct stat status {};
    // A folder that stat cannot read passes, as something that cannot be told.
    if (::stat(folder.c_str(), &status) != 0 || !othersCanChange(status)) return Status::success();
    return Status::failure(
        "can be written by others than its owner: the service never writes through a link there, so a link "
        "planted in its name stops the file from being written");
}

}  // namespace quorbel
