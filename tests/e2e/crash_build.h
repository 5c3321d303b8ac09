// What a program's crash build adds to the published program, read from its environment:
//   QD_CRASH_POINT  ends the program, as abruptly as a kill or a power cut would, at the first
//                   crash point of that name ("tree-written") or name, colon and the last
//                   element of what it concerns ("written:active-app.txt"), with status 86;
//   QD_CRASH_LIST   a file that receives, one a line, each crash point reached, in that form
//                   and then a tab and its whole subject;
//   QD_DISK_REPORT  a file that receives what the disk ledger (tests/support/disk_ledger.h)
//                   found over the whole run, watching the install root and the documents
//                   folder: one "fault<TAB>sentence" line each, and at a normal end one
//                   "unflushed<TAB>path" line per file written and never flushed;
//   QD_CRASH_NO_LAUNCH  when set, the program starts nothing through the shell (the installer's
//                   final start of the launcher), so that a run's end is the program's end.
// Built for the tests only, never into dist/.
#pragma once

#include <memory>

#include "common/desktop/desktop.h"

namespace qd::test {

// The real desktop, save that a question is answered Yes without a screen (as a user who goes
// ahead would) and, with QD_CRASH_NO_LAUNCH, nothing is started.
class CrashDesktop final : public Desktop {
 public:
  void message(std::string_view title, std::string_view text, unsigned style) override;
  bool ask(std::string_view title, std::string_view text) override;
  Status shellExecute(std::string_view verb, std::string_view file, std::string_view parameters,
                      std::string_view directory, int showCommand) override;
  void shellChangeNotify(long event, unsigned flags) override;
  void progress(std::string_view text, std::uint64_t done, std::uint64_t total) override;
  void closableProgress(std::string_view text) override { real_.closableProgress(text); }
  bool progressDismissed() override { return real_.progressDismissed(); }
  void endProgress() override;

 private:
  WindowsDesktop real_;
};

class DiskLedger;

class CrashBuild {
 public:
  CrashBuild();
  // The program's normal end: the listing and the ledger's report are written.
  ~CrashBuild();
  CrashBuild(const CrashBuild&) = delete;
  CrashBuild& operator=(const CrashBuild&) = delete;

 private:
  std::unique_ptr<DiskLedger> ledger_;
};

}  // namespace qd::test
