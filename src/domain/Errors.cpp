#include "domain/Errors.hpp"

#include "domain/ErrorCodes.hpp"

#include <array>
#include <string_view>

namespace domain {

namespace {

struct Entry {
    int index;
    std::string_view text;
    std::string_view description;
};

constexpr Entry kCatalogue[] = {
    {ErrorCodes::ERROR_CONNECTOR_LOCK, "Connector lock failure", "ERROR_CONNECTOR_LOCK"},
    {ErrorCodes::ERROR_POWER_UNIT, "Power unit error", "ERROR_POWER_UNIT"},
    {ErrorCodes::ERROR_INTERNAL_MALFUNCTION, "Internal malfunction", "ERROR_INTERNAL_MALFUNCTION"},
    {ErrorCodes::ERROR_COMMUNICATION_EV, "Communication with the vehicle failed", "ERROR_COMMUNICATION_EV"},
    {ErrorCodes::ERROR_CABLE_CHECK, "Cable check failed", "ERROR_CABLE_CHECK"},
    {ErrorCodes::ERROR_PRECHARGE, "Pre-charge failed", "ERROR_PRECHARGE"},
    {ErrorCodes::ERROR_MEASUREMENT_UNIT, "Measurement unit error", "ERROR_MEASUREMENT_UNIT"},
    {ErrorCodes::ERROR_PLC_MODEM, "Power-line modem error", "ERROR_PLC_MODEM"},
    {ErrorCodes::ERROR_TILT, "Tilt sensor triggered", "ERROR_TILT"},
    {ErrorCodes::ERROR_DOOR_OPEN, "Door open", "ERROR_DOOR_OPEN"},
    {ErrorCodes::ERROR_PU_MISSING, "Power unit missing", "ERROR_PU_MISSING"},
    {ErrorCodes::ERROR_TESTVOLTAGE_NOT_REACHED, "Test voltage not reached", "ERROR_TESTVOLTAGE_NOT_REACHED"},
    {ErrorCodes::ERROR_SWITCH_HV_OFF_AFTER_TEST, "High voltage not switched off after the test", "ERROR_SWITCH_HV_OFF_AFTER_TEST"},
    {ErrorCodes::ERROR_PU_OCCUPIED, "Power unit occupied", "ERROR_PU_OCCUPIED"},
    {ErrorCodes::ERROR_HV_SHORT_CIRCUIT, "High-voltage short circuit", "ERROR_HV_SHORT_CIRCUIT"},
    {ErrorCodes::ERROR_INSULATION_FAULT, "Insulation fault", "ERROR_INSULATION_FAULT"},
    {ErrorCodes::ERROR_TIMEOUT_CURRENT_SHUTDOWN, "Time-out of the current shutdown", "ERROR_TIMEOUT_CURRENT_SHUTDOWN"},
    {ErrorCodes::ERROR_NO_CAN_COMMUNICATION, "No CAN communication", "ERROR_NO_CAN_COMMUNICATION"},
    {ErrorCodes::ERROR_TARGET_VOLT_2_MAX_BAT, "Target voltage above the maximum battery voltage", "ERROR_TARGET_VOLT_2_MAX_BAT"},
    {ErrorCodes::ERROR_TARGET_VOLT_2_AVAILBL, "Target voltage not available", "ERROR_TARGET_VOLT_2_AVAILBL"},
    {ErrorCodes::ERROR_PERMISSION_TIMEOUT, "Charging permission time-out", "ERROR_PERMISSION_TIMEOUT"},
    {ErrorCodes::ERROR_VEHICLE_RELAY_CLOSED, "Vehicle relay closed", "ERROR_VEHICLE_RELAY_CLOSED"},
    {ErrorCodes::ERROR_SWITCH_EV_BATTERY_ON, "Vehicle battery switched on", "ERROR_SWITCH_EV_BATTERY_ON"},
    {ErrorCodes::ERROR_TIMEOUT_CURRENT_COMMAND, "Time-out of the current command", "ERROR_TIMEOUT_CURRENT_COMMAND"},
    {ErrorCodes::ERROR_TIMEOUT_EV_SHUTDOWN, "Time-out of the vehicle shutdown", "ERROR_TIMEOUT_EV_SHUTDOWN"},
    {ErrorCodes::ERROR_MAINS_LOW_HIGH, "Mains voltage too low or too high", "ERROR_MAINS_LOW_HIGH"},
    {ErrorCodes::ERROR_HV_UNDER_OVERVOLTAGE, "High-voltage under- or overvoltage", "ERROR_HV_UNDER_OVERVOLTAGE"},
    {ErrorCodes::ERROR_RCDOCP_POWER_CIRCUIT, "RCD or overcurrent protection of the power circuit", "ERROR_RCDOCP_POWER_CIRCUIT"},
    {ErrorCodes::ERROR_SIGNAL_SUPPLY_EV, "Signal supply of the vehicle", "ERROR_SIGNAL_SUPPLY_EV"},
    {ErrorCodes::ERROR_PLUG_TEMPERATURE_SENSOR, "Plug temperature sensor", "ERROR_PLUG_TEMPERATURE_SENSOR"},
    {ErrorCodes::ERROR_NO_LOWLEVEL_COMMUNICATION, "No low-level communication", "ERROR_NO_LOWLEVEL_COMMUNICATION"},
    {ErrorCodes::ERROR_NO_HIGHLEVEL_COMMUNICATION, "No high-level communication", "ERROR_NO_HIGHLEVEL_COMMUNICATION"},
    {ErrorCodes::ERROR_EMERGENCY_STOP_ACTIVE, "Emergency stop active", "ERROR_EMERGENCY_STOP_ACTIVE"},
    {ErrorCodes::ERROR_EV_CONTROL_COMMUNICATION, "Vehicle control communication", "ERROR_EV_CONTROL_COMMUNICATION"},
    {ErrorCodes::ERROR_EV_CAN_CHARGING_PERM, "Vehicle CAN charging permission", "ERROR_EV_CAN_CHARGING_PERM"},
    {ErrorCodes::ERROR_EV_CAN_FAULT_FLAGS, "Vehicle CAN fault flags", "ERROR_EV_CAN_FAULT_FLAGS"},
    {ErrorCodes::ERROR_EV_CAN_CURRENT_RANGE, "Vehicle CAN current out of range", "ERROR_EV_CAN_CURRENT_RANGE"},
    {ErrorCodes::ERROR_EV_CAN_VOLTAGE_RANGE, "Vehicle CAN voltage out of range", "ERROR_EV_CAN_VOLTAGE_RANGE"},
    {ErrorCodes::ERROR_EV_CAN_SHIFT_LEVER, "Vehicle CAN shift lever", "ERROR_EV_CAN_SHIFT_LEVER"},
    {ErrorCodes::ERROR_RELAY_WELDED, "Relay welded", "ERROR_RELAY_WELDED"},
    {ErrorCodes::ERROR_SESSION_STOP_SEQUENCE, "Session stop sequence", "ERROR_SESSION_STOP_SEQUENCE"},
    {ErrorCodes::ERROR_PP_RESISTANCE, "Proximity pilot resistance", "ERROR_PP_RESISTANCE"},
    {ErrorCodes::ERROR_PU_TEMPERATURE, "Power unit temperature", "ERROR_PU_TEMPERATURE"},
    {ErrorCodes::ERROR_RCD_CIRCUIT_TRIPPED, "RCD circuit tripped", "ERROR_RCD_CIRCUIT_TRIPPED"},
    {ErrorCodes::ERROR_CB_CIRCUIT_TRIPPED, "Circuit breaker tripped", "ERROR_CB_CIRCUIT_TRIPPED"},
    {ErrorCodes::ERROR_DC_RELAIS_ERROR, "DC relay error", "ERROR_DC_RELAIS_ERROR"},
    {ErrorCodes::ERROR_AUX_RELAIS_ERROR, "Auxiliary relay error", "ERROR_AUX_RELAIS_ERROR"},
    {ErrorCodes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE, "Tilt sensor outside the normal range", "ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE"},
};

}  // namespace

std::vector<Errors::ErrorText> Errors::GetAllErrorTexts(std::int64_t code) {
    std::vector<ErrorText> texts;
    const auto mask = static_cast<std::uint64_t>(code);
    for (const Entry& e : kCatalogue) {
        if (e.index < 64 && (mask >> e.index) & 1U)
            texts.emplace_back(e.index, std::string(e.text), std::string(e.description));
    }
    return texts;
}

}  // namespace domain
