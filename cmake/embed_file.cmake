# Writes OUTPUT, a C++ source defining FUNCTION (declared in HEADER) that returns the bytes of
# INPUT with the size and SHA-256 they have now. Run by qd_embed_file (cmake/Embed.cmake).
file(SIZE "${INPUT}" size)
file(SHA256 "${INPUT}" sha256)
# A string for the assembler: backslashes and double quotes escaped.
string(REPLACE "\\" "\\\\" incbin "${INPUT}")
string(REPLACE "\"" "\\\"" incbin "${incbin}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT} by cmake/embed_file.cmake. Do not edit.
#include \"${HEADER}\"

asm(R\"qd_embed(
  .pushsection .rdata,\"dr\"
  .p2align 4
  .globl qd_embed_${ID}_begin
qd_embed_${ID}_begin:
  .incbin \"${incbin}\"
  .globl qd_embed_${ID}_end
qd_embed_${ID}_end:
  .popsection
)qd_embed\");

extern \"C\" const char qd_embed_${ID}_begin[];
extern \"C\" const char qd_embed_${ID}_end[];

qd::EmbeddedFile ${FUNCTION}() {
  return {std::string_view(qd_embed_${ID}_begin, qd_embed_${ID}_end - qd_embed_${ID}_begin),
          ${size}u, \"${sha256}\"};
}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
