/*
 * Names the causes for which a charge can end and sorts them into charger side and vehicle side.
 * The sorting rests on one list of causes, which suspendedByCharger searches; everything is a
 * compile-time constant, so there is no state and no call order to keep.
 */
#pragma once
// End causes that a plug's charge controller reports in PlugValues::ChargeEndCause: why the
// energy transfer of a session ended.

#include <array>
#include <string_view>

namespace domain {

struct ChargeEndCauses {
    // Each constant's text equals its name. As causes are compared as text, changing a spelling
    // here stops the match with a reporter that still sends the old one.
    static constexpr std::string_view END_EXTERNAL_POWER_REQ_ZERO = "END_EXTERNAL_POWER_REQ_ZERO";
    static constexpr std::string_view END_EV_CHARGE_MAXIMUM_LEVEL = "END_EV_CHARGE_MAXIMUM_LEVEL";
    static constexpr std::string_view END_EV_DISCHARGE_MINIMUM_LEVEL =
        "END_EV_DISCHARGE_MINIMUM_LEVEL";
    static constexpr std::string_view END_CHARGE_CURRENT_LACKING = "END_CHARGE_CURRENT_LACKING";
    static constexpr std::string_view END_MINIMUM_CHARGE_CURRENT_REACHED =
        "END_MINIMUM_CHARGE_CURRENT_REACHED";
    static constexpr std::string_view END_EV_DISCHARGE_MODE_CHANGE = "END_EV_DISCHARGE_MODE_CHANGE";
    static constexpr std::string_view END_EV_COMMUNICATION = "END_EV_COMMUNICATION";
    static constexpr std::string_view END_EV_SIDE_TERMINATION = "END_EV_SIDE_TERMINATION";
    static constexpr std::string_view END_LIMIT_VOLT_REACHED = "END_LIMIT_VOLT_REACHED";
    static constexpr std::string_view END_EV_FULL_CHARGED = "END_EV_FULL_CHARGED";
    static constexpr std::string_view END_TIMEOUT_AWAITING_STATE_C = "END_TIMEOUT_AWAITING_STATE_C";
    static constexpr std::string_view END_PLUGGED_OUT = "END_PLUGGED_OUT";
    static constexpr std::string_view END_ERROR_DETECTED = "END_ERROR_DETECTED";
    static constexpr std::string_view END_EV_NO_CURRENT_COMMAND = "END_EV_NO_CURRENT_COMMAND";
    static constexpr std::string_view END_EV_CAN_CHARGING_N_ENABLED =
        "END_EV_CAN_CHARGING_N_ENABLED";
    static constexpr std::string_view END_EV_PERMISSION_PIN = "END_EV_PERMISSION_PIN";
    static constexpr std::string_view END_EV_SESSION_STOP = "END_EV_SESSION_STOP";
    static constexpr std::string_view END_CHARGE_TIME_ELAPSED = "END_CHARGE_TIME_ELAPSED";
    static constexpr std::string_view END_CHARGE_STOP_BUTTON = "END_CHARGE_STOP_BUTTON";
    static constexpr std::string_view END_PLUG_OVERHEATING = "END_PLUG_OVERHEATING";
    static constexpr std::string_view END_SOC_LIMIT_SETPOINT = "END_SOC_LIMIT_SETPOINT";
    static constexpr std::string_view END_EV_SHIFT_POSITION = "END_EV_SHIFT_POSITION";
    // Not in the list below, so suspendedByCharger returns false for it as well; a caller that
    // must tell "no cause" from a vehicle-side cause has to check for it separately.
    static constexpr std::string_view NO_END_CAUSE = "NO_END_CAUSE";

    // The causes on the charger's side: a plug whose transfer stopped with one of them is
    // suspended by the charger (OCPP "SuspendedEVSE"), with any other by the vehicle.
    static constexpr std::array<std::string_view, 6> SUSPENDED_BY_CHARGER = {
        END_CHARGE_STOP_BUTTON, END_CHARGE_CURRENT_LACKING, END_ERROR_DETECTED,
        END_PLUG_OVERHEATING,   END_LIMIT_VOLT_REACHED,     END_EXTERNAL_POWER_REQ_ZERO};
    // Matches the whole text, case included: END_PLUG_OVERHEATING is found as the fourth entry,
    // while END_PLUGGED_OUT passes all six and gives false. Unknown or empty text also gives
    // false.
    static constexpr bool suspendedByCharger(std::string_view cause) {
        // The list's size must grow with its entries: too many do not compile, and too few leave
        // empty views at the end, which an empty cause would then match.
        for (const std::string_view c : SUSPENDED_BY_CHARGER)
            if (c == cause) return true;
        return false;
    }
};

}  // namespace domain
