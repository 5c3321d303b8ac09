/*
 * Fills a fixed php.ini template with paths and writes it into the runtime directory. The CA
 * bundle is taken from beside php.exe, while the error log and the sessions folder hang from the
 * install root, so runtimes under one root share them.
 */
#include "installer/runtime/php_ini.h"

#include <algorithm>
#include <string>

#include "common/files/fs.h"
#include "common/install/layout.h"
#include "common/base/path.h"
#include "common/base/text.h"

namespace qd::installer {
namespace {

// Paths go in with forward slashes, between the quotes, without escaping.
constexpr std::string_view kTemplate =
    "extension_dir=\"ext\"\r\n"
    "extension=curl\r\n"
    "extension=fileinfo\r\n"
    "extension=mbstring\r\n"
    "extension=openssl\r\n"
    "extension=pdo_sqlite\r\n"
    "extension=sqlite3\r\n"
    "extension=zip\r\n"
    "curl.cainfo=\"%s\"\r\n"
    "openssl.cafile=\"%s\"\r\n"
    "date.timezone=\"America/Mexico_City\"\r\n"
    "default_charset=\"UTF-8\"\r\n"
    "expose_php=Off\r\n"
    "display_errors=Off\r\n"
    "log_errors=On\r\n"
    "error_log=\"%s\"\r\n"
    "upload_max_filesize=30M\r\n"
    "post_max_size=35M\r\n"
    "max_execution_time=180\r\n"
    "memory_limit=256M\r\n"
    "session.save_path=\"%s\"\r\n"
    "session.cookie_httponly=1\r\n"
    "session.cookie_samesite=\"Strict\"\r\n"
    "allow_url_fopen=On\r\n";

std::string forwardSlashes(std::string path) {
  // Every backslash is replaced, so C:\QD\logs goes into the file as C:/QD/logs; the copy taken by
  // value leaves the caller's path as it was.
  std::ranges::replace(path, '\\', '/');
  return path;
}

}  // namespace

Status writePHPIni(std::string_view runtimeDir, std::string_view root) {
  const std::string caBundle = forwardSlashes(joinPath(runtimeDir, "cacert.pem"));
  const std::string errorLog = forwardSlashes(joinPath(root, "logs", "php-error.log"));
  // Keeps its backslashes for creating the folder; only the text put into php.ini is turned.
  const std::string sessionsDir = joinPath(root, "runtime", "sessions");
  (void)createDirectories(sessionsDir);  // best effort: php.ini is written either way
  // The arguments follow the order of the template's four %s: the bundle goes in twice, because
  // curl and openssl each have a setting of their own.
  const std::string ini =
      format(kTemplate, caBundle, caBundle, errorLog, forwardSlashes(sessionsDir));
  return writeAtomic(joinPath(runtimeDir, "php.ini"), ini);
}

}  // namespace qd::installer
