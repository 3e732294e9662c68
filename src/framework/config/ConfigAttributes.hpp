#pragma once
// Attribute names of a configuration entry (the keys of its schema object) and the permission
// words. A permission other than READ_WRITE_PERMISSION, WRITE_PERMISSION or HIDDEN_PERMISSION,
// or none at all, means read-only.

#include <string_view>

namespace framework {

struct ConfigAttributes {
    // Names.
    static constexpr std::string_view TYPE = "type";
    static constexpr std::string_view DEFAULT = "default";
    static constexpr std::string_view PERMISSION = "permission";  // full access level
    static constexpr std::string_view SERVICE_PERMISSION = "servicePermission";  // service level
    static constexpr std::string_view SELECT = "select";                         // allowed values
    static constexpr std::string_view MINIMUM = "minimum";  // smallest number allowed
    static constexpr std::string_view MAXIMUM = "maximum";  // largest number allowed

    // Permission values.
    static constexpr std::string_view HIDDEN_PERMISSION = "hidden";
    static constexpr std::string_view READ_PERMISSION = "read";
    static constexpr std::string_view READ_WRITE_PERMISSION = "readWrite";
    static constexpr std::string_view WRITE_PERMISSION = "write";  // write-only (passwords)
};

}  // namespace framework
