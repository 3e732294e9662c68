// The central system's requests, each called by a real central system (ocpp-rpc in strict mode,
// which validates every answer against the OCPP 1.6 schemas) on the real charge point
// controller and the simulated plugs, with the effect of each seen at the central system.

#include "tests/ocpp16_controller/ChargerHarness.hpp"
#include "tests/security/support/TestPki.hpp"

#include "domain/ChargeEndCauses.hpp"
#include "domain/CPCInterface.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/PlugAction.hpp"
#include "domain/Sessions.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "ocpp/ocpp16/client/FirmwareUpdateHandler.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/net_ws/PeerProcess.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <thread>

namespace ocpp::testing {
namespace {

using domain::PlugValues;
using Json = nlohmann::json;

class CentralSystemRequests : public ::testing::Test {
  protected:
    CentralSystemRequests() {
        h.router.registerHandler<framework::ShutdownRequestMsg>(
            [this](const framework::ShutdownRequestMsg& m) { shutdowns.push_back(m); });
    }
    void start(Json options = Json::object()) {
        h.startCentralSystem(std::move(options));
        h.boot();
    }
    std::size_t answers() { return h.cs->count("callResult") + h.cs->count("callError"); }
    // The central system calls `method`; the answer event (callResult or callError) once it is
    // in, moving the clock while the charger works on it.
    Json call(const std::string& method, const Json& params, double limit = 10.0) {
        const std::size_t before = answers();
        const std::size_t handledBefore = handled();
        h.cs->command({{"cmd", "call"}, {"method", method}, {"params", params}});
        // Arrived at a handler (or refused by the link) before the clock moves.
        EXPECT_TRUE(h.waitReal([&] { return handled() > handledBefore || answers() > before; }))
            << method << h.output();
        // Answered by the charger, then seen at the central system.
        EXPECT_TRUE(h.advanceUntil([&] { return !h.controller->isCentralSystemRequestOngoing(); }, limit))
            << method << h.output();
        EXPECT_TRUE(h.waitReal([&] { return answers() > before; })) << method << h.output();
        Json last;
        for (const auto& e : h.cs->poll())
            if ((e.value("event", "") == "callResult" || e.value("event", "") == "callError") &&
                e.value("method", "") == method)
                last = e;
        return last;
    }
    std::size_t handled() {
        auto* handlers = installedHandlers(*h.controller);
        return handlers ? handlers->calls.size() : 0;
    }
    Json result(const std::string& method, const Json& params, double limit = 10.0) {
        const Json e = call(method, params, limit);
        if (!e.is_object()) return Json();
        EXPECT_EQ(e.value("event", ""), "callResult") << e.dump();
        return e.value("result", Json());
    }
    // Line of the charger's log (with the link's frames logged) where it wrote its answer to
    // the central system's first `method` call / its own first `method` call; the number of lines
    // when none.
    std::size_t writtenAnswerIndex(const std::string& method) {
        const auto& all = h.lines->lines;
        const std::string call = "\",\"" + method + "\",";
        for (std::size_t i = 0; i < all.size(); ++i) {
            const std::size_t at = all[i].find("<<< [2,\"");
            const std::size_t end = all[i].find(call);
            if (at == std::string::npos || end == std::string::npos) continue;
            const std::string answer = ">>> [3," + all[i].substr(at + 7, end - at - 6);
            for (std::size_t j = i + 1; j < all.size(); ++j)
                if (all[j].find(answer) != std::string::npos) return j;
            break;
        }
        return all.size();
    }
    std::size_t writtenCallIndex(const std::string& method) {
        const auto& all = h.lines->lines;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].find(">>> [2,\"") != std::string::npos &&
                all[i].find("\",\"" + method + "\",") != std::string::npos)
                return i;
        return all.size();
    }
    void unplug(const std::string& plug) {
        h.sim->mutableValues(plug).ChargeEndCause = std::string(domain::ChargeEndCauses::END_PLUGGED_OUT);
        h.sim->sendEvent(plug, PlugValues::E_STOP_CHARGING_NOW);
        h.advance(3.0);
        h.sim->plugOut(plug);
    }
    // The plug stops the charge on the stop action; the simulation halts at its session stop,
    // where the real plug controller's charge end follows: that is played here.
    void chargeEndsAfterStop(const std::string& plug) {
        ASSERT_TRUE(h.advanceUntil(
            [&] { return h.sim->values(plug).genericControllerState == PlugValues::S_SESSION_STOP; }, 10))
            << h.output();
        h.sim->setState(plug, PlugValues::S_CHARGING_END);
        h.advance(3.0);
    }
    std::string inSeconds(double s) { return getOcppTimestamp(h.loop.wallSeconds() + s); }
    // Real work off the loop (a download, an archive) with the clock moving in steps between.
    bool eventually(const std::function<bool()>& done, int steps = 60) {
        for (int i = 0; i < steps; ++i) {
            if (h.waitReal(done, 0.5)) return true;
            h.advance(1.0);
        }
        return done();
    }
    void expectAllValid() { EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output(); }
    // ReserveNow for an hour: the status answered.
    std::string reserve(int reservationId, int connectorId, const std::string& idTag) {
        return result("ReserveNow", {{"connectorId", connectorId}, {"expiryDate", inSeconds(3600)},
                                     {"idTag", idTag}, {"reservationId", reservationId}})
            .value("status", "");
    }
    std::string cancel(int reservationId) {
        return result("CancelReservation", {{"reservationId", reservationId}}).value("status", "");
    }
    // The reservations in force, as (reservation id, plug, id tag).
    std::vector<std::tuple<int, std::string, std::string>> reservations() {
        std::vector<std::tuple<int, std::string, std::string>> out;
        for (const auto& s : h.ambrel->getAllReservations())
            out.emplace_back(s->reservationId.value_or(-1), s->plug, s->user ? s->user->idTag : "");
        return out;
    }
    void plugAction(const std::string& plug, const std::string& action, int errorCode = 0) {
        h.sim->handleAction({.plug = plug, .action = action, .errorCode = errorCode});
    }
    bool statusBecomes(int connectorId, const std::string& status, double limit = 15) {
        return h.advanceUntil([&] {
            const auto all = h.statusesOf(connectorId);
            return !all.empty() && all.back().first == status;
        }, limit);
    }
    // A card at `plug` with a vehicle plugged in there: the StartTransaction it leads to.
    Json startWith(const std::string& card, const std::string& plug) {
        const std::size_t before = h.calls("StartTransaction").size();
        h.swipe(card, plug);
        EXPECT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() > before; }, 30))
            << h.output();
        const auto starts = h.calls("StartTransaction");
        return starts.size() > before ? starts.back() : Json();
    }

    // The port a peer of tests/peers reports on its first lines; 0 when it reports none.
    static unsigned short peerPort(net::test::PeerProcess& peer) {
        for (int i = 0; i < 1000; ++i) {
            peer.poll();
            for (const auto& line : peer.lines()) {
                const auto event = Json::parse(line, nullptr, false);
                if (event.is_object() && event.contains("port")) return event["port"].get<unsigned short>();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0;
    }
    // What a charger keeps across a restart of its process.
    static void copyKeptFiles(const std::filesystem::path& from, const std::filesystem::path& to) {
        for (const char* kept : {"data", "mnt"})
            if (std::filesystem::exists(from / kept))
                std::filesystem::copy(from / kept, to / kept,
                                      std::filesystem::copy_options::recursive |
                                          std::filesystem::copy_options::overwrite_existing);
    }
    // The charger's process ends: its components go, what it wrote stays.
    static void endProcess(ChargerHarness& charger) {
        charger.ambrel.reset();
        charger.sim.reset();
        charger.controller.reset();
        charger.loop.runReady();
    }
    // A new charger named `name` starts on the files the ended one kept, with `version` running,
    // at the same central system.
    static std::unique_ptr<ChargerHarness> restart(ChargerHarness& from, const std::string& name,
                                                   const std::string& version) {
        endProcess(from);
        auto next = std::make_unique<ChargerHarness>(name);
        copyKeptFiles(from.dir, next->dir);
        next->env.zarvelVersion = version;
        next->port = from.port;
        next->cs = std::move(from.cs);
        return next;
    }
    static std::vector<std::string> firmwareStatuses(ChargerHarness& charger) {
        std::vector<std::string> out;
        for (const auto& c : charger.calls("FirmwareStatusNotification")) out.push_back(c["status"]);
        return out;
    }

    ChargerHarness h;
    std::vector<framework::ShutdownRequestMsg> shutdowns;
};

TEST_F(CentralSystemRequests, RemoteStartSessionRemoteStopThenHardResetWhileCharging) {
    h.publishInterval = 1.0;
    h.logFrames = true;
    start({{"firstTransactionId", 100}});
    h.sim->plugIn("Plug2");
    h.advance(3.0);

    EXPECT_EQ(result("RemoteStartTransaction", {{"connectorId", 2}, {"idTag", "REMOTE1"}}),
              Json({{"status", "Accepted"}}));
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() == 1; }, 30)) << h.output();
    // The start follows the answer on the wire (the charger's own frame order: the central
    // system's events may log a call that came right behind an answer before that answer).
    EXPECT_LT(writtenAnswerIndex("RemoteStartTransaction"), writtenCallIndex("StartTransaction"))
        << h.output();
    EXPECT_EQ(h.calls("StartTransaction")[0]["idTag"], "REMOTE1");
    EXPECT_EQ(h.calls("StartTransaction")[0]["connectorId"], 2);
    ASSERT_TRUE(h.advanceUntil([&] { auto s = h.sessionOf("Plug2"); return s && s->transactionId == 100; }, 10));
    h.advance(10);

    EXPECT_EQ(result("RemoteStopTransaction", {{"transactionId", 99}}), Json({{"status", "Rejected"}}));
    EXPECT_EQ(result("RemoteStopTransaction", {{"transactionId", 100}}), Json({{"status", "Accepted"}}));
    chargeEndsAfterStop("Plug2");
    h.sim->plugOut("Plug2");
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StopTransaction").size() == 1; }, 30)) << h.output();
    EXPECT_EQ(h.calls("StopTransaction")[0]["transactionId"], 100);
    EXPECT_EQ(h.calls("StopTransaction")[0]["reason"], "Remote");
    h.advance(5);

    // A second session by remote start, then a hard reset while it charges.
    h.sim->plugIn("Plug1");
    h.advance(3.0);
    EXPECT_EQ(result("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "REMOTE2"}}),
              Json({{"status", "Accepted"}}));
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() == 2; }, 30)) << h.output();
    ASSERT_TRUE(h.advanceUntil([&] { auto s = h.sessionOf("Plug1"); return s && s->transactionId == 101; }, 10));
    h.advance(5);
    EXPECT_TRUE(shutdowns.empty());
    EXPECT_EQ(result("Reset", {{"type", "Hard"}}), Json({{"status", "Accepted"}}));
    chargeEndsAfterStop("Plug1");
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StopTransaction").size() == 2; }, 30)) << h.output();
    EXPECT_EQ(h.calls("StopTransaction")[1]["reason"], "HardReset");
    ASSERT_TRUE(h.advanceUntil([&] { return !shutdowns.empty(); }, 60)) << h.output();
    EXPECT_EQ(shutdowns[0].reason, framework::ShutdownReasons::OCPP_RESET_HARD);
    expectAllValid();
}

