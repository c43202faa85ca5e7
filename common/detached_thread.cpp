/*
 * Runs work on a std::thread that is detached at once; if the thread cannot start, the
 * system_error's code and text become a failed Status.
 */
#include "common/detached_thread.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace quorbel {

Status startDetachedThread(std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::system_error& error) {
        return Status::failure(Reason::system(SystemError{error.code().value(), error.what(), false}));
    }
    return Status::success();
}

}  // namespace quorbel
