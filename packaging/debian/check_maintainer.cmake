# Read by cpack before it makes any package (CPACK_PROJECT_CONFIG_FILE):
# a Debian package names the maintainer who builds it, and never goes out
# under an empty or malformed one, nor under an address of the domains
# kept for examples: the README's, or the placeholder that earlier
# versions set and that build trees made then still hold in their cache.
if(CPACK_GENERATOR STREQUAL "DEB" AND
   (NOT CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<> ]+>$"
    OR CPACK_DEBIAN_PACKAGE_MAINTAINER MATCHES "[@.]example\\.(com|net|org)>$"))
  message(FATAL_ERROR
    "The Debian package needs a maintainer, \"Name <address>\": configure "
    "with -D LKS_PACKAGE_MAINTAINER=\"Name <address>\" (README.md, "
    "Installing).  Given: \"${CPACK_DEBIAN_PACKAGE_MAINTAINER}\"")
endif()
