// A charging session through the real charge point controller and the billing meter
// controller, against the meter peer: the begin record, the readings refreshed in place, the
// final signed data (verified with the meter's public key), no billing data lost when the
// meter stalls, refuses, power-cycles or the charger restarts, and two plugs on one meter that
// never take over each other's transaction.

#include "LemDcbmFakes.hpp"
#include "MeterPeer.hpp"
#include "cpc/CpcHarness.hpp"

#include "mid/lemdcbm/LemDcbmMeter.hpp"
#include "mid/lemdcbm/Sorvik.hpp"

#include "domain/EichrechtTransactionData.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/Sessions.hpp"
#include "framework/util/DateTimeHelpers.hpp"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <cstdio>

namespace lemtest {
namespace {

using domain::Sessions;
using mid::Sorvik;

std::vector<unsigned char> fromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// True when the OCMF text's signature verifies with the meter's public key (hex DER).
bool signatureVerifies(const std::string& ocmf, const std::string& publicKeyHex) {
    const auto first = ocmf.find('|');
    const auto last = ocmf.rfind('|');
    if (first == std::string::npos || last == first) return false;
    const std::string payload = ocmf.substr(first + 1, last - first - 1);
    const auto signature = nlohmann::json::parse(ocmf.substr(last + 1));
    if (signature.at("SA") != "ECDSA-secp256r1-SHA256") return false;
    const auto der = fromHex(signature.at("SD").get<std::string>());
    const auto keyDer = fromHex(publicKeyHex);
    const unsigned char* p = keyDer.data();
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &p, static_cast<long>(keyDer.size()));
    if (!key) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, der.data(), der.size(),
                                     reinterpret_cast<const unsigned char*>(payload.data()),
                                     payload.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// "2024-05-01T12:00:00,250+0000 S" in epoch seconds.
double ocmfTime(const std::string& tm) {
    std::string iso = tm.substr(0, tm.find(' '));
    iso[iso.find(',')] = '.';
    return framework::DateTimeHelpers::isoToTimestamp(iso);
}

struct Road {
    cpctest::CpcHarness h;
    MeterPeer peer;
    std::shared_ptr<FakeTimeStatus> clock = std::make_shared<FakeTimeStatus>(h.loop);
    std::shared_ptr<cpctest::RecordingOcppController> ocpp =
        std::make_shared<cpctest::RecordingOcppController>(h.events);
    std::shared_ptr<mid::LemDcbmMeter> meter;
    std::shared_ptr<Sorvik> sorvik;
    // The other plug's controller when the meter serves two plugs.
    std::shared_ptr<Sorvik> sorvik2;
    std::vector<std::string> plugs;

