# cmake -DROOT=<folder> -DSHOWN=<its name in the checkout> -DLIST=<file> -DOUTPUT=<file.cpp> -DNAME=<identifier> -P embed_folder.cmake
# Writes a C++ source defining `std::span<const EmbeddedFile> kavio::<NAME>()`:
# one entry per line of LIST (a path relative to ROOT, in the order given) with
# that file's bytes.
file(STRINGS "${LIST}" files ENCODING UTF-8)
set(arrays "")
set(entries "")
set(index 0)
foreach(relative IN LISTS files)
  if(relative STREQUAL "")
    continue()
  endif()
  file(READ "${ROOT}/${relative}" content HEX)
  string(LENGTH "${content}" hex_len)
  math(EXPR byte_len "${hex_len} / 2")
  # One byte per element: no raw-string delimiter or length limit can bite.
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${content}")
  string(APPEND arrays "constexpr char kFile${index}[] = {\n  ${body}'\\0'};\n")
  string(REPLACE "\\" "\\\\" literal "${relative}")
  string(REPLACE "\"" "\\\"" literal "${literal}")
  string(APPEND entries "    {\"${literal}\", {kFile${index}, ${byte_len}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  set(table "")
  set(result "{}")
else()
  set(table "constexpr EmbeddedFile kFiles[] = {\n${entries}};\n")
  set(result "kFiles")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from the files below ${SHOWN}/; do not edit.\n"
"#include \"lib/embedded_files.hpp\"\n"
"namespace kavio {\n"
"namespace {\n"
"${arrays}"
"${table}"
"}  // namespace\n"
"std::span<const EmbeddedFile> ${NAME}() { return ${result}; }\n"
"}  // namespace kavio\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
