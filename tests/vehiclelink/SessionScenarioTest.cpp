// Whole DC sessions on virtual time through the real stack ("Pellinor.so"): the simulated
// vehicle on an in-process connection of the plug's TCP server, the simulated CCS charge
// controller on a simulated power unit, and the charge point controller on the same mail office
// authorizing the plug.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <optional>
#include <string_view>

#include "HostFixture.hpp"
#include "cpc/CpcHarness.hpp"
#include "domain/CPCInterface.hpp"
#include "domain/ChargeEndCauses.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/ReadyToReceivePlugValuesMsg.hpp"
#include "domain/Sessions.hpp"
#include "domain/VehicleIdMsg.hpp"
#include "domain/WebCommandMessages.hpp"
#include "exi/generated/ExiDin.hpp"
#include "exi/generated/ExiIso.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "sim/ev/SimEv.hpp"
#include "sim/plugcontroller/SimCcsChargeController.hpp"
#include "sim/powerunit/SimPowerUnit.hpp"
#include "vehiclelink/VWGroupBiDiSingleton.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"

namespace vehiclelink {
namespace {

using namespace vltest;
using E = ChargeControllerEvent;
using domain::PlugValues;
using sim::SimEvConfig;
using sim::SimEvResponse;

// Repeats of one value folded into one.
template <class T>
std::vector<T> folded(const std::vector<T>& in) {
    std::vector<T> out;
    for (const auto& v : in)
        if (out.empty() || !(out.back() == v)) out.push_back(v);
    return out;
}

struct Scenario : ::testing::Test {
    HostBench bench;
    RecordingQca qca;
    std::unique_ptr<LoopbackPlug> plug = std::make_unique<LoopbackPlug>("Plug1");
    cpctest::LogCapture log{{"Tesmaro-lo", "CPC"}};
    framework::StatisticsSerializer statistics{bench.dir.path() / "statistics.json"};
    cpctest::EventLog cpcEvents;
    std::shared_ptr<cpctest::RecordingOcppController> ocpp = std::make_shared<cpctest::RecordingOcppController>(cpcEvents);
    sim::SimPowerUnit unit{bench.loop, sim::SimPowerUnitOptions{.readyDelay = 0.3, .ratedPower = 50000, .ratedCurrent = 125}};
    std::unique_ptr<sim::SimCcsChargeController> controller;
    std::unique_ptr<cpctest::TestAmbrel> cpc;
    std::vector<domain::VehicleIdMsg> vehicleIds;
    std::vector<std::string> states;
    std::optional<framework::FeatureFlags::ScopedOverride> externalPayment;

    struct ToCharger : sim::BytePipe {
        Scenario* self = nullptr;
        void write(const uint8_t* data, size_t length) override {
            self->controller->host().tcpServer().receiveFromStream({data, length});
        }
    } pipe;
    std::unique_ptr<sim::SimEv> ev;

    Scenario() { pipe.self = this; }

    void build(const std::string& ccs, sim::SimCcsOptions options = {}) {
        pipe.self = this;
        bench.environment.statistics = &statistics;
        bench.set("Dispenser/Plugs/Plug1/CcsImplementation", ccs);
        bench.set("Dispenser/UI/Plugs/Plug1/ButtonPos", 0);
        bench.set("Dispenser/Plugs/Plug1/Enable", true);
        bench.router.registerHandler<domain::VehicleIdMsg>([this](const domain::VehicleIdMsg& m) { vehicleIds.push_back(m); });
        bench.router.registerHandler<domain::PlugStateChangedMessage>(
            [this](const domain::PlugStateChangedMessage& m) { states.push_back(m.newGenericState); });
        controller = std::make_unique<sim::SimCcsChargeController>(bench.environment, bench.config, *plug->plug, qca, unit,
                                                                   std::move(options));
        cpc::HmiControllers displays{std::make_shared<cpctest::RecordingDisplay>(cpcEvents, "HMI-Front")};
        cpc = std::make_unique<cpctest::TestAmbrel>(
            cpcEvents, bench.environment, bench.router, bench.config, displays, ocpp,
            cpc::AmbrelComponents{.terminals = cpc::TerminalSides{{}, {}}, .midMap = cpc::MidMap{},
                                  .basicModules = cpc::BasicModules{}});
        cpc->onAuthorizationSuccessful = [this](const domain::SessionPtr& s) {
            s->bAuthorizedAccess = true;
            cpc->_startTransaction(s);
        };
        bench.loop.advance(0.01);
    }
    void TearDown() override {
        ev.reset();
        cpc.reset();
        controller.reset();
        bench.loop.advance(0.2);
    }
    Tesmaro& host() { return controller->host(); }

    void connect(SimEvConfig config) {
        ev.reset();
        host().tcpServer().attachStream([this](std::span<const std::uint8_t> d) {
            if (ev) ev->onBytes(d.data(), d.size());
        });
        ev = std::make_unique<sim::SimEv>(bench.loop, pipe, std::move(config));
        // The vehicle's switch sets the plug's control pilot, as a vehicle at the plug does.
        ev->onSwitch([this](bool closed) {
            bench.router.send(domain::CpStateMessage{
                .cpState = closed ? domain::CPStates::STATE_C : domain::CPStates::STATE_B, .plugName = "Plug1"});
        });
        ev->start();
    }
    // Virtual time in steps until `pred` holds, at most `limit` seconds.
    template <class Pred>
    bool runUntil(Pred pred, double limit = 60) {
        for (double t = 0; t < limit; t += 0.01) {
            if (pred()) return true;
            bench.loop.advance(0.01);
        }
        return pred();
    }
    bool finished() {
        const bool done = runUntil([&] { return ev->done(); });
        bench.loop.advance(0.1);
        return done;
    }
    void authorize() {
        auto session = cpc->getSessions({.plug = "Plug1", .sessionState = domain::Sessions::AUTHORIZATION_STATES});
        ASSERT_NE(session, nullptr) << "the charge point controller has no session waiting on the plug";
        cpc->_authorizationSuccessful(session);
    }
    // The plug's transaction runs (as the charge point controller starts it): the controller
    // alone, no charge point controller.
    void authorizePlug() {
        bench.router.send(domain::PlugAction{.plug = "Plug1", .action = domain::PLUG_ACTION::AUTHENTICATED_ACTION});
    }
    std::size_t transactionStarts() const { return cpcEvents.starting("ocpp.transactionStart").size(); }
    std::size_t transactionStops() const { return cpcEvents.starting("ocpp.transactionStop").size(); }
    // The output is commanded to deliver current while no transaction runs on the plug (what
    // still flows while the unit's current falls off after a stop is the transaction's).
    bool chargingOutsideTransaction() {
        return unit.outputEnable && std::fabs(unit.fComCurrent) > 0.5 &&
               !cpc->getSessions({.plug = "Plug1", .sessionState = domain::Sessions::TRANSACTION_RUNNING_STATES});
    }
    // The vehicle's road so far, for failure messages.
    std::string road() const {
        std::string out = "outcome " + std::to_string(static_cast<int>(ev->result().outcome)) + " at " + ev->result().step + ":";
        const auto& d = ev->result().details;
        for (std::size_t i = d.size() > 30 ? d.size() - 30 : 0; i < d.size(); ++i)
            out += " " + std::to_string(d[i].id) + "/" + std::to_string(d[i].code) + "/" + std::to_string(d[i].processing);
        const auto lines = log.lines();
        for (std::size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); ++i) out += "\n" + lines[i];
        return out;
    }
    std::vector<SimEvResponse> responses(uint16_t id) const {
        std::vector<SimEvResponse> out;
        for (const auto& r : ev->result().details)
            if (r.id == id) out.push_back(r);
        return out;
    }
    std::vector<uint16_t> responseIds() const {
        std::vector<uint16_t> ids;
        for (const auto& [id, code] : ev->result().responses) ids.push_back(id);
        return folded(ids);
    }
    std::vector<E> events() const { return controller->events(); }
    int count(E event) const { return controller->eventCount(event); }

    // The vehicle stands at authorization until the charge point controller authorizes.
    void authorizeAfterWaiting(uint16_t authorizationRes) {
        ASSERT_TRUE(runUntil([&] { return responses(authorizationRes).size() >= 3; }, 10));
        for (const auto& r : responses(authorizationRes)) EXPECT_NE(r.processing, 0) << "Ongoing while unauthorized";
        ASSERT_EQ(controller->getGenericState(), PlugValues::S_CONTRACT_AUTH);
        EXPECT_FALSE(host().stCC.contractAuthDone);
        authorize();
    }

    // What every complete DC session shows, DIN or ISO alike.
    template <typename Ids>
    // A paused session waits at session stop, its transaction running.
    void expectCompleteSession(const Ids& ids, bool fastLink, bool paused = false) {
        // Charge parameter discovery: Ongoing until the schedules, then Finished with them.
        const auto parameters = responses(ids.parameters);
        ASSERT_GE(parameters.size(), 2u);
        EXPECT_EQ(parameters.front().processing, 1);
        EXPECT_EQ(parameters.front().tuples, 0);
        EXPECT_EQ(parameters.back().processing, 0);
        EXPECT_EQ(parameters.back().tuples, 1);
        EXPECT_DOUBLE_EQ(parameters.back().maxPower, 50000);
        EXPECT_DOUBLE_EQ(parameters.back().maxCurrent, 125);
        EXPECT_DOUBLE_EQ(parameters.back().maxVoltage, 450);
        // Cable check: Ongoing during the insulation test (0.3 s to ready, the ramp, 1 s held).
        const auto cable = responses(ids.cableCheck);
        ASSERT_GE(cable.size(), 3u);
        EXPECT_EQ(cable.back().processing, 0);
        for (std::size_t i = 0; i + 1 < cable.size(); ++i) EXPECT_EQ(cable[i].processing, 1);
        EXPECT_GE(cable.back().at - cable.front().at, 1.0);
        // Pre-charge follows the unit's voltage from the test voltage (450 V) to the target.
        const auto pre = responses(ids.preCharge);
        ASSERT_GE(pre.size(), 2u);
        EXPECT_GT(std::fabs(pre.front().presentVoltage - 400), 20);
        for (std::size_t i = 1; i < pre.size(); ++i)
            EXPECT_LE(std::fabs(pre[i].presentVoltage - 400), std::fabs(pre[i - 1].presentVoltage - 400) + 1.0);
        EXPECT_NEAR(pre.back().presentVoltage, 400, 20);
        // Current demand: every response held 0.05 s on a fast link, none on a slow one.
        const auto demand = responses(ids.currentDemand);
        ASSERT_EQ(demand.size(), static_cast<std::size_t>(ev->result().currentDemandCycles));
        for (const auto& r : demand) {
            EXPECT_NEAR(r.at - r.sentAt, fastLink ? Tesmaro::CURRENT_DEMAND_RESONSE_DELAY : 0.0, 1e-6);
            EXPECT_DOUBLE_EQ(r.maxCurrent, 125);
            EXPECT_DOUBLE_EQ(r.maxPower, 50000);
            EXPECT_NEAR(r.presentVoltage, 400, 25);
        }
        EXPECT_GT(demand.back().presentCurrent, 10.0) << "the unit delivers what the vehicle asks";
        // Power delivery stop is held.
        const auto delivery = responses(ids.powerDelivery);
        ASSERT_EQ(delivery.size(), 2u);
        EXPECT_NEAR(delivery[0].at - delivery[0].sentAt, 0.0, 1e-6);
        EXPECT_NEAR(delivery[1].at - delivery[1].sentAt, Tesmaro::CURRENT_DEMAND_RESONSE_DELAY, 1e-6);
        // Welding detection reports the falling voltage.
        const auto welding = responses(ids.welding);
        ASSERT_EQ(welding.size(), 2u);
        EXPECT_LT(welding.back().presentVoltage, 400);

        EXPECT_EQ(events(), (std::vector<E>{E::E_SUPPORTET_APP_REQ, E::E_SESSION_SETUP, E::E_CONTRACT_AUTH,
                                            E::E_CHARGE_PARAMETER_DISCOVERY, E::E_CABLE_CHECK, E::E_PRE_CHARGE,
                                            E::E_POWER_DELIVERY_START, E::E_CURRENT_DEMAND, E::E_POWER_DELIVERY_STOP,
                                            E::E_WELDING_DETECTION}));
        EXPECT_EQ(count(E::E_CURRENT_DEMAND), ev->result().currentDemandCycles);
        std::vector<std::string> road{PlugValues::S_CONTRACT_AUTH,  PlugValues::S_CABLE_CHECK,
                                      PlugValues::S_PRECHARGE,      PlugValues::S_CURRENT_DEMAND,
                                      PlugValues::S_SESSION_STOP,   PlugValues::S_WELDING_DETECTION,
                                      PlugValues::S_CHARGING_END,   PlugValues::S_AWAITING_UNLOCK};
        if (paused) road.resize(6), road.push_back(PlugValues::S_SESSION_STOP);
        EXPECT_EQ(folded(states), road);
        // The records and the session's end.
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << ev->result().step;
        EXPECT_NE(ev->result().sessionId, 0u);
        EXPECT_EQ(host().stPEV.pevSessionId, ev->result().sessionId);
        EXPECT_EQ(host().stPEV.pevID, "007DFA010203");
        EXPECT_DOUBLE_EQ(host().stPEV.pevMaxVoltageLimit, 450);
        EXPECT_TRUE(host().sessionStopped);
        ASSERT_EQ(vehicleIds.size(), 1u);
        EXPECT_EQ(vehicleIds[0].id, "007DFA010203");
        EXPECT_EQ(vehicleIds[0].plug, "Plug1");
    }
};

struct DinIds {
    uint16_t parameters = Exi_DIN_ChargeParameterDiscoveryRes_ElementId, cableCheck = Exi_DIN_CableCheckRes_ElementId,
             preCharge = Exi_DIN_PreChargeRes_ElementId, currentDemand = Exi_DIN_CurrentDemandRes_ElementId,
             powerDelivery = Exi_DIN_PowerDeliveryRes_ElementId, welding = Exi_DIN_WeldingDetectionRes_ElementId;
};
struct IsoIds {
    uint16_t parameters = Exi_ISO_ChargeParameterDiscoveryRes_ElementId, cableCheck = Exi_ISO_CableCheckRes_ElementId,
             preCharge = Exi_ISO_PreChargeRes_ElementId, currentDemand = Exi_ISO_CurrentDemandRes_ElementId,
             powerDelivery = Exi_ISO_PowerDeliveryRes_ElementId, welding = Exi_ISO_WeldingDetectionRes_ElementId;
};

TEST_F(Scenario, ADinSessionFromSetupToProtocolEnd) {
    build("DIN70121");
    controller->plugIn();
    connect({.protocol = SimEvConfig::Protocol::Din, .currentDemandCycles = 20, .thinkTime = 0.01});
    authorizeAfterWaiting(Exi_DIN_ContractAuthenticationRes_ElementId);
    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(responseIds(),
              (std::vector<uint16_t>{Exi_SAP_supportedAppProtocolRes_ElementId, Exi_DIN_SessionSetupRes_ElementId,
                                     Exi_DIN_ServiceDiscoveryRes_ElementId, Exi_DIN_ServicePaymentSelectionRes_ElementId,
                                     Exi_DIN_ContractAuthenticationRes_ElementId,
                                     Exi_DIN_ChargeParameterDiscoveryRes_ElementId, Exi_DIN_CableCheckRes_ElementId,
                                     Exi_DIN_PreChargeRes_ElementId, Exi_DIN_PowerDeliveryRes_ElementId,
                                     Exi_DIN_CurrentDemandRes_ElementId, Exi_DIN_PowerDeliveryRes_ElementId,
                                     Exi_DIN_WeldingDetectionRes_ElementId, Exi_DIN_SessionStopRes_ElementId}));
    expectCompleteSession(DinIds{}, true);
    EXPECT_EQ(host().stPEV.pevSelectedPaymentOption, "ExternalPayment");
    EXPECT_EQ(controller->plugValues().negotiatedCommunicationProtocol, ProtocolNamespace::DIN_MSG_DEF);
    EXPECT_EQ(cpcEvents.starting("ocpp.transactionStart").size(), 1u);
    EXPECT_EQ(cpcEvents.starting("ocpp.transactionStop").size(), 1u) << "the charging end closed the transaction";
    // The vehicle leaves: the records start over, the plug is ready again.
    controller->plugOut();
    EXPECT_FALSE(host().stCC.contractAuthDone);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_READY);
}

