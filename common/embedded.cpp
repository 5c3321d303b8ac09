/*
 * Compares the size first, so a wrong length costs no hashing; a hashing error also gives false.
 */
#include "common/embedded.h"

#include "common/sha256.h"

namespace qd {

bool isWhole(const EmbeddedFile& file) {
  if (file.bytes.size() != file.recordedSize) return false;
  auto hash = Sha256::create();
  if (!hash || !hash->add(file.bytes)) return false;
  auto digest = hash->finishHex();
  return digest && *digest == file.recordedSha256;
}

}  // namespace qd
