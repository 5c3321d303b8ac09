#include "tests/support/php_standin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include "common/path.h"
#include "common/text.h"
#include "tests/stubs/standin_text.h"
#include "tests/support/scratch.h"

namespace qd::test {

void installPhpStandin(std::string_view dir) {
  makeDirectory(dir);
  const std::string target = joinPath(dir, "php.exe");
  ASSERT_TRUE(CopyFileW(toWide(QD_PHP_STANDIN_EXE).c_str(), toWide(target).c_str(), FALSE))
      << "could not copy the stand-in to " << target << ": " << GetLastError();
}

void setPhpRunScript(std::string_view dir, std::string_view script) {
  writeText(joinPath(dir, "php-standin-run.txt"), script);
}

void setPhpServerScript(std::string_view dir, std::string_view script) {
  writeText(joinPath(dir, "php-standin-server.txt"), script);
}

std::string PhpStandinRun::env(std::string_view name) const {
  for (const std::string& entry : environment) {
    const size_t equals = entry.find('=', 1);
    if (equals != std::string::npos && equalFold(entry.substr(0, equals), name)) {
      return entry.substr(equals + 1);
    }
  }
  return "<unset>";
}

std::vector<PhpStandinRun> readPhpStandinRuns(std::string_view dir) {
  std::vector<PhpStandinRun> runs;
  const std::string text = readText(joinPath(dir, "php-standin-record.txt"));
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line == "run") {
      runs.emplace_back();
      continue;
    }
    const size_t equals = line.find('=');
    if (runs.empty() || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value = unescapeValue(line.substr(equals + 1));
    PhpStandinRun& run = runs.back();
    if (key == "pid") run.pid = std::stoul(value);
    else if (key == "commandLine") run.commandLine = value;
    else if (key == "argv") run.argv.push_back(value);
    else if (key == "crtArgv") run.crtArgv.push_back(value);
    else if (key == "cwd") run.workingDirectory = value;
    else if (key == "showWindow") run.showWindow = value;
    else if (key == "stdin") run.standardInput = value;
    else if (key == "console") run.console = value;
    else if (key == "probe") run.probe = value;
    else if (key == "env") run.environment.push_back(value);
  }
  return runs;
}

}  // namespace qd::test
