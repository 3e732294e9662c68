#pragma once
// Text of the schemas shipped in data/config, compiled into the library.

#include "framework/config/Role.hpp"

#include <string_view>

namespace framework::detail {

std::string_view builtInSchemaText(Role role);

}  // namespace framework::detail
