// createBackup, timed from inside the process: bench/backup.sh runs it under Wine on a
// generated data set and compares it with Info-ZIP's zip.
// Usage: backup_bench.exe ROOT PROFILE    (ROOT holds data\, secure\ ...; PROFILE receives
// Documents\Quilvera Do\Respaldos). Prints the archive's path and the seconds it took.
#include <windows.h>

#include <chrono>
#include <cstdio>

#include "common/backup.h"
#include "common/clock.h"
#include "common/text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "uso: backup_bench RAIZ PERFIL\n");
    return 2;
  }
  SetEnvironmentVariableW(L"USERPROFILE", argv[2]);
  qd::SystemClock clock;
  const auto start = std::chrono::steady_clock::now();
  auto archive = qd::createBackup(qd::toUtf8(argv[1]), clock);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!archive) {
    std::fprintf(stderr, "%s\n", archive.error().text.c_str());
    return 1;
  }
  std::printf("%s\n%.3f\n", archive->c_str(), took.count());
  return 0;
}
