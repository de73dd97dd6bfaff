# quelta_install_edited(FILE DESTINATION [FROM TO]...): installs FILE into
# DESTINATION (relative to the install prefix) with each text FROM replaced
# by TO. TO may name \${CMAKE_INSTALL_PREFIX}, which the install fills in:
# a document can then name the folders it is really installed in, whether
# by `cmake --install --prefix`, into a DESTDIR, or by cpack for the
# package. Links between documents, written for the source tree, are
# mended the same way for the installed one.
function(quelta_install_edited file destination)
  get_filename_component(name ${file} NAME)
  set(code "file(READ \"${file}\" text)\n")
  # By ARGV<n>, not as a list: a link's "](" would upset list splitting.
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 2 ${last} 2)
    math(EXPR j "${i} + 1")
    string(APPEND code "string(REPLACE \"${ARGV${i}}\" \"${ARGV${j}}\" text \"\${text}\")\n")
  endforeach()
  string(APPEND code
    "set(out \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")\n"
    "message(STATUS \"Installing: \${out}\")\n"
    "file(WRITE \"\${out}\" \"\${text}\")\n"
    "list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${out}\")\n")
  install(CODE "${code}")
endfunction()

# The relative path from one installed folder to another, both relative to
# the prefix (as GNUInstallDirs gives them).
function(quelta_relative_path out from to)
  file(RELATIVE_PATH path /prefix/${from} /prefix/${to})
  set(${out} ${path} PARENT_SCOPE)
endfunction()
