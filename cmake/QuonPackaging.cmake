# The Debian packages, one per install component (cmake/QuonInstall.cmake),
# made by CPack's DEB generator from the release build:
#
#   cmake --preset release && cmake --build --preset release
#   cpack --config build/release/CPackConfig.cmake -B build/release/packages
#
# Each shared library has a runtime package named after its SONAME, as
# Debian policy 8.1 asks (lower case, ".so." dropped, a hyphen before the
# SONAME version when the name ends in a digit), and a -dev package with the
# unversioned link and the headers. Included after every folder, so that the
# libraries' SONAMEs are known.

set(QUON_PACKAGE_MAINTAINER
  "QUONSecurityLite Maintainers <packages@quonsecurity.example>")
# The Debian revision of this release's packages.
set(QUON_DEB_REVISION 1)
set(QUON_DEB_VERSION ${PROJECT_VERSION}-${QUON_DEB_REVISION})

# The runtime package of <target>'s SONAME, into <out>.
function(quon_runtime_package_name target out)
  get_target_property(name ${target} OUTPUT_NAME)
  get_target_property(soversion ${target} SOVERSION)
  string(TOLOWER "lib${name}" package)
  if(package MATCHES "[0-9]$")
    string(APPEND package "-")
  endif()
  set(${out} ${package}${soversion} PARENT_SCOPE)
endfunction()
quon_runtime_package_name(quonsecurity quon_runtime_package)
quon_runtime_package_name(tamlib tamlib_runtime_package)

# quon_package(<component> <package> <section> <summary> <description>
#              [DEPENDS <component>...] [ENHANCES <package>...] [LIBRARY])
# LIBRARY: the package holds a shared library in the loader's path and so
# activates the ldconfig trigger.
set(QUON_PACKAGE_COMPONENTS "")
function(quon_package component package section summary description)
  cmake_parse_arguments(ARG "LIBRARY" "" "DEPENDS;ENHANCES" ${ARGN})
  string(TOUPPER ${component} upper)
  set(prefix CPACK_DEBIAN_${upper})
  set(${prefix}_PACKAGE_NAME ${package} PARENT_SCOPE)
  set(${prefix}_PACKAGE_SECTION ${section} PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DESCRIPTION "${summary}\n${description}"
      PARENT_SCOPE)
  set(CPACK_COMPONENT_${upper}_DEPENDS ${ARG_DEPENDS} PARENT_SCOPE)
  if(ARG_ENHANCES)
    string(JOIN ", " enhances ${ARG_ENHANCES})
    set(${prefix}_PACKAGE_ENHANCES "${enhances}" PARENT_SCOPE)
  endif()
  if(ARG_LIBRARY)
    set(${prefix}_PACKAGE_CONTROL_EXTRA
        ${PROJECT_SOURCE_DIR}/packaging/debian/triggers PARENT_SCOPE)
  endif()
  # What every Debian package carries: its copyright and its changelog, in
  # /usr/share/doc/<package>. Only the packages install them, not a plain
  # `cmake --install`.
  set(doc ${CMAKE_INSTALL_DATADIR}/doc/${package})
  install(FILES ${QUON_DEB_COPYRIGHT} DESTINATION ${doc}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${QUON_DEB_CHANGELOG} DESTINATION ${doc}
    RENAME changelog.Debian.gz COMPONENT ${component} EXCLUDE_FROM_ALL)
  set(QUON_PACKAGE_COMPONENTS ${QUON_PACKAGE_COMPONENTS} ${component}
      PARENT_SCOPE)
endfunction()

# The copyright file (machine-readable format) and the Debian changelog,
# dated by the release, not by the build.
set(QUON_DEB_COPYRIGHT ${CMAKE_BINARY_DIR}/packaging/copyright)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/copyright.in
  ${QUON_DEB_COPYRIGHT} @ONLY)
execute_process(COMMAND date -u -R -d @${QUON_RELEASE_EPOCH}
  OUTPUT_VARIABLE QUON_RELEASE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
set(quon_deb_changelog_text ${CMAKE_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in
  ${quon_deb_changelog_text} @ONLY)
set(QUON_DEB_CHANGELOG ${quon_deb_changelog_text}.gz)
quon_gzip(${quon_deb_changelog_text} ${QUON_DEB_CHANGELOG})
add_custom_target(quon_deb_changelog ALL DEPENDS ${QUON_DEB_CHANGELOG})

quon_package(quon_runtime ${quon_runtime_package} libs
  "single-sign-on security library"
  "QUONSecurityLite lets server and client processes reach an external
single-sign-on provider plug-in: security contexts, session keys, token
checks, login exchanges and SSO buffers. It has no authentication of its
own. This package holds the shared library."
  DEPENDS tamlib_runtime LIBRARY)
quon_package(tamlib_runtime ${tamlib_runtime_package} libs
  "core library of QUONSecurityLite"
  "The strings, locks, registry reader, trace and shared-library loader that
QUONSecurityLite is built on (namespace TamLib201). This package holds the
shared library."
  LIBRARY)
quon_package(quon_development libquonsecuritylite-dev libdevel
  "single-sign-on security library - development files"
  "The headers of QUONSecurityLite (the SSO provider plug-in interface among
them), the link to the shared library, the CMake package QUONSecurityLite
and the pkg-config file quonsecurity."
  DEPENDS quon_runtime tamlib_development)
quon_package(tamlib_development libtamlib-dev libdevel
  "core library of QUONSecurityLite - development files"
  "The headers of the core library that QUONSecurityLite is built on, the
link to the shared library and the pkg-config file tamlib."
  DEPENDS tamlib_runtime)
quon_package(tools quonsecuritylite-tools utils
  "single-sign-on security library - command-line tool"
  "ssotool checks an installation of QUONSecurityLite and its SSO provider,
shows a provider's parameters and the meaning of error codes, packs and
reads SSO buffers, and runs a login across two processes."
  DEPENDS quon_runtime tamlib_runtime)
# One package per provider of the list (quon_install_provider).
get_property(quon_providers GLOBAL PROPERTY QUON_PROVIDERS)
foreach(provider IN LISTS quon_providers)
  get_property(summary GLOBAL PROPERTY QUON_PROVIDER_${provider}_SUMMARY)
  get_property(description GLOBAL PROPERTY QUON_PROVIDER_${provider}_DESCRIPTION)
  quon_package(provider_${provider} quonsecuritylite-provider-${provider} net
    "single-sign-on security library - ${summary}"
    "${description}\nInstalling it does not make the library load it: a
registry file must name its directory."
    ENHANCES ${quon_runtime_package})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quonsecuritylite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The QUONSecurityLite Authors")
set(CPACK_PACKAGE_CONTACT ${QUON_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_COMPONENTS_ALL ${QUON_PACKAGE_COMPONENTS})
# The packages carry stripped files; the debug information stays in the
# release build (CPack 3.25's -dbgsym packages list their files by the
# staging directory's absolute paths and carry no copyright, so they are not
# made).
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE ${CPACK_PACKAGE_NAME})
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUON_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUON_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
# The system libraries' packages come from dpkg-shlibdeps; ours from the
# component dependencies above (dpkg-shlibdeps finds our libraries in the
# build tree but no package of them, which it is told to ignore).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
