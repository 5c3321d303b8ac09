# Writes OUTPUT.S, which holds the bytes of INPUT, and OUTPUT.cpp, which defines FUNCTION
# (declared in HEADER) returning them with the size and SHA-256 they have now. Run by
# qd_embed_file (cmake/Embed.cmake).
file(SIZE "${INPUT}" size)
file(SHA256 "${INPUT}" sha256)
# A string for the assembler: backslashes and double quotes escaped.
string(REPLACE "\\" "\\\\" incbin "${INPUT}")
string(REPLACE "\"" "\\\"" incbin "${incbin}")
file(WRITE "${OUTPUT}.S.tmp" "// Generated from ${INPUT} by cmake/embed_file.cmake. Do not edit.
  .section .rdata,\"dr\"
  .p2align 4
  .globl qd_embed_${ID}_begin
qd_embed_${ID}_begin:
  .incbin \"${incbin}\"
  .globl qd_embed_${ID}_end
qd_embed_${ID}_end:
")
file(WRITE "${OUTPUT}.cpp.tmp" "// Generated from ${INPUT} by cmake/embed_file.cmake. Do not edit.
#include \"${HEADER}\"

extern \"C\" const char qd_embed_${ID}_begin[];
extern \"C\" const char qd_embed_${ID}_end[];

qd::EmbeddedFile ${FUNCTION}() {
  return {std::string_view(qd_embed_${ID}_begin, qd_embed_${ID}_end - qd_embed_${ID}_begin),
          ${size}u, \"${sha256}\"};
}
")
# Both are replaced together, so the build never pairs new bytes with an old record.
file(RENAME "${OUTPUT}.S.tmp" "${OUTPUT}.S")
file(RENAME "${OUTPUT}.cpp.tmp" "${OUTPUT}.cpp")
