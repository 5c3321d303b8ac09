#include "launcher/open.h"

#include <string>
#include <vector>

#include "common/env.h"
#include "common/fs.h"
#include "common/path.h"
#include "common/process.h"
#include "common/text.h"

namespace qd::launcher {

std::string appAddress(std::uint16_t port, std::string_view key) {
  return format("http://127.0.0.1:%d/?clave=%s", port, key);
}

Status openApp(std::uint16_t port, std::string_view key, Desktop& desktop) {
  const std::string address = appAddress(port, key);
  for (const char* base : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const std::string folder = getEnv(base);  // taken as it is, without trimming
    if (folder.empty()) continue;
    const std::string edge = joinPath(folder, "Microsoft", "Edge", "Application", "msedge.exe");
    if (!exists(edge)) continue;
    const std::vector<std::string> arguments{"--app=" + address, "--start-maximized"};
    // A browser that cannot be started is no failure yet: the next way is tried.
    if (startDetached(edge, arguments, {})) return {};
  }
  return desktop.shellExecute("open", address, "", "", kShowNormal);
}

}  // namespace qd::launcher
