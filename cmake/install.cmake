# What `cmake --install` puts where, and the Debian package made from it.
# Relative GNUInstallDirs paths, so that a distribution's prefix and layout
# (or `cmake --install --prefix`) apply unchanged.
include(GNUInstallDirs)

# The Windows build is packaged as a zip of its own.
if(WIN32)
  include(cmake/windows_zip.cmake)
  return()
endif()

install(TARGETS lks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/lks.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion looks for a command's completion on first use.
install(FILES completions/lks
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# Where zsh's fpath and fish's vendor directories look for a command's.
install(FILES completions/_lks
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES completions/lks.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES README.md LICENSE CONTRIBUTING.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pages the README links to, where its links find them: the manual's
# source among them, beside the one that man reads.
install(FILES doc/usage.md doc/lease.md doc/network.md doc/windows.md
              doc/install.md doc/lks.1
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/doc)
install(FILES bench/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench)
# Documentation, not programs: a distribution ships them unexecutable, and
# `sh script` runs them.
install(FILES examples/critical_section.sh examples/handshake.sh
              examples/timed_lock.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# `cpack -G DEB` in the release build gives lks_<version>_<arch>.deb; the
# version is the one of project().
#
# The Maintainer names whoever builds the package and answers for it, a
# distribution or a site; the project has no address of its own to put
# there.  Empty until set, so that no package goes out under a made-up
# address: cpack refuses to make one without it (check_maintainer.cmake).
set(LKS_PACKAGE_MAINTAINER ""
    CACHE STRING "Maintainer of the Debian package, \"Name <address>\"")
set(CPACK_PROJECT_CONFIG_FILE
    ${PROJECT_SOURCE_DIR}/packaging/debian/check_maintainer.cmake)
set(CPACK_PACKAGE_NAME lks)
set(CPACK_PACKAGE_VENDOR "the lks developers")
set(CPACK_PACKAGE_CONTACT "${LKS_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "coordinate scripts through the existence of a file")
# Lines short enough for a Debian control file; CPack indents them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "lks lets shell scripts, cron jobs and CI steps wait until a named file\n"
  "exists or is gone, and take or release a lock by creating the file\n"
  "exclusively or deleting it.  It polls every 500 ms and uses no locking\n"
  "service of the operating system, so any process that can create and\n"
  "delete files takes part, on any file system.  A timeout ends the wait\n"
  "with exit status 10.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LKS_PACKAGE_MAINTAINER}")
# Dependencies as dpkg-shlibdeps finds them in the binary: libc6 for a
# dynamic one, none for a static one.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# What Debian wants beyond the plain install, put into the package's tree
# by packaging/debian/stage.cmake: among it the man page, compressed here
# at build time as Debian's policy says (gzip -9n: no name, no time stamp).
if(NOT WIN32)
  find_program(LKS_GZIP gzip)
  set(man_page_gz ${PROJECT_BINARY_DIR}/packaging/lks.1.gz)
  if(LKS_GZIP)
    add_custom_command(
      OUTPUT ${man_page_gz}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/doc/lks.1
              ${PROJECT_BINARY_DIR}/packaging/lks.1
      COMMAND ${LKS_GZIP} -9nf ${PROJECT_BINARY_DIR}/packaging/lks.1
      DEPENDS ${PROJECT_SOURCE_DIR}/doc/lks.1
      COMMENT "Compressing the man page for the Debian package"
      VERBATIM)
    add_custom_target(lks_man_page_gz ALL DEPENDS ${man_page_gz})
  endif()
  set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/stage.cmake)
  set(CPACK_LKS_SOURCE_DIR ${PROJECT_SOURCE_DIR})
  set(CPACK_LKS_MAN_PAGE_GZ ${man_page_gz})
  set(CPACK_LKS_GZIP ${LKS_GZIP})
  set(CPACK_LKS_STRIP ${CMAKE_STRIP})
  set(CPACK_LKS_READELF ${CMAKE_READELF})
  set(CPACK_LKS_BINDIR ${CMAKE_INSTALL_BINDIR})
  set(CPACK_LKS_MANDIR ${CMAKE_INSTALL_MANDIR})
  set(CPACK_LKS_DOCDIR ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_LKS_DATADIR ${CMAKE_INSTALL_DATADIR})
endif()
include(CPack)
