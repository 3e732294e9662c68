// The OCPP client vocabulary, the mapping tables and the controller state rules.

#include "QueueFixture.hpp"

#include "domain/ChargeEndCauses.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/Sessions.hpp"
#include "framework/config/Config.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

using namespace ocpp;
using namespace ocpp::testing;
using C = OcppController;
using domain::ChargeEndCauses;
using domain::ErrorCodes;
using domain::PlugValues;
using domain::Sessions;

namespace {

// Adds a task manager, a configuration and a controller to the queue fixture. The constructor puts
// the task manager into env before a test can call build(), since build() hands env to the
// controller.
struct OcppClientController : QueueFixture {
    OcppClientController() { env.taskManager = &tasks; }
    framework::TaskManager tasks{loop, "test"};
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
    std::unique_ptr<OcppController> controller;

    // Replaces the current controller. The new one is fully constructed before the assignment
    // destroys the old one, so both exist for a moment; a test that plays a restart calls
    // controller.reset() first. An empty version ends up as 1.6.
    OcppController& build(std::string version = {}, bool occupiedWhenPlugged = false) {
        // Written on each call and before the construction, so a build() without the second
        // argument switches the option off again after a test had it on.
        config.setValue("OCPP/ConnectorOccupiedOnEvPlugIn", occupiedWhenPlugged);
        controller = std::make_unique<OcppController>(env, router, config, nullptr, version);
        return *controller;
    }
    // Ends the controller while the task manager, the configuration and the base fixture's loop
    // and router still exist, whatever order the members are declared in.
    ~OcppClientController() override { controller.reset(); }
};

}  // namespace

TEST(OcppClientVocabulary, WordsAreTheirValuesNotTheirNames) {
    EXPECT_EQ(C::READY, "OCPP_READY");
    EXPECT_NE(C::READY, "READY");
    EXPECT_EQ(C::EMERGENCY_STOP_ERROR, "EmergencyStopActive");
    // ElementsAre() checks the order as well as the content, so swapping the two versions fails
    // too.
    EXPECT_THAT(C::WEBSOCKET, ::testing::ElementsAre("VERSION_15_JSON", "VERSION_16_JSON"));
    EXPECT_EQ(OCPProtocol::BOOT_PRIORITY, 2);
    // fmt::runtime() is for a format string that is not checked at compile time; the placeholder
    // at its end takes the connector id.
    EXPECT_EQ(fmt::format(fmt::runtime(OCPProtocol::SAMPLED_METERVALUE_TASK_BASE_NAME), 2),
              "OCPProtocol-SampledMeterOnConId:2");
    EXPECT_EQ(OCPPRequestHandler::OCPPREQUEST_RETURN_CODES,
              (std::array<std::string_view, 3>{"OCPP_REQUEST_COMPLETE", "OCPP_REQUEST_RETRY",
                                               "OCPP_REQUEST_ERROR"}));
}

// The check looks at a request's own class and ignores its bases. A test by inheritance would let
// each subclass of DataTransferRequest through during boot.
TEST(OcppClientVocabulary, RequestsAllowedOnBootAreExactlyThreeClasses) {
    const std::span<const RecordClass* const> allowed(OCPProtocol::REQUESTS_ALLOWED_ON_BOOT);
    EXPECT_TRUE(isOwnClassIn(allowed, StatusNotificationRequest{}));
    EXPECT_TRUE(isOwnClassIn(allowed, BootNotificationRequest{}));
    EXPECT_TRUE(isOwnClassIn(allowed, DataTransferRequest{}));
    EXPECT_FALSE(isOwnClassIn(allowed, HeartbeatRequest{}));
    EXPECT_FALSE(isOwnClassIn(allowed, LocalEMVSettlementRequest{}));  // a DataTransfer subclass
}

TEST(OcppClientVocabulary, DeferWrapperCallsItsTargetAndPassesNothingOn) {
    int calls = 0;
    // An empty function is tolerated: nothing is called, and the result is an empty any, just as
    // after a real call. The incoming 5 is dropped in both cases.
    EXPECT_FALSE(OCPProtocol::_deferWrapper(std::any(5), {}).has_value());
    EXPECT_FALSE(OCPProtocol::_deferWrapper(std::any(5), [&] { ++calls; }).has_value());
    EXPECT_EQ(calls, 1);

    // First chain: the target throws inside a callback. The Deferred turns the exception into a
    // Failure and takes the error branch of the next pair, so a failing resend is not swallowed by
    // the wrapper.
    framework::Deferred d;
    // Starts with a value on purpose. The first chain skips the success branch and leaves it
    // alone; only the callback of the second chain can replace it by the empty any checked at the
    // end.
    std::any seen = 1;
    bool failed = false;
    d.addCallback([](std::any v) {
        return OCPProtocol::_deferWrapper(v, [] { throw std::runtime_error("resend failed"); });
    });
    d.addCallbacks(
        [&](std::any v) { seen = v; },
        [&](framework::Failure f) { failed = f.what() == std::string("resend failed"); });
    d.callback(std::string("response"));
    EXPECT_TRUE(failed);

    // Second chain: the target succeeds, so the next callback runs, but with an empty any in place
    // of "response". The counter goes from 1 to 2.
    framework::Deferred ok;
    ok.addCallback([&](std::any v) { return OCPProtocol::_deferWrapper(v, [&] { ++calls; }); });
    ok.addCallback([&](std::any v) { seen = v; });
    ok.callback(std::string("response"));
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(seen.has_value());
}

