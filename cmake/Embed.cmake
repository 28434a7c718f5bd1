# yd_embed(OUT symbol file): generates a C++ source that defines
# `extern const std::string_view symbol` holding the file's bytes, so the page
# and the logo are always the ones in ui/ and never a hand-kept copy.
function(yd_embed out symbol file)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DSYMBOL=${symbol} -DIN=${file} -DOUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/EmbedFile.cmake
    VERBATIM)
endfunction()
