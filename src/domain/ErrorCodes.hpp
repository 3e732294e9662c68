#pragma once
// Plug error codes: each is the number of a bit in a plug's error word (mask). A plug action
// carries the number; a plug's values carry the word of its active errors (LastErrorCode), and
// logs show a code as its mask (1 << code). One error has one code: the names of the first bits
// that the catalogue also names are that catalogue code.

namespace domain {

struct ErrorCodes {
    static constexpr int ERROR_CONNECTOR_LOCK = 3;
    static constexpr int ERROR_POWER_UNIT = 4;
    static constexpr int ERROR_INTERNAL_MALFUNCTION = 5;
    static constexpr int ERROR_COMMUNICATION_EV = 6;
    static constexpr int ERROR_CABLE_CHECK = 7;
    static constexpr int ERROR_PRECHARGE = 8;
    static constexpr int ERROR_MEASUREMENT_UNIT = 12;
    static constexpr int ERROR_PLC_MODEM = 13;
    static constexpr int ERROR_TILT = 14;
    static constexpr int ERROR_DOOR_OPEN = 15;
    // Error indices of the charge controllers' error catalogue (bits 16 and up of the mask).
    static constexpr int ERROR_PU_MISSING = 16;
    static constexpr int ERROR_TESTVOLTAGE_NOT_REACHED = 17;
    static constexpr int ERROR_SWITCH_HV_OFF_AFTER_TEST = 18;
    static constexpr int ERROR_PU_OCCUPIED = 19;
    static constexpr int ERROR_HV_SHORT_CIRCUIT = 20;
    static constexpr int ERROR_INSULATION_FAULT = 21;
    static constexpr int ERROR_TIMEOUT_CURRENT_SHUTDOWN = 22;
    static constexpr int ERROR_NO_CAN_COMMUNICATION = 23;
    static constexpr int ERROR_TARGET_VOLT_2_MAX_BAT = 24;
    static constexpr int ERROR_TARGET_VOLT_2_AVAILBL = 25;
    static constexpr int ERROR_PERMISSION_TIMEOUT = 26;
    static constexpr int ERROR_VEHICLE_RELAY_CLOSED = 27;
    static constexpr int ERROR_SWITCH_EV_BATTERY_ON = 28;
    static constexpr int ERROR_TIMEOUT_CURRENT_COMMAND = 29;
    static constexpr int ERROR_TIMEOUT_EV_SHUTDOWN = 30;
    static constexpr int ERROR_MAINS_LOW_HIGH = 31;
    static constexpr int ERROR_HV_UNDER_OVERVOLTAGE = 32;
    static constexpr int ERROR_RCDOCP_POWER_CIRCUIT = 33;
    static constexpr int ERROR_SIGNAL_SUPPLY_EV = 34;
    static constexpr int ERROR_PLUG_TEMPERATURE_SENSOR = 35;
    static constexpr int ERROR_NO_LOWLEVEL_COMMUNICATION = 36;
    static constexpr int ERROR_NO_HIGHLEVEL_COMMUNICATION = 37;
    static constexpr int ERROR_EMERGENCY_STOP_ACTIVE = 38;
    static constexpr int ERROR_EV_CONTROL_COMMUNICATION = 39;
    static constexpr int ERROR_EV_CAN_CHARGING_PERM = 40;
    static constexpr int ERROR_EV_CAN_FAULT_FLAGS = 41;
    static constexpr int ERROR_EV_CAN_CURRENT_RANGE = 42;
    static constexpr int ERROR_EV_CAN_VOLTAGE_RANGE = 43;
    static constexpr int ERROR_EV_CAN_SHIFT_LEVER = 44;
    static constexpr int ERROR_RELAY_WELDED = 45;
    static constexpr int ERROR_SESSION_STOP_SEQUENCE = 46;
    static constexpr int ERROR_PP_RESISTANCE = 47;
    static constexpr int ERROR_PU_TEMPERATURE = 48;
    static constexpr int ERROR_RCD_CIRCUIT_TRIPPED = 49;
    static constexpr int ERROR_CB_CIRCUIT_TRIPPED = 50;
    static constexpr int ERROR_DC_RELAIS_ERROR = 51;
    static constexpr int ERROR_AUX_RELAIS_ERROR = 52;
    // The cabinet's tilt sensor reports the charger outside its normal position (set and cleared
    // by the cabinet serial peripherals).
    static constexpr int ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE = 53;

    // The same errors under the names of the plug's own faults (bits 0, 1, 2, 9, 10 and 11 stay
    // unused).
    static constexpr int ERROR_EMERGENCY_STOP = ERROR_EMERGENCY_STOP_ACTIVE;
    static constexpr int ERROR_OVERTEMPERATURE = ERROR_PU_TEMPERATURE;
    static constexpr int ERROR_ISOLATION = ERROR_INSULATION_FAULT;
    static constexpr int ERROR_WELDING = ERROR_RELAY_WELDED;
    static constexpr int ERROR_CONTACTOR = ERROR_DC_RELAIS_ERROR;
    static constexpr int ERROR_RESIDUAL_CURRENT = ERROR_RCD_CIRCUIT_TRIPPED;
};

}  // namespace domain
