#pragma once

#include <sys/stat.h>

#include <filesystem>

#include "common/file_descriptor.h"
#include "common/status.h"

// Folders others can write, where a link or a file in them may have been
// planted by someone else: Linux only.
namespace quorbel {

// Whether someone other than this user or root can put or replace entries
// in the folder: it is writable by all (sticky or not), belongs to another
// user, or, for root, is writable by a group.
bool othersCanChange(const struct stat& folder);

// Opens the folder for the *at calls, following a symbolic link on the way
// only where the folder holding the link is not one othersCanChange: a link
// planted in /tmp must not take a program run as root into a folder of its
// choosing. A refused link is a LinkInSharedFolder reason; a missing folder
// fails with ENOENT's system reason.
Status openFolderSafely(const std::filesystem::path& folder, FileDescriptor& opened);

}  // namespace quorbel
