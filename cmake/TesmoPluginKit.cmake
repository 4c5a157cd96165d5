# What every SSO provider plug-in gets from its build, in this tree
# (quon_add_plugin) and out of it (the plugin_kit component of the installed
# CMake package): a MODULE named exactly Tesmo.dll that exports the 21 entry
# points of TesmoPlugin.h and nothing else.

# The entry points' names, in the order of TESMO_ENTRY_POINTS in <header>,
# into <out>.
function(tesmo_entry_point_names header out)
  file(READ ${header} text)
  string(REGEX MATCHALL "\n  X\\(SSO[A-Za-z]+," lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[^A-Za-z]*X\\((SSO[A-Za-z]+),$" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  list(LENGTH names count)
  if(NOT count EQUAL 21)
    message(FATAL_ERROR "${header}: ${count} entry points found, not 21")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# Makes <target> a plug-in: Tesmo.dll, linked with a version script that
# exports the entry points of <header> only. Whatever else the plug-in
# defines (the kit, the C++ runtime's inline and template entities) stays
# local, so that it can neither interpose on the loading program's own
# copies nor be taken for part of the interface. A version script is ELF's:
# on Windows TesmoPlugin.h declares the entry points dllexport, and a DLL
# that has dllexport symbols exports those only.
function(tesmo_make_plugin target header)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  tesmo_entry_point_names(${header} names)
  set_target_properties(${target} PROPERTIES
    PREFIX "" OUTPUT_NAME Tesmo SUFFIX ".dll")
  if(WIN32)
    return()
  endif()
  list(JOIN names ";\n    " globals)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT
       "{\n  global:\n    ${globals};\n  local: *;\n};\n")
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE "LINKER:--version-script=${script}")
endfunction()
