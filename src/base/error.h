// Errors as values: an Error is a code and a message (neither means "no error"), and Result<T>
// holds either a value or an Error. Nothing in the service throws across modules. The code is the
// module's own number (the wire codes clients see are utils::WireCode); 0 is an error that only
// describes itself, such as a failed file read.
//
// An Error tests true when it is one (`if (auto err = Open())`); a Result has no such test, only
// ok(), so the two never read alike with opposite meanings.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace bridge::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(int code, std::string message) : code_(code), message_(std::move(message)) {}

  int code() const { return code_; }
  // The message: for a wire error its text ("ek-..."), otherwise a description for people.
  const std::string& text() const { return message_; }
  bool ok() const { return code_ == 0 && message_.empty(); }
  explicit operator bool() const { return !ok(); }

  friend bool operator==(const Error& a, const Error& b) {
    return a.code_ == b.code_ && a.message_ == b.message_;
  }

 private:
  int code_ = 0;
  std::string message_;
};

// A value or an error. REQUIRES: value() only when ok(), error() is always safe.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  const Error& error() const { return error_; }

  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }

 private:
  std::optional<T> value_;
  Error error_;
};

}  // namespace bridge::base
