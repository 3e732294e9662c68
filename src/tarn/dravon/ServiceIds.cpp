/*
 * Builds ids from a device serial and takes them apart again. Both makeServiceId() and
 * formatDeviceSerial() go through formatSerial(), so a serial has one spelling whether it arrives
 * as a number or as text. The splitting functions only look for a '-' and do not check that the
 * parts are well formed.
 */
#include "tarn/dravon/ServiceIds.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <stdexcept>

namespace tarn {

std::string formatSerial(const nlohmann::ordered_json& serial) {
    if (serial.is_number_unsigned()) return fmt::format("{:04d}", serial.get<std::uint64_t>());
    if (serial.is_number_integer()) {
        const auto value = serial.get<std::int64_t>();
        // A negative value falls out of this branch and reaches the throw at the end.
        if (value >= 0) return fmt::format("{:04d}", value);
    } else if (serial.is_string()) {
        const auto& text = serial.get_ref<const std::string&>();
        bool digits = !text.empty();
        for (char c : text) digits = digits && c >= '0' && c <= '9';
        if (digits) {
            // Leading zeros of the text do not count: "7" and "0007" are the same serial.
            const auto first = text.find_first_not_of('0');
            // The digits stay text, so no integer type limits their count. "007" becomes "7", then
            // "0007"; "000" becomes "0", then "0000".
            std::string number = first == std::string::npos ? "0" : text.substr(first);
            if (number.size() < 4) number.insert(0, 4 - number.size(), '0');
            return number;
        }
    }
    throw std::invalid_argument("serial number must be a non-negative integer, got " +
                                serial.dump());
}

bool serialUnset(const nlohmann::ordered_json& serial) {
    return serial.is_null() || (serial.is_string() && serial.get_ref<const std::string&>().empty());
}

std::string formatDeviceSerial(const nlohmann::ordered_json& serial) {
    return formatSerial(serialUnset(serial) ? nlohmann::ordered_json(0) : serial);
}

std::string makeServiceId(const nlohmann::ordered_json& serial, std::string_view localName) {
    std::string id = formatSerial(serial);
    id += '-';
    id += localName;
    return id;
}

std::string getClientFromServiceId(std::string_view serviceId) {
    const auto pos = serviceId.rfind('-');
    if (pos == std::string_view::npos) return std::string(serviceId);
    return std::string(serviceId.substr(0, pos));
}

bool serviceBelongsToClient(std::string_view serviceId, std::string_view clientId) {
    const auto pos = serviceId.rfind('-');
    // Unlike in getClientFromServiceId(), an id without '-' belongs to no client here, not even
    // one of the same name.
    return pos != std::string_view::npos && serviceId.substr(0, pos) == clientId;
}

std::string_view serialOfId(std::string_view id) {
    // Without a '-' the whole id is returned. The view points into the caller's text and must not
    // outlive it.
    return id.substr(0, id.find('-'));
}

}  // namespace tarn
