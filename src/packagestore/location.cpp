// Choosing the device package store's location.
#include "packagestore/location.h"

#include <system_error>

namespace bridge::packagestore {

namespace fs = std::filesystem;

StoreLocation ChooseLocation(std::string_view configured, bool simulate,
                             const fs::path& executableDir) {
  // A configured path wins even over `simulate` and is not checked for existence, so a mistyped
  // one never falls back to another store.
  if (!configured.empty()) return {StoreLocation::Kind::Directory, fs::path(configured)};
  if (simulate) return {StoreLocation::Kind::Demo, {}};
  if (!executableDir.empty()) {
    fs::path beside = executableDir / "packages";
    std::error_code ec;
    // With `ec` a missing or unreadable folder gives false instead of throwing.
    if (fs::is_directory(beside, ec)) return {StoreLocation::Kind::Directory, beside};
  }
  return {StoreLocation::Kind::Empty, {}};
}

}  // namespace bridge::packagestore
