// The simulated tethrin: command parsing and the adapter's replies.
#include "sim/tethrin.h"

#include <algorithm>
#include <cctype>

#include "sim/reply_text.h"
#include "sim/uuids.h"
#include "utils/checksum.h"

namespace bridge::sim {
namespace {

using Fields = std::vector<std::string>;

// Serials are compared in upper case throughout, and this brings them there. The lambda takes
// unsigned char because std::toupper is undefined for negative values.
std::string upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

// Strips blanks only, not tabs or line ends. The result is a view into the caller's text and must
// not outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// A hexadecimal number of one to eight digits, blanks around it allowed (LED components are
// padded with a blank).
std::optional<unsigned> hexNumber(std::string_view text) {
  text = trimmed(text);
  // Eight digits are 32 bits, so the value can't overflow an unsigned of that size. A text of
  // blanks alone is empty by now and refused.
  if (text.empty() || text.size() > 8) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const int d = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                               : std::toupper(c) - 'A' + 10;
    // Each digit shifts the value by four bits: "1F" gives 1, then 1 * 16 + 15 = 31.
    value = value * 16 + static_cast<unsigned>(d);
  }
  return value;
}

// The limit is on the value, not the digits: "100" is 256 and fails, but "0FF" passes as 255.
// onCharWrite adds its own length check for that reason.
std::optional<std::uint8_t> hexByte(std::string_view text) {
  auto v = hexNumber(text);
  if (!v || *v > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

// Computes the sum over the decoded bytes and compares it as text, so the sender's checksum must
// match CheckSumText's spelling exactly, letter case included.
bool checksumIs(std::span<const std::uint8_t> bytes, std::string_view text) {
  return utils::CheckSumText(utils::NewCheckSum(bytes).Get()) == text;
}

// Returns at least one field, even for an empty text, so f[0] can be read without a check. Empty
// fields are kept: "A,,B" gives three, and a trailing comma adds an empty last one.
Fields split(std::string_view text) {
  Fields out;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Removes at most one '$' from each end, so "$VER$" becomes "VER". A missing '$' is no error here;
// answer checks the closing one itself.
std::string_view body(std::string_view text) {
  if (!text.empty() && text.front() == '$') text.remove_prefix(1);
  if (!text.empty() && text.back() == '$') text.remove_suffix(1);
  return text;
}

// A one-parameter command carrying a connection handle and the checksum over it.
std::optional<std::uint8_t> handleParam(const Fields& f) {
  // Three fields are the command's name, the handle and the checksum. A nullopt stands for any
  // malformed part, and callers answer it with badCommand.
  if (f.size() != 3) return std::nullopt;
  auto handle = hexByte(f[1]);
  if (!handle) return std::nullopt;
  const std::uint8_t b = *handle;
  if (!checksumIs(std::span(&b, 1), f[2])) return std::nullopt;
  return handle;
}

// The empty second member means no pause before this reply.
Outputs one(std::string text) { return {Output{Frame(text), {}}}; }
Outputs error(std::string_view code) { return one("ERROR," + std::string(code)); }
Outputs badCommand() { return error(kErrBadCommand); }

// Drops dashes and upper-cases the letters, so that notify can look up a UUID written in either
// style.
std::string normalisedUuid(std::string_view uuid) {
  std::string out;
  for (char c : uuid) {
    if (c != '-') out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return out;
}

}  // namespace

// Maps the first field of a command to its handler. The match is exact, so a lower-case name
// counts as unrecognized. The table is built once, on first use.
const std::map<std::string, Tethrin::Handler, std::less<>>& Tethrin::handlers() {
  static const std::map<std::string, Handler, std::less<>> table = {
      {"VER", &Tethrin::onVersion},
      {"BLESTARTDISCOVERY", &Tethrin::onStartDiscovery},
      {"BLESTOPDISCOVERY", &Tethrin::onStopDiscovery},
      {"BLECHECKCONNECTIONS", &Tethrin::onCheckConnections},
      {"BLECONNECT", &Tethrin::onConnect},
      {"BLEDISCONNECT", &Tethrin::onDisconnect},
      {"BLELISTCHARS", &Tethrin::onListChars},
      {"BLECHECKRSSI", &Tethrin::onCheckRssi},
      {"BLECHARREAD", &Tethrin::onCharRead},
      {"BLECHARWRITE", &Tethrin::onCharWrite},
      {"RGBON", &Tethrin::onRgbOn},
      {"RGBOFF", &Tethrin::onRgbOff},
  };
  return table;
}

// ---- input -------------------------------------------------------------------------------

Outputs Tethrin::receive(std::string_view bytes) {
  // Held for the whole batch. Handlers run under it and so use the helpers that don't lock, such
  // as find, handleFor and makeLink.
  std::lock_guard lock(mu_);
  Outputs out;
  // One read may complete several commands or none; replies are appended in the order of the
  // commands.
  for (const auto& text : assembler_.push(bytes)) {
    auto replies = answer(text);
    out.insert(out.end(), std::make_move_iterator(replies.begin()),
               std::make_move_iterator(replies.end()));
  }
  return out;
}

// Forgets a partly received command, so its beginning isn't joined to bytes from a later link.
// Peripherals and links stay as they are.
void Tethrin::resetInput() {
  std::lock_guard lock(mu_);
  assembler_.reset();
}

Outputs Tethrin::answer(const std::string& text) {
  const Fields f = split(body(text));
  // Recorded before anything is decided, so the log also holds commands that get an injected error
  // or aren't recognized.
  log_.record({text, f[0], std::chrono::steady_clock::now()});
  // An injected failure comes before the handler, so the failed command changes no link, LED or
  // characteristic.
  if (auto code = takeFailure(text)) return error(*code);
  auto it = handlers().find(f[0]);
  // A known name without the closing '$' is answered like an unknown one.
  if (text.back() != '$' || it == handlers().end()) return one("Unrecognized Command");
  return (this->*(it->second))(f);
}

// The counted failures of failNext go first and use up one count per command, whatever it is. The
// prefixes of failMatching stay in force until clearFailures, and the first one added that matches
// wins.
std::optional<std::string> Tethrin::takeFailure(std::string_view text) {
  if (fail_count_ > 0) {
    --fail_count_;
    return fail_code_;
  }
  // Prefixes are stored without the '$', so the command is compared without it too.
  // "BLECHARREAD,01" thus fails reads on handle 01 and leaves other commands alone.
  const std::string_view plain = text.starts_with('$') ? text.substr(1) : text;
  for (const auto& [prefix, code] : fail_prefixes_) {
    if (plain.starts_with(prefix)) return code;
  }
  return std::nullopt;
}

// Uses up one pending corruption per call, so call it exactly once for each checksum written.
bool Tethrin::takeCorrupt() {
  if (corrupt_ <= 0) return false;
  --corrupt_;
  return true;
}

// Corruption is spent in the order texts are built: with a count of 1, a command answered by two
// checked replies gets a bad checksum in the first.
std::string Tethrin::checked(std::string_view name, std::span<const std::string> fields) {
  return Frame(WithChecksum(name, fields, takeCorrupt()));
}

Output Tethrin::procedureComplete() const {
  return Output{Frame("BLE Procedure Complete\r\n"), timing_.step};
}

// ---- adapter commands ----------------------------------------------------------------------

Outputs Tethrin::onVersion(const Fields&) {
  const std::string parts[] = {fw_major_, fw_minor_};
  return {Output{checked("VER", parts), {}}};
}

Outputs Tethrin::onStartDiscovery(const Fields&) {
  // Stays set until BLESTOPDISCOVERY; meanwhile setAdvertising reports peripherals that start to
  // advertise.
  discovering_ = true;
  Outputs out = one("BLESTARTDISCOVERY");
  // The first report waits for the discovery time and the later ones for a step: three peripherals
  // give discovery, step, step.
  auto pause = timing_.discovery;
  for (const auto& p : peripherals_) {
    // Linked peripherals are left out even if their advertising flag is on.
    if (!p.advertising() || handleFor(p.serial())) continue;
    out.push_back({discovered(p), pause});
    pause = timing_.step;
  }
  return out;
}

Outputs Tethrin::onStopDiscovery(const Fields&) {
  discovering_ = false;
  return one("BLESTOPDISCOVERY");
}

Outputs Tethrin::onCheckConnections(const Fields&) {
  std::vector<std::vector<std::string>> entries;
  // The map is ordered by handle, so the entries come out in ascending order. Each entry has its
  // own checksum and may take a pending corruption.
  for (const auto& [handle, serial] : links_) {
    // The second field is the link's state; 01 means connected.
    entries.push_back(ListEntry({utils::HandleText(handle), "01"}, takeCorrupt()));
  }
  return one(Listing("BLECHECKCONNECTIONS", entries, false, entry_line_breaks_));
}

Outputs Tethrin::onRgbOn(const Fields& f) {
  if (f.size() != 5) return badCommand();
  // Collected here and copied to led_ only after the checksum fits, so a refused command leaves
  // the LED unchanged. A component " F" is read as 15.
  std::array<std::uint8_t, 3> values{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = hexByte(f[i + 1]);
    if (!v) return badCommand();
    values[i] = *v;
  }
  if (!checksumIs(values, f[4])) return badCommand();
  led_ = values;
  return one("RGBON");
}

Outputs Tethrin::onRgbOff(const Fields&) {
  led_.reset();
  // Every peripheral is told, linked or not.
  for (Peripheral& p : peripherals_) p.noteLedOff();
  return one("RGBOFF");
}

// ---- links -----------------------------------------------------------------------------------

Outputs Tethrin::onConnect(const Fields& f) {
  if (f.size() != 3) return badCommand();
  auto serial_bytes = utils::DecodeHex(f[1]);
  // The checksum covers the serial's decoded bytes, not its hex text.
  if (!serial_bytes.ok() || !checksumIs(*serial_bytes, f[2])) return badCommand();
  const std::string serial = upper(f[1]);
  Peripheral* p = find(serial);
  // Handle 0 is never given out: it stands for "no link" here and in a failed attempt's report.
  std::uint8_t handle = p ? handleFor(serial).value_or(0) : 0;
  // A linked peripheral has stopped advertising, so it is reachable through its existing handle
  // instead.
  const bool reachable = p != nullptr && (handle != 0 || p->advertising());
  if (reachable && handle == 0) {
    // Checked only for a new link. Connecting again to a linked serial works at the limit too and
    // reports the handle it already has.
    if (links_.size() >= max_links_) return error(kErrTooManyLinks);
    // With no free handle this stays 0, and the attempt ends in the connection timeout below.
    handle = makeLink(*p).value_or(0);
  }
  // The acknowledgement repeats the serial as it was sent, while the later reports use the stored
  // upper-case form.
  const std::string ack_fields[] = {f[1]};
  Outputs out = {Output{checked("BLECONNECT", ack_fields), {}}};
  if (handle == 0) {
    // Nobody answers: the adapter gives the attempt up after its connection timeout.
    out.push_back({disconnected(0, kReasonConnectTimeout, serial), timing_.connectTimeout});
    return out;
  }
  const std::string connected[] = {utils::HandleText(handle), p->serial()};
  // The pauses delay the writing only: the link is already in links_ when this returns, so a next
  // command can use the handle at once. The order is acknowledgement, connected, service list,
  // completion.
  out.push_back({checked("BLE CONNECTED", connected), timing_.connect});
  out.push_back({serviceList("BLELISTDISCOVERY", handle, *p), timing_.step});
  out.push_back(procedureComplete());
  return out;
}

Outputs Tethrin::onDisconnect(const Fields& f) {
  auto handle = handleParam(f);
  if (!handle) return badCommand();
  Peripheral* p = linked(*handle);
  if (p == nullptr) return error(kErrUnknownHandle);
  const std::string ack[] = {utils::HandleText(*handle)};
  Outputs out = {Output{checked("BLEDISCONNECT", ack), {}}};
  // Frees the handle for the next connection. The peripheral itself stays in peripherals_, so p is
  // still valid for the report.
  links_.erase(*handle);
  p->setAdvertising(true);
  out.push_back({disconnected(*handle, kReasonLocalHost, p->serial()), timing_.disconnect});
  return out;
}

Outputs Tethrin::onListChars(const Fields& f) {
  auto handle = handleParam(f);
  if (!handle) return badCommand();
  Peripheral* p = linked(*handle);
  // Without a link the adapter names the handle and lists nothing.
  if (p == nullptr) return one("BLELISTCHARS," + utils::HandleText(*handle));
  return {Output{serviceList("BLELISTCHARS", *handle, *p), {}}};
}

Outputs Tethrin::onCheckRssi(const Fields& f) {
  auto handle = handleParam(f);
  if (!handle) return badCommand();
  Peripheral* p = linked(*handle);
  if (p == nullptr) return error(kErrUnknownHandle);
  const std::string ack[] = {utils::HandleText(*handle)};
  // The signed strength is sent as its two's complement byte: -60 becomes 256 - 60 = 196, which is
  // 0xC4.
  const std::string value[] = {ack[0], HexByte(static_cast<std::uint8_t>(p->rssi()))};
  return {Output{checked("BLECHECKRSSI", ack), {}}, Output{checked("RSSI", value), timing_.step}};
}

// ---- characteristics -------------------------------------------------------------------------

Outputs Tethrin::onCharRead(const Fields& f) {
  if (f.size() != 4) return badCommand();
  auto handle = hexByte(f[1]);
  // Parsed wider than a byte so that a well-formed index above 0xFF gets the "not permitted" error
  // further down, not "bad command".
  auto index = hexNumber(f[2]);
  if (!handle || !index) return badCommand();
  // Only the index's low byte enters the sum: 0x0102 counts as 0x02.
  const std::uint8_t sum[] = {*handle, static_cast<std::uint8_t>(*index & 0xFF)};
  if (!checksumIs(sum, f[3])) return badCommand();
  Peripheral* p = linked(*handle);
  if (p == nullptr) return error(kErrUnknownHandle);
  if (*index > 0xFF) return error(kErrNotPermitted);
  const auto idx = static_cast<std::uint8_t>(*index);
  auto value = p->read(idx);
  // The peripheral decides whether the index can be read; no value means the whole read is refused
  // with a single error.
  if (!value) return error(kErrNotPermitted);
  const std::string ack[] = {utils::HandleText(*handle), HexByte(idx)};
  return {Output{checked("BLECHARREAD", ack), {}},
          Output{dataReply(*handle, idx, false, *value), timing_.step}, procedureComplete()};
}

Outputs Tethrin::onCharWrite(const Fields& f) {
  // BLECHARWRITE,handle,index,length,byte,...,byte,checksum (one empty field for no data)
  if (f.size() < 6) return badCommand();
  auto handle = hexByte(f[1]);
  auto index = hexNumber(f[2]);
  auto length = hexNumber(f[3]);
  if (!handle || !index || !length) return badCommand();
  std::vector<std::uint8_t> data;
  // A write without data still has its one empty field, so it has six fields like a one-byte
  // write; the empty text tells them apart.
  const bool empty = f.size() == 6 && f[4].empty();
  // Starts after the length and stops before the checksum. Two data bytes make seven fields, of
  // which 4 and 5 are read here.
  for (std::size_t i = 4; !empty && i + 1 < f.size(); ++i) {
    auto b = hexByte(f[i]);
    // hexByte alone would let "0FF" through, so each byte is also held to two characters.
    if (!b || f[i].size() > 2) return badCommand();
    data.push_back(*b);
  }
  // The length is hexadecimal as well: ten bytes are announced as 0A.
  if (*length != data.size()) return badCommand();
  std::vector<std::uint8_t> sum = {*handle, static_cast<std::uint8_t>(*index & 0xFF),
                                   static_cast<std::uint8_t>(*length & 0xFF)};
  sum.insert(sum.end(), data.begin(), data.end());
  if (!checksumIs(sum, f.back())) return badCommand();
  Peripheral* p = linked(*handle);
  if (p == nullptr) return error(kErrUnknownHandle);
  std::optional<std::vector<std::uint8_t>> notification;
  // Reached only after the format, checksum and link are verified, so a malformed command never
  // writes. The range test comes first, so the cast can't turn index 0x0102 into 0x02.
  if (*index > 0xFF || !p->write(static_cast<std::uint8_t>(*index), data, notification)) {
    return error(kErrNotPermitted);
  }
  const auto idx = static_cast<std::uint8_t>(*index);
  // The acknowledgement echoes the written bytes, one field each as they were sent.
  std::vector<std::string> ack = {utils::HandleText(*handle), HexByte(idx)};
  for (auto b : data) ack.push_back(utils::AsSerialArgs(std::span(&b, 1)));
  Outputs out = {Output{checked("BLECHARWRITE", ack), {}}};
  // A write may set off a notification from the same characteristic; it goes between the
  // acknowledgement and the completion.
  if (notification) out.push_back({dataReply(*handle, idx, true, *notification), timing_.step});
  out.push_back(procedureComplete());
  return out;
}

// ---- reply texts -----------------------------------------------------------------------------

std::string Tethrin::discovered(const Peripheral& p) {
  // The advertised UUID goes over the air least significant byte first.
  const std::string_view uuid = p.serviceUuid();
  std::string reversed;
  // Takes two digits at a time from the end: "180A" gives "0A", then "18", so "0A18". The i >= 2
  // test keeps i - 2 from wrapping below zero.
  for (std::size_t i = uuid.size(); i >= 2; i -= 2) reversed.append(uuid.substr(i - 2, 2));
  const std::string fields[] = {p.serial(), reversed, HexByte(static_cast<std::uint8_t>(p.rssi()))};
  return checked("DISCOVERED", fields);
}

// Serves both the list sent after a connection and BLELISTCHARS; only the name differs. Each entry
// repeats the handle and serial and carries its own checksum.
std::string Tethrin::serviceList(std::string_view name, std::uint8_t handle, const Peripheral& p) {
  std::vector<std::vector<std::string>> entries;
  for (const auto& c : p.characteristics()) {
    entries.push_back(ListEntry({utils::HandleText(handle), HexByte(c.index), HexByte(c.properties),
                                 std::string(c.uuid), p.serial()},
                                takeCorrupt()));
  }
  // The list closes with the number of entries.
  return Frame(Listing(name, entries, true, entry_line_breaks_));
}

// The length takes one byte up to 255 and two above that, high byte first: 300 is 0x012C and is
// written as 01 and 2C without a comma.
std::string Tethrin::dataReply(std::uint8_t handle, std::uint8_t index, bool notification,
                               std::span<const std::uint8_t> data) {
  // handle, index, kind (00 read value, 01 notification), offset, length, data
  const std::string length = data.size() <= 0xFF
                                 ? HexByte(static_cast<std::uint8_t>(data.size()))
                                 : HexByte(static_cast<std::uint8_t>(data.size() >> 8)) +
                                       HexByte(static_cast<std::uint8_t>(data.size() & 0xFF));
  const std::string fields[] = {utils::HandleText(handle), HexByte(index), notification ? "01" : "00",
                                "00", length, HexBytes(data)};
  return checked("BLE_DATA", fields);
}

// The handle is 0 when a connection attempt failed. The reason goes into the reply unchecked, as
// the caller gave it.
std::string Tethrin::disconnected(std::uint8_t handle, std::string_view reason,
                                  const std::string& serial) {
  const std::string fields[] = {utils::HandleText(handle), std::string(reason), serial};
  return checked("BLE DISCONNECTED", fields);
}

// ---- peripherals and links -------------------------------------------------------------------

Peripheral* Tethrin::find(std::string_view serial) {
  // Only the key is upper-cased, so a peripheral must hold its serial in upper case to be found.
  // The pointer leads into peripherals_; use it only while mu_ is held.
  const std::string key = upper(serial);
  auto it = std::find_if(peripherals_.begin(), peripherals_.end(),
                         [&key](const Peripheral& p) { return p.serial() == key; });
  return it == peripherals_.end() ? nullptr : &*it;
}

// Returns null both for an unknown handle and for a link whose serial has no peripheral.
Peripheral* Tethrin::linked(std::uint8_t handle) {
  auto it = links_.find(handle);
  return it == links_.end() ? nullptr : find(it->second);
}

// links_ is keyed by handle, so finding a serial means walking through it. The caller holds mu_;
// handleOf is the locking form.
std::optional<std::uint8_t> Tethrin::handleFor(std::string_view serial) const {
  const std::string key = upper(serial);
  for (const auto& [handle, s] : links_) {
    if (s == key) return handle;
  }
  return std::nullopt;
}

std::optional<std::uint8_t> Tethrin::makeLink(Peripheral& p) {
  // Takes the lowest free handle: with 1 and 3 in use it gives 2. The counter is wider than a byte
  // because a byte would wrap from 255 to 0 and never end the loop.
  for (unsigned h = 1; h <= 0xFF; ++h) {
    const auto handle = static_cast<std::uint8_t>(h);
    if (links_.count(handle) == 0) {
      links_[handle] = p.serial();
      p.setAdvertising(false);  // a linked peripheral stops advertising
      return handle;
    }
  }
  return std::nullopt;
}

void Tethrin::addPeripheral(Peripheral peripheral) {
  std::lock_guard lock(mu_);
  // A peripheral with the same serial is replaced in place. Links refer to it by serial, so an
  // existing link then leads to the new one.
  if (Peripheral* existing = find(peripheral.serial())) {
    *existing = std::move(peripheral);
  } else {
    peripherals_.push_back(std::move(peripheral));
  }
}

bool Tethrin::withPeripheral(std::string_view serial, const std::function<void(Peripheral&)>& fn) {
  // The lock is held while fn runs: fn must not call a locking method of this class, nor keep the
  // reference afterwards.
  std::lock_guard lock(mu_);
  Peripheral* p = find(serial);
  if (p == nullptr) return false;
  fn(*p);
  return true;
}

std::vector<std::string> Tethrin::serials() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& p : peripherals_) out.push_back(p.serial());
  return out;
}

bool Tethrin::setSenseValues(std::string_view serial, std::vector<double> values) {
  return withPeripheral(serial, [&values](Peripheral& p) { p.setSenseValues(std::move(values)); });
}

bool Tethrin::setSenseSource(std::string_view serial, SenseSource source) {
  return withPeripheral(serial, [&source](Peripheral& p) { p.setSenseSource(std::move(source)); });
}

bool Tethrin::clearStoredCalibration(std::string_view serial) {
  // Remains false when the serial is unknown, so the caller can't tell that from the peripheral's
  // own refusal.
  bool done = false;
  withPeripheral(serial, [&done](Peripheral& p) { done = p.clearStoredCalibration(); });
  return done;
}

bool Tethrin::setCalibrationCharacteristic(std::string_view serial, bool present) {
  bool done = false;
  withPeripheral(serial, [&done, present](Peripheral& p) {
    done = p.setCalibrationCharacteristic(present);
  });
  return done;
}

// Returns a copy, so the caller can go through it without the lock while links change.
std::map<std::uint8_t, std::string> Tethrin::links() const {
  std::lock_guard lock(mu_);
  return links_;
}

std::optional<std::uint8_t> Tethrin::handleOf(std::string_view serial) const {
  std::lock_guard lock(mu_);
  return handleFor(serial);
}

// Links without a command, replies or pauses. It ignores advertising and the link limit, and
// returns the existing handle if there is one.
std::optional<std::uint8_t> Tethrin::linkNow(std::string_view serial) {
  std::lock_guard lock(mu_);
  Peripheral* p = find(serial);
  if (p == nullptr) return std::nullopt;
  if (auto handle = handleFor(serial)) return handle;
  return makeLink(*p);
}

// Lowering the limit drops no links; it only makes further BLECONNECT commands fail.
void Tethrin::setMaxLinks(std::size_t n) {
  std::lock_guard lock(mu_);
  max_links_ = n;
}

// ---- events ----------------------------------------------------------------------------------

Outputs Tethrin::pressButton(std::string_view serial) {
  const std::uint8_t pressed[] = {0x01};
  return notify(serial, uuids::ButtonChar, pressed);
}

// Gives no output when the serial is unknown, has no link or lacks the characteristic. Otherwise
// it builds the same data reply as a notification after a write.
Outputs Tethrin::notify(std::string_view serial, std::string_view uuid,
                        std::span<const std::uint8_t> data) {
  std::lock_guard lock(mu_);
  Peripheral* p = find(serial);
  auto handle = handleFor(serial);
  if (p == nullptr || !handle) return {};
  auto index = p->indexOf(normalisedUuid(uuid));
  if (!index) return {};
  return {Output{dataReply(*handle, *index, true, data), {}}};
}

Outputs Tethrin::setAdvertising(std::string_view serial, bool on) {
  std::lock_guard lock(mu_);
  Peripheral* p = find(serial);
  // A linked peripheral's advertising can't be changed from here; dropping the link turns it on
  // again.
  if (p == nullptr || handleFor(serial)) return {};
  // Must be worked out before setAdvertising overwrites the old state. Only a change from off to
  // on during discovery is reported, so repeating "on" gives no second report.
  const bool announce = on && !p->advertising() && discovering_;
  p->setAdvertising(on);
  if (!announce) return {};
  return {Output{discovered(*p), {}}};
}

Outputs Tethrin::dropLink(std::string_view serial, std::string_view reason) {
  std::lock_guard lock(mu_);
  Peripheral* p = find(serial);
  auto handle = handleFor(serial);
  if (p == nullptr || !handle) return {};
  // As in onDisconnect, the handle is freed and advertising resumes, but there is no
  // acknowledgement and no pause, since no command asked for it.
  links_.erase(*handle);
  p->setAdvertising(true);
  return {Output{disconnected(*handle, reason, p->serial()), {}}};
}

// ---- state and knobs -------------------------------------------------------------------------

void Tethrin::setFirmwareVersion(std::string major, std::string minor) {
  std::lock_guard lock(mu_);
  fw_major_ = std::move(major);
  fw_minor_ = std::move(minor);
}

bool Tethrin::discovering() const {
  std::lock_guard lock(mu_);
  return discovering_;
}

std::optional<std::array<std::uint8_t, 3>> Tethrin::led() const {
  std::lock_guard lock(mu_);
  return led_;
}

// Outputs carry their own pauses, so replies already built keep the old timing.
void Tethrin::setTiming(const Timing& timing) {
  std::lock_guard lock(mu_);
  timing_ = timing;
}

void Tethrin::setEntryLineBreaks(bool on) {
  std::lock_guard lock(mu_);
  entry_line_breaks_ = on;
}

// Replaces the count instead of adding to it; 0 cancels what is left.
void Tethrin::corruptNextChecksums(int n) {
  std::lock_guard lock(mu_);
  corrupt_ = n;
}

// Also replaces an earlier count and code. With n = 2 the next two commands fail and the third is
// handled normally.
void Tethrin::failNext(std::string code, int n) {
  std::lock_guard lock(mu_);
  fail_code_ = std::move(code);
  fail_count_ = n;
}

void Tethrin::failMatching(std::string prefix, std::string code) {
  std::lock_guard lock(mu_);
  // takeFailure compares without the leading '$', so a prefix that kept it would never match.
  if (prefix.starts_with('$')) prefix.erase(0, 1);
  fail_prefixes_.emplace_back(std::move(prefix), std::move(code));
}

// Ends both kinds of injected failure but leaves pending checksum corruption in place.
void Tethrin::clearFailures() {
  std::lock_guard lock(mu_);
  fail_count_ = 0;
  fail_prefixes_.clear();
}

}  // namespace bridge::sim