TEST_F(Scenario, AnIsoSessionWithExternalIdentificationOnASlowLinkPausesAndIsResumed) {
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    build("ISO15118_Ed1");
    controller->plugIn();
    connect({.protocol = SimEvConfig::Protocol::Iso, .currentDemandCycles = 10, .thinkTime = 0.1, .pause = true});
    authorizeAfterWaiting(Exi_ISO_AuthorizationRes_ElementId);
    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(responseIds(),
              (std::vector<uint16_t>{Exi_SAP_supportedAppProtocolRes_ElementId, Exi_ISO_SessionSetupRes_ElementId,
                                     Exi_ISO_ServiceDiscoveryRes_ElementId, Exi_ISO_PaymentServiceSelectionRes_ElementId,
                                     Exi_ISO_AuthorizationRes_ElementId, Exi_ISO_ChargeParameterDiscoveryRes_ElementId,
                                     Exi_ISO_CableCheckRes_ElementId, Exi_ISO_PreChargeRes_ElementId,
                                     Exi_ISO_PowerDeliveryRes_ElementId, Exi_ISO_CurrentDemandRes_ElementId,
                                     Exi_ISO_PowerDeliveryRes_ElementId, Exi_ISO_WeldingDetectionRes_ElementId,
                                     Exi_ISO_SessionStopRes_ElementId}));
    expectCompleteSession(IsoIds{}, false, true);
    EXPECT_TRUE(log.has("SessionSto;ChargingSession: Pause"));
    EXPECT_EQ(host().stPEV.pevSelectedPaymentOption, "ExternalPayment");

    // Paused: the transaction and the plug's authorization hold (SuspendedEV), no current.
    host().tcpServer().detachStream();
    const auto current = [&] { return unit.fComCurrent > 0.5 || unit.outputEnable; };
    int pausedCurrent = 0;
    runUntil([&] { pausedCurrent += current() ? 1 : 0; return false; }, 30);
    EXPECT_EQ(pausedCurrent, 0);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_SESSION_STOP);
    EXPECT_EQ(controller->plugValues().ChargeEndCause, domain::ChargeEndCauses::END_EV_SESSION_STOP);
    EXPECT_EQ(transactionStarts(), 1u);
    EXPECT_EQ(transactionStops(), 0u);
    const auto session = cpc->getSessions({.plug = "Plug1", .sessionState = domain::Sessions::TRANSACTION_RUNNING_STATES});
    ASSERT_NE(session, nullptr);
    const double beforePause = controller->plugValues().Energy;
    EXPECT_GT(beforePause, 0.0);

    // The vehicle comes back with its old SessionID, without a new SLAC: the session joins the
    // paused one and charges on in its transaction, with no new identification, after its own
    // cable check; stopSession reaches the stack again.
    const std::uint64_t old = ev->result().sessionId;
    states.clear();
    connect({.protocol = SimEvConfig::Protocol::Iso, .currentDemandCycles = 1000, .thinkTime = 0.1,
             .resumeSessionId = old});
    ASSERT_TRUE(runUntil([&] { return responses(Exi_ISO_CurrentDemandRes_ElementId).size() >= 20; }, 30))
        << ev->result().step;
    for (const auto& r : responses(Exi_ISO_AuthorizationRes_ElementId)) EXPECT_EQ(r.processing, 0) << "no new identification";
    EXPECT_FALSE(responses(Exi_ISO_CableCheckRes_ElementId).empty()) << "its own cable check";
    EXPECT_EQ(folded(states), (std::vector<std::string>{PlugValues::S_CABLE_CHECK, PlugValues::S_PRECHARGE,
                                                        PlugValues::S_CURRENT_DEMAND}));
    EXPECT_EQ(host().stPEV.pevSessionId, old);
    EXPECT_FALSE(host().sessionStopped);
    EXPECT_EQ(transactionStarts(), 1u);
    EXPECT_EQ(transactionStops(), 0u);
    log.clear();
    host().stopSession();
    EXPECT_TRUE(log.has("stopSessio;Session with ID:" + std::to_string(old) + " was stopped by chargeController"));
    EXPECT_TRUE(host().sessionStopped);
    bench.loop.advance(1.0);
    // The one transaction's stop holds the energy of both parts.
    EXPECT_EQ(transactionStops(), 1u);
    ASSERT_TRUE(session->transactionStop.energy && session->transactionStart.energy);
    EXPECT_GT(controller->plugValues().Energy, beforePause);
}

// The dev charger's road: the control pilot set by CpStateMessage, the vehicle stopping a
// session that would charge on, and the plug's values published with the energy delivered.
TEST_F(Scenario, TheSimulatedPilotPlugsInTheVehicleStopsAndTheValuesCountTheEnergy) {
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    build("ISO15118_Ed1");
    std::vector<domain::PlugValues> published;
    bench.router.registerHandler<domain::PlugValuesMessage>([&](const domain::PlugValuesMessage& m) {
        if (const auto it = m.plugValues.find("Plug1"); it != m.plugValues.end() && it->second) published.push_back(*it->second);
    });
    bench.router.send(domain::ReadyToReceivePlugValuesMsg{});
    bench.router.send(domain::CpStateMessage{.cpState = domain::CPStates::STATE_B, .plugName = "Plug2"});
    bench.loop.advance(0.1);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_READY) << "another plug's pilot";
    bench.router.send(domain::CpStateMessage{.cpState = domain::CPStates::STATE_B, .plugName = "Plug1"});
    bench.loop.advance(0.1);
    ASSERT_EQ(controller->getGenericState(), PlugValues::S_CONTRACT_AUTH);
    EXPECT_EQ(controller->cpState(), CPStates::STATE_B);

    connect({.protocol = SimEvConfig::Protocol::Iso, .currentDemandCycles = 1000000, .thinkTime = 0.05,
             .historyLimit = 64});
    authorizeAfterWaiting(Exi_ISO_AuthorizationRes_ElementId);
    ASSERT_TRUE(runUntil([&] { return ev->result().currentDemandCycles >= 100; }, 60)) << road();
    const std::size_t before = published.size();
    ev->stopCharging();
    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << ev->result().step;
    EXPECT_LE(ev->result().currentDemandCycles, 101);
    EXPECT_LE(ev->result().details.size(), 64u) << "the history is bounded";
    EXPECT_EQ(ev->result().details.back().id, Exi_ISO_SessionStopRes_ElementId);
    EXPECT_EQ(folded(states).back(), PlugValues::S_AWAITING_UNLOCK);
    EXPECT_EQ(controller->plugValues().ChargeEndCause,
              domain::ChargeEndCauses::END_EV_SESSION_STOP);

    // Published every second; the energy and the plug's total grow while the unit delivers.
    ASSERT_GE(before, 5u);
    const auto charging = std::find_if(published.begin(), published.end(),
                                       [](const PlugValues& v) { return v.MeasuredPower > 1000; });
    ASSERT_NE(charging, published.end());
    const double energy = published.back().Energy;
    EXPECT_GT(energy, 0.0);
    EXPECT_DOUBLE_EQ(published.back().statistics.at(domain::PlugStatistics::ENERGY_TOTAL), energy);
    EXPECT_LT(energy, 50000.0 * 60 / 3600) << "at most the unit's power over the minute";

    bench.router.send(domain::CpStateMessage{.cpState = domain::CPStates::STATE_A, .plugName = "Plug1"});
    bench.loop.advance(0.1);
    EXPECT_EQ(controller->cpState(), CPStates::STATE_A);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_READY);
    // The vehicle has left: the ready plug shows no session energy.
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().Energy, 0.0);
    EXPECT_EQ(controller->plugValues().Energy, 0.0);
}

// The plug's energy register continues in the next controller on its file: every total that
// went out was kept first. No file or a damaged one starts the register at 0.
TEST_F(Scenario, ThePlugsEnergyTotalContinuesInTheNextControllerOnItsFile) {
    const auto file = bench.dir.path() / "sim" / "Plug1.energy";
    const auto total = [this] { return controller->plugValues().statistics.at(domain::PlugStatistics::ENERGY_TOTAL); };
    const auto kept = [&] {
        double value = -1.0;
        std::ifstream(file) >> value;
        return value;
    };
    const auto vehicleFile = bench.dir.path() / "sim" / "Plug1.vehicle";
    build("DIN70121", {.energyFile = file, .vehicleFile = vehicleFile});
    EXPECT_EQ(total(), 0.0) << "no file yet";
    std::vector<double> published;
    bench.router.registerHandler<domain::PlugValuesMessage>([&](const domain::PlugValuesMessage& m) {
        if (const auto it = m.plugValues.find("Plug1"); it != m.plugValues.end() && it->second)
            published.push_back(it->second->statistics.at(domain::PlugStatistics::ENERGY_TOTAL));
    });
    bench.router.send(domain::ReadyToReceivePlugValuesMsg{});
    controller->plugIn();
    connect({.protocol = SimEvConfig::Protocol::Din, .currentDemandCycles = 1000000, .thinkTime = 0.05});
    authorizeAfterWaiting(Exi_DIN_ContractAuthenticationRes_ElementId);
    ASSERT_TRUE(runUntil([&] { return !published.empty() && published.back() > 1.0; }, 60)) << road();
    const double last = published.back();
    EXPECT_EQ(kept(), last) << "written before it went out";

    // The control process restarts in the middle of the session: the vehicle is still plugged
    // in, and the plug waits for its authorization again.
    ev.reset();
    controller.reset();
    controller = std::make_unique<sim::SimCcsChargeController>(
        bench.environment, bench.config, *plug->plug, qca, unit,
        sim::SimCcsOptions{.energyFile = file, .vehicleFile = vehicleFile});
    EXPECT_EQ(total(), last);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_CONTRACT_AUTH);
    EXPECT_EQ(controller->cpState(), CPStates::STATE_B);
    bench.loop.advance(1.5);
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back(), last) << "the register goes on from where it went out";
    // Once it has left, the next start finds no vehicle.
    controller->plugOut();
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_READY);
    controller.reset();
    controller = std::make_unique<sim::SimCcsChargeController>(
        bench.environment, bench.config, *plug->plug, qca, unit,
        sim::SimCcsOptions{.energyFile = file, .vehicleFile = vehicleFile});
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_READY);
    EXPECT_EQ(controller->cpState(), CPStates::STATE_A);

    controller.reset();
    std::ofstream(file) << "\x01 not a total\n";
    controller = std::make_unique<sim::SimCcsChargeController>(bench.environment, bench.config, *plug->plug, qca, unit,
                                                               sim::SimCcsOptions{.energyFile = file});
    EXPECT_EQ(total(), 0.0) << "a damaged file";
}

TEST_F(Scenario, AStateChangeGoesOutAfterTheValuesUpToIt) {
    // No periodic values: only those sent with a state change can carry the energy up to it.
    build("DIN70121", {.publishInterval = 0});
    const auto total = [this] { return controller->plugValues().statistics.at(domain::PlugStatistics::ENERGY_TOTAL); };
    std::optional<double> published;
    std::vector<std::string> stale;  // states announced while the values out there were older
    bench.router.registerHandler<domain::PlugValuesMessage>([&](const domain::PlugValuesMessage& m) {
        if (const auto it = m.plugValues.find("Plug1"); it != m.plugValues.end() && it->second)
            published = it->second->statistics.at(domain::PlugStatistics::ENERGY_TOTAL);
    });
    bench.router.registerHandler<domain::PlugStateChangedMessage>([&](const domain::PlugStateChangedMessage& m) {
        if (m.plug == "Plug1" && published != total()) stale.push_back(m.newGenericState);
    });
    bench.router.send(domain::ReadyToReceivePlugValuesMsg{});
    controller->plugIn();
    connect({.protocol = SimEvConfig::Protocol::Din, .currentDemandCycles = 1000000, .thinkTime = 0.05});
    authorizeAfterWaiting(Exi_DIN_ContractAuthenticationRes_ElementId);
    ASSERT_TRUE(runUntil([&] { return responses(Exi_DIN_CurrentDemandRes_ElementId).size() >= 40; }, 60)) << road();
    host().tcpServer().detachStream();
    bench.loop.advance(0.5);
    EXPECT_GT(total(), 1.0) << "energy flowed";
    EXPECT_EQ(published, total()) << "the charging end carried the whole session";
    EXPECT_TRUE(stale.empty()) << ::testing::PrintToString(stale);
}

TEST_F(Scenario, ALostConnectionStopsTheSessionAndTheNextVehicleStartsUnauthorized) {
    build("DIN70121");
    controller->plugIn();
    connect({.protocol = SimEvConfig::Protocol::Din, .currentDemandCycles = 1000, .thinkTime = 0.01});
    authorizeAfterWaiting(Exi_DIN_ContractAuthenticationRes_ElementId);
    ASSERT_TRUE(runUntil([&] { return responses(Exi_DIN_CurrentDemandRes_ElementId).size() >= 5; }, 30)) << road();
    const std::uint64_t first = host().stPEV.pevSessionId;
    // The connection drops in the middle of the loop.
    host().tcpServer().detachStream();
    EXPECT_TRUE(log.has("stopSessio;Session with ID:" + std::to_string(first) + " was stopped by chargeController"));
    EXPECT_TRUE(host().sessionStopped);
    states.clear();
    bench.loop.advance(0.5);
    EXPECT_EQ(states, (std::vector<std::string>{PlugValues::S_CHARGING_END, PlugValues::S_AWAITING_UNLOCK}))
        << "the protocol ended, the transaction with it";
    EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0);

    // The vehicle leaves; the next one must be authorized afresh.
    controller->plugOut();
    bench.loop.advance(0.5);
    controller->plugIn();
    bench.loop.advance(0.1);
    connect({.protocol = SimEvConfig::Protocol::Din, .currentDemandCycles = 3, .thinkTime = 0.01});
    authorizeAfterWaiting(Exi_DIN_ContractAuthenticationRes_ElementId);
    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished);
    EXPECT_NE(ev->result().sessionId, first);
}

