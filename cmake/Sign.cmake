# Authenticode signatures of the Windows executables, added right after
# linking: unsigned programs that download and start executables look like
# malware to antivirus heuristics and SmartScreen.
#
# YD_SIGN_CERT and YD_SIGN_KEY name the realm's code-signing certificate and
# key. Without them a build with tests signs with a throwaway self-signed
# certificate made here, so that the tests see signed programs as players
# do; a build without either stays unsigned.
set(YD_SIGN_CERT "" CACHE FILEPATH "Code-signing certificate (PEM or DER) for Launcher.exe and yarrowdune-cli.exe")
set(YD_SIGN_KEY "" CACHE FILEPATH "Private key of YD_SIGN_CERT")
set(YD_SIGN_TIMESTAMP "" CACHE STRING "RFC 3161 time-stamping server URL for the signatures (optional)")

if(YD_SIGN_CERT STREQUAL "" AND NOT YD_SIGN_KEY STREQUAL "" OR NOT YD_SIGN_CERT STREQUAL "" AND YD_SIGN_KEY STREQUAL "")
  message(FATAL_ERROR "YD_SIGN_CERT and YD_SIGN_KEY go together: give both, or neither")
endif()

set(yd_sign_cert "${YD_SIGN_CERT}")
set(yd_sign_key "${YD_SIGN_KEY}")
if(yd_sign_cert STREQUAL "" AND BUILD_TESTING)
  set(yd_sign_cert ${CMAKE_BINARY_DIR}/signing/test-signing.crt)
  set(yd_sign_key ${CMAKE_BINARY_DIR}/signing/test-signing.key)
  if(NOT EXISTS ${yd_sign_cert} OR NOT EXISTS ${yd_sign_key})
    find_program(YD_OPENSSL openssl REQUIRED)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/signing)
    execute_process(
      COMMAND ${YD_OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Yarrowdune test signing"
              -addext "keyUsage=digitalSignature" -addext "extendedKeyUsage=codeSigning"
              -keyout ${yd_sign_key} -out ${yd_sign_cert}
      RESULT_VARIABLE yd_openssl_result OUTPUT_QUIET ERROR_VARIABLE yd_openssl_error)
    if(NOT yd_openssl_result EQUAL 0)
      message(FATAL_ERROR "making the test signing certificate failed: ${yd_openssl_error}")
    endif()
  endif()
endif()
# The certificate the programs are signed with, where the tests that check
# them find it.
if(NOT yd_sign_cert STREQUAL "")
  configure_file(${yd_sign_cert} ${CMAKE_BINARY_DIR}/signing/signed-by.crt COPYONLY)
endif()

# yd_sign(target): signs the target's file after every link.
function(yd_sign target)
  if(yd_sign_cert STREQUAL "")
    return()
  endif()
  set(timestamp)
  if(NOT YD_SIGN_TIMESTAMP STREQUAL "")
    set(timestamp --timestamp ${YD_SIGN_TIMESTAMP})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/sign-windows ${yd_sign_cert} ${yd_sign_key} ${timestamp} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
