/*
 * Turns plug states and ended sessions into the line a driver reads. State texts come from one
 * fixed table searched from front to back, while the line for an ended session is formatted from
 * its energy.
 */
#include "processes/DisplayTexts.hpp"

#include "domain/PlugValues.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace processes {

namespace {

using domain::PlugValues;

const auto& stateTexts() {
    // Built on the first call. The rows refer to the PlugValues strings without copying them. A
    // pair holding a reference has no default value, so the array size must match the number of
    // rows or the code does not compile.
    static const std::array<std::pair<const std::string&, std::string_view>, 20> texts{{
        {PlugValues::S_BOOT, "Starting up, please wait"},
        {PlugValues::S_READY, "Ready: plug in your vehicle"},
        {PlugValues::S_PLUGGED, "Vehicle connected"},
        {PlugValues::S_CONTRACT_AUTH, "Please identify: hold your card to the reader"},
        {PlugValues::S_RESERVED, "Reserved"},
        {PlugValues::S_UNAVAILABLE, "Out of service"},
        {PlugValues::S_INIT_CONNECTION, "Connecting to the vehicle"},
        {PlugValues::S_CABLE_CHECK, "Checking the cable"},
        {PlugValues::S_PRECHARGE, "Preparing to charge"},
        {PlugValues::S_CURRENT_DEMAND, "Charging"},
        {PlugValues::S_GRID_FEED_IN, "Feeding energy back to the grid"},
        {PlugValues::S_WAIT_FOR_GRID, "Waiting for power"},
        {PlugValues::S_SHUTDOWN, "Stopping the charge"},
        {PlugValues::S_SESSION_STOP, "Charging stopped"},
        {PlugValues::S_WELDING_DETECTION, "Finishing the charge"},
        {PlugValues::S_CHARGING_END, "Charging finished: please unplug your vehicle"},
        {PlugValues::S_AWAITING_UNLOCK, "Charging finished: unlocking the connector"},
        {PlugValues::S_ERROR, "Fault: charging is not possible"},
        {PlugValues::S_PERMANENT_ERROR, "Out of order"},
        {PlugValues::S_ERROR_SOLVED, "Fault cleared"},
    }};
    return texts;
}

}  // namespace

std::string_view stateScreenText(std::string_view state) {
    for (const auto& [name, text] : stateTexts())
        if (name == state) return text;
    // This view points into the caller's own text, so it lasts only as long as that does; the
    // table's texts are literals and last for the whole run.
    return state;
}

std::string endedSessionScreenText(std::optional<double> energyWh) {
    if (!energyWh) return "Session ended";
    // 12340 Wh shows as "12.34 kWh". A known energy of 0 shows as "0.00 kWh", unlike an unknown
    // one, which is left out.
    return fmt::format("Session ended: {:.2f} kWh charged", *energyWh / 1000.0);
}

}  // namespace processes