// Each row is traced through two lookups: the plug error gives the 1.6 word, and that word gives
// the 1.5 one. ERROR_NO_CAN_COMMUNICATION becomes EVCommunicationError and then OtherError;
// ERROR_MAINS_LOW_HIGH stays UnderVoltage in both.
TEST(OcppClientTables, PlugErrorsToErrorCodesWithBothVersions) {
    struct Row {
        int index;
        std::string_view v16;
        std::string_view v15;
    };
    using E = ErrorCodes;
    const std::vector<Row> rows{
        {E::ERROR_PU_MISSING, "OtherError", "OtherError"},
        {E::ERROR_CONNECTOR_LOCK, "ConnectorLockFailure", "ConnectorLockFailure"},
        {E::ERROR_TESTVOLTAGE_NOT_REACHED, "OtherError", "OtherError"},
        {E::ERROR_SWITCH_HV_OFF_AFTER_TEST, "OtherError", "OtherError"},
        {E::ERROR_PU_OCCUPIED, "OtherError", "OtherError"},
        {E::ERROR_HV_SHORT_CIRCUIT, "OtherError", "OtherError"},
        {E::ERROR_INSULATION_FAULT, "GroundFailure", "GroundFailure"},
        {E::ERROR_TIMEOUT_CURRENT_SHUTDOWN, "OtherError", "OtherError"},
        {E::ERROR_NO_CAN_COMMUNICATION, "EVCommunicationError", "OtherError"},
        {E::ERROR_TARGET_VOLT_2_MAX_BAT, "OtherError", "OtherError"},
        {E::ERROR_TARGET_VOLT_2_AVAILBL, "OtherError", "OtherError"},
        {E::ERROR_PERMISSION_TIMEOUT, "OtherError", "OtherError"},
        {E::ERROR_VEHICLE_RELAY_CLOSED, "OtherError", "OtherError"},
        {E::ERROR_SWITCH_EV_BATTERY_ON, "OtherError", "OtherError"},
        {E::ERROR_TIMEOUT_CURRENT_COMMAND, "OtherError", "OtherError"},
        {E::ERROR_TIMEOUT_EV_SHUTDOWN, "OtherError", "OtherError"},
        {E::ERROR_MAINS_LOW_HIGH, "UnderVoltage", "UnderVoltage"},
        {E::ERROR_HV_UNDER_OVERVOLTAGE, "OtherError", "OtherError"},
        {E::ERROR_RCDOCP_POWER_CIRCUIT, "OverCurrentFailure", "OverCurrentFailure"},
        {E::ERROR_INTERNAL_MALFUNCTION, "OtherError", "OtherError"},
        {E::ERROR_SIGNAL_SUPPLY_EV, "OtherError", "OtherError"},
        {E::ERROR_PLUG_TEMPERATURE_SENSOR, "OtherError", "OtherError"},
        {E::ERROR_NO_LOWLEVEL_COMMUNICATION, "EVCommunicationError", "OtherError"},
        {E::ERROR_MEASUREMENT_UNIT, "PowerMeterFailure", "PowerMeterFailure"},
        {E::ERROR_NO_HIGHLEVEL_COMMUNICATION, "EVCommunicationError", "OtherError"},
        {E::ERROR_EMERGENCY_STOP_ACTIVE, "EmergencyStopActive", "OtherError"},
        {E::ERROR_EV_CONTROL_COMMUNICATION, "OtherError", "OtherError"},
        {E::ERROR_EV_CAN_CHARGING_PERM, "OtherError", "OtherError"},
        {E::ERROR_EV_CAN_FAULT_FLAGS, "OtherError", "OtherError"},
        {E::ERROR_EV_CAN_CURRENT_RANGE, "OtherError", "OtherError"},
        {E::ERROR_EV_CAN_VOLTAGE_RANGE, "OtherError", "OtherError"},
        {E::ERROR_EV_CAN_SHIFT_LEVER, "OtherError", "OtherError"},
        {E::ERROR_RELAY_WELDED, "OverVoltage", "OtherError"},
        {E::ERROR_SESSION_STOP_SEQUENCE, "OtherError", "OtherError"},
        {E::ERROR_PP_RESISTANCE, "EVCommunicationError", "OtherError"},
        {E::ERROR_PU_TEMPERATURE, "HighTemperature", "HighTemperature"},
        {E::ERROR_RCD_CIRCUIT_TRIPPED, "OverCurrentFailure", "OverCurrentFailure"},
        {E::ERROR_CB_CIRCUIT_TRIPPED, "OverCurrentFailure", "OverCurrentFailure"},
        {E::ERROR_DC_RELAIS_ERROR, "OtherError", "OtherError"},
        {E::ERROR_AUX_RELAIS_ERROR, "OtherError", "OtherError"},
        // Not in the table.
        {E::ERROR_TILT, "OtherError", "OtherError"},
        {E::ERROR_DOOR_OPEN, "OtherError", "OtherError"},
    };
    // The rows are these 40 entries and two unlisted errors. The size has to be checked apart,
    // because a dropped entry that maps to OtherError would still pass the lookups below through
    // their default.
    EXPECT_EQ(C::MATCH_ERROR.size(), 40u);
    for (const Row& row : rows) {
        EXPECT_EQ(C::lookup(C::MATCH_ERROR, row.index, C::OTHER_ERROR), row.v16) << row.index;
        // The result of the first lookup is the key of the second. EmergencyStopActive has no
        // entry in the reduction table, so for 1.5 it becomes OtherError through the default
        // argument alone.
        EXPECT_EQ(C::lookup(C::MATCH_ERROR_OCPP_15_TO_16,
                            C::lookup(C::MATCH_ERROR, row.index, C::OTHER_ERROR), C::OTHER_ERROR),
                  row.v15)
            << row.index;
    }
}

TEST(OcppClientTables, OnePointSixErrorCodesReducedForOnePointFive) {
    const std::vector<std::pair<std::string_view, std::string_view>> expected{
        {"ConnectorLockFailure", "ConnectorLockFailure"},
        {"EVCommunicationError", "OtherError"},
        {"GroundFailure", "GroundFailure"},
        {"HighTemperature", "HighTemperature"},
        {"InternalError", "OtherError"},
        {"LocalListConflict", "OtherError"},
        {"Mode3Error", "OtherError"},
        {"NoError", "NoError"},
        {"OtherError", "OtherError"},
        {"OverCurrentFailure", "OverCurrentFailure"},
        {"OverVoltage", "OtherError"},
        {"PowerMeterFailure", "PowerMeterFailure"},
        {"PowerSwitchFailure", "PowerSwitchFailure"},
        {"ReaderFailure", "ReaderFailure"},
        {"ResetFailure", "ResetFailure"},
        {"UnderVoltage", "UnderVoltage"},
        {"WeakSignal", "WeakSignal"},
    };
    // Together with the loop this pins the whole table: 17 distinct keys are found and there is no
    // room for another. A new 1.6 error word needs a row here as well.
    EXPECT_EQ(C::MATCH_ERROR_OCPP_15_TO_16.size(), 17u);
    for (const auto& [from, to] : expected) {
        // Checked first because at() throws on a missing key, which would end the test without
        // naming the word.
        ASSERT_TRUE(C::MATCH_ERROR_OCPP_15_TO_16.contains(from)) << from;
        EXPECT_EQ(C::MATCH_ERROR_OCPP_15_TO_16.at(from), to) << from;
    }
    EXPECT_FALSE(C::MATCH_ERROR_OCPP_15_TO_16.contains("EmergencyStopActive"));
}

