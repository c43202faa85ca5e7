/*
 * Runs test steps as another, unprivileged user by forking and dropping root in the child only, so
 * the test process keeps its rights. asOtherUser passes the body's text back through a pipe and
 * returns it only when the child exits with 0. OtherUserProcess reports its set-up result through
 * one pipe, then keeps its child blocked on a second pipe until end() closes it. Both need root.
 */
#include "tests/support/other_user.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child_process.h"

namespace quorbel::testing {
namespace {

// Group first: without root's rights the group can no longer be changed.
bool becomeOtherUser() {
    const gid_t groups[] = {kOtherGroup};
    // setgroups drops root's supplementary groups, which setresgid alone would keep; the last
    // check confirms the switch took effect.
    return ::setgroups(1, groups) == 0 && ::setresgid(kOtherGroup, kOtherGroup, kOtherGroup) == 0 &&
           ::setresuid(kOtherUser, kOtherUser, kOtherUser) == 0 && ::geteuid() == kOtherUser;
}

void writeAllTo(int descriptor, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
        // On an error or a zero write it stops, and the reader gets a shorter text.
        if (count <= 0) return;
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace

bool canActAsOtherUser() { return ::geteuid() == 0; }

void openToEveryone(const std::filesystem::path& directory, bool everyoneWrites) {
    using std::filesystem::perms;
    // perms::all with the sticky bit is 01777; the other branch is 0755.
    std::filesystem::permissions(directory, everyoneWrites ? perms::all | perms::sticky_bit
                                                           : perms::owner_all | perms::group_read | perms::group_exec |
                                                                 perms::others_read | perms::others_exec);
}

std::filesystem::path folderEveryoneWrites(const std::filesystem::path& directory) {
    openToEveryone(directory);
    const std::filesystem::path shared = directory / "tmp";
    // An existing folder is kept, and the permissions below are applied either way.
    std::filesystem::create_directory(shared);
    openToEveryone(shared, true);
    return shared;
}

std::optional<std::string> asOtherUser(const std::function<std::string()>& body) {
    if (!canActAsOtherUser()) return std::nullopt;
    int result[2] = {-1, -1};
    if (::pipe(result) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        // Exit status 2 marks a failed switch, so its empty output is not taken for a passing
        // body.
        if (!becomeOtherUser()) ::_exit(2);
        writeAllTo(result[1], body());
        ::_exit(0);
    }
    ::close(result[1]);
    // Reading to end of file before waiting lets the child write more than the pipe holds; the
    // parent's write end is already closed, so end of file comes when the child exits.
    const std::string found = readAll(result[0]);
    ::close(result[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    // A failed fork, a non-zero exit or a death by signal all give nothing.
    if (child <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return found;
}

OtherUserProcess::OtherUserProcess(const std::function<bool()>& setUp) {
    int ready[2] = {-1, -1};
    int release[2] = {-1, -1};
    // On any failure here pid_ stays -1 and ready_ stays false, so end() has nothing to do.
    if (!canActAsOtherUser() || ::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        ::close(release[1]);
        // setUp runs only once the switch has held, and a single byte reports the outcome.
        const char answer = becomeOtherUser() && setUp() ? 'y' : 'n';
        writeAllTo(ready[1], std::string(1, answer));
        char nothing = 0;
        // Blocks until end() closes the write end of release and read sees end of file; whatever
        // setUp holds is kept until then.
        [[maybe_unused]] const ssize_t ignored = ::read(release[0], &nothing, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    releaseEnd_ = release[1];
    char answer = 0;
    // A child that dies before answering closes its write end, so read returns 0 and ready_ is
    // false.
    ready_ = pid_ > 0 && ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
}

void OtherUserProcess::end() {
    // Closing the release end is what lets the child's read return and exit, and waitpid then
    // reaps it; a second call finds both fields at -1 and does nothing.
    if (releaseEnd_ >= 0) ::close(releaseEnd_);
    releaseEnd_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace quorbel::testing
