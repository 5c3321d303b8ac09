#include "common/process/process.h"

#include <cstdio>

#include "common/base/text.h"

namespace qd {

std::string_view environmentName(std::string_view entry) {
  return entry.substr(0, entry.find('=', 1));
}

std::string quoteArgument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  // Backslashes are literal except in a run that ends at a double quote, including the
  // closing one: such a run is doubled, and a quote inside the argument gets one more.
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(2 * backslashes + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string commandLine(std::string_view program, std::span<const std::string> arguments) {
  // The program name is read up to the next blank, or between quotes without any escapes,
  // and a Windows file name cannot hold a double quote: plain quotes are all it needs.
  const bool quoted = program.empty() || program.find_first_of(" \t") != std::string_view::npos;
  std::string line;
  if (quoted) line += '"';
  line += program;
  if (quoted) line += '"';
  for (const std::string& argument : arguments) {
    line += ' ';
    line += quoteArgument(argument);
  }
  return line;
}

std::vector<std::string> withOverrides(std::span<const std::string> inherited,
                                       std::span<const EnvVar> overrides) {
  std::vector<std::string> entries;
  for (const std::string& entry : inherited) {
    bool replaced = false;
    for (const EnvVar& override : overrides) {
      replaced = replaced || equalFold(environmentName(entry), override.name);
    }
    if (!replaced) entries.push_back(entry);
  }
  for (const EnvVar& override : overrides) entries.push_back(override.name + "=" + override.value);
  return entries;
}

std::string exitStatusText(std::uint32_t exitCode) {
  if (exitCode < 0xC0000000u) return format("terminó con el código %d", exitCode);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(exitCode));
  return format("terminó con el código %s", std::string_view(hex));
}

std::string failureText(const Captured& run) {
  if (!run.outlived) return exitStatusText(run.exitCode);
  const auto seconds = (run.outlived->count() + 999) / 1000;
  return format("no terminó en %d s y se detuvo", static_cast<long long>(seconds));
}

}  // namespace qd
