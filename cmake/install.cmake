# What `cmake --install` puts where.
# Relative GNUInstallDirs paths, so that a distribution's prefix and layout
# (or `cmake --install --prefix`) apply unchanged.
include(GNUInstallDirs)

install(TARGETS lks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/lks.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion looks for a command's completion on first use.
install(FILES completions/lks
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Documentation, not programs: a distribution ships them unexecutable, and
# `sh script` runs them.
install(FILES examples/critical_section.sh examples/handshake.sh
              examples/timed_lock.sh
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
