#pragma once
// State record of one plug, published by the plug's charge controller in PlugValuesMessage and
// updated from PlugStateChangedMessage. The charge point controller keeps the latest record of
// each plug, shared: a record handed out is the stored object.

#include "framework/util/OrderedMap.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace domain {

using StateGroup = std::vector<std::string>;

struct PlugValues {
    // Generic plug states (also the values the charge controller's own state is compared with).
    static inline const std::string S_BOOT = "S_BOOT";
    static inline const std::string S_READY = "S_READY";
    static inline const std::string S_CONTRACT_AUTH = "S_CONTRACT_AUTH";
    static inline const std::string S_RESERVED = "S_RESERVED";
    static inline const std::string S_UNAVAILABLE = "S_UNAVAILABLE";
    static inline const std::string S_CABLE_CHECK = "S_CABLE_CHECK";
    static inline const std::string S_PRECHARGE = "S_PRECHARGE";
    static inline const std::string S_CURRENT_DEMAND = "S_CURRENT_DEMAND";
    static inline const std::string S_SESSION_STOP = "S_SESSION_STOP";
    static inline const std::string S_WELDING_DETECTION = "S_WELDING_DETECTION";
    static inline const std::string S_CHARGING_END = "S_CHARGING_END";
    static inline const std::string S_AWAITING_UNLOCK = "S_AWAITING_UNLOCK";
    static inline const std::string S_ERROR = "S_ERROR";
    static inline const std::string S_PERMANENT_ERROR = "S_PERMANENT_ERROR";
    // Further generic states of the charge controllers (vehicle plugged, connection set-up,
    // feeding the grid, ramp-down, waiting for the grid, error cleared).
    static inline const std::string S_PLUGGED = "S_PLUGGED";
    static inline const std::string S_INIT_CONNECTION = "S_INIT_CONNECTION";
    static inline const std::string S_GRID_FEED_IN = "S_GRID_FEED_IN";
    static inline const std::string S_SHUTDOWN = "S_SHUTDOWN";
    static inline const std::string S_WAIT_FOR_GRID = "S_WAIT_FOR_GRID";
    static inline const std::string S_ERROR_SOLVED = "S_ERROR_SOLVED";

    // States that count as errors (membership only).
    static inline const StateGroup ERROR_STATES = {S_ERROR, S_PERMANENT_ERROR};
    // States in which energy flows to or from the vehicle.
    static inline const StateGroup ENERGY_TRANSFER_STATES = {S_PRECHARGE, S_CURRENT_DEMAND};

    // Events a plug's charge controller takes (sendEvent): stop the energy transfer at once.
    static inline const std::string E_STOP_CHARGING_NOW = "E_STOP_CHARGING_NOW";

    // SmartCharge values: a plug that can also discharge the vehicle.
    static inline const std::string BIDIRECTIONAL = "BIDIRECTIONAL";

    // Plug types.
    static inline const std::string PLUG_TYPE_CCS = "CCS";
    static inline const std::string PLUG_TYPE_CHADEMO = "CHADEMO";
    static inline const std::string PLUG_TYPE_AC = "AC";
    static inline const std::string PLUG_TYPE_DUMMY = "DUMMY";

    std::string genericControllerState = S_BOOT;
    std::string ChrgControllerState = S_BOOT;
    std::string ChargeEndCause;
    std::int64_t LastErrorCode = 0;
    std::int64_t ErrorCode = 0;
    // Wh, W.
    double Energy = 0.0;
    double MeasuredPower = 0.0;
    // Control-pilot state as its letter ("A" no vehicle .. "F"; the letters of CPStates' members),
    // Wh fed back to the grid, A of the plug's side.
    static inline const std::string CP_STATE_A = "A";
    std::string CPState = CP_STATE_A;
    double ExportEnergy = 0.0;
    double AvailableCurrent = 0.0;
    double ACCurrentInput1 = 0.0;
    double ACCurrentInput2 = 0.0;
    double ACCurrentInput3 = 0.0;
    double RequestCurrent = 0.0;
    double MeasuredCurrent = 0.0;
    // Plug statistics by key (PlugStatistics).
    std::map<std::string, double> statistics;
    // The charge point controller's own mark, never sent between processes: the plug's billing
    // meter has given no register reading yet, so there is no energy register to report.
    bool bEnergyRegisterUnknown = false;
    int connectorId = 0;
    std::string type = PLUG_TYPE_CCS;
    bool bIsLocked = false;
    bool bIsLockMaster = false;
    bool goToUnavailableAfterReadyState = false;
    bool bAvailablePerSetting = false;
    bool bIsPlugAndChargeCapable = false;
    bool bIsAutoChargeCapable = false;
    std::string contractId;
    std::string contractCertificateChain;
    // "" while unknown.
    std::string evccId;
    // The vehicle's battery (DC plugs; 0 while unknown): the state of charge is remaining / total.
    double TotalBatteryCapacity = 0.0;
    double RemainingBatteryCapacity = 0.0;
    // The plug's smart-charging kind ("" or BIDIRECTIONAL).
    std::string SmartCharge;
    // DC plugs: the charger's measured output voltage (V) and the V2G protocol the vehicle link
    // agreed (a namespace text, "" before the first session).
    double MeasuredDCVoltageExtern = 0.0;
    std::string negotiatedCommunicationProtocol;
    // DC plugs, the charger's side of the vehicle link: lowest output voltage (V), present
    // maximum power (W), available discharge current (A, 0 or below), lowest current (A) and
    // peak current ripple (A).
    double MinDCVoltage = 0.0;
    double MaxPower = 0.0;
    double AvailableDischargeCurrent = 0.0;
    double MinCurrent = 0.0;
    double PeakCurrentRipple = 0.0;

    bool operator==(const PlugValues&) const = default;
};

using PlugValuesPtr = std::shared_ptr<PlugValues>;
// Plug name to the plug's latest record, in the order the plugs first reported.
using PlugMap = framework::OrderedMap<std::string, PlugValuesPtr>;

// True when `state` is one of `group`.
bool isIn(std::string_view state, const StateGroup& group);
// `group` followed by `more` (a new list; `group` is unchanged).
StateGroup joined(const StateGroup& group, const StateGroup& more);

void to_json(nlohmann::ordered_json& j, const PlugValues& pv);
// Strict: every field must be present with the right type; throws std::invalid_argument.
void from_json(const nlohmann::ordered_json& j, PlugValues& pv);

}  // namespace domain
