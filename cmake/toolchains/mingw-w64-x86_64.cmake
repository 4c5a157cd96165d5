# Cross-building for 64-bit Windows with mingw-w64's GCC, POSIX thread model
# (std::thread and std::mutex need it). The programs built run under Wine:
# the windows preset names scripts/wine-run.sh as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUON_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUON_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUON_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUON_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUON_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
