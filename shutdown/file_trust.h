#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/status.h"
#include "common/utf8_path.h"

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

// Why a monitor run as this process does not obey the file at `path` (as
// root: others than root can change it); nothing when it does, or when
// there is no such file.
inline std::optional<Status> whyNotObeyed(const std::filesystem::path& path, const FileTrust& trust) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return std::nullopt;
    const Status trusted = trust.check(path);
    if (trusted) return std::nullopt;
    return Status::failure(Reason::at(ReasonKind::NotObeyed, pathText(path)).because(trusted.reason()));
}

// The rule a monitor applies to the settings and host list it obeys, or
// none: on Linux the process's rule (root obeys only files root alone can
// change); on Windows none, the files being the operator's own as before.
const FileTrust* monitoredFileTrust();

// One ProcessFileTrust for the whole program.
const FileTrust& processFileTrust();

// Who alone may change what ProcessFileTrust accepts, for messages:
// "root", or "the administrators" on Windows.
const char* trustedChangers();

}  // namespace quorbel
