# Cross-compiling lks.exe for 64-bit Windows with MinGW-w64 (Debian package
# g++-mingw-w64-x86-64-posix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LKS_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LKS_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LKS_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LKS_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LKS_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A bare Windows machine has none of MinGW's DLLs (C++ runtime, libgcc,
# winpthread): link them all into the program.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Where a program built here can run on this machine.
include(${CMAKE_CURRENT_LIST_DIR}/wine.cmake)
if(LKS_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LKS_WINE})
endif()