TEST_F(CentralSystemRequests, ReservationAvailabilityUnlockProfilesAndDataTransfer) {
    h.publishInterval = 1.0;
    start({{"firstTransactionId", 200}});

    // Reserved for RES1; the StartTransaction of RES1's session carries the reservation.
    EXPECT_EQ(result("ReserveNow", {{"connectorId", 2}, {"expiryDate", inSeconds(3600)},
                                    {"idTag", "RES1"}, {"reservationId", 7}}),
              Json({{"status", "Accepted"}}));
    ASSERT_TRUE(h.advanceUntil([&] { return !h.statusesOf(2).empty() && h.statusesOf(2).back().first == "Reserved"; }, 10))
        << h.output();
    // Another reservation, cancelled; an unknown one cannot be.
    EXPECT_EQ(result("ReserveNow", {{"connectorId", 1}, {"expiryDate", inSeconds(600)},
                                    {"idTag", "RES2"}, {"reservationId", 8}}),
              Json({{"status", "Accepted"}}));
    EXPECT_EQ(result("CancelReservation", {{"reservationId", 9}}), Json({{"status", "Rejected"}}));
    EXPECT_EQ(result("CancelReservation", {{"reservationId", 8}}), Json({{"status", "Accepted"}}));
    ASSERT_TRUE(h.advanceUntil([&] { return h.statusesOf(1).back().first == "Available"; }, 10)) << h.output();

    h.sim->plugIn("Plug2");
    h.advance(3.0);
    h.swipe("RES1", "Plug2");
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() == 1; }, 30)) << h.output();
    EXPECT_EQ(h.calls("StartTransaction")[0]["reservationId"], 7);
    EXPECT_EQ(h.calls("StartTransaction")[0]["idTag"], "RES1");
    ASSERT_TRUE(h.advanceUntil([&] { auto s = h.sessionOf("Plug2"); return s && s->transactionId == 200; }, 10));

    // Unavailable once the running transaction has ended.
    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 2}, {"type", "Inoperative"}}),
              Json({{"status", "Scheduled"}}));
    h.advance(5);
    EXPECT_NE(h.statusesOf(2).back().first, "Unavailable");
    EXPECT_EQ(result("RemoteStopTransaction", {{"transactionId", 200}}), Json({{"status", "Accepted"}}));
    chargeEndsAfterStop("Plug2");
    h.sim->plugOut("Plug2");
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StopTransaction").size() == 1; }, 30)) << h.output();
    ASSERT_TRUE(h.advanceUntil([&] { return h.statusesOf(2).back().first == "Unavailable"; }, 30)) << h.output();

    const std::string unlocked = result("UnlockConnector", {{"connectorId", 1}}, 40).value("status", "");
    EXPECT_TRUE(unlocked == "Unlocked" || unlocked == "NotSupported") << unlocked;

    // A 7 kW ChargePointMaxProfile over a 16 A TxDefaultProfile: 7 kW.
    const Json cpMax = {{"chargingProfileId", 1}, {"stackLevel", 0},
                        {"chargingProfilePurpose", "ChargePointMaxProfile"},
                        {"chargingProfileKind", "Absolute"},
                        {"chargingSchedule", {{"chargingRateUnit", "W"}, {"startSchedule", inSeconds(0)},
                                              {"chargingSchedulePeriod", {{{"startPeriod", 0}, {"limit", 7000.0}}}}}}};
    const Json txDefault = {{"chargingProfileId", 2}, {"stackLevel", 0},
                            {"chargingProfilePurpose", "TxDefaultProfile"},
                            {"chargingProfileKind", "Relative"},
                            {"chargingSchedule", {{"chargingRateUnit", "A"},
                                                  {"chargingSchedulePeriod", {{{"startPeriod", 0}, {"limit", 16.0}}}}}}};
    EXPECT_EQ(result("SetChargingProfile", {{"connectorId", 1}, {"csChargingProfiles", txDefault}}),
              Json({{"status", "Accepted"}}));
    EXPECT_EQ(result("SetChargingProfile", {{"connectorId", 0}, {"csChargingProfiles", cpMax}}),
              Json({{"status", "Accepted"}}));
    const Json composite = result("GetCompositeSchedule", {{"connectorId", 1}, {"duration", 3600},
                                                           {"chargingRateUnit", "W"}});
    EXPECT_EQ(composite["status"], "Accepted") << composite.dump();
    EXPECT_EQ(composite["chargingSchedule"]["chargingSchedulePeriod"],
              Json::parse(R"([{"startPeriod": 0, "limit": 7000.0, "numberPhases": 3}])"))
        << composite.dump();
    EXPECT_EQ(result("ClearChargingProfile", {{"id", 1}}), Json({{"status", "Accepted"}}));
    EXPECT_EQ(result("GetCompositeSchedule", {{"connectorId", 1}, {"duration", 60}, {"chargingRateUnit", "W"}})
                  ["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"],
              11040.0);

    EXPECT_EQ(result("DataTransfer", {{"vendorId", "Other"}, {"messageId", "Receipt"}}),
              Json({{"status", "UnknownVendorId"}}));
    expectAllValid();
}

// A reserved connector waits for its reservation's card: a vehicle plugged in starts nothing,
// another card is refused, and the reservation's id tag, or a card whose parent is that id tag,
// starts the transaction with the reservation.
TEST_F(CentralSystemRequests, AReservedConnectorStartsOnlyForTheReservationsCard) {
    h.publishInterval = 1.0;
    start({{"firstTransactionId", 500},
           {"idTags", {{"CHILD8", {{"status", "Accepted"}, {"parentIdTag", "RES8"}}},
                       {"STRANGER", {{"status", "Accepted"}, {"parentIdTag", "OTHERS"}}}}}});
    ASSERT_EQ(reserve(7, 2, "RES7"), "Accepted");
    ASSERT_EQ(reserve(8, 1, "RES8"), "Accepted");
    ASSERT_TRUE(statusBecomes(2, "Reserved")) << h.output();
    ASSERT_TRUE(statusBecomes(1, "Reserved")) << h.output();

    h.sim->plugIn("Plug1");
    h.sim->plugIn("Plug2");
    h.advance(10);
    EXPECT_TRUE(h.calls("StartTransaction").empty()) << h.output();
    EXPECT_EQ(h.statusesOf(2).back().first, "Reserved");
    EXPECT_EQ(h.sim->values("Plug2").genericControllerState, PlugValues::S_RESERVED);

    h.swipe("STRANGER", "Plug2");
    ASSERT_TRUE(h.advanceUntil([&] { return !h.calls("Authorize").empty(); }, 10)) << h.output();
    h.advance(5);
    EXPECT_TRUE(h.calls("StartTransaction").empty()) << h.output();
    EXPECT_EQ(reservations().size(), 2u);

    const Json own = startWith("RES7", "Plug2");
    EXPECT_EQ(own.value("idTag", ""), "RES7") << own.dump();
    EXPECT_EQ(own.value("reservationId", 0), 7) << own.dump();
    EXPECT_EQ(own.value("connectorId", 0), 2) << own.dump();
    const Json child = startWith("CHILD8", "Plug1");
    EXPECT_EQ(child.value("reservationId", 0), 8) << child.dump();
    EXPECT_EQ(child.value("connectorId", 0), 1) << child.dump();
    EXPECT_TRUE(reservations().empty());
    expectAllValid();
}

