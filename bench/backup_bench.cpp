// createBackup, timed from inside the process: bench/backup.sh runs it under Wine on a
// generated data set and compares it with Info-ZIP's zip.
// Usage: backup_bench.exe ROOT PROFILE    (ROOT holds data\, secure\ ...; PROFILE receives
// Documents\Quilvera Do\Respaldos). Prints the archive's path and the seconds it took, then
// the seconds of a first run without flushing (its archive removed): the cost of flushing.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "common/backup.h"
#include "common/clock.h"
#include "common/fs.h"
#include "common/text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: backup_bench RAIZ PERFIL\n");
    return 2;
  }
  SetEnvironmentVariableW(L"USERPROFILE", argv[2]);
  qd::SystemClock clock;
  double took[2] = {};
  std::string archive;
  for (const bool durable : {false, true}) {
    qd::setDurableWrites(durable);
    const auto start = std::chrono::steady_clock::now();
    auto made = qd::createBackup(qd::toUtf8(argv[1]), clock);
    took[durable] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!made) {
      std::fprintf(stderr, "%s\n", made.error().text.c_str());
      return 1;
    }
    if (!durable) (void)qd::removeEntry(*made);
    archive = *made;
  }
  std::printf("%s\n%.3f\n%.3f\n", archive.c_str(), took[1], took[0]);
  return 0;
}
