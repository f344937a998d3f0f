// Setting the process environment from a test, on POSIX and on Windows (whose C runtime has
// neither setenv nor unsetenv, and reads TZ in _tzset).
#pragma once

#include <cstdlib>
#include <ctime>

namespace bridge::testing {

inline void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
  ::_putenv_s(name, value);
#else
  ::setenv(name, value, 1);
#endif
}

inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  ::_putenv_s(name, "");  // an empty value removes the variable
#else
  ::unsetenv(name);
#endif
}

// Makes the C library read TZ again.
inline void ReloadTimeZone() {
#ifdef _WIN32
  ::_tzset();
#else
  ::tzset();
#endif
}

}  // namespace bridge::testing
