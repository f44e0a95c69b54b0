# Writes a C++ source holding the bytes of a file as a constant array, so a page is compiled
# into the program and never read from disk.
#   cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAME=<identifier> -P pages_embed.cmake
# Defines tovaro::server::embedded::<NAME>_bytes (with one extra 0 at the end, so an empty file
# still makes an array) and <NAME>_size (the file's size).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n"
  "namespace tovaro::server::embedded {\n"
  "extern const unsigned char ${NAME}_bytes[];\n"
  "extern const std::size_t ${NAME}_size;\n"
  "alignas(64) const unsigned char ${NAME}_bytes[] = {\n${bytes}0x00};\n"
  "const std::size_t ${NAME}_size = ${size};\n"
  "}  // namespace tovaro::server::embedded\n")
# Only a changed source touches the output, so an unchanged page recompiles nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
