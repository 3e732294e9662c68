#include "ocpp/ocpp16/model/OcppRecord.hpp"

#include "ocpp/ocpp16/model/MessageError.hpp"

namespace ocpp::detail {

namespace {
void requireMap(const Json& map, std::string_view key) {
    if (!map.is_object()) {
        throw MessageError::wrongType("cannot look up '" + std::string(key) + "' in " +
                                      map.type_name());
    }
}
}  // namespace

const Json& requireKey(const Json& map, std::string_view key) {
    requireMap(map, key);
    const auto entry = map.find(key);
    if (entry == map.end()) throw MessageError::missingKey(key);
    return *entry;
}

Json valueOr(const Json& map, std::string_view key, Json fallback) {
    requireMap(map, key);
    const auto entry = map.find(key);
    return entry == map.end() ? std::move(fallback) : *entry;
}

}  // namespace ocpp::detail
