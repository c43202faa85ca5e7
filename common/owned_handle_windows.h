#pragma once

#include <windows.h>

namespace quorbel {

// A kernel handle (process, thread, job, token), closed on every path. A
// failed close leaves nothing to do: the handle is gone either way.
class OwnedHandle {
public:
    explicit OwnedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~OwnedHandle() {
        if (handle_) ::CloseHandle(handle_);
    }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    HANDLE get() const { return handle_; }
    // Where a call that opens a handle puts it, for an owner holding none.
    HANDLE* address() { return &handle_; }
    // The handle, no longer closed here.
    HANDLE release() {
        HANDLE handle = handle_;
        handle_ = nullptr;
        return handle;
    }

private:
    HANDLE handle_;
};

}  // namespace quorbel
