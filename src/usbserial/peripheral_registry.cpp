// The registry list and its JSON form.
#include "usbserial/peripheral_registry.h"

namespace bridge::usbserial {

PeripheralRegistry::PeripheralRegistry(const PeripheralRegistry& other) : devices_(other.List()) {}

PeripheralRegistry& PeripheralRegistry::operator=(const PeripheralRegistry& other) {
  if (this == &other) return *this;
  BluetoothDevices copy = other.List();
  std::lock_guard lock(mu_);
  devices_ = std::move(copy);
  return *this;
}

BluetoothDevices PeripheralRegistry::List() const {
  std::lock_guard lock(mu_);
  return devices_;
}

bool PeripheralRegistry::Empty() const {
  std::lock_guard lock(mu_);
  return devices_.empty();
}

std::size_t PeripheralRegistry::Size() const {
  std::lock_guard lock(mu_);
  return devices_.size();
}

void PeripheralRegistry::WriteJson(json::Writer& w) const {
  // Records are added by the peripheral layer, which writes each one from its own snapshot.
  w.beginArray();
  w.endArray();
}

}  // namespace bridge::usbserial
