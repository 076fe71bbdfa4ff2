# cmake -DFILES=<a|b|...> -DOUT=<file.cpp> -P embed_page.cmake
# Writes a C++ source holding every page file's bytes and a table of them by
# name (the file name without folder), sorted by name.
foreach(var IN ITEMS FILES OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "embed_page.cmake needs -D${var}=...")
  endif()
endforeach()
string(REPLACE "|" ";" files "${FILES}")
list(SORT files)
set(arrays "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  get_filename_component(name ${f} NAME)
  file(READ "${f}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 32 line)
  string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
  string(APPEND arrays "const unsigned char f${i}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(f${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUT}.tmp"
  "// Generated from src/web/page by embed_page.cmake. Do not edit.\n"
  "#include \"web/page_files.hpp\"\n\n"
  "namespace tallywick::web {\n"
  "namespace {\n${arrays}"
  "const PageFile kFiles[] = {\n${table}    {\"\", std::string_view()}};\n"
  "}  // namespace\n\n"
  "std::span<const PageFile> pageFiles() { return {kFiles, ${i}}; }\n"
  "}  // namespace tallywick::web\n")
file(RENAME "${OUT}.tmp" "${OUT}")
