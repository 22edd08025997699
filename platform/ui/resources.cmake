# zep_resource_table(<name> ENTRIES <type> <id> <file> [<type> <id> <file> ...])
# Makes the object library <name> holding the files' bytes as a resource
# table that registers itself under its module's handle when the module
# loads (platform/ui/resource.h). <type> is BITMAP or CURSOR. Link the
# object library into the module (or program) whose resources they are.
# The files are read when CMake configures; a changed file reconfigures.
function(zep_resource_table name)
  cmake_parse_arguments(A "" "" "ENTRIES" ${ARGN})
  list(LENGTH A_ENTRIES count)
  math(EXPR rem "${count} % 3")
  if(count EQUAL 0 OR NOT rem EQUAL 0)
    message(FATAL_ERROR "zep_resource_table(${name}): ENTRIES come in threes: type id file")
  endif()
  set(arrays "")
  set(rows "")
  set(index 0)
  while(index LESS count)
    list(GET A_ENTRIES ${index} type)
    math(EXPR i1 "${index} + 1")
    math(EXPR i2 "${index} + 2")
    list(GET A_ENTRIES ${i1} id)
    list(GET A_ENTRIES ${i2} file)
    if(NOT IS_ABSOLUTE "${file}")
      set(file "${CMAKE_CURRENT_SOURCE_DIR}/${file}")
    endif()
    if(type STREQUAL "BITMAP")
      set(typeid 2)
    elseif(type STREQUAL "CURSOR")
      set(typeid 1)
    else()
      message(FATAL_ERROR "zep_resource_table(${name}): unknown type ${type}")
    endif()
    if(NOT id MATCHES "^[0-9]+$")
      message(FATAL_ERROR "zep_resource_table(${name}): id ${id} is not a number")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
    file(READ "${file}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char kRes${typeid}_${id}[] = {${bytes}};\n")
    string(APPEND rows "    {${typeid}, ${id}, kRes${typeid}_${id}, sizeof(kRes${typeid}_${id})},\n")
    math(EXPR index "${index} + 3")
  endwhile()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp")
  file(CONFIGURE OUTPUT "${out}" CONTENT
"// Made by zep_resource_table from the files named in CMakeLists.txt.
#include \"platform/ui/resource.h\"

namespace {
@arrays@
const platform::ui::ResourceEntry kTable[] = {
@rows@};
const platform::ui::ResourceTableRegistrar kRegistrar(kTable, sizeof(kTable) / sizeof(kTable[0]));
}  // namespace
" @ONLY)
  add_library(${name} OBJECT ${out})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()
