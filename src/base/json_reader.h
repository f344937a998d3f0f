// json::ObjectReader: reads one JSON object for decoding a request record, with the decoding rules
// every command shares: keys are matched to field names without regard to letter case, members are
// applied in document order so a later duplicate wins, keys no field has are ignored, a value of the
// wrong kind fails the decoding, and a null value (or a null object) leaves fields as they are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace bridge::json {

class ObjectReader {
 public:
  // Reads `text`, which must be one JSON object or null (surrounding whitespace allowed).
  // Fails with a short description otherwise (empty text, bad JSON, another kind of value).
  static base::Result<ObjectReader> parse(std::string_view text);

  bool isNull() const { return null_; }

  // Each getter applies every member whose key matches `name` case-insensitively, in document
  // order. Absent or null: `out` is unchanged and the call succeeds. Wrong kind: returns false.
  bool text(std::string_view name, std::string& out) const;
  bool number(std::string_view name, double& out) const;
  bool integer(std::string_view name, std::int64_t& out) const;  // integral JSON numbers only
  bool boolean(std::string_view name, bool& out) const;
  bool numbers(std::string_view name, std::vector<double>& out) const;  // array of numbers
  bool object(std::string_view name, std::optional<ObjectReader>& out) const;  // null → unchanged

  // The literal text of the value of the last member matching `name` (as the client wrote it,
  // not compacted); nothing when absent.
  std::optional<std::string> raw(std::string_view name) const;

  struct Member {
    std::string key;  // as written (unescaped)
    std::string raw;  // the value's literal text
  };
  const std::vector<Member>& members() const { return members_; }

 private:
  // Applies `apply` to the literal value of every non-null member matching `name`, in order;
  // false as soon as one application fails.
  template <class Apply>
  bool forEach(std::string_view name, Apply apply) const;

  std::vector<Member> members_;
  bool null_ = false;
};

// ASCII and Unicode simple case-insensitive comparison of two keys (UTF-8).
bool equalFold(std::string_view a, std::string_view b);

}  // namespace bridge::json
