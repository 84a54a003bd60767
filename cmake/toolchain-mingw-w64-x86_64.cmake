# Windows x64, built here with Debian's mingw-w64 cross compilers.  The programs link the C and
# C++ runtimes statically, so the three .exe files are all there is to ship.  On this machine
# they run under Wine: VIRARI_WINEPREFIX names the Wine prefix (made by cmake/wine-session.sh).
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

# Wine reports why a program could not start in "err:" lines, and nothing else is wanted from it.
# Without its preloader (Debian ships none), Wine places a page at a fixed address (0x7ffe0000)
# after the loader's heap has been placed, and address randomization puts that heap over the page
# about once in 8,000 starts: the program then ends with status 1 before it runs.  So the
# programs run without randomization (setarch -R) where the host allows it (a container may not).
if(VIRARI_WINEPREFIX)
  set(wine_start)
  execute_process(COMMAND setarch -R true RESULT_VARIABLE setarch_status
                  OUTPUT_QUIET ERROR_QUIET)
  if(setarch_status STREQUAL "0")
    set(wine_start setarch -R)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${wine_start} env WINEPREFIX=${VIRARI_WINEPREFIX} WINEDEBUG=-all,err+all wine)
endif()
