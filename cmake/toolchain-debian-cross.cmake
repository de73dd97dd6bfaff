# Shared part of the cross builds with Debian's cross compiler and multiarch
# libraries; the architecture's own file sets `triplet`, `qemu` and
# CMAKE_SYSTEM_PROCESSOR, then includes this. The target's libraries and
# headers sit beside the host's (/usr/lib/<triplet>), so there is no
# sysroot; what must not be mixed up is the host's, which the compiler and
# pkg-config below never look at.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${triplet})
# Programs the build runs (avr-gcc for the firmware, gzip, ...) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
# pkg-config's target libraries only.
set(PKG_CONFIG_EXECUTABLE ${triplet}-pkg-config CACHE FILEPATH "pkg-config for the target")
# Test programs built for the target run under user-mode emulation.
find_program(QEMU_USER ${qemu})
if(QEMU_USER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_USER})
endif()
