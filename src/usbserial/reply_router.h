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
#include <memory>
#include <span>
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
// The table's rows, in order.
std::span<const ReplyKind> ReplyKinds();

// The router over the table. A reply's row is looked up once (Find) and handed to everything that
// reads it: the checksum test, the engine, the routing. Tests may stand a fake handler in for a
// row, or add a row for a name of their own.
class ReplyRouter {
 public:
  // Stands `handler` in for the reply `name` (tests): the table's row keeps its other rules; a name
  // outside the table gets a row of its own that frees nothing and whose checksum is tested whole.
  // Call before the monitor starts; the router is read-only afterwards.
  void Register(const std::string& name, routeFunc handler);

  // The row of a reply name: a stand-in's when one was registered, else the table's; null for a
  // name the tethrin never sends.
  const ReplyKind* Find(std::string_view name) const;

  // Runs the row's handler on the reply. A reply without a row prints, always,
  // "[WARNING]: no serial handler {NAME}" and yields nothing.
  Routed route(Device& device, const ReplyKind* kind, const Fields& fields) const;

 private:
  struct StandIn {
    ReplyKind kind;
    std::string name;  // kind.name views it
    routeFunc handler;
  };
  // Empty in the service: a lookup there costs nothing beyond the table's.
  std::map<std::string, std::unique_ptr<StandIn>, std::less<>> stand_ins_;
};

// What the ledger is to expect of a command, as the command's builder set it: its reply tests,
// its release and its link.
OwedReplies OwedBy(const SerialCommand& command);
// The replies a write of the command `command_text` may be sent, each reduced to the fields that
// reply tests read (the name, then the link handle and the characteristic index where the reply
// carries them, a connect's serial where a disconnection report carries it), so that the ledger
// can tell whether a timed-out command is owed one of them (Ledger::SyncBefore). A command the
// engine does not know is sent a reply of its own name.
std::vector<Fields> ReplySkeletons(std::string_view command_text);

}  // namespace bridge::usbserial
