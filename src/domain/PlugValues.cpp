/*
 * Ties the plug record to JSON through one described field list and offers two small helpers on
 * state groups. Writing and reading both go through that list, so a new field of the struct has to
 * be named there to be carried.
 */
#include "domain/PlugValues.hpp"

#include "domain/detail/DescribedJson.hpp"

#include <algorithm>

namespace domain {

// bEnergyRegisterUnknown is left out: it is the charge point controller's own mark and would
// travel between processes if listed.
BOOST_DESCRIBE_STRUCT(PlugValues, (),
                      (genericControllerState, ChrgControllerState, ChargeEndCause, LastErrorCode,
                       ErrorCode, Energy, MeasuredPower, CPState, ExportEnergy, AvailableCurrent,
                       ACCurrentInput1, ACCurrentInput2, ACCurrentInput3, RequestCurrent,
                       MeasuredCurrent, statistics, connectorId, type, bIsLocked,
                       bIsLockMaster, goToUnavailableAfterReadyState, bAvailablePerSetting,
                       bIsPlugAndChargeCapable, bIsAutoChargeCapable, contractId,
                       contractCertificateChain, evccId, TotalBatteryCapacity,
                       RemainingBatteryCapacity, SmartCharge, MeasuredDCVoltageExtern,
                       negotiatedCommunicationProtocol, MinDCVoltage, MaxPower,
                       AvailableDischargeCurrent, MinCurrent, PeakCurrentRipple))

bool isIn(std::string_view state, const StateGroup& group) {
    // Compares whole strings, case included; an empty group matches nothing.
    return std::find(group.begin(), group.end(), state) != group.end();
}

// Duplicates stay in the result, which does not matter to isIn.
StateGroup joined(const StateGroup& group, const StateGroup& more) {
    StateGroup result = group;
    result.insert(result.end(), more.begin(), more.end());
    return result;
}

void to_json(nlohmann::ordered_json& j, const PlugValues& pv) {
    j = detail::describedToJson(pv);
}

void from_json(const nlohmann::ordered_json& j, PlugValues& pv) {
    detail::describedFromJson(j, pv, "PlugValues");
}

}  // namespace domain
