/*
 * Starts detached work with _beginthreadex: the callable is moved to the heap and its pointer
 * passed to the new thread.
 */
#include <process.h>
#include <windows.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "common/detached_thread.h"
#include "common/system_error.h"

namespace quorbel {
namespace {

// The thread takes ownership of the callable, and the unique_ptr frees it once the work returns.
unsigned __stdcall runWork(void* argument) {
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return 0;
}

}  // namespace

Status startDetachedThread(std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    const auto handle = ::_beginthreadex(nullptr, 0, &runWork, owned.get(), 0, nullptr);
    if (handle == 0) return Status::failure(Reason::system(errnoError(errno)));
    // Ownership passes to the thread only after it started; on failure, owned still frees the
    // callable.
    static_cast<void>(owned.release());
    ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    return Status::success();
}

}  // namespace quorbel
