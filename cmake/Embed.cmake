# Compiles a file's bytes into a program.
#
#   qd_embed_file(<target> FUNCTION <qualified name> HEADER <header> FILE <path> [DEPENDS <targets>...])
#
# adds to <target> a generated source that defines the function, declared in <header> as
# `qd::EmbeddedFile <name>();` (common/embedded.h), returning the file's bytes together with the
# size and SHA-256 recorded at build time, so the program can prove that the bytes it carries
# are whole. The bytes are taken with the assembler's .incbin; the source is generated again
# (and recompiled) whenever the file changes. DEPENDS names targets that produce the file.
set(QD_EMBED_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake")

function(qd_embed_file target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FUNCTION;HEADER;FILE" "DEPENDS")
  string(REGEX REPLACE "[^A-Za-z0-9]+" "_" id "${arg_FUNCTION}")
  set(source "${CMAKE_CURRENT_BINARY_DIR}/embedded/${id}.cpp")
  add_custom_command(
    OUTPUT "${source}"
    COMMAND "${CMAKE_COMMAND}" "-DINPUT=${arg_FILE}" "-DOUTPUT=${source}" "-DID=${id}"
            "-DFUNCTION=${arg_FUNCTION}" "-DHEADER=${arg_HEADER}" -P "${QD_EMBED_SCRIPT}"
    DEPENDS "${arg_FILE}" "${QD_EMBED_SCRIPT}" ${arg_DEPENDS}
    COMMENT "Embedding ${arg_FILE}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
endfunction()
