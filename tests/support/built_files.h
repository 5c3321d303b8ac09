// Where a test finds what the build made (the programs, the stand-ins, the application tree):
// at the build's own paths, or, when the Windows test kit runs it (its runner sets QD_KIT_DIR
// to the kit's folder), at the same files' places inside the kit.
#pragma once

#include <string>

namespace qd::test {

// The kit's folder, or empty when the test runs from the build.
std::string kitDir();

// `built` as the build knows it, or `inKit` (relative to the kit's folder) inside the kit.
// The text lives as long as the program.
const char* builtFile(const char* built, const char* inKit);

}  // namespace qd::test
