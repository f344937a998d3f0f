// The one JSON decoder of the service. json::Document parses a whole text into a flat list of
// nodes that point into the text (nothing is converted until asked for), json::Value walks it;
// device packages are decoded straight from Values. json::ObjectReader, built on them, reads one
// object for decoding a request record, with the decoding rules every command shares: keys are
// matched to field names without regard to letter case, members are applied in document order so
// a later duplicate wins, keys no field has are ignored, a value of the wrong kind fails the
// decoding, and a null value (or a null object) leaves fields as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/container/small_vector.hpp>

#include "base/error.h"

namespace bridge::json {

// How strictly strings are read. Lenient (client lines): invalid UTF-8 and lone surrogate escapes
// decode as U+FFFD. Strict (device package files): both make the text invalid, so does a number
// beyond a double's range; one byte order mark before the value is skipped, and a NUL byte after
// it ends the text. Package files have always been read this way: a package that loaded before
// must load now, and one that was refused must still be.
enum class Strings { Lenient, Strict };

class Value;

// A parsed JSON text: one value, with whitespace around it. Refers to the text it was parsed
// from, which must outlive it. Nesting is tracked on the heap, so deep input cannot exhaust the
// thread's stack.
class Document {
 public:
  // Fails with a short description (empty text, bad JSON, text after the value).
  static base::Result<Document> parse(std::string_view text, Strings strings);

  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  Value root() const;

 private:
  friend class Value;
  friend class Parser;
  Document() = default;

  // One value. Its kind is told by the first byte of its text; `after` is the index of the node
  // that follows the whole value (its elements or members included), so siblings are one step
  // apart. An object's members are a key node (a string) followed by the value's nodes.
  struct Node {
    std::uint32_t begin;
    std::uint32_t end;
    std::uint32_t after;
    std::uint32_t count;  // elements or members; for a number, whether it is integral
  };

  // The few values of a short client line live in the document itself; a longer text (most
  // commands with parameters, a device package) takes its nodes to the heap. Kept small: a
  // command's document sits in the frame of the coroutine that runs it.
  using Nodes = boost::container::small_vector<Node, 8>;

  std::string_view text_;
  Nodes nodes_;
};

// One value of a Document: a cheap handle, valid while its Document (and the Document's text)
// lives.
class Value {
 public:
  enum class Kind { Null, Boolean, Number, String, Array, Object };

  Kind kind() const {
    switch (doc_->text_[doc_->nodes_[index_].begin]) {
      case 'n': return Kind::Null;
      case 't': case 'f': return Kind::Boolean;
      case '"': return Kind::String;
      case '[': return Kind::Array;
      case '{': return Kind::Object;
      default: return Kind::Number;
    }
  }
  bool isNull() const { return kind() == Kind::Null; }
  // The value's literal text, as written.
  std::string_view raw() const {
    const Document::Node& n = doc_->nodes_[index_];
    return doc_->text_.substr(n.begin, n.end - n.begin);
  }

  // Scalars. Each fails (returns false, `out` unchanged) on a value of another kind.
  bool boolean(bool& out) const;
  bool text(std::string& out) const;  // unescaped
  // A number as a double; beyond a double's range fails, a value too small for one is 0.
  bool number(double& out) const;
  // A number literal without fraction or exponent.
  bool integral() const;
  // An integral literal within int64.
  bool integer(std::int64_t& out) const;
  // A finite number where an integral literal within 64 bits is read as that integer and then
  // widened, so "-0" gives +0 (a plain number() gives -0). Device packages read their numbers so.
  bool finiteNumber(double& out) const;

  // Arrays and objects: the number of elements or members; 0 for scalars.
  std::size_t size() const;

  class Iterator;
  struct Range {
    Iterator begin() const;
    Iterator end() const;
    const Document* doc;
    std::uint32_t first;
    std::uint32_t last;
    bool members;
  };
  // The elements of an array, in order (nothing for other kinds).
  Range elements() const;
  // The members of an object as their keys (a String value each, see memberValue), in order.
  Range keys() const;
  // The value of the member whose key is `key` (a Value from keys()).
  static Value memberValue(Value key);

