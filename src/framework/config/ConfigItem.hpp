#pragma once
// One leaf entry of a configuration tree, as listed by getConfigItems.

#include "framework/config/ConfigBranch.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace framework {

struct ConfigItem {
    std::string path;              // begins with "/": "/OCPP/Enable"
    nlohmann::ordered_json value;  // current value (stored, else default)
    ConfigBranch branch;           // the entry's attributes (none for keys the schema lacks)
};

}  // namespace framework
