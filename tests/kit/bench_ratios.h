// The kit's benchmarks, after its tests: the launcher's own figures (launcher_bench), our ZIP
// extraction and packing against Windows' own tar.exe on a generated tree as ratio lines, then
// the system's figures (system_figures.h).
#pragma once

#include <string>

namespace qd::kit {

void printBenchRatios(const std::string& kit);

}  // namespace qd::kit
