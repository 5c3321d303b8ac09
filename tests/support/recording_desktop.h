#pragma once

#include <string>
#include <vector>

#include "common/desktop.h"

namespace qd::test {

struct Box {
  std::string title;
  std::string text;
  unsigned style;
  bool operator==(const Box&) const = default;
};

struct ShellCall {
  std::string verb, file, parameters, directory;
  int showCommand;
  bool operator==(const ShellCall&) const = default;
};

struct ShellNotice {
  long event;
  unsigned flags;
  bool operator==(const ShellNotice&) const = default;
};

// Records every box, shell start and shell notification instead of showing, starting or
// announcing anything.
class RecordingDesktop final : public Desktop {
 public:
  void message(std::string_view title, std::string_view text, unsigned style) override {
    boxes.push_back({std::string(title), std::string(text), style});
  }
  Status shellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                      std::string_view directory, int showCommand) override {
    starts.push_back({std::string(verb), std::string(file), std::string(parameters),
                      std::string(directory), showCommand});
    return shellResult;
  }
  void shellChangeNotify(long event, unsigned flags) override { notices.push_back({event, flags}); }

  std::vector<Box> boxes;
  std::vector<ShellCall> starts;
  Status shellResult;  // what every shell start returns
  std::vector<ShellNotice> notices;
};

}  // namespace qd::test
