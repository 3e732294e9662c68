// Transactions on the fake link: the start and its answers, the stop (reasons, measurands,
// signed data, a failing conversion), the session update, meter value packing and sampling, the
// energy watch and the vehicle identifier on virtual time, and the queued-request bookkeeping.

#include "tests/ocpp16_controller/ControllerFixture.hpp"

#include "domain/ChargeEndCauses.hpp"
#include "domain/EichrechtTransactionData.hpp"
#include "domain/OCPPTransaction.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/Sessions.hpp"
#include "domain/User.hpp"
#include "domain/VehicleIdMsg.hpp"
#include "framework/async/Deferred.hpp"
#include "framework/util/TimeText.hpp"
#include "ocpp/ocpp16/client/BasicAuthenticationHeader.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/model/MeterValuesResponse.hpp"
#include "ocpp/ocpp16/model/StartTransactionResponse.hpp"
#include "ocpp/ocpp16/model/StopTransactionRequest.hpp"
#include "ocpp/ocpp16/model/VehicleIDRequest.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace ocpp::testing {
namespace {

using domain::ChargeEndCauses;
using domain::Session;
using domain::SessionPtr;
using domain::Sessions;
using domain::User;

class Transactions : public ControllerFixture {
  protected:
    // The wall clock starts at 2024-05-01T12:00:00Z and moves with the loop's virtual time, so
    // timestamps can be compared exactly.
    Transactions() {
        loop.setVirtualWallTime(std::chrono::system_clock::time_point{} +
                                std::chrono::seconds(1714564800));
        plug1 = addPlug("Plug1", 1);
        plug2 = addPlug("Plug2", 2);
    }
    void param(const std::string& key, const Json& value) {
        set("OCPP/ConfigurationParameters/" + key, value);
    }
    // Builds a running, accepted transaction that began now at 1000 Wh and registers it under its
    // plug, replacing the session that was there. A test with sessions on both plugs has to pass a
    // second id.
    SessionPtr session(const std::string& plug = "Plug1", const std::string& id = "S1") {
        auto s = std::make_shared<Session>();
        s->sessionId = id;
        s->plug = plug;
        s->connectorId = plug == "Plug1" ? 1 : 2;
        s->state = Sessions::TRANSACTION_RUNNING;
        s->user->idTag = "TAG1";
        s->user->status = User::ACCEPTED;
        s->transactionStart = {.time = loop.wallSeconds(), .energy = 1000.0};
        cpc.sessions[plug] = s;
        return s;
    }
    // The answer copy the protocol client hands back for a StartTransaction response.
    static SessionPtr answerCopy(const SessionPtr& s, std::optional<int> id, const std::string& status) {
        // The copy has a user of its own, so a verdict written to it reaches the real session only
        // through the controller. The id parameter is an int, so larger transaction ids have to
        // come in through a response on the link.
        SessionPtr copy = domain::copySessionForOCPP(*s, s->user->backendIdTag);
        copy->transactionId = id;
        copy->user->status = status;
        copy->user->bIsLocalAuthorized = false;  // the verdict is the central system's
        return copy;
    }
    std::vector<OCPPRequestPtr> queued(MessageType type) {
        return controller->requestHandler->getRequests({.messageType = type});
    }
    // Expects exactly one queued stop. ASSERT macros need a void function, so a wrong count is
    // recorded with ADD_FAILURE and a null value is returned; callers that index into it then fail
    // their comparison.
    Json stopMessage() {
        const auto stops = queued(MessageType::of<StopTransactionRequest>());
        if (stops.size() != 1) {
            ADD_FAILURE() << stops.size() << " StopTransaction requests queued";
            return Json();
        }
        return stops[0]->reqMsg->toPayload();
    }
    void ready() {
        start();
        running();
    }

