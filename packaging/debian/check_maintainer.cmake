# Read by cpack before it makes any package (CPACK_PROJECT_CONFIG_FILE):
# a Debian package names the maintainer who builds it, and never goes out
# under an empty or malformed one, nor under an address of the domains
# kept for examples (RFC 2606: example.com, .net and .org, and the whole
# of .example): the README's, or the placeholder that earlier
# versions set and that build trees made then still hold in their cache.
# Each refusal says why, and shows a form that works.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(lks_works_form
      "-D LKS_PACKAGE_MAINTAINER=\"$(git config user.name) <$(git config user.email)>\"")
  if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<> ]+>$")
    message(FATAL_ERROR
      "The Debian package needs a maintainer, \"Name <address>\": configure "
      "with ${lks_works_form}, or your own name and address in that form "
      "(README.md, Installing).  Given: "
      "\"${CPACK_DEBIAN_PACKAGE_MAINTAINER}\"")
  endif()
  # Domains are read in any letter case.
  string(TOLOWER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}" lks_maintainer_lowered)
  if(lks_maintainer_lowered MATCHES "([@.]example\\.(com|net|org)|[@.]example)>$")
    message(FATAL_ERROR
      "The Debian package needs a real maintainer: addresses at example.com, "
      "example.net, example.org and under .example are kept for examples "
      "and refused.  "
      "Configure with ${lks_works_form}, or your own name and address in "
      "that form, to set LKS_PACKAGE_MAINTAINER.  Given: "
      "\"${CPACK_DEBIAN_PACKAGE_MAINTAINER}\"")
  endif()
endif()
