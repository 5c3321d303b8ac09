#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/desktop/desktop.h"

namespace qd::test {

// A count that one thread adds to while another reads it; copied as its value.
struct SharedCount {
  std::atomic<int> value = 0;
  SharedCount() = default;
  SharedCount(const SharedCount& other) : value(other.value.load()) {}
  SharedCount& operator=(const SharedCount& other) {
    value = other.value.load();
    return *this;
  }
};

struct Box {
  std::string title;
  std::string text;
  unsigned style;
  bool operator==(const Box&) const = default;
};

struct ProgressCall {
  std::string text;
  std::uint64_t done, total;
  bool operator==(const ProgressCall&) const = default;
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

// Records every box, shell start, shell notification and progress report instead of showing,
// starting or announcing anything.
class RecordingDesktop final : public Desktop {
 public:
  void message(std::string_view title, std::string_view text, unsigned style) override {
    if (progressOpen) boxBesideProgress = true;
    boxes.push_back({std::string(title), std::string(text), style});
    if (onBox) onBox(boxes.back());
  }
  // Recorded among the boxes with the question's style; answered from `answers`, in order,
  // and No once they run out.
  bool ask(std::string_view title, std::string_view text) override {
    message(title, text, kBoxQuestion);
    if (answers.empty()) return false;
    const bool answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  }
  Status shellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                      std::string_view directory, int showCommand) override {
    starts.push_back({std::string(verb), std::string(file), std::string(parameters),
                      std::string(directory), showCommand});
    return shellResult;
  }
  void shellChangeNotify(long event, unsigned flags) override { notices.push_back({event, flags}); }
  void progress(std::string_view text, std::uint64_t done, std::uint64_t total) override {
    ++progressCalls.value;
    progressOpen = true;
    reports.push_back({std::string(text), done, total});
  }
  // Recorded among the reports; closed by the user once `closeAfterPolls` questions have been
  // asked of it (never when negative).
  void closableProgress(std::string_view text) override {
    progress(text, 0, 0);
    closable = true;
  }
  bool progressDismissed() override {
    if (!closable || closeAfterPolls < 0) return false;
    return closedPolls.value++ >= closeAfterPolls;
  }
  void endProgress() override {
    closable = false;
    if (progressOpen) ++progressClosed;
    progressOpen = false;
  }

  std::vector<Box> boxes;
  std::function<void(const Box&)> onBox;  // as each box is shown
  std::vector<bool> answers;  // what the questions are answered, first to last
  std::vector<ShellCall> starts;
  std::vector<ShellNotice> notices;
  Status shellResult;  // what every shell start returns
  std::vector<ProgressCall> reports;
  // Readable while the work runs on another thread (the vectors only once it has ended).
  SharedCount progressCalls;
  bool progressOpen = false;
  bool closable = false;       // the open window may be closed by the user
  int closeAfterPolls = -1;    // the user closes it after that many questions; never when negative
  SharedCount closedPolls;
  int progressClosed = 0;          // how many times an open progress window was closed
  bool boxBesideProgress = false;  // a box came while progress was still showing
};

}  // namespace qd::test