    explicit Road(std::vector<std::string> peerOptions = {},
                  std::vector<std::string> plugNames = {"Plug1"})
        : peer(h.loop, std::move(peerOptions)), plugs(std::move(plugNames)) {
        h.ocpp = ocpp;
        for (std::size_t i = 0; i < plugs.size(); ++i)
            h.addPlug(cpctest::simPlug(plugs[i], static_cast<int>(i) + 1), static_cast<int>(i));
    }
    ~Road() {
        sorvik.reset();
        sorvik2.reset();
        meter.reset();
        h.midMap.clear();
    }
    bool pump(const std::function<bool()>& done, double realSeconds = 20) {
        return net::test::pumpUntil(h.loop, done, realSeconds, {&peer.process()});
    }
    // Advances the clock in steps shorter than a request's deadline, letting every request
    // under way end between them (a stalled meter answers none: its requests run into their
    // deadlines).
    void advance(double seconds, double step = 2.0) {
        for (double left = seconds; left > 1e-9; left -= step) {
            h.loop.advance(std::min(step, left));
            if (stalled)
                pump([] { return false; }, 0.02);
            else
                EXPECT_TRUE(pump([&] { return meter->requestsInFlight() == 0; }, 30))
                    << "a request to the meter did not end";
        }
    }
    void command(const std::string& line) {
        peer.command(line);
        if (line == "stall") stalled = true;
        if (line == "unstall") stalled = false;
    }
    bool stalled = false;
    std::shared_ptr<Sorvik> controller(const std::string& plug) {
        return std::make_shared<Sorvik>(h.loop, testOptions(peer.url(), plug, meter, clock));
    }
    void bootCharger() {
        meter = std::make_shared<mid::LemDcbmMeter>(h.loop, peer.url(), plugs);
        sorvik = controller(plugs[0]);
        h.midMap.insert_or_assign(plugs[0], sorvik);
        if (plugs.size() > 1) {
            sorvik2 = controller(plugs[1]);
            h.midMap.insert_or_assign(plugs[1], sorvik2);
        }
        h.build(1.0);
        h.settle();
        pump([&] { return !h.cpc->_bStartupOngoing; }, 2);
        for (int i = 0; i < 150 && h.cpc->_bStartupOngoing; ++i) advance(2.0);
        ASSERT_FALSE(h.cpc->_bStartupOngoing) << "no readiness report";
    }
    // The charger goes, its session file written; the meter runs on. A new charger starts
    // over the session file.
    void restartCharger() {
        h.cpc->_sessions->writeFileNow();
        h.cpc.reset();
        h.sim.reset();
        sorvik.reset();
        sorvik2.reset();
        meter.reset();
        h.midMap.clear();
        h.loop.runReady();
        bootCharger();
    }
    domain::SessionPtr startSession(const std::string& plug = "Plug1",
                                    const std::string& idTag = "04A21F") {
        auto session = h.sessionIn(plug, Sessions::AUTH_ONGOING, idTag);
        h.cpc->_startTransaction(session);
        EXPECT_TRUE(pump([&] { return session->state == Sessions::TRANSACTION_RUNNING; }))
            << session->state;
        return session;
    }
    // The session's final record: signed by the meter, verified with its reported key, its
    // readings those of the signed data.
    void expectFinalSignedRecord(const domain::EichrechtTransactionDataPtr& data,
                                 const std::string& id) {
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->midTransactionId, id);
        const std::string signedText = peer.signedData(id);
        ASSERT_FALSE(signedText.empty());
        EXPECT_EQ(data->ocmfData, signedText);
        ASSERT_TRUE(sorvik->devicePublicKey());
        EXPECT_TRUE(signatureVerifies(data->ocmfData, *sorvik->devicePublicKey()));
        const auto first = data->ocmfData.find('|');
        const auto payload = nlohmann::json::parse(
            data->ocmfData.substr(first + 1, data->ocmfData.rfind('|') - first - 1));
        const auto& readings = payload.at("RD");
        ASSERT_EQ(readings.size(), 2u);
        EXPECT_EQ(readings[0].at("TX"), "B");
        EXPECT_EQ(readings[1].at("TX"), "E");
        EXPECT_DOUBLE_EQ(readings[0].at("RV").get<double>() * 1000, data->beginEnergy);
        EXPECT_DOUBLE_EQ(readings[1].at("RV").get<double>() * 1000, data->endEnergy);
        EXPECT_NEAR(ocmfTime(readings[0].at("TM")), data->beginTimestamp, 0.0011);
        EXPECT_NEAR(ocmfTime(readings[1].at("TM")), data->endTimestamp, 0.0011);
        EXPECT_DOUBLE_EQ(data->endEnergy - data->beginEnergy, data->transactionEnergy);
    }
};

TEST(SorvikWithAmbrel, StartUpReportsTheMetersIdentity) {
    Road road;
    road.bootCharger();
    ASSERT_EQ(road.ocpp->midInitMessages.size(), 1u);
    const auto message = nlohmann::json::parse(road.ocpp->midInitMessages[0]);
    const auto& info = message.at("meters").at(0);
    EXPECT_EQ(info.at("meterSerial"), "LEM-0001");
    EXPECT_EQ(info.at("type"), "SIGNATURE");
    EXPECT_EQ(info.at("publicKey"), *road.sorvik->devicePublicKey());
    // The meter's clock got the charger's time.
    const auto& lines = road.peer.process().lines();
    const auto clockLine = std::find_if(lines.begin(), lines.end(),
                                        [](const auto& l) { return l.rfind("CLOCK ", 0) == 0; });
    ASSERT_NE(clockLine, lines.end());
    EXPECT_EQ(clockLine->rfind("CLOCK 2024-05-01T12:00:0", 0), 0u) << *clockLine;
}

TEST(SorvikWithAmbrel, StartUpPausesAfterAPowerCycleOfTheMeter) {
    Road road({"--logbook", "power-failure"});
    const double began = road.h.loop.monotonic();
    road.bootCharger();
    EXPECT_GE(road.h.loop.monotonic() - began, Sorvik::BOOT_UP_DELAY);
    EXPECT_EQ(road.ocpp->midInitMessages.size(), 1u);
}

TEST(SorvikWithAmbrel, StartUpStopsAHiddenTransactionAfter120Seconds) {
    Road road;
    road.peer.command("begin 99 CAFE");
    const double began = road.h.loop.monotonic();
    road.bootCharger();
    EXPECT_GE(road.h.loop.monotonic() - began, Sorvik::LEM_ACTION_TIMEOUT);
    EXPECT_EQ(road.peer.count("REQUEST POST /v2/transactions/99/stop"), 1u);
    EXPECT_FALSE(road.peer.signedData("99").empty());
    EXPECT_TRUE(road.h.logs.has("Stopped MID transaction without session."));
}

TEST(SorvikWithAmbrel, AVersionOneStartCarriesExactlyItsSixFields) {
    Road road({"--api", "v1"});
    road.bootCharger();
    EXPECT_EQ(road.sorvik->usedVersion(), mid::LemDcbmMeterI::DEFAULT_PATH_V1);
    auto session = road.startSession();
    const auto start = road.peer.bodies("POST", "/v1/transactions").at(0);
    std::vector<std::string> keys;
    for (const auto& [key, value] : start.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"evse_id", "transaction_id", "client_id", "tariff_id",
                                               "cable_id", "user_data"}));
    EXPECT_EQ(start.at("transaction_id"), session->sessionId);
}