// A vehicle that loses its connection without the charger seeing it close connects again in the
// current-demand loop: the old session is stopped first, and the new connection's session runs
// from the handshake to its end.
TEST_F(Scenario, AVehicleThatReconnectsInTheChargeLoopFinishesItsNewSession) {
    struct Case {
        const char* name;
        const char* ccs;
        SimEvConfig::Protocol protocol;
        uint16_t authorization, currentDemand, sessionStop;
    };
    const Case cases[] = {
        {"DIN", "DIN70121", SimEvConfig::Protocol::Din, Exi_DIN_ContractAuthenticationRes_ElementId,
         Exi_DIN_CurrentDemandRes_ElementId, Exi_DIN_SessionStopRes_ElementId},
        {"ISO", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, Exi_ISO_AuthorizationRes_ElementId,
         Exi_ISO_CurrentDemandRes_ElementId, Exi_ISO_SessionStopRes_ElementId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ev.reset();
        controller.reset();
        cpc.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        states.clear();
        log.clear();
        externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
        build(c.ccs);
        controller->plugIn();
        connect({.protocol = c.protocol, .currentDemandCycles = 1000, .thinkTime = 0.01});
        authorizeAfterWaiting(c.authorization);
        ASSERT_TRUE(runUntil([&] { return responses(c.currentDemand).size() >= 5; }, 30)) << road();
        const std::uint64_t first = host().stPEV.pevSessionId;

        connect({.protocol = c.protocol, .currentDemandCycles = 3, .thinkTime = 0.01});
        EXPECT_TRUE(log.has("stopSessio;Session with ID:" + std::to_string(first) + " was stopped by chargeController"));
        authorizeAfterWaiting(c.authorization);
        ASSERT_TRUE(finished()) << road();
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
        EXPECT_EQ(ev->result().currentDemandCycles, 3);
        EXPECT_EQ(ev->result().details.back().id, c.sessionStop);
        EXPECT_FALSE(log.has("Sequence error")) << road();
        EXPECT_NE(ev->result().sessionId, first);
    }
}

// What a protocol's charger-side stop looks like to the test.
struct StopProtocol {
    const char* ccs;
    SimEvConfig::Protocol protocol;
    uint16_t authorization, currentDemand, powerDelivery, welding, sessionStop;
};
const StopProtocol ISO_STOP{"ISO15118_Ed1",
                            SimEvConfig::Protocol::Iso,
                            Exi_ISO_AuthorizationRes_ElementId,
                            Exi_ISO_CurrentDemandRes_ElementId,
                            Exi_ISO_PowerDeliveryRes_ElementId,
                            Exi_ISO_WeldingDetectionRes_ElementId,
                            Exi_ISO_SessionStopRes_ElementId};
const StopProtocol DIN_STOP{"DIN70121",
                            SimEvConfig::Protocol::Din,
                            Exi_DIN_ContractAuthenticationRes_ElementId,
                            Exi_DIN_CurrentDemandRes_ElementId,
                            Exi_DIN_PowerDeliveryRes_ElementId,
                            Exi_DIN_WeldingDetectionRes_ElementId,
                            Exi_DIN_SessionStopRes_ElementId};

struct ChargerStop : Scenario {
    double total() {
        return controller->plugValues().statistics.at(domain::PlugStatistics::ENERGY_TOTAL);
    }
    // The plug, its vehicle charging in the current demand loop with power flowing.
    void chargeInTheLoop(const StopProtocol& p,
                         SimEvConfig::Fault fault = SimEvConfig::Fault::None) {
        externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
        build(p.ccs);
        controller->plugIn();
        connect({.protocol = p.protocol,
                 .currentDemandCycles = 1000000,
                 .thinkTime = 0.05,
                 .fault = fault});
        authorizeAfterWaiting(p.authorization);
        ASSERT_TRUE(runUntil(
            [&] { return responses(p.currentDemand).size() >= 30 && unit.fMessuredCurrent > 10; },
            60))
            << road();
        ASSERT_EQ(controller->getGenericState(), PlugValues::S_CURRENT_DEMAND);
        states.clear();
    }
    // The responses from the first that asked the vehicle to stop on.
    std::vector<SimEvResponse> fromTheStopRequest() const {
        const auto& d = ev->result().details;
        const auto first = std::find_if(
            d.begin(), d.end(), [](const SimEvResponse& r) { return sim::evseAsksToStop(r); });
        return {first, d.end()};
    }
    domain::SessionPtr session() { return cpc->getSessions({.plug = "Plug1"}); }
    // Wh the unit delivers at most while its current falls off after a stop (half a second at its
    // power).
    static constexpr double FALL_OFF_ENERGY = 50000 * 0.5 / 3600;
    std::optional<double> chargingEndAt;  // virtual time of the first charging end
};

struct ChargerStopCase {
    const char* name;
    const StopProtocol& protocol;
    std::function<void(ChargerStop&)> stop;
    // The plug's end cause: a stop action's is the stop button's.
    std::string_view endCause;
};
void PrintTo(const ChargerStopCase& c, std::ostream* out) {
    *out << c.name;
}

struct ChargerStopBy : ChargerStop, ::testing::WithParamInterface<ChargerStopCase> {};

// A stop from the charger's side in the current demand loop: the power stops at once, the
// vehicle is asked to stop (StopCharging in ISO 15118-2, EVSE_Shutdown in DIN 70121) and ends
// its session: power delivery stop, welding detection, session stop. The transaction stops,
// once, with the energy at the session's end: what flowed until the current had fallen off.
TEST_P(ChargerStopBy, EndsTheVehiclesSessionAsTheStandardsHaveIt) {
    const auto& c = GetParam();
    const StopProtocol& p = c.protocol;
    ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(p));
    c.stop(*this);
    bench.loop.advance(0.01);
    ASSERT_EQ(controller->getGenericState(), PlugValues::S_SESSION_STOP);
    EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0) << "the power stops at once";
    const double atStop = total();
    const std::size_t demandBefore = responses(p.currentDemand).size();

    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
    // The first response after the stop asks, in the protocol's terms; the vehicle follows.
    const auto asked = fromTheStopRequest();
    ASSERT_FALSE(asked.empty()) << road();
    EXPECT_EQ(asked.front().id, p.currentDemand);
    if (p.protocol == SimEvConfig::Protocol::Iso) {
        EXPECT_EQ(asked.front().notification, Exi_ISO_EVSENotificationType_StopCharging);
        EXPECT_EQ(asked.front().statusCode, Exi_ISO_DC_EVSEStatusCodeType_EVSE_Ready);
    } else {
        EXPECT_EQ(asked.front().statusCode, Exi_DIN_DC_EVSEStatusCodeType_EVSE_Shutdown);
        EXPECT_EQ(asked.front().notification, Exi_DIN_EVSENotificationType_None);
    }
    EXPECT_LE(responses(p.currentDemand).size(), demandBefore + 2) << road();
    std::vector<uint16_t> after;
    for (const auto& r : asked) after.push_back(r.id);
    EXPECT_EQ(folded(after),
              (std::vector<uint16_t>{p.currentDemand, p.powerDelivery, p.welding, p.sessionStop}));
    EXPECT_EQ(folded(states), (std::vector<std::string>{
                                  PlugValues::S_SESSION_STOP, PlugValues::S_WELDING_DETECTION,
                                  PlugValues::S_CHARGING_END, PlugValues::S_AWAITING_UNLOCK}));
    EXPECT_FALSE(log.has("was stopped by chargeController"))
        << "the vehicle ended its session itself";
    EXPECT_EQ(controller->plugValues().ChargeEndCause, c.endCause);

    // The power is off; the transaction stopped once, with the register at the session's end.
    EXPECT_FALSE(unit.outputEnable);
    EXPECT_EQ(transactionStops(), 1u);
    ASSERT_NE(session(), nullptr);
    ASSERT_TRUE(session()->transactionStop.energy.has_value());
    const double stopped = *session()->transactionStop.energy;
    EXPECT_GE(stopped, atStop);
    EXPECT_LT(stopped - atStop, FALL_OFF_ENERGY);
    EXPECT_GT(atStop - session()->transactionStart.energy.value_or(atStop), 1.0) << "energy flowed";
    bench.loop.advance(1.0);
    EXPECT_LT(std::fabs(unit.fMessuredCurrent), 0.5);
    EXPECT_DOUBLE_EQ(total(), stopped) << "nothing counted after the session's end";
    EXPECT_EQ(transactionStops(), 1u);
}

const auto stopAction = [](const std::string& a) {
    return [a](ChargerStop& t) { t.cpc->actionOnPlug(a, std::string("Plug1")); };
};
const auto stopEvent = [](ChargerStop& t) {
    t.controller->sendEvent(PlugValues::E_STOP_CHARGING_NOW);
};

INSTANTIATE_TEST_SUITE_P(
    ChargerSide, ChargerStopBy,
    ::testing::Values(
        ChargerStopCase{"IsoStopAction", ISO_STOP, stopAction(domain::PLUG_ACTION::STOP_ACTION),
                        domain::ChargeEndCauses::END_CHARGE_STOP_BUTTON},
        ChargerStopCase{"IsoEveryTransactionStopped", ISO_STOP,
                        [](ChargerStop& t) { t.cpc->stopAllTransactions(); },
                        domain::ChargeEndCauses::END_CHARGE_STOP_BUTTON},
        ChargerStopCase{"IsoUnlock", ISO_STOP, stopAction(domain::PLUG_ACTION::UNLOCK_ACTION),
                        domain::ChargeEndCauses::NO_END_CAUSE},
        ChargerStopCase{"IsoShutdownEvent", ISO_STOP, stopEvent,
                        domain::ChargeEndCauses::NO_END_CAUSE},
        ChargerStopCase{"DinStopAction", DIN_STOP, stopAction(domain::PLUG_ACTION::STOP_ACTION),
                        domain::ChargeEndCauses::END_CHARGE_STOP_BUTTON},
        ChargerStopCase{"DinShutdownEvent", DIN_STOP, stopEvent,
                        domain::ChargeEndCauses::NO_END_CAUSE}),
    [](const ::testing::TestParamInfo<ChargerStopCase>& info) {
        return std::string(info.param.name);
    });

// How a vehicle's first session on its plug-in ends before it starts another.
struct NextSessionCase {
    enum class End { StopAction, Unlock, Pause, Dropped, Reconnect };
    const char* name;
    const StopProtocol& protocol;
    End end;
};
void PrintTo(const NextSessionCase& c, std::ostream* out) {
    *out << c.name;
}

struct NextSession : ChargerStop, ::testing::WithParamInterface<NextSessionCase> {
    int outsideTransaction = 0;  // virtual-time steps with current commanded and no transaction
    template <class Pred>
    bool runWatching(Pred pred, double limit) {
        return runUntil(
            [&] {
                if (chargingOutsideTransaction()) ++outsideTransaction;
                return pred();
            },
            limit);
    }
};

// A vehicle that starts another session on the plug-in it never left (after a stop from the
// charger, an unlock, a pause, a dropped connection, a reconnect over the running one) gets no
// energy until the charge point controller authorizes it: it waits at its authorization with the
// output off. Then it charges in a transaction of its own, whose stop holds its energy; at no
// moment does current flow outside a transaction.
TEST_P(NextSession, GetsNoEnergyUntilItIsAuthorized) {
    using End = NextSessionCase::End;
    const auto& c = GetParam();
    const StopProtocol& p = c.protocol;
    ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(p));
    const std::uint64_t first = host().stPEV.pevSessionId;
    switch (c.end) {
        case End::StopAction: cpc->actionOnPlug(domain::PLUG_ACTION::STOP_ACTION, std::string("Plug1")); break;
        case End::Unlock: cpc->actionOnPlug(domain::PLUG_ACTION::UNLOCK_ACTION, std::string("Plug1")); break;
        case End::Pause: ev->pauseCharging(); break;
        case End::Dropped: host().tcpServer().detachStream(); break;
        case End::Reconnect: break;
    }
    if (c.end == End::StopAction || c.end == End::Unlock || c.end == End::Pause) {
        ASSERT_TRUE(runWatching([&] { return ev->done(); }, 60)) << road();
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
    }
    runWatching([] { return false; }, 0.5);
    if (c.end != End::Reconnect && c.end != End::Pause) {
        EXPECT_EQ(transactionStops(), 1u) << "the first session's end stopped its transaction";
    }
    if (c.end == End::Unlock) {
        EXPECT_FALSE(controller->plugValues().bIsLocked);
    }

    // After a pause: a session with another SessionID is a new one.
    connect({.protocol = p.protocol, .currentDemandCycles = 1000000, .thinkTime = 0.05,
             .resumeSessionId = c.end == End::Pause ? first ^ 1 : 0});
    ASSERT_TRUE(runWatching([&] { return responses(p.authorization).size() >= 5; }, 20)) << road();
    for (const auto& r : responses(p.authorization)) EXPECT_NE(r.processing, 0) << "Finished unauthorized";
    EXPECT_TRUE(responses(p.currentDemand).empty()) << road();
    EXPECT_FALSE(unit.outputEnable);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_CONTRACT_AUTH);
    EXPECT_EQ(transactionStarts(), 1u);
    EXPECT_EQ(transactionStops(), 1u) << "the first transaction stopped before the next session";

    authorize();
    ASSERT_TRUE(runWatching(
        [&] { return responses(p.currentDemand).size() >= 30 && unit.fMessuredCurrent > 10; }, 60))
        << road();
    EXPECT_EQ(transactionStarts(), 2u);
    EXPECT_TRUE(controller->plugValues().bIsLocked) << "locked for the new transaction";
    ev->stopCharging();
    ASSERT_TRUE(runWatching([&] { return ev->done(); }, 60)) << road();
    runWatching([] { return false; }, 0.5);
    EXPECT_EQ(transactionStops(), 2u);
    const auto second = cpc->getSessions({.plug = "Plug1", .transactionId = std::nullopt,
                                          .sessionState = domain::StateGroup{domain::Sessions::TRANSACTION_STOPPED}});
    ASSERT_NE(second, nullptr);
    std::optional<double> delivered;
    for (const auto& s : cpc->getSessionList({.plug = "Plug1"}))
        if (s->transactionStop.energy && s->transactionStart.energy)
            delivered = *s->transactionStop.energy - *s->transactionStart.energy;  // the latest
    ASSERT_TRUE(delivered.has_value());
    EXPECT_GT(*delivered, 1.0) << "the new session's energy is in its transaction";
    EXPECT_EQ(outsideTransaction, 0) << "steps with current commanded and no transaction";
}

