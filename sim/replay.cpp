// Loading a transcript into steps, matching the service's commands, and playing the answers.
#include "sim/replay.h"

#include <algorithm>
#include <istream>
#include <map>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "base/transcript_format.h"

namespace bridge::sim {

namespace {

using base::TranscriptEvent;
using base::TranscriptTag;

// The service waits this long after opening a port before it probes it; a replug is made this
// much before the recorded open, about when the recording service's monitor found the port.
constexpr std::chrono::microseconds kOpenSettle{500'000};

std::vector<std::string> splitOptions(std::string_view text) {
  std::vector<std::string> out;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

std::string inQuotes(std::string_view bytes) { return "\"" + base::EscapeBytes(bytes) + "\""; }

struct Numbered {
  std::size_t line;
  TranscriptEvent event;
};

std::string choosePort(const std::vector<Numbered>& events, const std::string& asked) {
  if (!asked.empty()) return asked;
  for (const auto& e : events) {
    if (e.event.tag == TranscriptTag::Adopt) return e.event.port;
  }
  for (const auto& e : events) {
    if (e.event.tag == TranscriptTag::Open) return e.event.port;
  }
  return {};
}

}  // namespace

base::Result<ReplayScript> LoadReplayScript(std::istream& in, const std::string& port) {
  ReplayScript script;
  std::vector<Numbered> events;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (script.options.empty() && line.starts_with("# options ")) {
      script.options = splitOptions(std::string_view(line).substr(10));
    }
    std::string error;
    auto event = base::ParseTranscriptLine(line, error);
    if (event) {
      events.push_back({number, std::move(*event)});
    } else if (!error.empty()) {
      script.warnings.push_back(fmt::format("line {}: {}", number, error));
    }
  }
  script.port = choosePort(events, port);
  if (script.port.empty()) return base::Error("the transcript names no adapter port");

  // Actions are timed from the latest command; those before the first, from the first event.
  std::optional<std::chrono::microseconds> base_time;
  bool lost = false;
  std::chrono::microseconds lost_at{0};
  auto actions = [&]() -> std::vector<ReplayAction>& {
    return script.steps.empty() ? script.opening : script.steps.back().actions;
  };
  for (const auto& [number, event] : events) {
    if (event.port != script.port) continue;
    if (!base_time) base_time = event.time;
    const auto after = event.time - *base_time;
    switch (event.tag) {
      case TranscriptTag::Tx:
        script.steps.push_back(ReplayStep{event.text, number, {}});
        base_time = event.time;
        break;
      case TranscriptTag::Rx:
        actions().push_back({ReplayAction::Kind::Write, after, event.text, number});
        break;
      case TranscriptTag::Lost:
        actions().push_back({ReplayAction::Kind::Unplug, after, {}, number});
        lost = true;
        lost_at = after;
        break;
      case TranscriptTag::Open:
        // The first open is the replay's own start; an open after a loss is a replug.
        if (lost) {
          actions().push_back({ReplayAction::Kind::Replug, std::max(lost_at, after - kOpenSettle), {}, number});
          lost = false;
        }
        break;
      default:
        break;
    }
  }
  return script;
}

ReplayCursor::Answer ReplayCursor::take(const std::string& command) {
  Answer answer;
  const auto& steps = script_.steps;
  if (next_ >= steps.size()) {
    ++unexpected_;
    answer.report = fmt::format("the service wrote {} after the end of the transcript", inQuotes(command));
    return answer;
  }
  const std::size_t end = std::min(steps.size(), next_ + kLookAhead);
  for (std::size_t i = next_; i < end; ++i) {
    if (steps[i].command != command) continue;
    if (i > next_) {
      answer.report = fmt::format("line {}: the service wrote {}, found {} commands later than {} (line {}): "
                                  "the transcript's commands in between are skipped",
                                  steps[i].line, inQuotes(command), i - next_, inQuotes(steps[next_].command),
                                  steps[next_].line);
    }
    answer.matched = true;
    answer.actions = steps[i].actions;
    next_ = i + 1;
    ++answered_;
    return answer;
  }
  ++unexpected_;
  answer.report = fmt::format("the service wrote {} where the transcript has {} (line {}): not answered",
                              inQuotes(command), inQuotes(steps[next_].command), steps[next_].line);
  return answer;
}

Replay::Replay(ReplayScript script, LinkOpener opener, double speed,
               std::function<void(const std::string&)> report)
    : script_(std::move(script)), opener_(std::move(opener)), speed_(speed), report_(std::move(report)),
      cursor_(script_) {}

Replay::~Replay() { stop(); }

base::Error Replay::start() {
  auto link = opener_();
  if (!link.ok()) return link.error();
  {
    std::lock_guard lock(link_mu_);
    link_ = std::move(link).value();
  }
  for (const auto& warning : script_.warnings) report_("skipped " + warning);
  writer_ = std::jthread([this](std::stop_token stop) { writeLoop(stop); });
  schedule(script_.opening, std::chrono::steady_clock::now());
  startReader();
  noteEnd();
  return {};
}

void Replay::stop() {
  // The writer first: it is the one that unplugs and replugs, so no new reader starts behind us.
  if (writer_.joinable()) {
    writer_.request_stop();
    writer_.join();
  }
  stopReader();
  std::lock_guard lock(link_mu_);
  if (link_) link_->close();
  link_.reset();
}

std::string Replay::path() const {
  std::lock_guard lock(link_mu_);
  return link_ ? link_->path() : std::string();
}

bool Replay::finished() const {
  std::lock_guard lock(mu_);
  return cursor_.finished() && queue_.empty() && !busy_;
}

void Replay::startReader() {
  Link* link = nullptr;
  {
    std::lock_guard lock(link_mu_);
    link = link_.get();
  }
  if (link == nullptr) return;
  assembler_.reset();
  reader_ = std::jthread([this, link](std::stop_token stop) { readLoop(stop, link); });
}

void Replay::stopReader() {
  if (reader_.joinable()) {
    reader_.request_stop();
    reader_.join();
  }
}

void Replay::schedule(const std::vector<ReplayAction>& actions, std::chrono::steady_clock::time_point base) {
  {
    std::lock_guard lock(mu_);
    for (const ReplayAction& action : actions) {
      auto at = base;
      if (speed_ > 0) {
        at += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double, std::micro>(static_cast<double>(action.after.count()) / speed_));
      }
      // Never before what was scheduled earlier: the adapter's bytes keep their order.
      at = std::max(at, last_due_);
      last_due_ = at;
      queue_.push_back({at, action});
    }
  }
  wake_.notify_all();
}

void Replay::readLoop(std::stop_token stop, Link* link) {
  constexpr auto kReadSlice = std::chrono::milliseconds(20);
  while (!stop.stop_requested()) {
    auto bytes = link->read(kReadSlice);
    if (!bytes.ok()) return;
    if (bytes->empty()) continue;
    const auto now = std::chrono::steady_clock::now();
    for (const std::string& command : assembler_.push(*bytes)) {
      ReplayCursor::Answer answer;
      {
        std::lock_guard lock(mu_);
        answer = cursor_.take(command);
      }
      if (!answer.report.empty()) report_(answer.report);
      schedule(answer.actions, now);
    }
    noteEnd();
  }
}

void Replay::writeLoop(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (queue_.empty()) {
      wake_.wait(lock, stop, [this] { return !queue_.empty(); });
      continue;
    }
    const auto due = queue_.front().at;
    if (std::chrono::steady_clock::now() < due) {
      wake_.wait_until(lock, stop, due, [] { return false; });
      continue;
    }
    const ReplayAction action = queue_.front().action;
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    perform(action);
    lock.lock();
    busy_ = false;
    lock.unlock();
    noteEnd();
    lock.lock();
  }
}

