#pragma once
// One message of the control-hub link: a record's type name and its field map, and whether it
// answers a message of the other side.

#include <nlohmann/json.hpp>

#include <string>

namespace net {

struct DravonMessage {
    std::string messageType = {};
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    bool isResponse = false;
};

}  // namespace net
