// FileInfo: one device package (identity, the models that turn a lumeno's sense values into a
// spectrum, and the reference spectra of its calibration tiles), and its decoding from JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "colorkit/ann/ann_data.h"

namespace bridge::packagestore {

// One model of the chain. JSON: "output_node_shape", "led_adjustment_after", "name", "data".
struct AnnDescription {
  std::int64_t OutputNodeShape = 0;  // declared by the package writer; nothing reads it
  bool ApplyLedAdjustementAfterPredict = false;
  std::string Name;
  colorkit::ann::AnnData Data;
};

// Reference reflectance spectra of the peripheral's tiles, 400 nm upward in 10 nm steps.
// JSON: "white_spectrum", "green_spectrum", "blue_spectrum".
struct VerificationTileData {
  std::vector<double> WhiteTile;
  std::vector<double> GreenTile;
  std::vector<double> BlueTile;
};

// JSON: "serial", "model", "name", "batch", "ann_descs", "verification_tile_data".
struct FileInfo {
  std::string Serial;
  std::string Model;
  std::string Name;
  std::string Batch;
  std::vector<AnnDescription> AnnDescriptions;  // applied in list order
  VerificationTileData Verification;
};

// Decodes a package. Keys match case-insensitively (an exact match wins, see json::Value::member),
// absent or null members stay empty, unknown keys are ignored; every value's kind is checked (a
// number where text belongs, 1.5 as an integer or a string in a spectrum fail). A package must name its serial: without one
// it could never be looked up.
base::Result<FileInfo> DecodeFileInfo(json::Value value);

// The same from JSON text; fails on text that is not JSON (strings must be valid UTF-8 without
// lone surrogates; a byte order mark may come first).
base::Result<FileInfo> ParseFileInfo(std::string_view text);

}  // namespace bridge::packagestore