// ReserveNow answers what the charger holds afterwards: the same id replaces its reservation (on
// its connector, or moved to another one), a reserved or occupied connector is Occupied and
// keeps what it had.
TEST_F(CentralSystemRequests, ReserveNowAnswersAndTheReservationInForce) {
    using Held = std::vector<std::tuple<int, std::string, std::string>>;
    start();
    ASSERT_EQ(reserve(7, 2, "RES1"), "Accepted");
    ASSERT_TRUE(statusBecomes(2, "Reserved")) << h.output();
    EXPECT_EQ(reserve(7, 2, "RES2"), "Accepted");
    EXPECT_EQ(reservations(), (Held{{7, "Plug2", "RES2"}}));
    EXPECT_EQ(reserve(8, 2, "RES3"), "Occupied");
    EXPECT_EQ(reservations(), (Held{{7, "Plug2", "RES2"}}));
    EXPECT_EQ(cancel(8), "Rejected");

    EXPECT_EQ(reserve(7, 1, "RES2"), "Accepted");
    EXPECT_EQ(reservations(), (Held{{7, "Plug1", "RES2"}}));
    EXPECT_TRUE(statusBecomes(2, "Available")) << h.output();
    EXPECT_EQ(cancel(7), "Accepted");
    EXPECT_TRUE(statusBecomes(1, "Available")) << h.output();

    // A vehicle plugged in, then charging.
    h.sim->plugIn("Plug2");
    h.advance(3);
    EXPECT_EQ(reserve(9, 2, "RES4"), "Occupied");
    const Json started = startWith("CARD1", "Plug2");
    EXPECT_EQ(started.value("connectorId", 0), 2) << started.dump();
    ASSERT_TRUE(statusBecomes(2, "Charging")) << h.output();
    EXPECT_EQ(reserve(10, 2, "RES4"), "Occupied");
    EXPECT_TRUE(reservations().empty());
    EXPECT_EQ(cancel(9), "Rejected");
    expectAllValid();
}

// A fault on a plug reaches the central system as the catalogue's error: its errorCode, its text
// as info and the plug's error word as vendorErrorCode; the clear of that fault brings the
// connector back with NoError, and so go the statuses after it.
TEST_F(CentralSystemRequests, APlugsFaultIsReportedWithItsErrorCodeAndClearedToNoError) {
    using Codes = domain::ErrorCodes;
    start();
    ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();
    struct Row {
        const char* fault;
        int code;
        std::string errorCode, info;
    };
    const std::vector<Row> rows{
        {"over-temperature", Codes::ERROR_OVERTEMPERATURE, "HighTemperature", "Power unit temperature"},
        {"tilt", Codes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE, "OtherError",
         "Tilt sensor outside the normal range"},
        {"welded contactor", Codes::ERROR_WELDING, "OverVoltage", "Relay welded"},
        {"isolation", Codes::ERROR_ISOLATION, "GroundFailure", "Insulation fault"},
        {"residual current", Codes::ERROR_RESIDUAL_CURRENT, "OverCurrentFailure", "RCD circuit tripped"},
        // Not an OCPP 1.6 error code: the word goes as info.
        {"emergency stop", Codes::ERROR_EMERGENCY_STOP, "OtherError", "EmergencyStopActive"},
    };
    const auto last = [&] {
        Json out;
        for (const auto& s : h.calls("StatusNotification"))
            if (s["connectorId"] == 1) out = s;
        return out;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault);
        h.sim->handleAction({.plug = "Plug1", .action = domain::PLUG_ACTION::SET_ERROR_ACTION,
                             .errorCode = row.code, .persistentError = true});
        ASSERT_TRUE(statusBecomes(1, "Faulted")) << h.output();
        const Json faulted = last();
        EXPECT_EQ(faulted.value("errorCode", ""), row.errorCode) << faulted.dump();
        EXPECT_EQ(faulted.value("info", ""), row.info) << faulted.dump();
        EXPECT_EQ(faulted.value("vendorErrorCode", ""),
                  fmt::format("{:010X}", std::int64_t{1} << row.code));
        h.sim->handleAction({.plug = "Plug1", .action = domain::PLUG_ACTION::CLEAR_ERROR_ACTION,
                             .errorCode = row.code, .persistentError = true});
        ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();
        EXPECT_EQ(last().value("errorCode", ""), "NoError") << last().dump();
        EXPECT_EQ(h.sim->values("Plug1").LastErrorCode, 0);
    }
    h.sim->plugIn("Plug1");
    ASSERT_TRUE(statusBecomes(1, "Preparing")) << h.output();
    EXPECT_EQ(last().value("errorCode", ""), "NoError") << last().dump();
    EXPECT_EQ(last().value("info", ""), "") << last().dump();
    expectAllValid();
}

// The plug's hardware fault inputs reach the central system as their catalogue errors. Each holds
// while its input is active, whatever clear action comes; the residual-current device stays
// tripped once the current has gone, until the RCD reset (a reset under current leaves it
// tripped).
TEST_F(CentralSystemRequests, APlugsFaultInputsReachTheCentralSystemAndLatchAsTheirDevicesDo) {
    using Codes = domain::ErrorCodes;
    using sim::FaultInput;
    start();
    ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();
    const auto last = [&] {
        Json out;
        for (const auto& s : h.calls("StatusNotification"))
            if (s["connectorId"] == 1) out = s;
        return out;
    };
    struct Row {
        const char* name;
        FaultInput input;
        int code;
        std::string errorCode, info;
        const std::string& state;
    };
    const std::vector<Row> rows{
        {"emergency stop", FaultInput::EMERGENCY_STOP, Codes::ERROR_EMERGENCY_STOP_ACTIVE, "OtherError",
         "EmergencyStopActive", PlugValues::S_ERROR},
        {"isolation", FaultInput::ISOLATION, Codes::ERROR_INSULATION_FAULT, "GroundFailure", "Insulation fault",
         PlugValues::S_ERROR},
        {"welded contactor", FaultInput::WELDED_CONTACTOR, Codes::ERROR_RELAY_WELDED, "OverVoltage", "Relay welded",
         PlugValues::S_PERMANENT_ERROR},
        {"residual current", FaultInput::RESIDUAL_CURRENT, Codes::ERROR_RCD_CIRCUIT_TRIPPED, "OverCurrentFailure",
         "RCD circuit tripped", PlugValues::S_ERROR},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        h.sim->setFaultInput("Plug1", row.input, true);
        ASSERT_TRUE(statusBecomes(1, "Faulted")) << h.output();
        EXPECT_EQ(last().value("errorCode", ""), row.errorCode) << last().dump();
        EXPECT_EQ(last().value("info", ""), row.info) << last().dump();
        EXPECT_EQ(h.sim->values("Plug1").genericControllerState, row.state);
        // No clear action lifts what the input holds.
        plugAction("Plug1", domain::PLUG_ACTION::CLEAR_ERROR_ACTION, row.code);
        h.router.send(domain::ResetRCDMsg{});
        h.advance(3);
        EXPECT_EQ(h.statusesOf(1).back().first, "Faulted") << h.output();
        h.sim->setFaultInput("Plug1", row.input, false);
        if (row.input == FaultInput::RESIDUAL_CURRENT) {
            h.advance(3);
            EXPECT_EQ(h.statusesOf(1).back().first, "Faulted") << h.output();
            EXPECT_EQ(h.sim->values("Plug1").LastErrorCode, std::int64_t{1} << row.code);
            h.router.send(domain::ResetRCDMsg{});
        }
        ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();
        EXPECT_EQ(last().value("errorCode", ""), "NoError") << last().dump();
        EXPECT_EQ(h.sim->values("Plug1").LastErrorCode, 0);
    }
    expectAllValid();
}

// Two faults on one plug: the clear of one leaves the connector Faulted with the other, and
// only the clear of the second brings it back.
TEST_F(CentralSystemRequests, AClearOfOneFaultKeepsTheOther) {
    using Codes = domain::ErrorCodes;
    start();
    ASSERT_TRUE(statusBecomes(2, "Available")) << h.output();
    const auto error = [&](const std::string& action, int code) {
        h.sim->handleAction({.plug = "Plug2", .action = action, .errorCode = code, .persistentError = true});
    };
    error(domain::PLUG_ACTION::SET_ERROR_ACTION, Codes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE);
    error(domain::PLUG_ACTION::SET_ERROR_ACTION, Codes::ERROR_MEASUREMENT_UNIT);
    ASSERT_TRUE(statusBecomes(2, "Faulted")) << h.output();
    error(domain::PLUG_ACTION::CLEAR_ERROR_ACTION, Codes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE);
    h.advance(5);
    EXPECT_EQ(h.statusesOf(2).back().first, "Faulted") << h.output();
    EXPECT_EQ(h.sim->values("Plug2").LastErrorCode, std::int64_t{1} << Codes::ERROR_MEASUREMENT_UNIT);
    EXPECT_EQ(h.sim->values("Plug2").genericControllerState, PlugValues::S_PERMANENT_ERROR);
    error(domain::PLUG_ACTION::CLEAR_ERROR_ACTION, Codes::ERROR_MEASUREMENT_UNIT);
    ASSERT_TRUE(statusBecomes(2, "Available")) << h.output();
    EXPECT_EQ(h.statusesOf(2).back().second, "NoError");
    expectAllValid();
}

