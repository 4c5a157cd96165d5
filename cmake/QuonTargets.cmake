# Helpers shared by every component.
#
# Include paths: a target sees a header of another folder only through a
# header view (quon_header_view below), so that what it may include is
# written where it is built. Every private header is included by its path
# from the repository root ("src/foundations/ExceptionImpl.h",
# "testing/support/scoped_registry.h"); the public headers keep theirs
# ("QUONSecurityLite/SSOWrapper.h", "tamlib/strings.h").

# Warnings for our own targets; errors when QUON_WERROR is on.
function(quon_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
    $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>
    $<$<BOOL:${QUON_WERROR}>:-Werror>)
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

# A component of the library, quon_<name> with the alias
# QUONSecurityLite::<name>: an object library with warnings on. The shared
# library and the internal archive take its objects. It sees its own folder
# src/<name> and the folders of the components named by SEES, privately.
#
#   quon_add_component(params SOURCES ParameterCache.cpp SEES foundations
#                      LIBS QUONSecurityLite::headers)
function(quon_add_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;SEES;LIBS" ${ARGN})
  set(target quon_${name})
  add_library(${target} OBJECT ${ARG_SOURCES})
  add_library(QUONSecurityLite::${name} ALIAS ${target})
  set(folders src/${name})
  foreach(seen IN LISTS ARG_SEES)
    list(APPEND folders src/${seen})
  endforeach()
  quon_header_view(${target} PRIVATE ${folders})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  # On Windows the components' objects make the DLL, which exports them.
  target_compile_definitions(${target} PRIVATE QUONSECURITY_BUILDING)
  quon_target_warnings(${target})
endfunction()

# GoogleTest suites: one executable per file of TESTS, named after the file
# (codec_test.cpp builds codec_test), with the SOURCES they share, and one
# CTest test per test case. Each sees the folder of its file by its path from
# the repository root and waits for the targets of DEPENDS to be built.
function(quon_add_tests)
  cmake_parse_arguments(ARG "" "" "TESTS;SOURCES;LIBS;DEFINITIONS;DEPENDS"
                        ${ARGN})
  foreach(test_source IN LISTS ARG_TESTS)
    cmake_path(GET test_source STEM target)
    if(WIN32 AND target IN_LIST QUON_WINDOWS_EXCLUDED_TESTS)
      continue()  # see cmake/QuonWindows.cmake for why
    endif()
    cmake_path(ABSOLUTE_PATH test_source OUTPUT_VARIABLE test_path)
    cmake_path(GET test_path PARENT_PATH test_dir)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${test_dir})
    add_executable(${target} ${test_source} ${ARG_SOURCES})
    quon_header_view(${target} PRIVATE ${folder})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock
                                            GTest::gtest_main)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    if(ARG_DEPENDS)
      add_dependencies(${target} ${ARG_DEPENDS})
    endif()
    quon_target_warnings(${target})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                         DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                         ${QUON_TEST_PROPERTIES})
  endforeach()
endfunction()

# An SSO provider plug-in: a shared object named exactly Tesmo.dll in a folder
# of its own, plugins/<folder>/Tesmo.dll under the build tree, that exports
# the 21 entry points only (tesmo_make_plugin). A provider built on the kit
# lists TesmoKit::plugin in LIBS: the kit's entry points over its Provider.
#
#   quon_add_plugin(tesmo_reference reference
#     SOURCES reference_entry_points.cpp
#     LIBS TesmoReference::core TesmoKit::plugin)
include(${CMAKE_CURRENT_LIST_DIR}/TesmoPluginKit.cmake)
function(quon_add_plugin target folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;DEFINITIONS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE QUONSecurityLite::plugin_interface
                                          ${ARG_LIBS})
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  tesmo_make_plugin(${target}
    ${PROJECT_SOURCE_DIR}/include/QUONSecurityLite/TesmoPlugin.h)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/plugins/${folder})
  quon_target_warnings(${target})
endfunction()

# An SSO provider of plugins/<folder> built on the kit, in the three targets
# every provider has, with <Name> its namespace:
#   <target>_headers, <Name>::headers: HEADER, what callers of the provider
#     need to know (parameters, messages, result and message codes), over the
#     plug-in interface only;
#   <target>_core, <Name>::core: its logic (CORE_SOURCES, with CORE_LIBS),
#     over the kit, for the plug-in and the provider's tests;
#   <target>: the plug-in, its Provider (ENTRY_POINTS) and the kit's entry
#     points over it (quon_add_plugin).
#
#   quon_add_provider(tesmo_reference reference TesmoReference
#     HEADER reference_provider.h
#     CORE_SOURCES context_table.cpp ...
#     CORE_LIBS OpenSSL::Crypto
#     ENTRY_POINTS reference_entry_points.cpp)
function(quon_add_provider target folder name)
  cmake_parse_arguments(ARG "" "HEADER;ENTRY_POINTS" "CORE_SOURCES;CORE_LIBS"
                        ${ARGN})
  add_library(${target}_headers INTERFACE)
  add_library(${name}::headers ALIAS ${target}_headers)
  quon_header_view(${target}_headers INTERFACE plugins/${folder}/${ARG_HEADER})
  target_link_libraries(${target}_headers
    INTERFACE QUONSecurityLite::plugin_interface)

  add_library(${target}_core STATIC ${ARG_CORE_SOURCES})
  add_library(${name}::core ALIAS ${target}_core)
  quon_header_view(${target}_core PUBLIC plugins/${folder})
  target_link_libraries(${target}_core
    PUBLIC TesmoKit::kit ${name}::headers ${ARG_CORE_LIBS})
  quon_target_warnings(${target}_core)

  quon_add_plugin(${target} ${folder}
    SOURCES ${ARG_ENTRY_POINTS}
    LIBS ${name}::core TesmoKit::plugin)
endfunction()

# A libFuzzer target, clang only: the executable links the fuzzer's runtime
# (the top CMakeLists instruments every target for coverage). Its committed
# corpus is fuzz/corpus/<target>, which a test replays once, without fuzzing.
# Every fuzz target is listed in <build>/fuzz_targets.txt (see
# quon_write_fuzz_target_list), where scripts/fuzz.sh finds them.
function(quon_add_fuzzer target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  quon_target_warnings(${target})
  set_property(GLOBAL APPEND PROPERTY QUON_FUZZ_TARGETS ${target})
  if(QUON_BUILD_TESTS)
    add_test(NAME ${target}_corpus
             COMMAND ${target} -runs=0
                     ${PROJECT_SOURCE_DIR}/fuzz/corpus/${target})
    set_tests_properties(${target}_corpus PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Writes the names of every fuzz target, one a line; called once, after the
# last folder that adds one.
function(quon_write_fuzz_target_list)
  get_property(targets GLOBAL PROPERTY QUON_FUZZ_TARGETS)
  list(JOIN targets "\n" lines)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fuzz_targets.txt
       CONTENT "${lines}\n")
endfunction()
