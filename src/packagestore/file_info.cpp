// Decoding a device package from JSON, with every value's kind checked by hand (nlohmann's get<>
// would quietly turn 16.5 into 16, true into 1 or a negative into a huge unsigned).
#include "packagestore/file_info.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include <fmt/format.h>

#include "base/json_reader.h"
#include "packagestore/plain_package.h"

namespace bridge::packagestore {

namespace {

using Json = nlohmann::json;

base::Error wrongKind(std::string_view field) {
  return base::Error(fmt::format("package: wrong kind of value in \"{}\"", field));
}

// The member for `name`: the exact key when present, otherwise the last case-insensitive match.
const Json* findMember(const Json& object, std::string_view name) {
  if (auto it = object.find(name); it != object.end()) return &*it;
  const Json* found = nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (bridge::json::equalFold(it.key(), name)) found = &*it;
  }
  return found;
}

bool decodeText(const Json& v, std::string& out) {
  if (v.is_null()) return true;
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool decodeBool(const Json& v, bool& out) {
  if (v.is_null()) return true;
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
}

bool decodeInteger(const Json& v, std::int64_t& out) {
  if (v.is_null()) return true;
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

// A list of finite numbers; null elements read as 0, a null list stays empty.
bool decodeNumbers(const Json& v, std::vector<double>& out) {
  out.clear();
  if (v.is_null()) return true;
  if (!v.is_array()) return false;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (e.is_null()) {
      out.push_back(0);
      continue;
    }
    if (!e.is_number()) return false;
    const double d = e.get<double>();
    if (!std::isfinite(d)) return false;
    out.push_back(d);
  }
  return true;
}

template <class T, class Decode>
bool decodeField(const Json& object, std::string_view name, T& out, Decode decode) {
  const Json* member = findMember(object, name);
  return member == nullptr || decode(*member, out);
}

base::Result<AnnDescription> decodeDescription(const Json& v) {
  AnnDescription d;
  if (v.is_null()) return d;
  if (!v.is_object()) return wrongKind("ann_descs");
  if (!decodeField(v, "output_node_shape", d.OutputNodeShape, decodeInteger)) {
    return wrongKind("output_node_shape");
  }
  if (!decodeField(v, "led_adjustment_after", d.ApplyLedAdjustementAfterPredict, decodeBool)) {
    return wrongKind("led_adjustment_after");
  }
  if (!decodeField(v, "name", d.Name, decodeText)) return wrongKind("name");
  if (const Json* data = findMember(v, "data")) {
    auto net = colorkit::ann::DecodeAnnData(*data);
    if (!net.ok()) return net.error();
    d.Data = std::move(net).value();
  }
  return d;
}

base::Error decodeDescriptions(const Json& object, std::vector<AnnDescription>& out) {
  const Json* list = findMember(object, "ann_descs");
  if (list == nullptr || list->is_null()) return {};
  if (!list->is_array()) return wrongKind("ann_descs");
  out.reserve(list->size());
  for (const Json& entry : *list) {
    auto d = decodeDescription(entry);
    if (!d.ok()) return d.error();
    out.push_back(std::move(d).value());
  }
  return {};
}

base::Error decodeTiles(const Json& object, VerificationTileData& out) {
  const Json* tiles = findMember(object, "verification_tile_data");
  if (tiles == nullptr || tiles->is_null()) return {};
  if (!tiles->is_object()) return wrongKind("verification_tile_data");
  if (!decodeField(*tiles, "white_spectrum", out.WhiteTile, decodeNumbers)) {
    return wrongKind("white_spectrum");
  }
  if (!decodeField(*tiles, "green_spectrum", out.GreenTile, decodeNumbers)) {
    return wrongKind("green_spectrum");
  }
  if (!decodeField(*tiles, "blue_spectrum", out.BlueTile, decodeNumbers)) {
    return wrongKind("blue_spectrum");
  }
  return {};
}

}  // namespace

base::Result<FileInfo> DecodeFileInfo(const Json& value) {
  if (!value.is_object()) return base::Error("package: not a JSON object");
  FileInfo info;
  if (!decodeField(value, "serial", info.Serial, decodeText)) return wrongKind("serial");
  if (!decodeField(value, "model", info.Model, decodeText)) return wrongKind("model");
  if (!decodeField(value, "name", info.Name, decodeText)) return wrongKind("name");
  if (!decodeField(value, "batch", info.Batch, decodeText)) return wrongKind("batch");
  if (auto err = decodeDescriptions(value, info.AnnDescriptions)) return err;
  if (auto err = decodeTiles(value, info.Verification)) return err;
  if (info.Serial.empty()) return base::Error("package: no serial");
  return info;
}

base::Result<FileInfo> ParseFileInfo(std::string_view text) {
  // Packages as the tools write them take the quick way; anything unusual gets the full decoding.
  if (auto plain = ReadPlainPackage(text)) return std::move(*plain);
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return base::Error("package: not valid JSON");
  return DecodeFileInfo(value);
}

}  // namespace bridge::packagestore
