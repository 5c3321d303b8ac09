// What flushing costs a deployment: installApp (the embedded application tree plus the carry
// of a storage folder of STORAGE_FILES invoices) timed from inside the process, alternately
// with writes left to the system's cache and written through to the disk, best of ROUNDS each.
// Usage: deploy_bench.exe WORKDIR [STORAGE_FILES [ROUNDS]]   (defaults: 2000, 3)
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "common/base/clock.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/base/text.h"
#include "installer/deploy.h"

namespace {

// A new second for every deployment, so that each gets a directory of its own.
class CountingClock final : public qd::Clock {
 public:
  qd::LocalTime now() const override {
    ++calls_;
    return {2026, 2, 14, 9, static_cast<int>(calls_ / 60 % 60), static_cast<int>(calls_ % 60)};
  }
  std::uint64_t ticksMs() const override { return GetTickCount64(); }

 private:
  mutable int calls_ = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "uso: deploy_bench CARPETA [ARCHIVOS [RONDAS]]\n");
    return 2;
  }
  const std::string root = qd::joinPath(qd::toUtf8(argv[1]), "QuilveraDo");
  const int files = argc > 2 ? _wtoi(argv[2]) : 2000;
  const int rounds = argc > 3 ? _wtoi(argv[3]) : 3;
  const std::string previous = qd::joinPath(root, "versions", "app-v1.26.5-20250101-000000");
  std::string invoice = "<?xml version=\"1.0\"?><cfdi:Comprobante Version=\"4.0\">";
  while (invoice.size() < 8000) invoice += "<cfdi:Concepto ClaveProdServ=\"01010101\" Importe=\"116.00\"/>";
  for (const char* file : {"router.php", "index.php", "health.php"}) {
    (void)qd::writeFile(qd::joinPath(previous, file), "<?php");
  }
  for (int i = 0; i < files; ++i) {
    const std::string folder = qd::joinPath(previous, "storage", "cfdi", std::to_string(i / 100));
    if (i % 100 == 0 && !qd::createDirectories(folder)) return 1;
    if (!qd::writeFile(qd::joinPath(folder, std::to_string(i) + ".xml"), invoice)) return 1;
  }

  CountingClock clock;
  double best[2] = {1e9, 1e9};
  for (int round = 0; round < rounds; ++round) {
    for (const bool durable : {false, true}) {
      if (!qd::writePointer(root, qd::kActiveAppFile, previous)) return 1;
      qd::setDurableWrites(durable);
      const auto start = std::chrono::steady_clock::now();
      auto installed = qd::installer::installApp(root, qd::previousApp(root), clock);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().text.c_str());
        return 1;
      }
      best[durable] = std::min(best[durable], took.count());
    }
  }
  std::printf("installApp, tree and %d storage files, best of %d:\n", files, rounds);
  std::printf("  without flushing: %.3f s\n  with flushing:    %.3f s\n  cost of flushing: %+.1f %%\n",
              best[0], best[1], 100.0 * (best[1] - best[0]) / best[0]);
  return 0;
}