// Faults that come and go on a connector that stays Faulted: each change of the plug's errors is
// reported, so the central system's last notification names an error still active, never one
// that has been cleared.
TEST_F(CentralSystemRequests, StackedFaultsReportTheErrorsStillActive) {
    using Codes = domain::ErrorCodes;
    start();
    ASSERT_TRUE(statusBecomes(2, "Available")) << h.output();
    const auto error = [&](const std::string& action, int code) {
        h.sim->handleAction({.plug = "Plug2", .action = action, .errorCode = code, .persistentError = true});
    };
    const auto last = [&] {
        Json out;
        for (const auto& s : h.calls("StatusNotification"))
            if (s["connectorId"] == 2) out = s;
        return out;
    };
    const auto word = [](std::int64_t w) { return fmt::format("{:010X}", w); };
    const std::int64_t tilt = std::int64_t{1} << Codes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE;
    const std::int64_t meter = std::int64_t{1} << Codes::ERROR_MEASUREMENT_UNIT;
    const auto reported = [&](std::int64_t w) {
        return h.advanceUntil([&] { return last().value("vendorErrorCode", "") == word(w); }, 15);
    };

    error(domain::PLUG_ACTION::SET_ERROR_ACTION, Codes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE);
    ASSERT_TRUE(statusBecomes(2, "Faulted")) << h.output();
    EXPECT_EQ(last().value("info", ""), "Tilt sensor outside the normal range") << last().dump();
    const Json tiltOnly = last();

    error(domain::PLUG_ACTION::SET_ERROR_ACTION, Codes::ERROR_MEASUREMENT_UNIT);
    EXPECT_TRUE(reported(tilt | meter)) << h.output();
    EXPECT_EQ(last().value("status", ""), "Faulted");

    error(domain::PLUG_ACTION::CLEAR_ERROR_ACTION, Codes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE);
    ASSERT_TRUE(reported(meter)) << h.output();
    const Json meterOnly = last();
    EXPECT_EQ(meterOnly.value("status", ""), "Faulted") << meterOnly.dump();
    EXPECT_NE(meterOnly.value("info", ""), tiltOnly.value("info", "")) << meterOnly.dump();

    // The same errors again are no change.
    const std::size_t sent = h.statusesOf(2).size();
    error(domain::PLUG_ACTION::SET_ERROR_ACTION, Codes::ERROR_MEASUREMENT_UNIT);
    h.advance(5);
    EXPECT_EQ(h.statusesOf(2).size(), sent) << h.output();

    error(domain::PLUG_ACTION::CLEAR_ERROR_ACTION, Codes::ERROR_MEASUREMENT_UNIT);
    ASSERT_TRUE(statusBecomes(2, "Available")) << h.output();
    EXPECT_EQ(last().value("errorCode", ""), "NoError") << last().dump();
    expectAllValid();
}

// A meter error set without persistence (a meter transaction that failed) lasts while the vehicle
// is at the plug and leaves with it; a persistent one stays until its clear.
TEST_F(CentralSystemRequests, ANonPersistentErrorLeavesWithTheVehicle) {
    using Codes = domain::ErrorCodes;
    start();
    for (const bool persistent : {false, true}) {
        SCOPED_TRACE(persistent ? "persistent" : "not persistent");
        ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();
        h.sim->plugIn("Plug1");
        ASSERT_TRUE(statusBecomes(1, "Preparing")) << h.output();
        h.sim->handleAction({.plug = "Plug1", .action = domain::PLUG_ACTION::SET_ERROR_ACTION,
                             .errorCode = Codes::ERROR_MEASUREMENT_UNIT, .persistentError = persistent});
        ASSERT_TRUE(statusBecomes(1, "Faulted")) << h.output();
        h.sim->plugOut("Plug1");
        h.advance(5);
        if (persistent) {
            EXPECT_EQ(h.statusesOf(1).back().first, "Faulted") << h.output();
            EXPECT_EQ(h.sim->values("Plug1").LastErrorCode, std::int64_t{1} << Codes::ERROR_MEASUREMENT_UNIT);
            plugAction("Plug1", domain::PLUG_ACTION::CLEAR_ERROR_ACTION, Codes::ERROR_MEASUREMENT_UNIT);
        }
        ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();
        EXPECT_EQ(h.statusesOf(1).back().second, "NoError");
        EXPECT_EQ(h.sim->values("Plug1").LastErrorCode, 0);
    }
    expectAllValid();
}

// A reservation that expires while its vehicle waits plugged in: the vehicle gets a session of
// its own, and a remote start charges it.
TEST_F(CentralSystemRequests, AVehicleInAReservationThatExpiresGetsASessionOfItsOwn) {
    start({{"firstTransactionId", 500}});
    EXPECT_EQ(result("ReserveNow", {{"connectorId", 1}, {"expiryDate", inSeconds(30)},
                                    {"idTag", "RES1"}, {"reservationId", 7}})
                  .value("status", ""),
              "Accepted");
    ASSERT_TRUE(statusBecomes(1, "Reserved")) << h.output();
    h.sim->plugIn("Plug1");
    h.advance(3);
    EXPECT_EQ(h.sim->values("Plug1").genericControllerState, PlugValues::S_RESERVED);
    ASSERT_TRUE(h.advanceUntil([&] {
        const auto session = h.sessionOf("Plug1");
        return session && !session->isReservationSession() &&
               session->state == domain::Sessions::AWAITING_AUTH;
    }, 60)) << h.output();
    EXPECT_TRUE(reservations().empty());
    ASSERT_TRUE(statusBecomes(1, "Preparing")) << h.output();
    EXPECT_EQ(result("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "REMOTE1"}}),
              Json({{"status", "Accepted"}}));
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() == 1; }, 30))
        << h.output();
    EXPECT_EQ(h.calls("StartTransaction")[0]["connectorId"], 1);
    EXPECT_EQ(h.calls("StartTransaction")[0]["idTag"], "REMOTE1");
    expectAllValid();
}

// The OCPP side reads the plugs' present values: a remote start with a profile and no connector
// finds the plug whose vehicle waits for an identification, though that plug reported only after
// the charger was up.
TEST_F(CentralSystemRequests, ARemoteStartWithAProfileAndNoConnectorTakesThePlugThatWaits) {
    start({{"firstTransactionId", 600}});
    h.sim->plugIn("Plug2");
    ASSERT_TRUE(statusBecomes(2, "Preparing")) << h.output();
    const Json profile = {{"chargingProfileId", 31},
                          {"stackLevel", 0},
                          {"chargingProfilePurpose", "TxProfile"},
                          {"chargingProfileKind", "Relative"},
                          {"chargingSchedule",
                           {{"chargingRateUnit", "W"},
                            {"chargingSchedulePeriod", Json::array({{{"startPeriod", 0}, {"limit", 7000}}})}}}};
    EXPECT_EQ(result("RemoteStartTransaction", {{"idTag", "REMOTE3"}, {"chargingProfile", profile}}),
              Json({{"status", "Accepted"}}));
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() == 1; }, 30))
        << h.output();
    EXPECT_EQ(h.calls("StartTransaction")[0]["connectorId"], 2);
    EXPECT_EQ(h.calls("StartTransaction")[0]["idTag"], "REMOTE3");
    expectAllValid();
}

// A reservation of the whole charger holds a free connector only while it is the last one: another
// card takes the held connector while the other is free (the hold moves there), and a third card
// finds the last free connector held for the reservation's card, which then charges on it.
TEST_F(CentralSystemRequests, AWholeChargerReservationHoldsTheLastFreeConnectorForItsCard) {
    h.set("OCPP/ConfigurationParameters/ReserveConnectorZeroSupported", true);
    start({{"firstTransactionId", 700}});
    ASSERT_EQ(reserve(9, 0, "RES0"), "Accepted");
    ASSERT_EQ(reservations().size(), 1u);
    EXPECT_EQ(std::get<1>(reservations()[0]), "Plug1");
    ASSERT_TRUE(statusBecomes(1, "Reserved")) << h.output();

    h.sim->plugIn("Plug1");
    h.advance(3);
    const Json first = startWith("CARD1", "Plug1");
    EXPECT_EQ(first.value("connectorId", 0), 1) << first.dump();
    EXPECT_EQ(first.value("idTag", ""), "CARD1") << first.dump();
    using Held = std::vector<std::tuple<int, std::string, std::string>>;
    EXPECT_EQ(reservations(), (Held{{9, "Plug2", "RES0"}}));
    ASSERT_TRUE(statusBecomes(2, "Reserved")) << h.output();

    // The last free connector: another card starts nothing there.
    h.sim->plugIn("Plug2");
    h.advance(3);
    h.swipe("CARD2", "Plug2");
    h.advance(10);
    EXPECT_EQ(h.calls("StartTransaction").size(), 1u) << h.output();
    EXPECT_EQ(reservations(), (Held{{9, "Plug2", "RES0"}}));

    const Json reserved = startWith("RES0", "Plug2");
    EXPECT_EQ(reserved.value("connectorId", 0), 2) << reserved.dump();
    EXPECT_EQ(reserved.value("idTag", ""), "RES0") << reserved.dump();
    EXPECT_EQ(reserved.value("reservationId", 0), 9) << reserved.dump();
    expectAllValid();
}