INSTANTIATE_TEST_SUITE_P(
    OnOnePlugIn, NextSession,
    ::testing::Values(NextSessionCase{"IsoStopAction", ISO_STOP, NextSessionCase::End::StopAction},
                      NextSessionCase{"DinStopAction", DIN_STOP, NextSessionCase::End::StopAction},
                      NextSessionCase{"IsoUnlock", ISO_STOP, NextSessionCase::End::Unlock},
                      NextSessionCase{"DinUnlock", DIN_STOP, NextSessionCase::End::Unlock},
                      NextSessionCase{"IsoPauseThenANewSession", ISO_STOP, NextSessionCase::End::Pause},
                      NextSessionCase{"IsoDropped", ISO_STOP, NextSessionCase::End::Dropped},
                      NextSessionCase{"DinDropped", DIN_STOP, NextSessionCase::End::Dropped},
                      NextSessionCase{"IsoReconnect", ISO_STOP, NextSessionCase::End::Reconnect},
                      NextSessionCase{"DinReconnect", DIN_STOP, NextSessionCase::End::Reconnect}),
    [](const ::testing::TestParamInfo<NextSessionCase>& info) { return std::string(info.param.name); });

// Every way a charger-side stop, the central system or the vehicle's leaving ends a session whose
// transaction runs, at every moment of it: before the vehicle's first CableCheckReq, in the cable
// check, in the current demand loop (ISO 15118-2 and DIN 70121). No current is commanded from the
// end on, the transaction stops exactly once with its reason, and the answer is the one OCPP 1.6
// gives (a change of availability is Scheduled while the transaction runs: it takes effect once
// the transaction has ended, here with the vehicle's leaving).
enum class Ending { DeAuthorized, RemoteStop, Unlock, ChangeAvailability, Unplug };
enum class Moment { BeforeCableCheck, InCableCheck, InCurrentDemand };

struct EveryEnd : ChargerStop,
                  ::testing::WithParamInterface<std::tuple<Ending, const StopProtocol*, Moment>> {
    int currentAfterEnd = 0;  // virtual-time steps with current commanded from the end on
    template <class Pred>
    bool runWatching(Pred pred, double limit) {
        return runUntil(
            [&] {
                if (unit.fComCurrent > 0.5) ++currentAfterEnd;
                return pred();
            },
            limit);
    }
};

TEST_P(EveryEnd, EndsTheEnergyAndTheTransactionOnceWithItsReason) {
    const auto [ending, protocol, moment] = GetParam();
    const StopProtocol& p = *protocol;
    const uint16_t cableCheck =
        p.protocol == SimEvConfig::Protocol::Iso ? Exi_ISO_CableCheckRes_ElementId : Exi_DIN_CableCheckRes_ElementId;
    bench.set("Dispenser/Auth/AuthorizationMaster", "OCPP");
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    build(p.ccs);
    controller->plugIn();
    connect({.protocol = p.protocol, .currentDemandCycles = 1000000, .thinkTime = 0.05});
    authorizeAfterWaiting(p.authorization);
    switch (moment) {
        case Moment::BeforeCableCheck:
            // The plug's authenticated action is on its way with the start.
            bench.loop.advance(0.01);
            ASSERT_TRUE(controller->host().stCC.contractAuthDone);
            ASSERT_TRUE(responses(cableCheck).empty());
            break;
        case Moment::InCableCheck:
            ASSERT_TRUE(runUntil(
                [&] {
                    return controller->getGenericState() == PlugValues::S_CABLE_CHECK && unit.fMessuredVoltage > 100;
                },
                30))
                << road();
            break;
        case Moment::InCurrentDemand:
            ASSERT_TRUE(runUntil(
                [&] {
                    return controller->getGenericState() == PlugValues::S_CURRENT_DEMAND && unit.fMessuredCurrent > 10;
                },
                30))
                << road();
            break;
    }
    ASSERT_EQ(transactionStarts(), 1u);
    const auto running = cpc->getSessions({.plug = "Plug1", .sessionState = domain::Sessions::TRANSACTION_RUNNING_STATES});
    ASSERT_NE(running, nullptr);
    std::size_t demandBefore = responses(p.currentDemand).size();
    std::optional<std::string> answer;
    const auto answered = [&](const std::string& a) { answer = a; };
    std::string reason;
    std::string_view cause;  // the plug's end cause, where it names the reason
    std::string answerExpected = domain::ACTION_RESPONSE::ACCEPTED_RESPONSE;
    std::string endState = PlugValues::S_AWAITING_UNLOCK;
    switch (ending) {
        case Ending::DeAuthorized:
        case Ending::RemoteStop:
            // As the OCPP controller stops it: the reason first, then the stop action.
            reason = ending == Ending::DeAuthorized ? domain::Sessions::STOPREASON_DE_AUTHORIZED
                                                    : domain::Sessions::STOPREASON_REMOTE;
            running->stopReason = reason;
            cpc->actionOnPlug(domain::PLUG_ACTION::STOP_ACTION, std::string("Plug1"), nullptr, answered);
            break;
        case Ending::Unlock:
            reason = domain::Sessions::STOPREASON_UNLOCK_COMMAND;
            cpc->actionOnPlug(domain::PLUG_ACTION::UNLOCK_ACTION, std::string("Plug1"), nullptr, answered);
            break;
        case Ending::ChangeAvailability:
            cpc->actionOnPlug(domain::PLUG_ACTION::SET_UNAVAILABLE_ACTION, std::string("Plug1"), nullptr, answered);
            answerExpected = domain::ACTION_RESPONSE::SCHEDULED_RESPONSE;
            ASSERT_TRUE(runUntil([&] { return answer.has_value(); }, 10));
            EXPECT_EQ(*answer, answerExpected);
            bench.loop.advance(1.0);
            EXPECT_EQ(transactionStops(), 0u) << "the transaction runs on";
            EXPECT_NE(cpc->getSessions({.plug = "Plug1", .sessionState = domain::Sessions::TRANSACTION_RUNNING_STATES}),
                      nullptr);
            demandBefore = responses(p.currentDemand).size();
            [[fallthrough]];
        case Ending::Unplug:
            reason = domain::Sessions::STOPREASON_OTHER;
            cause = domain::ChargeEndCauses::END_PLUGGED_OUT;
            answerExpected = ending == Ending::Unplug ? "" : answerExpected;
            endState = ending == Ending::Unplug ? PlugValues::S_READY : PlugValues::S_UNAVAILABLE;
            // The cable and the power line go.
            controller->plugOut();
            host().tcpServer().detachStream();
            break;
    }
    // The plug has the end (the actions go by mail); the vehicle, still there, ends its session
    // (or is ended) and the plug reaches its state.
    bench.loop.advance(0.01);
    currentAfterEnd = 0;
    ASSERT_TRUE(runWatching([&] { return controller->getGenericState() == endState && (!ev || ev->done()); },
                            sim::SimCcsOptions{}.vehicleStopLimit + 5))
        << controller->getGenericState() << road();
    runWatching([] { return false; }, 2.0);
    EXPECT_EQ(currentAfterEnd, 0) << "steps with current commanded after the end";
    if (moment != Moment::InCurrentDemand) {
        EXPECT_EQ(responses(p.currentDemand).size(), demandBefore) << "no current demand after the end";
    }
    const auto stops = cpcEvents.starting("ocpp.transactionStop");
    ASSERT_EQ(stops.size(), 1u) << ::testing::PrintToString(stops);
    EXPECT_EQ(stops[0], "ocpp.transactionStop(" + running->sessionId + "," + reason + ")");
    if (!cause.empty()) {
        EXPECT_EQ(controller->plugValues().ChargeEndCause, cause);
    }
    if (ending != Ending::Unplug) {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, answerExpected);
    }
    if (ending == Ending::Unlock) {
        EXPECT_FALSE(controller->plugValues().bIsLocked);
    }
    EXPECT_FALSE(host().stCC.contractAuthDone) << "the authorization ended with its transaction";
}

const char* endingName(Ending e) {
    switch (e) {
        case Ending::DeAuthorized: return "DeAuthorized";
        case Ending::RemoteStop: return "RemoteStop";
        case Ending::Unlock: return "Unlock";
        case Ending::ChangeAvailability: return "ChangeAvailability";
        case Ending::Unplug: return "Unplug";
    }
    return "";
}

std::string everyEndName(const ::testing::TestParamInfo<EveryEnd::ParamType>& info) {
    const auto& [ending, protocol, moment] = info.param;
    return std::string(endingName(ending)) + (protocol == &ISO_STOP ? "Iso" : "Din") +
           (moment == Moment::BeforeCableCheck ? "BeforeCableCheck"
            : moment == Moment::InCableCheck   ? "InCableCheck"
                                               : "InCurrentDemand");
}

INSTANTIATE_TEST_SUITE_P(
    InEveryMoment, EveryEnd,
    ::testing::Combine(::testing::Values(Ending::DeAuthorized, Ending::RemoteStop, Ending::Unlock,
                                         Ending::ChangeAvailability, Ending::Unplug),
                       ::testing::Values(&ISO_STOP, &DIN_STOP),
                       ::testing::Values(Moment::BeforeCableCheck, Moment::InCableCheck, Moment::InCurrentDemand)),
    everyEndName);

// A vehicle whose AutoCharge or Plug & Charge transaction ran leaves before its cable check: the
// transaction ends with it, and the next vehicle on the plug waits for its own authorization
// (nothing of the earlier transaction waives it), with no current.
TEST_F(ChargerStop, TheNextVehicleAfterAnAutoChargeOrPlugAndChargeTransactionWaitsForItsOwn) {
    for (const bool plugAndCharge : {false, true}) {
        SCOPED_TRACE(plugAndCharge ? "Plug & Charge" : "AutoCharge");
        ev.reset();
        controller.reset();
        cpc.reset();
        cpcEvents.clear();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        bench.set("Dispenser/Auth/AuthorizationMaster", "OCPP");
        bench.set("Dispenser/Auth/AllowedAuthMethods/AutoCharge", true);
        externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
        build(ISO_STOP.ccs);
        controller->plugIn();
        connect({.protocol = ISO_STOP.protocol, .currentDemandCycles = 1000000, .thinkTime = 0.05});
        ASSERT_TRUE(runUntil([&] { return responses(ISO_STOP.authorization).size() >= 2; }, 10)) << road();
        auto session = cpc->getSessions({.plug = "Plug1", .sessionState = domain::Sessions::AUTHORIZATION_STATES});
        ASSERT_NE(session, nullptr);
        ASSERT_NE(session->user, nullptr);
        session->user->bIsAutoCharge = !plugAndCharge;
        session->user->bIsPlugAndCharge = plugAndCharge;
        authorize();
        ASSERT_TRUE(runUntil([&] { return !responses(Exi_ISO_ChargeParameterDiscoveryRes_ElementId).empty(); }, 10))
            << road();
        ASSERT_EQ(transactionStarts(), 1u);
        ev.reset();
        controller->plugOut();
        bench.loop.advance(1.0);
        EXPECT_EQ(transactionStops(), 1u) << "the vehicle's leaving ended its transaction";
        EXPECT_EQ(controller->getGenericState(), PlugValues::S_READY);

        // Another vehicle.
        controller->plugIn();
        connect({.protocol = ISO_STOP.protocol, .currentDemandCycles = 1000000, .thinkTime = 0.05});
        int current = 0;
        ASSERT_TRUE(runUntil(
            [&] {
                if (unit.fComCurrent > 0.5 || unit.outputEnable) ++current;
                return responses(ISO_STOP.authorization).size() >= 20;
            },
            30))
            << road();
        for (const auto& r : responses(ISO_STOP.authorization)) EXPECT_NE(r.processing, 0) << "Finished unauthorized";
        EXPECT_EQ(current, 0);
        EXPECT_EQ(transactionStarts(), 1u) << "no transaction for the stranger";
        EXPECT_EQ(controller->getGenericState(), PlugValues::S_CONTRACT_AUTH);
        EXPECT_FALSE(host().stCC.contractAuthDone);
    }
}

// With StopTransactionOnInvalidId false, an id the central system invalidates charges up to
// MaxEnergyOnInvalidId: the charger stops the energy there and keeps the transaction while the
// vehicle stays; the vehicle's leaving ends it, once, and the plug is ready for the next one.
TEST_F(ChargerStop, ATransactionKeptAtItsEnergyLimitEndsWithTheVehiclesLeaving) {
    ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(ISO_STOP));
    auto running = cpc->getSessions({.plug = "Plug1", .sessionState = domain::Sessions::TRANSACTION_RUNNING_STATES});
    ASSERT_NE(running, nullptr);
    // As the OCPP controller's limit pass does.
    running->bStoppedBecauseMaxEnergyOnInvalidIdReached = true;
    cpc->actionOnPlug(domain::PLUG_ACTION::STOP_ACTION, std::string("Plug1"));
    ASSERT_TRUE(runUntil([&] { return ev->done(); }, 30)) << road();
    bench.loop.advance(30.0);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_CHARGING_END);
    EXPECT_EQ(transactionStops(), 0u) << "kept while the vehicle stays";
    EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0);

    ev.reset();
    controller->plugOut();
    bench.loop.advance(1.0);
    EXPECT_EQ(transactionStops(), 1u);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_READY);
    bench.loop.advance(10.0);
    EXPECT_EQ(transactionStops(), 1u);
    // The next vehicle gets a session of its own.
    controller->plugIn();
    bench.loop.advance(0.5);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_CONTRACT_AUTH);
    EXPECT_NE(cpc->getSessions({.plug = "Plug1", .sessionState = domain::Sessions::AUTHORIZATION_STATES}), nullptr);
}

// A vehicle that never closes its switch (the control pilot stays at B) gets no energy: its cable
// check is answered Ongoing with the output off until the check's limit ends the session, and the
// transaction stops (ISO 15118-2 and DIN 70121). The published pilot is the one at the plug.
TEST_F(ChargerStop, APilotThatNeverLeavesBGetsNoEnergy) {
    for (const StopProtocol* p : {&ISO_STOP, &DIN_STOP}) {
        SCOPED_TRACE(p->ccs);
        ev.reset();
        controller.reset();
        cpc.reset();
        cpcEvents.clear();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
        build(p->ccs);
        controller->plugIn();
        connect({.protocol = p->protocol, .currentDemandCycles = 1000000, .thinkTime = 0.05,
                 .fault = SimEvConfig::Fault::SwitchOpen});
        authorizeAfterWaiting(p->authorization);
        int energized = 0;
        ASSERT_TRUE(runUntil(
            [&] {
                if (unit.outputEnable || unit.fComCurrent > 0.0 || unit.fComVoltage > 0.0) ++energized;
                return controller->getGenericState() == PlugValues::S_AWAITING_UNLOCK;
            },
            sim::SimCcsOptions{}.cableCheckLimit + 5))
            << controller->getGenericState() << road();
        EXPECT_EQ(energized, 0) << "steps with the output on at pilot B";
        EXPECT_TRUE(responses(p->currentDemand).empty());
        EXPECT_EQ(controller->plugValues().ChargeEndCause, domain::ChargeEndCauses::END_TIMEOUT_AWAITING_STATE_C);
        EXPECT_EQ(transactionStops(), 1u);
        EXPECT_EQ(controller->plugValues().CPState, "B");
    }
    // The published pilot follows the plug's.
    for (const auto& [state, letter] : std::vector<std::pair<domain::CPStates, std::string>>{
             {domain::CPStates::STATE_C, "C"}, {domain::CPStates::STATE_D, "D"}, {domain::CPStates::STATE_E, "E"},
             {domain::CPStates::STATE_F, "F"}, {domain::CPStates::STATE_B, "B"}, {domain::CPStates::STATE_A, "A"}}) {
        bench.router.send(domain::CpStateMessage{.cpState = state, .plugName = "Plug1"});
        bench.loop.advance(0.01);
        EXPECT_EQ(controller->plugValues().CPState, letter);
    }
}

