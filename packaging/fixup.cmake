# Run by cpack on the installed tree before it is packed: puts it in the
# shape Debian's tools give a package (programs stripped, manual pages
# compressed, the Debian changelog beside the copyright file, modes
# independent of the umask). gzip -9n: no name or time stamp inside, so the
# same input packs the same.

set(root ${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX})
set(bindir ${root}/${CPACK_QUELTA_BINDIR})
if(NOT IS_DIRECTORY ${bindir})
  message(FATAL_ERROR "no installed tree at ${root}")
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN}: ${status}")
  endif()
endfunction()

# Every program, whether installed as a target or as a renamed file; the
# options are those Debian's own packaging helpers give strip.
file(GLOB programs ${bindir}/*)
foreach(program ${programs})
  file(READ ${program} magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    run(${CPACK_QUELTA_STRIP} --remove-section=.comment --remove-section=.note ${program})
  endif()
endforeach()

file(GLOB_RECURSE pages ${root}/${CPACK_QUELTA_MANDIR}/*)
foreach(page ${pages})
  if(NOT page MATCHES "\\.gz$")
    run(gzip -9nf ${page})
  endif()
endforeach()

set(changelog ${root}/${CPACK_QUELTA_DOCDIR}/changelog.Debian)
file(COPY_FILE ${CPACK_QUELTA_CHANGELOG} ${changelog})
run(gzip -9nf ${changelog})

# Directories and programs rwxr-xr-x, everything else rw-r--r--.
set(exec_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(data_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(GLOB_RECURSE paths LIST_DIRECTORIES true ${root}/*)
foreach(path ${root} ${paths})
  string(FIND ${path} ${bindir}/ in_bindir)
  if(IS_DIRECTORY ${path} OR in_bindir EQUAL 0)
    file(CHMOD ${path} PERMISSIONS ${exec_mode})
  else()
    file(CHMOD ${path} PERMISSIONS ${data_mode})
  endif()
endforeach()
