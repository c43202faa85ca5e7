#pragma once

#include <filesystem>

#include "common/status.h"

namespace quorbel {

// Whether a file may supply a command this process runs.
class FileTrust {
public:
    virtual ~FileTrust() = default;
    virtual Status check(const std::filesystem::path& path) const = 0;
};

// The rule for this process on this system, relative paths taken from the
// working directory. On Linux: as root, checkOnlyRootCanChange() on the
// real file system; any other user is refused nothing, since a command can
// do no more than that user could do anyway. On Windows the same with
// checkOnlyAdministratorsCanChange(), for an elevated process.
class ProcessFileTrust : public FileTrust {
public:
    Status check(const std::filesystem::path& path) const override;
};

// One ProcessFileTrust for the whole program.
const FileTrust& processFileTrust();

// Who alone may change what ProcessFileTrust accepts, for messages:
// "root", or "the administrators" on Windows.
const char* trustedChangers();

}  // namespace quorbel
