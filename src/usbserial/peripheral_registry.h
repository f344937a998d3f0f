// PeripheralRegistry: the list of peripherals connected through the open tethrin, shared by the
// reply tasks, the monitor and the command handlers, and the lookups over such lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_writer.h"
#include "base/mutex.h"

namespace bridge::usbserial {

class BluetoothDevice;

// Records are shared: a record found by one task stays valid while another task removes it.
using BluetoothDevices = std::vector<std::shared_ptr<BluetoothDevice>>;

// Lookups over a list (a snapshot or the registry's own list).
// The first record whose serial equals `serial`, letter case ignored; null when none.
std::shared_ptr<BluetoothDevice> FindConnectedDevice(const BluetoothDevices& list,
                                                     std::string_view serial);
// The first record with this connection handle; null when none.
std::shared_ptr<BluetoothDevice> findConnectedDevice(const BluetoothDevices& list,
                                                     std::uint8_t handle);
// Removes the first record with this handle: the last record moves into its place and the list
// shrinks by one. Returns the list and the removed record (the list unchanged and null when no
// record has the handle).
std::pair<BluetoothDevices, std::shared_ptr<BluetoothDevice>> RemoveBluetoothDevice(
    BluetoothDevices list, std::uint8_t handle);

// Thread-safe holder of the registry list. A copy holds the same records (a snapshot of the list,
// not of the records' contents).
class PeripheralRegistry {
 public:
  PeripheralRegistry() = default;
  PeripheralRegistry(const PeripheralRegistry& other);
  PeripheralRegistry& operator=(const PeripheralRegistry& other);

  // The records, in list order.
  BluetoothDevices List() const;
  bool Empty() const;
  std::size_t Size() const;

  // The list forms above, on the registry under its lock.
  std::shared_ptr<BluetoothDevice> FindConnectedDevice(std::string_view serial) const;
  std::shared_ptr<BluetoothDevice> findConnectedDevice(std::uint8_t handle) const;
  std::shared_ptr<BluetoothDevice> RemoveBluetoothDevice(std::uint8_t handle);

  // The record with this serial (letter case ignored) and this handle; when there is none, a new
  // record with this handle and the upper-cased serial is appended first, or replaces the record
  // of that serial on another handle. One step: two service lists for the same serial never make
  // two records.
  std::shared_ptr<BluetoothDevice> FindOrAdd(std::uint8_t handle, std::string_view serial);

  // The records as a JSON array, each written from a consistent snapshot of its contents.
  void WriteJson(json::Writer& w) const;

 private:
  mutable base::Mutex mu_;
  BluetoothDevices devices_ GUARDED_BY(mu_);
};

}  // namespace bridge::usbserial
