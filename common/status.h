#pragma once

#include <string>
#include <utility>

#include "common/reason.h"

namespace quorbel {

// The outcome of an operation that can fail: success, or the reason it
// failed, as a value each face words in its own language, with its English
// wording ready for logs and the command-line tools.
class Status {
public:
    static Status success() { return Status(); }
    // A failure no window shows: its English text is all there is.
    static Status failure(std::string message) { return failure(Reason::englishOnly(std::move(message))); }
    static Status failure(Reason reason) { return Status(std::move(reason)); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return message_; }
    // For a success, a reason of kind Other with no text.
    const Reason& reason() const { return reason_; }

private:
    Status() = default;
    explicit Status(Reason reason) : message_(reason.english()), reason_(std::move(reason)), failed_(true) {}

    std::string message_;
    Reason reason_;
    bool failed_ = false;
};

}  // namespace quorbel