// A whole-charger reservation leaves a connector that faults for a free one; its card takes it at
// whichever free connector it is shown, the connector held so far released, and the transaction
// carries the reservation.
TEST_F(CentralSystemRequests, AWholeChargerReservationsCardTakesItAtAnyFreeConnector) {
    using Held = std::vector<std::tuple<int, std::string, std::string>>;
    h.set("OCPP/ConfigurationParameters/ReserveConnectorZeroSupported", true);
    h.set("Dispenser/Auth/AllowAuthenticationFirst", true);
    start({{"firstTransactionId", 720}});
    ASSERT_EQ(reserve(11, 0, "RES0"), "Accepted");
    ASSERT_TRUE(statusBecomes(1, "Reserved")) << h.output();
    plugAction("Plug1", domain::PLUG_ACTION::SET_ERROR_ACTION, domain::ErrorCodes::ERROR_INSULATION_FAULT);
    ASSERT_TRUE(statusBecomes(2, "Reserved")) << h.output();
    EXPECT_EQ(reservations(), (Held{{11, "Plug2", "RES0"}}));
    plugAction("Plug1", domain::PLUG_ACTION::CLEAR_ERROR_ACTION, domain::ErrorCodes::ERROR_INSULATION_FAULT);
    ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();

    h.swipe("RES0", "Plug1");
    ASSERT_TRUE(statusBecomes(2, "Available")) << h.output();
    EXPECT_EQ(reservations(), (Held{{11, "Plug1", "RES0"}}));
    const std::size_t before = h.calls("StartTransaction").size();
    h.sim->plugIn("Plug1");
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() > before; }, 30))
        << h.output();
    const Json started = h.calls("StartTransaction").back();
    EXPECT_EQ(started.value("connectorId", 0), 1) << started.dump();
    EXPECT_EQ(started.value("idTag", ""), "RES0") << started.dump();
    EXPECT_EQ(started.value("reservationId", 0), 11) << started.dump();

    // The last free connector held, then given back by the cancel.
    ASSERT_EQ(reserve(12, 0, "RES2"), "Accepted");
    ASSERT_TRUE(statusBecomes(2, "Reserved")) << h.output();
    EXPECT_EQ(cancel(12), "Accepted");
    ASSERT_TRUE(statusBecomes(2, "Available")) << h.output();
    expectAllValid();
}

// Another id tag's remote start at the plug a whole-charger reservation holds, while another plug
// is free: the reservation stays with its id tag and moves to the free plug, where its card later
// charges with the reservation.
TEST_F(CentralSystemRequests, AWholeChargerReservationStaysWithItsIdTagOnAnotherRemoteStart) {
    using Held = std::vector<std::tuple<int, std::string, std::string>>;
    h.set("OCPP/ConfigurationParameters/ReserveConnectorZeroSupported", true);
    start({{"firstTransactionId", 760}});
    ASSERT_EQ(reserve(14, 0, "RES4"), "Accepted");
    ASSERT_TRUE(statusBecomes(1, "Reserved")) << h.output();
    h.sim->plugIn("Plug1");
    h.advance(3);

    EXPECT_EQ(result("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "OTHER"}}),
              Json({{"status", "Accepted"}}));
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StartTransaction").size() == 1; }, 30))
        << h.output();
    const Json other = h.calls("StartTransaction")[0];
    EXPECT_EQ(other.value("connectorId", 0), 1) << other.dump();
    EXPECT_EQ(other.value("idTag", ""), "OTHER") << other.dump();
    EXPECT_FALSE(other.contains("reservationId")) << other.dump();
    EXPECT_EQ(reservations(), (Held{{14, "Plug2", "RES4"}}));
    ASSERT_TRUE(statusBecomes(2, "Reserved")) << h.output();

    h.sim->plugIn("Plug2");
    h.advance(3);
    const Json reserved = startWith("RES4", "Plug2");
    EXPECT_EQ(reserved.value("connectorId", 0), 2) << reserved.dump();
    EXPECT_EQ(reserved.value("reservationId", 0), 14) << reserved.dump();
    expectAllValid();
}

// A whole-charger reservation that moves to another plug before its answer is given: the answer
// says what the charger holds, and what it holds is the reservation the answer names.
TEST_F(CentralSystemRequests, AWholeChargerReservationsAnswerSaysWhatIsHeld) {
    using Held = std::vector<std::tuple<int, std::string, std::string>>;
    h.set("OCPP/ConfigurationParameters/ReserveConnectorZeroSupported", true);
    start({{"firstTransactionId", 780}});
    const std::size_t before = answers();
    const std::size_t handledBefore = handled();
    h.cs->command({{"cmd", "call"},
                   {"method", "ReserveNow"},
                   {"params",
                    {{"connectorId", 0}, {"expiryDate", inSeconds(3600)}, {"idTag", "RES5"}, {"reservationId", 15}}}});
    ASSERT_TRUE(h.waitReal([&] { return handled() > handledBefore; })) << h.output();
    // A card at the held plug before the answer is given.
    ASSERT_TRUE(h.advanceUntil(
        [&] { return h.sim->values("Plug1").genericControllerState == PlugValues::S_RESERVED; }, 1))
        << h.output();
    h.swipe("CARD5", "Plug1");
    ASSERT_TRUE(h.advanceUntil([&] { return !h.controller->isCentralSystemRequestOngoing(); }, 10))
        << h.output();
    ASSERT_TRUE(h.waitReal([&] { return answers() > before; })) << h.output();
    Json answer;
    for (const auto& e : h.cs->poll())
        if (e.value("event", "") == "callResult" && e.value("method", "") == "ReserveNow") answer = e;
    EXPECT_EQ(answer.value("result", Json()).value("status", ""), "Accepted") << answer.dump();
    EXPECT_EQ(reservations(), (Held{{15, "Plug2", "RES5"}}));
    ASSERT_TRUE(statusBecomes(2, "Reserved")) << h.output();
    expectAllValid();
}

// The card of a whole-charger reservation at a vehicle waiting elsewhere charges it there and
// ends the reservation: the held connector is free again.
TEST_F(CentralSystemRequests, AWholeChargerReservationEndsWhenItsCardChargesElsewhere) {
    h.set("OCPP/ConfigurationParameters/ReserveConnectorZeroSupported", true);
    start({{"firstTransactionId", 740}});
    ASSERT_EQ(reserve(13, 0, "RES3"), "Accepted");
    ASSERT_TRUE(statusBecomes(1, "Reserved")) << h.output();
    h.sim->plugIn("Plug2");
    ASSERT_TRUE(statusBecomes(2, "Preparing")) << h.output();
    const Json started = startWith("RES3", "Plug2");
    EXPECT_EQ(started.value("connectorId", 0), 2) << started.dump();
    EXPECT_EQ(started.value("idTag", ""), "RES3") << started.dump();
    // The transaction is the reservation's: the central system closes it, no no-show.
    EXPECT_EQ(started.value("reservationId", 0), 13) << started.dump();
    EXPECT_TRUE(reservations().empty());
    ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();
    expectAllValid();
}

// Inoperative answers what the plug then does: without a vehicle it leaves service at once; with
// a vehicle (waiting for an identification, or charging) the answer is Scheduled, nothing starts
// there meanwhile, and the plug leaves service once the vehicle has gone. Every status on the
// way reaches the central system; a remote start on the plug is Rejected throughout.
TEST_F(CentralSystemRequests, InoperativeAnswersWhatThePlugThenDoes) {
    start({{"firstTransactionId", 600}});
    ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();
    using Statuses = std::vector<std::string>;
    const auto statusesSince = [&](std::size_t from) {
        Statuses out;
        const auto all = h.statusesOf(1);
        for (std::size_t i = from; i < all.size(); ++i) out.push_back(all[i].first);
        return out;
    };
    const auto remoteStart = [&] {
        return result("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "REMOTE1"}})
            .value("status", "");
    };
    struct Row {
        const char* name;
        bool vehicle;
        bool transaction;
        std::string answer;
        Statuses untilLeft;  // after the answer, while the vehicle stays
        Statuses onLeaving;  // from the vehicle's leaving on
    };
    const std::vector<Row> rows{
        {"no vehicle", false, false, "Accepted", {"Unavailable"}, {}},
        {"vehicle waiting", true, false, "Scheduled", {}, {"Available", "Unavailable"}},
        {"charging", true, true, "Scheduled", {}, {"Finishing", "Unavailable"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t startsBefore = h.calls("StartTransaction").size();
        if (row.vehicle) {
            h.sim->plugIn("Plug1");
            ASSERT_TRUE(statusBecomes(1, "Preparing")) << h.output();
        }
        if (row.transaction) {
            startWith("CARD1", "Plug1");
            ASSERT_TRUE(statusBecomes(1, "Charging")) << h.output();
        }
        const std::size_t answered = h.statusesOf(1).size();
        EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 1}, {"type", "Inoperative"}}),
                  Json({{"status", row.answer}}));
        h.advance(5);
        EXPECT_EQ(statusesSince(answered), row.untilLeft) << h.output();
        EXPECT_EQ(remoteStart(), "Rejected");
        if (row.vehicle && !row.transaction) {
            h.swipe("CARD2", "Plug1");
            h.advance(10);
            EXPECT_EQ(h.calls("StartTransaction").size(), startsBefore) << h.output();
            EXPECT_EQ(statusesSince(answered), row.untilLeft) << h.output();
        }
        if (row.vehicle) {
            const std::size_t left = h.statusesOf(1).size();
            if (row.transaction)
                unplug("Plug1");
            else
                h.sim->plugOut("Plug1");
            ASSERT_TRUE(statusBecomes(1, "Unavailable")) << h.output();
            h.advance(5);
            EXPECT_EQ(statusesSince(left), row.onLeaving) << h.output();
        }
        EXPECT_EQ(h.sim->values("Plug1").genericControllerState, PlugValues::S_UNAVAILABLE);
        EXPECT_EQ(remoteStart(), "Rejected");
        EXPECT_EQ(h.calls("StartTransaction").size(), startsBefore + (row.transaction ? 1 : 0));

        EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 1}, {"type", "Operative"}}),
                  Json({{"status", "Accepted"}}));
        ASSERT_TRUE(statusBecomes(1, "Available")) << h.output();
    }
    // Back in service, a vehicle charges there again.
    h.sim->plugIn("Plug1");
    ASSERT_TRUE(statusBecomes(1, "Preparing")) << h.output();
    const Json started = startWith("CARD1", "Plug1");
    EXPECT_EQ(started.value("connectorId", 0), 1) << started.dump();
    expectAllValid();
}

