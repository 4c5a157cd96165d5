# What is installed, in components that the Debian packages follow one to
# one (cmake/QuonPackaging.cmake):
#
#   quon_runtime        libQUONSecurityLitew-1-3.so.1
#   quon_development    its headers, the unversioned link, the CMake package
#                       and quonsecurity.pc
#   tamlib_runtime      libtamlibw-2-1.so.2, the core stand-in
#   tamlib_development  its headers, the unversioned link and tamlib.pc
#   tools               ssotool, its man page and its bash completion
#   provider_<name>     <libdir>/quonsecurity/providers/<name>/Tesmo.dll and
#                       a sample registry that names it
#
# `cmake --install <build> --component <name>` installs one of them.

# Installed directories are 0755 whatever the umask: the library refuses a
# plug-in below a directory that group or others may write.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
# Shared libraries and plug-ins are loaded, never run: 0644.
set(QUON_LIBRARY_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

set(QUON_PROVIDER_DIR ${CMAKE_INSTALL_LIBDIR}/quonsecurity/providers)
set(QUON_REGISTRY_SAMPLE_DIR ${CMAKE_INSTALL_DATADIR}/quonsecurity/providers)

# Installs a shared library with its SONAME link in <runtime> and the
# unversioned link in <development>, exported into <export>.
function(quon_install_library target runtime development export)
  install(TARGETS ${target}
    EXPORT ${export}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      PERMISSIONS ${QUON_LIBRARY_PERMISSIONS}
      COMPONENT ${runtime}
      NAMELINK_COMPONENT ${development})
endfunction()

# Configures and installs <template> (a pkg-config file, @ONLY) into
# <libdir>/pkgconfig. The file finds its prefix from where it lies, so the
# installed tree can move (unless the directories were given as absolute
# paths): @quon_pc_prefix@, @quon_pc_INCLUDEDIR@ and @quon_pc_LIBDIR@.
function(quon_install_pkg_config template component)
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(quon_pc_prefix "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up /prefix/${pc_dir} /prefix)
    string(REGEX REPLACE "/$" "" up "${up}")
    set(quon_pc_prefix "\${pcfiledir}/${up}")
  endif()
  foreach(dir INCLUDEDIR LIBDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(quon_pc_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
      set(quon_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
  cmake_path(GET template STEM name)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc)
  configure_file(${template} ${output} @ONLY)
  install(FILES ${output} DESTINATION ${pc_dir} COMPONENT ${component})
endfunction()

# Installs the plug-in <target> as the SSO provider <name>, in the component
# provider_<name>, with a sample registry that names its directory. The
# sample is data, not a live file: nothing under /etc is installed, so
# installing a provider never makes a library load it unasked.
#
#   quon_install_provider(<target> <name> SUMMARY <text> DESCRIPTION <text>
#                         [UNCONFIGURED])
#
# Every provider installed so is on the one list of providers: its Debian
# package (provider_<name>, SUMMARY and DESCRIPTION; cmake/QuonPackaging.cmake)
# and <build>/providers.txt (quon_write_provider_list), from which the
# install and package checks take the providers to check. UNCONFIGURED: the
# provider acquires contexts without any configuration, so the checks run the
# README's example program with it.
function(quon_install_provider target name)
  cmake_parse_arguments(ARG "UNCONFIGURED" "SUMMARY;DESCRIPTION" "" ${ARGN})
  if(NOT ARG_SUMMARY OR NOT ARG_DESCRIPTION)
    message(FATAL_ERROR "quon_install_provider(${name}): SUMMARY and DESCRIPTION")
  endif()
  set_property(GLOBAL APPEND PROPERTY QUON_PROVIDERS ${name})
  set_property(GLOBAL PROPERTY QUON_PROVIDER_${name}_TARGET ${target})
  set_property(GLOBAL PROPERTY QUON_PROVIDER_${name}_SUMMARY "${ARG_SUMMARY}")
  set_property(GLOBAL PROPERTY QUON_PROVIDER_${name}_DESCRIPTION
               "${ARG_DESCRIPTION}")
  set_property(GLOBAL PROPERTY QUON_PROVIDER_${name}_UNCONFIGURED
               ${ARG_UNCONFIGURED})
  set(component provider_${name})
  install(TARGETS ${target}
    LIBRARY DESTINATION ${QUON_PROVIDER_DIR}/${name}
      PERMISSIONS ${QUON_LIBRARY_PERMISSIONS}
      COMPONENT ${component})
  set(QUON_PROVIDER_NAME ${name})
  set(QUON_PROVIDER_FULL_DIR
      ${CMAKE_INSTALL_FULL_LIBDIR}/quonsecurity/providers/${name})
  set(sample ${CMAKE_CURRENT_BINARY_DIR}/registry.ini.sample)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/registry.ini.sample.in
    ${sample} @ONLY)
  install(FILES ${sample}
    DESTINATION ${QUON_REGISTRY_SAMPLE_DIR}/${name}
    COMPONENT ${component})
endfunction()

# Writes <build>/providers.txt: one line per provider of
# quon_install_provider, "<name> <its folder in the build tree>", with
# "unconfigured" after the one that needs no configuration. Called once,
# after the last folder that installs one.
function(quon_write_provider_list)
  get_property(names GLOBAL PROPERTY QUON_PROVIDERS)
  set(lines "")
  foreach(name IN LISTS names)
    get_property(target GLOBAL PROPERTY QUON_PROVIDER_${name}_TARGET)
    get_property(unconfigured GLOBAL PROPERTY QUON_PROVIDER_${name}_UNCONFIGURED)
    string(APPEND lines "${name} $<TARGET_FILE_DIR:${target}>")
    if(unconfigured)
      string(APPEND lines " unconfigured")
    endif()
    string(APPEND lines "\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/providers.txt CONTENT "${lines}")
endfunction()

# Compresses <input> into <output> at build time, as Debian wants man pages
# and changelogs: -9 for the smallest file, -n to keep the name and time of
# the build out of it, so that two builds make the same bytes.
function(quon_gzip input output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9nc ${input} > ${output}
    DEPENDS ${input})
endfunction()
