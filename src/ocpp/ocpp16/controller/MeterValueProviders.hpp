#pragma once
// The measurement containers the OCPP controller packs meter values from. A container offers a
// measurand under its name without dots ("EnergyActiveImportRegister"); an offered value may be
// empty ("" or null), which the packing leaves out.
//
// - OCPP meter values, from the plug's record: EnergyActiveImportRegister (Energy, Wh),
//   PowerActiveImport (MeasuredPower, W), SoC (percent, empty while the battery is unknown) and
//   the plug's statistics under their own keys.
// - Vehicle-to-grid meter values: EnergyActiveExportRegister and PowerActiveExport, empty (this
//   charger feeds nothing back).
// - Debug meter values: what the debug data container holds for the plug.

#include <nlohmann/json.hpp>

#include <map>
#include <string>

namespace domain {
struct DebugDataContainer;
struct PlugValues;
}  // namespace domain

namespace ocpp {

using MeterValueContainer = std::map<std::string, nlohmann::ordered_json, std::less<>>;

MeterValueContainer getOCPPMeterValues(const domain::PlugValues& plugValues);
MeterValueContainer getV2XMeterValues(const domain::PlugValues& plugValues);
// None (an empty container) without a debug container.
MeterValueContainer getDebugMeterValues(const domain::DebugDataContainer* debugContainer,
                                        const std::string& plug);

}  // namespace ocpp
