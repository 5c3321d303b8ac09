// Reads the resources of a built program, to check what Windows and Explorer will find in it.
#pragma once

#include <string>
#include <vector>

namespace qd::test {

struct IconImage {
  int width = 0;   // pixels; a 256-pixel image is stored as 0 and read back as 256
  int bitCount = 0;
  std::string bytes;
};

struct ExecutableResources {
  std::vector<std::string> types;  // "ICON", "GROUP_ICON", "MANIFEST", or the numeric id
  int iconGroups = 0;
  std::vector<IconImage> icons;    // in the order of the first icon group
  std::string manifest;            // resource 1 of type 24
};

ExecutableResources readResources(const std::string& exePath);

// The images of an .ico file, in file order.
std::vector<IconImage> readIcoFile(const std::string& icoPath);

// Runs a program with extra environment variables, waits for it (60 s at most) and
// returns its exit code, or -1 when it could not be run or did not end (it is then ended).
int runProgram(const std::string& exePath, const std::vector<std::pair<std::string, std::string>>& env);

}  // namespace qd::test