// A vehicle that waits at a plug made Inoperative and then Operative again before it left: the
// plug never left service, and a card charges the vehicle.
TEST_F(CentralSystemRequests, OperativeBeforeTheVehicleLeftKeepsThePlugInService) {
    start({{"firstTransactionId", 650}});
    h.sim->plugIn("Plug1");
    ASSERT_TRUE(statusBecomes(1, "Preparing")) << h.output();
    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 1}, {"type", "Inoperative"}}),
              Json({{"status", "Scheduled"}}));
    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 1}, {"type", "Operative"}}),
              Json({{"status", "Accepted"}}));
    h.advance(5);
    EXPECT_EQ(h.statusesOf(1).back().first, "Preparing");
    const Json started = startWith("CARD1", "Plug1");
    EXPECT_EQ(started.value("connectorId", 0), 1) << started.dump();
    ASSERT_TRUE(statusBecomes(1, "Charging")) << h.output();
    expectAllValid();
}

// A change of availability is kept: on a Faulted connector for when the fault clears, behind a
// running transaction across a restart. The charge point itself (connector 0) is Unavailable while
// every connector is.
TEST_F(CentralSystemRequests, AvailabilityIsKeptThroughAFaultAndARestart) {
    h.publishInterval = 1.0;
    start({{"firstTransactionId", 300}});
    const auto chargePointStatuses = [&] {
        std::vector<std::string> out;
        for (const auto& [status, error] : h.statusesOf(0)) out.push_back(status);
        return out;
    };

    plugAction("Plug1", domain::PLUG_ACTION::SET_ERROR_ACTION, domain::ErrorCodes::ERROR_OVERTEMPERATURE);
    ASSERT_TRUE(statusBecomes(1, "Faulted")) << h.output();
    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 1}, {"type", "Inoperative"}}),
              Json({{"status", "Accepted"}}));
    plugAction("Plug1", domain::PLUG_ACTION::CLEAR_ERROR_ACTION, domain::ErrorCodes::ERROR_OVERTEMPERATURE);
    ASSERT_TRUE(h.advanceUntil([&] { return h.statusesOf(1).back().first != "Faulted"; }, 15))
        << h.output();
    EXPECT_EQ(h.statusesOf(1).back().first, "Unavailable");

    h.sim->plugIn("Plug2");
    h.advance(3);
    startWith("CARD1", "Plug2");
    ASSERT_TRUE(statusBecomes(2, "Charging")) << h.output();
    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 2}, {"type", "Operative"}}),
              Json({{"status", "Accepted"}}));
    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 2}, {"type", "Inoperative"}}),
              Json({{"status", "Scheduled"}}));
    h.advance(5);
    EXPECT_EQ(h.statusesOf(2).back().first, "Charging");
    EXPECT_EQ(chargePointStatuses().back(), "Unavailable") << h.output();

    // The charger restarts (power loss) during the transaction: what it kept comes back.
    h.advance(2);  // the configuration's write
    {
        framework::Config onDisk{h.loop, framework::Role::CHARGEBOX, h.dir / "config.json"};
        EXPECT_EQ(onDisk.getValue("Dispenser/Plugs/Plug2/Enable"), Json(false));
    }
    h.ambrel.reset();
    h.sim.reset();
    h.controller.reset();
    h.loop.runReady();
    const std::size_t bootStatuses = h.calls("StatusNotification").size();
    h.boot();
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StopTransaction").size() == 1; }, 30)) << h.output();
    EXPECT_EQ(h.calls("StopTransaction")[0]["reason"], "PowerLoss");
    h.advance(5);
    std::map<int, std::string> afterRestart;
    const auto all = h.calls("StatusNotification");
    for (std::size_t i = bootStatuses; i < all.size(); ++i)
        afterRestart[all[i]["connectorId"].get<int>()] = all[i]["status"].get<std::string>();
    EXPECT_EQ(afterRestart, (std::map<int, std::string>{{0, "Unavailable"}, {1, "Unavailable"},
                                                        {2, "Unavailable"}}))
        << h.output();

    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 0}, {"type", "Operative"}}),
              Json({{"status", "Accepted"}}));
    EXPECT_TRUE(statusBecomes(1, "Available")) << h.output();
    EXPECT_TRUE(statusBecomes(2, "Available")) << h.output();
    EXPECT_TRUE(h.advanceUntil([&] { return chargePointStatuses().back() == "Available"; }, 15))
        << h.output();
    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 0}, {"type", "Inoperative"}}),
              Json({{"status", "Accepted"}}));
    EXPECT_TRUE(h.advanceUntil([&] { return chargePointStatuses().back() == "Unavailable"; }, 15))
        << h.output();
    expectAllValid();
}

// A reservation ends with its connector's service (Faulted, Unavailable): cancelled by nobody,
// no longer asked of the plug, and not back when the connector returns.
TEST_F(CentralSystemRequests, AReservationEndsWhenItsConnectorLeavesService) {
    start();
    ASSERT_EQ(reserve(7, 1, "RES1"), "Accepted");
    ASSERT_EQ(reserve(8, 2, "RES2"), "Accepted");
    plugAction("Plug1", domain::PLUG_ACTION::SET_ERROR_ACTION, domain::ErrorCodes::ERROR_OVERTEMPERATURE);
    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 2}, {"type", "Inoperative"}}),
              Json({{"status", "Accepted"}}));
    ASSERT_TRUE(statusBecomes(1, "Faulted")) << h.output();
    ASSERT_TRUE(statusBecomes(2, "Unavailable")) << h.output();
    const auto reserveActions = [&] {
        return std::count_if(h.sim->receivedActions().begin(), h.sim->receivedActions().end(),
                             [](const domain::PlugAction& a) {
                                 return a.action == domain::PLUG_ACTION::SET_RESERVED_ACTION;
                             });
    };
    const auto sent = reserveActions();
    h.advance(5);
    EXPECT_EQ(reserveActions(), sent);
    EXPECT_TRUE(reservations().empty());
    EXPECT_EQ(cancel(7), "Rejected");
    EXPECT_EQ(cancel(8), "Rejected");

    plugAction("Plug1", domain::PLUG_ACTION::CLEAR_ERROR_ACTION, domain::ErrorCodes::ERROR_OVERTEMPERATURE);
    EXPECT_TRUE(statusBecomes(1, "Available")) << h.output();
    expectAllValid();
}

// UnlockConnector on a connector that is not locked but charging: the transaction ends as the
// unlock asks, and the answer is Unlocked.
TEST_F(CentralSystemRequests, UnlockOfAnUnlockedConnectorEndsItsTransaction) {
    h.publishInterval = 1.0;
    start({{"firstTransactionId", 400}});
    h.sim->plugIn("Plug1");
    h.advance(3);
    startWith("CARD1", "Plug1");
    ASSERT_TRUE(statusBecomes(1, "Charging")) << h.output();
    h.sim->mutableValues("Plug1").bIsLocked = false;
    h.advance(2);  // the next plug values carry it
    EXPECT_EQ(result("UnlockConnector", {{"connectorId", 1}}), Json({{"status", "Unlocked"}}));
    chargeEndsAfterStop("Plug1");
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("StopTransaction").size() == 1; }, 30)) << h.output();
    EXPECT_EQ(h.calls("StopTransaction")[0]["reason"], "UnlockCommand");
    expectAllValid();
}

