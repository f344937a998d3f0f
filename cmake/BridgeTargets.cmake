# Shared compile settings and the helpers that turn a source folder into a library or a test binary.
add_library(bridge_warnings INTERFACE)
target_compile_options(bridge_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Wunused -Woverloaded-virtual -Wconversion -Wsign-conversion
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
# Each client line runs through a handful of nested coroutine frames; Asio keeps two freed frames
# per thread for reuse by default, so most of them went back to malloc. Every target must agree
# on this number: it sets the layout of Asio's per-thread cache.
target_compile_definitions(bridge_warnings INTERFACE BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_RECYCLING_ALLOCATOR_CACHE_SIZE=8)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  target_compile_definitions(bridge_warnings INTERFACE BOOST_ASIO_HAS_CO_AWAIT=1)
  # GUARDED_BY and friends (base/mutex.h) are checked, not just written.
  target_compile_options(bridge_warnings INTERFACE -Wthread-safety)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(bridge_warnings INTERFACE -Wno-tsan -Wduplicated-cond -Wlogical-op)
  # g++ 12's flow-based warnings report false positives inside libstdc++ at -O2 (std::string
  # copies, std::regex, optional members): shown, but not fatal.
  target_compile_options(bridge_warnings INTERFACE -Wno-restrict -Wno-error=maybe-uninitialized
    -Wno-error=array-bounds -Wno-error=stringop-overflow -Wno-error=stringop-overread)
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # g++ 12 pairs the operator delete of Boost.Asio's coroutine frames (awaitable_frame_base, which
    # frees through its recycling allocator) with the global operator new once it inlines a frame's
    # destruction at -O2, and calls the pair mismatched. The frame's own operator new allocated it:
    # a false positive, seen in separately compiled sources (refresh.cpp) but not in unity batches.
    target_compile_options(bridge_warnings INTERFACE -Wno-mismatched-new-delete)
  endif()
endif()
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A unity source includes the .cpp files, so g++ takes their anonymous-namespace types for a
  # header's and warns about every coroutine frame that holds one.
  target_compile_options(bridge_warnings INTERFACE -Wno-subobject-linkage)
endif()
if(BRIDGE_WERROR)
  target_compile_options(bridge_warnings INTERFACE -Werror)
endif()

# Headers parsed by almost every file: precompiled once per target (BRIDGE_PCH=OFF to turn off).
# nlohmann's header joins them only in targets that link it (the terminal client, the tests).
option(BRIDGE_PCH "Precompile the common heavy headers" ON)
set(BRIDGE_PCH_HEADERS
  <algorithm> <chrono> <functional> <map> <memory> <mutex> <optional> <string> <string_view>
  <vector> <fmt/format.h> <boost/asio.hpp>)

function(bridge_pch name)
  if(BRIDGE_PCH)
    set(headers ${BRIDGE_PCH_HEADERS} ${ARGN})
    get_target_property(links ${name} LINK_LIBRARIES)
    if("nlohmann_json::nlohmann_json" IN_LIST links)
      list(APPEND headers <nlohmann/json.hpp>)
    endif()
    target_precompile_headers(${name} PRIVATE ${headers})
  endif()
endfunction()

# Platform files: *_posix.cpp builds everywhere but Windows, *_windows.cpp on Windows only, so each
# platform seam is a file pair instead of #ifdef blocks.
function(bridge_platform_filter var)
  set(list ${${var}})
  if(WIN32)
    list(FILTER list EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER list EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(${var} ${list} PARENT_SCOPE)
endfunction()

# bridge_library(NAME DIR [DEPS ...]): a static library of every .cpp directly in DIR (not its
# subfolders), or an interface library while DIR holds headers only.
function(bridge_library name dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*.cpp")
  bridge_platform_filter(srcs)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC bridge_warnings ${ARGN})
    list(LENGTH srcs count)
    if(count GREATER 2)
      bridge_pch(${name})
    endif()
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE bridge_warnings ${ARGN})
  endif()
endfunction()

# bridge_test(NAME DIR [DEPS ...]): one GoogleTest binary of every *_test.cpp in DIR. On Windows
# the files named in BRIDGE_POSIX_ONLY_TESTS (paths under tests/) are left out, and the binary is
# recorded for bridge_write_windows_test_list (the stage that runs them under Wine reads the list).
function(bridge_test name dir)
  file(GLOB srcs CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  bridge_platform_filter(srcs)
  if(WIN32)
    foreach(skip IN LISTS BRIDGE_POSIX_ONLY_TESTS)
      list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${skip})
    endforeach()
  endif()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARGN} nlohmann_json::nlohmann_json GTest::gtest GTest::gmock
                        GTest::gtest_main)
  bridge_pch(${name} <gtest/gtest.h>)
  target_compile_definitions(${name} PRIVATE
    BRIDGE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" BRIDGE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(CMAKE_CROSSCOMPILING)
    set_property(GLOBAL APPEND PROPERTY BRIDGE_WINDOWS_TESTS ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Writes <build>/windows-tests.txt for a cross build: one line per test binary, its path and, after
# a '|', the gtest patterns (joined by ':') of the cases to leave out there.
function(bridge_write_windows_test_list skip_cases)
  get_property(names GLOBAL PROPERTY BRIDGE_WINDOWS_TESTS)
  string(REPLACE ";" ":" filter "${skip_cases}")
  set(lines "")
  foreach(name IN LISTS names)
    string(APPEND lines "$<TARGET_FILE:${name}>|${filter}\n")
  endforeach()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/windows-tests.txt CONTENT "${lines}")
endfunction()
