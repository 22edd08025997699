# Writes a Ninja file that checks every source of a build compiles on its own.
#
#   cmake -DBUILD_DIR=<dir> [-DCOMPILED_TARGET=<target>] -P cmake/compile_alone.cmake
#   ninja -C <dir> -f compile_alone.ninja
#
# <dir> is a build configured without batches and without precompiled headers
# (ZEP_UNITY_BUILD=OFF, CMAKE_DISABLE_PRECOMPILE_HEADERS=ON), so that each
# entry of its compile_commands.json is one source with nothing in front of
# it. Every entry becomes a syntax-only compile with the entry's own command
# (its compiler, definitions, include folders and warnings): a source that
# uses a name whose header it does not include fails here, where a batch or
# a precompiled header would have hidden it. Each check leaves a stamp and a
# dependency file, so a second run checks only what changed.
#
# The check is about what a source includes; warnings are the business of the
# real builds, so a warning does not fail it (the compiler of <dir> may warn
# where the project's compiler does not).
#
# COMPILED_TARGET names a target of <dir> that is built in full anyway: the
# sources it compiles were compiled alone by that build, so they are left out.
cmake_minimum_required(VERSION 3.25)
if(NOT BUILD_DIR)
  message(FATAL_ERROR "compile_alone: give -DBUILD_DIR=<build folder>")
endif()
get_filename_component(alone_build_dir "${BUILD_DIR}" ABSOLUTE)
set(alone_db "${alone_build_dir}/compile_commands.json")
if(NOT EXISTS "${alone_db}")
  message(FATAL_ERROR "compile_alone: no ${alone_db} (configure the build first)")
endif()
file(READ "${alone_db}" alone_json)
string(JSON alone_count LENGTH "${alone_json}")
if(alone_count EQUAL 0)
  message(FATAL_ERROR "compile_alone: ${alone_db} lists no source")
endif()
if(alone_json MATCHES "cmake_pch|/Unity/unity_")
  message(FATAL_ERROR "compile_alone: ${alone_build_dir} batches sources or uses a precompiled header "
                      "(configure it with -DZEP_UNITY_BUILD=OFF -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON)")
endif()

set(alone_built "")
if(COMPILED_TARGET)
  execute_process(COMMAND ninja -C "${alone_build_dir}" -t commands "${COMPILED_TARGET}"
                  OUTPUT_VARIABLE alone_target_commands RESULT_VARIABLE alone_result)
  if(NOT alone_result EQUAL 0)
    message(FATAL_ERROR "compile_alone: no target ${COMPILED_TARGET} in ${alone_build_dir}")
  endif()
  string(REGEX MATCHALL " -o [^ ]+ -c " alone_built "${alone_target_commands}")
  list(TRANSFORM alone_built REPLACE "^ -o ([^ ]+) -c $" "\\1")
endif()

# Ninja reads "$" as its own escape; the commands are shell text already. Its
# own records stay in a folder of their own, apart from the build's.
set(alone_ninja "builddir = compile_alone\n\n")
string(APPEND alone_ninja "rule alone\n  command = $cmd -fsyntax-only -MD -MT $out -MF $out.d $in && touch $out\n")
string(APPEND alone_ninja "  depfile = $out.d\n  deps = gcc\n  description = compile alone $in\n\n")
set(alone_skipped 0)
math(EXPR alone_last "${alone_count} - 1")
foreach(alone_index RANGE ${alone_last})
  string(JSON alone_entry GET "${alone_json}" ${alone_index})
  string(JSON alone_dir GET "${alone_entry}" directory)
  string(JSON alone_file GET "${alone_entry}" file)
  string(JSON alone_command GET "${alone_entry}" command)
  # The commands run from the build folder, where the generator runs them.
  if(NOT alone_dir STREQUAL alone_build_dir)
    message(FATAL_ERROR "compile_alone: ${alone_file} compiles in ${alone_dir}, not ${alone_build_dir}")
  endif()
  # The generator ends each command with "-o <object> -c <source>"; the check
  # writes no object and names the source itself.
  string(REGEX MATCH "^(.*) -o ([^ ]+) -c [^ ]+$" alone_matched "${alone_command}")
  if(NOT alone_matched)
    message(FATAL_ERROR "compile_alone: unexpected command for ${alone_file}: ${alone_command}")
  endif()
  set(alone_command "${CMAKE_MATCH_1} -Wno-error")
  set(alone_object "${CMAKE_MATCH_2}")
  if(alone_object IN_LIST alone_built)
    math(EXPR alone_skipped "${alone_skipped} + 1")
    continue()
  endif()
  foreach(alone_var alone_file alone_command)
    string(REPLACE "$" "$$" ${alone_var} "${${alone_var}}")
  endforeach()
  string(REPLACE " " "$ " alone_file_path "${alone_file}")
  string(REPLACE ":" "$:" alone_file_path "${alone_file_path}")
  string(APPEND alone_ninja "build compile_alone/${alone_index}.stamp: alone ${alone_file_path}\n")
  string(APPEND alone_ninja "  cmd = ${alone_command}\n")
endforeach()

# Rewritten only when it changes, so Ninja keeps its record of what passed.
file(WRITE "${alone_build_dir}/compile_alone.ninja.new" "${alone_ninja}")
file(COPY_FILE "${alone_build_dir}/compile_alone.ninja.new" "${alone_build_dir}/compile_alone.ninja"
     ONLY_IF_DIFFERENT)
file(REMOVE "${alone_build_dir}/compile_alone.ninja.new")
math(EXPR alone_checked "${alone_count} - ${alone_skipped}")
message(STATUS "compile_alone: ${alone_checked} sources to check in ${alone_build_dir}/compile_alone.ninja"
               " (${alone_skipped} compiled by ${COMPILED_TARGET})")