TEST(SorvikWithAmbrel, ATransactionCarriesTheMetersSignedData) {
    Road road;
    road.bootCharger();
    auto session = road.startSession();
    // The begin record.
    auto info = road.sorvik->getMidTransactionInfo();
    EXPECT_EQ(session->midTransactionId, session->sessionId);
    EXPECT_EQ(info->midTransactionId, session->sessionId);
    EXPECT_DOUBLE_EQ(info->beginEnergy, 1234500);
    EXPECT_GT(info->beginTimestamp, 1714564800.0 - 1);
    EXPECT_NE(info->ocmfData.find("\"TX\":\"B\""), std::string::npos);
    const auto start = road.peer.bodies("POST", "/v2/transactions").at(0);
    EXPECT_EQ(start.at("evse_id"), "DE*ABC*E1-Plug1");
    EXPECT_EQ(start.at("client_id"), "04A21F");
    EXPECT_EQ(start.at("sc"), 11);

    // New energy shows in the very object handed out before.
    road.peer.command("energy 0.25");
    road.peer.command("power 22000");
    for (int i = 0; i < 10 && info->transactionEnergy == 0; ++i) road.advance(0.5, 0.5);
    EXPECT_EQ(road.sorvik->getMidTransactionInfo(), info);
    EXPECT_DOUBLE_EQ(info->transactionEnergy, 250);
    EXPECT_DOUBLE_EQ(info->power, 22000);
    road.advance(0.5, 0.5);
    EXPECT_EQ(session->midData, info);

    road.h.cpc->_stopTransaction(session);
    ASSERT_TRUE(road.pump([&] { return session->state == Sessions::TRANSACTION_STOPPED; }))
        << session->state;
    road.expectFinalSignedRecord(session->midData, session->sessionId);
    EXPECT_DOUBLE_EQ(session->midData->transactionEnergy, 250);
}

TEST(SorvikWithAmbrel, AStallingThenRefusingMeterDuringAStopLosesNoData) {
    Road road;
    road.bootCharger();
    auto session = road.startSession();
    road.peer.command("energy 1.5");
    road.command("stall");
    road.h.cpc->_stopTransaction(session);
    ASSERT_TRUE(road.pump([&] { return road.peer.count("REQUEST GET /v2/status") >= 1 &&
                                       road.sorvik->stopTask() && !road.sorvik->stopTask()->done(); }));
    road.advance(mid::LemDcbmMeter::REQUEST_TIMEOUT + 0.5);
    ASSERT_TRUE(road.pump([&] {
        return road.h.cpc->getAdditionalErrorInfo("Plug1").rfind("ERROR: Meter is not reachable: ", 0) == 0;
    })) << road.h.cpc->getAdditionalErrorInfo("Plug1");
    EXPECT_EQ(session->state, Sessions::FINALIZATION);
    road.peer.command("refuse");
    road.command("unstall");
    road.advance(Sorvik::CHECK_ERROR_INTERVAL * 2);
    EXPECT_EQ(session->state, Sessions::FINALIZATION);
    road.peer.command("accept");
    for (int i = 0; i < 20 && session->state == Sessions::FINALIZATION; ++i) road.advance(1.0, 1.0);
    ASSERT_TRUE(road.pump([&] { return session->state == Sessions::TRANSACTION_STOPPED; }))
        << session->state;
    road.expectFinalSignedRecord(session->midData, session->sessionId);
    EXPECT_DOUBLE_EQ(session->midData->transactionEnergy, 1500);
}

