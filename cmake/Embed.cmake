# Compiling files into a program: each file's bytes are assembled in with `.incbin`, so the
# build reads them as they are (any size, any byte) and they live in a read-only section.

# The string literal of `text` for both the assembler and C++: backslashes and quotes escaped.
function(_qd_quoted out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Writes the generated file only when its content changes, so that nothing is rebuilt needlessly.
function(_qd_write_generated path content)
  file(WRITE "${path}.tmp" "${content}")
  file(COPY_FILE "${path}.tmp" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.tmp")
endfunction()

# Lines of assembly that place `file` between the symbols `symbol` and `symbol`_end.
function(_qd_incbin out symbol file)
  _qd_quoted(quoted "${file}")
  set(${out} "  .globl ${symbol}\n  .globl ${symbol}_end\n  .balign 16\n${symbol}:\n  .incbin ${quoted}\n${symbol}_end:\n  .byte 0\n" PARENT_SCOPE)
endfunction()

# qd_embed_file(<target> <function> <file>): adds to <target> the C++ function
# `std::string_view <function>()` in namespace qd::embedded, returning the file's bytes.
# The program is rebuilt when the file changes.
function(qd_embed_file target function file)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  _qd_incbin(asm "qd_embedded_${function}" "${file}")
  _qd_write_generated("${dir}/${function}.s" "  .section .rdata,\"dr\"\n${asm}")
  _qd_write_generated("${dir}/${function}.cpp"
"#include <string_view>
extern \"C\" const char qd_embedded_${function}[], qd_embedded_${function}_end[];
namespace qd::embedded {
std::string_view ${function}() {
  return {qd_embedded_${function}, static_cast<std::size_t>(qd_embedded_${function}_end - qd_embedded_${function})};
}
}  // namespace qd::embedded
")
  set_source_files_properties("${dir}/${function}.s" PROPERTIES LANGUAGE ASM OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${dir}/${function}.s" "${dir}/${function}.cpp")
endfunction()

# qd_embed_tree(<target> <function> <directory>): adds to <target> the C++ function
# `std::span<const EmbeddedFile> <function>()` in namespace qd::embedded (installer/embedded.h):
# every file below <directory>, dot files included, named by its path relative to the
# directory's parent with forward slashes ("app/assets/app.css"). Adding or removing a file
# re-runs the listing at the next build; changing one rebuilds the program.
function(qd_embed_tree target function directory)
  get_filename_component(parent "${directory}" DIRECTORY)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${directory}/*")
  list(SORT files)
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/embedded")
  set(asm "  .section .rdata,\"dr\"\n")
  set(declarations "")
  set(table "")
  set(index 0)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH name "${parent}" "${file}")
    set(symbol "qd_embedded_${function}_${index}")
    _qd_incbin(lines "${symbol}" "${file}")
    string(APPEND asm "${lines}")
    _qd_quoted(quoted "${name}")
    string(APPEND declarations "extern \"C\" const char ${symbol}[], ${symbol}_end[];\n")
    string(APPEND table "    {${quoted}, {${symbol}, static_cast<std::size_t>(${symbol}_end - ${symbol})}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  _qd_write_generated("${dir}/${function}.s" "${asm}")
  _qd_write_generated("${dir}/${function}.cpp"
"#include \"installer/embedded.h\"
${declarations}
namespace qd::embedded {
namespace {
const EmbeddedFile kFiles[] = {
${table}};
}  // namespace
std::span<const EmbeddedFile> ${function}() { return kFiles; }
}  // namespace qd::embedded
")
  set_source_files_properties("${dir}/${function}.s" PROPERTIES LANGUAGE ASM OBJECT_DEPENDS "${files}")
  target_sources(${target} PRIVATE "${dir}/${function}.s" "${dir}/${function}.cpp")
endfunction()

# qd_embed_digest(<target> <function> <file> [DEPENDS <targets>...]): adds to <target> the C++
# function `std::string_view <function>()` in namespace qd::embedded, returning the SHA-256 of
# <file> as the build found it (64 lower-case hexadecimal digits), so that the program can
# prove the bytes it carries through qd_embed_file whole. For files the build itself makes:
# the digest is taken at build time, after the targets named by DEPENDS.
set(QD_EMBED_DIGEST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_digest.cmake")
function(qd_embed_digest target function file)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEPENDS")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/embedded/${function}.cpp")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${file}" "-DOUTPUT=${source}" "-DFUNCTION=${function}"
            -P "${QD_EMBED_DIGEST_SCRIPT}"
    DEPENDS "${file}" "${QD_EMBED_DIGEST_SCRIPT}" ${arg_DEPENDS}
    COMMENT "Recording the SHA-256 of ${file}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
endfunction()

# qd_embed_program(<target> <function> <program target> <file>): adds to <target> the bytes of
# the program that <program target> builds into <file>, as `<function>()`, and the SHA-256 the
# build recorded of them, as `<function>Sha256()`; the program is built (and signed) first.
function(qd_embed_program target function program file)
  add_dependencies(${target} ${program})
  qd_embed_file(${target} ${function} "${file}")
  qd_embed_digest(${target} ${function}Sha256 "${file}" DEPENDS ${program})
endfunction()
