// Session setup, the status exchange shared by the DC handlers, the session's end and the
// metering indications, against the recording C interface on virtual time.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "HostFixture.hpp"
#include "RecordingHost.hpp"
#include "cpc/fakes/LogCapture.hpp"
#include "domain/VehicleIdMsg.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "vehiclelink/VWGroupBiDiSingleton.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {
namespace {

using namespace vltest;

// Drives a session host from both ends: a test calls the Ind... entry points of the recording
// stack as the stack would, then checks the host's stPEV, stEVSE and stCC fields, what the host
// called on the stack, which events the fake controller got and what was logged. Work the host
// defers runs only when the test moves the bench's loop, through turn() or advance(). Tests that
// loop over a table share one host between rows unless they rebuild it, so state carries over and
// the rows or the resets at the top of the loop must allow for it.
struct Session : ::testing::Test {
    HostBench bench;
    FakeController controller{"Plug1"};
    RecordingQca qca;
    LoopbackPlug plug{"Plug1"};
    cpctest::LogCapture log{{"Tesmaro-lo"}};
    std::vector<domain::VehicleIdMsg> vehicleIds;
    // Declared last so that it is destroyed first: the host is built on the bench, the controller,
    // the plug and the QCA recorder above, and members go in reverse order of declaration.
    std::unique_ptr<Tesmaro> host;

    void SetUp() override {
        // Registered before the host exists, so no identity message can be missed. Capturing this
        // is fine because the router belongs to the bench, a member of this same fixture.
        bench.router.registerHandler<domain::VehicleIdMsg>([this](const domain::VehicleIdMsg& m) {
            vehicleIds.push_back(m);
            // The controller heard of the setup before the router's message went out.
            EXPECT_EQ(controller.events.back(), ChargeControllerEvent::E_SESSION_SETUP);
        });
        host = std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *plug.plug, qca,
                                         TesmaroOptions{.library = FAKE_recording});
    }
    // Looks the recorder up through the host at each call instead of keeping a reference, so it
    // stays right after a test replaces the host. It must not be called between host.reset() and
    // the next make_unique.
    recording::Instance& stack() { return rec(*host); }
    // Runs deferred work without moving virtual time: the clock advances by zero, so timers set
    // for later stay pending.
    void turn() {
        bench.loop.advance(0.0);
        bench.loop.runReady();
    }
};

// The vehicle's id becomes twelve upper-case hex digits, that is six bytes. Longer input keeps its
// last six (00 00 00 1B 2C 3D 4E 5F gives 001B2C3D4E5F), shorter input is filled with zeros on the
// left (1B 2C 3D 4E gives 00001B2C3D4E), and no input at all gives twelve zeros.
TEST_F(Session, SetupNamesTheProtocolAndTheVehicleAndGivesANewSessionAnId) {
    // The first fields are what the stack indicates, pevId and protocol what the host must make of
    // it. A sessionId of 0 stands for a new session, any other value for one being resumed.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> evId;
        std::string ns;
        bool tls;
        std::uint64_t sessionId;
        std::string pevId, protocol;
    };
    const std::vector<Case> cases{
        {"ISO over TLS, new", {0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, ProtocolNamespace::ISO_2_MSG_DEF, true, 0,
         "001B2C3D4E5F", ProtocolNamespace::ISO_2_MSG_DEF_WITH_TLS},
        {"ISO over TCP", {0xab, 0xcd, 0xef, 0x01, 0x23, 0x45}, ProtocolNamespace::ISO_2_MSG_DEF, false, 0,
         "ABCDEF012345", ProtocolNamespace::ISO_2_MSG_DEF},
        {"DIN, 8 bytes, TLS flag ignored", {0, 0, 0x00, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}, ProtocolNamespace::DIN_MSG_DEF, true,
         0, "001B2C3D4E5F", ProtocolNamespace::DIN_MSG_DEF},
        {"4 bytes, resumed", {0x1B, 0x2C, 0x3D, 0x4E}, ProtocolNamespace::DIN_MSG_DEF, false, 0x1122334455667788ull,
         "00001B2C3D4E", ProtocolNamespace::DIN_MSG_DEF},
        {"empty, unknown protocol", {}, "urn:other", false, 0, "000000000000", "urn:other (unknown prot)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stack().targetNamespace = c.ns;
        stack().sessionIdsSet.clear();
        host->stCC.bSecurityEnabled = c.tls;
        // The host is shared by the rows, so the session log's cache and the captured lines both
        // start empty here. That lets the test demand exactly one setup line per row.
        host->sessionLog().resetCache();
        log.clear();
        vehicleIds.clear();
        std::vector<std::uint8_t> buffer = c.evId;
        buffer.resize(64, 0xEE);  // bytes beyond the length are never read
        // The length travels apart from the pointer, so the empty id is passed as length 0 with a
        // valid pointer to filler bytes.
        stack().IndSessionSetup(c.sessionId, buffer.data(), static_cast<std::uint16_t>(c.evId.size()));
        turn();
        EXPECT_EQ(host->stPEV.pevID, c.pevId);
        EXPECT_EQ(host->stPEV.pevSessionId, c.sessionId);
        EXPECT_EQ(controller.values.negotiatedCommunicationProtocol, c.protocol);
        ASSERT_EQ(vehicleIds.size(), 1u);
        EXPECT_EQ(vehicleIds[0].plug, "Plug1");
        EXPECT_EQ(vehicleIds[0].id, c.pevId);
        const std::string line = "SessionSetu;ChosenProt: " + c.protocol + "\tsessId:" + std::to_string(c.sessionId) +
                                 "\tpevID:" + c.pevId;
        std::vector<std::string> setupLines;
        for (const auto& l : log.lines())
            if (l.starts_with("SessionSet")) setupLines.push_back(l);
        ASSERT_EQ(setupLines.size(), 1u);
        const std::string& got = setupLines[0];
        EXPECT_EQ(got.substr(0, 10), "SessionSet");
        // The log cuts its tag to ten characters while the expected text spells eleven
        // ("SessionSetu"). Dropping those eleven makes the comparison start at the semicolon,
        // which both have.
        EXPECT_NE(got.find(line.substr(11)), std::string::npos) << got;
        // For a new session the host draws an id, hands it to the stack and appends it to the log
        // line. pevSessionId still holds the 0 that was indicated, as checked above, so the drawn
        // id is visible only in the stack's record and in the log.
        if (c.sessionId == 0) {
            ASSERT_EQ(stack().sessionIdsSet.size(), 1u);
            EXPECT_NE(stack().sessionIdsSet[0], 0u);
            EXPECT_TRUE(got.ends_with(" sessId set to:" + std::to_string(stack().sessionIdsSet[0]))) << got;
        } else {
            EXPECT_TRUE(stack().sessionIdsSet.empty()) << "the stack joins or opens the session itself";
            EXPECT_EQ(got.find("sessId set to"), std::string::npos);
        }
    }
}

// Samples the generator instead of fixing a seed. Among 2000 random 64-bit values a repeat is
// practically impossible, so a single duplicate points to a narrower range.
TEST_F(Session, NewSessionIdsAreNeverZeroAndSpreadOverTheWholeRange) {
    std::set<std::uint64_t> seen;
    int high = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t id = Tesmaro::newSessionId();
        EXPECT_NE(id, 0u);
        seen.insert(id);
        // Shifting by 63 leaves only the top bit, so this counts ids in the upper half of the
        // range.
        high += (id >> 63) != 0;
    }
    EXPECT_EQ(seen.size(), 2000u);
    // About 1000 of 2000 ids should have the top bit set, with a standard deviation of roughly 22.
    // The bounds lie 150 away on either side, more than six deviations, so chance alone will not
    // fail the test, but a generator that leaves the top bit constant will.
    EXPECT_GT(high, 850);
    EXPECT_LT(high, 1150);
}

