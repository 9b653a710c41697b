# The Windows build's package: `cpack -G ZIP` in the windows build gives
# lks-<version>-win64.zip, one folder holding lks.exe, the README, the
# LICENSE and the manual as a web page, since Windows has no man(1).  What
# it holds is checked by tests/install/zip_test.sh.
# Included from install.cmake in place of the Unix layout.

# The manual as HTML, made at build time, so that it always matches
# doc/lks.1.  mandoc's page carries its own style sheet.
find_program(LKS_MANDOC mandoc)
set(LKS_MANUAL_HTML ${PROJECT_BINARY_DIR}/lks.html)
if(LKS_MANDOC)
  add_custom_command(
    OUTPUT ${LKS_MANUAL_HTML}
    COMMAND sh -c "\"$0\" -T html \"$1\" >\"$2\"" ${LKS_MANDOC}
            ${PROJECT_SOURCE_DIR}/doc/lks.1 ${LKS_MANUAL_HTML}
    DEPENDS ${PROJECT_SOURCE_DIR}/doc/lks.1
    COMMENT "Rendering the manual as HTML"
    VERBATIM)
  add_custom_target(lks_manual_html ALL DEPENDS ${LKS_MANUAL_HTML})
else()
  # lks.exe builds without it; only the zip needs the manual.
  message(WARNING "mandoc not found (apt-get install mandoc): the manual "
                  "for the zip is not made, and cpack -G ZIP will fail")
endif()

# Everything side by side at the top of the folder, where a user who
# unpacks the zip looks; the LICENSE with an extension that Windows opens.
install(TARGETS lks RUNTIME DESTINATION .)
install(FILES README.md DESTINATION .)
install(FILES doc/usage.md doc/lease.md doc/network.md doc/windows.md
              doc/install.md
        DESTINATION doc)
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES ${LKS_MANUAL_HTML} DESTINATION .)

set(CPACK_PACKAGE_NAME lks)
set(CPACK_PACKAGE_VENDOR "the lks developers")
set(CPACK_PACKAGE_FILE_NAME lks-${PROJECT_VERSION}-win64)
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)
include(CPack)
