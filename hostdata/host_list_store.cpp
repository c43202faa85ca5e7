/*
 * Loads the host list file into a HostTable and writes the table back, remembering between calls
 * what the last load found so that a save can refuse, or first preserve a damaged file. load reads
 * the whole file up to kHostListFileLimit, decodes it, records damage or unreadability in the
 * store's fields, and always empties and refills the table, even when the file is missing or
 * failed. save checks that state and whether the target may be replaced, copies damaged bytes
 * aside once, then writes. One mutex serializes load and save, and the private helpers run from
 * save while it is held.
 */
#include "hostdata/host_list_store.h"

#include <ctime>
#include <system_error>
#include <utility>

#include "common/local_time.h"
#include "common/utf8_path.h"
#include "hostdata/atomic_file.h"

namespace quorbel {
namespace {

// A compact local time for a file name, e.g. 20261212-193405.
std::string fileTimeStamp(std::chrono::system_clock::time_point at) {
    std::tm local{};
    toLocalTime(at, local);
    char text[32];
    // strftime returns 0 when the text does not fit, which would give an empty stamp; 32 bytes
    // leaves room for the 15 characters this format makes.
    const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return std::string(text, length);
}

// Any entry, a dangling link included. A name that cannot be looked up is
// left to the exclusive create, which fails and says why.
bool pathTaken(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as taken; a lookup error
    // answers false, and the caller then tries that name.
    const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
    return !error && status.type() != std::filesystem::file_type::not_found;
}

}  // namespace

HostListStore::HostListStore(std::filesystem::path path, WallClock clock)
    : path_(std::move(path)), clock_(std::move(clock)) {}

HostListLoad HostListStore::load(HostTable& table) {
    std::lock_guard lock(mutex_);
    const FileRead file = readWholeFile(path_, kHostListFileLimit);
    // Forgetting the previous load's findings first means a file that was damaged and is now read
    // whole leaves no copy pending.
    damagedBytes_.reset();
    damagedAccess_.reset();
    unreadableReason_ = Reason();
    HostListContents contents;
    HostListLoad result;
    switch (file.state) {
        case FileState::Missing: result.state = HostListLoad::State::Missing; break;
        case FileState::Unreadable:
            result.state = HostListLoad::State::Unreadable;
            unreadableReason_ = file.reason;
            result.reason = Reason::at(ReasonKind::HostListUnreadable, pathText(path_)).because(file.reason);
            break;
        case FileState::Read:
            contents = decodeHostList(file.bytes);
            result.state = contents.damage ? HostListLoad::State::Damaged : HostListLoad::State::Loaded;
            if (contents.damage) {
                // The exact bytes and access read now are what the copy aside gets, even if the
                // file changes before the first save.
                damagedBytes_ = file.bytes;
                damagedAccess_ = file.access;
                result.reason =
                    Reason::at(contents.damage->kind == HostListDamage::Kind::CutShort ? ReasonKind::HostListCutShort
                                                                                       : ReasonKind::HostListDamaged,
                               pathText(path_));
                // The damage offset travels as the reason's number, so the message can say where
                // reading stopped.
                result.reason.number = static_cast<long long>(contents.damage->offset);
                }
            break;
    }
    state_ = result.state;
    // For Missing and Unreadable, contents stays default-constructed, so the table is cleared and
    // then filled from no records.
    table.clear();
    applyHostList(table, contents);
    return result;
}

Status HostListStore::save(const HostTable& table) {
    std::lock_guard lock(mutex_);
    // state_ changes only in load and after a successful write, so every save fails after an
    // unreadable load until load reads the file again.
    if (state_ == HostListLoad::State::Unreadable) {
        return Status::failure(Reason::at(ReasonKind::CannotSave, pathText(path_))
                                   .because(Reason::of(ReasonKind::UnreadableAtStart).because(unreadableReason_)));
    }
    // Nothing is copied aside for a save that is going to be refused.
    if (Status writable = checkReplaceable(path_); !writable) return writable;
    // damagedBytes_ is reset only when the copy succeeds: a failed copy refuses this save and is
    // tried again on the next one, and once it succeeds, later saves write without copying.
    if (damagedBytes_) {
        if (Status kept = keepDamagedCopy(); !kept) {
            return Status::failure(Reason::at(ReasonKind::CannotSave, pathText(path_))
                                       .because(Reason::of(ReasonKind::DamagedCopyNotKept).because(kept.reason())));
        }
    }
    Status written = writeHostListFile(table, path_);
    if (written) state_ = HostListLoad::State::Loaded;
    return written;
}

Status HostListStore::keepDamagedCopy() {
    Status created = createFileDurably(unusedDamagedCopyPath(), *damagedBytes_, damagedAccess_);
    if (created) damagedBytes_.reset();
    return created;
}

std::filesystem::path HostListStore::unusedDamagedCopyPath() const {
    std::filesystem::path candidate = path_;
    candidate += ".damaged";
    if (!pathTaken(candidate)) return candidate;
    // The clock is read once, so numbered names share one stamp: with "db.kdb.damaged" taken it
    // tries "db.kdb.damaged-20261212-193405", then "-2", "-3" and so on until a name is free.
    const std::string stamped = pathText(candidate) + "-" + fileTimeStamp(clock_());
    candidate = pathFromUtf8(stamped);
    for (int number = 2; pathTaken(candidate); ++number)
        candidate = pathFromUtf8(stamped + "-" + std::to_string(number));
    return candidate;
}

}  // namespace quorbel
