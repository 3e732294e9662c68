# Writes OUTPUT, a C++ source holding the bytes of INPUT as power::detail::kInfyRegDbcText.
file(READ ${INPUT} content HEX)
string(LENGTH "${content}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUTPUT}
"// Generated from data/INFY_REG.dbc; do not edit.\n#include <cstddef>\nnamespace power::detail {\nnamespace {\nconst unsigned char bytes[] = {${bytes} 0};\n}\nextern const char* const kInfyRegDbcText;\nextern const std::size_t kInfyRegDbcSize;\nconst char* const kInfyRegDbcText = reinterpret_cast<const char*>(bytes);\nconst std::size_t kInfyRegDbcSize = ${size};\n}  // namespace power::detail\n")
