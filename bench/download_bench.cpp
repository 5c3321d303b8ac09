// Times one verified download inside the process, so that Wine's start-up can be told apart
// from the transfer: prints the milliseconds that download() took.
//   download_bench URL DESTINATION DIGEST
#include <chrono>
#include <cstdio>

#include "common/download.h"
#include "common/text.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_bench URL DESTINATION DIGEST\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  auto result = qd::download(qd::toUtf8(argv[1]), qd::toUtf8(argv[2]), qd::toUtf8(argv[3]));
  const auto took = std::chrono::steady_clock::now() - start;
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().text.c_str());
    return 1;
  }
  std::printf("%lld\n", static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  return 0;
}
