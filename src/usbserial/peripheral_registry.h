// PeripheralRegistry: the list of peripherals connected through the open tethrin, shared by the
// reply tasks, the monitor and the command handlers.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "base/json_writer.h"

namespace bridge::usbserial {

struct BluetoothDevice;

// Records are shared: a record found by one task stays valid while another task removes it.
using BluetoothDevices = std::vector<std::shared_ptr<BluetoothDevice>>;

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

  // The records as a JSON array, each written from a consistent snapshot of its contents.
  void WriteJson(json::Writer& w) const;

 private:
  mutable std::mutex mu_;
  BluetoothDevices devices_;  // GUARDED_BY(mu_)
};

}  // namespace bridge::usbserial
