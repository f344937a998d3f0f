# The dependencies of the Windows build, taken from the same Debian packages as on Linux but used
# header-only: Boost (Asio), nlohmann-json, fmt (FMT_HEADER_ONLY) and CLI11 (the terminal client).
# Their headers are reached through a folder of links to exactly those headers, so the host's C
# library headers in /usr/include can never shadow MinGW's own.
set(BRIDGE_DEPS_INCLUDE ${PROJECT_BINARY_DIR}/deps-include)
file(MAKE_DIRECTORY ${BRIDGE_DEPS_INCLUDE})
foreach(entry boost nlohmann fmt CLI)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup.sh")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${BRIDGE_DEPS_INCLUDE}/${entry} SYMBOLIC)
endforeach()

add_library(fmt::fmt-header-only INTERFACE IMPORTED)
set_target_properties(fmt::fmt-header-only PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${BRIDGE_DEPS_INCLUDE}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${BRIDGE_DEPS_INCLUDE}
  INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)

add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${BRIDGE_DEPS_INCLUDE}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${BRIDGE_DEPS_INCLUDE})

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${BRIDGE_DEPS_INCLUDE}
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${BRIDGE_DEPS_INCLUDE})

# Asio's Windows backend: Winsock and the extension functions (AcceptEx, ConnectEx).
target_include_directories(bridge_warnings SYSTEM INTERFACE ${BRIDGE_DEPS_INCLUDE})
# _POSIX_THREAD_SAFE_FUNCTIONS: MinGW's localtime_r/gmtime_r (over localtime_s).
target_compile_definitions(bridge_warnings INTERFACE
  _WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX _POSIX_THREAD_SAFE_FUNCTIONS=200112L)

target_link_libraries(bridge_warnings INTERFACE ws2_32 mswsock)

# GoogleTest from Debian's source package, built with the cross compiler.
macro(bridge_windows_gtest)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  foreach(lib gtest gmock gtest_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
endmacro()
