// The running executable's folder on Linux.
#include <system_error>

#include "packagestore/location.h"

namespace bridge::packagestore {

std::filesystem::path ExecutableDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace bridge::packagestore
