#pragma once

#include <filesystem>
#include <string>

#include "common/file_descriptor.h"
#include "common/status.h"
#include "hostdata/data_directory_lock.h"

namespace quorbel {

// The lock file beside the host list that one edit (read, change, write)
// holds, so two edits never interleave.
inline constexpr const char* kEditLockFileName = ".quorbel.edit.lock";
Status lockForEdit(const std::filesystem::path& hostListPath, FileDescriptor& lock);

// Who monitors the files of `directory`, found without taking its lock. On
// Windows, where a lock cannot be seen without taking it, the holder line
// and whether the program it names still runs tell.
LockProbe probeMonitorLock(const std::filesystem::path& directory);

// Asks the quorbeld of process `pid` to read its files again: SIGHUP on
// Linux; on Windows the parameter-change control, through the service
// control manager, to the "Quorbel" service when that process is it.
Status tellQuorbeldToReload(long pid);

// An IPv6 address in any of its spellings, as its 16 bytes.
bool parseIpv6Address(const std::string& text, unsigned char (&address)[16]);

}  // namespace quorbel
