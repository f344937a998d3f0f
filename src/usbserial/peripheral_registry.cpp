// The registry list, the lookups over peripheral lists and the registry's JSON form.
#include "usbserial/peripheral_registry.h"

#include "base/text.h"
#include "usbserial/bluetooth_device.h"

namespace bridge::usbserial {

std::shared_ptr<BluetoothDevice> FindConnectedDevice(const BluetoothDevices& list,
                                                     std::string_view serial) {
  const std::string wanted = base::ToUpper(serial);
  for (const auto& d : list) {
    if (d && base::ToUpper(d->Serial()) == wanted) return d;
  }
  return nullptr;
}

std::shared_ptr<BluetoothDevice> findConnectedDevice(const BluetoothDevices& list,
                                                     std::uint8_t handle) {
  for (const auto& d : list) {
    if (d && d->ConnectionHandle() == handle) return d;
  }
  return nullptr;
}

std::pair<BluetoothDevices, std::shared_ptr<BluetoothDevice>> RemoveBluetoothDevice(
    BluetoothDevices list, std::uint8_t handle) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] && list[i]->ConnectionHandle() == handle) {
      std::shared_ptr<BluetoothDevice> removed = list[i];
      list[i] = list.back();
      list.pop_back();
      return {std::move(list), std::move(removed)};
    }
  }
  return {std::move(list), nullptr};
}

PeripheralRegistry::PeripheralRegistry(const PeripheralRegistry& other) : devices_(other.List()) {}

PeripheralRegistry& PeripheralRegistry::operator=(const PeripheralRegistry& other) {
  if (this == &other) return *this;
  BluetoothDevices copy = other.List();
  base::MutexLock lock(mu_);
  devices_ = std::move(copy);
  return *this;
}

BluetoothDevices PeripheralRegistry::List() const {
  base::MutexLock lock(mu_);
  return devices_;
}

bool PeripheralRegistry::Empty() const {
  base::MutexLock lock(mu_);
  return devices_.empty();
}

std::size_t PeripheralRegistry::Size() const {
  base::MutexLock lock(mu_);
  return devices_.size();
}

std::shared_ptr<BluetoothDevice> PeripheralRegistry::FindConnectedDevice(
    std::string_view serial) const {
  base::MutexLock lock(mu_);
  return usbserial::FindConnectedDevice(devices_, serial);
}

std::shared_ptr<BluetoothDevice> PeripheralRegistry::findConnectedDevice(std::uint8_t handle) const {
  base::MutexLock lock(mu_);
  return usbserial::findConnectedDevice(devices_, handle);
}

std::shared_ptr<BluetoothDevice> PeripheralRegistry::RemoveBluetoothDevice(std::uint8_t handle) {
  base::MutexLock lock(mu_);
  auto [list, removed] = usbserial::RemoveBluetoothDevice(std::move(devices_), handle);
  devices_ = std::move(list);
  return removed;
}

std::shared_ptr<BluetoothDevice> PeripheralRegistry::FindOrAdd(std::uint8_t handle,
                                                               std::string_view serial) {
  base::MutexLock lock(mu_);
  auto fresh = std::make_shared<BluetoothDevice>(handle, base::ToUpper(serial));
  for (auto& d : devices_) {
    if (!d || base::ToUpper(d->Serial()) != fresh->Serial()) continue;
    if (d->ConnectionHandle() == handle) return d;
    // The serial is back on another link: the old record (its handle, its listed
    // characteristics) belongs to a link that is gone.
    d = fresh;
    return d;
  }
  devices_.push_back(fresh);
  return fresh;
}

void PeripheralRegistry::WriteJson(json::Writer& w) const {
  const BluetoothDevices list = List();
  w.beginArray();
  for (const auto& d : list) {
    if (d) d->WriteJson(w);
  }
  w.endArray();
}

}  // namespace bridge::usbserial
