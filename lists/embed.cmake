# cmake -DIN=<file> -DOUT=<file.cpp> -DSYMBOL=<name> -P embed.cmake
# Writes a C++ source defining
#   extern const unsigned char SYMBOL[];  // the file's bytes and a final 0
#   extern const std::size_t SYMBOL_size; // the number of file bytes
foreach(var IN ITEMS IN OUT SYMBOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed.cmake needs -D${var}=...")
  endif()
endforeach()

file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
# 32 bytes per source line, each byte as 0xNN.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 32 line)  # CMake's regular expressions have no {n}
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN} by embed.cmake. Do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace tallywick::lists {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}_size;\n"
  "const unsigned char ${SYMBOL}[] = {\n${bytes}0};\n"
  "const std::size_t ${SYMBOL}_size = ${size};\n"
  "}  // namespace tallywick::lists\n")
file(RENAME "${OUT}.tmp" "${OUT}")
