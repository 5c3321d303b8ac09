# Compiles a file's bytes into a program.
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