// Walks through one pause: the vehicle stops the session, the charger's own stop then has no
// effect, and a second setup makes the session stoppable again.
TEST_F(Session, AResumedSessionCanBeStoppedAgain) {
    std::uint8_t evId[6] = {1, 2, 3, 4, 5, 6};
    stack().targetNamespace = ProtocolNamespace::ISO_2_MSG_DEF;
    uint8_t runId[8] = {}, mac[6] = {};
    stack().IndSlacStarted(runId, mac);
    stack().IndSessionSetup(0, evId, 6);
    // The setup above was indicated with id 0, which is what the host stored. The test puts in 77
    // so that the stop and the later resumption speak of the same session.
    host->stPEV.pevSessionId = 77;
    stack().chargingSession = "Pause";
    stack().IndSessionStop(77);
    EXPECT_TRUE(host->sessionStopped);
    EXPECT_EQ(controller.stopRequests, 1);
    EXPECT_TRUE(log.has("SessionSto;ChargingSession: Pause, EV Error:"));
    // The vehicle has already ended the session, so the host only logs this request and passes
    // nothing to the stack.
    host->stopSession();
    EXPECT_TRUE(stack().stops.empty());
    EXPECT_TRUE(log.has("stopSessio;Session is already stopped"));

    // The vehicle comes back after the pause without a new SLAC: its session runs its own
    // charge parameter discovery and insulation test again.
    host->stCC.chargeParameterDiscoveryDCProcess = 1;
    host->stCC.cableCheckProcess = 1;
    host->stEVSE.evseIsolationStatus = "Valid";
    stack().chargingSession.clear();
    stack().IndSessionSetup(77, evId, 6);
    EXPECT_FALSE(host->sessionStopped) << "set up again, the session can be stopped";
    EXPECT_EQ(host->stCC.chargeParameterDiscoveryDCProcess, 0);
    EXPECT_EQ(host->stCC.cableCheckProcess, 0);
    EXPECT_EQ(host->stEVSE.evseIsolationStatus, "Invalid");
    // The id 77 recorded below comes from the second setup, and a single entry shows that neither
    // the vehicle's stop nor the earlier refused stop left one behind.
    host->stopSession();
    EXPECT_EQ(stack().stops, (std::vector<std::pair<std::uint64_t, bool>>{{77, true}}));
    EXPECT_TRUE(log.has("stopSessio;Session with ID:77 was stopped by chargeController"));
    host->stopSession();
    EXPECT_EQ(stack().stops.size(), 1u) << "a second stop does not reach the stack";
}

