#pragma once
// Truth and emptiness of dynamic values (configuration values, payload fields).

#include <nlohmann/json.hpp>

namespace framework {

// Whether a value counts as set: false for null, false, 0, 0.0 (also -0.0), "", [] and {}; NaN and
// every other value are true. Binary values are true unless empty.
bool isTruthy(const nlohmann::ordered_json& value);

// "Absent or empty": null, "", [] and {} (and empty binary). Booleans and numbers are never
// empty, so false and 0 are set values here although they test false with isTruthy.
bool isEmptyValue(const nlohmann::ordered_json& value);

}  // namespace framework
