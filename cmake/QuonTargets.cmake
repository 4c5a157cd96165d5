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

# Lets `target` include the headers of each <folder> (a path from the
# repository root) by that path, "plugins/kerberos/envelope.h", and nothing
# else of the tree: a directory of the build tree that holds one symbolic link
# per folder goes on the target's include path with the given keyword.
function(quon_header_view target keyword)
  set(view ${CMAKE_BINARY_DIR}/header_views/${target})
  foreach(folder IN LISTS ARGN)
    get_filename_component(parent ${view}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${view}/${folder} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${keyword} ${view})
endfunction()
