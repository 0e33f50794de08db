# cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<identifier> -P embed_file.cmake
# Writes a C++ source defining `std::string_view kavio::<NAME>()` with the
# file's bytes, so that what the executable carries (a script it releases, a
# module it loads) is kept as the real file it is.
file(READ "${INPUT}" content HEX)
string(LENGTH "${content}" hex_len)
math(EXPR byte_len "${hex_len} / 2")
# One byte per element: no raw-string delimiter or length limit can bite.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${content}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.\n"
"#include <string_view>\n"
"namespace kavio {\n"
"namespace {\n"
"constexpr char kData[] = {\n  ${body}'\\0'};\n"
"}  // namespace\n"
"std::string_view ${NAME}() { return {kData, ${byte_len}}; }\n"
"}  // namespace kavio\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
