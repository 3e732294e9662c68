#pragma once
// The configuration role: which device's tree a store holds. Each role has its own file and
// its own schema.

#include <string_view>

namespace framework {

enum class Role { CHARGEBOX, METER };

// "chargebox" / "meter": the role in file names and log texts.
constexpr std::string_view roleName(Role role) {
    return role == Role::METER ? "meter" : "chargebox";
}

}  // namespace framework
