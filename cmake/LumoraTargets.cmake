# Helpers that every folder's CMakeLists.txt uses. A folder's sources are globbed, so adding a file needs no edit.

# One precompiled header, reused by every C++ target (same flags everywhere, so REUSE_FROM stays valid).
set(LUMORA_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <span> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>)
add_library(lumora_pch OBJECT "${CMAKE_SOURCE_DIR}/cmake/pch.cpp")
target_link_libraries(lumora_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json)
target_precompile_headers(lumora_pch PRIVATE ${LUMORA_PCH_HEADERS})

# Test executables add GoogleTest to it: every test source includes it, and parsing it again cost about two seconds
# per compiled batch.
if(LUMORA_BUILD_TESTS)
  add_library(lumora_test_pch OBJECT "${CMAKE_SOURCE_DIR}/cmake/pch.cpp")
  target_link_libraries(lumora_test_pch PRIVATE fmt::fmt nlohmann_json::nlohmann_json GTest::gtest)
  target_precompile_headers(lumora_test_pch PRIVATE ${LUMORA_PCH_HEADERS} <gtest/gtest.h>)
endif()

function(lumora_use_pch target)
  target_precompile_headers(${target} REUSE_FROM lumora_pch)
endfunction()

# Unity batches cut the compile time about threefold: each translation unit pays again for the large shared headers
# and for instantiating the same templates (the JSON library's parser and writer alone take seconds), so fewer,
# larger units do less work in all. Names in anonymous namespaces must therefore be unique within a folder.
function(lumora_unity target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
endfunction()

# A unity batch of test sources can take up to 2.5 GiB to compile (with the compiler's larger heap, see
# LumoraToolchain.cmake): the number of compilations at once is bounded by the machine's memory as well as by the
# job count asked for.
cmake_host_system_information(RESULT lumora_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR lumora_compile_slots "${lumora_memory_mib} / 2560")
if(lumora_compile_slots LESS 1)
  set(lumora_compile_slots 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS lumora_compile=${lumora_compile_slots})
set(CMAKE_JOB_POOL_COMPILE lumora_compile)

# Every header under lib/ must compile on its own: `header_check` builds one one-line source per header (written at
# configure time). It is a test of the headers, not part of the program, so `make test` builds it as one of its
# stages, beside test stages that mostly wait, rather than in the build. Parsing the standard library again for
# each of some five hundred headers was most of the check's cost, so the check precompiles the standard headers
# that every target already gets through the shared precompiled header (a header cannot rely on anything else: the
# project's own headers, fmt, nlohmann and every other library must still be included by the header itself).
add_custom_target(header_check)
add_library(lumora_header_check_pch OBJECT EXCLUDE_FROM_ALL "${CMAKE_SOURCE_DIR}/cmake/pch.cpp")
target_precompile_headers(lumora_header_check_pch PRIVATE
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <expected> <filesystem> <functional> <map> <memory>
  <mutex> <optional> <span> <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)

# lumora_header_check(<library> [<deps>...]): the header check of the calling folder's headers, compiled with the
# usage requirements of <library> and of <deps> (the private dependencies some internal headers need).
function(lumora_header_check name)
  cmake_parse_arguments(A "" "" "FOLDERS" ${ARGN})
  file(GLOB headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  foreach(folder ${A_FOLDERS})
    file(GLOB folder_headers CONFIGURE_DEPENDS "${folder}/*.h")
    list(APPEND headers ${folder_headers})
  endforeach()
  if(NOT headers)
    return()
  endif()
  set(sources "")
  foreach(header ${headers})
    file(RELATIVE_PATH included "${CMAKE_SOURCE_DIR}/lib" "${header}")
    string(MAKE_C_IDENTIFIER "${included}" stem)
    set(source "${CMAKE_CURRENT_BINARY_DIR}/header_check/${stem}.cpp")
    set(content "#include \"${included}\"\n")
    set(existing "")
    if(EXISTS "${source}")
      file(READ "${source}" existing)
    endif()
    if(NOT existing STREQUAL content)
      file(WRITE "${source}" "${content}")  # rewritten only when it changes, so a re-run of CMake rebuilds nothing
    endif()
    list(APPEND sources "${source}")
  endforeach()
  add_library(${name}_header_check OBJECT EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(${name}_header_check PRIVATE ${name} ${A_UNPARSED_ARGUMENTS})
  target_precompile_headers(${name}_header_check REUSE_FROM lumora_header_check_pch)
  add_dependencies(header_check ${name}_header_check)
endfunction()

# lumora_library(<name> [DEPS <public deps>...] [PRIVATE_DEPS <deps>...])
# A static library of every .cpp in the calling folder; headers are included as <area>/<file>.h from lib/.
function(lumora_library name)
  cmake_parse_arguments(A "" "" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  list(APPEND srcs ${A_SOURCES})
  if(srcs)
    add_library(${name} STATIC ${srcs})
    lumora_unity(${name})
    target_include_directories(${name} PUBLIC "${CMAKE_SOURCE_DIR}/lib")
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    lumora_use_pch(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${CMAKE_SOURCE_DIR}/lib")
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
  # Sources taken from sub-folders bring their headers into the check too.
  set(source_folders "")
  foreach(src ${A_SOURCES})
    get_filename_component(folder "${src}" DIRECTORY)
    list(APPEND source_folders "${folder}")
  endforeach()
  list(REMOVE_DUPLICATES source_folders)
  lumora_header_check(${name} ${A_PRIVATE_DEPS} FOLDERS ${source_folders})
endfunction()

# lumora_test(<name> LABEL <label> DEPS <deps>... [TIMEOUT <s>] [COST <n>] [SUPPORT <test support library>])
# One label per executable: gtest_discover_tests cannot carry a list of labels. Labels are matched as regular
# expressions, so "core-asan" is selected both by `-L core` and by `-L asan`.
# A GoogleTest executable of every .cpp in the calling folder, each test run as its own CTest process with its
# own temporary APPDATA and HOME (see tests/support/test_main.cpp) and a time-out so a hang fails.
include(GoogleTest)
function(lumora_test name)
  cmake_parse_arguments(A "" "TIMEOUT;LABEL;COST;SUPPORT" "DEPS" ${ARGN})
  if(NOT A_SUPPORT)
    set(A_SUPPORT lumora_test_support)
  endif()
  # The time-out only turns a hang into a failure: a test on a busy machine may run several times slower than
  # alone, so no test gets less than five minutes.
  if(NOT A_TIMEOUT OR A_TIMEOUT LESS 300)
    set(A_TIMEOUT 300)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  lumora_unity(${name})
  target_link_libraries(${name} PRIVATE ${A_DEPS} ${A_SUPPORT})
  target_precompile_headers(${name} REUSE_FROM lumora_test_pch)
  set(environment "")
  if(LUMORA_SANITIZE MATCHES "thread")
    # See the file for why: it names only the compiled cpp-httplib that the test peers run on.
    set(environment ENVIRONMENT "TSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/tsan_suppressions.txt")
  endif()
  # COST orders a fresh run (CTest has no timings of its own yet): executables holding tests of tens of seconds
  # start first, so that none of them is left to run alone at the end.
  set(cost "")
  if(A_COST)
    set(cost COST ${A_COST})
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
    PROPERTIES LABELS "${A_LABEL}" TIMEOUT ${A_TIMEOUT} ${cost} ${environment})
endfunction()

# lumora_bench(<name> DEPS <deps>...): a Google Benchmark program built from one source file.
function(lumora_bench name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  lumora_use_pch(${name})
endfunction()