// Runs once with and once without a forced failure. The failure only adds the FAILED response
// code; the voltage, the status and the controller's event are the same in both runs. Without a
// failure the host sets no response code at all.
TEST_F(Session, WeldingDetectionAnswersTheMeasuredVoltage) {
    for (int failed : {0, 1}) {
        SCOPED_TRACE(failed);
        stack().responseCodes.clear();
        stack().presentVoltages.clear();
        stack().statusCalls.clear();
        controller.events.clear();
        controller.values.MeasuredDCVoltageExtern = 398.5;
        host->stCC.setResponseCodeFailed = failed;
        stack().errorCode = 0;
        stack().errorName = "NO_ERROR";
        // Byte 0 is read as the ready flag and byte 1 as the state of charge, here 80. The error
        // comes from the stack's errorCode and errorName set above, not from these bytes.
        std::uint8_t status[8] = {1, 80, 0, 0, 9, 9, 9, 9};
        stack().IndWeldingDetection(42, status);
        EXPECT_EQ(host->stPEV.pevSessionId, 42u);
        EXPECT_EQ(host->stPEV.pevReady, 1);
        EXPECT_EQ(host->stPEV.pevSOC, 80);
        EXPECT_EQ(host->stPEV.pevErrorCode, "NO_ERROR");
        EXPECT_EQ(stack().presentVoltages, std::vector<double>{398.5});
        EXPECT_EQ(stack().responseCodes, failed ? std::vector<std::string>{"FAILED"} : std::vector<std::string>{});
        EXPECT_EQ(controller.events, std::vector<ChargeControllerEvent>{ChargeControllerEvent::E_WELDING_DETECTION});
        // Four calls are one complete status handover: delay, isolation, DC status and
        // notification.
        EXPECT_EQ(stack().statusCalls.size(), 4u);
        EXPECT_EQ(host->lastStackCallback, "IndWeldingDetection");
    }
    EXPECT_TRUE(log.has("WeldingDet;EV Error:NO_ERROR"));
}

// Separates two effects of one method: writing the log line, which depends on a change, and
// passing the four status values to the stack, which happens at every call.
TEST_F(Session, TheEvseStatusIsLoggedOnlyWhenItChangesAndHandedOverEveryTime) {
    host->stEVSE.evseDCStatusCode = "EVSE_Ready";
    host->stEVSE.evseIsolationStatus = "Valid";
    host->stEVSE.evseNotification = "None";
    host->stEVSE.evseNotificationMaxDelay = 5;
    host->_setEVSEStatus(9);
    EXPECT_EQ(stack().statusCalls,
              (std::vector<std::string>{"delay:5", "iso:Valid", "dc:EVSE_Ready", "not:None"}));
    EXPECT_TRUE(log.has("setEVSESta;DCStat:EVSE_Ready IsoStat:Valid Not:None NotDelay:5"));
    log.clear();
    // Only the delay differs from the first call. It appears in the log line but does not count as
    // a change, while the stack still gets the new value: entries 0 to 3 are from the first call,
    // 4 to 7 from this one, so entry 4 is the new delay.
    host->stEVSE.evseNotificationMaxDelay = 7;
    host->_setEVSEStatus(9);
    EXPECT_TRUE(log.lines().empty()) << "a delay change alone is not logged";
    EXPECT_EQ(stack().statusCalls.size(), 8u);
    EXPECT_EQ(stack().statusCalls[4], "delay:7");
    // The first flag says that processing is still going on, the second that it waits for the
    // customer. Waiting for the customer sets both.
    for (const auto& [value, flags] : std::vector<std::pair<EVSEProcessingType, std::pair<bool, bool>>>{
             {EVSEProcessingType::FINISHED, {false, false}},
             {EVSEProcessingType::ONGOING, {true, false}},
             {EVSEProcessingType::ONGOING_CUSTOMER_INTERACTION, {true, true}}}) {
        host->_setEVSEProcessing(value);
        EXPECT_EQ(stack().processing.back(), flags);
    }
}

// One signed value per quantity arrives from the stack, and its sign decides whether it is stored
// as a charge or a discharge limit.
TEST_F(Session, VehicleLimitsSortIntoChargeAndDischarge) {
    struct Case {
        double current, power, voltage;
        bool discharge;
        double maxCurrent, maxDischargeCurrent, maxPower, maxDischargePower, maxVoltage, minVoltage;
    };
    // Currents up to 0.01 in size count as zero: 0.005 and 0.01 are stored as 0, 0.02 as it is,
    // and -0.005 leaves the discharge limit at 0. Yet -0.005 already reports a discharging
    // vehicle, because that result follows the sign of the current alone; power of -11000 with
    // current 0 does not set it. In that last row the voltage 300 becomes the minimum and the
    // maximum stays at 450.
    const std::vector<Case> cases{
        {0.005, 50000, 500, false, 0, 0, 50000, 0, 500, 0},
        {0.01, 50000, 500, false, 0, 0, 50000, 0, 500, 0},
        {0.02, 0, 0, false, 0.02, 0, 0, 0, 450, 0},  // power 0 stored, voltage 0 keeps the old
        {-0.005, 50000, 500, true, 125, 0, 50000, 0, 500, 0},
        {-0.02, 50000, 500, true, 125, -0.02, 50000, 0, 500, 0},
        {0, -11000, 300, false, 125, 0, 0, -11000, 450, 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        // Clears the last row's results, then plants 125 and 450 as earlier limits. An expected
        // 125 or 450 in the table therefore means that the old value was kept, and a 0 means that
        // it was overwritten or was not set.
        host->stPEV = QRXpevDataStruct{};
        host->stPEV.pevMaxCurrentLimit = 125;
        host->stPEV.pevMaxVoltageLimit = 450;
        stack().evMaxCurrent = c.current;
        stack().evMaxPower = c.power;
        stack().evMaxVoltage = c.voltage;
        EXPECT_EQ(host->_updatePevLimits(), c.discharge);
        EXPECT_EQ(host->stPEV.pevBidirectional, c.discharge);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxCurrentLimit, c.maxCurrent);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxDischargeCurrentLimit, c.maxDischargeCurrent);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxPowerLimit, c.maxPower);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxDischargePowerLimit, c.maxDischargePower);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxVoltageLimit, c.maxVoltage);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMinVoltageLimit, c.minVoltage);
    }
}

