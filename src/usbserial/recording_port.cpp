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

  asio::awaitable<PortRead> Read(Clock::time_point deadline) override {
    PortRead read = co_await inner_->Read(deadline);
    if (!read.bytes.empty()) transcript_.Port(TranscriptTag::Rx, name_, read.bytes);
    // An empty error is our own Close, recorded there.
    if (read.ended && !read.error.empty() && !lost_) {
      lost_ = true;
      transcript_.Port(TranscriptTag::Lost, name_, read.error);
    }
    co_return read;
  }
  // Recorded as written, before it goes out: the transcript's order is the order the engine chose.
  asio::awaitable<std::string> Write(std::string bytes) override {
    transcript_.Port(TranscriptTag::Tx, name_, bytes);
    co_return co_await inner_->Write(std::move(bytes));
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
  bool lost_ = false;  // the loss is recorded once, however often the end is read
};

}  // namespace

std::shared_ptr<PortIO> RecordPort(std::shared_ptr<PortIO> port, std::string name,
                                   base::Transcript& transcript) {
  return std::make_shared<RecordingPort>(std::move(port), std::move(name), transcript);
}

}  // namespace bridge::usbserial