// Where a session stands when something happens to it.
enum class Phase { CableCheck, PreCharge, CurrentDemand };
const char* phaseName(Phase phase) {
    return phase == Phase::CableCheck ? "cable check" : phase == Phase::PreCharge ? "pre-charge" : "current demand";
}

struct Energized : ChargerStop {
    // The plug's session authorized and run up to `phase`, the pilot at C (the vehicle's switch
    // closed) from the start.
    void runTo(const StopProtocol& p, Phase phase) {
        externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
        build(p.ccs);
        controller->plugIn();
        bench.router.send(domain::CpStateMessage{.cpState = domain::CPStates::STATE_C, .plugName = "Plug1"});
        connect({.protocol = p.protocol, .currentDemandCycles = 1000000, .thinkTime = 0.05});
        authorizeAfterWaiting(p.authorization);
        const auto reached = [&] {
            const auto state = controller->getGenericState();
            switch (phase) {
                case Phase::CableCheck: return state == PlugValues::S_CABLE_CHECK && unit.fMessuredVoltage > 100;
                case Phase::PreCharge: return state == PlugValues::S_PRECHARGE;
                case Phase::CurrentDemand: return state == PlugValues::S_CURRENT_DEMAND && unit.fMessuredCurrent > 10;
            }
            return false;
        };
        ASSERT_TRUE(runUntil(reached, 60)) << road();
        ASSERT_TRUE(unit.outputEnable);
        states.clear();
    }
    void expectOutputOff() {
        EXPECT_FALSE(unit.outputEnable);
        EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0);
        EXPECT_DOUBLE_EQ(unit.fComVoltage, 0.0);
    }
    // The session ends with its transaction, no current commanded from here on.
    void expectTheSessionEnds(std::string_view cause) {
        bool commanded = false;
        ASSERT_TRUE(runUntil(
            [&] {
                commanded = commanded || unit.fComCurrent > 0.0 || unit.outputEnable;
                return controller->getGenericState() == PlugValues::S_AWAITING_UNLOCK;
            },
            sim::SimCcsOptions{}.vehicleStopLimit + 2))
            << controller->getGenericState() << road();
        EXPECT_FALSE(commanded) << "the output came back on";
        EXPECT_EQ(controller->plugValues().ChargeEndCause, cause);
        EXPECT_EQ(transactionStops(), 1u);
    }
};

// The control pilot in an energized state: B (the vehicle opened its switch), E or F (an error of
// the pilot) switch the output off within one request cycle, and the session ends (ISO 15118-2
// and DIN 70121).
TEST_F(Energized, APilotAtBEOrFSwitchesTheOutputOffAtOnce) {
    using domain::CPStates;
    for (const StopProtocol* p : {&ISO_STOP, &DIN_STOP})
        for (const Phase phase : {Phase::CableCheck, Phase::PreCharge, Phase::CurrentDemand})
            for (const CPStates pilot : {CPStates::STATE_B, CPStates::STATE_E, CPStates::STATE_F}) {
                SCOPED_TRACE(std::string(p->ccs) + " in " + phaseName(phase) + ", pilot " +
                             std::to_string(static_cast<int>(pilot)));
                ev.reset();
                controller.reset();
                cpc.reset();
                cpcEvents.clear();
                plug = std::make_unique<LoopbackPlug>("Plug1");
                ASSERT_NO_FATAL_FAILURE(runTo(*p, phase));
                bench.router.send(domain::CpStateMessage{.cpState = pilot, .plugName = "Plug1"});
                bench.loop.advance(0.01);
                expectOutputOff();
                EXPECT_NE(controller->getGenericState(), PlugValues::S_CURRENT_DEMAND);
                ASSERT_NO_FATAL_FAILURE(expectTheSessionEnds(pilot == CPStates::STATE_B
                                                                 ? domain::ChargeEndCauses::END_EV_SIDE_TERMINATION
                                                                 : domain::ChargeEndCauses::END_ERROR_DETECTED));
            }
}

// The vehicle's own stop signals in the charge loop: EVReady false or an EVErrorCode other than
// NO_ERROR switch the output off with that request and end the session (ISO 15118-2 and DIN 70121).
TEST_F(Energized, AVehicleNotReadyOrInErrorGetsNoMoreCurrent) {
    struct Case {
        const char* name;
        bool ready;
        uint8_t error;
        std::string_view cause;
    } cases[] = {
        {"not ready", false, 0, domain::ChargeEndCauses::END_EV_SIDE_TERMINATION},
        {"RESS temperature inhibit", true, 1, domain::ChargeEndCauses::END_ERROR_DETECTED},
        {"connector lock fault", true, 3, domain::ChargeEndCauses::END_ERROR_DETECTED},
    };
    for (const StopProtocol* p : {&ISO_STOP, &DIN_STOP})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p->ccs) + ": " + c.name);
            ev.reset();
            controller.reset();
            cpc.reset();
            cpcEvents.clear();
            plug = std::make_unique<LoopbackPlug>("Plug1");
            ASSERT_NO_FATAL_FAILURE(runTo(*p, Phase::CurrentDemand));
            ev->reportStatus(c.ready, c.error);
            const std::size_t before = responses(p->currentDemand).size();
            // The next request that carries the status.
            ASSERT_TRUE(runUntil([&] { return responses(p->currentDemand).size() > before + 1; }, 1)) << road();
            expectOutputOff();
            ASSERT_NO_FATAL_FAILURE(expectTheSessionEnds(c.cause));
        }
}

// A connection on the plug's other server (TLS beside a TCP session) is closed at once: the
// running session charges on, past the setup time a new connection is given, and the stranger
// hears nothing. (The servers are the same for both protocols; DIN 70121 has no TLS server.)
TEST_F(ChargerStop, AConnectionBesideTheSessionLeavesItAlone) {
    bench.set("OCPP/ConfigurationParameters/ISO15118PnCEnabled", true);
    bench.set("OCPP/ConfigurationParameters/CentralContractValidationAllowed", false);
    ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(ISO_STOP));
    ASSERT_NE(host().tlsServer(), nullptr);
    std::size_t toStranger = 0;
    host().tlsServer()->attachStream([&](std::span<const std::uint8_t> d) { toStranger += d.size(); });
    EXPECT_FALSE(host().tlsServer()->getConnectionStatus()) << "closed at once";
    EXPECT_TRUE(host().checkTCPState());
    const std::size_t before = responses(ISO_STOP.currentDemand).size();
    runUntil([] { return false; }, Tesmaro::COMMUNICATION_SETUP_TIMEOUT + 5);
    EXPECT_GT(responses(ISO_STOP.currentDemand).size(), before + 200) << road();
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_CURRENT_DEMAND);
    EXPECT_GT(unit.fMessuredCurrent, 10.0);
    EXPECT_FALSE(log.has("VehicleTim;No ")) << road();
    EXPECT_TRUE(host().checkTCPState());
    EXPECT_EQ(toStranger, 0u);
    ev->stopCharging();
    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
}

// A check of the charger's whose output never reaches its voltage ends at the charger's limit:
// an insulation test that never holds its test voltage, a pre-charge that never brings the output
// to the vehicle's target. The output goes off, the session and its transaction end, the vehicle
// never gets to the check's Finished or to current demand (ISO 15118-2 and DIN 70121).
TEST_F(Energized, ACheckThatNeverReachesItsVoltageEndsAtTheLimit) {
    for (const Phase phase : {Phase::CableCheck, Phase::PreCharge})
        for (const StopProtocol* p : {&ISO_STOP, &DIN_STOP}) {
            SCOPED_TRACE(std::string(p->ccs) + " in " + phaseName(phase));
            const bool iso = p->protocol == SimEvConfig::Protocol::Iso;
            const sim::SimCcsOptions options;
            const double limit = phase == Phase::CableCheck ? options.cableCheckLimit : options.preChargeLimit;
            const std::string& state = phase == Phase::CableCheck ? PlugValues::S_CABLE_CHECK : PlugValues::S_PRECHARGE;
            ev.reset();
            controller.reset();
            cpc.reset();
            cpcEvents.clear();
            plug = std::make_unique<LoopbackPlug>("Plug1");
            // The test voltage never comes; the pre-charge stays at the test voltage.
            unit.setNeverReachVoltage(phase == Phase::CableCheck);
            externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
            build(p->ccs);
            controller->plugIn();
            connect({.protocol = p->protocol, .currentDemandCycles = 10, .thinkTime = 0.05});
            authorizeAfterWaiting(p->authorization);
            ASSERT_TRUE(runUntil([&] { return controller->getGenericState() == state; }, 30)) << road();
            unit.setNeverReachVoltage(true);
            const double startedAt = bench.loop.monotonic();
            ASSERT_TRUE(unit.outputEnable);
            ASSERT_TRUE(runUntil([&] { return !unit.outputEnable; }, limit + 1)) << road();
            EXPECT_NEAR(bench.loop.monotonic() - startedAt, limit, 0.2);
            expectOutputOff();
            ASSERT_TRUE(runUntil([&] { return controller->getGenericState() == PlugValues::S_AWAITING_UNLOCK; }, 5))
                << controller->getGenericState();
            EXPECT_EQ(controller->plugValues().ChargeEndCause, domain::ChargeEndCauses::END_ERROR_DETECTED);
            EXPECT_EQ(transactionStops(), 1u);
            const uint16_t cableCheck = iso ? Exi_ISO_CableCheckRes_ElementId : Exi_DIN_CableCheckRes_ElementId;
            const uint16_t preCharge = iso ? Exi_ISO_PreChargeRes_ElementId : Exi_DIN_PreChargeRes_ElementId;
            ASSERT_FALSE(responses(cableCheck).empty());
            if (phase == Phase::CableCheck) {
                for (const auto& r : responses(cableCheck)) EXPECT_NE(r.processing, 0) << "Finished at " << r.at;
                EXPECT_TRUE(responses(preCharge).empty());
            } else {
                ASSERT_FALSE(responses(preCharge).empty());
                for (const auto& r : responses(preCharge)) EXPECT_GT(std::fabs(r.presentVoltage - 400), 20) << r.at;
            }
            EXPECT_TRUE(responses(p->currentDemand).empty()) << road();
            EXPECT_TRUE(runUntil([&] { return ev->done(); }, 5)) << road();
            EXPECT_NE(ev->result().outcome, sim::SimEvResult::Outcome::Finished);
            bench.loop.advance(1.0);
            EXPECT_FALSE(unit.outputEnable);
            unit.setNeverReachVoltage(false);
        }
}

// A session that failed on its contract (a refused chain, a revoked contract) fails alone: the
// vehicle's next session on the plug-in starts without that failure, waits for its
// authorization and charges (ISO 15118-2 and DIN 70121).
TEST_F(ChargerStop, ASessionStartsWithoutTheFailuresOfTheOneBefore) {
    for (const StopProtocol* p : {&ISO_STOP, &DIN_STOP}) {
        SCOPED_TRACE(p->ccs);
        ev.reset();
        controller.reset();
        cpc.reset();
        cpcEvents.clear();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
        build(p->ccs);
        controller->plugIn();
        const bool iso = p->protocol == SimEvConfig::Protocol::Iso;
        const uint16_t setup = iso ? Exi_ISO_SessionSetupRes_ElementId : Exi_DIN_SessionSetupRes_ElementId;
        const int failed = iso ? static_cast<int>(Exi_ISO_responseCodeType_FAILED)
                               : static_cast<int>(Exi_DIN_responseCodeType_FAILED);
        connect({.protocol = p->protocol, .currentDemandCycles = 1000000, .thinkTime = 0.05});
        ASSERT_TRUE(runUntil([&] { return !responses(setup).empty(); }, 10)) << road();
        host().stCC.setResponseCodeFailed = 1;
        host().stCC.contractCertificateStatus = "CertificateRevoked";
        ASSERT_TRUE(finished()) << road();
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Failed);
        host().tcpServer().detachStream();
        bench.loop.advance(0.5);

        connect({.protocol = p->protocol, .currentDemandCycles = 1000000, .thinkTime = 0.05});
        authorizeAfterWaiting(p->authorization);
        ASSERT_TRUE(runUntil([&] { return responses(p->currentDemand).size() >= 5 && unit.fMessuredCurrent > 10; }, 60))
            << road();
        for (const auto& r : ev->result().details) EXPECT_LT(r.code, failed) << r.id << " at " << r.at;
        ev->stopCharging();
        ASSERT_TRUE(finished()) << road();
    }
}

// The modem's link state (its answer to the host's polling) says the power-line link is down in
// the charge loop: the vehicle is gone, its session ends, the power first. A link that is up
// changes nothing (ISO 15118-2 and DIN 70121).
TEST_F(ChargerStop, AModemLinkDownEndsTheSessionThePowerFirst) {
    for (const StopProtocol* p : {&ISO_STOP, &DIN_STOP}) {
        SCOPED_TRACE(p->ccs);
        ev.reset();
        controller.reset();
        cpc.reset();
        cpcEvents.clear();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(*p));
        std::vector<std::uint8_t> status(60, 0);
        status[15] = QCAControl::VS_PL_LNK_STATUS_CONF[0];
        status[16] = QCAControl::VS_PL_LNK_STATUS_CONF[1];
        status[21] = 1;
        host()._onEthernet(status);
        bench.loop.advance(0.5);
        EXPECT_EQ(controller->getGenericState(), PlugValues::S_CURRENT_DEMAND) << "the link is up";
        status[21] = 0;
        host()._onEthernet(status);
        EXPECT_FALSE(unit.outputEnable);
        EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0);
        EXPECT_TRUE(log.has("LinkState ;The modem's link is down: the session ends")) << road();
        EXPECT_TRUE(host().sessionStopped);
        ASSERT_TRUE(runUntil([&] { return controller->getGenericState() == PlugValues::S_AWAITING_UNLOCK; }, 5))
            << controller->getGenericState();
        EXPECT_EQ(transactionStops(), 1u);
        EXPECT_FALSE(host().checkTCPState());
    }
}

