// What every program of ours does before anything else.
#pragma once

namespace qd {

// Makes DLLs load from the system directory only, also those that Windows' own DLLs load on
// demand, which by default are looked for first in the program's own folder: for the
// installer, the Downloads folder, where anything may lie beside it. Call it first thing in
// the program's entry, before any other DLL can be loaded.
void beginProgram();

}  // namespace qd
