# Writes OUTPUT, a C++ file holding each of INPUTS (a list of paths) as bytes, named by its file
# name, for DeskAssets::named. Bytes rather than string literals: no template text can end a
# literal early or be read as an escape.
set(body "#include \"server/desk/desk_assets.h\"\n\nnamespace {\n")
set(table "")
set(number 0)
foreach(input IN LISTS INPUTS)
  file(READ "${input}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(name "${input}" NAME)
  string(APPEND body "constexpr unsigned char kAsset${number}[] = {${bytes} 0};\n")
  string(APPEND table "    {\"${name}\", {reinterpret_cast<const char*>(kAsset${number}), sizeof kAsset${number} - 1}},\n")
  math(EXPR number "${number} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst std::map<std::string_view, std::string_view>& DeskAssets::all() {\n")
string(APPEND body "  static const std::map<std::string_view, std::string_view> assets = {\n${table}  };\n")
string(APPEND body "  return assets;\n}\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