// The plug's transaction finishes while the energy flows (no stop before it): the current stops
// at once, the vehicle is asked to end its session, and the plug goes on to the unlock once it
// has (ISO 15118-2 and DIN 70121).
TEST_F(ChargerStop, ATransactionFinishedUnderLoadStopsTheEnergy) {
    for (const StopProtocol* p : {&ISO_STOP, &DIN_STOP}) {
        SCOPED_TRACE(p->ccs);
        ev.reset();
        controller.reset();
        cpc.reset();
        cpcEvents.clear();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(*p));
        bench.router.send(
            domain::PlugAction{.plug = "Plug1", .action = domain::PLUG_ACTION::TRANSACTION_FINISHED_ACTION});
        ASSERT_TRUE(runUntil([&] { return controller->getGenericState() != PlugValues::S_CURRENT_DEMAND; }, 0.1));
        EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0) << "the current stops at once";
        EXPECT_FALSE(host().stCC.contractAuthDone);
        ASSERT_TRUE(finished()) << road();
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
        EXPECT_FALSE(fromTheStopRequest().empty()) << "the vehicle was asked to stop";
        EXPECT_TRUE(runUntil([&] { return controller->getGenericState() == PlugValues::S_AWAITING_UNLOCK; }, 2))
            << controller->getGenericState();
        EXPECT_FALSE(unit.outputEnable);
    }
}

// A fault set on the plug in the current demand loop (a tilt alarm, then a billing-meter
// failure) stops the output at once, relay open, and asks the vehicle to end its session; the
// plug stays in error through the vehicle's stop, and a clear lifts only its own error.
TEST_F(ChargerStop, AFaultInTheLoopStopsTheOutputAndHoldsUntilItsOwnClear) {
    using Codes = domain::ErrorCodes;
    ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(ISO_STOP));
    const auto errorAction = [&](const std::string& action, int code) {
        bench.router.send(domain::PlugAction{
            .plug = "Plug1", .action = action, .errorCode = code, .persistentError = true});
        bench.loop.advance(0.01);
    };
    const std::int64_t tilt = std::int64_t{1} << Codes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE;
    const std::int64_t meter = std::int64_t{1} << Codes::ERROR_MEASUREMENT_UNIT;
    errorAction(domain::PLUG_ACTION::SET_ERROR_ACTION, Codes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_PERMANENT_ERROR);
    EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0) << "the current stops at once";
    EXPECT_FALSE(unit.outputEnable);
    EXPECT_EQ(controller->plugValues().LastErrorCode, tilt);
    errorAction(domain::PLUG_ACTION::SET_ERROR_ACTION, Codes::ERROR_MEASUREMENT_UNIT);
    EXPECT_EQ(controller->plugValues().LastErrorCode, tilt | meter);

    ASSERT_TRUE(finished()) << road();
    EXPECT_FALSE(fromTheStopRequest().empty()) << "the vehicle was asked to stop";
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_PERMANENT_ERROR)
        << "the vehicle's stop does not take the plug out of its error";
    EXPECT_FALSE(unit.outputEnable);
    EXPECT_EQ(transactionStops(), 1u);

    errorAction(domain::PLUG_ACTION::CLEAR_ERROR_ACTION, Codes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_PERMANENT_ERROR);
    EXPECT_EQ(controller->plugValues().LastErrorCode, meter);
    EXPECT_EQ(controller->plugValues().ErrorCode, meter);
    errorAction(domain::PLUG_ACTION::CLEAR_ERROR_ACTION, Codes::ERROR_MEASUREMENT_UNIT);
    EXPECT_EQ(controller->plugValues().LastErrorCode, 0);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_CONTRACT_AUTH) << "the vehicle is still there";
    EXPECT_FALSE(unit.outputEnable);
}

// A residual current in the loop trips the plug's device: the output stops at once, and the trip
// holds after the current has gone, through a clear action, until the RCD reset.
TEST_F(ChargerStop, AResidualCurrentInTheLoopStopsTheOutputAndHoldsUntilTheRcdReset) {
    using Codes = domain::ErrorCodes;
    ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(ISO_STOP));
    const std::int64_t rcd = std::int64_t{1} << Codes::ERROR_RCD_CIRCUIT_TRIPPED;
    controller->setFaultInput(sim::FaultInput::RESIDUAL_CURRENT, true);
    bench.loop.advance(0.01);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_ERROR);
    EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0) << "the current stops at once";
    EXPECT_FALSE(unit.outputEnable);
    EXPECT_EQ(controller->plugValues().LastErrorCode, rcd);
    ASSERT_TRUE(finished()) << road();

    bench.router.send(domain::ResetRCDMsg{});
    bench.loop.advance(0.01);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_ERROR) << "a reset under current leaves it tripped";
    controller->setFaultInput(sim::FaultInput::RESIDUAL_CURRENT, false);
    bench.router.send(domain::PlugAction{.plug = "Plug1",
                                         .action = domain::PLUG_ACTION::CLEAR_ERROR_ACTION,
                                         .errorCode = Codes::ERROR_RCD_CIRCUIT_TRIPPED});
    bench.loop.advance(0.01);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_ERROR) << "the trip holds once the current has gone";
    EXPECT_EQ(controller->plugValues().LastErrorCode, rcd);
    bench.router.send(domain::ResetRCDMsg{});
    bench.loop.advance(0.01);
    EXPECT_EQ(controller->plugValues().LastErrorCode, 0);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_CONTRACT_AUTH) << "the vehicle is still there";
    EXPECT_FALSE(unit.outputEnable);
}

// A vehicle unplugged in the current demand loop: the session ends at once (charging end,
// unplugged) and the transaction stops once; the plug is ready, its session energy back to 0,
// once the transaction is finished.
TEST_F(ChargerStop, AVehicleUnpluggedInTheLoopEndsItsSessionAndThePlugIsReadyAfterTheTransaction) {
    ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(ISO_STOP));
    bench.router.send(
        domain::CpStateMessage{.cpState = domain::CPStates::STATE_A, .plugName = "Plug1"});
    bench.loop.advance(0.01);
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), PlugValues::S_CHARGING_END);
    EXPECT_EQ(controller->plugValues().ChargeEndCause, domain::ChargeEndCauses::END_PLUGGED_OUT);
    EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0);
    ASSERT_TRUE(runUntil([&] { return controller->getGenericState() == PlugValues::S_READY; }, 10))
        << road();
    EXPECT_EQ(folded(states),
              (std::vector<std::string>{PlugValues::S_CHARGING_END, PlugValues::S_READY}));
    EXPECT_EQ(transactionStops(), 1u);
    EXPECT_EQ(controller->plugValues().Energy, 0.0);
}

// A vehicle that charges on whatever it is asked gets no power from the stop on, and the charger
// ends its session (stopSession) once `vehicleStopLimit` has passed: charging end, the
// transaction stopped.
TEST_F(ChargerStop, AVehicleThatIgnoresTheStopIsStoppedByTheChargerAfterTheLimit) {
    ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(ISO_STOP, SimEvConfig::Fault::IgnoreStop));
    bench.router.registerHandler<domain::PlugStateChangedMessage>(
        [this](const domain::PlugStateChangedMessage& m) {
            if (m.newGenericState == PlugValues::S_CHARGING_END && !chargingEndAt)
                chargingEndAt = bench.loop.monotonic();
        });
    cpc->actionOnPlug(domain::PLUG_ACTION::STOP_ACTION, std::string("Plug1"));
    bench.loop.advance(0.01);
    ASSERT_EQ(controller->getGenericState(), PlugValues::S_SESSION_STOP);
    const double stoppedAt = bench.loop.monotonic();
    const double atStop = total();
    const double limit = sim::SimCcsOptions{}.vehicleStopLimit;

    runUntil([] { return false; }, limit - 0.2);
    EXPECT_FALSE(ev->done()) << road();
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_SESSION_STOP);
    EXPECT_EQ(transactionStops(), 0u);
    const auto asked = fromTheStopRequest();
    ASSERT_GE(asked.size(), 20u) << "the vehicle charges on";
    EXPECT_LT(std::fabs(asked.back().presentCurrent), 0.5) << "but gets no power";
    const double fallenOff = total();
    EXPECT_LT(fallenOff - atStop, FALL_OFF_ENERGY);

    ASSERT_TRUE(runUntil(
        [&] { return controller->getGenericState() == PlugValues::S_AWAITING_UNLOCK; }, 1.0))
        << controller->getGenericState();
    ASSERT_TRUE(chargingEndAt.has_value());
    EXPECT_NEAR(*chargingEndAt - stoppedAt, limit, 0.05);
    EXPECT_TRUE(log.has("was stopped by chargeController"));
    EXPECT_TRUE(host().sessionStopped);
    EXPECT_FALSE(unit.outputEnable);
    EXPECT_EQ(transactionStops(), 1u);
    ASSERT_NE(session(), nullptr);
    EXPECT_NEAR(session()->transactionStop.energy.value_or(-1), fallenOff, 0.01);
    bench.loop.advance(1.0);
    EXPECT_EQ(controller->getGenericState(), PlugValues::S_AWAITING_UNLOCK);
    EXPECT_EQ(transactionStops(), 1u);
}

// The charge controller forces FAILED (stCC.setResponseCodeFailed) just before each DC request:
// that response, and only it, carries FAILED and the vehicle gives up there.
TEST_F(Scenario, AForcedFailureFailsEveryDcResponse) {
    struct Case {
        const char* name;
        std::function<bool(const std::vector<SimEvResponse>&)> before;  // the vehicle is about to send it
        uint16_t failed;
    };
    auto last = [](uint16_t id, int processing = -2) {
        return [id, processing](const std::vector<SimEvResponse>& d) {
            return !d.empty() && d.back().id == id && (processing == -2 || d.back().processing == processing);
        };
    };
    const std::vector<Case> cases{
        {"charge parameters", last(Exi_DIN_ContractAuthenticationRes_ElementId, 0), Exi_DIN_ChargeParameterDiscoveryRes_ElementId},
        {"cable check", last(Exi_DIN_ChargeParameterDiscoveryRes_ElementId, 0), Exi_DIN_CableCheckRes_ElementId},
        {"pre-charge", last(Exi_DIN_CableCheckRes_ElementId, 0), Exi_DIN_PreChargeRes_ElementId},
        {"power delivery",
         [](const std::vector<SimEvResponse>& d) {
             return !d.empty() && d.back().id == Exi_DIN_PreChargeRes_ElementId && std::fabs(d.back().presentVoltage - 400) < 20;
         },
         Exi_DIN_PowerDeliveryRes_ElementId},
        {"current demand", last(Exi_DIN_PowerDeliveryRes_ElementId), Exi_DIN_CurrentDemandRes_ElementId},
        {"welding detection",
         [](const std::vector<SimEvResponse>& d) {
             return !d.empty() && d.back().id == Exi_DIN_PowerDeliveryRes_ElementId && d.size() > 2 &&
                    d[d.size() - 2].id == Exi_DIN_CurrentDemandRes_ElementId;
         },
         Exi_DIN_WeldingDetectionRes_ElementId},
    };
    build("DIN70121");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller->plugIn();
        connect({.protocol = SimEvConfig::Protocol::Din, .currentDemandCycles = 3, .thinkTime = 0.05});
        authorizeAfterWaiting(Exi_DIN_ContractAuthenticationRes_ElementId);
        ASSERT_TRUE(runUntil([&] { return ev->done() || c.before(ev->result().details); })) << road();
        host().stCC.setResponseCodeFailed = 1;
        ASSERT_TRUE(finished()) << road();
        const auto& d = ev->result().details;
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Failed);
        EXPECT_EQ(d.back().id, c.failed);
        EXPECT_EQ(d.back().code, Exi_DIN_responseCodeType_FAILED);
        for (std::size_t i = 0; i + 1 < d.size(); ++i) EXPECT_LT(d[i].code, Exi_DIN_responseCodeType_FAILED);
        host().tcpServer().detachStream();
        controller->plugOut();
        bench.loop.advance(1.0);
    }
}

TEST_F(Scenario, InvalidChargeParametersShutTheSessionDown) {
    build("DIN70121");
    controller->plugIn();
    // The vehicle's maximum voltage lies below the unit's lowest.
    connect({.protocol = SimEvConfig::Protocol::Din, .thinkTime = 0.05, .maxVoltage = 100});
    authorizeAfterWaiting(Exi_DIN_ContractAuthenticationRes_ElementId);
    ASSERT_TRUE(finished()) << road();
    const auto parameters = responses(Exi_DIN_ChargeParameterDiscoveryRes_ElementId);
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].code, Exi_DIN_responseCodeType_FAILED);
    EXPECT_EQ(parameters[0].statusCode, Exi_DIN_DC_EVSEStatusCodeType_EVSE_Shutdown);
    EXPECT_EQ(parameters[0].processing, 1) << "no schedules reached the stack: it says Ongoing whatever was set";
    EXPECT_EQ(count(E::E_CHARGE_PARAMETER_DISCOVERY), 0) << "the controller hears nothing of invalid parameters";
    EXPECT_TRUE(log.has("ParamDiscD;EV Error:NO_ERRORInvalid charge Parameter stop initialization"));
}

TEST_F(Scenario, ARenegotiationHandsTheSchedulesOverAndIsAnsweredAtOnce) {
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    build("ISO15118_Ed1");
    controller->plugIn();
    connect({.protocol = SimEvConfig::Protocol::Iso, .currentDemandCycles = 6, .thinkTime = 0.05, .renegotiateAfter = 3});
    authorizeAfterWaiting(Exi_ISO_AuthorizationRes_ElementId);
    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
    EXPECT_EQ(ev->result().renegotiations, 1);
    // The first negotiation waited for the schedules; the renegotiation was answered Finished
    // with the schedules at its first request.
    const auto& d = ev->result().details;
    std::vector<SimEvResponse> after;
    bool renegotiated = false;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i].id == Exi_ISO_PowerDeliveryRes_ElementId && i > 0 && d[i - 1].id == Exi_ISO_CurrentDemandRes_ElementId &&
            !renegotiated) {
            renegotiated = true;
            continue;
        }
        if (renegotiated && d[i].id == Exi_ISO_ChargeParameterDiscoveryRes_ElementId) after.push_back(d[i]);
    }
    ASSERT_EQ(after.size(), 1u) << road();
    EXPECT_EQ(after[0].processing, 0);
    EXPECT_EQ(after[0].tuples, 1);
    EXPECT_EQ(controller->maxEvVoltageUpdates(), 1);
    EXPECT_EQ(count(E::E_RENEGOTIATE_START), 1);
    // Charge parameters, cable check and pre-charge of the renegotiation reach no controller.
    const auto events = controller->events();
    const auto renegotiation = std::find(events.begin(), events.end(), E::E_RENEGOTIATE_START);
    ASSERT_NE(renegotiation, events.end());
    for (auto it = renegotiation; it != events.end() && *it != E::E_POWER_DELIVERY_START; ++it) {
        EXPECT_NE(*it, E::E_CHARGE_PARAMETER_DISCOVERY);
        EXPECT_NE(*it, E::E_CABLE_CHECK);
        EXPECT_NE(*it, E::E_PRE_CHARGE);
    }
}

TEST_F(Scenario, AtMostThreeScheduleTuplesReachTheVehicle) {
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    sim::SimCcsOptions options;
    for (std::uint8_t t = 1; t <= 5; ++t) options.schedules.push_back({t, {{0, 86400, 40000.0 + 1000 * t}}});
    build("ISO15118_Ed1", options);
    controller->plugIn();
    connect({.protocol = SimEvConfig::Protocol::Iso, .currentDemandCycles = 2, .thinkTime = 0.05});
    authorizeAfterWaiting(Exi_ISO_AuthorizationRes_ElementId);
    ASSERT_TRUE(finished()) << road();
    const auto parameters = responses(Exi_ISO_ChargeParameterDiscoveryRes_ElementId);
    ASSERT_FALSE(parameters.empty());
    EXPECT_EQ(parameters.back().tuples, 3);
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished);
}

