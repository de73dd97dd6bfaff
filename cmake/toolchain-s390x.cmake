# Cross build for 64-bit IBM Z Linux, a big-endian machine: the build that
# shows whether the panel draws right on a client of the other byte order
# than its X server's. ./setup.sh crossendian builds it and runs it under
# qemu-user-static against this machine's X server (tests/crossendian/).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(triplet s390x-linux-gnu)
set(qemu qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)

# The target's X libraries are not installed beside this machine's: Debian
# installs a library of two architectures only at one version, and this
# one's security updates are not built for s390x, so the two soon part.
# tests/crossendian/run.sh unpacks them into a folder of their own instead;
# the program finds them there (an RPATH, which unlike a RUNPATH also
# serves the libraries' own needs), and its C library and loader in the
# cross compiler's folder, when it runs under emulation.
set(QUELTA_TARGET_LIBS "" CACHE PATH "Folder holding the target's libraries unpacked")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUELTA_TARGET_LIBS)
if(QUELTA_TARGET_LIBS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${QUELTA_TARGET_LIBS} /)
  # As run-time paths, not flags: the folder's path may hold spaces, which
  # CMake quotes in its own link lines. The linker also looks there for the
  # libraries' own needs.
  set(CMAKE_BUILD_RPATH ${QUELTA_TARGET_LIBS}/usr/lib/${triplet} /usr/${triplet}/lib)
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,--disable-new-dtags -Wl,--dynamic-linker=/usr/${triplet}/lib/ld64.so.1")
endif()
