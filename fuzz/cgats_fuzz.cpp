// Fuzzes tethrin-cli's CGATS reader with files of any content (a --reference or an existing
// --cgats file can be anything): every input ends in a table or an error, and a table the reader
// accepts is written back in a form it accepts again with the same fields and rows, since adding
// a reading rewrites the whole file. A table read as a chart of references gives each sample a
// Lab value and a swatch, or an error, whatever its spectral columns say.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/sample_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto parsed = bridge::cli::ParseCgats(text);
  if (!parsed.ok()) return 0;
  const auto again = bridge::cli::ParseCgats(bridge::cli::FormatCgats(*parsed));
  if (!again.ok() || again->fields != parsed->fields || again->rows.size() != parsed->rows.size()) std::abort();
  const auto chart = bridge::cli::ChartFromCgats("chart", *parsed);
  if (!chart.ok()) return 0;
  for (const auto& reference : chart->samples) {
    (void)reference.LabUnder("F11", "10\xC2\xB0");
    (void)reference.Swatch("d65");
  }
  return 0;
}
