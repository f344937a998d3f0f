// The reply table: for every reply the tethrin sends, whether it releases the wire, how its line
// checksum is tested and which handler it goes to, in one place. The router looks replies up in it.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <cstdint>
#include <vector>

#include "base/asio.h"

#include "usbserial/adapter_protocol.h"
#include "usbserial/ledger.h"
#include "utils/response.h"

namespace bridge::usbserial {

class Device;

// Every reply handler: the device the reply came from and its fields (field 0 is the name), to a
// Response or nothing. Nothing ends the processing of that reply.
using routeFunc = std::function<std::optional<utils::Response>(Device&, const Fields&)>;

// What routing one reply gave: a response now, or one that needs round trips of its own first (a
// newly listed peripheral is refreshed before it is reported). The engine runs `later` as a task
// of its own, so the replies of those round trips keep flowing meanwhile.
struct Routed {
  std::optional<utils::Response> response;
  std::function<asio::awaitable<std::optional<utils::Response>>()> later;
};
using followFunc = Routed (*)(Device&, const Fields&);

// How a reply's line checksum is tested.
enum class LineChecksum {
  Whole,     // the last field is the checksum of the hex-decoded fields between the name and it
  None,      // error replies carry none
  PerEntry,  // listings carry one per entry, which their handlers test
};

struct ReplyKind {
  std::string_view name;
  bool releasesWire;      // ends the tethrin's work on some command, so the next may be written
  LineChecksum checksum;
  followFunc handler;     // null for the error replies, which the pipeline handles itself
};

// The row of a reply name (exact, letter case included); null for names the tethrin never sends.
const ReplyKind* FindReplyKind(std::string_view name);

// The router: the handlers of the table's 19 handled replies. Tests may stand a fake in for one.
class ReplyRouter {
 public:
  ReplyRouter();

  // Replaces the handler of a reply name (tests stand fakes in). Call before the monitor starts;
  // the router is read-only afterwards.
  void Register(const std::string& name, routeFunc handler);

  // Looks field 0 up and runs its handler. An unknown name prints, always,
  // "[WARNING]: no serial handler {NAME}" and yields nothing.
  Routed route(Device& device, const Fields& fields) const;

  bool Has(const std::string& name) const { return table_.count(name) > 0; }
  std::size_t Size() const { return table_.size(); }

 private:
  std::map<std::string, std::function<Routed(Device&, const Fields&)>, std::less<>> table_;
};

// Whether a reply of this name ends the tethrin's work on some command, so that the next one may
// be written.
bool ReleasesWire(std::string_view name);
// Whether the reply `name` ends the tethrin's work on the command written as `command_text`: a
// command whose own reply releases is ended only by that reply; characteristic reads and writes by
// "BLE Procedure Complete"; a disconnect by "BLE DISCONNECTED"; a connect by either of those.
// Commands the table does not know are ended by any releasing reply.
// A disconnect is ended only by the report for its own link, a connect by the report for its own
// serial: another link's report says nothing about them.
bool ReleasesCommand(std::string_view command_text, const Fields& reply);
// Whether a command's own reply ends it (a version query, a listing): then nothing else does.
bool EndedByItsAnswer(std::string_view command_text);
// The link a command addresses, read from its text (reads, writes, listings, disconnects, signal
// strength); none for the tethrin's own commands and for connects.
std::optional<std::uint8_t> CommandLink(std::string_view command_text);
// What the ledger is to expect of a command: its reply tests, its release and its link.
OwedReplies OwedBy(const SerialCommand& command);
// The replies a write of the command `command_text` may be sent, each reduced to the fields that
// reply tests read (the name, then the link handle and the characteristic index where the reply
// carries them, a connect's serial where a disconnection report carries it), so that the ledger
// can tell whether a timed-out command is owed one of them (Ledger::SyncBefore). A command the
// engine does not know is sent a reply of its own name.
std::vector<Fields> ReplySkeletons(std::string_view command_text);
// How the line checksum of a reply of this name is tested (Whole for names outside the table).
LineChecksum LineChecksumOf(std::string_view name);

}  // namespace bridge::usbserial
