// Fuzzes the reading of a transcript (a file that comes from a user's machine): any text loads
// into a replay script or an error, every event line reads back unchanged after it is written
// again, and the cursor walks the steps with any commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "base/transcript_format.h"
#include "sim/replay.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::string error;
    const auto event = bridge::base::ParseTranscriptLine(line, error);
    if (!event) continue;
    check(error.empty());
    const auto again = bridge::base::ParseTranscriptLine(bridge::base::FormatTranscriptLine(*event), error);
    check(again && again->time == event->time && again->tag == event->tag && again->port == event->port &&
          again->connection == event->connection && again->text == event->text);
  }
  std::istringstream in(text);
  auto script = bridge::sim::LoadReplayScript(in);
  if (!script.ok()) return 0;
  bridge::sim::ReplayCursor cursor(*script);
  for (const auto& step : script->steps) (void)cursor.take(step.command + "x");
  for (const auto& step : script->steps) check(cursor.take(step.command).actions.size() <= step.actions.size());
  return 0;
}