TEST(SorvikWithAmbrel, AMeterPowerCycleMidTransactionLosesNoData) {
    Road road;
    road.bootCharger();
    auto session = road.startSession();
    road.peer.command("energy 0.75");
    road.peer.command("powercycle");
    road.advance(2);
    road.h.cpc->_stopTransaction(session);
    ASSERT_TRUE(road.pump([&] { return session->state == Sessions::TRANSACTION_STOPPED; }))
        << session->state;
    road.expectFinalSignedRecord(session->midData, session->sessionId);
    EXPECT_DOUBLE_EQ(session->midData->transactionEnergy, 750);
}


// The meter refuses a stop (an error answer, or a reading that is not final), then takes it:
// the stop is tried again, the transaction ends with the meter's final signed record, never its
// begin record, and the next session starts on the meter.
TEST(SorvikWithAmbrel, ARefusedStopIsTriedAgainAndEndsWithTheFinalRecord) {
    for (const char* refusal : {"refusestop 2", "holdstop 2"}) {
        SCOPED_TRACE(refusal);
        Road road;
        road.bootCharger();
        auto session = road.startSession();
        road.peer.command("energy 1.25");
        road.peer.command(refusal);
        road.h.cpc->_stopTransaction(session);
        for (int i = 0; i < 30 && session->state == Sessions::FINALIZATION; ++i) road.advance(1.0, 1.0);
        ASSERT_TRUE(road.pump([&] { return session->state == Sessions::TRANSACTION_STOPPED; }))
            << session->state;
        EXPECT_EQ(road.peer.count("REQUEST POST /v2/transactions/" + session->sessionId + "/stop"), 3u);
        ASSERT_EQ(road.ocpp->stoppedSessions.size(), 1u);
        road.expectFinalSignedRecord(road.ocpp->stoppedSessions[0]->midData, session->sessionId);
        EXPECT_TRUE(domain::ocmfEndsTransaction(road.ocpp->stoppedSessions[0]->midData->ocmfData));
        EXPECT_DOUBLE_EQ(session->energy, 1250);
        EXPECT_EQ(road.h.cpc->getAdditionalErrorInfo("Plug1"), "");

        road.h.cpc->_finishSession(session);
        auto next = road.startSession("Plug1", "0B77");
        EXPECT_EQ(next->state, Sessions::TRANSACTION_RUNNING);
        EXPECT_EQ(road.sorvik->getMidTransactionInfo()->midTransactionId, next->sessionId);
    }
}

