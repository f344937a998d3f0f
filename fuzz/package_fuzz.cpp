// Fuzz target: device package files. Decoding arbitrary bytes must never crash, and the strict
// reader must accept exactly the texts a strict JSON reader accepts (so a package file that loaded
// before still loads, and one that was refused still is).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_reader.h"
#include "packagestore/file_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool ours = bridge::json::Document::parse(text, bridge::json::Strings::Strict).ok();
  if (ours != nlohmann::json::accept(text)) std::abort();
  auto info = bridge::packagestore::ParseFileInfo(text);
  if (info.ok()) {
    for (const auto& d : info->AnnDescriptions) (void)d.Data.Predict(std::vector<double>{0.5, 0.25});
  }
  return 0;
}