TEST_F(Scenario, ADischargingIsoVehicleGetsTheNegatedLimits) {
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    build("ISO15118_Ed1");
    controller->plugIn();
    connect({.protocol = SimEvConfig::Protocol::Iso, .currentDemandCycles = 4, .thinkTime = 0.05, .negativeLimits = true});
    authorizeAfterWaiting(Exi_ISO_AuthorizationRes_ElementId);
    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
    const auto parameters = responses(Exi_ISO_ChargeParameterDiscoveryRes_ElementId);
    ASSERT_FALSE(parameters.empty());
    EXPECT_DOUBLE_EQ(parameters.back().maxCurrent, -125);
    EXPECT_DOUBLE_EQ(parameters.back().maxPower, -50000);
    EXPECT_DOUBLE_EQ(parameters.back().maxVoltage, 450);
    EXPECT_TRUE(host().stPEV.pevBidirectional);
    EXPECT_DOUBLE_EQ(host().stPEV.pevMaxDischargeCurrentLimit, -125);
    for (const auto& r : responses(Exi_ISO_CurrentDemandRes_ElementId)) {
        EXPECT_LT(r.maxCurrent, 0) << "the unit's available discharge current";
        EXPECT_DOUBLE_EQ(r.maxVoltage, 150) << "the unit's lowest voltage";
        EXPECT_DOUBLE_EQ(r.maxPower, -50000);
    }
    EXPECT_TRUE(log.has("ParamDiscD;EV Error:NO_ERROR\tIs BiDir\tProcessing finished"));
}

// The plug's charging-profile limit on the router: a limit in force before the session holds
// the maxima of the charge parameters; in the charge loop every response from the next one on
// carries it, the vehicle follows and the power at the plug stays within it, with the power
// limit reported achieved; lifted, the vehicle gets the unit's maxima and its current again.
TEST_F(Scenario, ThePlugsPowerLimitHoldsTheMaximaAndThePowerOfAnIsoSession) {
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    build("ISO15118_Ed1");
    const auto limitTo = [&](std::optional<double> watts) {
        bench.router.send(domain::PlugPowerLimitMsg{.plugName = "Plug1", .powerLimit = watts, .source = "test"});
    };
    limitTo(7000);
    controller->plugIn();
    connect({.protocol = SimEvConfig::Protocol::Iso, .currentDemandCycles = 1000, .thinkTime = 0.05});
    authorizeAfterWaiting(Exi_ISO_AuthorizationRes_ElementId);
    const auto demand = [&] { return responses(Exi_ISO_CurrentDemandRes_ElementId); };
    ASSERT_TRUE(runUntil([&] { return demand().size() >= 40; })) << road();
    const auto parameters = responses(Exi_ISO_ChargeParameterDiscoveryRes_ElementId);
    ASSERT_FALSE(parameters.empty());
    EXPECT_DOUBLE_EQ(parameters.back().maxPower, 7000);
    EXPECT_NEAR(parameters.back().maxCurrent, 7000.0 / 450.0, 0.1) << "at the session's maximum voltage";
    for (const auto& r : demand()) {
        EXPECT_DOUBLE_EQ(r.maxPower, 7000);
        EXPECT_LE(r.maxCurrent, 7000.0 / 400.0 + 0.01);
        EXPECT_LE(r.presentVoltage * r.presentCurrent, 7000.0 * 1.01) << "at " << r.at;
    }
    EXPECT_GT(demand().back().presentVoltage * demand().back().presentCurrent, 0.9 * 7000) << "not starved";
    EXPECT_EQ(demand().back().powerLimitAchieved, 1);

    // Lifted: the unit's maxima from the next response on, and the vehicle ramps past the limit.
    limitTo(std::nullopt);
    bench.loop.advance(0.01);
    std::size_t from = demand().size();
    ASSERT_TRUE(runUntil([&] { return demand().size() >= from + 40; })) << road();
    for (std::size_t i = from + 1; i < demand().size(); ++i) {
        EXPECT_DOUBLE_EQ(demand()[i].maxPower, 50000);
        EXPECT_DOUBLE_EQ(demand()[i].maxCurrent, 125);
    }
    EXPECT_GT(demand().back().presentVoltage * demand().back().presentCurrent, 20000) << road();
    EXPECT_EQ(demand().back().powerLimitAchieved, 0);

    // A limit that comes in the charge loop holds from the next response on.
    limitTo(11040);
    bench.loop.advance(0.01);
    from = demand().size();
    ASSERT_TRUE(runUntil([&] { return demand().size() >= from + 40; })) << road();
    for (std::size_t i = from + 1; i < demand().size(); ++i) EXPECT_DOUBLE_EQ(demand()[i].maxPower, 11040);
    const auto last = demand().back();
    EXPECT_LE(last.presentVoltage * last.presentCurrent, 11040 * 1.01);
    EXPECT_GT(last.presentVoltage * last.presentCurrent, 0.9 * 11040);
    ev->stopCharging();
    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
}

// A plug held at no power (0 W: under a charge point maximum before its transaction runs) tells
// the vehicle maxima of 0 in charge parameter discovery; the share that comes in the charge loop
// reaches the vehicle with the next response, and the vehicle charges within it (ISO 15118-2 and
// DIN 70121).
struct HeldAtNoPower {
    const char* ccs;
    SimEvConfig::Protocol protocol;
    std::uint16_t authorization, parameters, demand;
};
void PrintTo(const HeldAtNoPower& c, std::ostream* out) {
    *out << c.ccs;
}

class ScenarioHeldAtNoPower : public Scenario,
                              public ::testing::WithParamInterface<HeldAtNoPower> {};

TEST_P(ScenarioHeldAtNoPower, ThePlugChargesWithinTheShareItIsGivenInTheChargeLoop) {
    const HeldAtNoPower& c = GetParam();
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    build(c.ccs);
    const auto limitTo = [&](double watts) {
        bench.router.send(
            domain::PlugPowerLimitMsg{.plugName = "Plug1", .powerLimit = watts, .source = "test"});
    };
    limitTo(0);
    controller->plugIn();
    connect({.protocol = c.protocol, .currentDemandCycles = 1000, .thinkTime = 0.05});
    authorizeAfterWaiting(c.authorization);
    const auto demand = [&] { return responses(c.demand); };
    ASSERT_TRUE(runUntil([&] { return demand().size() >= 10; })) << road();
    const auto parameters = responses(c.parameters);
    ASSERT_FALSE(parameters.empty());
    EXPECT_DOUBLE_EQ(parameters.back().maxPower, 0);
    EXPECT_LE(demand().back().presentCurrent, 0.5);

    limitTo(11040);
    bench.loop.advance(0.01);
    const std::size_t from = demand().size();
    ASSERT_TRUE(runUntil([&] { return demand().size() >= from + 60; })) << road();
    for (std::size_t i = from + 1; i < demand().size(); ++i)
        EXPECT_DOUBLE_EQ(demand()[i].maxPower, 11040);
    const auto last = demand().back();
    EXPECT_LE(last.presentVoltage * last.presentCurrent, 11040 * 1.01);
    EXPECT_GT(last.presentVoltage * last.presentCurrent, 0.9 * 11040) << road();
    ev->stopCharging();
    ASSERT_TRUE(finished()) << road();
}

// Both protocols, named for the test's name.
const HeldAtNoPower BOTH_PROTOCOLS[] = {
    {"ISO15118_Ed1", SimEvConfig::Protocol::Iso, Exi_ISO_AuthorizationRes_ElementId,
     Exi_ISO_ChargeParameterDiscoveryRes_ElementId, Exi_ISO_CurrentDemandRes_ElementId},
    {"DIN70121", SimEvConfig::Protocol::Din, Exi_DIN_ContractAuthenticationRes_ElementId,
     Exi_DIN_ChargeParameterDiscoveryRes_ElementId, Exi_DIN_CurrentDemandRes_ElementId}};
std::string protocolName(const ::testing::TestParamInfo<HeldAtNoPower>& info) {
    return info.param.protocol == SimEvConfig::Protocol::Iso ? "Iso" : "Din";
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, ScenarioHeldAtNoPower,
    ::testing::ValuesIn(BOTH_PROTOCOLS), protocolName);

// A vehicle that asks for more than the maxima it is told (its own 125 A whatever the charger
// says) gets no more than the plug's limit: the output holds the current within the limit over
// the highest voltage it may reach (ISO 15118-2 and DIN 70121).
class ScenarioBeyondItsLimit : public Scenario, public ::testing::WithParamInterface<HeldAtNoPower> {};

TEST_P(ScenarioBeyondItsLimit, TheOutputStaysWithinThePlugsLimit) {
    const HeldAtNoPower& c = GetParam();
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    build(c.ccs);
    bench.router.send(domain::PlugPowerLimitMsg{.plugName = "Plug1", .powerLimit = 7000, .source = "test"});
    controller->plugIn();
    connect({.protocol = c.protocol,
             .currentDemandCycles = 1000,
             .thinkTime = 0.05,
             .fault = SimEvConfig::Fault::IgnoreMaxima});
    authorizeAfterWaiting(c.authorization);
    const auto demand = [&] { return responses(c.demand); };
    ASSERT_TRUE(runUntil([&] { return demand().size() >= 60; })) << road();
    EXPECT_GT(host().stPEV.pevTargetCurrent, 7000.0 / 400.0 + 1.0) << "the vehicle asks for more";
    for (const auto& r : demand()) {
        EXPECT_DOUBLE_EQ(r.maxPower, 7000);
        EXPECT_LE(r.presentVoltage * r.presentCurrent, 7000.0 * 1.01) << "at " << r.at;
    }
    const auto last = demand().back();
    EXPECT_GT(last.presentVoltage * last.presentCurrent, 0.9 * 7000) << road();
    ev->stopCharging();
    ASSERT_TRUE(finished()) << road();
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, ScenarioBeyondItsLimit,
    ::testing::ValuesIn(BOTH_PROTOCOLS), protocolName);

TEST_F(Scenario, AVwBidirectionalSessionTakesItsValuesFromTheStore) {
    externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    VWGroupBiDiSingleton store;
    bench.set("Dispenser/Plugs/VW-BiDi/Enable", true);
    pipe.self = this;
    // The host of a VW plug takes the process's store.
    bench.environment.statistics = &statistics;
    bench.set("Dispenser/Plugs/Plug1/CcsImplementation", "ISO15118_Ed1");
    bench.set("Dispenser/UI/Plugs/Plug1/ButtonPos", 0);
    bench.set("Dispenser/Plugs/Plug1/Enable", true);
    controller = std::make_unique<sim::SimCcsChargeController>(bench.environment, bench.config, *plug->plug, qca, unit,
                                                               sim::SimCcsOptions{}, TesmaroOptions{.vwStore = &store});
    store.setBidiChargingRequested("Plug1", true);
    store.setServiceSelected("Plug1", true);
    for (const auto& [key, value] : std::vector<std::pair<std::string, double>>{
             {"EVMaxChargeCurrent", 1000}, {"EVMaxDischargeCurrent", 800}, {"EVMaxChargePower", 40000},
             {"EVMaxDischargePower", 30000}, {"EVMinVoltage", 3000}, {"EVTargetSoc", 85}})
        store.setData("Plug1", key, value);
    controller->plugIn();
    authorizePlug();
    // A vehicle that asks for less current than the zero margin.
    connect({.protocol = SimEvConfig::Protocol::Iso, .currentDemandCycles = 4, .maxCurrent = 0.5, .rampPerCycle = 0.5,
             .thinkTime = 0.05});
    ASSERT_TRUE(finished()) << road();
    EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
    EXPECT_DOUBLE_EQ(host().stPEV.pevMaxCurrentLimit, 100);
    EXPECT_DOUBLE_EQ(host().stPEV.pevMaxDischargeCurrentLimit, -80);
    EXPECT_DOUBLE_EQ(host().stPEV.pevMaxPowerLimit, 40000);
    EXPECT_DOUBLE_EQ(host().stPEV.pevMaxDischargePowerLimit, -30000);
    EXPECT_DOUBLE_EQ(host().stPEV.pevMinVoltageLimit, 300);
    EXPECT_EQ(host().stPEV.pevFullSoC, 85);
    EXPECT_EQ(host().stPEV.pevBulkSoC, 85);
    EXPECT_DOUBLE_EQ(store.getData("Plug1").EVSEMaxDischargePower, 50000) << "the unit's discharge range";
    EXPECT_GT(store.getData("Plug1").EVSEMaxDischargeCurrent, 0);
    const auto demand = responses(Exi_ISO_CurrentDemandRes_ElementId);
    ASSERT_EQ(demand.size(), 4u);
    for (const auto& r : demand) {
        EXPECT_DOUBLE_EQ(r.presentCurrent, 0.0) << "inside the zero margin";
        EXPECT_DOUBLE_EQ(r.maxCurrent, 125) << "the limits of plain charging";
    }
    EXPECT_EQ(controller->chargeLogLines(), std::vector<std::string>{"Plug1:   Start VWGroupBidi charge"});
    ev.reset();
    controller.reset();
}

