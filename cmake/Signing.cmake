# Authenticode signing of the programs in dist/, when the builder provides a certificate through
# the environment of the build (never the repository, never the build tree's cache):
#   QD_SIGN_PFX            a PKCS#12 file with the code-signing certificate, its chain and key
#   QD_SIGN_PASSWORD       that file's password (handed to osslsigncode in a private file)
#   QD_SIGN_TIMESTAMP_URL  optional: an RFC 3161 time-stamping service, so that the signatures
#                          stay valid after the certificate expires
# Without QD_SIGN_PFX the programs stay unsigned and the build says so in one line.
#
# Each program is signed in place right after it is linked: the launcher, then the removal
# program, then the installer, which carries both, so the installer deploys their signed bytes.
set(QD_SIGN_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/sign.sh")
set(QD_SIGNING_IDENTITY "${CMAKE_BINARY_DIR}/signing-identity")

# Records which certificate (if any) this build signs with; the programs are relinked and
# signed again whenever that changes, so switching a certificate on or off takes effect.
add_custom_target(signing_identity
  COMMAND sh "${QD_SIGN_SCRIPT}" identity "${QD_SIGNING_IDENTITY}"
  BYPRODUCTS "${QD_SIGNING_IDENTITY}"
  VERBATIM)

# Signs <target>'s output with SHA-256 digests and the product's name and address.
function(qd_sign_program target)
  add_dependencies(${target} signing_identity)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${QD_SIGNING_IDENTITY}")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh "${QD_SIGN_SCRIPT}" sign "$<TARGET_FILE:${target}>" "${QD_SIGNED_NAME}" "${QD_PRODUCT_URL}"
    VERBATIM)
endfunction()
