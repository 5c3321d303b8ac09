/*
 * Proves a runtime by running its php.exe once with its own php.ini and reading the one word it
 * prints.
 */
#include "installer/runtime/validate.h"

#include <string>
#include <vector>

#include "common/files/fs.h"
#include "common/base/path.h"
#include "common/process/process.h"
#include "common/base/text.h"

namespace qd::installer {

Status validateRuntime(std::string_view runtimeDir, std::chrono::milliseconds limit) {
  const std::string exe = joinPath(runtimeDir, "php.exe");
  // Asked first, so that a missing php.exe gives the plain status error and not a failed start.
  if (auto found = statPath(exe); !found) return std::unexpected(found.error());
  const std::vector<std::string> arguments{"-c", joinPath(runtimeDir, "php.ini"), "-r",
                                           std::string(kValidationExpression)};
  auto run = runCaptured(exe, arguments, limit);
  if (!run) return fail(format("PHP no inició: %s; ", run.error().text), run.error().code);
  const std::string_view output = trimSpace(run->output);
  // The exit code is judged before the text: an "OK" followed by a non-zero exit is still a
  // failure.
  if (!run->succeeded()) return fail(format("PHP no inició: %s; %s", failureText(*run), output));
  if (output != "OK") return fail(format("faltan extensiones de PHP: %s", output));
  return {};
}

}  // namespace qd::installer
