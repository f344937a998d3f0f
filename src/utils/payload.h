// Payload: anything a Response can carry. Each payload writes itself as JSON with the envelope's
// rules; typed content (such as sense values) is reached by dynamic_cast on the concrete type.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_writer.h"

namespace bridge::utils {

class Payload {
 public:
  virtual ~Payload() = default;
  virtual void writeJson(json::Writer& w) const = 0;
};

using PayloadPtr = std::shared_ptr<const Payload>;

// A flat table of text and integer fields (a peripheral's serial, its signal strength, a
// disconnection code), written as an object with its keys in byte order, as every table sent to
// clients is.
class FieldsPayload final : public Payload {
 public:
  using Value = std::variant<std::string, std::int64_t>;
  FieldsPayload(std::initializer_list<std::pair<std::string, Value>> fields);
  void writeJson(json::Writer& w) const override;
  // The field `key`, or null.
  const Value* find(std::string_view key) const;

 private:
  std::vector<std::pair<std::string, Value>> fields_;  // sorted by key
};

// Raw JSON text echoed back to clients (a command's parameters), compacted when written; empty
// text is written as null.
class RawJsonPayload final : public Payload {
 public:
  explicit RawJsonPayload(std::string text) : text_(std::move(text)) {}
  void writeJson(json::Writer& w) const override { w.raw(text_); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A list of bytes, written as one base64 text.
class BytesPayload final : public Payload {
 public:
  explicit BytesPayload(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  void writeJson(json::Writer& w) const override { w.bytes(bytes_); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A payload written by a function: records that encode themselves (a snapshot taken when written).
class FunctionPayload final : public Payload {
 public:
  explicit FunctionPayload(std::function<void(json::Writer&)> fn) : fn_(std::move(fn)) {}
  void writeJson(json::Writer& w) const override { fn_(w); }

 private:
  std::function<void(json::Writer&)> fn_;
};

// A peripheral's raw scan values on their way to the scan pipeline; never serialised, so the
// payload is written as an empty object.
class SenseValuePayload final : public Payload {
 public:
  explicit SenseValuePayload(std::vector<double> values) : SenseValues(std::move(values)) {}
  void writeJson(json::Writer& w) const override {
    w.beginObject();
    w.endObject();
  }
  std::vector<double> SenseValues;
};


}  // namespace bridge::utils
