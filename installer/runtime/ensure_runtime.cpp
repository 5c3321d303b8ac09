#include "installer/runtime/ensure_runtime.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "common/files/copy.h"
#include "common/files/crash_point.h"
#include "common/base/env.h"
#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/desktop/progress.h"
#include "common/base/text.h"
#include "common/base/version.h"
#include "installer/embedded.h"
#include "installer/progress_texts.h"
#include "installer/runtime/extract.h"
#include "installer/runtime/php_ini.h"
#include "installer/runtime/validate.h"

namespace qd::installer {
namespace {

const std::string kVersionText(kVersion);

// Writes the CA bundle that PHP's curl and openssl read (php.ini points at it). Replaced
// whole: the active runtime's bundle is rewritten on every run, and one cut short in place
// would leave the application's HTTPS calls failing on a truncated bundle that nothing checks.
Status writeCaBundle(std::string_view dir) {
  return writeAtomic(joinPath(dir, "cacert.pem"), embedded::caBundle());
}

// For a runtime found on disk: whatever fails here shows up when it is validated.
void prepareFound(std::string_view dir, std::string_view root) {
  (void)writeCaBundle(dir);
  (void)writePHPIni(dir, root);
}

bool reusable(std::string_view dir, std::string_view root) {
  if (!exists(joinPath(dir, "php.exe"))) return false;
  prepareFound(dir, root);
  return validateRuntime(dir).has_value();
}

// When was this runtime last made ready: every run rewrites the active runtime's php.ini.
std::uint64_t lastPrepared(std::string_view dir) {
  if (auto ini = statPath(joinPath(dir, "php.ini"))) return ini->modified;
  if (auto exe = statPath(joinPath(dir, "php.exe"))) return exe->modified;
  return 0;
}

}  // namespace

std::vector<std::string> runtimesOnDisk(std::string_view root) {
  const std::string runtimes = joinPath(root, "runtime");
  std::vector<std::pair<std::uint64_t, std::string>> found;
  for (const std::string& name : matchingDirectories(runtimes, "*").value_or(std::vector<std::string>{})) {
    const std::string dir = joinPath(runtimes, name);
    if (exists(joinPath(dir, "php.exe"))) found.emplace_back(lastPrepared(dir), dir);
  }
  std::ranges::sort(found, std::greater<>());
  std::vector<std::string> dirs;
  for (auto& [prepared, dir] : found) dirs.push_back(std::move(dir));
  return dirs;
}

namespace {

std::optional<std::string> reuseActive(std::string_view root) {
  std::string dir = activeRuntime(root);
  if (reusable(dir, root)) return dir;
  if (!pointerLost(root, kActiveRuntimeFile)) return std::nullopt;
  // A lost pointer does not lose the runtime it named: one that is on the disk and still
  // works is taken, and named again, before anything is copied or downloaded.
  for (const std::string& found : runtimesOnDisk(root)) {
    if (found == dir || !reusable(found, root)) continue;
    (void)writePointer(root, kActiveRuntimeFile, found);
    return found;
  }
  return std::nullopt;
}

// Nothing from the older layout runs unless only the user and the system can have put it
// there.
bool legacyTrusted(std::string_view legacy, const NoteFn& note, const DescriptorReader& read) {
  auto user = currentUserSid();
  const std::optional<std::string> distrust =
      user ? legacyRuntimeDistrust(kLegacyRoot, legacy, *user, read) : user.error().text;
  if (distrust && note) note("Runtime heredado omitido: " + *distrust);
  return !distrust;
}

std::optional<std::string> migrateLegacy(std::string_view root, const NoteFn& note,
                                         const DescriptorReader& read) {
  const std::string legacy = joinPath(kLegacyRoot, "runtime", "php");
  if (!exists(joinPath(legacy, "php.exe"))) return std::nullopt;
  if (!legacyTrusted(legacy, note, read)) return std::nullopt;
  std::string migrated = joinPath(root, "runtime", "php-v" + kVersionText + "-migrado");
  if (exists(migrated)) {
    (void)removeTree(migrated);
    crashPoint("runtime-cleared", migrated);
  }
  if (!copyTree(legacy, migrated, true)) return std::nullopt;
  crashPoint("runtime-copied", migrated);
  prepareFound(migrated, root);
  if (!validateRuntime(migrated)) return std::nullopt;
  (void)writePointer(root, kActiveRuntimeFile, migrated);
  return migrated;
}

Result<std::string> downloadFresh(std::string_view root, Desktop& desktop, const Clock& clock,
                                  const PhpSource& source) {
  std::string fresh = joinPath(root, "runtime", "php-v" + kVersionText);
  if (exists(fresh)) {
    (void)removeTree(fresh);
    crashPoint("runtime-cleared", fresh);
  }
  if (auto made = createDirectories(fresh); !made) return std::unexpected(made.error());
  const std::string archive = joinPath(userTempDir(), "QuilveraDo-php-" + kVersionText + ".zip");

  // The progress window says what is downloaded; no box: the run holds the launch lock here,
  // and a launch waiting for it must never wait for a click.
  {
    ProgressReport report(desktop, clock, downloadProgressText);  // gone before any box
    if (auto fetched = downloadPhp(source, archive, report.callback()); !fetched) {
      return fail("descargar PHP oficial: " + fetched.error().text, fetched.error().code);
    }
  }
  // The archive is unpacked from the bytes whose digest is checked again as it is opened:
  // the file in the temporary folder could have been changed since the download.
  const ZipChecks checks{.sha256 = source.digest, .maxUnpackedSize = kMaxRuntimeUnpackedSize};
  if (auto extracted = extractZip(archive, fresh, checks); !extracted) {
    return std::unexpected(extracted.error());
  }
  crashPoint("runtime-extracted", fresh);
  if (removeEntry(archive)) crashPoint("php-archive-removed", archive);

  if (auto written = writeCaBundle(fresh); !written) return std::unexpected(written.error());
  if (auto written = writePHPIni(fresh, root); !written) return std::unexpected(written.error());
  if (auto valid = validateRuntime(fresh); !valid) {
    return fail(format("motor PHP: %s. Instale Microsoft Visual C++ 2015-2022 x64 mediante "
                       "Windows Update y ejecute de nuevo el instalador",
                       valid.error().text),
                valid.error().code);
  }
  if (auto pointed = writePointer(root, kActiveRuntimeFile, fresh); !pointed) {
    return std::unexpected(pointed.error());
  }
  return fresh;
}

}  // namespace

PhpSource officialPhp() {
  const std::string releases = "https://downloads.php.net/~windows/releases/";
  const std::string archive = "php-8.5.8-nts-Win32-vs17-x64.zip";
  return {{releases + archive, releases + "archives/" + archive},
          "63a3f6493f37c9ff3e288ec16621222a6cda5167dd1abffec0019e7f18c8e7e9"};
}

Status downloadPhp(const PhpSource& source, std::string_view archive,
                   const ProgressFn& onProgress) {
  Status result = fail("no hay dirección de descarga de PHP");
  for (const std::string& url : source.urls) {
    result = download(url, archive, source.digest, source.timeLimit, onProgress);
    if (result || result.error().text != httpStatusText(404)) break;
  }
  return result;
}

Result<std::string> ensureRuntime(std::string_view root, Desktop& desktop, const Clock& clock,
                                  const PhpSource& source, const NoteFn& note,
                                  const DescriptorReader& descriptors) {
  // The first two tiers never fail the run: anything that goes wrong there silently sends
  // it on to the next tier.
  if (auto active = reuseActive(root)) return *active;
  if (auto migrated = migrateLegacy(root, note, descriptors)) return *migrated;
  return downloadFresh(root, desktop, clock, source);
}

}  // namespace qd::installer
