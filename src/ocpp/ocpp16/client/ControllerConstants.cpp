// The mapping tables of the OCPP controller.
//
// The tables are built from the constants of the charging domain (plug states, error indices,
// end causes, stop reasons); those are defined in the headers included here, which this file
// includes before defining the tables, so they are initialised first.

#include "domain/ChargeEndCauses.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Sessions.hpp"
#include "ocpp/ocpp16/client/ControllerConstants.hpp"

namespace ocpp {

using domain::ChargeEndCauses;
using domain::ErrorCodes;
using domain::PlugValues;
using domain::Sessions;
using C = ControllerConstants;

const std::map<int, std::string_view> ControllerConstants::MATCH_ERROR{
    {ErrorCodes::ERROR_PU_MISSING, C::OTHER_ERROR},
    {ErrorCodes::ERROR_CONNECTOR_LOCK, C::CONNECTOR_LOCK_FAILURE},
    {ErrorCodes::ERROR_TESTVOLTAGE_NOT_REACHED, C::OTHER_ERROR},
    {ErrorCodes::ERROR_SWITCH_HV_OFF_AFTER_TEST, C::OTHER_ERROR},
    {ErrorCodes::ERROR_PU_OCCUPIED, C::OTHER_ERROR},
    {ErrorCodes::ERROR_HV_SHORT_CIRCUIT, C::OTHER_ERROR},
    {ErrorCodes::ERROR_INSULATION_FAULT, C::GROUND_FAILURE},
    {ErrorCodes::ERROR_TIMEOUT_CURRENT_SHUTDOWN, C::OTHER_ERROR},
    {ErrorCodes::ERROR_NO_CAN_COMMUNICATION, C::EV_COMMUNICATION_ERROR},
    {ErrorCodes::ERROR_TARGET_VOLT_2_MAX_BAT, C::OTHER_ERROR},
    {ErrorCodes::ERROR_TARGET_VOLT_2_AVAILBL, C::OTHER_ERROR},
    {ErrorCodes::ERROR_PERMISSION_TIMEOUT, C::OTHER_ERROR},
    {ErrorCodes::ERROR_VEHICLE_RELAY_CLOSED, C::OTHER_ERROR},
    {ErrorCodes::ERROR_SWITCH_EV_BATTERY_ON, C::OTHER_ERROR},
    {ErrorCodes::ERROR_TIMEOUT_CURRENT_COMMAND, C::OTHER_ERROR},
    {ErrorCodes::ERROR_TIMEOUT_EV_SHUTDOWN, C::OTHER_ERROR},
    {ErrorCodes::ERROR_MAINS_LOW_HIGH, C::UNDER_VOLTAGE},
    {ErrorCodes::ERROR_HV_UNDER_OVERVOLTAGE, C::OTHER_ERROR},
    {ErrorCodes::ERROR_RCDOCP_POWER_CIRCUIT, C::OVER_CURRENT_FAILURE},
    {ErrorCodes::ERROR_INTERNAL_MALFUNCTION, C::OTHER_ERROR},
    {ErrorCodes::ERROR_SIGNAL_SUPPLY_EV, C::OTHER_ERROR},
    {ErrorCodes::ERROR_PLUG_TEMPERATURE_SENSOR, C::OTHER_ERROR},
    {ErrorCodes::ERROR_NO_LOWLEVEL_COMMUNICATION, C::EV_COMMUNICATION_ERROR},
    {ErrorCodes::ERROR_MEASUREMENT_UNIT, C::POWER_METER_FAILURE},
    {ErrorCodes::ERROR_NO_HIGHLEVEL_COMMUNICATION, C::EV_COMMUNICATION_ERROR},
    {ErrorCodes::ERROR_EMERGENCY_STOP_ACTIVE, C::EMERGENCY_STOP_ERROR},
    {ErrorCodes::ERROR_EV_CONTROL_COMMUNICATION, C::OTHER_ERROR},
    {ErrorCodes::ERROR_EV_CAN_CHARGING_PERM, C::OTHER_ERROR},
    {ErrorCodes::ERROR_EV_CAN_FAULT_FLAGS, C::OTHER_ERROR},
    {ErrorCodes::ERROR_EV_CAN_CURRENT_RANGE, C::OTHER_ERROR},
    {ErrorCodes::ERROR_EV_CAN_VOLTAGE_RANGE, C::OTHER_ERROR},
    {ErrorCodes::ERROR_EV_CAN_SHIFT_LEVER, C::OTHER_ERROR},
    {ErrorCodes::ERROR_RELAY_WELDED, C::OVER_VOLTAGE},
    {ErrorCodes::ERROR_SESSION_STOP_SEQUENCE, C::OTHER_ERROR},
    {ErrorCodes::ERROR_PP_RESISTANCE, C::EV_COMMUNICATION_ERROR},
    {ErrorCodes::ERROR_PU_TEMPERATURE, C::HIGH_TEMPERATURE},
    {ErrorCodes::ERROR_RCD_CIRCUIT_TRIPPED, C::OVER_CURRENT_FAILURE},
    {ErrorCodes::ERROR_CB_CIRCUIT_TRIPPED, C::OVER_CURRENT_FAILURE},
    {ErrorCodes::ERROR_DC_RELAIS_ERROR, C::OTHER_ERROR},
    {ErrorCodes::ERROR_AUX_RELAIS_ERROR, C::OTHER_ERROR},
};

const ControllerConstants::WordTable ControllerConstants::MATCH_ERROR_OCPP_15_TO_16{
    {C::CONNECTOR_LOCK_FAILURE, C::CONNECTOR_LOCK_FAILURE},
    {C::EV_COMMUNICATION_ERROR, C::OTHER_ERROR},
    {C::GROUND_FAILURE, C::GROUND_FAILURE},
    {C::HIGH_TEMPERATURE, C::HIGH_TEMPERATURE},
    {C::INTERNAL_ERROR, C::OTHER_ERROR},
    {C::LOCAL_LIST_CONFLICT, C::OTHER_ERROR},
    {C::MODE_3_ERROR, C::OTHER_ERROR},
    {C::NO_ERROR, C::NO_ERROR},
    {C::OTHER_ERROR, C::OTHER_ERROR},
    {C::OVER_CURRENT_FAILURE, C::OVER_CURRENT_FAILURE},
    {C::OVER_VOLTAGE, C::OTHER_ERROR},
    {C::POWER_METER_FAILURE, C::POWER_METER_FAILURE},
    {C::POWER_SWITCH_FAILURE, C::POWER_SWITCH_FAILURE},
    {C::READER_FAILURE, C::READER_FAILURE},
    {C::RESET_FAILURE, C::RESET_FAILURE},
    {C::UNDER_VOLTAGE, C::UNDER_VOLTAGE},
    {C::WEAK_SIGNAL, C::WEAK_SIGNAL},
};

const ControllerConstants::StatusEntry ControllerConstants::SUSPENDED_PAIR{C::CST_SUSPENDED_EV,
                                                                 C::CST_SUSPENDED_EVSE};

// Every state of a session has its status: the cable check and precharge prepare the charge,
// welding detection follows the end of the energy transfer and, like the other stopping states,
// precedes either a pause of the session or its end (suspended until then), a permanent error is
// a fault. A
// state without an entry would read as a free connector in the middle of a session.
const ControllerConstants::StateTable ControllerConstants::MATCH_STATE_PLUGS_OCPP15{
    {PlugValues::S_INIT_CONNECTION, {C::CST_OCCUPIED}},
    {PlugValues::S_CABLE_CHECK, {C::CST_OCCUPIED}},
    {PlugValues::S_PRECHARGE, {C::CST_OCCUPIED}},
    {PlugValues::S_CURRENT_DEMAND, {C::CST_OCCUPIED}},
    {PlugValues::S_GRID_FEED_IN, {C::CST_OCCUPIED}},
    {PlugValues::S_SHUTDOWN, {C::CST_OCCUPIED}},
    {PlugValues::S_SESSION_STOP, {C::CST_OCCUPIED}},
    {PlugValues::S_WAIT_FOR_GRID, {C::CST_OCCUPIED}},
    {PlugValues::S_WELDING_DETECTION, {C::CST_OCCUPIED}},
    {PlugValues::S_CHARGING_END, {C::CST_OCCUPIED}},
    {PlugValues::S_AWAITING_UNLOCK, {C::CST_OCCUPIED}},
    {PlugValues::S_RESERVED, {C::CST_RESERVED}},
    {PlugValues::S_BOOT, {C::CST_UNAVAILABLE}},
    {PlugValues::S_UNAVAILABLE, {C::CST_UNAVAILABLE}},
    {PlugValues::S_ERROR, {C::CST_FAULTED}},
    {PlugValues::S_PERMANENT_ERROR, {C::CST_FAULTED}},
    {PlugValues::S_ERROR_SOLVED, {C::CST_FAULTED}},
};

const ControllerConstants::StateTable ControllerConstants::MATCH_STATE_PLUGS_OCPP15_OCCUPIED_WHEN_PLUGGED{
    {PlugValues::S_PLUGGED, {C::CST_OCCUPIED}},
    {PlugValues::S_CONTRACT_AUTH, {C::CST_OCCUPIED}},
    {PlugValues::S_INIT_CONNECTION, {C::CST_OCCUPIED}},
    {PlugValues::S_CABLE_CHECK, {C::CST_OCCUPIED}},
    {PlugValues::S_PRECHARGE, {C::CST_OCCUPIED}},
    {PlugValues::S_CURRENT_DEMAND, {C::CST_OCCUPIED}},
    {PlugValues::S_GRID_FEED_IN, {C::CST_OCCUPIED}},
    {PlugValues::S_SHUTDOWN, {C::CST_OCCUPIED}},
    {PlugValues::S_SESSION_STOP, {C::CST_OCCUPIED}},
    {PlugValues::S_WAIT_FOR_GRID, {C::CST_OCCUPIED}},
    {PlugValues::S_WELDING_DETECTION, {C::CST_OCCUPIED}},
    {PlugValues::S_CHARGING_END, {C::CST_OCCUPIED}},
    {PlugValues::S_AWAITING_UNLOCK, {C::CST_OCCUPIED}},
    {PlugValues::S_RESERVED, {C::CST_RESERVED}},
    {PlugValues::S_BOOT, {C::CST_UNAVAILABLE}},
    {PlugValues::S_UNAVAILABLE, {C::CST_UNAVAILABLE}},
    {PlugValues::S_ERROR, {C::CST_FAULTED}},
    {PlugValues::S_PERMANENT_ERROR, {C::CST_FAULTED}},
    {PlugValues::S_ERROR_SOLVED, {C::CST_FAULTED}},
};

const ControllerConstants::StateTable ControllerConstants::MATCH_STATE_PLUGS_OCPP16{
    {PlugValues::S_PLUGGED, {C::CST_PREPARING}},
    {PlugValues::S_CONTRACT_AUTH, {C::CST_PREPARING}},
    {PlugValues::S_INIT_CONNECTION, {C::CST_PREPARING}},
    {PlugValues::S_CABLE_CHECK, {C::CST_PREPARING}},
    {PlugValues::S_PRECHARGE, {C::CST_PREPARING}},
    {PlugValues::S_CURRENT_DEMAND, {C::CST_CHARGING}},
    {PlugValues::S_GRID_FEED_IN, {C::CST_CHARGING}},
    {PlugValues::S_SHUTDOWN, SUSPENDED_PAIR},
    {PlugValues::S_SESSION_STOP, SUSPENDED_PAIR},
    {PlugValues::S_WAIT_FOR_GRID, SUSPENDED_PAIR},
    {PlugValues::S_WELDING_DETECTION, SUSPENDED_PAIR},
    {PlugValues::S_CHARGING_END, {C::CST_FINISHING}},
    {PlugValues::S_AWAITING_UNLOCK, {C::CST_FINISHING}},
    {PlugValues::S_RESERVED, {C::CST_RESERVED}},
    {PlugValues::S_BOOT, {C::CST_UNAVAILABLE}},
    {PlugValues::S_UNAVAILABLE, {C::CST_UNAVAILABLE}},
    {PlugValues::S_ERROR, {C::CST_FAULTED}},
    {PlugValues::S_PERMANENT_ERROR, {C::CST_FAULTED}},
    {PlugValues::S_ERROR_SOLVED, {C::CST_FAULTED}},
};

const ControllerConstants::StateTable ControllerConstants::MATCH_GENERIC_STATE_PLUGS_CHANGE_AVAILABILITY{
    {PlugValues::S_READY, {C::CST_AVAILABLE}},
    {PlugValues::S_PLUGGED, {C::CST_PREPARING}},
    {PlugValues::S_CONTRACT_AUTH, {C::CST_AVAILABLE}},
    {PlugValues::S_INIT_CONNECTION, {C::CST_PREPARING}},
    {PlugValues::S_CABLE_CHECK, {C::CST_PREPARING}},
    {PlugValues::S_PRECHARGE, {C::CST_PREPARING}},
    {PlugValues::S_CURRENT_DEMAND, {C::CST_CHARGING}},
    {PlugValues::S_GRID_FEED_IN, {C::CST_CHARGING}},
    {PlugValues::S_SHUTDOWN, SUSPENDED_PAIR},
    {PlugValues::S_SESSION_STOP, SUSPENDED_PAIR},
    {PlugValues::S_WAIT_FOR_GRID, SUSPENDED_PAIR},
    {PlugValues::S_WELDING_DETECTION, SUSPENDED_PAIR},
    {PlugValues::S_CHARGING_END, {C::CST_FINISHING}},
    {PlugValues::S_AWAITING_UNLOCK, {C::CST_FINISHING}},
    {PlugValues::S_RESERVED, {C::CST_RESERVED}},
    {PlugValues::S_BOOT, {C::CST_UNAVAILABLE}},
    {PlugValues::S_UNAVAILABLE, {C::CST_UNAVAILABLE}},
    {PlugValues::S_ERROR, {C::CST_FAULTED}},
    {PlugValues::S_PERMANENT_ERROR, {C::CST_FAULTED}},
    {PlugValues::S_ERROR_SOLVED, {C::CST_FAULTED}},
};

const std::vector<std::string_view> ControllerConstants::SUSPENDED_EVSE_END_CAUSES(
    ChargeEndCauses::SUSPENDED_BY_CHARGER.begin(), ChargeEndCauses::SUSPENDED_BY_CHARGER.end());

const ControllerConstants::TransitionTable ControllerConstants::NOT_ALLOWED_OCPP_STATE_CHANGES{
    {C::CST_AVAILABLE, {C::CST_FINISHING}},
    {C::CST_PREPARING, {C::CST_RESERVED, C::CST_UNAVAILABLE}},
    {C::CST_CHARGING, {C::CST_PREPARING, C::CST_RESERVED}},
    {C::CST_SUSPENDED_EV, {C::CST_PREPARING, C::CST_RESERVED}},
    {C::CST_SUSPENDED_EVSE, {C::CST_PREPARING, C::CST_RESERVED}},
    {C::CST_FINISHING,
     {C::CST_CHARGING, C::CST_SUSPENDED_EV, C::CST_SUSPENDED_EVSE, C::CST_RESERVED}},
    {C::CST_RESERVED,
     {C::CST_CHARGING, C::CST_SUSPENDED_EV, C::CST_SUSPENDED_EVSE, C::CST_FINISHING,
      C::CST_RESERVED}},
    {C::CST_UNAVAILABLE, {C::CST_FINISHING, C::CST_RESERVED}},
};

const ControllerConstants::TransitionTable ControllerConstants::SUPPRESSED_OCPP_STATE_CHANGES{
    {C::CST_PREPARING, {C::CST_FINISHING}},
};

const ControllerConstants::WordTable ControllerConstants::MATCH_STATE_CHARGE_POINT{
    {C::INIT, C::CST_UNAVAILABLE},
    {C::CS_REJECTED, C::CST_UNAVAILABLE},
    {C::STOPPED, C::CST_FAULTED},
};

const std::map<std::string_view, std::string, std::less<>>
    ControllerConstants::MATCH_END_CAUSE_OCPP_STOP_REASON{
        {ChargeEndCauses::END_EXTERNAL_POWER_REQ_ZERO, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_CHARGE_MAXIMUM_LEVEL, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_DISCHARGE_MINIMUM_LEVEL, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_CHARGE_CURRENT_LACKING, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_MINIMUM_CHARGE_CURRENT_REACHED, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_DISCHARGE_MODE_CHANGE, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_COMMUNICATION, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_SIDE_TERMINATION, Sessions::STOPREASON_EV_DISCONNECTED},
        {ChargeEndCauses::END_LIMIT_VOLT_REACHED, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_FULL_CHARGED, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_TIMEOUT_AWAITING_STATE_C, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_PLUGGED_OUT, Sessions::STOPREASON_EV_DISCONNECTED},
        {ChargeEndCauses::END_ERROR_DETECTED, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_NO_CURRENT_COMMAND, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_CAN_CHARGING_N_ENABLED, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_PERMISSION_PIN, Sessions::STOPREASON_EV_DISCONNECTED},
        {ChargeEndCauses::END_EV_SESSION_STOP, Sessions::STOPREASON_EV_DISCONNECTED},
        {ChargeEndCauses::END_CHARGE_TIME_ELAPSED, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_CHARGE_STOP_BUTTON, Sessions::STOPREASON_LOCAL},
        {ChargeEndCauses::END_PLUG_OVERHEATING, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_SOC_LIMIT_SETPOINT, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::END_EV_SHIFT_POSITION, Sessions::STOPREASON_OTHER},
        {ChargeEndCauses::NO_END_CAUSE, Sessions::STOPREASON_OTHER},
    };

}  // namespace ocpp