  // The member of an object for `name`, as device packages pick it: the exact key when present
  // (the last such member), otherwise, of the keys equal to `name` without regard to letter case,
  // the one that sorts last by its bytes (the later one of equal keys). Nothing when no key
  // matches or this is not an object.
  std::optional<Value> member(std::string_view name) const;

 private:
  friend class Document;
  Value(const Document* doc, std::uint32_t index) : doc_(doc), index_(index) {}
  // The node after the element (or the member, a key and its value) at `index`.
  static std::uint32_t next(const Document* doc, std::uint32_t index, bool member) {
    return doc->nodes_[member ? index + 1 : index].after;
  }
  friend class ObjectReader;
  // The key's unescaped text: a view of the document when it holds no escape, else of `scratch`.
  std::string_view keyText(std::string& scratch) const;

  const Document* doc_;
  std::uint32_t index_;
};

class Value::Iterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = Value;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = Value;

  Iterator() = default;
  Iterator(const Document* doc, std::uint32_t index, bool members)
      : doc_(doc), index_(index), members_(members) {}
  Value operator*() const { return Value(doc_, index_); }
  Iterator& operator++() {
    index_ = Value::next(doc_, index_, members_);
    return *this;
  }
  Iterator operator++(int) {
    Iterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const Iterator& other) const { return index_ == other.index_; }

 private:
  const Document* doc_ = nullptr;
  std::uint32_t index_ = 0;
  bool members_ = false;
};

inline Value Document::root() const { return Value(this, 0); }

// A view of one object of a Document for decoding a request record: its members are read where
// they stand in the text, nothing is copied or parsed again. A reader made from a Value is valid
// while that Value is; one made by parse() keeps its Document itself (the text must outlive it).
class ObjectReader {
 public:
  // An empty object.
  ObjectReader() = default;
  // The reader of `value` when it is an object or null (null reads as an empty object whose
  // isNull() is true); nothing for another kind.
  static std::optional<ObjectReader> of(Value value);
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
  // A repeated object decodes into the same record: its members come after the earlier ones.
  bool object(std::string_view name, std::optional<ObjectReader>& out) const;  // null → unchanged

  // The literal text of the value of the last member matching `name` (as the client wrote it,
  // not compacted, a view of the text); nothing when absent.
  std::optional<std::string_view> raw(std::string_view name) const;

  // Calls visit(key, value) for every member in document order, the key unescaped (a view valid
  // during the call only); stops at the first call that returns false and returns false then.
  template <class Visit>
  bool forEachMember(Visit visit) const;

  struct Member {
    std::string key;       // as written (unescaped)
    std::string_view raw;  // the value's literal text
  };
  // The members in document order (made on each call).
  std::vector<Member> members() const;

 private:
  // The objects whose members this reader applies, in order: one, or more when a key repeats.
  boost::container::small_vector<Value, 1> objects_;
  bool null_ = false;
  // Set by parse(), which has no one else to keep the Document.
  std::shared_ptr<const Document> owned_;
};

template <class Visit>
bool ObjectReader::forEachMember(Visit visit) const {
  std::string scratch;
  for (const Value& object : objects_) {
    for (Value key : object.keys()) {
      if (!visit(key.keyText(scratch), Value::memberValue(key))) return false;
    }
  }
  return true;
}

// ASCII and Unicode simple case-insensitive comparison of two keys (UTF-8).
bool equalFold(std::string_view a, std::string_view b);

// Decodes the member `name` of `object` into `out` with decode(value, out); an absent member
// leaves `out` as it is and succeeds. The package decoders read every field this way.
template <class T, class Decode>
bool DecodeField(Value object, std::string_view name, T& out, Decode decode) {
  const std::optional<Value> member = object.member(name);
  return !member || decode(*member, out);
}

}  // namespace bridge::json
