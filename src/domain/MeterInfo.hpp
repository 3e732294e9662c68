#pragma once
// Identification of a signing meter as its controller reports it at start-up. The attributes
// (meterSerial, type, publicKey, error, connector id, ...) are kept by name in report order.

#include <nlohmann/json.hpp>

#include <string>

namespace domain {

struct MeterInfo {
    static inline const std::string TYPE_SIGNATURE = "SIGNATURE";

    nlohmann::ordered_json attributes = nlohmann::ordered_json::object();

    // A record with the single attribute `error`.
    static MeterInfo withError(const std::string& error);
    bool empty() const { return attributes.empty(); }
    void set(const std::string& name, nlohmann::ordered_json value) {
        attributes[name] = std::move(value);
    }
};

}  // namespace domain
