// Decoding a device package from JSON, with every value's kind checked: 16.5 is not an integer,
// true is not a flag's 1, a negative is not a huge unsigned.
#include "packagestore/file_info.h"

#include <cstddef>

#include <fmt/format.h>

namespace bridge::packagestore {

namespace {

using json::Value;
using Kind = json::Value::Kind;

base::Error wrongKind(std::string_view field) {
  return base::Error(fmt::format("package: wrong kind of value in \"{}\"", field));
}

// Null passes without touching `out`, so the field keeps its default; a value of another kind
// makes the caller report the field by name. The two decoders below work alike.
bool decodeText(Value v, std::string& out) { return v.isNull() || v.text(out); }

bool decodeBool(Value v, bool& out) { return v.isNull() || v.boolean(out); }

bool decodeInteger(Value v, std::int64_t& out) { return v.isNull() || v.integer(out); }

// A list of finite numbers; null elements read as 0, a null list stays empty.
bool decodeNumbers(Value v, std::vector<double>& out) {
  // Cleared before the null check, so a null list gives an empty vector even if `out` held values.
  out.clear();
  if (v.isNull()) return true;
  if (v.kind() != Kind::Array) return false;
  out.reserve(v.size());
  for (Value e : v.elements()) {
    double d = 0;
    // A null element skips the number check and leaves `d` at 0, so later values keep their
    // positions: [1, null, 2.5] gives 1, 0, 2.5.
    if (!e.isNull() && !e.finiteNumber(d)) return false;
    out.push_back(d);
  }
  return true;
}

base::Result<AnnDescription> decodeDescription(Value v) {
  AnnDescription d;
  // A null entry becomes a default model and still takes its place in the list: [null, {...}]
  // yields two entries.
  if (v.isNull()) return d;
  if (v.kind() != Kind::Object) return wrongKind("ann_descs");
  if (!json::DecodeField(v, "output_node_shape", d.OutputNodeShape, decodeInteger)) {
    return wrongKind("output_node_shape");
  }
  if (!json::DecodeField(v, "led_adjustment_after", d.ApplyLedAdjustementAfterPredict, decodeBool)) {
    return wrongKind("led_adjustment_after");
  }
  if (!json::DecodeField(v, "name", d.Name, decodeText)) return wrongKind("name");
  // Only an absent "data" is skipped here; a null one goes on to DecodeAnnData, whose error is
  // returned as it is, without the field name.
  if (const auto data = v.member("data")) {
    auto net = colorkit::ann::DecodeAnnData(*data);
    if (!net.ok()) return net.error();
    d.Data = std::move(net).value();
  }
  return d;
}

// An empty Error means success, also for an absent or null list. The first bad entry ends the
// decoding with its error, and `out` may then hold the entries before it; DecodeFileInfo returns
// no FileInfo in that case.
base::Error decodeDescriptions(Value object, std::vector<AnnDescription>& out) {
  const auto list = object.member("ann_descs");
  if (!list || list->isNull()) return {};
  if (list->kind() != Kind::Array) return wrongKind("ann_descs");
  out.reserve(list->size());
  for (Value entry : list->elements()) {
    auto d = decodeDescription(entry);
    if (!d.ok()) return d.error();
    out.push_back(std::move(d).value());
  }
  return {};
}

// Checks kinds only, not how many values a spectrum has.
base::Error decodeTiles(Value object, VerificationTileData& out) {
  const auto tiles = object.member("verification_tile_data");
  if (!tiles || tiles->isNull()) return {};
  if (tiles->kind() != Kind::Object) return wrongKind("verification_tile_data");
  if (!json::DecodeField(*tiles, "white_spectrum", out.WhiteTile, decodeNumbers)) {
    return wrongKind("white_spectrum");
  }
  if (!json::DecodeField(*tiles, "green_spectrum", out.GreenTile, decodeNumbers)) {
    return wrongKind("green_spectrum");
  }
  if (!json::DecodeField(*tiles, "blue_spectrum", out.BlueTile, decodeNumbers)) {
    return wrongKind("blue_spectrum");
  }
  return {};
}

}  // namespace

base::Result<FileInfo> DecodeFileInfo(Value value) {
  if (value.kind() != Kind::Object) return base::Error("package: not a JSON object");
  FileInfo info;
  if (!json::DecodeField(value, "serial", info.Serial, decodeText)) return wrongKind("serial");
  if (!json::DecodeField(value, "model", info.Model, decodeText)) return wrongKind("model");
  if (!json::DecodeField(value, "name", info.Name, decodeText)) return wrongKind("name");
  if (!json::DecodeField(value, "batch", info.Batch, decodeText)) return wrongKind("batch");
  if (auto err = decodeDescriptions(value, info.AnnDescriptions)) return err;
  if (auto err = decodeTiles(value, info.Verification)) return err;
  // Absent, null and "" all leave Serial empty and end here. The check comes last, so a wrong kind
  // elsewhere is reported first.
  if (info.Serial.empty()) return base::Error("package: no serial");
  return info;
}

base::Result<FileInfo> ParseFileInfo(std::string_view text) {
  // `doc` stays alive until DecodeFileInfo has returned, as the root value is read from it.
  auto doc = json::Document::parse(text, json::Strings::Strict);
  if (!doc.ok()) return base::Error("package: not valid JSON");
  return DecodeFileInfo(doc->root());
}

}  // namespace bridge::packagestore
