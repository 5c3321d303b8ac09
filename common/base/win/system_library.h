// DLLs beyond the few that Windows always takes from its own directory are loaded by name
// when first needed, from the system directory only: a DLL planted beside the program (say,
// in a Downloads folder) is never picked up in their place.
#pragma once

#include <windows.h>

namespace qd {

// Null when the library cannot be loaded.
inline HMODULE loadSystemLibrary(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The procedure `name` of `module` as a typed pointer; null when either is missing.
template <class Proc>
Proc* lookup(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Proc*>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace qd
