// The PHP runtime the application runs on: the active one when it still validates (or, when
// active-runtime.txt is lost, another one on the disk that does), else a copy of the older
// machine-wide installation's, else the official build, downloaded and verified.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/clock.h"
#include "common/desktop/desktop.h"
#include "common/net/download.h"
#include "common/base/error.h"
#include "common/base/progress_fn.h"
#include "common/files/security.h"
#include "installer/legacy_trust.h"

namespace qd::installer {

// Where the official PHP archive is fetched from, and the digest it must have.
struct PhpSource {
  // Tried in order; the next one only when the one before answered 404.
  std::vector<std::string> urls;
  std::string digest;
  std::chrono::milliseconds timeLimit = kDownloadTimeLimit;
};

// PHP 8.5.8, non-thread-safe, x64: its release address, then the address where the release
// server keeps it once a newer build supersedes it (the release address then answers 404).
PhpSource officialPhp();

// Downloads the archive from the first of the source's addresses that does not answer 404.
// The error is the last address's, or that of the first one that failed otherwise.
// `onProgress` hears each address's transfer as download() reports it.
Status downloadPhp(const PhpSource& source, std::string_view archive,
                   const ProgressFn& onProgress = {});

// The runtime directories below root\runtime that hold php.exe, the most recently prepared
// (its php.ini written) first: where a lost active-runtime.txt is made good, before anything
// is copied or downloaded.
std::vector<std::string> runtimesOnDisk(std::string_view root);

// Returns the directory of a runtime under `root` that starts with the extensions the
// application needs, rewriting its cacert.pem and php.ini. Only the download tier can fail:
// it shows an information box through `desktop` before it fetches anything, then the
// download's progress once it has run for a moment (timed by `clock`). The older layout's
// runtime is copied only when no other account can have changed it (its descriptors come
// from `descriptors`); otherwise `note` hears why it was passed over.
Result<std::string> ensureRuntime(std::string_view root, Desktop& desktop, const Clock& clock,
                                  const PhpSource& source = officialPhp(),
                                  const NoteFn& note = {},
                                  const DescriptorReader& descriptors = securityDescriptor);

}  // namespace qd::installer
