# Writes OUTPUT, a C++ source defining qd::embedded::FUNCTION() that returns the SHA-256 of
# INPUT as it is now. Run at build time by qd_embed_digest (cmake/Embed.cmake).
file(SHA256 "${INPUT}" digest)
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by cmake/embed_digest.cmake. Do not edit.
#include <string_view>
namespace qd::embedded {
std::string_view ${FUNCTION}() { return \"${digest}\"; }
}  // namespace qd::embedded
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
