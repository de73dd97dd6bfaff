# Cross build for 64-bit IBM Z Linux, a big-endian machine: the build that
# shows whether the panel draws right on a client of the other byte order
# than its X server's. ./setup.sh crossendian builds it and runs it under
# qemu-user-static against this machine's X server (tests/crossendian/).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(triplet s390x-linux-gnu)
set(qemu qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-debian-cross.cmake)