    domain::PlugValuesPtr plug1;
    domain::PlugValuesPtr plug2;
};

TEST_F(Transactions, StartAnswerThroughTheQueueReachesTheSession) {
    ready();
    const SessionPtr s = session();
    // The id tag for the central system is set during this call, before the queue has sent the
    // request.
    controller->transactionStart(s);
    EXPECT_EQ(s->user->backendIdTag, "TAG1");
    run(6.0);  // the queue's pass
    auto open = link.open("StartTransaction");
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(field(open[0]->message.get(), "idTag"), "TAG1");
    EXPECT_EQ(field(open[0]->message.get(), "meterStart"), 1000);
    auto response = std::make_shared<StartTransactionResponse>();
    response->setBody({{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 17}});
    // The answer is handed to the waiting request, and runReady() then lets the continuation run
    // that updates the session. Without that pass the checks below would see the old state.
    FakeConnection::answer(*open[0], response);
    loop.runReady();
    // The pair shows that the id was also reported onward, once and under the session's id, and
    // not just stored in the session.
    EXPECT_EQ(cpc.transactionIds, (std::vector<std::pair<std::string, std::int64_t>>{{"S1", 17}}));
    EXPECT_EQ(s->transactionId, 17);
    EXPECT_FALSE(s->bTransactionRunningUnauthorized);
    EXPECT_TRUE(lines->contains("    [~] SessionID: [S1] -> TransactionID: [17] ON (1)"));
}

// 3000000000 lies above 2147483647, the largest signed 32-bit number, so a narrowing anywhere
// between the response and the stop request would change it.
TEST_F(Transactions, ATransactionIdBeyond32BitsGoesBackAsItCame) {
    ready();
    const SessionPtr s = session();
    controller->transactionStart(s);
    run(6.0);
    auto open = link.open("StartTransaction");
    ASSERT_EQ(open.size(), 1u);
    auto response = std::make_shared<StartTransactionResponse>();
    response->setBody({{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 3000000000LL}});
    FakeConnection::answer(*open[0], response);
    loop.runReady();
    EXPECT_EQ(s->transactionId, 3000000000LL);
    s->transactionStop = {.time = loop.wallSeconds(), .energy = 2000.0};
    controller->transactionStop(s);
    EXPECT_EQ(stopMessage()["transactionId"], 3000000000LL);
}

// Feeds the start callback directly, without queue or link. A separate copy stands for a central
// system's verdict, while getting the session's own pointer back means that no verdict was
// received.
TEST_F(Transactions, StartAnswers) {
    struct Case {
        const char* name;
        bool ownRecord;  // an error answer: the session itself comes back
        std::string status;
        bool stopOnInvalid;
        bool stillRunning;
        bool native;
        // Expected value of bTransactionRunningUnauthorized. A verdict of Invalid does not set it:
        // the flag is for a transaction without a usable verdict.
        bool unauthorized;
        bool stopped;
        bool watch;
        std::string userStatus;
    };
    // A refusal leads to one of three ends: a stop when StopTransactionOnInvalidId is set, the
    // energy watch when it is not, or nothing when the session is no longer running. For the
    // wildcard tag the id is taken over, but the Invalid status is not, so its user stays
    // Accepted.
    const Case cases[] = {
        {"accepted copy", false, "Accepted", true, true, false, false, false, false, "Accepted"},
        {"own record", true, "Accepted", true, true, false, true, false, false, "Accepted"},
        {"rejected, stop on invalid", false, "Invalid", true, true, false, false, true, false,
         "Invalid"},
        {"rejected, energy limit", false, "Blocked", false, true, false, false, false, true,
         "Blocked"},
        {"rejected, session no longer running", false, "Invalid", true, false, false, false,
         false, false, "Invalid"},
        {"native user: status ignored", false, "Invalid", true, true, true, true, false, false,
         "Accepted"},
    };
    set("OCPP/idTagWildcard", "WILD");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorded calls outlive the rebuilt controller, so they are emptied for each case;
        // otherwise an earlier stop would count for a later one.
        cpc.plugActions.clear();
        cpc.transactionIds.clear();
        param("StopTransactionOnInvalidId", c.stopOnInvalid);
        set("OCPP/OmitBackendAuthForNativeIdTags", c.native);
        // A new controller per case also starts with no energy watch, which the null check further
        // down relies on.
        build();
        ready();
        const SessionPtr s = session();
        // The tag has to equal the configured OCPP/idTagWildcard for the user to count as native;
        // the switch alone is not enough.
        if (c.native) s->user->idTag = "WILD";
        if (!c.stillRunning) s->state = Sessions::TRANSACTION_STOPPED;
        // Runs before the answer is made, because answerCopy() reads the user's backendIdTag.
        controller->_prepareIdTag(s->user);
        const SessionPtr answer = c.ownRecord ? s : answerCopy(s, 17, c.status);
        controller->callbackTransactionStart(s, std::any(answer));
        EXPECT_EQ(s->bTransactionRunningUnauthorized, c.unauthorized);
        // An error answer brings no transaction id, so there is none to compare in that case.
        if (!c.ownRecord) {
            EXPECT_EQ(s->transactionId, 17);
        }
        EXPECT_EQ(s->user->status, c.userStatus);
        EXPECT_EQ(!cpc.plugActions.empty(), c.stopped);
        if (c.stopped) {
            EXPECT_EQ(cpc.plugActions[0],
                      (std::pair<std::string, std::string>{"STOP_ACTION", "Plug1"}));
            EXPECT_EQ(s->stopReason, Sessions::STOPREASON_DE_AUTHORIZED);
            EXPECT_TRUE(lines->contains("    [x] TRANSACTION [17] DE-AUTHORIZED BY CS '" +
                                        c.status + "'"));
        }
        // The watch belongs to one case alone: a refused, still running transaction with stop on
        // invalid switched off. Its task name carries the transaction id.
        EXPECT_EQ(controller->_checkMaxEnergyOnInvalidIdTask != nullptr, c.watch);
        if (c.watch) {
            EXPECT_EQ(controller->_checkMaxEnergyOnInvalidIdTask->name(),
                      "OCPP-CheckMaxEnergyOnInvalidID-transaction-17");
        }
    }
    // No usable answer: flagged and logged, nothing else.
    const SessionPtr s = session();
    // The callback can also get a Failure in place of a session. It must then report no
    // transaction id, hence the fresh list.
    cpc.transactionIds.clear();
    controller->callbackTransactionStart(
        s, std::any(framework::Failure(std::runtime_error("link torn down"))));
    EXPECT_TRUE(s->bTransactionRunningUnauthorized);
    EXPECT_TRUE(lines->contains("CRITICAL FAILURE link torn down IN OCPP CONTROLLER"));
    EXPECT_TRUE(cpc.transactionIds.empty());
}

// Walks the energy of a refused transaction up to the limit. 999 of 1000 passes, then 1500 passes
// because the limit has become 2000, and 2000 of 2000 stops.
TEST_F(Transactions, EnergyLimitForInvalidIdTagsOnVirtualTime) {
    param("StopTransactionOnInvalidId", false);
    param("MaxEnergyOnInvalidId", 1000);
    ready();
    const SessionPtr s = session();
    s->transactionId = 17;
    s->energy = 999;
    controller->callbackTransactionStart(s, std::any(answerCopy(s, 17, "Invalid")));
    run(3.0);
    EXPECT_TRUE(cpc.plugActions.empty());
    param("MaxEnergyOnInvalidId", 2000);  // raised meanwhile: the next pass uses it
    s->energy = 1500;
    // One second is enough for a pass of the watch. 1500 is above the old limit of 1000, so a
    // watch that had kept the value from its start would stop here.
    run(1.0);
    EXPECT_TRUE(cpc.plugActions.empty());
    s->energy = 2000;  // equal counts as reached
    run(1.0);
    ASSERT_EQ(cpc.plugActions.size(), 1u);
    EXPECT_TRUE(s->bStoppedBecauseMaxEnergyOnInvalidIdReached);
    auto sent = statuses();
    ASSERT_FALSE(sent.empty());
    // Reaching the limit is also reported to the central system: the last status sent for
    // connector 1 is SuspendedEVSE.
    EXPECT_EQ(field(sent.back(), "status"), "SuspendedEVSE");
    EXPECT_EQ(field(sent.back(), "connectorId"), 1);
    // The energy still stands at the limit, so a watch that went on would have stopped the plug
    // again during these five seconds.
    run(5.0);
    EXPECT_EQ(cpc.plugActions.size(), 1u);  // the watch ended

    // A transaction that stops first: the watch ends without a call.
    const SessionPtr other = session("Plug2", "S2");
    other->transactionId = 18;
    controller->callbackTransactionStart(other, std::any(answerCopy(other, 18, "Invalid")));
    // The state changes before virtual time moves on, so the watch's next pass already finds a
    // stopped transaction. Its 5000 is over the limit of 2000, and still no stop may follow.
    other->state = Sessions::TRANSACTION_STOPPED;
    other->energy = 5000;
    run(3.0);
    EXPECT_EQ(cpc.plugActions.size(), 1u);
    // The member keeps the finished task and does not become null, so the end of a watch shows in
    // done().
    EXPECT_TRUE(controller->_checkMaxEnergyOnInvalidIdTask->done());
}

