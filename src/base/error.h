// Errors as values: an Error is the wire code a client sees (empty means "no error"), and
// Result<T> holds either a value or an Error. Nothing in the service throws across modules.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace bridge::base {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // The wire code ("ek-..." or "serial port closed"); empty when there is no error.
  const std::string& text() const { return text_; }
  bool ok() const { return text_.empty(); }
  explicit operator bool() const { return !text_.empty(); }

  friend bool operator==(const Error& a, const Error& b) { return a.text_ == b.text_; }

 private:
  std::string text_;
};

// A value or an error. REQUIRES: value() only when ok(), error() is always safe.
template <class T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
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
