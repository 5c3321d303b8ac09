/*
 * Turns ShellExecuteW's return value into a Status: 33 succeeds, 32 fails with its number.
 */
#include "common/desktop/desktop.h"

#include "common/base/text.h"

namespace qd {

Status shellExecuteResult(std::uintptr_t returned) {
  if (returned > 32) return {};
  return fail(format("ShellExecuteW devolvió %d", static_cast<unsigned long long>(returned)));
}

}  // namespace qd
