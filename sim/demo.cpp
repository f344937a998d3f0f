// The demo peripherals.
#include "sim/demo.h"

#include <string>

#include "sim/sensor_model.h"

namespace bridge::sim {

void AddDemoPeripherals(Tethrin& tethrin, const SensorRealism& realism) {
  tethrin.addPeripheral(Peripheral(PeripheralKind::Chromell, std::string(kDemoChromellSerial), -61));
  tethrin.addPeripheral(Peripheral(PeripheralKind::Lumeno, std::string(kDemoLumenoSerial), -52));
  tethrin.addPeripheral(Peripheral(PeripheralKind::Calorin, std::string(kDemoCalorinSerial), -70));
  // Runs after the lumeno is added because the sensor is installed by serial. The other two
  // peripherals get none and keep their built-in answers.
  InstallDemoSensor(tethrin, kDemoLumenoSerial, realism);
}

}  // namespace bridge::sim
