#pragma once
// Internal helpers shared by the migration rules, and the plain rule functions that Pravolt
// wraps. Not for use outside config/migration.

#include "config/migration/ConfigTree.hpp"

#include <string>
#include <string_view>

namespace config::pravolt {

// Module-logger calls; nothing is logged while the module logger is null.
void logInfo(std::string_view text);
void logWarning(std::string_view text);
void logError(std::string_view text);

// "Missing or empty": null or an empty map. (An absent key reads as null.)
bool isMissingOrEmpty(const Json& value);
// The key of a section is absent, null or an empty map. Throws ConfigTreeError when `section`
// is no map.
bool missingOrEmpty(const Json& section, std::string_view key);
// The value under key, null when absent. Throws ConfigTreeError when `section` is no map.
const Json& get(const Json& section, std::string_view key);
// The map under key, for writing. Throws ConfigTreeError when it is absent or no map.
Json& section(Json& parent, std::string_view key);
// The value itself when it is a map; throws ConfigTreeError naming `what` otherwise.
const Json& requireSection(const Json& value, std::string_view what);
// The value itself when it is a map, for writing; throws ConfigTreeError otherwise.
Json& requireSectionForWrite(Json& value, std::string_view what);
// Absent section read as an empty map: null stays an error, as any other non-map value.
const Json& sectionOrEmpty(const Json& parent, std::string_view key);

// Equality of dynamic values: maps compare regardless of key order, booleans equal 1 / 0,
// integers equal the same float.
bool valuesEqual(const Json& a, const Json& b);
// Whether `container` holds the text `needle`: substring of a text, element of a list,
// key of a map; any other container throws ConfigTreeError.
bool valueHolds(const Json& container, std::string_view needle);

// setValue whose log line shows `shown` instead of the stored value.
void setValueShowing(Json& objDict, std::string_view key, Json value, const Json& shown);

}  // namespace config::pravolt

namespace config::pravolt::rules {

void pricingFrom3_6To3_7(Json& previousConfig);
void pricingFrom3_7To3_8(Json& previousConfig);
void gprsFrom3_8To4_0(Json& previousConfig);
void networkFrom3_8To4_0alpha(Json& previousConfig);
void networkTo4_0_0(Json& previousConfig);
void modusTo4_0_0(Json& previousConfig);
void servicesTo4_0(Json& previousConfig);
void diodeControlTo4_0_0(Json& previousConfig);
void diodeControlTo4_0_0InPowerSink(Json& previousConfig);
void controllerBoardTo4_1_0(Json& previousConfig);
void controllerBoardPatchTo4_1_0(Json& previousConfig);
void baseHatOutputTo4_1_0(Json& previousConfig);
void baseHatInputTo4_1_0(Json& previousConfig);
void diodeControlTo4_1_0(Json& previousConfig);
void diodeControlTo4_1_0_Wenlow(Json& previousConfig);
void gfdModeTo4_1_0(Json& previousConfig);
void modemTechnologyTo4_X(Json& previousConfig);
void plug0ImdDisableTo4_x(Json& previousConfig);
void plugMeterAddressTo4_X(Json& previousConfig);
void paymentTerminalConfigTo4_4(Json& config);
void ostmireMetersType(Json& previousConfig);
void maxStackLevel(Json& previousConfig);
void dm6DeviceType(Json& previousConfig);
void chademoProtocolNo_4_5_x(Json& previousConfig);
void toTarn_4_5_x(Json& previousConfig);
void marrickPU_4_5_x(Json& previousConfig);
void ocppKeyInterpretation_4_5_x(Json& previousConfig);

}  // namespace config::pravolt::rules
