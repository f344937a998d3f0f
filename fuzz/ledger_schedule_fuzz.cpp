// Fuzzes the orderings of the tethrin's replies: the input's bytes make the model's choices
// (latency, lost writes, silences, error replies, garbled lines, second sets after resends, short
// answers, other links' reports, replies of two links passing each other) and the oracle checks
// every decision of the ledger (tests/usbserial/adapter_model.h).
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
