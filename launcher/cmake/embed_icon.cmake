# Writes the 32 x 32 icon as a byte array: cmake -DINPUT=32x32.png -DOUTPUT=file.cpp -P embed_icon.cmake
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n  "
       bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from the launcher's icon; do not edit.
#include \"app_context.h\"

namespace launcher {
namespace {
constexpr unsigned char kIcon[] = {
  ${bytes}
};
}  // namespace

std::string_view default_icon_png() { return {reinterpret_cast<const char*>(kIcon), sizeof kIcon}; }

}  // namespace launcher
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