void Replay::perform(const ReplayAction& action) {
  switch (action.kind) {
    case ReplayAction::Kind::Write: {
      std::lock_guard lock(link_mu_);
      if (link_ && link_->write(action.bytes)) report_(fmt::format("line {}: the write failed", action.line));
      break;
    }
    case ReplayAction::Kind::Unplug: {
      report_(fmt::format("line {}: unplugged", action.line));
      stopReader();
      std::lock_guard lock(link_mu_);
      if (link_) link_->close();
      link_.reset();
      break;
    }
    case ReplayAction::Kind::Replug: {
      {
        std::lock_guard lock(link_mu_);
        if (link_) break;
        auto link = opener_();
        if (!link.ok()) {
          report_(fmt::format("line {}: replug failed: {}", action.line, link.error().text()));
          break;
        }
        link_ = std::move(link).value();
      }
      report_(fmt::format("line {}: plugged in again", action.line));
      startReader();
      break;
    }
  }
}

void Replay::noteEnd() {
  std::string line;
  {
    std::lock_guard lock(mu_);
    if (end_reported_ || !cursor_.finished() || !queue_.empty() || busy_) return;
    end_reported_ = true;
    line = fmt::format("end of transcript: {} commands answered, {} not in the transcript", cursor_.answered(),
                       cursor_.unexpected());
  }
  report_(line);
}

}  // namespace bridge::sim
