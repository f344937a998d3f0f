// Fuzzes the orderings of the tethrin's replies: the input's bytes make the model's choices
// (latency, lost writes, silences, error replies, garbled lines, second sets after resends, short
// answers, other links' reports, replies of two links passing each other) and the oracle checks
// every decision of the ledger (tests/usbserial/adapter_model.h).
//
// Its seeds (fuzz/corpus/ledger_schedule) are short inputs of the orderings worth starting from:
// silences that end in a burst, a garbled stray line and the second set of replies it brings, two
// links' replies passing each other, errors until a command is refused, a short answer, and
// errors-of-timed-out-writes-keep-a-full-ledger: the tethrin sends nothing but error replies to
// writes that already timed out while the ledger is full, which drained the ledger too early (and
// let a late reply answer a later command) before every line counted against its silence.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "tests/usbserial/adapter_model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace model = bridge::testing::model;
  // Built at the first input and never changed: what every schedule may send and be sent.
  static const model::Catalogue catalogue;
  model::BytesChooser choose(std::span<const std::uint8_t>(data, size));
  const model::Verdict verdict = model::Schedule(catalogue, choose).Run();
  if (!verdict.failure.empty()) {
    std::fprintf(stderr, "ledger schedule: %s\n", verdict.failure.c_str());
    std::abort();
  }
  return 0;
}
