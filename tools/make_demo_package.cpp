// make-demo-package: writes the device package of the simulated lumeno, fitted to the simulator's
// sensor, as DIR/<serial>.json (DIR defaults to the current directory).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "sim/demo.h"
#include "sim/demo_package.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::cerr << "usage: make-demo-package [DIR]\n";
    return 2;
  }
  const std::filesystem::path dir = argc == 2 ? argv[1] : ".";
  const std::string serial(bridge::sim::kDemoLumenoSerial);
  const auto path = dir / (serial + ".json");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bridge::sim::MakeDemoPackageText(serial);
  out.close();
  if (!out) {
    std::cerr << "make-demo-package: cannot write " << path.string() << "\n";
    return 1;
  }
  std::cout << path.string() << "\n";
  return 0;
}
