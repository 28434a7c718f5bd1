# Script mode: writes OUT, a C++ source defining SYMBOL with the bytes of IN.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',)){24})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUT} "// Generated from ${IN}; do not edit.\n#include <string_view>\n\nnamespace yd {\nstatic const char ${SYMBOL}Bytes[] = {\n${bytes}0};\nextern const std::string_view ${SYMBOL}(${SYMBOL}Bytes, ${size});\n}\n")
