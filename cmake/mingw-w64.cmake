# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix thread model: the win32 one
# has no std::mutex in GCC 12). Everything links statically, so no runtime DLL ships.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_triple}-windres)

# KAVRIN_WIN_SYSROOT: the libraries built from Debian's sources by scripts/windows-sysroot.sh.
if(NOT KAVRIN_WIN_SYSROOT AND DEFINED ENV{KAVRIN_WIN_SYSROOT})
  set(KAVRIN_WIN_SYSROOT $ENV{KAVRIN_WIN_SYSROOT} CACHE PATH "Windows sysroot")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_triple} ${KAVRIN_WIN_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Wine runs the tests: CTest's discovery runs test programs through it.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
