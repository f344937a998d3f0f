// Decoding AnnData from a device package's JSON, with every value's kind checked by hand
// (nlohmann's get<> would quietly turn 16.5 into 16 or true into 1).
#include <cctype>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "colorkit/ann/ann_data.h"

namespace bridge::colorkit::ann {

namespace {

using nlohmann::json;

base::Error wrongKind(std::string_view field) {
  return base::Error(fmt::format("ann: wrong kind of value in \"{}\"", field));
}

// Lower-cases ASCII and maps the two non-ASCII letters that fold onto ASCII key letters (U+017F
// long s to "s", U+212A Kelvin sign to "k"), so keys compare the way package writers expect.
std::string foldKey(std::string_view key) {
  std::string out;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i, 2) == "\xC5\xBF") {
      out += 's';
      i += 1;
    } else if (key.substr(i, 3) == "\xE2\x84\xAA") {
      out += 'k';
      i += 2;
    } else {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(key[i])));
    }
  }
  return out;
}

// The member for `name`: the exact key when present, otherwise a case-insensitive match.
const json* findMember(const json& object, std::string_view name) {
  if (auto it = object.find(name); it != object.end()) return &*it;
  const std::string folded = foldKey(name);
  const json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (foldKey(it.key()) == folded) found = &*it;
  }
  return found;
}

bool decodeNumber(const json& v, double& out) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (!v.is_number()) return false;
  out = v.get<double>();
  return std::isfinite(out);  // 1e999 overflows: not a weight anyone wrote

}

bool decodeInteger(const json& v, std::int64_t& out) {
  if (v.is_null()) {
    out = 0;
    return true;
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  if (!v.is_number_integer()) return false;
  out = v.get<std::int64_t>();
  return true;
}

bool decodeText(const json& v, std::string& out) {
  if (v.is_null()) {
    out.clear();
    return true;
  }
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

// A JSON list (or null, giving an empty list) whose elements decode with `element`.
template <class T, class Decode>
bool decodeList(const json& v, std::vector<T>& out, Decode element) {
  out.clear();
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  out.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!element(v[i], out[i])) return false;
  }
  return true;
}

bool decodeNumbers(const json& v, std::vector<double>& out) {
  return decodeList(v, out, decodeNumber);
}

bool decodeMatrix(const json& v, std::vector<std::vector<double>>& out) {
  return decodeList(v, out, decodeNumbers);
}

// One layer's weights: a list of node lists, packed into one block as they are read.
bool decodeLayerWeights(const json& v, LayerWeights& out) {
  out = LayerWeights();
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  std::size_t total = 0;
  for (const json& row : v) total += row.is_array() ? row.size() : 0;
  out.reserve(total);
  std::vector<double> row;  // reused for every node
  for (const json& node : v) {
    if (!decodeNumbers(node, row)) return false;
    out.appendRow(row);
  }
  return true;
}

template <class T, class Decode>
bool decodeField(const json& object, std::string_view name, T& out, Decode decode) {
  const json* member = findMember(object, name);
  return member == nullptr || decode(*member, out);
}

}  // namespace

base::Result<AnnData> DecodeAnnData(const json& value) {
  AnnData net;
  if (value.is_null()) return net;
  if (!value.is_object()) return base::Error("ann: network is not a JSON object");
  auto texts = [](const json& v, std::vector<std::string>& out) {
    return decodeList(v, out, decodeText);
  };
  auto integers = [](const json& v, std::vector<std::int64_t>& out) {
    return decodeList(v, out, decodeInteger);
  };
  auto layers = [](const json& v, std::vector<LayerWeights>& out) {
    return decodeList(v, out, decodeLayerWeights);
  };
  if (!decodeField(value, "layerTypes", net.LayerTypes, texts)) return wrongKind("layerTypes");
  if (!decodeField(value, "biasWeights", net.BiasWeights, decodeMatrix)) {
    return wrongKind("biasWeights");
  }
  if (!decodeField(value, "shape", net.Shape, integers)) return wrongKind("shape");
  if (!decodeField(value, "weights", net.Weights, layers)) return wrongKind("weights");
  return net;
}

base::Result<AnnData> ParseAnnData(std::string_view text) {
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return base::Error("ann: network is not valid JSON");
  return DecodeAnnData(value);
}

}  // namespace bridge::colorkit::ann
