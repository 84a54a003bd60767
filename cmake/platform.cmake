# What the build's platform decides: the host layer the runner is built on, and how the tests
# start the programs they check.
if(WIN32)
  set(VIRARI_HOST_FAMILY windows)
  set(VIRARI_HOST_LIBRARIES ws2_32 bcrypt)  # Winsock 2, the system random source
else()
  set(VIRARI_HOST_FAMILY posix)
  set(VIRARI_HOST_LIBRARIES)
endif()

# The end-to-end tests run the programs through the cross build's emulator (qemu-aarch64, Wine)
# and expect CR LF line ends on a Windows build's console.
set(VIRARI_E2E_HOST_OPTIONS)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator_command)
  list(APPEND VIRARI_E2E_HOST_OPTIONS --prefix ${emulator_command})
endif()
if(WIN32)
  list(APPEND VIRARI_E2E_HOST_OPTIONS --windows)
endif()

# An emulated program starts and runs several times slower than a native one: the tests' time
# limits grow by this factor.
set(VIRARI_TEST_TIME_FACTOR 1)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(VIRARI_TEST_TIME_FACTOR 4)
endif()
