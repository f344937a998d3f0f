// The running executable's folder on Windows, where the release ZIP puts the packages folder.
#include <windows.h>

#include <vector>

#include "packagestore/location.h"

namespace bridge::packagestore {

std::filesystem::path ExecutableDir() {
  // Paths can be longer than MAX_PATH; grow the buffer while the name is cut short.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 6; ++attempt) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

}  // namespace bridge::packagestore
