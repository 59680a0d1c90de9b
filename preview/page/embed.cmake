# Writes a C++ source that holds the page's files as byte arrays, run at
# build time: cmake -DOUTPUT=page_files.cpp -DINPUTS=a.html;b.css;c.js -P embed.cmake
# Each file becomes pageFile("name"), its bytes exactly as in the file.
set(body "// Generated from preview/page/ by embed.cmake: edit those files, not this.\n")
string(APPEND body "#include \"preview/page.h\"\n\nnamespace vantorelle::preview {\nnamespace {\n\n")
set(table "")
set(index 0)
foreach(input IN LISTS INPUTS)
  get_filename_component(name "${input}" NAME)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" digits)
  math(EXPR size "${digits} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # 16 bytes a line (CMake's expressions have no counted repeats).
  string(REPEAT "'[^']*'," 16 line)
  string(REGEX REPLACE "(${line})" "\\1\n  " bytes "${bytes}")
  string(APPEND body "constexpr char kFile${index}[] = {\n  ${bytes}'\\0'};\n\n")
  string(APPEND table "    {\"${name}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "struct File {\n    std::string_view name, bytes;\n};\n\n")
string(APPEND body "constexpr File kFiles[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND body "std::string_view pageFile(std::string_view name) {\n")
string(APPEND body "    for (const File& f : kFiles)\n        if (f.name == name) return f.bytes;\n")
string(APPEND body "    return {};\n}\n\n}  // namespace vantorelle::preview\n")
# Written only when it changed, so that an unchanged page rebuilds nothing.
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
