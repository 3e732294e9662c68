/*
 * Converts between the mode and its configuration text; parsing compares against
 * climateControlModeName, so both directions share one spelling.
 */
#include "tarn/climate/ClimateControlMode.hpp"

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace tarn {

std::string_view climateControlModeName(ClimateControlMode mode) {
    return mode == ClimateControlMode::HEATING ? "HEATING" : "VENTILATION";
}

ClimateControlMode climateControlModeFrom(const nlohmann::ordered_json& value) {
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // The match is exact: "heating" falls through to the exception. A new mode must be added
        // to this list as well as to the name function.
        for (auto mode : {ClimateControlMode::HEATING, ClimateControlMode::VENTILATION})
            if (text == climateControlModeName(mode)) return mode;
    }
    throw std::invalid_argument(value.dump() + " is not a valid ClimateControlMode");
}

}  // namespace tarn
