#pragma once

#include <filesystem>

#include "common/status.h"

namespace quorbel {

// Whether the service could make new files in the existing folder `folder`,
// as far as this process can tell: where it has the service's rights it
// asks the system; otherwise only a read-only file system is told apart,
// and anything else passes.
Status folderWritableByService(const std::filesystem::path& folder);

// Why a file the service writes in `folder` could be replaced by a link
// someone else planted there: the folder can be written by others than its
// owner (and root). Success where that is not so, or cannot be told.
Status folderKeptByItsOwner(const std::filesystem::path& folder);

}  // namespace quorbel