// A meter that refuses the stop for longer than LEM_ACTION_TIMEOUT fails the plug; the session
// waits for the final record, which the stop brings once the meter takes it.
TEST(SorvikWithAmbrel, AStopTheMeterKeepsRefusingEndsWithOneStopTransactionAndNoFlapping) {
    Road road;
    road.bootCharger();
    auto session = road.startSession();
    road.peer.command("energy 0.5");
    road.advance(2.0, 1.0);
    road.peer.command("refusestop 1000");
    road.h.cpc->_stopTransaction(session);
    road.advance(10 * 60, 2.5);
    // One StopTransaction with the last reading, no signed end; the plug out of service once.
    ASSERT_EQ(road.ocpp->stoppedSessions.size(), 1u);
    EXPECT_NE(session->state, Sessions::FINALIZATION);
    ASSERT_TRUE(session->transactionStop.energy.has_value());
    EXPECT_DOUBLE_EQ(*session->transactionStop.energy, 1235000);
    EXPECT_DOUBLE_EQ(session->energy, 500);
    ASSERT_NE(session->midData, nullptr);
    EXPECT_FALSE(domain::ocmfEndsTransaction(session->midData->ocmfData));
    EXPECT_EQ(road.h.cpc->getAdditionalErrorInfo("Plug1").rfind(Sorvik::STOP_REFUSED, 0), 0u)
        << road.h.cpc->getAdditionalErrorInfo("Plug1");
    EXPECT_EQ(road.h.countActions("Plug1", domain::PLUG_ACTION::CLEAR_ERROR_ACTION), 0);
    EXPECT_EQ(road.h.countActions("Plug1", domain::PLUG_ACTION::TRANSACTION_FINISHED_ACTION), 1);
    // The meter takes a stop again: the transaction ends there, the plug is back, nothing more
    // goes to the central system.
    road.peer.command("refusestop 0");
    const auto cleared = [&] {
        return road.h.countActions("Plug1", domain::PLUG_ACTION::CLEAR_ERROR_ACTION) > 0;
    };
    for (int i = 0; i < 30 && !cleared(); ++i) road.advance(1.0, 1.0);
    EXPECT_TRUE(cleared());
    EXPECT_FALSE(road.peer.signedData(session->sessionId).empty());
    road.advance(60, 2.5);
    EXPECT_EQ(road.ocpp->stoppedSessions.size(), 1u);
    EXPECT_EQ(road.h.countActions("Plug1", domain::PLUG_ACTION::CLEAR_ERROR_ACTION), 1);
}

// The meter does not give a stopped transaction's signed record at once (an error answer): it
// is asked for again within the stop's bound and the Stop carries it. A meter that never gives
// it: one Stop with the final readings and without the signed record, within the bound.
TEST(SorvikWithAmbrel, ASignedRecordTheMeterHoldsBackIsAskedForAgainWithinTheStopsBound) {
    for (const int refusals : {2, 1000}) {
        SCOPED_TRACE(refusals);
        Road road;
        road.bootCharger();
        auto session = road.startSession();
        const std::string ocmfRequest =
            "REQUEST GET /v2/transactions/" + session->sessionId + "/ocmf";
        road.peer.command("energy 0.5");
        road.advance(2.0, 1.0);
        road.peer.command("refuseocmf " + std::to_string(refusals));
        const std::size_t asked = road.peer.count(ocmfRequest);
        const double stopped = road.h.loop.monotonic();
        road.h.cpc->_stopTransaction(session);
        for (int i = 0; i < 200 && road.ocpp->stoppedSessions.empty(); ++i) road.advance(1.0, 1.0);
        ASSERT_EQ(road.ocpp->stoppedSessions.size(), 1u);
        EXPECT_LE(road.h.loop.monotonic() - stopped,
                  Sorvik::LEM_ACTION_TIMEOUT + 2 * Sorvik::STOP_RETRY_INTERVAL);
        const auto& data = road.ocpp->stoppedSessions[0]->midData;
        ASSERT_NE(data, nullptr);
        EXPECT_DOUBLE_EQ(data->transactionEnergy, 500);
        EXPECT_DOUBLE_EQ(data->endEnergy, 1235000);
        if (refusals == 2) {
            EXPECT_EQ(road.peer.count(ocmfRequest) - asked, 3u);
            road.expectFinalSignedRecord(data, session->sessionId);
        } else {
            EXPECT_GT(road.peer.count(ocmfRequest) - asked, 3u);
            EXPECT_TRUE(data->ocmfData.empty()) << data->ocmfData;
        }
        // Nothing more is asked of the meter, nothing more goes to the central system.
        const std::size_t after = road.peer.count(ocmfRequest);
        road.advance(60, 2.5);
        EXPECT_EQ(road.peer.count(ocmfRequest), after);
        EXPECT_EQ(road.ocpp->stoppedSessions.size(), 1u);
        EXPECT_EQ(session->state, Sessions::TRANSACTION_STOPPED);
    }
}

