// Tethrin: the transport-independent model of the USB BLE adapter. It takes the bytes the service
// writes, answers each command with the reply frames the real adapter sends (in order, each with
// the pause that precedes it), and keeps the adapter's state: the peripherals in range, the links
// it holds, discovery and the LED. Links survive a USB replug: only the transport goes away.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/command_assembler.h"
#include "sim/command_log.h"
#include "sim/peripheral.h"

namespace bridge::sim {

// One piece of output: a reply frame (or raw bytes), written after `delay` has passed since the
// previous piece was written.
struct Output {
  std::string bytes;
  std::chrono::milliseconds delay{0};
};
using Outputs = std::vector<Output>;

// Pauses of the adapter's procedures.
struct Timing {
  std::chrono::milliseconds step{1};              // between the replies of one procedure
  std::chrono::milliseconds connect{15};          // connect command to "BLE CONNECTED"
  std::chrono::milliseconds connectTimeout{300};  // connect to a peripheral not in range to 0202
  std::chrono::milliseconds discovery{15};        // discovery start to the first announcement
  std::chrono::milliseconds disconnect{5};        // disconnect acknowledgement to the report
};

// Error codes of the adapter's "ERROR" reply.
inline constexpr std::string_view kErrUnknownHandle = "0002";
inline constexpr std::string_view kErrNotPermitted = "0003";
inline constexpr std::string_view kErrBadCommand = "0007";
inline constexpr std::string_view kErrTooManyLinks = "0009";
// Disconnect reasons in "BLE DISCONNECTED".
inline constexpr std::string_view kReasonConnectTimeout = "0202";
inline constexpr std::string_view kReasonSupervisionTimeout = "0208";
inline constexpr std::string_view kReasonRemoteUser = "0213";
inline constexpr std::string_view kReasonLocalHost = "0216";

// Thread-safe: every public method takes the adapter's lock. Callbacks given to it (sense
// sources, withPeripheral) run under that lock and must not call back into the Tethrin.
class Tethrin {
 public:
  Tethrin() = default;
  Tethrin(const Tethrin&) = delete;
  Tethrin& operator=(const Tethrin&) = delete;

  // Bytes from the service in; the replies of every command they complete out, in order.
  Outputs receive(std::string_view bytes);
  // Drops a half-received command (the USB side was unplugged).
  void resetInput();

  // Peripherals in range. Adding a serial that is already there replaces it.
  void addPeripheral(Peripheral peripheral);
  bool withPeripheral(std::string_view serial, const std::function<void(Peripheral&)>& fn);
  std::vector<std::string> serials() const;
  bool setSenseValues(std::string_view serial, std::vector<double> values);
  bool setSenseSource(std::string_view serial, SenseSource source);
  // The lumeno's calibration faults (Peripheral::clearStoredCalibration and
  // setCalibrationCharacteristic); false when `serial` is not a lumeno here.
  bool clearStoredCalibration(std::string_view serial);
  bool setCalibrationCharacteristic(std::string_view serial, bool present);

  // Links, by handle (handles are given out from 1, lowest free first).
  std::map<std::uint8_t, std::string> links() const;
  std::optional<std::uint8_t> handleOf(std::string_view serial) const;
  // Makes a link without any reply, as one left from before the service started.
  std::optional<std::uint8_t> linkNow(std::string_view serial);
  void setMaxLinks(std::size_t n);

  // Peripheral events; each returns the frames the adapter sends about it (none when the
  // peripheral is unknown, or not linked where a link is needed).
  Outputs pressButton(std::string_view serial);
  Outputs setAdvertising(std::string_view serial, bool on);
  Outputs dropLink(std::string_view serial, std::string_view reason);
  Outputs notify(std::string_view serial, std::string_view uuid, std::span<const std::uint8_t> data);

  // Adapter state.
  void setFirmwareVersion(std::string major, std::string minor);
  bool discovering() const;
  // The LED's percentages while it is on.
  std::optional<std::array<std::uint8_t, 3>> led() const;
  void setTiming(const Timing& timing);
  // Puts CR LF after every entry of the listings (the real adapter does so on some firmware).
  void setEntryLineBreaks(bool on);

  // Fault knobs. The next n checksums (line or list entry) are wrong; the next n commands are
  // answered with "ERROR,<code>"; every command whose text (leading "$" ignored) starts with
  // `prefix` is answered so until clearFailures(). A failed command changes no state.
  void corruptNextChecksums(int n = 1);
  void failNext(std::string code, int n = 1);
  void failMatching(std::string prefix, std::string code);
  void clearFailures();

  CommandLog& commands() { return log_; }
  const CommandLog& commands() const { return log_; }

 private:
  using Fields = std::vector<std::string>;
  using Handler = Outputs (Tethrin::*)(const Fields&);
  static const std::map<std::string, Handler, std::less<>>& handlers();

  Outputs answer(const std::string& text);
  std::optional<std::string> takeFailure(std::string_view text);
  bool takeCorrupt();
  std::string checked(std::string_view name, std::span<const std::string> fields);

  Outputs onVersion(const Fields& f);
  Outputs onStartDiscovery(const Fields& f);
  Outputs onStopDiscovery(const Fields& f);
  Outputs onCheckConnections(const Fields& f);
  Outputs onConnect(const Fields& f);
  Outputs onDisconnect(const Fields& f);
  Outputs onListChars(const Fields& f);
  Outputs onCheckRssi(const Fields& f);
  Outputs onCharRead(const Fields& f);
  Outputs onCharWrite(const Fields& f);
  Outputs onRgbOn(const Fields& f);
  Outputs onRgbOff(const Fields& f);

  Peripheral* find(std::string_view serial);
  Peripheral* linked(std::uint8_t handle);
  std::optional<std::uint8_t> handleFor(std::string_view serial) const;
  std::optional<std::uint8_t> makeLink(Peripheral& p);
  std::string discovered(const Peripheral& p);
  std::string serviceList(std::string_view name, std::uint8_t handle, const Peripheral& p);
  std::string dataReply(std::uint8_t handle, std::uint8_t index, bool notification,
                        std::span<const std::uint8_t> data);
  std::string disconnected(std::uint8_t handle, std::string_view reason, const std::string& serial);
  Output procedureComplete() const;

  mutable std::mutex mu_;
  CommandAssembler assembler_;                 // GUARDED_BY(mu_)
  std::vector<Peripheral> peripherals_;        // GUARDED_BY(mu_)
  std::map<std::uint8_t, std::string> links_;  // GUARDED_BY(mu_), handle -> serial
  std::size_t max_links_ = 8;                  // GUARDED_BY(mu_)
  std::string fw_major_ = "01";                // GUARDED_BY(mu_)
  std::string fw_minor_ = "02";                // GUARDED_BY(mu_)
  bool discovering_ = false;                   // GUARDED_BY(mu_)
  std::optional<std::array<std::uint8_t, 3>> led_;  // GUARDED_BY(mu_)
  Timing timing_;                              // GUARDED_BY(mu_)
  bool entry_line_breaks_ = false;             // GUARDED_BY(mu_)
  int corrupt_ = 0;                            // GUARDED_BY(mu_)
  std::string fail_code_;                      // GUARDED_BY(mu_)
  int fail_count_ = 0;                         // GUARDED_BY(mu_)
  std::vector<std::pair<std::string, std::string>> fail_prefixes_;  // GUARDED_BY(mu_)
  CommandLog log_;                             // thread-safe on its own
};

}  // namespace bridge::sim
