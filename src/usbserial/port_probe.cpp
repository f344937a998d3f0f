// The version probe and the port that carries a probed port's reading over to the Device.
#include "usbserial/port_probe.h"

#include <fmt/format.h>

#include "base/signal.h"
#include "usbserial/line_format.h"

namespace bridge::usbserial {

namespace {

// Reads the inner port from the start of the probe on: while the probe runs, chunks gather in a
// buffer the probe looks at; once the Device starts reading, the bytes after the probe's answer go
// to it first, then every later chunk. I/O thread only.
class ProbedPort final : public PortIO, public std::enable_shared_from_this<ProbedPort> {
 public:
  ProbedPort(asio::io_context& io, std::shared_ptr<PortIO> inner)
      : io_(io), inner_(std::move(inner)), arrived_(io.get_executor()) {}

  void Begin() {
    std::weak_ptr<ProbedPort> weak = weak_from_this();
    inner_->StartReading(
        [weak](std::string_view chunk) {
          if (auto self = weak.lock()) self->onChunk(chunk);
        },
        [weak](const std::string& error) {
          if (auto self = weak.lock()) self->onEnd(error);
        });
  }

  // The probe's side.
  std::string& Buffer() { return buffer_; }
  bool Ended() const { return ended_; }
  base::Signal& Arrived() { return arrived_; }

  void StartReading(ChunkFn on_chunk, EndFn on_end) override {
    on_chunk_ = std::move(on_chunk);
    on_end_ = std::move(on_end);
    // Delivered as a read would be, after the caller has finished opening; chunks that come
    // meanwhile queue up behind the rest so the order stays.
    handing_over_ = true;
    asio::post(io_, [self = shared_from_this()] {
      self->handing_over_ = false;
      if (!self->buffer_.empty() && self->on_chunk_) {
        const std::string rest = std::move(self->buffer_);
        self->buffer_.clear();
        self->on_chunk_(rest);
      }
      if (self->ended_ && self->on_end_) self->on_end_(self->end_error_);
    });
  }
  void Write(std::string bytes, DoneFn done) override { inner_->Write(std::move(bytes), std::move(done)); }
  void Close() override { inner_->Close(); }

 private:
  void onChunk(std::string_view chunk) {
    if (on_chunk_ && !handing_over_) {
      on_chunk_(chunk);
      return;
    }
    // A babbling device must not grow this without end: the probe only needs the latest bytes.
    buffer_.append(chunk);
    if (buffer_.size() > kMaxReceiveBuffer) buffer_.erase(0, buffer_.size() - kMaxReceiveBuffer);
    arrived_.Notify();
  }
  void onEnd(const std::string& error) {
    if (on_end_ && !handing_over_) {
      on_end_(error);
      return;
    }
    ended_ = true;
    end_error_ = error;
    arrived_.Notify();
  }

  asio::io_context& io_;
  std::shared_ptr<PortIO> inner_;
  base::Signal arrived_;  // notified whenever a chunk or the end comes during the probe
  std::string buffer_;
  bool ended_ = false;
  std::string end_error_;
  bool handing_over_ = false;
  ChunkFn on_chunk_;
  EndFn on_end_;
};

// A VER reply that passes its checksum: "VER,01,02,FFFD".
bool isVersionReply(const Fields& fields, base::Log& log) {
  return fields.size() >= 4 && fields[0] == "VER" && ValidateMessageParams(fields, log);
}

}  // namespace

asio::awaitable<ProbeResult> ProbeTethrin(asio::io_context& io, std::shared_ptr<PortIO> port,
                                          std::chrono::milliseconds bound, base::Log& log) {
  auto probed = std::make_shared<ProbedPort>(io, std::move(port));
  probed->Begin();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + bound;
  probed->Write(kProbeCommand, nullptr);
  ProbeResult result;
  for (;;) {
    while (auto message = ExtractMessage(probed->Buffer(), log)) {
      const Fields fields = Parameters(*message);
      if (!isVersionReply(fields, log)) continue;
      result.answered = true;
      result.firmware = fields[1] + "." + fields[2];
      result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      result.port = probed;
      co_return result;
    }
    if (probed->Ended() || std::chrono::steady_clock::now() >= deadline) break;
    co_await probed->Arrived().WaitUntil(deadline);
  }
  result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  result.why = probed->Ended() ? "the port closed during the probe"
                               : fmt::format("no tethrin answer in {} ms", bound.count());
  co_return result;
}

}  // namespace bridge::usbserial
