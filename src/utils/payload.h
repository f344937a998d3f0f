// Payload: anything a Response can carry. Each payload writes itself as JSON with the envelope's
// rules; typed content (such as sense values) is reached by dynamic_cast on the concrete type.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_writer.h"

namespace bridge::utils {

class Payload {
 public:
  virtual ~Payload() = default;
  virtual void writeJson(json::Writer& w) const = 0;
};

using PayloadPtr = std::shared_ptr<const Payload>;

// A generic JSON value (tables come out with their keys in byte order, numbers as floats).
class JsonPayload final : public Payload {
 public:
  explicit JsonPayload(nlohmann::json value) : value_(std::move(value)) {}
  void writeJson(json::Writer& w) const override;
  const nlohmann::json& value() const { return value_; }

 private:
  nlohmann::json value_;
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

// Writes a nlohmann value with the envelope's rules (objects sorted by key bytes).
void writeJsonValue(json::Writer& w, const nlohmann::json& v);

}  // namespace bridge::utils
