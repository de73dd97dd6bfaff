# Cross build for 64-bit ARM Linux (a Raspberry Pi with 64-bit Debian, say)
# with Debian's cross compiler and multiarch libraries:
#   dpkg --add-architecture arm64 && apt-get update
#   apt-get install crossbuild-essential-arm64 libx11-dev:arm64 ...
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake
# ./setup.sh package --arch arm64 does all of it. The arm64 libraries and
# headers sit beside the host's (/usr/lib/aarch64-linux-gnu), so there is no
# sysroot; what must not be mixed up is the host's, which the compiler and
# pkg-config below never look at.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
# Programs the build runs (avr-gcc for the firmware, gzip, ...) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config's arm64 libraries only.
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config CACHE FILEPATH "pkg-config for the target")
# Test programs built for the target run under user-mode emulation.
find_program(QEMU_AARCH64 qemu-aarch64-static)
if(QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64})
endif()