// The host resets its own session state inside the indication but tells the controller only from
// the loop, so the controller cannot call back into the stack while the stack is still processing.
TEST_F(Session, TheProtocolEndReachesTheControllerOutsideTheStack) {
    host->stPEV.supportedProtocols.push_back({1, ProtocolNamespace::DIN_MSG_DEF, 2, 0});
    host->_inRenegotiation = true;
    host->sessionStopped = false;
    stack().IndProtocolFinished(5);
    EXPECT_EQ(controller.protocolFinished, 0) << "not inside the stack's processing";
    EXPECT_TRUE(host->sessionStopped);
    EXPECT_TRUE(host->stPEV.supportedProtocols.empty());
    EXPECT_FALSE(host->_inRenegotiation);
    // Comes before the loop has run, so two notifications are pending at once. The count of 2
    // shows that they are not merged into one.
    stack().IndProtocolFinished(5);
    turn();
    EXPECT_EQ(controller.protocolFinished, 2) << "one call per indication";
    EXPECT_TRUE(log.has("ProtFinish;finished up for session 5"));

    stack().errorCode = 3;
    stack().errorName = "FAILED_RESSTemperatureInhibit";
    // Unlike the protocol's end, a sequence error reaches the controller within the call: there is
    // no turn() between this line and the check.
    stack().IndV2GSequenceError(5);
    EXPECT_EQ(controller.sequenceErrors, 1);
    EXPECT_EQ(host->stPEV.pevErrorCodeInt, 3);
    EXPECT_TRUE(log.has("V2GSequenc;EV Error:FAILED_RESSTemperatureInhibit"));
    stack().errorCode = -1;
    stack().IndV2GSequenceError(5);
    EXPECT_EQ(host->stPEV.pevErrorCode, "FAILED_RESSTemperatureInhibit") << "no EV status keeps the old code";
}

// Log tags are ten characters wide: longer names are cut, as in "MeteringRe", and shorter ones
// filled with spaces, as in "LineLock  ". Code that searches the log has to use exactly that form.
TEST_F(Session, MeteringAndAcIndicationsAreLogged) {
    // The top byte of the id is 0xAB, which is 171 in decimal; the low 1 shows that the rest of
    // the id is not printed.
    stack().IndMeteringReceipt(0xAB00000000000001ull, 3, true);
    EXPECT_TRUE(log.has("MeteringRe;MessageSesID:171")) << "the SessionID's first byte";
    EXPECT_EQ(host->lastStackCallback, "IndMeteringReceipt");
    stack().IndChargeParameterDiscoveryAC(1, 3600, 1000.0, -1);
    EXPECT_TRUE(log.has("ParamDiscA;DepTim:3600\tEAmout:1000.0"));
    stack().IndPowerDeliveryAC(1, 0, 0, 0);
    EXPECT_EQ(host->lastStackCallback, "IndChargeParameterDiscoveryAC") << "AC power delivery leaves it";
    std::uint8_t status[8] = {1};
    stack().IndMeteringStatus(1, status);
    EXPECT_TRUE(log.has("MeteringSt;evStatus:1"));
    stack().IndLineLock(1, status, 2);
    EXPECT_TRUE(log.has("LineLock  ;evStat:1\treqLockStat:2"));
    stack().IndStatusChange(1);
    EXPECT_TRUE(log.has("StatusChan;"));
}

