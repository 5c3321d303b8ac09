# Compiles files into a program: their bytes are assembled in with `.incbin`, so the build
# reads them as they are (any size, any byte) and they live in a read-only section.
#
# One file:
#
#   qd_embed_file(<target> FUNCTION <qualified name> HEADER <header> FILE <path> [DEPENDS <targets>...])
#
# adds to <target> generated sources that define the function, declared in <header> as
# `qd::EmbeddedFile <name>();` (common/embedded.h), returning the file's bytes together with the
# size and SHA-256 recorded at build time, so the program can prove that the bytes it carries
# are whole. The bytes are taken with the assembler's .incbin; the sources are generated again
# (and rebuilt) whenever the file changes. DEPENDS names targets that produce the file.
enable_language(ASM)
set(QD_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(qd_embed_file target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FUNCTION;HEADER;FILE" "DEPENDS")
  string(REGEX REPLACE "[^A-Za-z0-9]+" "_" id "${arg_FUNCTION}")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/embedded/${id}")
  add_custom_command(
    OUTPUT "${base}.S" "${base}.cpp"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${arg_FILE}" "-DOUTPUT=${base}" "-DID=${id}"
            "-DFUNCTION=${arg_FUNCTION}" "-DHEADER=${arg_HEADER}" -P "${QD_EMBED_SCRIPT}"
    DEPENDS "${arg_FILE}" "${QD_EMBED_SCRIPT}" ${arg_DEPENDS}
    COMMENT "Embedding ${arg_FILE}"
    VERBATIM)
  # The assembler reads the file itself: a changed file means a new object.
  set_source_files_properties("${base}.S" PROPERTIES OBJECT_DEPENDS "${arg_FILE}")
  target_sources(${target} PRIVATE "${base}.S" "${base}.cpp")
endfunction()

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

# qd_embed_tree(<target> <function> <directory>): adds to <target> the C++ function
# `std::span<const TreeFile> <function>()` in namespace qd::embedded (installer/embedded.h):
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
const TreeFile kFiles[] = {
${table}};
}  // namespace
std::span<const TreeFile> ${function}() { return kFiles; }
}  // namespace qd::embedded
")
  set_source_files_properties("${dir}/${function}.s" PROPERTIES LANGUAGE ASM OBJECT_DEPENDS "${files}")
  target_sources(${target} PRIVATE "${dir}/${function}.s" "${dir}/${function}.cpp")
endfunction()
