#include "installer/runtime/ca_bundle.h"

// The build names the file in QD_CA_BUNDLE_FILE; the assembler copies its bytes in unchanged.
__asm__(
    ".section .rdata,\"dr\"\n"
    "qd_ca_bundle_begin:\n"
    ".incbin \"" QD_CA_BUNDLE_FILE "\"\n"
    "qd_ca_bundle_end:\n"
    ".text\n");

extern "C" const char qd_ca_bundle_begin[];
extern "C" const char qd_ca_bundle_end[];

namespace qd::installer {

std::string_view caBundle() {
  return {qd_ca_bundle_begin, static_cast<size_t>(qd_ca_bundle_end - qd_ca_bundle_begin)};
}

}  // namespace qd::installer
