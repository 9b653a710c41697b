# The binary users get: lks linked fully statically against musl (Debian
# package musl-tools), which starts with a small fraction of glibc's
# start-up work and memory.
#
# Debian ships musl's C compiler wrapper but no musl C++ compiler.  The
# sources are compiled as C++ by the plain gcc driver with musl's specs
# file, which puts musl's headers in place of glibc's and links musl's
# start files and library.  gcc, unlike g++, links no libstdc++: lks needs
# none of the C++ runtime, and a later use of it then fails at link time
# instead of quietly pulling in code that was built against glibc.
set(LKS_MUSL_SPECS /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS ${LKS_MUSL_SPECS})
  message(FATAL_ERROR "${LKS_MUSL_SPECS} is missing: apt-get install musl-tools")
endif()

find_program(LKS_MUSL_GCC NAMES gcc REQUIRED)
set(CMAKE_CXX_COMPILER ${LKS_MUSL_GCC})
# The compile flags reach the link too, where the specs must come once.
set(CMAKE_CXX_FLAGS_INIT "-specs=${LKS_MUSL_SPECS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
