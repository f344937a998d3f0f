// Decoding AnnData from a device package's JSON, with every value's kind checked: 16.5 is not a
// shape entry, true is not a weight.
#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "colorkit/ann/ann_data.h"

namespace bridge::colorkit::ann {

namespace {

using json::Value;
using Kind = json::Value::Kind;

base::Error wrongKind(std::string_view field) {
  return base::Error(fmt::format("ann: wrong kind of value in \"{}\"", field));
}

bool decodeNumber(Value v, double& out) {
  if (v.isNull()) {
    out = 0;
    return true;
  }
  return v.finiteNumber(out);  // 1e999 overflows: not a weight anyone wrote
}

bool decodeInteger(Value v, std::int64_t& out) {
  if (v.isNull()) {
    out = 0;
    return true;
  }
  return v.integer(out);
}

bool decodeText(Value v, std::string& out) {
  if (v.isNull()) {
    out.clear();
    return true;
  }
  return v.text(out);
}

// A JSON list (or null, giving an empty list) whose elements decode with `element`.
template <class T, class Decode>
bool decodeList(Value v, std::vector<T>& out, Decode element) {
  out.clear();
  if (v.isNull()) return true;
  if (v.kind() != Kind::Array) return false;
  out.resize(v.size());
  std::size_t i = 0;
  for (Value e : v.elements()) {
    if (!element(e, out[i++])) return false;
  }
  return true;
}

bool decodeNumbers(Value v, std::vector<double>& out) { return decodeList(v, out, decodeNumber); }

bool decodeMatrix(Value v, std::vector<std::vector<double>>& out) {
  return decodeList(v, out, decodeNumbers);
}

// One layer's weights: a list of node lists, packed into one block as they are read.
bool decodeLayerWeights(Value v, LayerWeights& out) {
  out = LayerWeights();
  if (v.isNull()) return true;
  if (v.kind() != Kind::Array) return false;
  std::size_t total = 0;
  for (Value row : v.elements()) total += row.size();
  out.reserve(total);
  std::vector<double> row;  // reused for every node
  for (Value node : v.elements()) {
    if (!decodeNumbers(node, row)) return false;
    out.appendRow(row);
  }
  return true;
}

}  // namespace

base::Result<AnnData> DecodeAnnData(Value value) {
  AnnData net;
  if (value.isNull()) return net;
  if (value.kind() != Kind::Object) return base::Error("ann: network is not a JSON object");
  auto texts = [](Value v, std::vector<std::string>& out) { return decodeList(v, out, decodeText); };
  auto integers = [](Value v, std::vector<std::int64_t>& out) {
    return decodeList(v, out, decodeInteger);
  };
  auto layers = [](Value v, std::vector<LayerWeights>& out) {
    return decodeList(v, out, decodeLayerWeights);
  };
  if (!json::DecodeField(value, "layerTypes", net.LayerTypes, texts)) return wrongKind("layerTypes");
  if (!json::DecodeField(value, "biasWeights", net.BiasWeights, decodeMatrix)) {
    return wrongKind("biasWeights");
  }
  if (!json::DecodeField(value, "shape", net.Shape, integers)) return wrongKind("shape");
  if (!json::DecodeField(value, "weights", net.Weights, layers)) return wrongKind("weights");
  return net;
}

base::Result<AnnData> ParseAnnData(std::string_view text) {
  auto doc = json::Document::parse(text, json::Strings::Strict);
  if (!doc.ok()) return base::Error("ann: network is not valid JSON");
  return DecodeAnnData(doc->root());
}

}  // namespace bridge::colorkit::ann
