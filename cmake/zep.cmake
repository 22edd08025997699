# Helpers shared by every folder of the tree.

# The standard and pool headers that most of the system's sources include,
# precompiled once for the libraries and modules (hidden visibility, the
# build's optimisation). Parsing headers was most of a library source's
# compile time. The clang fuzz build reads them as text.
set(ZEP_PRODUCT_PCH OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT ZEP_FUZZ)
  set(ZEP_PRODUCT_PCH ON)
  add_library(zep_product_pch STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/product_pch.cpp)
  set_target_properties(zep_product_pch PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(zep_product_pch PRIVATE Boost::boost Threads::Threads)
  target_precompile_headers(zep_product_pch PRIVATE
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstring> <deque> <functional>
    <map> <memory> <mutex> <string> <string_view> <thread> <utility> <vector>
    <boost/pool/singleton_pool.hpp>)
endif()

# zep_internal_library(<name> SOURCES ... [LIBS ...])
# A static library of one subsystem's code. It is compiled with hidden
# visibility so that every module that links it keeps a private copy
# (own pools, own counters) and nothing of it leaks into the module's exports.
function(zep_internal_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PUBLIC ${A_LIBS})
  if(ZEP_PRODUCT_PCH)
    target_precompile_headers(${name} REUSE_FROM zep_product_pch)
  endif()
endfunction()

# zep_module(<Name> SOURCES ... [LIBS ...] [STUB])
# A component module: lib<Name>.so in bin/, SONAME equal to its file name,
# RPATH $ORIGIN, exporting only Initialize, CreateInstance and Terminate (a
# test checks that, except for STUB modules made for tests).
function(zep_module name)
  cmake_parse_arguments(A "STUB" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/module.map)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/module.map)
  if(NOT ZEP_SANITIZE)
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(ZEP_PRODUCT_PCH)
    target_precompile_headers(${name} REUSE_FROM zep_product_pch)
  endif()
  if(NOT A_STUB)
    add_test(NAME exports.${name}
             COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/check_exports.sh $<TARGET_FILE:${name}>)
    set_tests_properties(exports.${name} PROPERTIES LABELS unit)
  endif()
endfunction()

# How CTest runs a GoogleTest program: ZEP_TEST_SHARDS 0 (the default) makes
# every test case a CTest test of its own, run in its own process; 1 runs each
# program whole as one CTest test; N > 1 runs each program as N CTest tests,
# the shards of GoogleTest (GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX). Every
# program passes run whole, in any order (--gtest_shuffle). The load and
# screen programs keep one process per case whatever the setting: their cases
# mostly wait (time-outs, players at their pace), so they gain from running
# side by side, not from sharing a process.
set(ZEP_TEST_SHARDS 0 CACHE STRING "CTest tests per test program: 0 one per test case, N the program in N shards")

# Test programs compiled without optimisation share one precompiled
# GoogleTest header: parsing gtest.h was most of each test source's compile
# time. The header is made once, by a program of its own, with the same
# flags as those test programs (a compiler that finds it unfit reads the
# header as text, so a mismatch costs time, never a wrong build).
if(NOT ZEP_OPTIMIZE_TESTS AND NOT TARGET zep_test_pch)
  add_executable(zep_test_pch EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/test_pch_main.cpp)
  target_include_directories(zep_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(zep_test_pch PRIVATE GTest::gtest Threads::Threads)
  target_compile_definitions(zep_test_pch PRIVATE ZEP_BIN_DIR="${ZEP_BIN_DIR}/")
  target_compile_options(zep_test_pch PRIVATE -O0)
  target_precompile_headers(zep_test_pch PRIVATE <gtest/gtest.h>)
endif()

# zep_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [DEPENDS modules...])
# A GoogleTest program, run by CTest as ZEP_TEST_SHARDS says.
function(zep_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main
                        Threads::Threads ${CMAKE_DL_LIBS})
  target_compile_definitions(${name} PRIVATE ZEP_BIN_DIR="${ZEP_BIN_DIR}/")
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  set(labels unit)
  if(A_LABELS)
    set(labels ${A_LABELS})
  endif()
  if(NOT ZEP_OPTIMIZE_TESTS AND NOT "load" IN_LIST labels)
    target_compile_options(${name} PRIVATE -O0)
    target_precompile_headers(${name} REUSE_FROM zep_test_pch)
  endif()
  # Windows stay off any screen in tests unless the test is about the screen
  # (label "screen": it starts its own X server and says so itself), and no
  # test asks the update server (the player control binds the live-update
  # module unless told not to).
  set(headless 1)
  if("screen" IN_LIST labels)
    set(headless 0)
  endif()
  if(ZEP_TEST_SHARDS GREATER 0 AND NOT "load" IN_LIST labels AND NOT "screen" IN_LIST labels)
    # A whole program (or shard) runs many cases one after another.
    math(EXPR last "${ZEP_TEST_SHARDS} - 1")
    foreach(index RANGE ${last})
      set(test ${name})
      set(env ZEP_UI_HEADLESS=${headless} ZEP_LIVE_UPDATE=off)
      if(ZEP_TEST_SHARDS GREATER 1)
        set(test ${name}.shard${index})
        list(APPEND env GTEST_TOTAL_SHARDS=${ZEP_TEST_SHARDS} GTEST_SHARD_INDEX=${index})
      endif()
      add_test(NAME ${test} COMMAND ${name} --gtest_brief=1)
      set_tests_properties(${test} PROPERTIES LABELS "${labels}" TIMEOUT 1200 ENVIRONMENT "${env}")
    endforeach()
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES LABELS "${labels}" TIMEOUT 120 ENVIRONMENT "ZEP_UI_HEADLESS=${headless}"
                                    ENVIRONMENT_MODIFICATION "ZEP_LIVE_UPDATE=set:off")
  endif()
