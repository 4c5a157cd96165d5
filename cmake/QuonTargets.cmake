# Helpers shared by every component.

# Warnings for our own targets; errors when QUON_WERROR is on.
function(quon_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>
    $<$<BOOL:${QUON_WERROR}>:-Werror>)
endfunction()

# A component of the library: an object library with hidden visibility and
# warnings on. The shared library and the internal test archive take its
# objects; other components take only its usage requirements.
function(quon_add_component target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} OBJECT ${ARG_SOURCES})
  add_library(QUONSecurityLite::${target} ALIAS ${target})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS}
                                  PRIVATE ${ARG_PRIVATE_LIBS})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  quon_target_warnings(${target})
endfunction()

# A GoogleTest suite, one CTest test per test case.
function(quon_add_test target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock
                                          GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  quon_target_warnings(${target})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# An SSO provider plug-in: a shared object named exactly Tesmo.dll in a folder
# of its own, plugins/<folder>/Tesmo.dll under the build tree.
function(quon_add_plugin target folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE QUONSecurityLite::plugin_interface
                                          ${ARG_LIBS})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME Tesmo SUFFIX ".dll"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins/${folder}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  quon_target_warnings(${target})
endfunction()

# Lets `target` include the headers of each <path> (a folder or a single
# header, relative to the repository root) by that path, and nothing else of
# the tree: each is linked into a directory of the target's own,
# header_views/<target>/<path> in the build tree, which goes on the target's
# include path with the given scope. With BASE <dir>, the paths are relative
# to <dir> instead, and so is what the target includes.
#
#   quon_header_view(tesmo_kit PUBLIC plugins/kit)  # "plugins/kit/guard.h"
function(quon_header_view target scope)
  cmake_parse_arguments(ARG "" "BASE" "" ${ARGN})
  set(base ${PROJECT_SOURCE_DIR})
  if(ARG_BASE)
    set(base ${PROJECT_SOURCE_DIR}/${ARG_BASE})
  endif()
  set(view ${CMAKE_BINARY_DIR}/header_views/${target})
  foreach(path IN LISTS ARG_UNPARSED_ARGUMENTS)
    if(NOT EXISTS ${base}/${path})
      message(FATAL_ERROR "quon_header_view(${target}): no ${base}/${path}")
    endif()
    cmake_path(GET path PARENT_PATH parent)
    file(MAKE_DIRECTORY ${view}/${parent})
    file(CREATE_LINK ${base}/${path} ${view}/${path} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${view}>)
endfunction()