// The insulation test's progress decides the answer, except during a renegotiation. Then the host
// answers finished even with cableCheckProcess at 0 and does not send the controller an event, so
// no new test is asked for.
TEST_F(Session, CableCheckFollowsTheInsulationTest) {
    struct Case {
        const char* name;
        int process;
        bool renegotiation;
        int failed;
        bool ongoing, event;
    };
    const std::vector<Case> cases{
        {"test running", 0, false, 0, true, true},
        {"test done", 1, false, 0, false, true},
        {"negative counts as done", -1, false, 1, false, true},
        {"renegotiation: finished at once", 0, true, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->stCC.cableCheckProcess = c.process;
        host->stCC.setResponseCodeFailed = c.failed;
        host->_inRenegotiation = c.renegotiation;
        // Starts from another status so that the check below proves the handler's change.
        host->stEVSE.evseDCStatusCode = "EVSE_Ready";
        controller.events.clear();
        stack().processing.clear();
        stack().responseCodes.clear();
        stack().statusCalls.clear();
        host->sessionLog().resetCache();
        std::uint8_t status[8] = {1, 50};
        stack().IndCableCheck(11, status);
        EXPECT_EQ(host->stPEV.pevSessionId, 11u);
        ASSERT_EQ(stack().processing.size(), 1u);
        EXPECT_EQ(stack().processing[0].first, c.ongoing);
        EXPECT_TRUE(log.has(std::string("CableCheck;EV error Code:\t") + (c.ongoing ? "Process running" : "Process finished")));
        EXPECT_EQ(host->stEVSE.evseDCStatusCode, EVSEDCStatus::EVSE_ISOLATION_MONITORING_ACTIVE);
        // Index 2 is the DC status in the order delay, isolation, DC status, notification. Finding
        // the new code there shows that the handler stores it before handing the status over; the
        // other way round, the vehicle would get the old one.
        EXPECT_EQ(stack().statusCalls.at(2), "dc:EVSE_IsolationMonitoringActive");
        EXPECT_EQ(stack().responseCodes, c.failed ? std::vector<std::string>{"FAILED"} : std::vector<std::string>{});
        EXPECT_EQ(controller.events.size(), c.event ? 1u : 0u);
    }
}

TEST_F(Session, PreChargeReportsTheMeasuredVoltage) {
    controller.values.MeasuredDCVoltageExtern = 351.2;
    std::uint8_t status[8] = {1, 50};
    // Of the four numbers the first is stored as target voltage (400) and the third as target
    // current (2).
    stack().IndPreCharge(11, status, 400, 5, 2, 3);
    EXPECT_DOUBLE_EQ(host->stPEV.pevTargetVoltage, 400);
    EXPECT_DOUBLE_EQ(host->stPEV.pevTargetCurrent, 2);
    EXPECT_EQ(stack().presentVoltages, std::vector<double>{351.2});
    EXPECT_EQ(controller.events, std::vector<ChargeControllerEvent>{ChargeControllerEvent::E_PRE_CHARGE});
    // With the flag set, the answer becomes 420 although the controller still measures 351.2, and
    // the event count stays at 1 because the controller is not asked to pre-charge again. A forced
    // failure is still reported.
    host->_inRenegotiation = true;
    host->stCC.setResponseCodeFailed = 1;
    stack().IndPreCharge(11, status, 420, 5, 2, 3);
    EXPECT_EQ(stack().presentVoltages.back(), 420) << "the vehicle's own target during a renegotiation";
    EXPECT_EQ(stack().responseCodes, std::vector<std::string>{"FAILED"});
    EXPECT_EQ(controller.events.size(), 1u);
}

// Crosses what decides an authorization: whether it is done, the payment option, a stored
// certificate chain, a signature and the certificate's status. The challenge counts only for a
// contract with a chain, so the row without a chain finishes unsigned.
TEST_F(Session, AuthorizationTable) {
    struct Case {
        const char* name;
        bool done;
        std::string payment;
        bool chain;
        std::vector<bool> signatures;  // one request each
        std::string certificate;
        int stopped, failed;
        bool waiting;  // EVSEProcessing of the last answer
        std::vector<std::string> codes;  // of the last request, in the order set
        std::string status;
    };
    const std::string revoked = "CertificateRevoked";
    // An empty certificate status means no verdict yet, "Accepted" passes, and the other values
    // shown fail. A signature is remembered across requests: with false, true, false the last
    // request still finishes. Failures do not end the waiting by themselves: a revoked certificate
    // or a forced failure with done unset is answered with a failure code and ongoing processing.
    const std::vector<Case> cases{
        {"waiting", false, "ExternalPayment", false, {false}, "", 0, 0, true, {}, "Start"},
        {"external, finished", true, "ExternalPayment", false, {false}, "", 0, 0, false, {}, "Finished"},
        {"contract, signed earlier", true, "Contract", true, {false, true, false}, "", 0, 0, false, {}, "Finished"},
        {"contract, never signed", true, "Contract", true, {false}, "", 0, 0, false, {"FAILED_ChallengeInvalid"},
         "Failed-Challenge"},
        {"contract without a chain", true, "Contract", false, {false}, "", 0, 0, false, {}, "Finished"},
        {"revoked while waiting", false, "Contract", true, {true}, revoked, 0, 0, true,
         {"FAILED", "FAILED_CertificateRevoked"}, "Failed-Revoked"},
        {"accepted", true, "Contract", true, {true}, "Accepted", 0, 0, false, {}, "Finished"},
        {"other status", true, "Contract", true, {true}, "Expired", 0, 0, false, {"FAILED"}, "Failed-CertAuth"},
        {"revoked and stopped", true, "Contract", true, {true}, revoked, 1, 0, false,
         {"FAILED", "FAILED_CertificateRevoked", "FAILED"}, "Failed"},
        {"forced failure", false, "ExternalPayment", false, {false}, "", 0, 1, true, {"FAILED"}, "Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the row's settings. It also drops the remembered signature and the
        // chain; otherwise "never signed" would pass on the signature of the row before it, and
        // "without a chain" would inherit one.
        host->resetData();
        host->stCC.contractAuthDone = c.done;
        host->stPEV.pevSelectedPaymentOption = c.payment;
        if (c.chain) host->stPEV.pevContractCertificateChain = {{0x30, 0x82}};
        host->stCC.contractCertificateStatus = c.certificate;
        host->stCC.contractAuthenticationStopped = c.stopped;
        host->stCC.setResponseCodeFailed = c.failed;
        controller.events.clear();
        for (const bool signature : c.signatures) {
            // Cleared before each request, so only the last request's codes are compared.
            stack().responseCodes.clear();
            stack().IndContractAuthentication(21, signature);
        }
        // Both flags are equal in every row: while authorization is pending the host reports
        // waiting for the customer, not plain ongoing processing.
        EXPECT_EQ(stack().processing.back(), std::make_pair(c.waiting ? true : false, c.waiting));
        EXPECT_EQ(stack().responseCodes, c.codes);
        EXPECT_TRUE(log.has("ContractAu;" + c.status + ", signatureIncluded:" + (c.signatures.back() ? "True" : "False")));
        EXPECT_EQ(controller.events.size(), c.signatures.size()) << "E_CONTRACT_AUTH at every request";
        EXPECT_EQ(host->stPEV.pevSessionId, 21u);
    }
}

// The state picks the branch: 0 starts, 2 renegotiates, and 1 or the unlisted 3 stops. Only a stop
// holds its response back.
TEST_F(Session, PowerDeliveryStartsStopsAndRenegotiates) {
    using E = ChargeControllerEvent;
    struct Case {
        const char* name;
        int state;
        int failed;
        std::vector<E> events;
        bool held, renegotiating;
    };
    // The order of the rows matters. The renegotiation sets the flag and the two stops after it
    // leave it alone, which is why they expect it to be true.
    const std::vector<Case> cases{
        {"start", 0, 1, {E::E_POWER_DELIVERY_START}, false, false},
        {"renegotiate", 2, 0, {E::E_RENEGOTIATE_START}, false, true},
        {"stop", 1, 0, {E::E_POWER_DELIVERY_STOP}, true, true},
        {"other value is a stop", 3, 0, {E::E_POWER_DELIVERY_STOP}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.events.clear();
        stack().responseCodes.clear();
        stack().delayed = stack().triggered = 0;
        host->stCC.setResponseCodeFailed = c.failed;
        // Set to values that a start must replace: it clears the finished discovery, so that a
        // later one runs afresh, and changes the DC status to ready.
        host->stCC.chargeParameterDiscoveryDCProcess = 1;
        host->stEVSE.evseDCStatusCode = "EVSE_NotReady";
        std::uint8_t status[8] = {1, 60};
        stack().IndPowerDeliveryDC(31, status, 0, c.state, -1, false, true);
        EXPECT_EQ(controller.events, c.events);
        EXPECT_EQ(host->_inRenegotiation, c.renegotiating);
        EXPECT_EQ(host->stPEV.pevScheduleID, -1);
        EXPECT_EQ(host->stPEV.pevReadyToChargeState, c.state);
        EXPECT_TRUE(host->stPEV.pevChargingComplete);
        EXPECT_EQ(stack().delayed, c.held ? 1 : 0);
        if (c.state == 0) {
            EXPECT_EQ(host->stEVSE.evseDCStatusCode, EVSEDCStatus::EVSE_READY);
            EXPECT_EQ(host->stCC.chargeParameterDiscoveryDCProcess, 0);
            EXPECT_EQ(stack().statusCalls.back(), "not:None");
        }
        EXPECT_EQ(stack().responseCodes, c.failed ? std::vector<std::string>{"FAILED"} : std::vector<std::string>{});
        // Brackets the delay of 0.05 s: at 0.049 s nothing has been released, at 0.051 s the held
        // response has. Rows that hold nothing must still show 0.
        bench.loop.advance(0.049);
        EXPECT_EQ(stack().triggered, 0);
        bench.loop.advance(0.002);
        EXPECT_EQ(stack().triggered, c.held ? 1 : 0) << "a held response leaves after 0.05 s";
        EXPECT_TRUE(log.has("PowerDelDC;EV error:\tRdyToChrg:" + std::to_string(c.state) + "\tBulkChrgCom:0\tChrgComp:1"));
    }
    // A held response's release never outlives the host.
    std::uint8_t status[8] = {};
    stack().IndPowerDeliveryDC(31, status, 0, 1, -1, false, false);
    // The release is still pending when the host goes away, and the loop then runs past its due
    // time. A timer that kept pointing at the host would touch freed memory here.
    host.reset();
    bench.loop.advance(0.1);
}

TEST_F(Session, PaymentAndServiceSelectionIsRecorded) {
    struct Case {
        const char* name;
        std::string option;
        std::vector<int32_t> services, parameterSets;
        int parameterSet;  // stored afterwards
        std::string log;
    };
    // Parameter sets pair with services by position, and the set of the first service 3 is stored:
    // services 1, 3 with sets -1, 3 store 3, while 3, 3 with -1, 4 store -1 and not 4. Without a
    // service 3 the stored set is untouched, so rows two and three expect the 3 left by row one.
    // One unknown service replaces the whole logged list with an error.
    const std::vector<Case> cases{
        {"contract, charging and internet", "Contract", {1, 3}, {-1, 3}, 3,
         "selectedPaymentOption:Contract, selectedServices:[AC_DC_Charging, InternetAccess], selectedParameterSetID:HTTP_80"},
        {"no services: the earlier set stays", "ExternalPayment", {}, {}, 3,
         "selectedPaymentOption:ExternalPayment, selectedServices:[]"},
        {"unknown service", "", {1, 77}, {}, 3, "selectedPaymentOption:, selectedServices:[ERROR: unknown in [1, 77]]"},
        {"internet twice, without a set", "Contract", {3, 3}, {-1, 4}, -1,
         "selectedServices:[InternetAccess, InternetAccess], selectedParameterSetID:-1-unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stack().selectedServices = c.services;
        stack().selectedParameterSets = c.parameterSets;
        host->sessionLog().resetCache();
        // Zeroed and longer than the options used, so the copied text ends in a null character.
        char option[50] = {};
        std::copy(c.option.begin(), c.option.end(), option);
        // The call carries only the number of services; the ids and their sets are taken from the
        // two lists placed in the stack above.
        stack().IndServicePaymentSelection(5, option, static_cast<int32_t>(c.services.size()));
        EXPECT_EQ(host->stPEV.pevSelectedPaymentOption, c.option);
        EXPECT_EQ(host->stPEV.pevServiceID, std::vector<int>(c.services.begin(), c.services.end()));
        EXPECT_EQ(host->stPEV.pevSelectedParameterSetID, c.parameterSet);
        EXPECT_TRUE(log.has(c.log)) << c.log;
    }
}

// A contract is offered only when P&C is enabled, the connection uses TLS and authorization is not
// already done. In the pay entry the first number is external payment, the second the contract.
TEST_F(Session, ServiceDiscoveryOffersByConfigurationAuthorizationAndTls) {
    struct Case {
        const char* name;
        bool pnc, external, authorized, tls;
        std::string pay, log;
    };
    const std::vector<Case> cases{
        {"P&C over TLS with external payment", true, true, false, true, "pay:1,1", "PaymentOptions:external&contract"},
        {"P&C, already authorized", true, false, true, true, "pay:0,0", "PaymentOptions: (no contract, already authorized)"},
        {"P&C without TLS", true, true, false, false, "pay:1,0", "PaymentOptions:external (no contract without TLS)"},
        {"no P&C", false, false, false, true, "pay:0,0", "PaymentOptions:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench.set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", c.pnc);
        framework::FeatureFlags::ScopedOverride external("ENABLE_CCS_EXTERNAL_PAYMENT", c.external);
        // The configuration and the flag are set first and the host is then built anew, so it
        // starts with this row's settings.
        host.reset();
        LoopbackPlug p("Plug1");
        host = std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *p.plug, qca,
                                         TesmaroOptions{.library = FAKE_recording});
        host->stCC.contractAuthDone = c.authorized;
        host->stCC.bSecurityEnabled = c.tls;
        log.clear();
        stack().IndServiceDiscovery(8, 0, 0);
        // The middle field of the vas entry follows the contract offer, so it is derived from the
        // pay entry instead of being listed in each row.
        const bool contract = c.pay == "pay:1,1" || c.pay == "pay:0,1";
        EXPECT_EQ(stack().offers, (std::vector<std::string>{"mode:DC_extended", c.pay,
                                                            std::string("vas:2,") + (contract ? "1" : "0") + ",1"}));
        EXPECT_TRUE(log.has("ServiceDis;sessID:8, EnergyTransTyp:DC_extended, " + c.log)) << c.log;
        // The plug is local to this iteration, while the host is a member of the fixture. The host
        // has to go first or it would be left with a destroyed plug.
        host.reset();
    }
}

TEST_F(Session, Vdv261AndTheVwServiceJoinTheOffer) {
    VWGroupBiDiSingleton store;
    bench.set("Dispenser/Plugs/VDV261/Enable", true);
    bench.set("Dispenser/Plugs/VW-BiDi/Enable", true);
    host.reset();
    LoopbackPlug p("Plug1");
    host = std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *p.plug, qca,
                                     TesmaroOptions{.library = FAKE_recording, .vwStore = &store});
    stack().IndServiceDiscovery(8, 0, 0);
    const auto& o = stack().offers;
    // Skips the first three entries, the energy mode, the payment options and the first
    // value-added service, which the previous test covers.
    EXPECT_EQ(std::vector<std::string>(o.begin() + 3, o.end()),
              (std::vector<std::string>{"vas:3,0,1", "set:3,4,0", "svc:100"})) << "no VDV 261 without TLS";
    EXPECT_TRUE(log.has(", (no VDV261 without TLS), (VWGroupBiDiCharging active)"));
    stack().offers.clear();
    // Service 100 is answered with one parameter set holding Port and Protocol. Service 2 below
    // gets no parameters, but the request is still logged.
    stack().IndServiceDetail(8, 100);
    EXPECT_EQ(stack().offers, (std::vector<std::string>{"pset:100,1", "param:100,1,Port", "param:100,1,Protocol"}));
    stack().offers.clear();
    stack().IndServiceDetail(8, 2);
    EXPECT_TRUE(stack().offers.empty());
    EXPECT_TRUE(log.has("ServiceDet;ServiceId:2"));
    EXPECT_EQ(host->lastStackCallback, "IndServiceDetail");
    // The store and the plug are locals of this test and would be destroyed before the fixture's
    // host, so the host is released here.
    host.reset();
}

// The vehicle's time: COMMUNICATION_SETUP_TIMEOUT from its connection to its SessionSetupReq,
// SEQUENCE_TIMEOUT from each response to its next request. When it runs out the power goes off
// first, then the stack's session is stopped and the connection closed.
TEST_F(Session, AVehicleSilentBeyondItsTimeIsEndedThePowerFirst) {
    struct Case {
        const char* name;
        bool setUp;  // a SessionSetupReq came and its response went out
        double timeout;
        std::string line;
    } cases[] = {
        {"no SessionSetupReq on the connection", false, Tesmaro::COMMUNICATION_SETUP_TIMEOUT,
         "VehicleTim;No SessionSetupReq within 20 s of the connection: the session ends"},
        {"no request after a response", true, Tesmaro::SEQUENCE_TIMEOUT,
         "VehicleTim;No request within 60 s of the last response: the session ends"},
    };
    std::uint8_t evId[6] = {1, 2, 3, 4, 5, 6};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->sessionStopped = false;  // as after SLAC
        controller.timeouts = 0;
        stack().stops.clear();
        log.clear();
        // A value that no real count gives here: the 0 expected below can only have been written
        // by the callback, which proves both that it ran and that no stop had reached the stack by
        // then.
        std::size_t stopsAtTimeout = 99;
        controller.onVehicleTimedOut = [&] { stopsAtTimeout = stack().stops.size(); };
        // Attaching the stream is the vehicle's connection, and the setup time starts running
        // here.
        host->tcpServer().attachStream([](std::span<const std::uint8_t>) {});
        if (c.setUp) {
            // Separates the two starting points. The sequence time counts from the response, so in
            // this row the vehicle still has time 60.9 s after connecting.
            bench.loop.advance(1.0);
            stack().IndSessionSetup(0, evId, 6);
            char response[] = "res";
            ASSERT_EQ(stack().Send(reinterpret_cast<int8_t*>(response), 3, true), 3);
        }
        // Checks just before and just after the limit: 19.9 s and 20.1 s for the setup, 59.9 s and
        // 60.1 s for the sequence.
        bench.loop.advance(c.timeout - 0.1);
        EXPECT_EQ(controller.timeouts, 0) << "the vehicle still has time";
        EXPECT_TRUE(host->checkTCPState());
        bench.loop.advance(0.2);
        EXPECT_EQ(controller.timeouts, 1);
        EXPECT_EQ(stopsAtTimeout, 0u) << "the power goes before the session";
        EXPECT_EQ(stack().stops.size(), 1u);
        EXPECT_TRUE(host->sessionStopped);
        EXPECT_FALSE(host->checkTCPState()) << "the connection is closed";
        EXPECT_TRUE(log.has(c.line)) << c.line;
        EXPECT_FALSE(host->awaitingVehicle());
    }
}

TEST_F(Session, EveryResponseRestartsTheVehiclesTimeAndTheSessionsEndEndsTheWait) {
    std::uint8_t evId[6] = {1, 2, 3, 4, 5, 6};
    char response[] = "res";
    // Opens a fresh connection and session with the wait running. Clearing sessionStopped matters
    // after the first ender: the protocol's end sets it, and stopSession() on a stopped session
    // would do nothing.
    const auto setUp = [&] {
        host->sessionStopped = false;
        host->tcpServer().attachStream([](std::span<const std::uint8_t>) {});
        stack().IndSessionSetup(0, evId, 6);
        stack().Send(reinterpret_cast<int8_t*>(response), 3, true);
    };
    setUp();
    // Five gaps of 59 s add up to 295 s, far beyond a single limit of 60 s, so only a restart at
    // each response keeps the session alive.
    for (int i = 0; i < 5; ++i) {
        bench.loop.advance(Tesmaro::SEQUENCE_TIMEOUT - 1.0);
        stack().Send(reinterpret_cast<int8_t*>(response), 3, true);
    }
    EXPECT_EQ(controller.timeouts, 0) << "answered in time, five times";
    EXPECT_TRUE(host->awaitingVehicle());
    struct Ender {
        const char* name;
        std::function<void()> end;
    } enders[] = {
        {"the protocol's end", [&] { stack().IndProtocolFinished(1); }},
        {"the charger's stop", [&] { host->stopSession(); }},
        {"the vehicle closing its connection", [&] { host->tcpServer().detachStream(); }},
        {"the vehicle leaving", [&] { host->resetData(); }},
    };
    for (const auto& e : enders) {
        SCOPED_TRACE(e.name);
        setUp();
        e.end();
        EXPECT_FALSE(host->awaitingVehicle());
        // Goes one second past the limit: it is not enough that awaitingVehicle() says no, the
        // timer itself must not fire either.
        bench.loop.advance(Tesmaro::SEQUENCE_TIMEOUT + 1.0);
        EXPECT_EQ(controller.timeouts, 0);
    }
}

}  // namespace
}  // namespace vehiclelink
