# Run by cpack on the package's staged tree, after `cmake --install` has
# filled it and before it is packed (CPACK_PRE_BUILD_SCRIPTS): what Debian
# wants of a package beyond the plain install.
#   - the man page compressed with gzip -9n (the build made lks.1.gz);
#   - the copyright file, and the changelog compressed, in the doc folder;
#   - the zsh completion where Debian's zsh looks for a package's;
#   - strip's leftovers that dh_strip would remove (.comment, .note);
#   - for a static binary, lintian's override that says it is meant so.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(here "${CPACK_LKS_SOURCE_DIR}/packaging/debian")
set(doc "${root}/${CPACK_LKS_DOCDIR}")
set(program "${root}/${CPACK_LKS_BINDIR}/lks")
if(NOT CPACK_LKS_GZIP)
  message(FATAL_ERROR "gzip was not found when the build was configured")
endif()

# put <file> <directory> [<name>]: a copy, readable by all, as Debian wants.
function(put file directory)
  set(name ${ARGN})
  if(NOT name)
    get_filename_component(name "${file}" NAME)
  endif()
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} is missing: build the project before cpack")
  endif()
  file(MAKE_DIRECTORY "${directory}")
  file(COPY_FILE "${file}" "${directory}/${name}")
  file(CHMOD "${directory}/${name}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endfunction()

file(REMOVE "${root}/${CPACK_LKS_MANDIR}/man1/lks.1")
put("${CPACK_LKS_MAN_PAGE_GZ}" "${root}/${CPACK_LKS_MANDIR}/man1")

# Debian's zsh searches vendor-completions for the packages' functions;
# the site-functions of the plain install it searches only under
# /usr/local.
set(zsh "${root}/${CPACK_LKS_DATADIR}/zsh")
put("${zsh}/site-functions/_lks" "${zsh}/vendor-completions")
file(REMOVE_RECURSE "${zsh}/site-functions")

put("${here}/copyright" "${doc}")
# The changelog bears the name of whoever builds the package.
set(LKS_MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")
configure_file("${here}/changelog.in" "${doc}/changelog" @ONLY)
execute_process(COMMAND "${CPACK_LKS_GZIP}" -9nf "${doc}/changelog"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "gzip could not compress the changelog")
endif()
file(CHMOD "${doc}/changelog.gz"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

execute_process(COMMAND "${CPACK_LKS_STRIP}" --remove-section=.comment
                        --remove-section=.note "${program}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${CPACK_LKS_STRIP} could not strip ${program}")
endif()

# A dynamic binary names its loader in an INTERP program header.
execute_process(COMMAND "${CPACK_LKS_READELF}" -l "${program}"
                OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${CPACK_LKS_READELF} could not read ${program}")
endif()
if(NOT headers MATCHES "INTERP")
  put("${here}/lintian-overrides" "${root}/share/lintian/overrides" lks)
endif()
