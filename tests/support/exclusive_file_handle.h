#pragma once

#include <filesystem>

namespace quorbel::testing {

// A handle on an existing file that shares nothing, as another program
// (an editor, a virus scanner) may hold one on Windows: nobody else can
// open, replace or delete the file until it is closed.
class ExclusiveFileHandle {
public:
    explicit ExclusiveFileHandle(const std::filesystem::path& path);
    ~ExclusiveFileHandle();
    ExclusiveFileHandle(const ExclusiveFileHandle&) = delete;
    ExclusiveFileHandle& operator=(const ExclusiveFileHandle&) = delete;

    bool valid() const;
    void close();

private:
    void* handle_;
};

}  // namespace quorbel::testing
