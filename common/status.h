#pragma once

#include <string>
#include <utility>
#include <variant>

#include "common/reason.h"

namespace quorbel {

// The outcome of an action that can fail: success, or the reason it
// failed, as a value each face words in its own language (message() is its
// English wording, for logs and the command-line tools).
class Status {
public:
    static Status success() { return Status(); }
    // A failure no window shows: its English text is all there is.
    static Status failure(std::string message) { return failure(Reason::englishOnly(std::move(message))); }
    static Status failure(Reason reason) { return Status(std::move(reason)); }

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    // Empty for a success.
    std::string message() const { return failed_ ? reason_.english() : std::string(); }
    // For a success, a reason of kind Other with no text.
    const Reason& reason() const { return reason_; }

private:
    Status() = default;
    explicit Status(Reason reason) : reason_(std::move(reason)), failed_(true) {}

    Reason reason_;
    bool failed_ = false;
};

// What a read gives: the value read, or the reason it could not be had.
template <typename T>
class Result {
public:
    Result(T value) : content_(std::in_place_index<0>, std::move(value)) {}
    static Result failure(Reason reason) { return Result(std::in_place_index<1>, std::move(reason)); }
    static Result failure(const Status& failed) { return failure(failed.reason()); }

    bool ok() const { return content_.index() == 0; }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& value() const& { return std::get<0>(content_); }
    T& value() & { return std::get<0>(content_); }
    T&& value() && { return std::get<0>(std::move(content_)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    // Only when not ok().
    const Reason& reason() const { return std::get<1>(content_); }
    // The same outcome without the value, for a caller that only acts.
    Status status() const { return ok() ? Status::success() : Status::failure(reason()); }

private:
    template <std::size_t Index, typename Content>
    Result(std::in_place_index_t<Index> index, Content content) : content_(index, std::move(content)) {}

    std::variant<T, Reason> content_;
};

}  // namespace quorbel
