# The windows build: cross-built with mingw-w64 (cmake/toolchains/), its
# programs and tests run under Wine through CMAKE_CROSSCOMPILING_EMULATOR
# (scripts/wine-run.sh), in a Wine prefix of the build's own. Included by the
# top CMakeLists only when the target is Windows.

if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND CMAKE_HOST_UNIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh --prefix
    ${CMAKE_BINARY_DIR}/wineprefix)
endif()

if(CMAKE_HOST_UNIX)
  set(QUON_HOST_DRIVE "Z:")
endif()

# The toolchain's runtime DLLs, which the library, the core stand-in and the
# programs link: one C++ runtime shared by every module, so that an exception
# the library throws is caught by its caller and one heap serves both sides.
# They lie beside ours in bin/ (build and install tree alike).
set(QUON_MINGW_RUNTIME_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
    OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${dll_path}")
    # libwinpthread lives with the target's libraries, not the compiler's.
    find_file(dll_path ${dll} PATHS /usr/x86_64-w64-mingw32/lib NO_CACHE
              NO_DEFAULT_PATH)
  endif()
  if(NOT EXISTS "${dll_path}")
    message(FATAL_ERROR "mingw-w64 runtime ${dll} not found")
  endif()
  list(APPEND QUON_MINGW_RUNTIME_DLLS ${dll_path})
  file(COPY ${dll_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
install(FILES ${QUON_MINGW_RUNTIME_DLLS}
  DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT quon_runtime)

# Plug-ins and test modules are loaded from their own folder, searching only
# it and System32: they carry their C and C++ runtimes inside. Their
# interface is plain C, so nothing of a runtime crosses it.
string(APPEND CMAKE_MODULE_LINKER_FLAGS " -static")

# The Winsock and CNG import libraries, by the names the sources use.
set(QUON_WINSOCK_LIBS ws2_32 mswsock)

# GoogleTest and GoogleMock from Debian's source package: its libraries are
# built for Linux, so the windows build compiles them itself.
macro(quon_windows_gtest)
  set(QUON_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest's sources, for the windows build")
  if(NOT EXISTS ${QUON_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest sources at ${QUON_GOOGLETEST_SOURCE}"
                        " (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${QUON_GOOGLETEST_SOURCE}
                   ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()

# One wineserver for the whole test run: every test requires the fixture,
# whose setup starts a persistent server and whose cleanup stops it.
function(quon_windows_test_fixture)
  add_test(NAME Wine.StartServer
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh --prefix
            ${CMAKE_BINARY_DIR}/wineprefix --start-server)
  add_test(NAME Wine.StopServer
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh --prefix
            ${CMAKE_BINARY_DIR}/wineprefix --stop-server)
  set_tests_properties(Wine.StartServer PROPERTIES FIXTURES_SETUP wine)
  set_tests_properties(Wine.StopServer PROPERTIES FIXTURES_CLEANUP wine)
endfunction()

# Every test runs in the wineserver fixture's run.
set(QUON_TEST_PROPERTIES FIXTURES_REQUIRED wine)

# What the windows build does not build or run, and why. Test executables are
# named after their source (quon_add_tests); whole folders are left out where
# they are added.
#   testing/kdc, plugins/kerberos, kerberos_e2e_test: the Kerberos provider
#     is GSS-API's on Linux; SSPI's is not built yet.
#   tools/ (ssotool, kerberos_demo) and their tests: not ported yet (POSIX
#     processes, signals, poll and dlopen in the tool itself).
#   testing/abi: compares the Linux ELF symbols with the baseline (abi/).
#   docs/, testing/packaging: the man pages and API reference of the Debian
#     packages, and debian/control's stanzas.
#   Readme.ExamplesPrintWhatItShows: runs the README's Linux commands.
set(QUON_WINDOWS_EXCLUDED_TESTS
  kerberos_e2e_test          # the Kerberos provider (above)
  plugin_conformance_test    # runs the Kerberos provider and its test realm;
                             # the conformance cases load plug-ins with
                             # dlopen, and the tiny provider is on libcrypto
                             # and getrandom (neither folder is built)
  login_protocol_test        # checks digests against libcrypto's HMAC, which
                             # this build has not; crypto_test checks CNG's
  siphash_test               # checks SipHash against libcrypto's, which
                             # this build has not
  registry_test              # the INI registry file of POSIX systems;
                             # registry_win32_test covers the real registry
  load_path_check_test       # POSIX modes, owners and symbolic links;
                             # load_path_check_win32_test covers DACLs
  trace_test                 # the trace file's POSIX properties (O_CLOEXEC,
                             # mode 0600, O_NOFOLLOW) through posix_spawn;
                             # trace_win32_test covers the Windows file
  context_table_test         # compares with the POSIX account (getpwuid)
  SSOBufferHelper_test       # guard pages with mmap/mprotect
  Diagnostics_test           # blocks a sink on a POSIX pipe
  sso_wrapper_posix_test     # registry files that are FIFOs or devices;
                             # sticky directories
  strings_alloc_test         # fails the core stand-in's own allocations by
                             # replacing operator new in the test program,
                             # which a DLL's calls into libstdc++-6.dll skip
  reference_plugin_test      # loads the provider with dlopen itself (a
                             # provider's tests see the kit only); the e2e
                             # tests load it through the library
)

# CPack's ZIP generator packs the install tree, every component in one
# archive: cpack --config <build>/CPackConfig.cmake.
macro(quon_windows_package)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_NAME QUONSecurityLite)
  set(CPACK_PACKAGE_VENDOR "The QUONSecurityLite Authors")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_SYSTEM_NAME win64)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  include(CPack)
endmacro()
