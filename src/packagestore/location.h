// Where the service finds its device packages when it starts.
#pragma once

#include <filesystem>
#include <string_view>

namespace bridge::packagestore {

// The source of the store's packages.
struct StoreLocation {
  enum class Kind {
    Directory,  // Start(path): a directory that must be listable
    Demo,       // StartWith(the simulator's demo packages)
    Empty,      // StartWith({}): no packages at all
  };
  Kind kind = Kind::Empty;
  std::filesystem::path path;  // for Directory only
};

// Decides the store's location from the -packages option, the -simulate switch and the folder
// of the running executable:
//   1. a non-empty `configured` directory is used as given (even in simulated mode);
//   2. in simulated mode the demo packages, so a client developer always finds the demo lumeno's;
//   3. "<executableDir>/packages" when it is a directory (an installed service keeps them there);
//   4. otherwise no packages: the service runs, but no lumeno can scan.
StoreLocation ChooseLocation(std::string_view configured, bool simulate,
                             const std::filesystem::path& executableDir);

// The folder of the running executable; empty when the platform cannot say.
std::filesystem::path ExecutableDir();

}  // namespace bridge::packagestore