// A limit lowered below what a refused transaction has drawn stops it at once; one above leaves
// it running, and the watch goes on against the new limit.
TEST_F(Transactions, EnergyLimitForInvalidIdTagsLoweredMeanwhile) {
    param("StopTransactionOnInvalidId", false);
    param("MaxEnergyOnInvalidId", 20000);
    ready();
    const SessionPtr s = session();
    s->transactionId = 17;
    s->energy = 231;
    controller->callbackTransactionStart(s, std::any(answerCopy(s, 17, "Invalid")));
    run(2.0);
    // 500 is still above the 231 drawn so far, so the change alone must not stop anything.
    param("MaxEnergyOnInvalidId", 500);
    controller->maxEnergyOnInvalidIdChanged();
    EXPECT_TRUE(cpc.plugActions.empty());
    // With a limit of 0 the 231 already drawn is over it. The stop is expected from the call
    // itself, as the loop does not run before the check.
    param("MaxEnergyOnInvalidId", 0);
    controller->maxEnergyOnInvalidIdChanged();
    ASSERT_EQ(cpc.plugActions.size(), 1u);
    EXPECT_EQ(cpc.plugActions[0], (std::pair<std::string, std::string>{"STOP_ACTION", "Plug1"}));
    EXPECT_TRUE(s->bStoppedBecauseMaxEnergyOnInvalidIdReached);
    // Stopped once: neither the watch's next pass nor another change stops it again.
    run(5.0);
    // The limit is still 0 and the energy still over it, so it is the session's earlier stop that
    // has to prevent a second one.
    controller->maxEnergyOnInvalidIdChanged();
    EXPECT_EQ(cpc.plugActions.size(), 1u);
    EXPECT_TRUE(controller->_checkMaxEnergyOnInvalidIdTask->done());
}

// The identifier goes out once both the transaction id and the vehicle's identifier are known.
// Plug 1 has both when the answer arrives, while plug 2 waits in _pendingVidRequests until a
// VehicleIdMsg for it comes in.
TEST_F(Transactions, VehicleIdentifierWaitsForTheVehicle) {
    set("OCPP/DTMs/SendVehicleID", true);
    set("Dispenser/Auth/AllowedAuthMethods/Autocharge", true);
    build();
    ready();
    plug1->bIsAutoChargeCapable = true;
    plug2->bIsAutoChargeCapable = true;
    plug1->evccId = "EVCC-1";
    // Requests counted here stay in the queue for the whole test, so the numbers add up: one for
    // plug 1, then two once plug 2 is served.
    auto vid = [&] { return queued(MessageType::of<VehicleIDRequest>()); };
    const SessionPtr s1 = session("Plug1", "S1");
    controller->callbackTransactionStart(s1, std::any(answerCopy(s1, 17, "Accepted")));
    ASSERT_EQ(vid().size(), 1u);  // the identifier is known: at once
    Json payload = vid()[0]->reqMsg->toPayload();
    EXPECT_EQ(payload["messageId"], "VehicleID");
    // The data field is a JSON text inside the JSON payload. Comparing it parsed keeps the check
    // independent of key order and spacing.
    EXPECT_EQ(Json::parse(payload["data"].get<std::string>()),
              (Json{{"transactionId", 17}, {"vehicleId", "EVCC-1"}}));
    EXPECT_TRUE(controller->_pendingVidRequests.empty());

    const SessionPtr s2 = session("Plug2", "S2");
    controller->callbackTransactionStart(s2, std::any(answerCopy(s2, 18, "Accepted")));
    EXPECT_EQ(vid().size(), 1u);
    EXPECT_EQ(controller->_pendingVidRequests.size(), 1u);
    router.send(domain::VehicleIdMsg{.plug = "Plug1", .id = "OTHER"});
    loop.runReady();
    EXPECT_EQ(controller->_pendingVidRequests.size(), 1u);  // another plug's: left alone
    router.send(domain::VehicleIdMsg{.plug = "Plug2", .id = "EVCC-2"});
    loop.runReady();
    ASSERT_EQ(vid().size(), 2u);
    EXPECT_TRUE(controller->_pendingVidRequests.empty());
    payload = vid()[1]->reqMsg->toPayload();
    EXPECT_EQ(Json::parse(payload["data"].get<std::string>()),
              (Json{{"transactionId", 18}, {"vehicleId", "EVCC-2"}}));

    // Without a transaction id the request waits again with each identifier.
    auto noId = std::make_shared<VehicleIDRequest>(Json(0), "");
    // This request carries 0 as its transaction id, which counts as none. An identifier for the
    // right plug therefore adds nothing to the queue, and the request is found waiting again
    // afterwards.
    controller->_sendVehicleIdMessage(noId, s2);
    router.send(domain::VehicleIdMsg{.plug = "Plug2", .id = "EVCC-2"});
    loop.runReady();
    EXPECT_EQ(vid().size(), 2u);
    EXPECT_EQ(controller->_pendingVidRequests.size(), 1u);
}

