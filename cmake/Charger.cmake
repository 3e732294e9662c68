# Shared build settings and helpers for every library, executable and test.

add_library(charger_options INTERFACE)
# -Wsuggest-override and -Woverloaded-virtual: an implementation whose signature drifts from its
# interface fails the build instead of leaving the interface's operation unimplemented.
target_compile_options(charger_options INTERFACE -Wall -Wextra -Wpedantic
  -Wsuggest-override -Woverloaded-virtual)
target_compile_definitions(charger_options INTERFACE
  BOOST_ASIO_NO_DEPRECATED
  BOOST_ASIO_DISABLE_STD_ALIGNED_ALLOC
  SPDLOG_FMT_EXTERNAL)
if(CHARGER_WERROR)
  target_compile_options(charger_options INTERFACE -Werror)
endif()
if(CHARGER_SANITIZE)
  target_compile_options(charger_options INTERFACE -fsanitize=${CHARGER_SANITIZERS} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(charger_options INTERFACE -fsanitize=${CHARGER_SANITIZERS})
endif()
# The board's build: functions and data nobody calls or reads are left out of the executables,
# and a library is linked only when one of its symbols is used (each process maps less).
target_compile_options(charger_options INTERFACE
  $<$<CONFIG:Release>:-ffunction-sections -fdata-sections>)
target_link_options(charger_options INTERFACE
  $<$<CONFIG:Release>:-Wl,--gc-sections -Wl,--as-needed>)
# Relative relocations packed into a bitmap (DT_RELR): the loader reads a few kB instead of some
# 24 bytes per pointer. Only where the linker and the target's C library (glibc 2.36) take it.
include(CheckLinkerFlag)
# (A linker without it for the target, binutils 2.40 for 32-bit ARM, only warns: hence fatal.)
check_linker_flag(CXX "LINKER:--fatal-warnings,-z,pack-relative-relocs" CHARGER_LD_PACKS_RELATIVE_RELOCS)
if(CHARGER_LD_PACKS_RELATIVE_RELOCS)
  target_link_options(charger_options INTERFACE
    $<$<CONFIG:Release>:LINKER:-z,pack-relative-relocs>)
endif()
# The test builds link some ninety executables; with static libraries each carried the sanitizers'
# check data of every library it uses, over half of a 14 GB build. Executables at a fixed address
# need no dynamic relocation (24 bytes) per pointer of such data, debug sections are compressed,
# and a library archive refers to its objects instead of copying them.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Release")
  target_compile_options(charger_options INTERFACE -gz)
  target_link_options(charger_options INTERFACE -gz)
  set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CHARGER_EXECUTABLE_LINK_OPTIONS -no-pie)
endif()
if(CHARGER_LIBRARY_KIND STREQUAL "SHARED")
  # One precompiled header for libraries and executables alike.
  target_compile_options(charger_options INTERFACE -fPIC)
endif()
# The board's build compiles the logger and its formatter into the executables (header-only):
# only what is used is linked, and no shared library of theirs is mapped and relocated at start.
target_link_libraries(charger_options INTERFACE
  Boost::headers Boost::system nlohmann_json::nlohmann_json Threads::Threads
  $<IF:$<CONFIG:Release>,fmt::fmt-header-only,fmt::fmt>
  $<$<NOT:$<CONFIG:Release>>:spdlog::spdlog>)

# Asio is heavy to parse: one precompiled header shared by every target.
add_library(charger_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
target_link_libraries(charger_pch PUBLIC charger_options)
target_precompile_headers(charger_pch PRIVATE
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
  <boost/asio/post.hpp> <boost/asio/use_awaitable.hpp> <boost/asio/steady_timer.hpp>
  <nlohmann/json.hpp> <fmt/format.h> <spdlog/spdlog.h>
  <functional> <memory> <string> <vector> <map> <optional> <chrono>)

# charger_library(<name> SOURCES ... [DEPS ...])
function(charger_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} ${CHARGER_LIBRARY_KIND} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC charger_options ${ARG_DEPS})
  target_precompile_headers(${name} REUSE_FROM charger_pch)
endfunction()

# charger_executable(<name> SOURCES ... [DEPS ...])
function(charger_executable name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE charger_options ${ARG_DEPS})
  target_precompile_headers(${name} REUSE_FROM charger_pch)
  # The board's processes carry the part of the C++ runtime they use: no libstdc++ to map, and
  # no symbol lookups into it at start. (Tests and benchmarks link shared libraries built on the
  # shared runtime, so they keep it.)
  target_link_options(${name} PRIVATE $<$<CONFIG:Release>:-static-libstdc++ -static-libgcc>
    ${CHARGER_EXECUTABLE_LINK_OPTIONS})
endfunction()

# charger_test(<name> SOURCES ... [DEPS ...] [LABEL unit|integration] [TIMEOUT s] [RESOURCE_LOCK name]
#              [PROCESSORS n])
# One executable per test folder; every TEST becomes a ctest case with the label. Cases that
# share a RESOURCE_LOCK (e.g. fixed ports) never run at the same time; PROCESSORS is what one case
# takes of ctest's -j (a case that runs a whole charger counts for several). Every unit-labelled
# executable is a dependency of the target `unit_tests`, what the board's test build builds (its
# unit tests are what runs under qemu).
if(NOT TARGET unit_tests)
  add_custom_target(unit_tests)
endif()
function(charger_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT;RESOURCE_LOCK;PROCESSORS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_LABEL STREQUAL "unit")
    add_dependencies(unit_tests ${name})
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE charger_options ${ARG_DEPS} GTest::gmock_main)
  target_link_options(${name} PRIVATE ${CHARGER_EXECUTABLE_LINK_OPTIONS})
  target_precompile_headers(${name} REUSE_FROM charger_pch)
  target_compile_definitions(${name} PRIVATE
    CHARGER_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CHARGER_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(lock)
  if(ARG_RESOURCE_LOCK)
    set(lock RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  if(ARG_PROCESSORS)
    list(APPEND lock PROCESSORS ${ARG_PROCESSORS})
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} ${lock}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DISCOVERY_TIMEOUT 60)
endfunction()

# charger_benchmark(<name> SOURCES ... [DEPS ...])
function(charger_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE charger_options ${ARG_DEPS} benchmark::benchmark)
  target_precompile_headers(${name} REUSE_FROM charger_pch)
endfunction()