// Service discovery: ISO 15118-2 offers external payment only with the feature flag (no Plug &
// Charge here), and with nothing to offer answers FAILED; DIN SPEC 70121 always offers it.
TEST_F(Scenario, ThePaymentOfferDecidesWhetherTheVehicleGetsToAuthorization) {
    struct Case {
        const char* name;
        const char* ccs;
        SimEvConfig::Protocol protocol;
        bool flag;
        bool authorizes;
    };
    const std::vector<Case> cases{
        {"ISO with external payment", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, true, true},
        {"ISO without it", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, false, false},
        {"DIN without the flag", "DIN70121", SimEvConfig::Protocol::Din, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        framework::FeatureFlags::ScopedOverride flag("ENABLE_CCS_EXTERNAL_PAYMENT", c.flag);
        bench.set("Dispenser/Plugs/Plug1/CcsImplementation", c.ccs);
        ev.reset();
        controller.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        controller = std::make_unique<sim::SimCcsChargeController>(bench.environment, bench.config, *plug->plug, qca, unit);
        controller->plugIn();
        authorizePlug();
        connect({.protocol = c.protocol, .currentDemandCycles = 1, .thinkTime = 0.05});
        ASSERT_TRUE(finished()) << road();
        const uint16_t authorization = c.protocol == SimEvConfig::Protocol::Iso ? Exi_ISO_AuthorizationRes_ElementId
                                                                                : Exi_DIN_ContractAuthenticationRes_ElementId;
        EXPECT_EQ(!responses(authorization).empty(), c.authorizes) << road();
        if (!c.authorizes) {
            // Nothing to offer: the vehicle hears FAILED at once instead of waiting in vain.
            const auto discovery = responses(Exi_ISO_ServiceDiscoveryRes_ElementId);
            ASSERT_EQ(discovery.size(), 1u) << road();
            EXPECT_EQ(discovery[0].code, Exi_ISO_responseCodeType_FAILED);
            EXPECT_TRUE(log.has(", PaymentOptions:, (no payment option: FAILED)"));
        }
        EXPECT_EQ(ev->result().outcome,
                  c.authorizes ? sim::SimEvResult::Outcome::Finished : sim::SimEvResult::Outcome::Failed);
    }
}

// Authorization answers from the controller's and the contract checks' state, as the vehicle
// decodes them. The session's flags are set once it is set up (a session starts without them).
TEST_F(Scenario, AuthorizationAnswersAsTheVehicleReadsThem) {
    struct Case {
        const char* name;
        const char* ccs;
        SimEvConfig::Protocol protocol;
        bool authorized;  // the plug's transaction runs
        std::function<void(QRXProcessingStruct&)> set;
        int code;
        int processing;
    };
    const int finished = 0;
    const auto none = [](QRXProcessingStruct&) {};
    const auto revoked = [](QRXProcessingStruct& cc) { cc.contractCertificateStatus = "CertificateRevoked"; };
    const std::vector<Case> cases{
        {"ISO authorized", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, true, none, Exi_ISO_responseCodeType_OK,
         finished},
        {"ISO stopped", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, false,
         [](auto& cc) { cc.contractAuthenticationStopped = 1; }, Exi_ISO_responseCodeType_FAILED, -1},
        {"ISO revoked keeps its code", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, true, revoked,
         Exi_ISO_responseCodeType_FAILED_CertificateRevoked, finished},
        {"DIN revoked is FAILED", "DIN70121", SimEvConfig::Protocol::Din, true, revoked,
         Exi_DIN_responseCodeType_FAILED, finished},
        {"DIN forced failure", "DIN70121", SimEvConfig::Protocol::Din, false,
         [](auto& cc) { cc.setResponseCodeFailed = 1; }, Exi_DIN_responseCodeType_FAILED, -1},
    };
    framework::FeatureFlags::ScopedOverride flag("ENABLE_CCS_EXTERNAL_PAYMENT", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bench.set("Dispenser/Plugs/Plug1/CcsImplementation", c.ccs);
        ev.reset();
        controller.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        controller = std::make_unique<sim::SimCcsChargeController>(bench.environment, bench.config, *plug->plug, qca, unit);
        controller->plugIn();
        if (c.authorized) authorizePlug();
        connect({.protocol = c.protocol, .currentDemandCycles = 1, .thinkTime = 0.05});
        const uint16_t setup =
            c.protocol == SimEvConfig::Protocol::Iso ? Exi_ISO_SessionSetupRes_ElementId : Exi_DIN_SessionSetupRes_ElementId;
        ASSERT_TRUE(runUntil([&] { return !responses(setup).empty(); }, 10)) << road();
        c.set(host().stCC);
        const uint16_t authorization = c.protocol == SimEvConfig::Protocol::Iso ? Exi_ISO_AuthorizationRes_ElementId
                                                                                : Exi_DIN_ContractAuthenticationRes_ElementId;
        ASSERT_TRUE(runUntil([&] { return !responses(authorization).empty(); }, 10)) << road();
        const auto first = responses(authorization).front();
        EXPECT_EQ(first.code, c.code);
        if (c.processing >= 0) {
            EXPECT_EQ(first.processing, c.processing);
        }
        EXPECT_EQ(controller->eventCount(E::E_CONTRACT_AUTH), 1);
    }
}

// Two sessions on one plug without unplugging, the second after an ISO pause or after the first
// one's connection was lost past its cable check: each session discovers its charge parameters
// and runs its own insulation test before energy flows. The second one's first CableCheckReq is
// answered Ongoing with the test voltage on the output.
TEST_F(Scenario, EverySessionOnOnePlugRunsItsOwnCableCheck) {
    struct Case {
        const char* name;
        const char* ccs;
        SimEvConfig::Protocol protocol;
        bool pause;  // else the first connection is lost in pre-charge
        uint16_t authorization, parameters, cableCheck, preCharge, currentDemand;
    } cases[] = {
        {"ISO paused and resumed", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, true, Exi_ISO_AuthorizationRes_ElementId,
         Exi_ISO_ChargeParameterDiscoveryRes_ElementId, Exi_ISO_CableCheckRes_ElementId, Exi_ISO_PreChargeRes_ElementId,
         Exi_ISO_CurrentDemandRes_ElementId},
        {"DIN connection lost in pre-charge", "DIN70121", SimEvConfig::Protocol::Din, false,
         Exi_DIN_ContractAuthenticationRes_ElementId, Exi_DIN_ChargeParameterDiscoveryRes_ElementId,
         Exi_DIN_CableCheckRes_ElementId, Exi_DIN_PreChargeRes_ElementId, Exi_DIN_CurrentDemandRes_ElementId},
        {"ISO connection lost in pre-charge", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, false,
         Exi_ISO_AuthorizationRes_ElementId, Exi_ISO_ChargeParameterDiscoveryRes_ElementId,
         Exi_ISO_CableCheckRes_ElementId, Exi_ISO_PreChargeRes_ElementId, Exi_ISO_CurrentDemandRes_ElementId},
    };
    const double testVoltage = std::min(sim::SimCcsOptions{}.cableCheckVoltage, 450.0);  // the vehicle's maximum
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ev.reset();
        controller.reset();
        cpc.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        states.clear();
        externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
        build(c.ccs);
        controller->plugIn();
        connect({.protocol = c.protocol, .currentDemandCycles = 5, .thinkTime = 0.05, .pause = c.pause});
        authorizeAfterWaiting(c.authorization);
        if (c.pause) {
            ASSERT_TRUE(finished()) << road();
            ASSERT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
        } else {
            ASSERT_TRUE(runUntil([&] { return !responses(c.preCharge).empty(); }, 30)) << road();
            host().tcpServer().detachStream();
            bench.loop.advance(0.5);
        }
        ASSERT_EQ(host().stCC.cableCheckProcess, 1) << "the first session's insulation test is done";
        const std::uint64_t first = ev->result().sessionId;

        // The second session, on the plug the vehicle never left.
        connect({.protocol = c.protocol, .currentDemandCycles = 3, .thinkTime = 0.05,
                 .resumeSessionId = c.pause ? first : 0});
        std::optional<std::pair<double, bool>> outputAtFirstCheck;  // commanded voltage, output on
        ev->onResponse([&](const SimEvResponse& r) {
            if (r.id == c.cableCheck && !outputAtFirstCheck) outputAtFirstCheck.emplace(unit.fComVoltage, unit.outputEnable);
        });
        // The resumed session goes on in the paused one's transaction; another one is authorized
        // afresh.
        if (!c.pause) authorizeAfterWaiting(c.authorization);
        ASSERT_TRUE(finished()) << road();
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
        EXPECT_EQ(ev->result().currentDemandCycles, 3) << "the second session reaches the charge loop";
        if (c.pause) {
            EXPECT_EQ(ev->result().sessionId, first) << "the paused session resumed";
        }
        const auto parameters = responses(c.parameters);
        ASSERT_FALSE(parameters.empty());
        EXPECT_EQ(parameters.back().processing, 0) << "its charge parameters were discovered";
        const auto cable = responses(c.cableCheck);
        ASSERT_GE(cable.size(), 2u) << road();
        EXPECT_EQ(cable.front().processing, 1) << "the first CableCheckReq is answered Ongoing";
        EXPECT_EQ(cable.back().processing, 0);
        EXPECT_GE(cable.back().at - cable.front().at, sim::SimCcsOptions{}.insulationTestTime);
        ASSERT_TRUE(outputAtFirstCheck.has_value());
        EXPECT_DOUBLE_EQ(outputAtFirstCheck->first, testVoltage) << "the test voltage is applied";
        EXPECT_TRUE(outputAtFirstCheck->second);
    }
}

// A vehicle that falls silent keeping its connection open: the charger waits the vehicle's time
// (the sequence timeout after a response, the communication setup timeout for the first request
// on a connection), then switches the output off and ends the session and the connection.
TEST_F(Scenario, ASilentVehicleIsEndedWithinItsTimeTheOutputOff) {
    struct Case {
        const char* name;
        const char* ccs;
        SimEvConfig::Protocol protocol;
        int silentAfter;     // requests sent; -1: in the charge loop
        double timeout;
        uint16_t authorization, currentDemand;
    } cases[] = {
        {"connected, no handshake", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, 0, Tesmaro::COMMUNICATION_SETUP_TIMEOUT,
         Exi_ISO_AuthorizationRes_ElementId, Exi_ISO_CurrentDemandRes_ElementId},
        {"ISO after ServiceDiscovery", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, 3, Tesmaro::SEQUENCE_TIMEOUT,
         Exi_ISO_AuthorizationRes_ElementId, Exi_ISO_CurrentDemandRes_ElementId},
        {"ISO in the charge loop", "ISO15118_Ed1", SimEvConfig::Protocol::Iso, -1, Tesmaro::SEQUENCE_TIMEOUT,
         Exi_ISO_AuthorizationRes_ElementId, Exi_ISO_CurrentDemandRes_ElementId},
        {"DIN in the charge loop", "DIN70121", SimEvConfig::Protocol::Din, -1, Tesmaro::SEQUENCE_TIMEOUT,
         Exi_DIN_ContractAuthenticationRes_ElementId, Exi_DIN_CurrentDemandRes_ElementId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ev.reset();
        controller.reset();
        cpc.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        states.clear();
        log.clear();
        externalPayment.emplace("ENABLE_CCS_EXTERNAL_PAYMENT", true);
        build(c.ccs);
        controller->plugIn();
        const double connectedAt = bench.loop.monotonic();
        SimEvConfig config{.protocol = c.protocol, .currentDemandCycles = 1000000, .thinkTime = 0.05};
        if (c.silentAfter >= 0) {
            config.fault = SimEvConfig::Fault::Silence;
            config.silentAfter = c.silentAfter;
        }
        connect(config);
        if (c.silentAfter < 0) {
            authorizeAfterWaiting(c.authorization);
            ASSERT_TRUE(runUntil([&] { return responses(c.currentDemand).size() >= 20 && unit.fMessuredCurrent > 10; }, 60))
                << road();
            ev->goSilent();
        }
        ASSERT_TRUE(runUntil([&] { return ev->done(); }, 5)) << road();
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Silent);
        const double last = ev->result().details.empty() ? connectedAt : ev->result().details.back().at;
        EXPECT_TRUE(host().checkTCPState());
        ASSERT_TRUE(runUntil([&] { return !host().checkTCPState(); }, c.timeout + 1.0)) << road();
        const double endedAt = bench.loop.monotonic();
        EXPECT_GE(endedAt - last, c.timeout - 0.01) << "the vehicle had its time";
        EXPECT_LE(endedAt - last, c.timeout + 0.02) << "and not more";
        EXPECT_TRUE(log.has("VehicleTim;No ")) << road();
        bench.loop.advance(0.1);
        EXPECT_FALSE(unit.outputEnable);
        EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0);
        EXPECT_DOUBLE_EQ(unit.fComVoltage, 0.0);
        if (c.silentAfter < 0) {
            EXPECT_TRUE(host().sessionStopped);
            EXPECT_TRUE(runUntil([&] { return controller->getGenericState() == PlugValues::S_AWAITING_UNLOCK; }, 5))
                << "the session ended, its transaction with it: " << controller->getGenericState();
            EXPECT_EQ(controller->plugValues().ChargeEndCause, domain::ChargeEndCauses::END_EV_COMMUNICATION);
            bench.loop.advance(1.0);
            EXPECT_LT(std::fabs(unit.fMessuredCurrent), 0.5);
        }
    }
}

// A CurrentDemandReq right after the session setup is out of sequence: the vehicle gets the
// CurrentDemandRes with FAILED_SequenceError as a frame, and no power flows.
TEST_F(Scenario, AnEarlyCurrentDemandGetsItsSequenceErrorAsAFrame) {
    struct Case {
        const char* ccs;
        SimEvConfig::Protocol protocol;
        uint16_t currentDemand;
        int sequenceError;
    } cases[] = {
        {"DIN70121", SimEvConfig::Protocol::Din, Exi_DIN_CurrentDemandRes_ElementId, Exi_DIN_responseCodeType_FAILED_SequenceError},
        {"ISO15118_Ed1", SimEvConfig::Protocol::Iso, Exi_ISO_CurrentDemandRes_ElementId, Exi_ISO_responseCodeType_FAILED_SequenceError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ccs);
        ev.reset();
        controller.reset();
        cpc.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        log.clear();
        build(c.ccs);
        controller->plugIn();
        connect({.protocol = c.protocol, .fault = SimEvConfig::Fault::EarlyCurrentDemand});
        ASSERT_TRUE(finished()) << road();
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Failed) << road();
        ASSERT_FALSE(ev->result().details.empty());
        EXPECT_EQ(ev->result().details.back().id, c.currentDemand) << road();
        EXPECT_EQ(ev->result().details.back().code, c.sequenceError);
        EXPECT_EQ(count(E::E_CURRENT_DEMAND), 0);
        EXPECT_FALSE(unit.outputEnable);
        EXPECT_TRUE(host().sessionStopped);
        EXPECT_FALSE(log.has("Message creation failed")) << road();
    }
}

// The vehicle opens its switch in the charge loop (control pilot C, then B): the current stops
// at once and the vehicle is asked to end its session, which it does.
TEST_F(ChargerStop, APilotBackToBInTheChargeLoopStopsTheCurrent) {
    for (const StopProtocol* p : {&ISO_STOP, &DIN_STOP}) {
        SCOPED_TRACE(p->ccs);
        ev.reset();
        controller.reset();
        cpc.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        ASSERT_NO_FATAL_FAILURE(chargeInTheLoop(*p));
        bench.router.send(domain::CpStateMessage{.cpState = domain::CPStates::STATE_C, .plugName = "Plug1"});
        bench.loop.advance(0.2);
        EXPECT_EQ(controller->getGenericState(), PlugValues::S_CURRENT_DEMAND) << "state C: charging goes on";
        EXPECT_GT(unit.fComCurrent, 10.0);
        bench.router.send(domain::CpStateMessage{.cpState = domain::CPStates::STATE_B, .plugName = "Plug1"});
        bench.loop.advance(0.01);
        EXPECT_DOUBLE_EQ(unit.fComCurrent, 0.0) << "the current stops at once";
        EXPECT_EQ(controller->getGenericState(), PlugValues::S_SESSION_STOP);
        ASSERT_TRUE(finished()) << road();
        EXPECT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << road();
        EXPECT_FALSE(fromTheStopRequest().empty()) << "the vehicle was asked to stop";
        EXPECT_EQ(controller->plugValues().ChargeEndCause, domain::ChargeEndCauses::END_EV_SIDE_TERMINATION);
        EXPECT_FALSE(unit.outputEnable);
    }
}

}  // namespace
}  // namespace vehiclelink