// Until the central system accepts the boot only a triggered BootNotification can go; after it,
// a message that concerns no connector is triggered whatever connector the request names, and
// meter values of connector 0, or of no connector named, are those of every connector.
TEST_F(CentralSystemRequests, TriggerMessageBeforeTheBootIsAcceptedAndForAnyConnector) {
    h.publishInterval = 1.0;
    h.startCentralSystem({{"bootStatuses", {"Pending", "Accepted"}}, {"bootInterval", 120}});
    h.build();
    h.openLink();
    ASSERT_TRUE(h.advanceUntil([&] { return h.controller->ocpProtocol->bBootPending; }, 30)) << h.output();
    for (const char* message : {"Heartbeat", "StatusNotification", "MeterValues"}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(result("TriggerMessage", {{"requestedMessage", message}}),
                  Json({{"status", "Rejected"}}));
    }
    EXPECT_EQ(result("TriggerMessage", {{"requestedMessage", "BootNotification"}}),
              Json({{"status", "Accepted"}}));
    ASSERT_TRUE(h.advanceUntil([&] { return h.controller->ocpProtocol->bFirstBootDone(); }, 30))
        << h.output();
    EXPECT_EQ(h.calls("BootNotification").size(), 2u);
    h.advance(5);

    struct Case {
        Json params;
        const char* status;
        const char* sent;      // the message that follows ("" none)
        std::size_t messages;  // how many of it
    };
    const Case cases[] = {
        {{{"requestedMessage", "Heartbeat"}, {"connectorId", 9}}, "Accepted", "Heartbeat", 1},
        {{{"requestedMessage", "DiagnosticsStatusNotification"}, {"connectorId", 9}}, "Accepted",
         "DiagnosticsStatusNotification", 1},
        {{{"requestedMessage", "MeterValues"}, {"connectorId", 0}}, "Accepted", "MeterValues", 2},
        {{{"requestedMessage", "MeterValues"}}, "Accepted", "MeterValues", 2},
        {{{"requestedMessage", "StatusNotification"}, {"connectorId", 9}}, "Rejected", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        const std::string sent = c.sent;
        const std::size_t before = sent.empty() ? 0 : h.calls(sent).size();
        EXPECT_EQ(result("TriggerMessage", c.params), Json({{"status", c.status}}));
        if (sent.empty()) continue;
        ASSERT_TRUE(eventually([&] { return h.calls(sent).size() >= before + c.messages; }))
            << h.output();
        if (sent != "MeterValues") continue;
        // One triggered sample per connector, each with its own connector id.
        std::set<int> connectors;
        const auto all = h.calls(sent);
        for (std::size_t i = before; i < all.size(); ++i) {
            connectors.insert(all[i]["connectorId"].get<int>());
            EXPECT_EQ(all[i]["meterValue"][0]["sampledValue"][0]["context"], "Trigger");
        }
        EXPECT_EQ(connectors, (std::set<int>{1, 2}));
    }
    expectAllValid();
}

TEST_F(CentralSystemRequests, ConfigurationTriggersAndLocalListWithAnOfflineAuthorization) {
    start();
    // HeartbeatInterval 120 moves the next heartbeat.
    EXPECT_EQ(result("ChangeConfiguration", {{"key", "HeartbeatInterval"}, {"value", "120"}}),
              Json({{"status", "Accepted"}}));
    const double changed = h.loop.monotonic();
    const std::size_t beats = h.calls("Heartbeat").size();
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("Heartbeat").size() > beats; }, 200)) << h.output();
    EXPECT_NEAR(h.loop.monotonic() - changed, 120.0, 5.0);

    // A new AuthorizationKey: in the reconnect's credentials, never in GetConfiguration.
    const std::string key = "0123456789abcdef0123456789abcdef01234567";
    EXPECT_EQ(result("ChangeConfiguration", {{"key", "AuthorizationKey"}, {"value", key}}),
              Json({{"status", "Accepted"}}));
    const Json listed = result("GetConfiguration", Json::object());
    ASSERT_FALSE(listed["configurationKey"].empty());
    EXPECT_EQ(listed.dump().find(key), std::string::npos);
    for (const auto& entry : listed["configurationKey"]) EXPECT_NE(entry["key"], "AuthorizationKey");
    EXPECT_EQ(result("GetConfiguration", {{"key", {"AuthorizationKey"}}}),
              Json({{"unknownKey", {"AuthorizationKey"}}}));
    // The charger reconnects with the new key once the answer has left; a close before that
    // is answered by a reconnect on the old credentials first.
    h.cs->command({{"cmd", "close"}});
    ASSERT_TRUE(h.advanceUntil([&] {
        const auto auths = h.cs->events("auth");
        return auths.size() >= 2 && auths.back()["passwordHex"].is_string();
    }, 60)) << h.output();
    const Json auth = h.cs->events("auth").back();
    std::string asciiHex;
    for (unsigned char c : key) {
        static constexpr char digits[] = "0123456789abcdef";
        asciiHex += digits[c >> 4];
        asciiHex += digits[c & 0x0f];
    }
    ASSERT_TRUE(auth["passwordHex"].is_string()) << auth.dump();
    EXPECT_TRUE(auth["passwordHex"] == key || auth["passwordHex"] == asciiHex) << auth.dump();
    ASSERT_TRUE(h.advanceUntil([&] { return h.controller->isCentralSystemAvailable(); }, 30)) << h.output();
    h.advance(10);

    // Each triggered message follows (the order on the wire: ControlRequests tests; the
    // central system may log a call that came right behind an answer before that answer).
    const std::pair<const char*, Json> triggers[] = {
        {"Heartbeat", Json::object()},
        {"StatusNotification", {{"connectorId", 1}}},
        {"MeterValues", {{"connectorId", 2}}},
        {"DiagnosticsStatusNotification", Json::object()},
        {"FirmwareStatusNotification", Json::object()},
        {"BootNotification", Json::object()},
    };
    for (const auto& [message, extra] : triggers) {
        SCOPED_TRACE(message);
        const std::size_t before = h.calls(message).size();
        Json params = extra;
        params["requestedMessage"] = message;
        EXPECT_EQ(result("TriggerMessage", params), Json({{"status", "Accepted"}}));
        ASSERT_TRUE(eventually([&] { return h.calls(message).size() > before; })) << h.output();
    }
    EXPECT_EQ(result("ClearCache", Json::object()), Json({{"status", "Accepted"}}));

    // The local list, then an authorization from it while the central system is gone.
    EXPECT_EQ(result("SendLocalList", {{"listVersion", 3}, {"updateType", "Full"},
                                       {"localAuthorizationList",
                                        {{{"idTag", "LOCAL1"}, {"idTagInfo", {{"status", "Accepted"}}}}}}}),
              Json({{"status", "Accepted"}}));
    EXPECT_EQ(result("GetLocalListVersion", Json::object()), Json({{"listVersion", 3}}));
    expectAllValid();
    h.cs->kill();
    ASSERT_TRUE(h.advanceUntil([&] { return !h.controller->isCentralSystemAvailable(); }, 60)) << h.output();
    h.sim->plugIn("Plug2");
    h.advance(3.0);
    h.swipe("LOCAL1", "Plug2");
    ASSERT_TRUE(h.advanceUntil([&] {
        auto s = h.sessionOf("Plug2");
        return s && s->user && s->user->status == domain::User::ACCEPTED &&
               domain::isIn(s->state, domain::Sessions::TRANSACTION_RUNNING_STATES);
    }, 120)) << h.output();
}

TEST_F(CentralSystemRequests, FirmwareDiagnosticsAndCertificates) {
    security::testing::TempDir www;
    std::ofstream(www.path() / "fw.bin", std::ios::binary) << "IMAGE-2.5.0";
    const std::filesystem::path ftpHome = www.path() / "ftp";
    std::filesystem::create_directories(ftpHome);
    net::test::PeerProcess http({"/usr/bin/python3",
                                 std::string(CHARGER_SOURCE_DIR) + "/tests/peers/http/file_server.py",
                                 www.path().string()});
    net::test::PeerProcess ftp({"/usr/bin/python3",
                                std::string(CHARGER_SOURCE_DIR) + "/tests/peers/ftp/ftp_server.py",
                                ftpHome.string(), "diag", "s3cret"});
    const unsigned short httpPort = peerPort(http);
    const unsigned short ftpPort = peerPort(ftp);
    ASSERT_NE(httpPort, 0);
    ASSERT_NE(ftpPort, 0);
    std::filesystem::create_directories(h.dir / "var/log/charger");
    std::ofstream(h.dir / "var/log/charger/charger.log") << "started\n";
    start();

    // GetDiagnostics to the FTP server: the file name, then Uploading and Uploaded.
    const Json diagnostics = result("GetDiagnostics", {{"location", "ftp://diag:s3cret@127.0.0.1:" +
                                                                        std::to_string(ftpPort)}});
    ASSERT_TRUE(diagnostics.contains("fileName")) << diagnostics.dump();
    const auto diagnosticsStatuses = [&] {
        std::vector<std::string> out;
        for (const auto& c : h.calls("DiagnosticsStatusNotification")) out.push_back(c["status"]);
        return out;
    };
    ASSERT_TRUE(eventually([&] { return diagnosticsStatuses().size() >= 2; })) << h.output();
    EXPECT_EQ(diagnosticsStatuses(), (std::vector<std::string>{"Uploading", "Uploaded"}));
    EXPECT_TRUE(std::filesystem::exists(ftpHome / diagnostics["fileName"].get<std::string>()));

    // UpdateFirmware from the HTTP server: its statuses, then the restart is asked for.
    EXPECT_EQ(result("UpdateFirmware", {{"location", "http://127.0.0.1:" + std::to_string(httpPort) + "/fw.bin"},
                                        {"retrieveDate", inSeconds(30)}}),
              Json::object());
    h.advance(20);
    EXPECT_TRUE(firmwareStatuses(h).empty());
    ASSERT_TRUE(eventually([&] { return firmwareStatuses(h).size() >= 3 && !shutdowns.empty(); })) << h.output();
    EXPECT_EQ(firmwareStatuses(h), (std::vector<std::string>{"Downloading", "Downloaded", "Installing"}));
    EXPECT_EQ(shutdowns[0].reason, framework::ShutdownReasons::OCPP_UPDATE_FIRMWARE);

    // A root certificate's round trip.
    security::testing::TestPki pki(www.path() / "pki");
    // Valid already on the charger's clock (2024), not only on the machine's.
    const auto root = pki.makeCa(
        {.commonName = "CS Root",
         .notBefore = std::chrono::duration_cast<std::chrono::seconds>(h.loop.wallNow() -
                                                                       std::chrono::system_clock::now()) -
                      std::chrono::hours(1)});
    EXPECT_EQ(result("InstallCertificate", {{"certificateType", "CentralSystemRootCertificate"},
                                            {"certificate", root.certPem}}),
              Json({{"status", "Accepted"}}));
    const Json ids = result("GetInstalledCertificateIds", {{"certificateType", "CentralSystemRootCertificate"}});
    ASSERT_EQ(ids.value("status", ""), "Accepted") << ids.dump();
    EXPECT_EQ(h.controller->centralSystemRootCertificates().size(), 1u);
    EXPECT_EQ(result("DeleteCertificate", {{"certificateHashData", ids["certificateHashData"][0]}}),
              Json({{"status", "Accepted"}}));
    EXPECT_TRUE(h.controller->centralSystemRootCertificates().empty());
    EXPECT_EQ(result("GetInstalledCertificateIds", {{"certificateType", "CentralSystemRootCertificate"}}),
              Json({{"status", "NotFound"}}));
    expectAllValid();

    // The restart: the update system installed 2.5.0. The charger built again on the files it
    // kept reports Installed to the same central system at its boot.
    const auto restarted = restart(h, "next-boot", "2.5.0");
    ChargerHarness& next = *restarted;
    const std::size_t boots = next.calls("BootNotification").size();
    next.boot();
    EXPECT_GT(next.calls("BootNotification").size(), boots);
    ASSERT_TRUE(next.advanceUntil([&] { return firmwareStatuses(next).size() >= 4; }, 30)) << next.output();
    EXPECT_EQ(firmwareStatuses(next),
              (std::vector<std::string>{"Downloading", "Downloaded", "Installing", "Installed"}));
    EXPECT_FALSE(std::filesystem::exists(FirmwareUpdateHandler::firmwareInfosPath()));
    // The image handed over is gone once the verdict is out.
    EXPECT_FALSE(std::filesystem::exists(FirmwareUpdateHandler::firmwareImagePath()));
    EXPECT_EQ(next.cs->count("invalid"), 0u) << next.output();
}