// An error flag at start-up (a clock flag after an outage): the start-up is tried again, the
// meter is taken into service once the flag is gone, and the session carried over from before
// the restart ends with the meter's final record.
TEST(SorvikWithAmbrel, AnErrorFlagAtStartUpIsWaitedOutAndTheCarriedOverSessionEnds) {
    Road road;
    road.bootCharger();
    auto session = road.startSession();
    const std::string id = session->sessionId;
    road.peer.command("energy 1.5");
    session.reset();
    road.peer.command("errors CLOCK_ERROR");
    road.restartCharger();
    EXPECT_FALSE(road.sorvik->meterAvailable());
    EXPECT_EQ(road.h.cpc->getAdditionalErrorInfo("Plug1"), Sorvik::METER_ERROR_BITS_DETECTED);
    road.advance(30, 2.5);
    EXPECT_TRUE(road.ocpp->stoppedSessions.empty());
    // Not read yet: the plug has no energy register, not one of 0 Wh.
    const auto& unread = *road.h.cpc->plugs.at("Plug1");
    EXPECT_TRUE(unread.bEnergyRegisterUnknown);
    EXPECT_FALSE(unread.statistics.contains(domain::PlugStatistics::ENERGY_TOTAL));
    road.peer.command("errors -");
    for (int i = 0; i < 60 && road.ocpp->stoppedSessions.empty(); ++i) road.advance(2.5, 2.5);
    ASSERT_EQ(road.ocpp->stoppedSessions.size(), 1u);
    const auto stopped = road.ocpp->stoppedSessions.back();
    EXPECT_EQ(stopped->sessionId, id);
    EXPECT_EQ(stopped->stopReason, Sessions::STOPREASON_POWER_LOSS);
    road.expectFinalSignedRecord(stopped->midData, id);
    EXPECT_DOUBLE_EQ(stopped->energy, 1500);
    EXPECT_TRUE(road.sorvik->meterAvailable());
    road.advance(2.0, 1.0);
    const auto& read = *road.h.cpc->plugs.at("Plug1");
    EXPECT_FALSE(read.bEnergyRegisterUnknown);
    EXPECT_DOUBLE_EQ(read.statistics.at(domain::PlugStatistics::ENERGY_TOTAL), 1236000);
}

// The meter is replaced (or its memory reset) while a transaction runs: it knows nothing of the
// transaction, and the stop, right away or after a restart of the charger, still ends the
// central system's transaction with the last reading known and the reason that ended it.
TEST(SorvikWithAmbrel, AReplacedMeterStillEndsTheTransaction) {
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "right away");
        cpctest::LogCapture meterLog{{"LemDcbmMeter"}};
        Road road;
        road.bootCharger();
        auto session = road.startSession();
        const std::string id = session->sessionId;
        road.peer.command("energy 0.75");
        road.peer.command("power 11000");
        const auto info = road.sorvik->getMidTransactionInfo();
        for (int i = 0; i < 10 && info->transactionEnergy == 0; ++i) road.advance(0.5, 0.5);
        road.advance(0.5, 0.5);
        ASSERT_DOUBLE_EQ(session->energy, 750);
        ASSERT_DOUBLE_EQ(info->power, 11000);
        road.peer.command("wipe");
        road.advance(3.0, 0.5);
        EXPECT_EQ(meterLog.count("the meter knows no transaction " + id), 1u);
        EXPECT_DOUBLE_EQ(info->power, 0.0) << "no power while the meter gives no reading";
        std::string reason = Sessions::STOPREASON_EV_DISCONNECTED;
        if (restart) {
            reason = Sessions::STOPREASON_POWER_LOSS;
            session.reset();
            road.restartCharger();
        } else {
            session->stopReason = reason;
            road.h.cpc->_stopTransaction(session);
        }
        ASSERT_TRUE(road.pump([&] { return !road.ocpp->stoppedSessions.empty(); }));
        const auto stopped = road.ocpp->stoppedSessions.back();
        EXPECT_EQ(stopped->sessionId, id);
        EXPECT_EQ(stopped->stopReason, reason);
        EXPECT_EQ(stopped->state, restart ? Sessions::FINISHED : Sessions::TRANSACTION_STOPPED);
        ASSERT_TRUE(stopped->transactionStop.energy.has_value());
        EXPECT_DOUBLE_EQ(*stopped->transactionStop.energy, 1235250);
        EXPECT_DOUBLE_EQ(stopped->energy, 750);
        // The begin record it holds is never the signed data of the end.
        ASSERT_NE(stopped->midData, nullptr);
        EXPECT_FALSE(domain::ocmfEndsTransaction(stopped->midData->ocmfData));
        EXPECT_EQ(road.h.countActions("Plug1", domain::PLUG_ACTION::TRANSACTION_FINISHED_ACTION), 1);
    }
}