// Runs the same errors through the controller, where the version given at construction decides
// whether the second lookup is applied. ERROR_RELAY_WELDED is OverVoltage for 1.6 and OtherError
// for 1.5.
TEST_F(OcppClientController, DeterminePlugErrorFollowsTheVersion) {
    build("VERSION_15_JSON");
    EXPECT_EQ(controller->determinePlugError(ErrorCodes::ERROR_EMERGENCY_STOP_ACTIVE),
              "OtherError");
    EXPECT_EQ(controller->determinePlugError(ErrorCodes::ERROR_RELAY_WELDED), "OtherError");
    EXPECT_EQ(controller->determinePlugError(ErrorCodes::ERROR_MAINS_LOW_HIGH), "UnderVoltage");
    build();
    EXPECT_EQ(controller->ocppVersion(), C::VERSION_16_JSON);
    EXPECT_EQ(controller->determinePlugError(ErrorCodes::ERROR_EMERGENCY_STOP_ACTIVE),
              "EmergencyStopActive");
    EXPECT_EQ(controller->determinePlugError(ErrorCodes::ERROR_RELAY_WELDED), "OverVoltage");
    EXPECT_EQ(controller->determinePlugError(ErrorCodes::ERROR_TILT), "OtherError");
    EXPECT_EQ(controller->determinePlugError(ErrorCodes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE),
              "OtherError");
}

// Status depends on four inputs: the protocol version, the occupied-when-plugged option, the
// plug's state and the session. The rows cover the first three without a session; the part after
// the loop adds the session.
TEST_F(OcppClientController, ConnectorStatusOfAPlug) {
    using P = PlugValues;
    auto awaiting = session("S");
    awaiting->state = Sessions::AWAITING_PLUG_IN;
    // One plug state with its expected word for each of the three variants. The option matters for
    // S_PLUGGED and S_CONTRACT_AUTH only, which turn from Available to Occupied.
    struct Row {
        std::string state;
        std::string_view v15;
        std::string_view v15Occupied;
        std::string_view v16;
    };
    // Without a session and without an end cause.
    const std::vector<Row> rows{
        {P::S_READY, "Available", "Available", "Available"},
        {P::S_PLUGGED, "Available", "Occupied", "Preparing"},
        {P::S_CONTRACT_AUTH, "Available", "Occupied", "Preparing"},
        {P::S_INIT_CONNECTION, "Occupied", "Occupied", "Preparing"},
        {P::S_CURRENT_DEMAND, "Occupied", "Occupied", "Charging"},
        {P::S_GRID_FEED_IN, "Occupied", "Occupied", "Charging"},
        {P::S_SHUTDOWN, "Occupied", "Occupied", "SuspendedEV"},
        {P::S_SESSION_STOP, "Occupied", "Occupied", "SuspendedEV"},
        {P::S_WAIT_FOR_GRID, "Occupied", "Occupied", "SuspendedEV"},
        {P::S_CHARGING_END, "Occupied", "Occupied", "Finishing"},
        {P::S_AWAITING_UNLOCK, "Occupied", "Occupied", "Finishing"},
        {P::S_RESERVED, "Reserved", "Reserved", "Reserved"},
        {P::S_BOOT, "Unavailable", "Unavailable", "Unavailable"},
        {P::S_UNAVAILABLE, "Unavailable", "Unavailable", "Unavailable"},
        {P::S_ERROR, "Faulted", "Faulted", "Faulted"},
        {P::S_ERROR_SOLVED, "Faulted", "Faulted", "Faulted"},
        // No state of a session reads as a free connector.
        {P::S_CABLE_CHECK, "Occupied", "Occupied", "Preparing"},
        {P::S_PRECHARGE, "Occupied", "Occupied", "Preparing"},
        // Welding detection ends the transfer of a session that may pause: suspended.
        {P::S_WELDING_DETECTION, "Occupied", "Occupied", "SuspendedEV"},
        {P::S_PERMANENT_ERROR, "Faulted", "Faulted", "Faulted"},
    };
    // There are 20 rows against 17, 19 and 19 entries, so some states get their status without an
    // entry of their own. When adding a state, check both the table and the result of
    // determineNewPlugStatus().
    EXPECT_EQ(C::MATCH_STATE_PLUGS_OCPP15.size(), 17u);
    EXPECT_EQ(C::MATCH_STATE_PLUGS_OCPP15_OCCUPIED_WHEN_PLUGGED.size(), 19u);
    EXPECT_EQ(C::MATCH_STATE_PLUGS_OCPP16.size(), 19u);
    // Pairs the arguments of build() with the column of Row to compare, held as a pointer to
    // member, so that one loop serves the three variants.
    struct Variant {
        std::string version;
        bool occupied;
        std::string_view Row::*expected;
    };
    for (const Variant& v : {Variant{"VERSION_15_JSON", false, &Row::v15},
                             Variant{"VERSION_15_JSON", true, &Row::v15Occupied},
                             Variant{"VERSION_16_JSON", false, &Row::v16}}) {
        // A new controller for each variant, since version and option are handed over when it is
        // built.
        build(v.version, v.occupied);
        for (const Row& row : rows) {
            P pv;
            pv.genericControllerState = row.state;
            // No session and no end cause are given here, so the suspended states of 1.6 come out
            // as SuspendedEV, the default side.
            EXPECT_EQ(controller->determineNewPlugStatus(pv), row.*(v.expected))
                << v.version << " " << v.occupied << " " << row.state;
        }
    }

    // The session waiting for the plug-in.
    P ready;
    ready.genericControllerState = P::S_READY;
    build("VERSION_16_JSON");
    // The plug itself still says ready, which alone gives Available. The session waiting for its
    // plug-in lifts that to Preparing, so the connector does not look free to others.
    EXPECT_EQ(controller->determineNewPlugStatus(ready, awaiting), "Preparing");
    build("VERSION_15_JSON", true);
    EXPECT_EQ(controller->determineNewPlugStatus(ready, awaiting), "Occupied");
    EXPECT_EQ(controller->determineNewPlugStatus(ready), "Available");
    build("VERSION_15_JSON", false);
    // With the option off, 1.5 keeps reporting Available even though a session waits; the waiting
    // session counts as occupying the connector only when the option is on.
    EXPECT_EQ(controller->determineNewPlugStatus(ready, awaiting), "Available");
    auto running = session("R");
    // The counterpart: having a session is not enough. In another state than AWAITING_PLUG_IN it
    // leaves the Available of a ready plug as it is.
    running->state = Sessions::TRANSACTION_RUNNING;
    build("VERSION_16_JSON");
    EXPECT_EQ(controller->determineNewPlugStatus(ready, running), "Available");

    // Another version word: no status.
    build("OCPP20");
    // The constructor accepts the unknown word; it is the status that comes back empty, even for
    // the ready state that both known versions report. Callers have to handle the empty optional.
    EXPECT_EQ(controller->determineNewPlugStatus(ready), std::nullopt);
}

