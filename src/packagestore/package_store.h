// PackageStore: the device packages, loaded once at start-up from the store's directory (one JSON
// file per package) and looked up by serial; plus Load, the reading of one package file.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/tasks.h"
#include "packagestore/file_info.h"

namespace bridge::packagestore {

// Package files larger than this are refused unread: real ones are tens of kilobytes.
inline constexpr std::uintmax_t kMaxPackageFileBytes = 16u * 1024u * 1024u;
// Longest serial Lookup turns into a file name.
inline constexpr std::size_t kMaxSerialLength = 64;
// At most this many package files are read at the same time while the store loads.
inline constexpr std::size_t kMaxLoadTasks = 16;

// Reads and decodes the package file at `path`.
base::Result<FileInfo> Load(const std::filesystem::path& path);

// True when `serial` may name a package file: 1 to kMaxSerialLength ASCII letters and digits,
// and not a name Windows keeps for a device ("CON", "nul", "COM1" ...). Serials come from
// clients, so nothing else (no separator, dot, NUL or non-ASCII byte) may reach a path.
bool IsPackageFileSerial(std::string_view serial);

// The file that holds the package of `serial` in `location` ("<serial>.json"), or nothing when the
// serial may not name a file (IsPackageFileSerial).
std::optional<std::filesystem::path> PackageFilePath(const std::filesystem::path& location,
                                                     std::string_view serial);

// Filled once by Start or StartWith before the socket server accepts clients, read-only afterwards.
// Lookup and Serials may then run on any number of threads without a lock.
// REQUIRES: no Lookup or Serials call overlaps Start or StartWith.
class PackageStore {
 public:
  PackageStore(base::Log& log, base::Tasks& tasks) : log_(log), tasks_(tasks) {}
  PackageStore(const PackageStore&) = delete;
  PackageStore& operator=(const PackageStore&) = delete;

  // Loads every "*.json" file of `location` into a new table, up to kMaxLoadTasks files at a
  // time, each in a task of its own, and returns once all have finished. A file that cannot be
  // read or decoded is skipped with a "[WARNING]" line; of two files with one serial the one that
  // finishes last stays. Other entries (sub-directories, files of other names) are ignored. When
  // the location cannot be listed, prints "[ERROR] reading directory <location>" and returns the
  // error, which stops the service.
  base::Error Start(const std::filesystem::path& location);

  // Fills the table with `packages` (later ones win on a shared serial) and no location, so
  // Lookup finds nothing beyond them. The simulated service runs on the demo packages this way.
  void StartWith(std::vector<FileInfo> packages);

  // The package of `serial` (exact text, letter case counts). A serial the table does not hold is
  // read from its file in the location again on every call and returned without being kept, so a
  // package added after start-up is found; a file whose package names another serial counts as
  // none.
  std::shared_ptr<const FileInfo> Lookup(std::string_view serial) const;

  // True when the table loaded at start-up holds `serial` (what Serials lists).
  bool Holds(std::string_view serial) const;

  // The serials of the table, sorted; empty when the table is.
  std::vector<std::string> Serials() const;

  // Where Lookup reads packages; empty after StartWith or before Start.
  const std::filesystem::path& Location() const { return location_; }

 private:
  using Table = std::map<std::string, std::shared_ptr<const FileInfo>, std::less<>>;

  // Runs Load on every file, filling `table`, with at most kMaxLoadTasks tasks at once.
  void loadAll(const std::vector<std::filesystem::path>& files, Table& table);

  base::Log& log_;
  base::Tasks& tasks_;
  std::filesystem::path location_;
  Table table_;  // written only by Start/StartWith
};

}  // namespace bridge::packagestore