// The meter ends the transaction, but its final record's stop time does not read: the session
// still ends, with the meter's signed data, and the plug shows the failure.
TEST(SorvikWithAmbrel, AFinalRecordWhoseTimeDoesNotReadStillEndsTheSessionWithItsSignedData) {
    Road road;
    road.bootCharger();
    auto session = road.startSession();
    road.peer.command("energy 0.5");
    road.peer.command("badtime");
    road.h.cpc->_stopTransaction(session);
    ASSERT_TRUE(road.pump([&] { return session->state == Sessions::TRANSACTION_STOPPED; }))
        << session->state;
    ASSERT_NE(session->midData, nullptr);
    EXPECT_EQ(session->midData->ocmfData, road.peer.signedData(session->sessionId));
    EXPECT_TRUE(signatureVerifies(session->midData->ocmfData, *road.sorvik->devicePublicKey()));
    EXPECT_DOUBLE_EQ(session->midData->transactionEnergy, 500);
    // The stop energy that did read goes out: only the time is missing.
    ASSERT_TRUE(session->transactionStart.energy.has_value());
    EXPECT_DOUBLE_EQ(session->transactionStart.energy.value(), 1234500);
    EXPECT_EQ(session->transactionStop.energy, 1235000);
    EXPECT_DOUBLE_EQ(session->energy, 500);
    EXPECT_EQ(road.h.cpc->getAdditionalErrorInfo("Plug1").rfind(
                  "FAILED to read the final data of transaction " + session->sessionId, 0),
              0u)
        << road.h.cpc->getAdditionalErrorInfo("Plug1");
}

// The charger restarts while Plug1 charges; the meter runs on. Plug1's session ends Plug1's
// transaction once, with its data. When the meter serves a second plug, Plug2's start-up
// leaves that transaction alone and Plug2 never shows Plug1's data.
TEST(SorvikWithAmbrel, AChargerRestartWhileTheMeterRunsOnLosesNoData) {
    const std::vector<std::vector<std::string>> meters = {{"Plug1"}, {"Plug1", "Plug2"}};
    for (const auto& plugs : meters) {
        SCOPED_TRACE(plugs.size());
        Road road({}, plugs);
        road.bootCharger();
        auto session = road.startSession();
        const std::string id = session->sessionId;
        road.peer.command("energy 2");
        session.reset();
        road.restartCharger();
        ASSERT_TRUE(road.pump([&] { return !road.ocpp->stoppedSessions.empty(); }));
        // Long past any start-up's wait for a transaction the meter still runs.
        road.advance(Sorvik::LEM_ACTION_TIMEOUT + 10);
        ASSERT_EQ(road.ocpp->stoppedSessions.size(), 1u);
        const auto stopped = road.ocpp->stoppedSessions.back();
        EXPECT_EQ(stopped->plug, "Plug1");
        EXPECT_EQ(stopped->sessionId, id);
        EXPECT_EQ(stopped->stopReason, Sessions::STOPREASON_POWER_LOSS);
        road.expectFinalSignedRecord(stopped->midData, id);
        EXPECT_DOUBLE_EQ(stopped->midData->transactionEnergy, 2000);
        EXPECT_EQ(road.peer.count("REQUEST POST /v2/transactions/" + id + "/stop"), 1u);
        EXPECT_FALSE(road.h.logs.has("Stopped MID transaction without session"));
        if (!road.sorvik2) continue;
        EXPECT_NE(road.sorvik2->getMidTransactionInfo()->midTransactionId, id);
        EXPECT_DOUBLE_EQ(road.sorvik2->getMidTransactionInfo()->transactionEnergy, 0);
    }
}

