// The recording port.
#include "usbserial/recording_port.h"

#include <atomic>

namespace bridge::usbserial {

namespace {

using base::TranscriptTag;

class RecordingPort final : public PortIO, public std::enable_shared_from_this<RecordingPort> {
 public:
  RecordingPort(std::shared_ptr<PortIO> inner, std::string name, base::Transcript& transcript)
      : inner_(std::move(inner)), name_(std::move(name)), transcript_(transcript) {
    transcript_.Port(TranscriptTag::Open, name_);
  }

  void StartReading(ChunkFn on_chunk, EndFn on_end) override {
    // The inner port may call these after the device let go of us (a read that ends after the
    // close): they keep this recorder alive until then.
    inner_->StartReading(
        [self = shared_from_this(), on_chunk = std::move(on_chunk)](std::string_view chunk) {
          self->transcript_.Port(TranscriptTag::Rx, self->name_, chunk);
          if (on_chunk) on_chunk(chunk);
        },
        // An empty error is our own Close, recorded there.
        [self = shared_from_this(), on_end = std::move(on_end)](const std::string& error) {
          if (!error.empty()) self->transcript_.Port(TranscriptTag::Lost, self->name_, error);
          if (on_end) on_end(error);
        });
  }
  // Recorded as written, before it goes out: the transcript's order is the order the engine chose.
  void Write(std::string bytes, DoneFn done) override {
    transcript_.Port(TranscriptTag::Tx, name_, bytes);
    inner_->Write(std::move(bytes), std::move(done));
  }
  void Close() override {
    if (!closed_.exchange(true)) transcript_.Port(TranscriptTag::Close, name_);
    inner_->Close();
  }

 private:
  std::shared_ptr<PortIO> inner_;
  const std::string name_;
  base::Transcript& transcript_;
  std::atomic<bool> closed_{false};
};

}  // namespace

std::shared_ptr<PortIO> RecordPort(std::shared_ptr<PortIO> port, std::string name,
                                   base::Transcript& transcript) {
  return std::make_shared<RecordingPort>(std::move(port), std::move(name), transcript);
}

}  // namespace bridge::usbserial