// The suspended states map to a pair of words, and the end cause picks one. S_SHUTDOWN with
// END_CHARGE_STOP_BUTTON gives SuspendedEVSE; with END_EV_FULL_CHARGED, END_PLUGGED_OUT or no
// cause it gives SuspendedEV.
TEST_F(OcppClientController, TheEndCauseDecidesTheSideOfASuspendedConnector) {
    build();
    const std::vector<std::pair<std::string, std::string_view>> rows{
        {std::string(ChargeEndCauses::END_EV_FULL_CHARGED), "SuspendedEV"},
        {std::string(ChargeEndCauses::END_CHARGE_STOP_BUTTON), "SuspendedEVSE"},
        {std::string(ChargeEndCauses::END_CHARGE_CURRENT_LACKING), "SuspendedEVSE"},
        {std::string(ChargeEndCauses::END_ERROR_DETECTED), "SuspendedEVSE"},
        {std::string(ChargeEndCauses::END_PLUG_OVERHEATING), "SuspendedEVSE"},
        {std::string(ChargeEndCauses::END_LIMIT_VOLT_REACHED), "SuspendedEVSE"},
        {std::string(ChargeEndCauses::END_EXTERNAL_POWER_REQ_ZERO), "SuspendedEVSE"},
        {std::string(ChargeEndCauses::END_PLUGGED_OUT), "SuspendedEV"},
        {"", "SuspendedEV"},
    };
    // These are the four states that the 1.6 column of the previous test reports as SuspendedEV. A
    // further suspended state belongs in both places.
    for (const auto& state : {PlugValues::S_SHUTDOWN, PlugValues::S_SESSION_STOP,
                              PlugValues::S_WAIT_FOR_GRID, PlugValues::S_WELDING_DETECTION}) {
        for (const auto& [cause, status] : rows) {
            // A fresh object for each pair, so no end cause is carried over from the row before.
            PlugValues pv;
            pv.genericControllerState = state;
            pv.ChargeEndCause = cause;
            EXPECT_EQ(controller->determineNewPlugStatus(pv), status) << state << " " << cause;
        }
    }
}

TEST(OcppClientTables,
     ChangeAvailabilityTableIsTheOnePointSixTableWithReadyAndContractAuthAvailable) {
    // Built from a copy of the 1.6 table, so a change made there must reach the availability table
    // too, or this comparison fails.
    auto expected = C::MATCH_STATE_PLUGS_OCPP16;
    expected[PlugValues::S_READY] = {C::CST_AVAILABLE};
    expected[PlugValues::S_CONTRACT_AUTH] = {C::CST_AVAILABLE};
    EXPECT_EQ(C::MATCH_GENERIC_STATE_PLUGS_CHANGE_AVAILABILITY, expected);
    // The 1.6 table has 19 entries and this one 20, so exactly one of the two assignments above
    // adds a key and the other replaces an entry.
    EXPECT_EQ(C::MATCH_GENERIC_STATE_PLUGS_CHANGE_AVAILABILITY.size(), 20u);
    EXPECT_EQ(C::MATCH_STATE_PLUGS_OCPP16.at(PlugValues::S_SHUTDOWN), C::SUSPENDED_PAIR);
    // The order in the pair matters: the vehicle's side comes first, the charger's second.
    EXPECT_EQ(C::SUSPENDED_PAIR, (C::StatusEntry{"SuspendedEV", "SuspendedEVSE"}));
}

