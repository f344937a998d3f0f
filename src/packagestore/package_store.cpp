// Loading the device package store and looking packages up by serial.
#include "packagestore/package_store.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <fmt/format.h>

#include "base/mutex.h"

namespace bridge::packagestore {

namespace fs = std::filesystem;

namespace {

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Names that Windows resolves to devices whatever the folder or extension ("CON.json" is the
// console): reading one could block a command for ever.
bool isWindowsDeviceName(std::string_view serial) {
  // Windows ignores letter case in these names, so the test runs on an upper-cased copy: "nul"
  // becomes "NUL" and is refused.
  std::string upper;
  for (char c : serial) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // Only exactly four characters ending in a digit match: "COM1" and "lpt9" are refused, while
  // "COM" and "COM10" pass.
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}

base::Result<std::string> readSmallFile(const fs::path& path) {
  std::error_code ec;
  // With an error code the check returns false instead of throwing, so a missing file also ends
  // here, reported as "not a regular file".
  if (!fs::is_regular_file(path, ec)) return base::Error("not a regular file");
  const auto size = fs::file_size(path, ec);
  if (ec) return base::Error(ec.message());
  // The size is tested before the buffer is allocated, so an oversized file costs no memory.
  if (size > kMaxPackageFileBytes) return base::Error("file too large for a package");
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Error("cannot open");
  // One read of the expected size: copying through stream iterators took longer than decoding.
  std::string text(static_cast<std::size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file that shrank since it was measured gives a short read, which sets eof and fail but not
  // bad; the text is cut to the bytes that really arrived.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return base::Error("read failed");
  if (in && in.peek() != std::ifstream::traits_type::eof()) {
    // The file grew since it was measured: take the rest too, within the same bound.
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return base::Error("read failed");
    if (text.size() > kMaxPackageFileBytes) return base::Error("file too large for a package");
  }
  return text;
}

// The package files of a listed location: regular files (or links to them) named "*.json".
base::Result<std::vector<fs::path>> listPackageFiles(const fs::path& location) {
  std::error_code ec;
  fs::directory_iterator it(location, ec);
  if (ec) return base::Error(fmt::format("open {}: {}", location.string(), ec.message()));
  std::vector<fs::path> files;
  // A failed increment turns the iterator into the end iterator, so the loop stops and the error
  // is picked up from `ec` after it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    // Kept apart from `ec`, so an entry whose type cannot be read is passed over without making
    // the whole listing fail.
    std::error_code type_ec;
    if (path.extension() == ".json" && it->is_regular_file(type_ec)) files.push_back(path);
  }
  if (ec) return base::Error(fmt::format("readdir {}: {}", location.string(), ec.message()));
  // Directory order is unspecified; sorting fixes the order in which files are handed out, though
  // not the order in which tasks finish.
  std::sort(files.begin(), files.end());
  return files;
}

// What the loading tasks share with Start. Held by shared_ptr so that a task finishing its last
// notify never touches memory that Start has already released.
struct LoadState {
  base::Mutex mu;
  base::CondVar done;
  std::size_t running GUARDED_BY(mu) = 0;
  // Index of the next unclaimed file; atomic, so tasks claim files without taking `mu`.
  std::atomic<std::size_t> next{0};
};

}  // namespace

base::Result<FileInfo> Load(const fs::path& path) {
  auto text = readSmallFile(path);
  if (!text.ok()) return text.error();
  return ParseFileInfo(*text);
}

bool IsPackageFileSerial(std::string_view serial) {
  return !serial.empty() && serial.size() <= kMaxSerialLength &&
         std::all_of(serial.begin(), serial.end(), isAsciiAlnum) && !isWindowsDeviceName(serial);
}

// An accepted serial holds only letters and digits, so the result is always a direct child of
// `location`: "AB12" gives "AB12.json" there.
std::optional<fs::path> PackageFilePath(const fs::path& location, std::string_view serial) {
  if (!IsPackageFileSerial(serial)) return std::nullopt;
  return location / (std::string(serial) + ".json");
}

base::Error PackageStore::Start(const fs::path& location) {
  Table table;
  // Set before the listing, so it stays set even when Start returns an error; the table is then
  // replaced by an empty one.
  location_ = location;
  auto files = listPackageFiles(location);
  if (!files.ok()) {
    log_.always("[ERROR] reading directory {}\n", location.string());
    table_ = std::move(table);
    return files.error();
  }
  loadAll(*files, table);
  table_ = std::move(table);
  // Serials reads `table_`, so this line has to follow the move above.
  log_.verboseLine("[INFO] device packages loaded from {}: {}\n", location.string(),
                   base::goList(Serials()));
  return {};
}

void PackageStore::StartWith(std::vector<FileInfo> packages) {
  Table table;
  for (auto& info : packages) {
    // The key is copied out first because the next line moves `info`, and its serial with it, into
    // the record.
    std::string serial = info.Serial;
    table.insert_or_assign(std::move(serial), std::make_shared<const FileInfo>(std::move(info)));
  }
  // Without a location, Lookup stops after a table miss and never goes to disk.
  location_.clear();
  table_ = std::move(table);
}

void PackageStore::loadAll(const std::vector<fs::path>& files, Table& table) {
  if (files.empty()) return;
  auto state = std::make_shared<LoadState>();
  LoadState& load = *state;
  base::Mutex table_mu;  // guards `table` while the tasks insert
  const std::size_t workers = std::min(files.size(), kMaxLoadTasks);
  {
    base::MutexLock lock(load.mu);
    load.running = workers;
  }
  for (std::size_t w = 0; w < workers; ++w) {
    tasks_.spawn("package-load", [this, state, &files, &table, &table_mu] {
      LoadState& shared = *state;
      for (std::size_t i = shared.next++; i < files.size(); i = shared.next++) {
        auto info = Load(files[i]);
        if (!info.ok()) {
          log_.always("[WARNING] skipped device package {}: {}\n", files[i].string(),
                      info.error().text());
          continue;
        }
        std::string serial = info->Serial;
        auto record = std::make_shared<const FileInfo>(std::move(info).value());
        base::MutexLock lock(table_mu);
        table.insert_or_assign(std::move(serial), std::move(record));
      }
      base::MutexLock lock(shared.mu);
      if (--shared.running == 0) shared.done.notifyAll();
    });
  }
  {
    base::MutexLock lock(load.mu);
    while (load.running > 0) load.done.wait(load.mu);
  }
#ifdef __GLIBC__
  // The file texts and parse nodes the loaders freed stay with the allocator unless it is asked
  // to give them back; the service idles from here on.
  malloc_trim(0);
#endif
}

std::shared_ptr<const FileInfo> PackageStore::Lookup(std::string_view serial) const {
  // The table's transparent comparator lets a string_view be searched for without building a
  // string.
  if (auto it = table_.find(serial); it != table_.end()) return it->second;
  if (location_.empty()) return nullptr;
  auto path = PackageFilePath(location_, serial);
  if (!path) return nullptr;
  auto info = Load(*path);
  // Failures give null without a log line, unlike at start-up. The serial comparison also matters
  // where file names ignore case: "ab12" may open "AB12.json", whose serial then differs.
  if (!info.ok() || info->Serial != serial) return nullptr;
  return std::make_shared<const FileInfo>(std::move(info).value());
}

// False for a package that Lookup would find only on disk.
bool PackageStore::Holds(std::string_view serial) const { return table_.contains(serial); }

std::vector<std::string> PackageStore::Serials() const {
  std::vector<std::string> serials;
  serials.reserve(table_.size());
  for (const auto& [serial, info] : table_) serials.push_back(serial);
  return serials;
}

}  // namespace bridge::packagestore
