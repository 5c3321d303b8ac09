/*
 * Holds one process-wide hook; crashPoint calls it, or does nothing when it is null.
 */
#include "common/files/crash_point.h"

namespace qd {
namespace {

CrashHook installed = nullptr;

}  // namespace

void setCrashHook(CrashHook hook) { installed = hook; }

void crashPoint(std::string_view point, std::string_view subject) {
  if (installed != nullptr) installed(point, subject);
}

}  // namespace qd
