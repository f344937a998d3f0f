// Fuzz target: the request decoder and the writer on arbitrary client bytes must never crash, and a
// client line decoded as a command reads its parameters from the line's own document as long as
// the command lives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "handlers/command.h"
#include "handlers/peripheral_request.h"

namespace {

// Calls every typed getter on each member regardless of its actual type, so mismatches are
// exercised as well as matches. The outputs are ignored because the target looks for crashes, not
// wrong values.
void exerciseGetters(const bridge::json::ObjectReader& reader, int depth) {
  for (const auto& m : reader.members()) {
    std::string text;
    double number = 0;
    std::int64_t integer = 0;
    bool flag = false;
    std::vector<double> numbers;
    std::optional<bridge::json::ObjectReader> object;
    reader.text(m.key, text);
    reader.number(m.key, number);
    reader.integer(m.key, integer);
    reader.boolean(m.key, flag);
    reader.numbers(m.key, numbers);
    // The depth test bounds the recursion at four levels below the top object, however deeply the
    // input nests.
    if (reader.object(m.key, object) && object && depth < 4) exerciseGetters(*object, depth + 1);
    (void)reader.raw(m.key);
    (void)bridge::json::compact(m.raw);
    bridge::json::Writer w;
    w.raw(m.raw);
    (void)w.take();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto reader = bridge::json::ObjectReader::parse(text); reader.ok()) {
    exerciseGetters(*reader, 0);
  }
  bridge::handlers::Command command;
  if (!command.Decode(std::string(text))) {
    if (const auto& parameters = command.ParametersObject()) exerciseGetters(*parameters, 0);
    (void)bridge::json::compact(command.Parameters());
    (void)bridge::handlers::NewPeripheralRequest(command);
  }
  bridge::json::Writer w;
  w.string(text);
  (void)w.take();
  return 0;
}
