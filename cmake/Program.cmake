# A windowless Windows program of ours: GUI subsystem, statically linked, stripped, with its
# manifest and the product icon as its only resources, placed in dist/ under `output_name` and
# signed there when the builder provides a certificate (cmake/Signing.cmake).
function(qd_add_program target output_name manifest)
  set(QD_RC_MANIFEST "${manifest}")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/program.rc.in" "${rc}" @ONLY)
  set_source_files_properties("${rc}" PROPERTIES OBJECT_DEPENDS "${manifest};${QD_ICON}")
  add_executable(${target} WIN32 ${ARGN} "${rc}")
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${output_name}"
    RUNTIME_OUTPUT_DIRECTORY "${QD_DIST_DIR}")
  target_link_options(${target} PRIVATE -municode -s)  # wWinMain; no symbols shipped
  qd_sign_program(${target})
endfunction()
