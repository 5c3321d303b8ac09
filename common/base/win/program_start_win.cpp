#include "common/base/win/program_start.h"

#include <windows.h>

namespace qd {

void beginProgram() {
  // Nothing to report if it fails: there is no window yet, and the DLLs the programs load
  // themselves name the system directory anyway (system_library.h).
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

}  // namespace qd