endfunction()

# zep_screen_test(<name> SOURCES ... [LIBS ...] [DEPENDS ...])
# A screen test binary (label "screen") with the X server environment of
# testing/screen (its own Xvfb; the tests skip when Xvfb is not installed).
function(zep_screen_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  zep_test(${name}
    SOURCES ${A_SOURCES} ${PROJECT_SOURCE_DIR}/testing/screen/environment.cpp
    LIBS zep_screen_testing ${A_LIBS}
    LABELS screen
    DEPENDS ${A_DEPENDS})
endfunction()

# zep_fuzz(<name> SOURCES ... [LIBS ...] CORPUS <folder>)
# A fuzz target (defines LLVMFuzzerTestOneInput). With ZEP_FUZZ (clang) it is a
# libFuzzer program; otherwise it is linked with a replay driver. Either way a
# CTest test (label "fuzz") replays the seed corpus folder.
if(NOT TARGET all_fuzzers)
  add_custom_target(all_fuzzers)
endif()
# Without libFuzzer every target shares one replay driver, compiled once.
if(NOT ZEP_FUZZ AND NOT TARGET zep_fuzz_replay)
  add_library(zep_fuzz_replay STATIC ${PROJECT_SOURCE_DIR}/testing/fuzz/replay_main.cpp)
endif()
function(zep_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${A_LIBS} Threads::Threads)
  if(ZEP_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  else()
    target_link_libraries(${name} PRIVATE zep_fuzz_replay)
  endif()
  add_dependencies(all_fuzzers ${name})
  add_test(NAME fuzz.${name} COMMAND ${name} -runs=0 ${A_CORPUS})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()

# zep_unity_build(<list file>)
# Compiles the sources of every program and module in batches (see
# ZEP_UNITY_BUILD in the top CMakeLists.txt), except the sources the list
# file names (one path from the source root a line; "#" starts a comment),
# which are compiled alone. Static libraries keep one object per source: a
# program or module takes from them only the objects it uses, and a batch
# would bring its neighbours' definitions along.
function(zep_unity_build list_file)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  file(STRINGS ${list_file} lines)
  set(alone "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line)
      if(NOT EXISTS ${PROJECT_SOURCE_DIR}/${line})
        message(FATAL_ERROR "${list_file}: no such source: ${line}")
      endif()
      list(APPEND alone ${PROJECT_SOURCE_DIR}/${line})
    endif()
  endforeach()
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(NOT type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        continue()
      endif()
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
      get_target_property(sources ${target} SOURCES)
      get_target_property(source_dir ${target} SOURCE_DIR)
      foreach(source IN LISTS sources)
        get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
        if(path IN_LIST alone)
          set_source_files_properties(${path} TARGET_DIRECTORY ${target}
                                      PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
      endforeach()
    endforeach()
  endwhile()
endfunction()
