# Writes DIST/SHA256SUMS, the digests of every other file in DIST, in the form that
# `sha256sum -c SHA256SUMS` checks. Run by the `dist` target after both programs are built.
file(GLOB names LIST_DIRECTORIES false RELATIVE "${DIST}" "${DIST}/*")
list(REMOVE_ITEM names SHA256SUMS)
# The Windows test kit is built beside the programs but never published with them.
list(FILTER names EXCLUDE REGEX "^QuilveraDo-Pruebas-.*\\.zip$")
list(SORT names)
set(sums "")
foreach(name IN LISTS names)
  file(SHA256 "${DIST}/${name}" digest)
  string(APPEND sums "${digest}  ${name}\n")
endforeach()
file(WRITE "${DIST}/SHA256SUMS" "${sums}")