// The reason is settled when the stop is built, from the reset under way, the reason already set
// and the plug's end cause. The result is written back to the session as well as sent.
TEST_F(Transactions, StopReasons) {
    struct Case {
        const char* name;
        std::string reset;
        std::string reason;
        std::string endCause;
        bool withPlug;
        std::string expected;
    };
    // A running reset comes first: it replaces Local, Reboot or an empty reason and even outranks
    // an unplugged cable, but leaves DeAuthorized alone. Without a reset, the end cause replaces
    // an empty reason or Other where it has an entry. A Reboot stays as it is although the vehicle
    // ended the charge.
    const Case cases[] = {
        {"hard reset over Local", "Hard", "Local", "", true, "HardReset"},
        {"hard reset keeps DeAuthorized", "Hard", "DeAuthorized", "", true, "DeAuthorized"},
        {"soft reset, no reason", "Soft", "", std::string(ChargeEndCauses::END_PLUGGED_OUT), true,
         "SoftReset"},
        {"unplugged", "", "Other", std::string(ChargeEndCauses::END_PLUGGED_OUT), true,
         "EVDisconnected"},
        {"stop button", "", "", std::string(ChargeEndCauses::END_CHARGE_STOP_BUTTON), true,
         "Local"},
        {"end cause without an entry", "", "Other", "END_SOMETHING", true, "Other"},
        {"the software's shutdown with the vehicle still plugged", "", "Reboot",
         std::string(ChargeEndCauses::END_EV_SIDE_TERMINATION), true, "Reboot"},
        {"the shutdown of a soft reset", "Soft", "Reboot", "", true, "SoftReset"},
        {"no plug: unchanged", "", "", "", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        ready();
        controller->runningResetType = c.reset;
        plug1->ChargeEndCause = c.endCause;
        const SessionPtr s = session();
        s->transactionId = 17;
        s->stopReason = c.reason;
        // Plug9 is not among the plugs the fixture added, so no end cause can be looked up for it.
        if (!c.withPlug) s->plug = "Plug9";
        controller->transactionStop(s);
        EXPECT_EQ(s->stopReason, c.expected);
        // An empty reason stays empty in the session, while the message carries Local in its
        // place.
        EXPECT_EQ(stopMessage()["reason"], c.expected.empty() ? "Local" : c.expected);
        // Takes the stop out again, as stopMessage() accepts exactly one and the next case adds
        // its own.
        controller->requestHandler->removeRequest(
            queued(MessageType::of<StopTransactionRequest>()).at(0));
    }
}

// The stop carries either the meter's signed record or the configured measurands, and no
// transactionData when neither is there. Whatever goes wrong with the signed record, the stop
// itself must still be queued.
TEST_F(Transactions, StopDataSignedOrMeasured) {
    // The meter's final record, and a begin record (or one read in between) that never ends a
    // transaction.
    const std::string endRecord =
        R"(OCMF|{"FV":"1.0","RD":[{"TX":"B","RV":1.5},{"TX":"E","RV":2.5}]}|{"SD":"00"})";
    struct Case {
        const char* name;
        bool midData;
        bool omit;
        std::string encoding;
        std::string measurands;
        std::string version;
        // "signed", "measured" or "none"
        std::string expected;
        // Number of sampledValue entries expected. Signed data is a single entry, however many
        // readings its record holds.
        std::size_t values;
        // Left empty, it stands for endRecord, so the cases that do not care about the record's
        // content need not repeat it.
        std::string ocmf = "";
    };
    // A record counts as signed data when its last reading has TX E or P; one ending in B or C, or
    // one that cannot be parsed, falls back to the measurands. So does an encoding the converter
    // does not know, such as rot13. The empty name between two commas is skipped, which leaves two
    // values.
    const Case cases[] = {
        {"a begin record is not the end: measured", true, false, "plain",
         "Energy.Active.Import.Register", "", "measured", 1,
         R"(OCMF|{"FV":"1.0","RD":[{"TX":"B","RV":1.5}]}|{"SD":"00"})"},
        {"a reading in between is not the end: measured", true, false, "plain",
         "Energy.Active.Import.Register", "", "measured", 1,
         R"(OCMF|{"FV":"1.0","RD":[{"TX":"B","RV":1.5},{"TX":"C","RV":2.0}]}|{"SD":"00"})"},
        {"an end by a power failure", true, false, "plain", "", "", "signed", 1,
         R"(OCMF|{"FV":"1.0","RD":[{"TX":"B","RV":1.5},{"TX":"P","RV":2.0}]}|{"SD":"00"})"},
        {"an unreadable record: measured", true, false, "plain", "Energy.Active.Import.Register",
         "", "measured", 1, "OCMF|{\"RD\":|{}"},
        {"signed data wins", true, false, "plain", "Energy.Active.Import.Register", "", "signed", 1},
        {"signed data base64", true, false, "base64", "", "", "signed", 1},
        {"omitted: the measurands", true, true, "plain",
         "Energy.Active.Import.Register,Power.Active.Import", "", "measured", 2},
        {"a failing conversion still sends the stop, measured", true, false, "rot13",
         "Energy.Active.Import.Register", "", "measured", 1},
        {"doubled comma", false, false, "plain",
         "Energy.Active.Import.Register,,Power.Active.Import", "", "measured", 2},
        {"nothing configured", false, false, "plain", "", "", "none", 0},
        {"OCPP 1.5: never measurands", false, false, "plain", "Energy.Active.Import.Register",
         "VERSION_15_JSON", "none", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        param("OmitOcmfTransactions", c.omit);
        param("OcmfDataEncoding", c.encoding);
        param("StopTxnSampledData", c.measurands);
        build(c.version);
        ready();
        // Start-up lines are dropped, so a NOT CONVERTED line found below belongs to this stop.
        lines->lines.clear();
        // Three energies that can be told apart: 21.5 for the charge, 4321.75 for the plug's total
        // and 4321.0 in the session's stop reading. A value taken from the wrong place shows up as
        // 21.
        plug1->Energy = 21.5;
        plug1->statistics[domain::PlugStatistics::ENERGY_TOTAL] = 4321.75;
        plug1->MeasuredPower = 11000.0;
        const SessionPtr s = session();
        s->transactionId = 17;
        s->transactionStop = {.time = loop.wallSeconds(), .energy = 4321.0};
        if (c.midData) {
            s->midData = std::make_shared<domain::EichrechtTransactionData>();
            s->midData->ocmfData = c.ocmf.empty() ? endRecord : c.ocmf;
            s->midData->endTimestamp = loop.wallSeconds();
        }
        controller->transactionStop(s);
        Json stop = stopMessage();
        EXPECT_EQ(stop["meterStop"], 4321);
        // The line is expected where signed data was tried and given up. With OmitOcmfTransactions
        // the record is not tried at all, so falling back to the measurands is normal there and
        // leaves no line.
        EXPECT_EQ(lines->contains("NOT CONVERTED"),
                  c.encoding == "rot13" || (c.midData && c.expected == "measured" && !c.omit));
        // With nothing to report the key is missing altogether, rather than present with an empty
        // list.
        if (c.expected == "none") {
            EXPECT_FALSE(stop.contains("transactionData"));
        } else {
            ASSERT_TRUE(stop.contains("transactionData")) << stop.dump();
            ASSERT_TRUE(stop["transactionData"][0].contains("sampledValue")) << stop.dump();
            const Json& sampled = stop["transactionData"][0]["sampledValue"];
            ASSERT_EQ(sampled.size(), c.values) << stop.dump();
            for (const auto& v : sampled) EXPECT_EQ(v["context"], "Transaction.End");
            // An entry may leave out its format, and a missing one counts as Raw.
            EXPECT_EQ(sampled[0].value("format", "Raw"), c.expected == "signed" ? "SignedData" : "Raw");
            if (c.expected == "signed") {
                EXPECT_EQ(sampled[0]["value"], c.encoding == "base64"
                                                   ? base64Encode(s->midData->ocmfData)
                                                   : s->midData->ocmfData);
            } else {
                EXPECT_EQ(sampled[0]["measurand"], "Energy.Active.Import.Register");
                // The plug's register in whole Wh, as meterStop reads it (not the session's
                // energy).
                EXPECT_EQ(sampled[0]["value"], "4321");
            }
        }
    }
}

// The stop callback treats its answers differently from the start callback: a Failure clears the
// unauthorized flag here, whereas it sets the flag there. The session's own pointer still sets it.
TEST_F(Transactions, StopAnswerAndStopOnConnector) {
    ready();
    const SessionPtr s = session();
    s->transactionId = 17;
    SessionPtr copy = answerCopy(s, 17, "Blocked");
    controller->callbackSendStopTransaction(s, std::any(copy));
    EXPECT_FALSE(s->bTransactionRunningUnauthorized);
    EXPECT_EQ(s->user->status, "Blocked");
    // The verdict of a stop answer also goes into the authorization cache, under the id tag. The
    // null check has to end the test, as the next line dereferences the entry.
    ASSERT_NE(controller->authCache->getBy("TAG1"), nullptr);
    EXPECT_EQ(controller->authCache->getBy("TAG1")->status, "Blocked");
    // Not answered yet: only the flag.
    copy = answerCopy(s, 17, User::WAITING);
    // WAITING is not a verdict, so the Blocked from the answer before must survive it.
    controller->callbackSendStopTransaction(s, std::any(copy));
    EXPECT_EQ(s->user->status, "Blocked");
    // Getting the session itself back means an error answer, which marks the transaction as
    // unauthorized.
    controller->callbackSendStopTransaction(s, std::any(s));
    EXPECT_TRUE(s->bTransactionRunningUnauthorized);
    controller->callbackSendStopTransaction(s, std::any(framework::Failure(std::runtime_error("x"))));
    EXPECT_FALSE(s->bTransactionRunningUnauthorized);

    // The session belongs to Plug1, yet the stop goes to Plug2: the connector id picks the plug,
    // and the session merely receives the reason.
    EXPECT_TRUE(controller->stopOnConnectorIdRequested(2, s, Sessions::STOPREASON_REMOTE));
    EXPECT_EQ(s->stopReason, "Remote");
    EXPECT_EQ(cpc.plugActions.back(), (std::pair<std::string, std::string>{"STOP_ACTION", "Plug2"}));
    EXPECT_TRUE(lines->contains("    [!] TRY STOPPING TRANSACTION ON CONNECTOR-ID 2 NOW"));
    // No plug has connector 7, so the request is refused with false.
    EXPECT_FALSE(controller->stopOnConnectorIdRequested(7, s, std::nullopt));
    env.authMaster = "ALLOW_ALL";
    build();
    start();
    // A null session is accepted, and its id and the absent reason appear as empty brackets in the
    // log. With ALLOW_ALL the call refuses before it reaches the plug, so the number of actions
    // stays at one.
    EXPECT_FALSE(controller->stopOnConnectorIdRequested(1, nullptr, std::nullopt));
    EXPECT_TRUE(lines->contains("    [i] SESSION [] NOT STOPPED () -> OCPP IS NOT AUTHENTICATION AUTHORITY"));
    EXPECT_EQ(cpc.plugActions.size(), 1u);
}

// The steps build on one another: each leaves the session's id and user data as the starting point
// of the next, so their order matters.
TEST_F(Transactions, SessionUpdate) {
    ready();
    const SessionPtr s = session();
    s->user->expiryDate = "2030-01-01T00:00:00Z";
    // Makes a record that differs from the session in each user field: Blocked, no expiry date and
    // a parent tag. What was copied and what was left alone can then be told apart.
    auto answer = [&](std::optional<int> id, const std::string& idTag) {
        Session record = *answerCopy(s, id, "Blocked");
        record.user->idTag = idTag;
        record.user->expiryDate = "";
        record.user->parentIdTag = "PARENT";
        return record;
    };
    // No session id: nothing at all.
    Session anonymous = answer(17, "TAG1");
    // The key passed beside the record is still S1, so it is the record's own empty id that makes
    // the call do nothing.
    anonymous.sessionId.clear();
    controller->updateSessionDataFromOCPPBackend("S1", anonymous, true);
    EXPECT_TRUE(cpc.transactionIds.empty());
    // User data not wanted: only the id.
    controller->updateSessionDataFromOCPPBackend("S1", answer(17, "TAG1"), false, false);
    EXPECT_EQ(cpc.transactionIds.size(), 1u);
    EXPECT_EQ(s->user->status, "Accepted");
    // A user without id tag is not touched; the id still applies.
    controller->updateSessionDataFromOCPPBackend("S1", answer(18, ""));
    EXPECT_EQ(s->transactionId, 18);
    EXPECT_EQ(s->user->status, "Accepted");
    // The user's data; an empty expiry date stays empty.
    s->user->bIsLocalAuthorized = true;
    // The session was marked as locally authorized just before. The central system's data clears
    // that mark, and the status reaches the cache too.
    controller->updateSessionDataFromOCPPBackend("S1", answer(18, "TAG1"));
    EXPECT_EQ(s->user->status, "Blocked");
    EXPECT_EQ(s->user->expiryDate, "");
    EXPECT_EQ(s->user->parentIdTag, "PARENT");
    EXPECT_FALSE(s->user->bIsLocalAuthorized);
    EXPECT_EQ(controller->authCache->getBy("TAG1")->status, "Blocked");
    // Transaction ids as the replay gives them: a text of digits, a text with letters.
    domain::OCPPTransaction replayed("S1");
    // The replayed record holds its id as text. 19 is converted to a number, while 1a is refused
    // as a whole and not read as 1, so no id is reported for it.
    replayed.transactionId = "19";
    controller->updateSessionDataFromOCPPBackend("S1", replayed);
    EXPECT_EQ(s->transactionId, 19);
    replayed.transactionId = "1a";
    cpc.transactionIds.clear();
    controller->updateSessionDataFromOCPPBackend("S1", replayed);
    EXPECT_TRUE(cpc.transactionIds.empty());
}

// An answer for a session that no longer exists leaves a transaction open at the central system.
// On request the controller closes it from the stored record, using the latest reading the record
// has.
TEST_F(Transactions, UnknownSessionIsStoppedOnceWithTheBestReading) {
    struct Case {
        const char* name;
        domain::TimeEnergy stop;
        domain::TimeEnergy interm;
        double expectedTime;
        int expectedMeter;
    };
    const double t0 = 1714564800.0;
    // Time and energy are picked separately. With a stop at t0 + 90 but energy 0, the time comes
    // from the stop and the 1500 from the intermediate reading; with neither a stop nor an
    // intermediate reading, the start's t0 and 1000 are used.
    const Case cases[] = {
        {"intermediate pair", {}, {.time = t0 + 60, .energy = 1500.0}, t0 + 60, 1500},
        {"start pair", {}, {}, t0, 1000},
        {"stop reading 0, time set", {.time = t0 + 90, .energy = 0.0},
         {.time = t0 + 60, .energy = 1500.0}, t0 + 90, 1500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build();
        ready();
        // Makes S9 unknown to the controller, as no session may be left under the plug.
        cpc.sessions.clear();
        lines->lines.clear();
        Session record;
        record.sessionId = "S9";
        record.plug = "Plug1";
        record.connectorId = 1;
        record.transactionId = 21;
        record.transactionStart = {.time = t0, .energy = 1000.0};
        record.transactionInterm = c.interm;
        record.transactionStop = c.stop;
        // With the last argument false the unknown session is logged and nothing more; the same
        // record with true then queues the stop.
        controller->updateSessionDataFromOCPPBackend("S9", record, false);
        EXPECT_TRUE(lines->contains("    [-] SESSION [S9] TO TRANSACTION ID [21] IS NOT KNOWN"));
        EXPECT_TRUE(queued(MessageType::of<StopTransactionRequest>()).empty());
        controller->updateSessionDataFromOCPPBackend("S9", record, true);
        Json stop = stopMessage();
        EXPECT_EQ(stop["meterStop"], c.expectedMeter);
        EXPECT_EQ(stop["timestamp"], getOcppTimestamp(c.expectedTime));
        EXPECT_EQ(stop["transactionId"], 21);
        // A stop on its way: no second one.
        controller->updateSessionDataFromOCPPBackend("S9", record, true);
        EXPECT_EQ(queued(MessageType::of<StopTransactionRequest>()).size(), 1u);
        // Counted over all three calls, so neither the refused first one nor the repeated last one
        // may log the line.
        EXPECT_EQ(lines->count("BECAUSE VERY LIKELY 'STOP' WILL NOT HAPPEN OTHERWISE"), 1u);
    }
}

// Each name is trimmed, checked for stray dots and looked up first in the plug's values, then in
// the debug values. What cannot be packed is left out, and the remaining names still go through.
TEST_F(Transactions, PackingMeterValues) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::string version;
        Json expected;  // [[measurand, value, unit], ...]
        std::size_t commaLogs;
        std::size_t dotLogs;
    };
    // SoC has 80 in the debug values but is also a value of the plug, where it is empty, so
    // nothing is packed: the lookup does not go on past an empty value. OCPP 1.5 changes the units
    // to Amp and Volt and leaves the numbers alone.
    const Case cases[] = {
        {"two names and a trailing comma",
         {"Energy.Active.Import.Register", "Power.Active.Import", ""},
         "",
         {{"Energy.Active.Import.Register", 0, "Wh"}, {"Power.Active.Import", 7400.5, "W"}},
         1,
         0},
        {"blanks around a name", {"  Power.Active.Import\t"}, "", {{"Power.Active.Import", 7400.5, "W"}}, 0, 0},
        {"bad dots", {"Energy..Active.Import.Register", ".SoC", "SoC."}, "", Json::array(), 0, 3},
        {"from the debug container", {"Temperature"}, "", {{"Temperature", 41.5, "Celsius"}}, 0, 0},
        {"the first container that has it, even empty", {"SoC"}, "", Json::array(), 0, 0},
        {"None is not packed, unknown names are skipped", {"Frequency", "Energy.Unknown"}, "",
         Json::array(), 0, 0},
        {"OCPP 1.6 units", {"Current.Import", "Voltage", "Current.Offered"}, "",
         {{"Current.Import", 16, "A"}, {"Voltage", 400, "V"}, {"Current.Offered", 32, "A"}}, 0, 0},
        {"OCPP 1.5 units", {"Current.Import", "Voltage"}, "VERSION_15_JSON",
         {{"Current.Import", 16, "Amp"}, {"Voltage", 400, "Volt"}}, 0, 0},
    };
    // The keys are the measurand names without their dots, as CurrentImport for Current.Import.
    // EnergyUnknown has a value on purpose: Energy.Unknown must be skipped because the name is
    // unknown, not because no value is found.
    debug.meterValues["Plug1"] = {{"Temperature", 41.5},   {"SoC", 80},
                                  {"Frequency", "None"},   {"EnergyUnknown", 5},
                                  {"CurrentImport", 16},   {"Voltage", 400},
                                  {"CurrentOffered", 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.version);
        ready();
        plug1->Energy = 0.0;  // a value of 0 is packed
        plug1->MeasuredPower = 7400.5;
        lines->lines.clear();
        const Json record = controller->packMeterValueObjects("Plug1", c.names);
        EXPECT_EQ(record["connectorId"], 1);
        // Building and starting take no virtual time, so this stays the constructor's instant in
        // each round.
        EXPECT_EQ(record["timestamp"], "2024-05-01T12:00:00Z");
        Json got = Json::array();
        // Reduces each entry to measurand, value and unit, so the comparison covers the order of
        // the entries but not their other fields.
        for (const auto& v : record["valuesList"]) got.push_back({v["measurand"], v["value"], v["unit"]});
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(lines->count("!!! packMeterValueObjects mal-formed comma found in "), c.commaLogs);
        // Stray dots are logged per name, hence three lines for three bad names, while the comma
        // line shows the whole list at once.
        EXPECT_EQ(lines->count("!!! packMeterValueObjects mal-formed full stop found in "), c.dotLogs);
        if (c.commaLogs > 0) {
            EXPECT_TRUE(lines->contains("!!! packMeterValueObjects mal-formed comma found in "
                                        "['Energy.Active.Import.Register', 'Power.Active.Import', '']"));
        }
    }
    // The configured list when none is given; an empty configured text.
    param("MeterValuesSampledData", "");
    lines->lines.clear();
    // Splitting an empty text gives a list with one empty name, so it is logged like a stray comma
    // and packs nothing.
    const Json empty = controller->packMeterValueObjects("Plug1");
    EXPECT_TRUE(empty["valuesList"].empty());
    EXPECT_EQ(lines->count("mal-formed comma found in ['']"), 1u);
}

// A billing meter that has given no reading yet (after a restart, at a start): no register
// goes out, never one of 0 Wh; its first reading is the register.
TEST_F(Transactions, APlugWhoseBillingMeterGaveNoReadingPacksNoRegister) {
    build();
    ready();
    plug1->Energy = 0.0;
    plug1->statistics.erase(domain::PlugStatistics::ENERGY_TOTAL);
    // The flag makes the difference: an Energy of 0.0 without it is packed as 0 Wh, as the packing
    // test shows, and with it the register is left out.
    plug1->bEnergyRegisterUnknown = true;
    const std::vector<std::string> names{"Energy.Active.Import.Register"};
    EXPECT_TRUE(controller->packMeterValueObjects("Plug1", names)["valuesList"].empty());
    plug1->bEnergyRegisterUnknown = false;
    plug1->statistics[domain::PlugStatistics::ENERGY_TOTAL] = 1234500.4;
    const Json read = controller->packMeterValueObjects("Plug1", names);
    ASSERT_EQ(read["valuesList"].size(), 1u);
    // The total of 1234500.4 goes out in whole Wh.
    EXPECT_EQ(read["valuesList"][0]["value"], 1234500);
}

TEST_F(Transactions, Sampling) {
    param("MeterValueSampleInterval", 60);
    ready();
    // A reading may have gone out on the link or still be in the queue, so both are added up.
    const auto meterValues = [&] { return link.count("MeterValues") + queued(MessageType::of<MeterValuesRequest>()).size(); };
    // Without a session the connector id decides: 0 and the unknown 9 give no reading, while 1
    // gives one.
    controller->sampleMeterValuesAndSend(nullptr, true, 0);
    controller->sampleMeterValuesAndSend(nullptr, true, 9);
    EXPECT_EQ(meterValues(), 0u);
    controller->sampleMeterValuesAndSend(nullptr, true, 1);
    EXPECT_EQ(meterValues(), 1u);
    const SessionPtr s = session();
    s->transactionId = 17;
    // With a session no connector id is passed; the running transaction itself is what is sampled.
    controller->sampleMeterValuesAndSend(s);
    EXPECT_EQ(meterValues(), 2u);
    s->state = Sessions::TRANSACTION_STOPPED;
    controller->sampleMeterValuesAndSend(s);
    EXPECT_EQ(meterValues(), 2u);
    // Neither running nor stopped: no sample, the connector's sampling is started.
    s->state = Sessions::AUTH_ONGOING;
    controller->sampleMeterValuesAndSend(s);
    EXPECT_EQ(meterValues(), 2u);
    // The task is looked up by connector number, 1 being the connector of the session's plug.
    EXPECT_TRUE(tasks.isTaskActive(OCPProtocol::samplingTaskName(1)));
}

// A transaction's timestamps never go back: with the wall clock set back an hour during the
// charge, its MeterValues and its StopTransaction are dated after its StartTransaction, as far
// apart as the charge ran.
TEST_F(Transactions, ATransactionsTimestampsNeverGoBack) {
    param("MeterValueSampleInterval", 60);
    ready();
    const SessionPtr s = session();
    controller->transactionStart(s);
    run(6.0);
    auto open = link.open("StartTransaction");
    ASSERT_EQ(open.size(), 1u);
    const double started = *framework::stringToSeconds(field(open[0]->message.get(), "timestamp").get<std::string>());
    // The request went out up to six seconds later, but it is dated with the session's start and
    // not with the moment of sending.
    EXPECT_EQ(started, 1714564800.0);
    auto response = std::make_shared<StartTransactionResponse>();
    response->setBody({{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 17}});
    FakeConnection::answer(*open[0], response);
    loop.runReady();
    // Each reading answered as it goes out, so the next one follows.
    const auto runAnswering = [&](double seconds) {
        for (double t = 0; t < seconds; t += 1) {
            run(1);
            for (auto* m : link.open("MeterValues"))
                FakeConnection::answer(*m, std::make_shared<MeterValuesResponse>());
        }
    };
    // These 594 s and the 6 s before the answer make 600 s of charging when the clock is set back.
    runAnswering(594);
    stepWallClock(-3600);
    controller->sampleMeterValuesAndSend(s);
    runAnswering(300);
    // The wall clock now reads 600 - 3600 + 300 = -2700 s relative to the start. The stop is given
    // that earlier time and must still be dated 900 s after the start.
    s->transactionStop = {.time = loop.wallSeconds(), .energy = 2000.0};
    controller->transactionStop(s);
    const Json stop = stopMessage();
    EXPECT_EQ(*framework::stringToSeconds(stop["timestamp"].get<std::string>()), started + 900);
    // Every reading in order, the last at the stop.
    std::vector<double> dated;
    for (const auto& sent : link.sent) {
        if (sent.action() != "MeterValues") continue;
        const Json payload = sent.message->toPayload();
        dated.push_back(*framework::stringToSeconds(payload["meterValue"][0]["timestamp"].get<std::string>()));
    }
    // One reading a minute over 900 s gives about fifteen, so ten leaves some room and still
    // proves that sampling went on after the step.
    ASSERT_GE(dated.size(), 10u);
    EXPECT_TRUE(std::is_sorted(dated.begin(), dated.end()));
    EXPECT_GE(dated.front(), started);
    EXPECT_LE(dated.back(), started + 900);
    // 840 is the stop's 900 less one sampling interval, so readings that froze at the time of the
    // step would fail here.
    EXPECT_GE(dated.back(), started + 840);
}

// Across a restart too: the stored session keeps what its transaction last sent. With the
// clock an hour ahead at the start and set right during the charge, the reading after a
// restart follows the last one before it, and the stop is dated as long after the start as the
// charge ran, the minute the charger was down included. A power cut leaves the session file as
// it was last written (no write at the end).
TEST_F(Transactions, ATransactionsTimestampsNeverGoBackAcrossARestart) {
    param("MeterValueSampleInterval", 60);
    struct Case {
        const char* name;
        double ahead;          // s the clock is ahead at the start, set right after `correctedAt`
        double correctedAt;    // s into the charge
        double restartAfter;   // s after the correction
        bool powerCut;
    };
    const auto timestampOf = [](const Json& text) {
        return *framework::stringToSeconds(text.get<std::string>());
    };
    // Collects the dates of the MeterValues sent from the given index on, in sending order.
    // Starting at a remembered length of link.sent separates the readings after the restart from
    // those before it.
    const auto readings = [&](std::size_t from) {
        std::vector<double> dated;
        for (std::size_t i = from; i < link.sent.size(); ++i) {
            if (link.sent[i].action() != "MeterValues") continue;
            dated.push_back(timestampOf(link.sent[i].message->toPayload()["meterValue"][0]["timestamp"]));
        }
        return dated;
    };
    const auto runAnswering = [&](double seconds) {
        for (double t = 0; t < seconds; t += 1) {
            run(1);
            for (auto* m : link.open("MeterValues"))
                FakeConnection::answer(*m, std::make_shared<MeterValuesResponse>());
        }
    };
    // The last case has no correction, so it guards the other direction: a charger whose clock was
    // right must not end up with shifted dates after a restart.
    for (const Case& c : {Case{"restart a minute after the correction", 3600, 600, 60, false},
                          Case{"restart 20 min after the correction", 3600, 600, 1200, false},
                          Case{"power cut 20 min after the correction", 3600, 600, 1200, true},
                          Case{"clock right throughout, power cut", 0, 600, 1200, true}}) {
        SCOPED_TRACE(c.name);
        // The old controller goes first, before the data directory it may still use is deleted and
        // the clock is set for the next case.
        controller.reset();
        link.sent.clear();
        cpc.written.clear();
        std::filesystem::remove_all(dir / "data");
        std::filesystem::create_directories(dir / "data");
        loop.setVirtualWallTime(std::chrono::system_clock::time_point{} +
                                std::chrono::seconds(1714564800 + static_cast<long long>(c.ahead)));
        ready();
        // The monotonic clock is not moved by the wall clock's steps, so it measures the true
        // length of the charge.
        const double charging = loop.monotonic();
        const SessionPtr s = session();
        controller->transactionStart(s);
        run(6.0);
        auto open = link.open("StartTransaction");
        ASSERT_EQ(open.size(), 1u);
        const double started = timestampOf(field(open[0]->message.get(), "timestamp"));
        auto response = std::make_shared<StartTransactionResponse>();
        response->setBody({{"idTagInfo", {{"status", "Accepted"}}}, {"transactionId", 17}});
        FakeConnection::answer(*open[0], response);
        loop.runReady();
        // The 6 s spent waiting for the queue already count, so the correction comes exactly
        // correctedAt seconds into the charge.
        runAnswering(c.correctedAt - 6);
        stepWallClock(-c.ahead);
        runAnswering(c.restartAfter);
        const std::vector<double> before = readings(0);
        ASSERT_GE(before.size(), 10u);

        // The restart: the session as its store reads it back, the charger down for a minute.
        const nlohmann::ordered_json stored = c.powerCut ? cpc.written.at(s->sessionId)
                                                         : nlohmann::ordered_json(*s);
        // The controller is gone before the minute passes, so nothing is sampled or sent while the
        // charger is down.
        controller.reset();
        run(60);
        // A new object filled from the stored text alone: whatever the session does not write out
        // is lost here, as in a real restart.
        const auto restored = std::make_shared<Session>();
        domain::from_json(stored, *restored);
        // Registered before the new controller starts, so that it finds the transaction already
        // running.
        cpc.sessions["Plug1"] = restored;
        const std::size_t restartedAt = link.sent.size();
        ready();
        controller->sampleMeterValuesAndSend(restored);
        runAnswering(5);
        const std::vector<double> after = readings(restartedAt);
        ASSERT_FALSE(after.empty());
        // The charger was down for a minute between the two readings, so they must lie at least
        // that far apart, even if the wall clock went back before the restart.
        EXPECT_GE(after.front() - before.back(), 60);
        EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));

        restored->transactionStop = {.time = loop.wallSeconds(), .energy = 2000.0};
        controller->transactionStop(restored);
        const Json stop = stopMessage();
        // stopMessage() returns null after a wrong count, and reading a timestamp from that would
        // throw instead of failing cleanly.
        ASSERT_TRUE(stop.is_object());
        EXPECT_GE(timestampOf(stop["timestamp"]), after.back());
        // In the first case the runs add up to 600 + 60 + 60 + 5 = 725 s. The stop must be dated
        // 725 s after the start, although the corrected wall clock reads 2875 s before it.
        EXPECT_EQ(timestampOf(stop["timestamp"]) - started, loop.monotonic() - charging);
        if (c.ahead == 0) {
            // With a clock that was right throughout, the date must equal the wall clock exactly,
            // with no offset left from the restart.
            EXPECT_EQ(timestampOf(stop["timestamp"]), loop.wallSeconds());
        }
    }
}