// The process restarts after the firmware hand-over, before the restart that installs it (that
// one waits for a running transaction). The next start carries the hand-over out: Installing and
// the install restart asked for once. After that restart the verdict goes out once and nothing
// of the update is left: Installed when the new version runs, InstallationFailed when the
// install did not take.
TEST_F(CentralSystemRequests, AFirmwareHandOverCutOffByARestartIsInstalledAtTheNextStart) {
    security::testing::TempDir www;
    std::ofstream(www.path() / "fw.bin", std::ios::binary) << "IMAGE-2.5.0";
    net::test::PeerProcess http({"/usr/bin/python3",
                                 std::string(CHARGER_SOURCE_DIR) + "/tests/peers/http/file_server.py",
                                 www.path().string()});
    const unsigned short httpPort = peerPort(http);
    ASSERT_NE(httpPort, 0);
    start();
    h.sim->plugIn("Plug2");
    h.advance(3.0);
    ASSERT_TRUE(startWith("CARD1", "Plug2").is_object()) << h.output();
    EXPECT_EQ(result("UpdateFirmware", {{"location", "http://127.0.0.1:" + std::to_string(httpPort) + "/fw.bin"},
                                        {"retrieveDate", inSeconds(1)}}),
              Json::object());
    ASSERT_TRUE(eventually([&] { return firmwareStatuses(h).size() >= 3; })) << h.output();
    h.advance(10);
    EXPECT_EQ(firmwareStatuses(h), (std::vector<std::string>{"Downloading", "Downloaded", "Installing"}));
    ASSERT_TRUE(shutdowns.empty()) << "the install restart waits for the transaction";

    // The restart before the install restart: the hand-over is carried out.
    const auto second = restart(h, "restart-before-install", "2.4.0");
    std::vector<framework::ShutdownRequestMsg> secondShutdowns;
    second->router.registerHandler<framework::ShutdownRequestMsg>(
        [&](const framework::ShutdownRequestMsg& m) { secondShutdowns.push_back(m); });
    const std::size_t before = firmwareStatuses(*second).size();
    second->boot();
    ASSERT_TRUE(second->advanceUntil([&] { return !secondShutdowns.empty(); }, 30)) << second->output();
    second->advance(30);
    const auto all = firmwareStatuses(*second);
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              std::vector<std::string>{"Installing"});
    ASSERT_EQ(secondShutdowns.size(), 1u);
    EXPECT_EQ(secondShutdowns[0].reason, framework::ShutdownReasons::OCPP_UPDATE_FIRMWARE);
    EXPECT_TRUE(std::filesystem::exists(FirmwareUpdateHandler::firmwareImagePath()));
    EXPECT_TRUE(std::filesystem::exists(FirmwareUpdateHandler::firmwareRequestPath()));
    endProcess(*second);

    // The install restart, then the start after it: the verdict once, nothing left.
    const std::pair<const char*, const char*> installs[] = {{"2.5.0", "Installed"},
                                                            {"2.4.0", "InstallationFailed"}};
    for (const auto& [version, verdict] : installs) {
        SCOPED_TRACE(version);
        ChargerHarness third(std::string("after-install-") + version);
        copyKeptFiles(second->dir, third.dir);
        third.env.zarvelVersion = version;
        third.port = second->port;
        third.cs = std::move(second->cs);
        std::vector<framework::ShutdownRequestMsg> thirdShutdowns;
        third.router.registerHandler<framework::ShutdownRequestMsg>(
            [&](const framework::ShutdownRequestMsg& m) { thirdShutdowns.push_back(m); });
        const std::size_t earlier = firmwareStatuses(third).size();
        third.boot();
        ASSERT_TRUE(third.advanceUntil([&] { return firmwareStatuses(third).size() > earlier; }, 30))
            << third.output();
        third.advance(30);
        const auto statuses = firmwareStatuses(third);
        EXPECT_EQ(std::vector<std::string>(statuses.begin() + static_cast<std::ptrdiff_t>(earlier),
                                           statuses.end()),
                  std::vector<std::string>{verdict});
        EXPECT_TRUE(thirdShutdowns.empty());
        EXPECT_FALSE(std::filesystem::exists(FirmwareUpdateHandler::firmwareInfosPath()));
        EXPECT_FALSE(std::filesystem::exists(FirmwareUpdateHandler::firmwareImagePath()));
        EXPECT_FALSE(std::filesystem::exists(FirmwareUpdateHandler::firmwareRequestPath()));
        EXPECT_EQ(third.cs->count("invalid"), 0u) << third.output();
        endProcess(third);
        second->cs = std::move(third.cs);
    }
}

TEST_F(CentralSystemRequests, MinimalCommandSet) {
    h.env.authMaster = "ALLOW_ALL";
    h.set("Dispenser/Auth/AuthorizationMaster", "ALLOW_ALL");
    start();
    ASSERT_TRUE(h.controller->useMinimalRemoteCommandSet);
    const std::pair<const char*, Json> refused[] = {
        {"CancelReservation", {{"reservationId", 1}}},
        {"ClearCache", Json::object()},
        {"ClearChargingProfile", Json::object()},
        {"DataTransfer", {{"vendorId", "X"}}},
        {"GetCompositeSchedule", {{"connectorId", 1}, {"duration", 60}}},
        {"GetLocalListVersion", Json::object()},
        {"RemoteStartTransaction", {{"idTag", "T"}}},
        {"RemoteStopTransaction", {{"transactionId", 1}}},
        {"ReserveNow", {{"connectorId", 1}, {"expiryDate", inSeconds(60)}, {"idTag", "T"}, {"reservationId", 1}}},
        {"SendLocalList", {{"listVersion", 1}, {"updateType", "Full"}}},
        {"SetChargingProfile", {{"connectorId", 1}, {"csChargingProfiles", {{"chargingProfileId", 1}, {"stackLevel", 0},
            {"chargingProfilePurpose", "TxDefaultProfile"}, {"chargingProfileKind", "Relative"},
            {"chargingSchedule", {{"chargingRateUnit", "W"}, {"chargingSchedulePeriod", {{{"startPeriod", 0}, {"limit", 1.0}}}}}}}}}},
        {"TriggerMessage", {{"requestedMessage", "Heartbeat"}}},
    };
    for (const auto& [method, params] : refused) {
        SCOPED_TRACE(method);
        const Json e = call(method, params);
        EXPECT_EQ(e.value("event", ""), "callError") << e.dump();
        EXPECT_EQ(e.value("code", ""), "NotSupported") << e.dump();
    }
    for (const char* method : {"InstallCertificate", "GetInstalledCertificateIds", "DeleteCertificate"}) {
        SCOPED_TRACE(method);
        Json params = {{"certificateType", "CentralSystemRootCertificate"}};
        if (std::string_view(method) == "InstallCertificate") params["certificate"] = "x";
        if (std::string_view(method) == "DeleteCertificate")
            params = {{"certificateHashData", {{"hashAlgorithm", "SHA256"}, {"issuerNameHash", "a"},
                                               {"issuerKeyHash", "b"}, {"serialNumber", "1"}}}};
        const Json e = call(method, params);
        EXPECT_EQ(e.value("event", ""), "callError") << e.dump();
        EXPECT_EQ(e.value("code", ""), "NotImplemented") << e.dump();
    }
    // The seven kept requests still answer.
    EXPECT_EQ(result("ChangeAvailability", {{"connectorId", 1}, {"type", "Operative"}}).value("status", ""),
              "Accepted");
    expectAllValid();
}

}  // namespace
}  // namespace ocpp::testing
