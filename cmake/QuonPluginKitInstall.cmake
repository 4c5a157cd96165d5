# Installs the plug-in kit, the 21 entry points over it and the conformance
# cases as sources and headers, in the development component, with the
# plugin_kit component of the CMake package
# (cmake/QUONSecurityLitePluginKit.cmake.in). Sources, not a built archive:
# each plug-in compiles them with its own compiler and flags (a sanitizer's
# among them).
set(QUON_PLUGIN_KIT_SOURCE_DIR ${CMAKE_INSTALL_DATADIR}/quonsecurity/plugin_kit)
set(QUON_PLUGIN_KIT_INCLUDE_DIR
    ${CMAKE_INSTALL_INCLUDEDIR}/QUONSecurityLite/plugin_kit)

get_target_property(kit_sources tesmo_kit SOURCES)
set(QUON_PLUGIN_KIT_SOURCES ${kit_sources})
file(GLOB kit_headers ${PROJECT_SOURCE_DIR}/plugins/kit/*.h)
install(FILES ${kit_headers}
  DESTINATION ${QUON_PLUGIN_KIT_INCLUDE_DIR}/plugins/kit
  COMPONENT quon_development)
install(FILES ${PROJECT_SOURCE_DIR}/plugins/conformance/conformance_cases.h
  DESTINATION ${QUON_PLUGIN_KIT_INCLUDE_DIR}/plugins/conformance
  COMPONENT quon_development)
list(TRANSFORM kit_sources PREPEND ${PROJECT_SOURCE_DIR}/plugins/kit/)
install(FILES ${kit_sources}
  ${PROJECT_SOURCE_DIR}/plugins/kit/kit_entry_points.cpp
  ${PROJECT_SOURCE_DIR}/plugins/conformance/conformance_cases.cpp
  DESTINATION ${QUON_PLUGIN_KIT_SOURCE_DIR}
  COMPONENT quon_development)

set(kit_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/QUONSecurityLite)
configure_file(${PROJECT_SOURCE_DIR}/cmake/QUONSecurityLitePluginKit.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/QUONSecurityLitePluginKit.cmake @ONLY)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/QUONSecurityLitePluginKit.cmake
  ${PROJECT_SOURCE_DIR}/cmake/TesmoPluginKit.cmake
  DESTINATION ${kit_package_dir}
  COMPONENT quon_development)