// A meter that answers only after the charger has booted (first not reachable, or answering
// 503 while it boots itself): the boot is not held, the plug is out of service meanwhile, and
// the start-up, tried again, takes the meter into service.
TEST(SorvikWithAmbrel, AMeterThatAnswersOnlyAfterTheBootIsTakenIntoServiceThen) {
    const std::pair<const char*, const char*> notReady[] = {{"refuse", "accept"},
                                                            {"booting", "booted"}};
    for (const auto& [until, from] : notReady) {
        SCOPED_TRACE(until);
        Road road;
        road.peer.command(until);
        road.bootCharger();
        EXPECT_FALSE(road.sorvik->meterAvailable());
        EXPECT_EQ(road.h.cpc->getAdditionalErrorInfo("Plug1").rfind(Sorvik::INIT_FAILED, 0), 0u)
            << road.h.cpc->getAdditionalErrorInfo("Plug1");
        road.advance(Sorvik::CHECK_ERROR_INTERVAL * 3, 1.0);
        road.peer.command(from);
        for (int i = 0; i < 30 && road.ocpp->midInitMessages.size() < 2; ++i)
            road.advance(1.0, 1.0);
        ASSERT_TRUE(road.sorvik->meterAvailable());
        ASSERT_EQ(road.ocpp->midInitMessages.size(), 2u);
        const auto message = nlohmann::json::parse(road.ocpp->midInitMessages.back());
        EXPECT_EQ(message.at("meters").at(0).at("meterSerial"), "LEM-0001");
        const auto cleared = [&] {
            const auto actions = road.h.actionsOf("Plug1");
            return !actions.empty() && actions.back() == domain::PLUG_ACTION::CLEAR_ERROR_ACTION;
        };
        for (int i = 0; i < 10 && !cleared(); ++i) road.advance(1.0, 1.0);
        EXPECT_TRUE(cleared());
        road.h.settle();
        auto session = road.startSession();
        EXPECT_EQ(session->midTransactionId, session->sessionId);
    }
}

// One meter serves both plugs. Plug1 charges; a start on Plug2 is refused before anything of
// Plug1's is touched, and Plug2's stop names its own transaction and leaves Plug1's running.
TEST(SorvikWithAmbrel, TwoPlugsOnOneMeterKeepTheirOwnTransactions) {
    Road road({}, {"Plug1", "Plug2"});
    road.bootCharger();
    auto session = road.startSession();
    const auto info = road.sorvik->getMidTransactionInfo();
    road.peer.command("energy 0.5");
    road.peer.command("power 11000");
    for (int i = 0; i < 10 && info->transactionEnergy == 0; ++i) road.advance(0.5, 0.5);
    ASSERT_DOUBLE_EQ(info->transactionEnergy, 500);

    auto other = road.h.sessionIn("Plug2", Sessions::AUTH_ONGOING, "0B77");
    road.h.cpc->_startTransaction(other);
    ASSERT_TRUE(road.pump([&] { return other->state == Sessions::TRANSACTION_STOPPED; }))
        << other->state;
    EXPECT_EQ(road.h.cpc->getAdditionalErrorInfo("Plug2"),
              Sorvik::TRANSACTION_ALREADY_ONGOING_ERROR);
    EXPECT_EQ(road.peer.bodies("POST", "/v2/transactions").size(), 1u);
    // Plug1's record, session and plug values still carry Plug1's transaction.
    road.peer.command("energy 0.25");
    for (int i = 0; i < 10 && info->transactionEnergy < 750; ++i) road.advance(0.5, 0.5);
    EXPECT_EQ(road.sorvik->getMidTransactionInfo(), info);
    EXPECT_EQ(info->midTransactionId, session->sessionId);
    EXPECT_DOUBLE_EQ(info->transactionEnergy, 750);
    road.advance(1.0, 0.5);
    EXPECT_EQ(session->midData, info);
    EXPECT_DOUBLE_EQ(road.h.cpc->plugs.at("Plug1")->Energy, 750);
    EXPECT_DOUBLE_EQ(road.h.cpc->plugs.at("Plug1")->MeasuredPower, 11000);
    EXPECT_NE(road.sorvik2->getMidTransactionInfo()->midTransactionId, session->sessionId);

    // Plug2's stop of its own (refused) transaction leaves Plug1's running on the meter.
    road.sorvik2->stopMidTransaction(std::nullopt, other->sessionId);
    ASSERT_TRUE(road.pump([&] { return road.sorvik2->stopTask()->done(); }));
    EXPECT_EQ(road.peer.count("REQUEST POST /v2/transactions/" + session->sessionId + "/stop"), 0u);
    EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);

    road.h.cpc->_stopTransaction(session);
    ASSERT_TRUE(road.pump([&] { return session->state == Sessions::TRANSACTION_STOPPED; }))
        << session->state;
    road.expectFinalSignedRecord(session->midData, session->sessionId);
    EXPECT_DOUBLE_EQ(session->midData->transactionEnergy, 750);
}

}  // namespace
}  // namespace lemtest
