# cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<ns::Function> -P embed.cmake
# Writes a C++ source defining `std::string_view NAME()` over IN's bytes.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n" bytes "${bytes}")
string(REGEX MATCH "^(.*)::([^:]*)$" _ "${NAME}")
set(ns ${CMAKE_MATCH_1})
set(fn ${CMAKE_MATCH_2})
file(WRITE ${OUT} "// Generated from ${IN} by embed.cmake.\n#include <string_view>\n\nnamespace ${ns} {\nnamespace {\nconstexpr char kData[${size} + 1] = {\n${bytes}\n0};\n}  // namespace\n\nstd::string_view ${fn}() { return {kData, ${size}}; }\n\n}  // namespace ${ns}\n")
