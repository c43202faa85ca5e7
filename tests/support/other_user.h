#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Steps a test takes as a second, unprivileged local user: one who may be
// hostile. Linux; the test must run as root to switch users.
namespace quorbel::testing {

// The user the steps run as: nobody.
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// Whether this process can run steps as another user (it is root).
bool canActAsOtherUser();

// Lets every user walk into `directory` (a temporary directory is 0700):
// 0755, or 01777 for a folder everyone may write, as /tmp is.
void openToEveryone(const std::filesystem::path& directory, bool everyoneWrites = false);

// A folder "tmp" in `directory` that every user may write, sticky as /tmp
// is, with `directory` opened for every user to walk into; its path.
std::filesystem::path folderEveryoneWrites(const std::filesystem::path& directory);

// Runs `body` in a forked child as the other user and returns what it
// returned: empty when every check it made held, otherwise what did not.
// Nothing when the child cannot become that user.
std::optional<std::string> asOtherUser(const std::function<std::string()>& body);

// A process of the other user that runs `setUp` (true: done) and then
// keeps whatever it holds until it is ended: a lock, an open file.
class OtherUserProcess {
public:
    explicit OtherUserProcess(const std::function<bool()>& setUp);
    ~OtherUserProcess() { end(); }
    OtherUserProcess(const OtherUserProcess&) = delete;
    OtherUserProcess& operator=(const OtherUserProcess&) = delete;

    // Whether it started as the other user and its set-up held.
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // Lets it end, and waits for that.
    void end();

private:
    pid_t pid_ = -1;
    int releaseEnd_ = -1;
    bool ready_ = false;
};

}  // namespace quorbel::testing
