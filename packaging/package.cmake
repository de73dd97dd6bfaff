# The Debian package, quelta_VERSION_ARCH.deb: `cpack -G DEB` in a build
# directory, or ./setup.sh package. It holds exactly what `cmake --install`
# installs, under /usr, put in Debian's shape by fixup.cmake (stripped
# programs, compressed manual pages, the Debian changelog, file modes). The package's own
# version is the project's plus a Debian revision, which the changelog's
# first entry must name.

set(QUELTA_DEB_REVISION 1)
set(QUELTA_MAINTAINER "quelta maintainers <quelta@example.org>"
    CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")

# The package's architecture, in Debian's words (amd64, arm64, ...), from
# the target's multiarch triplet: right for a cross build too.
function(quelta_deb_architecture out)
  set(arch "")
  if(CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                    OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT arch)
    execute_process(COMMAND dpkg --print-architecture
                    OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  set(${out} ${arch} PARENT_SCOPE)
endfunction()

set(deb_version ${PROJECT_VERSION}-${QUELTA_DEB_REVISION})
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^quelta \\(${deb_version}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${changelog_head}\": "
                      "give version ${deb_version} its entry on top")
endif()

# The copyright file belongs to every install; the changelog only to the package.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

quelta_deb_architecture(deb_arch)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelta)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT ${QUELTA_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # quelta_VERSION-REVISION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE ${QUELTA_DEB_REVISION})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${deb_arch})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUELTA_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON) # Depends: from the binaries' libraries
# avrdude flashes the firmware onto a board; quelta-board --bootloader old
# runs the first Nanos' bootloader from arduino-core-avr; picocom talks to
# the radio by hand, as the firmware's README shows.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "avrdude, arduino-core-avr, picocom")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "front panel for a home-built radio receiver on a serial line")
# The extended description (cpack puts the summary above it).
file(READ ${CMAKE_CURRENT_LIST_DIR}/description CPACK_DEBIAN_PACKAGE_DESCRIPTION)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/fixup.cmake)
# For fixup.cmake, which runs inside cpack.
set(CPACK_QUELTA_CHANGELOG ${CMAKE_CURRENT_LIST_DIR}/changelog)
set(CPACK_QUELTA_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_QUELTA_MANDIR ${CMAKE_INSTALL_MANDIR})
set(CPACK_QUELTA_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_QUELTA_STRIP ${CMAKE_STRIP}) # the target's strip, for a cross build too
include(CPack)
