#pragma once
// The climate control's configured mode ("System/CabinetClimate/Mode"): heating the cabinet
// with the power units, or airing it on a timetable. Stored as the member's name.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

namespace tarn {

enum class ClimateControlMode { HEATING, VENTILATION };

// "HEATING" or "VENTILATION".
std::string_view climateControlModeName(ClimateControlMode mode);
// The mode a configuration value names; throws std::invalid_argument for any other value
// (another text, a number, null).
ClimateControlMode climateControlModeFrom(const nlohmann::ordered_json& value);

}  // namespace tarn
