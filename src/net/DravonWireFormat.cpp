#include "net/DravonWireFormat.hpp"

#include <stdexcept>

namespace net {

namespace {
constexpr std::size_t kMaxClientIdLength = 64;
}

std::string DravonWireFormat::encode(const DravonMessage& message) {
    nlohmann::ordered_json frame = nlohmann::ordered_json::object();
    frame["messageType"] = message.messageType;
    frame["payload"] = message.payload;
    frame["isResponse"] = message.isResponse;
    return frame.dump();
}

DravonMessage DravonWireFormat::decode(std::string_view text) {
    auto frame = nlohmann::ordered_json::parse(text, nullptr, false);
    if (frame.is_discarded()) throw std::invalid_argument("not valid JSON");
    if (!frame.is_object()) throw std::invalid_argument("not a JSON object");
    DravonMessage message;
    bool typed = false;
    for (auto it = frame.begin(); it != frame.end(); ++it) {
        if (it.key() == "messageType") {
            if (!it->is_string() || it->get_ref<const std::string&>().empty())
                throw std::invalid_argument("messageType is not a non-empty text");
            message.messageType = it->get<std::string>();
            typed = true;
        } else if (it.key() == "payload") {
            if (!it->is_object()) throw std::invalid_argument("payload is not an object");
            message.payload = std::move(*it);
        } else if (it.key() == "isResponse") {
            if (!it->is_boolean()) throw std::invalid_argument("isResponse is not a boolean");
            message.isResponse = it->get<bool>();
        } else {
            throw std::invalid_argument("unknown key '" + it.key() + "'");
        }
    }
    if (!typed) throw std::invalid_argument("messageType is missing");
    return message;
}

std::string DravonWireFormat::targetOf(std::string_view clientId) {
    std::string target;
    target.reserve(clientId.size() + 1);
    target += '/';
    target.append(clientId);
    return target;
}

std::string DravonWireFormat::clientIdOf(std::string_view target) {
    if (target.empty() || target.front() != '/') return {};
    target.remove_prefix(1);
    if (target.empty() || target.size() > kMaxClientIdLength) return {};
    for (char c : target) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok) return {};
    }
    return std::string(target);
}

}  // namespace net
