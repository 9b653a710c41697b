// Kernel handles through the seam's int, for the Windows platform files.
// Windows build only.
#pragma once

#include <stdint.h>
#include <windows.h>

// Kernel handles carry only 32 significant bits (Windows keeps them so for
// 32-bit processes to share them), so one travels through the seam's int
// and comes back sign-extended unchanged.
inline int handle_to_int(HANDLE handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

inline HANDLE int_to_handle(int handle) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}
