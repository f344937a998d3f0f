// The quick reader of plainly written packages. It walks the text once along the record's known
// shape and gives up (returns nothing) at the first thing it was not written for, leaving that
// package to the full decoder; it never reports an error of its own.
#include "packagestore/plain_package.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bridge::packagestore {

namespace {

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool package(FileInfo& info) {
    bool ok = object([&](std::string_view key) {
      if (key == "serial") return text(info.Serial);
      if (key == "model") return text(info.Model);
      if (key == "name") return text(info.Name);
      if (key == "batch") return text(info.Batch);
      if (key == "ann_descs") return list([&] { return description(info.AnnDescriptions.emplace_back()); });
      if (key == "verification_tile_data") return tiles(info.Verification);
      return false;
    });
    skipSpace();
    return ok && p_ == end_ && !info.Serial.empty();
  }

 private:
  bool description(AnnDescription& d) {
    return object([&](std::string_view key) {
      if (key == "output_node_shape") return integer(d.OutputNodeShape);
      if (key == "led_adjustment_after") return boolean(d.ApplyLedAdjustementAfterPredict);
      if (key == "name") return text(d.Name);
      if (key == "data") return network(d.Data);
      return false;
    });
  }

  bool network(colorkit::ann::AnnData& net) {
    return object([&](std::string_view key) {
      if (key == "layerTypes") return list([&] { return text(net.LayerTypes.emplace_back()); });
      if (key == "biasWeights") return list([&] { return numbers(net.BiasWeights.emplace_back()); });
      if (key == "shape") return list([&] { return integer(net.Shape.emplace_back()); });
      if (key == "weights") return list([&] { return layer(net.Weights.emplace_back()); });
      return false;
    });
  }

  bool tiles(VerificationTileData& t) {
    return object([&](std::string_view key) {
      if (key == "white_spectrum") return numbers(t.WhiteTile);
      if (key == "green_spectrum") return numbers(t.GreenTile);
      if (key == "blue_spectrum") return numbers(t.BlueTile);
      return false;
    });
  }

  // One layer's node lists, read into scratch space first so the block is allocated exactly once.
  bool layer(colorkit::ann::LayerWeights& out) {
    flat_.clear();
    lengths_.clear();
    const bool ok = list([&] {
      const std::size_t before = flat_.size();
      if (!list([&] { return number(flat_.emplace_back()); })) return false;
      lengths_.push_back(flat_.size() - before);
      return true;
    });
    if (!ok) return false;
    out.reserve(flat_.size());
    std::size_t start = 0;
    for (std::size_t length : lengths_) {
      out.appendRow(std::span<const double>(flat_).subspan(start, length));
      start += length;
    }
    return true;
  }

  bool numbers(std::vector<double>& out) {
    flat_.clear();
    if (!list([&] { return number(flat_.emplace_back()); })) return false;
    out.assign(flat_.begin(), flat_.end());
    return true;
  }

  // "{" members "}", each key at most once; `member` reads the value of a key it knows.
  template <class Member>
  bool object(Member member) {
    if (!consume('{')) return false;
    if (consume('}')) return true;
    std::vector<std::string_view> seen;
    do {
      std::string_view key;
      if (!rawText(key) || !consume(':')) return false;
      for (std::string_view k : seen) {
        if (k == key) return false;
      }
      seen.push_back(key);
      if (!member(key)) return false;
    } while (consume(','));
    return consume('}');
  }

  // "[" items "]"; `item` reads one element.
  template <class Item>
  bool list(Item item) {
    if (!consume('[')) return false;
    if (consume(']')) return true;
    do {
      if (!item()) return false;
    } while (consume(','));
    return consume(']');
  }

  // Printable ASCII between quotes, no escapes: such text means the same to every decoder.
  bool rawText(std::string_view& out) {
    if (!consume('"')) return false;
    const char* start = p_;
    while (p_ < end_ && *p_ != '"') {
      if (*p_ < 0x20 || *p_ > 0x7E || *p_ == '\\') return false;
      ++p_;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return true;
  }

  bool text(std::string& out) {
    std::string_view raw;
    if (!rawText(raw)) return false;
    out.assign(raw);
    return true;
  }

  bool boolean(bool& out) {
    skipSpace();
    for (const auto& [word, value] : {std::pair{std::string_view("true"), true}, {"false", false}}) {
      if (std::string_view(p_, static_cast<std::size_t>(end_ - p_)).starts_with(word)) {
        p_ += word.size();
        out = value;
        return true;
      }
    }
    return false;
  }

  // A JSON number token; `integral` when it has neither fraction nor exponent.
  bool token(std::string_view& out, bool& integral) {
    skipSpace();
    const char* start = p_;
    auto digits = [&] {
      const char* from = p_;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
      return p_ > from;
    };
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ < end_ && *p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    integral = true;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      integral = false;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      integral = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  bool integer(std::int64_t& out) {
    std::string_view t;
    bool integral = false;
    if (!token(t, integral) || !integral) return false;
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && ptr == t.data() + t.size();
  }

  // Integers go through int64 as the full decoder's do, so "-0" is 0 there as here.
  bool number(double& out) {
    std::string_view t;
    bool integral = false;
    if (!token(t, integral)) return false;
    if (integral) {
      std::int64_t i = 0;
      const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), i);
      if (ec != std::errc() || ptr != t.data() + t.size()) return false;
      out = static_cast<double>(i);
      return true;
    }
    // Correctly rounded, like the full decoder's strtod; underflow and overflow are left to it.
    const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && ptr == t.data() + t.size() && std::isfinite(out);
  }

  bool consume(char c) {
    skipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  void skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  const char* p_;
  const char* end_;
  std::vector<double> flat_;          // scratch: one list's or one layer's numbers
  std::vector<std::size_t> lengths_;  // scratch: one layer's row lengths
};

}  // namespace

std::optional<FileInfo> ReadPlainPackage(std::string_view text) {
  FileInfo info;
  if (!Reader(text).package(info)) return std::nullopt;
  return info;
}

}  // namespace bridge::packagestore
