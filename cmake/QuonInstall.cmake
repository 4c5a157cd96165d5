# What is installed, in components that the Debian packages follow one to
# one (debian/control; debian/rules installs each package's component):
#
#   quon_runtime        libQUONSecurityLitew-1-3.so.1
#   quon_development    its headers, the unversioned link, the CMake package
#                       (with its plugin_kit component), quonsecurity.pc,
#                       the plug-in kit's sources and the conformance cases
#   tamlib_runtime      libtamlibw-2-1.so.2, the core stand-in
#   tamlib_development  its headers, the unversioned link and tamlib.pc
#   tools               ssotool, its man page and its bash completion
#   provider_<name>     <libdir>/quonsecurity/providers/<name>/Tesmo.dll and
#                       a sample registry that names it
#   documentation       the API reference (QUON_BUILD_DOCS)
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
# <libdir>/pkgconfig. The file names the prefix the build is configured for
# (@quon_pc_prefix@, /usr for the packages) and its directories through it
# (@quon_pc_INCLUDEDIR@, @quon_pc_LIBDIR@: ${prefix}/include, ...), so that
# pkg-config prints plain paths; a tree installed elsewhere or moved is
# reached with pkg-config --define-variable=prefix=<where it lies>.
function(quon_install_pkg_config template component)
  set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  set(quon_pc_prefix "${CMAKE_INSTALL_PREFIX}")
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
# package (quonsecuritylite-provider-<name> with the component
# provider_<name>, its description from SUMMARY and DESCRIPTION) and
# <build>/providers.txt (quon_write_provider_list), from which debian/rules
# and the install and package checks take the providers. UNCONFIGURED: the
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
  quon_write_provider_packages()
endfunction()

# The providers' Debian packages, from the same list, for debian/ (which
# must name its binary packages statically):
#   <build>/provider_packages.txt      "<package>:<component>" a line, the
#                                      pairs debian/rules installs
#   <build>/provider_packages.control  the stanzas debian/control must hold
#                                      for them (scripts/check-debian-control.sh
#                                      compares the two)
set(QUON_PROVIDER_PACKAGE_PREFIX quonsecuritylite-provider-)
set(QUON_PROVIDER_PACKAGE_NOTE "Installing it does not make the library \
load it: a registry file must name its directory.")
function(quon_write_provider_packages)
  get_property(names GLOBAL PROPERTY QUON_PROVIDERS)
  # They enhance the library's runtime package, named after its SONAME as
  # Debian policy 8.1 asks (lower case, a hyphen before the SONAME version
  # when the name ends in a digit).
  get_target_property(library quonsecurity OUTPUT_NAME)
  get_target_property(soversion quonsecurity SOVERSION)
  string(TOLOWER "lib${library}" enhances)
  if(enhances MATCHES "[0-9]$")
    string(APPEND enhances "-")
  endif()
  string(APPEND enhances ${soversion})
  set(pairs "")
  set(stanzas "")
  foreach(name IN LISTS names)
    get_property(summary GLOBAL PROPERTY QUON_PROVIDER_${name}_SUMMARY)
    get_property(description GLOBAL PROPERTY QUON_PROVIDER_${name}_DESCRIPTION)
    set(package ${QUON_PROVIDER_PACKAGE_PREFIX}${name})
    string(APPEND pairs "${package}:provider_${name}\n")
    # A control file's extended description: each line indented by one
    # space.
    string(REPLACE "\n" "\n " description "${description}")
    if(stanzas)
      string(APPEND stanzas "\n")
    endif()
    string(APPEND stanzas "Package: ${package}
Section: net
Architecture: any
Depends: \${misc:Depends}, \${shlibs:Depends}
Enhances: ${enhances}
Description: single-sign-on security library - ${summary}
 ${description}
 ${QUON_PROVIDER_PACKAGE_NOTE}
")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/provider_packages.txt "${pairs}")
  file(WRITE ${CMAKE_BINARY_DIR}/provider_packages.control "${stanzas}")
endfunction()

# Compresses <input> into <output> at build time, as Debian wants man pages
# and changelogs: -9 for the smallest file, -n to keep the name and time of
# the build out of it, so that two builds make the same bytes.
function(quon_gzip input output)
  add_custom_command(OUTPUT ${output}
    COMMAND gzip -9nc ${input} > ${output}
    DEPENDS ${input})
endfunction()