TEST(OcppClientTables, StatusChangesThatAreNotReported) {
    // (last reported, new) -> reported, by the two transition tables.
    auto blocked = [](std::string_view last, std::string_view next) {
        // Goes over pointers to the two tables, so neither is copied; a hit in either one is
        // enough to block the change.
        for (const auto* table :
             {&C::NOT_ALLOWED_OCPP_STATE_CHANGES, &C::SUPPRESSED_OCPP_STATE_CHANGES}) {
            // A status without an entry gets an empty list and so blocks nothing, as for Occupied
            // and Faulted.
            const auto list = C::lookup(*table, last, std::vector<std::string_view>{});
            if (std::find(list.begin(), list.end(), next) != list.end()) return true;
        }
        return false;
    };
    const std::vector<std::string_view> all{"Available",   "Occupied",      "Preparing", "Charging",
                                            "SuspendedEV", "SuspendedEVSE", "Finishing", "Reserved",
                                            "Unavailable", "Faulted"};
    const std::map<std::string_view, std::vector<std::string_view>> notReported{
        {"Available", {"Finishing"}},
        {"Preparing", {"Reserved", "Unavailable", "Finishing"}},
        {"Charging", {"Preparing", "Reserved"}},
        {"SuspendedEV", {"Preparing", "Reserved"}},
        {"SuspendedEVSE", {"Preparing", "Reserved"}},
        {"Finishing", {"Charging", "SuspendedEV", "SuspendedEVSE", "Reserved"}},
        {"Reserved", {"Charging", "SuspendedEV", "SuspendedEVSE", "Finishing", "Reserved"}},
        {"Unavailable", {"Finishing", "Reserved"}},
    };
    // Tries all 100 pairs and not just the listed ones, so a change blocked by mistake is found as
    // well as one let through. Among the repeats only Reserved to Reserved is blocked.
    for (auto last : all) {
        for (auto next : all) {
            const auto it = notReported.find(last);
            const bool expected =
                it != notReported.end() &&
                std::find(it->second.begin(), it->second.end(), next) != it->second.end();
            EXPECT_EQ(blocked(last, next), expected) << last << " -> " << next;
        }
    }
    EXPECT_EQ(C::NOT_ALLOWED_OCPP_STATE_CHANGES.size(), 8u);
    EXPECT_EQ(C::SUPPRESSED_OCPP_STATE_CHANGES.size(), 1u);
}

// Losing the central system does not make the charge point unavailable: CS_OFFLINE and CS_LOST
// still read Available. INIT, CS_REJECTED and STOPPED must have entries, because the default in
// the lookup is Available.
TEST(OcppClientTables, StatusOfTheWholeChargePoint) {
    const std::vector<std::pair<std::string_view, std::string_view>> rows{
        {C::INIT, "Unavailable"},       {C::READY, "Available"},
        {C::CS_AVAILABLE, "Available"}, {C::CS_REJECTED, "Unavailable"},
        {C::CS_RUNNING, "Available"},   {C::CS_OFFLINE, "Available"},
        {C::CS_LOST, "Available"},      {C::STOPPED, "Faulted"},
    };
    for (const auto& [state, status] : rows)
        EXPECT_EQ(C::lookup(C::MATCH_STATE_CHARGE_POINT, state, C::CST_AVAILABLE), status) << state;
}

TEST(OcppClientTables, EndCausesToStopReasons) {
    using E = ChargeEndCauses;
    const std::vector<std::pair<std::string_view, std::string>> rows{
        {E::END_EXTERNAL_POWER_REQ_ZERO, "Other"},
        {E::END_EV_CHARGE_MAXIMUM_LEVEL, "Other"},
        {E::END_EV_DISCHARGE_MINIMUM_LEVEL, "Other"},
        {E::END_CHARGE_CURRENT_LACKING, "Other"},
        {E::END_MINIMUM_CHARGE_CURRENT_REACHED, "Other"},
        {E::END_EV_DISCHARGE_MODE_CHANGE, "Other"},
        {E::END_EV_COMMUNICATION, "Other"},
        {E::END_EV_SIDE_TERMINATION, "EVDisconnected"},
        {E::END_LIMIT_VOLT_REACHED, "Other"},
        {E::END_EV_FULL_CHARGED, "Other"},
        {E::END_TIMEOUT_AWAITING_STATE_C, "Other"},
        {E::END_PLUGGED_OUT, "EVDisconnected"},
        {E::END_ERROR_DETECTED, "Other"},
        {E::END_EV_NO_CURRENT_COMMAND, "Other"},
        {E::END_EV_CAN_CHARGING_N_ENABLED, "Other"},
        {E::END_EV_PERMISSION_PIN, "EVDisconnected"},
        {E::END_EV_SESSION_STOP, "EVDisconnected"},
        {E::END_CHARGE_TIME_ELAPSED, "Other"},
        {E::END_CHARGE_STOP_BUTTON, "Local"},
        {E::END_PLUG_OVERHEATING, "Other"},
        {E::END_SOC_LIMIT_SETPOINT, "Other"},
        {E::END_EV_SHIFT_POSITION, "Other"},
        {E::NO_END_CAUSE, "Other"},
    };
    // There is one row for each of the 23 entries. The loop uses at(), so a missing cause throws
    // instead of passing as a default "Other".
    EXPECT_EQ(C::MATCH_END_CAUSE_OCPP_STOP_REASON.size(), 23u);
    for (const auto& [cause, reason] : rows)
        EXPECT_EQ(C::MATCH_END_CAUSE_OCPP_STOP_REASON.at(cause), reason) << cause;
}

