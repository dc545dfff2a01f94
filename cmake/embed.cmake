# Turns INPUT into a C++ source that defines the page bytes, so the binary
# needs no file beside it at run time.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_len "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT}
"#include <string_view>\n"
"namespace veltrin::ui {\n"
"static const char kHudPageBytes[] = {${bytes} '\\0'};\n"
"extern const std::string_view HUD_PAGE{kHudPageBytes, ${byte_len}};\n"
"}\n")