TEST_F(Transactions, QueuedRequestBookkeeping) {
    ready();
    OCPPRequestHandler& queue = *controller->requestHandler;
    // Keeps the queue from sending on its own, so the requests stay where the test puts them.
    queue.stopRequestHandling();
    const SessionPtr s = session();
    // Queues a message, with or without a session, and returns the queue's own record of it, whose
    // uuidRequest and status the checks below use.
    auto add = [&](MessagePtr m, const SessionPtr& t) {
        return queue.newRequest(std::move(m), framework::Deferred(), {.transaction = t}).first;
    };
    const OCPPRequestPtr mv = add(std::make_shared<MeterValuesRequest>(), s);
    const OCPPRequestPtr dt = add(std::make_shared<DataTransferRequest>(), nullptr);
    EXPECT_EQ(controller->pendingRequestExists(mv->uuidRequest), mv);
    // The id exists, but its type does not match, and both have to. Removal follows the same rule.
    EXPECT_EQ(controller->pendingRequestExists(mv->uuidRequest, MessageType::of<StopTransactionRequest>()),
              nullptr);
    EXPECT_FALSE(controller->removeRequest(mv->uuidRequest, MessageType::of<DataTransferRequest>()));
    // A VehicleIDRequest is a DataTransfer: the base type matches.
    const OCPPRequestPtr vid = add(std::make_shared<VehicleIDRequest>(Json(17), "EV"), s);
    EXPECT_EQ(controller->pendingRequestExists(vid->uuidRequest, MessageType::of<DataTransferRequest>()), vid);
    // Sent and awaiting its answer: neither found nor removed.
    dt->status = OCPPRequest::CALLED;
    EXPECT_EQ(controller->pendingRequestExists(dt->uuidRequest), nullptr);
    EXPECT_FALSE(controller->removeRequest(dt->uuidRequest));
    EXPECT_TRUE(controller->removeRequest(vid->uuidRequest));
    // Removes what is queued for session S1. The meter values are all that is left of it, as the
    // vehicle identifier was taken out just before, hence one line.
    controller->removeOldRequest("S1");
    EXPECT_EQ(lines->count("      [X] DELETE OCPP REQ: "), 1u);
    EXPECT_EQ(queue.size(), 1u);  // the data transfer of no session
}

}  // namespace
}  // namespace ocpp::testing