// The cases show an order of precedence. UnlockCommand and PowerLoss survive even a reset; Local
// survives an end cause but gives way to a hard reset; an absent reason or "Other" is filled from
// the plug's end cause.
TEST_F(OcppClientController, StopReasonOfAnEndingTransaction) {
    build();
    auto plug = std::make_shared<PlugValues>();
    // The test keeps its own pointer to the registered plug, so each case can change the end cause
    // in place without registering it again.
    controller->plugs.insert_or_assign("Plug1", plug);
    struct Case {
        std::string reason;
        std::string reset;
        std::string_view endCause;
        std::string plugName;
        std::string expected;
    };
    using E = ChargeEndCauses;
    // Traced for {"Local", "Hard", END_PLUGGED_OUT}: the reset replaces Local, so HardReset
    // results and the end cause is not used. With the reset word "Other", which is neither Hard
    // nor Soft, the end cause decides and gives EVDisconnected.
    const std::vector<Case> cases{
        {"", "", E::END_PLUGGED_OUT, "Plug1", Sessions::STOPREASON_EV_DISCONNECTED},
        {"", "", E::END_CHARGE_STOP_BUTTON, "Plug1", Sessions::STOPREASON_LOCAL},
        {"", "", E::END_EV_FULL_CHARGED, "Plug1", Sessions::STOPREASON_OTHER},
        {"Other", "", E::END_EV_SESSION_STOP, "Plug1", Sessions::STOPREASON_EV_DISCONNECTED},
        {"Local", "", E::END_PLUGGED_OUT, "Plug1", Sessions::STOPREASON_LOCAL},
        {"DeAuthorized", "", E::END_PLUGGED_OUT, "Plug1", "DeAuthorized"},
        {"UnlockCommand", "Hard", E::END_PLUGGED_OUT, "Plug1", "UnlockCommand"},
        {"PowerLoss", "Soft", E::END_PLUGGED_OUT, "Plug1", "PowerLoss"},
        {"", "Hard", E::END_PLUGGED_OUT, "Plug1", Sessions::STOPREASON_HARD_RESET},
        {"Local", "Hard", E::END_PLUGGED_OUT, "Plug1", Sessions::STOPREASON_HARD_RESET},
        {"", "Soft", E::END_EV_FULL_CHARGED, "Plug1", Sessions::STOPREASON_SOFT_RESET},
        {"", "Other", E::END_PLUGGED_OUT, "Plug1", Sessions::STOPREASON_EV_DISCONNECTED},
        {"", "", "END_NOT_LISTED", "Plug1", Sessions::STOPREASON_OTHER},
        {"", "", "", "Plug1", Sessions::STOPREASON_OTHER},
        // No known plug: the reason stays absent (the request then says "Local").
        {"", "", E::END_PLUGGED_OUT, "Plug9", ""},
        {"", "", E::END_PLUGGED_OUT, "", ""},
    };
    for (const Case& c : cases) {
        // A new transaction for each case, as _settleStopReason() writes its result into the
        // object it is given.
        domain::Session transaction;
        transaction.stopReason = c.reason;
        transaction.plug = c.plugName;
        // The reset type stays on the shared controller, so it is set for each case, the empty
        // ones included; otherwise "Hard" would leak into the next row.
        controller->runningResetType = c.reset;
        plug->ChargeEndCause = std::string(c.endCause);
        controller->_settleStopReason(transaction);
        EXPECT_EQ(transaction.stopReason, c.expected)
            << "'" << c.reason << "' reset '" << c.reset << "' " << c.endCause << " " << c.plugName;
    }
}

TEST_F(OcppClientController, StateTransitions) {
    // This order is also the order of the columns in the table below and of the index i in the
    // loop. Adding or moving a state means changing each row with it.
    const std::vector<std::string_view> states{C::INIT,        C::READY,      C::CS_AVAILABLE,
                                               C::CS_REJECTED, C::CS_RUNNING, C::CS_OFFLINE,
                                               C::CS_LOST,     C::STOPPED};
    // Row: current state; columns: the state asked for, in the order above; cell: the result.
    const std::map<std::string_view, std::vector<std::string_view>> expected{
        {C::INIT, {C::INIT, C::READY, C::INIT, C::INIT, C::INIT, C::INIT, C::INIT, C::STOPPED}},
        {C::READY,
         {C::READY, C::READY, C::CS_AVAILABLE, C::READY, C::READY, C::READY, C::READY, C::STOPPED}},
        {C::CS_AVAILABLE,
         {C::CS_AVAILABLE, C::CS_AVAILABLE, C::CS_AVAILABLE, C::CS_REJECTED, C::CS_RUNNING,
          C::CS_OFFLINE, C::CS_OFFLINE, C::CS_AVAILABLE}},
        {C::CS_REJECTED, states},
        {C::CS_RUNNING,
         {C::CS_RUNNING, C::CS_RUNNING, C::CS_RUNNING, C::CS_RUNNING, C::CS_RUNNING, C::CS_LOST,
          C::CS_LOST, C::CS_RUNNING}},
        {C::CS_OFFLINE,
         {C::CS_OFFLINE, C::CS_OFFLINE, C::CS_AVAILABLE, C::CS_OFFLINE, C::CS_RUNNING,
          C::CS_OFFLINE, C::CS_OFFLINE, C::CS_OFFLINE}},
        {C::CS_LOST,
         {C::CS_LOST, C::CS_LOST, C::CS_AVAILABLE, C::CS_LOST, C::CS_RUNNING, C::CS_LOST,
          C::CS_LOST, C::CS_LOST}},
        {C::STOPPED,
         {C::STOPPED, C::STOPPED, C::STOPPED, C::STOPPED, C::STOPPED, C::STOPPED, C::STOPPED,
          C::STOPPED}},
    };
    // A fresh controller starts in INIT, which the paths below rely on: they list only the steps
    // after it.
    build();
    EXPECT_EQ(controller->ocppControllerState(), C::INIT);
    // Paths from INIT to each current state.
    const std::map<std::string_view, std::vector<std::string_view>> paths{
        {C::INIT, {}},
        {C::READY, {C::READY}},
        {C::CS_AVAILABLE, {C::READY, C::CS_AVAILABLE}},
        {C::CS_REJECTED, {C::READY, C::CS_AVAILABLE, C::CS_REJECTED}},
        {C::CS_RUNNING, {C::READY, C::CS_AVAILABLE, C::CS_RUNNING}},
        {C::CS_OFFLINE, {C::READY, C::CS_AVAILABLE, C::CS_OFFLINE}},
        {C::CS_LOST, {C::READY, C::CS_AVAILABLE, C::CS_RUNNING, C::CS_LOST}},
        {C::STOPPED, {C::STOPPED}},
    };
    // Runs all 64 pairs of current and requested state. A request can land on a third state:
    // CS_OFFLINE asked for while running gives CS_LOST, and CS_LOST asked for while merely
    // available gives CS_OFFLINE. That is why the path to CS_LOST goes through CS_RUNNING.
    for (auto current : states) {
        for (std::size_t i = 0; i < states.size(); ++i) {
            // A new controller for each pair, since the request changes the state and STOPPED
            // cannot be left again.
            build();
            for (auto step : paths.at(current)) controller->setOCPPControllerState(step);
            // Stops if the path did not arrive; the expectation after it would otherwise be read
            // from the wrong row.
            ASSERT_EQ(controller->ocppControllerState(), current);
            controller->setOCPPControllerState(states[i]);
            EXPECT_EQ(controller->ocppControllerState(), expected.at(current)[i])
                << current << " asked for " << states[i];
        }
    }
    // A word that is no state is ignored where no rule takes it.
    build();
    // "READY" is the name of the constant, while its value is "OCPP_READY". From INIT the real
    // value would move the controller to READY, so staying in INIT shows that the name is not
    // taken for it.
    controller->setOCPPControllerState("READY");
    EXPECT_EQ(controller->ocppControllerState(), C::INIT);
}

