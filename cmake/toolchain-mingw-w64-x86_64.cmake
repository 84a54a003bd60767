# Windows x64, built here with Debian's mingw-w64 cross compilers.  The programs link the C and
# C++ runtimes statically, so the three .exe files are all there is to ship.  On this machine
# they run under Wine: VIRARI_WINEPREFIX names the Wine prefix (made once by `make windows`).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runner nests child runs on its one thread: the same 8 MiB stack a Linux main thread gets.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--stack,8388608")

if(VIRARI_WINEPREFIX)
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${VIRARI_WINEPREFIX} WINEDEBUG=-all wine)
endif()