// Before the controller runs, authorizing is allowed for the first 300 seconds, and only in INIT,
// READY and CS_AVAILABLE. Rejected, offline and stopped controllers refuse even within that time;
// a running one has no limit.
TEST_F(OcppClientController, CanAuthorizeDuringTheGracePeriodAndWhileRunning) {
    struct Case {
        std::vector<std::string_view> path;
        bool at300;
        bool after300;
    };
    const std::vector<Case> cases{
        {{}, true, false},
        {{C::READY}, true, false},
        {{C::READY, C::CS_AVAILABLE}, true, false},
        {{C::READY, C::CS_AVAILABLE, C::CS_RUNNING}, true, true},
        {{C::READY, C::CS_AVAILABLE, C::CS_REJECTED}, false, false},
        {{C::READY, C::CS_AVAILABLE, C::CS_OFFLINE}, false, false},
        {{C::STOPPED}, false, false},
    };
    for (const Case& c : cases) {
        // Each case gets a new controller, so its 300 seconds do not include the time the earlier
        // cases have spent on the shared loop.
        build();
        for (auto s : c.path) controller->setOCPPControllerState(s);
        // Moves the virtual clock, so nothing really waits. The limit is inclusive: at exactly 300
        // seconds authorizing still works, and one millisecond later it does not.
        loop.advance(300.0);
        EXPECT_EQ(controller->canAuthorize(), c.at300) << controller->ocppControllerState();
        loop.advance(0.001);
        EXPECT_EQ(controller->canAuthorize(), c.after300) << controller->ocppControllerState();
    }
}

TEST_F(OcppClientController, TheControllerOwnsOneQueueWithTheConfiguredLimitsAndTheDefaultFile) {
    // Both limits are set before build(), so that they are in place when the controller creates
    // its queue.
    config.setValue("OCPP/MaxOpenOCPPOfflineRequests", 2);
    config.setValue("OCPP/OpenOfflineRequestsClearanceBatchSize", 1);
    build();
    ASSERT_TRUE(controller->requestHandler);
    EXPECT_EQ(controller->requestHandler->storageFile(), storageFile());
    EXPECT_EQ(controller->runningResetType, "");
    // Both calls come before any start-up and with nothing queued. They have to return without
    // throwing.
    controller->sendAlignedMeterValues();
    controller->requestHandler->handleArchivedRequests();
    // Three requests against a limit of 2, so the queue is one over.
    for (int i = 0; i < 3; ++i)
        controller->requestHandler->newRequest(heartbeatMessage(), issuer.make());
    // Called directly instead of waiting for the controller to do it. One request over the limit
    // and a batch size of 1 leave two after a single pass.
    controller->requestHandler->_tidyUpRequestQueue();
    EXPECT_EQ(controller->requestHandler->size(), 2u);
}

// Through the charge point controller's view of its backend, the payment data transfers reach
// the controller's own operations: until those are built they fail loudly, never silently
// dropping a pre-authorization, a settlement or the total costs.
TEST_F(OcppClientController, PaymentOperationsOfTheBackendInterfaceReachTheController) {
    // The calls go through the interface, not through OcppController, so they show that the
    // overrides are really reached. The reference is valid only until the next build().
    domain::OcppControllerI& backend = build();
    const domain::PaymentDataTransferRequest preAuth{
        .type = domain::PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST};
    auto charging = session("S1");
    // Before the start-up there is no protocol client to send through.
    EXPECT_THROW(backend.sendDataTransferRequest(preAuth, charging, true), std::logic_error);
    // Switched off by default: dropped with a warning.
    EXPECT_NO_THROW(backend.sendCloudEMVTotalCosts(preAuth, charging, false, true));
    // Nothing is queued under this id, and both calls answer false instead of throwing, so a
    // caller may ask without knowing whether the request exists.
    EXPECT_FALSE(backend.removeRequest("uuid-1", preAuth.type));
    EXPECT_FALSE(backend.pendingRequestExists("uuid-1", preAuth.type));
}

// The session ids of the queued requests, each once.
TEST_F(OcppClientController, SessionIdsInUseAreThoseOfTheQueuedRequests) {
    domain::OcppControllerI& backend = build();
    EXPECT_TRUE(backend.sessionIdsInUse().empty());
    auto& queue = *controller->requestHandler;
    // Two requests for session 7 stand in the queue, yet its id is expected once.
    queue.newRequest(stopMessage(3), issuer.make(), {.transaction = session("7")});
    queue.newRequest(meterMessage(3), issuer.make(), {.transaction = session("7")});
    // Queued without a transaction, so it must add nothing to the list, not even an empty id.
    queue.newRequest(heartbeatMessage(), issuer.make());
    queue.newRequest(stopMessage(4), issuer.make(), {.transaction = session("12")});
    // ElementsAre() fixes the order too: "7" comes before "12", which sorting the ids as text
    // would turn round.
    EXPECT_THAT(backend.sessionIdsInUse(), ::testing::ElementsAre("7", "12"));
}

// The collision a lost session file used to cause: after a restart the queue holds the offline
// StopTransaction of session 1, read back from its file, and the session store starts without
// its own file. The next session must not be 1, or the central system's transaction id for the
// new session would be written into the old session's stop.
TEST_F(OcppClientController, ALostSessionFileCannotGiveANewSessionAnOfflineStopsSession) {
    withFileWriter();
    build();
    // The stop is queued with an empty transaction id, as for a session whose start the central
    // system has not answered. That empty value is what a wrong update would overwrite.
    auto stop = controller->requestHandler
                    ->newRequest(stopMessage(""), issuer.make(), {.transaction = session("1")})
                    .first;
    // Lets pending work run before the controller goes, since the second controller can find the
    // request only through the queue file.
    loop.runReady();
    // The request id is what links the two lives of the queue: the restored request is looked up
    // by it and is another object than the one held in stop.
    const std::string uuid = stop->uuidRequest;
    // Destroyed before build(), so the old and the new controller never work on the same queue
    // file at once.
    controller.reset();
    build();  // the restart: the queue reads its file back
    auto restored = controller->requestHandler->getRequests({.uuidReq = uuid});
    ASSERT_EQ(restored.size(), 1u);

    const auto sessionsFile = dir / "data/sessions.json";
    // The text is not valid JSON, so the store cannot learn from it that session 1 was ever given
    // out.
    framework::writeFileAtomic(sessionsFile, "{lost");
    // The ids come from the queue, so the controller has to be restored before the store is
    // created; in the other order there would be nothing to keep clear of. The empty warn function
    // keeps the expected complaint out of the test output.
    domain::Sessions store(env, {.file = sessionsFile,
                                 .warn = [](const std::string&) {},
                                 .sessionIdsInUse = controller->sessionIdsInUse()});
    auto fresh = store.createSession("Plug1", 1);
    EXPECT_NE(fresh->sessionId, "1");
    // Plays the central system's answer for the new session. The update selects requests by
    // session id, so with the id 1 it would have written 99 into the restored stop.
    controller->requestHandler->updateTransactionIdOnOCPPRequestsMessages(fresh->sessionId, 99);
    // Still the empty id from before the restart: the update for the new session has not touched
    // this message.
    EXPECT_EQ(restored[0]->reqMsg->find("transactionId")->json(), "");
    EXPECT_EQ(restored[0]->sessionId, "1");
}

// Copies of a request id share one block; the last one frees it (ASan checks the rest).
TEST(SharedIdTest, CopiesShareOneBlockAndCompareByText) {
    const std::string text = "0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
    // Held in an optional so that the original can be destroyed in the middle of the test while
    // its copy lives on.
    std::optional<ocpp::SharedId> first(std::in_place, text);
    ocpp::SharedId copy = *first;
    EXPECT_EQ(copy.view(), text);
    // Equal data pointers prove that the text is shared; equal text alone would also hold for a
    // deep copy.
    EXPECT_EQ(copy.view().data(), first->view().data());
    EXPECT_TRUE(copy == ocpp::SharedId(text));
    EXPECT_FALSE(copy == ocpp::SharedId("other"));
    // An id and a plain string view of the same text must hash alike, so that a container keyed by
    // ids can be searched by text.
    EXPECT_EQ(ocpp::SharedId::Hash{}(copy), ocpp::SharedId::Hash{}(std::string_view(text)));
    // Drops one of the two owners. The block must stay, as the copy still reads from it in the
    // next line.
    first.reset();
    EXPECT_EQ(copy.view(), text);
    // From here on only the moved-to object is read; nothing is assumed about the text of the
    // source.
    ocpp::SharedId moved = std::move(copy);
    EXPECT_EQ(moved.view(), text);
    // An id without a block and one made from empty text both read as empty, so a caller need not
    // tell them apart.
    EXPECT_EQ(ocpp::SharedId().view(), "");
    EXPECT_EQ(ocpp::SharedId("").view(), "");
}

// The block counts its copies in 16 bits: the copy beyond that gets a block of its own, and
// every copy still reads the text (ASan checks that each block is freed once). Ids are bounded
// by the block's 16-bit size.
TEST(SharedIdTest, CopiesBeyondTheCountAndLongIds) {
    std::optional<ocpp::SharedId> first(std::in_place, "request-1");
    // With the original this makes 65534 + 1 = 65535 owners, the largest value 16 bits can count.
    // The last of them still shares the block.
    std::vector<ocpp::SharedId> copies(UINT16_MAX - 1, *first);
    EXPECT_EQ(copies.back().view().data(), first->view().data());
    // The 65536th owner would take the count round to zero, so it gets a block of its own with the
    // same text.
    const ocpp::SharedId beyond = *first;
    EXPECT_NE(beyond.view().data(), first->view().data());
    EXPECT_EQ(beyond.view(), "request-1");
    // Releases all owners of the first block. The separate one must not be affected, and it is
    // used again below.
    copies.clear();
    first.reset();
    ocpp::SharedId assigned;
    // Sharing works again from the new block, as that one has its own count and is far from the
    // limit. The assignment also shows that an empty id can take over a block.
    assigned = beyond;
    EXPECT_EQ(assigned.view().data(), beyond.view().data());
    // Checked at compile time. It holds although a copy beyond the count needs a new block.
    static_assert(std::is_nothrow_copy_constructible_v<ocpp::SharedId>);

    const std::string longest(ocpp::SharedId::kMaxSize, 'x');
    EXPECT_EQ(ocpp::SharedId(longest).view(), longest);
    // One character more than the limit is refused with an exception; the text is not cut to fit.
    EXPECT_THROW(ocpp::SharedId(longest + "x"), std::length_error);
}

// A dispatcher's copies share one callable; an empty function or none gives no dispatcher, and
// calling none throws as an empty std::function does.
TEST(DispatcherTest, CopiesShareOneCallableAndNoneThrows) {
    int calls = 0;
    // The counter is captured by reference, so calls through either copy add to it. The callable
    // ignores its argument, which is why a null request will do below.
    const Dispatcher counting = [&calls](const OCPPRequestPtr&) { return ++calls > 0; };
    const Dispatcher copy = counting;
    EXPECT_TRUE(copy);
    EXPECT_TRUE(copy(nullptr));
    EXPECT_TRUE(counting(nullptr));
    EXPECT_EQ(calls, 2);
    // Three ways to have no target: built by default, from nullptr, or from an empty function. The
    // last must be recognized as empty when it is wrapped, or the dispatcher would test as true
    // and fail only when called.
    for (const Dispatcher& none :
         {Dispatcher{}, Dispatcher(nullptr), Dispatcher(Dispatcher::Function{})}) {
        EXPECT_FALSE(none);
        EXPECT_THROW(none(nullptr), std::bad_function_call);
    }
    // Clearing one copy releases only its own share; the original keeps the callable and still
    // tests as true.
    Dispatcher reset = counting;
    reset = nullptr;
    EXPECT_FALSE(reset);
    EXPECT_TRUE(counting);
}
