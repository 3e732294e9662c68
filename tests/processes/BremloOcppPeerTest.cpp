// Both roots (the auxiliary root with the OCPP controller, the control root with simulated
// plugs, in-process mail office) against a real central system (ocpp-rpc, strict mode): the
// boot waits for the plug values, and a card read for display 0 gives a whole transaction.
// Virtual time moves only while nothing is on the wire (LinkClock).

#include "processes/OstrivelBench.hpp"

#include "cpc/Ambrel.hpp"
#include "domain/ChargeEndCauses.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "net_ocppws/NodePeer.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp16_protocol/LinkClock.hpp"
#include "processes/Bremlo.hpp"
#include "sim/plugcontroller/SimChargeController.hpp"

#include <gmock/gmock.h>

namespace {

using namespace processes;
using namespace processes::test;
using domain::PlugValues;

TEST(BremloOcppPeer, BootAfterThePlugValuesThenACardForDisplayZeroChargesUntilTheUnplugging) {
    // The peer comes first because the bench's configuration below needs its port: port 0 lets it
    // pick a free one, which cs.port() then reports. As the first local it is also destroyed last,
    // after both roots have gone.
    net::testing::NodePeer cs("ocpp/central_system.js", {{"port", 0}, {"firstTransactionId", 4711}});
    OstrivelBench bench({{"Device/Serial", "1234"},
                         {"ControlHub/SystemLayout", "AllInOne"},
                         {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0"}},
                         {"Dispenser/Plugs/Plug0/Enable", true},
                         {"Dispenser/UI/Plugs/Plug0/ButtonPos", 0},
                         {"Dispenser/Auth/AuthorizationMaster", "OCPP"},
                         {"Dispenser/Auth/AllowedAuthMethods/Token", true},
                         {"OCPP/Enable", true},
                         {"OCPP/Version", "OCPP16J"},
                         {"OCPP/ConnectionParameters/CsAddress", "ws://127.0.0.1:" + std::to_string(cs.port()) + "/ocpp"},
                         {"OCPP/ConnectionParameters/ChargeBoxIdentity", "CP 1"},
                         {"OCPP/ConnectionParameters/ReConnectTimeout", 1.0},
                         {"OCPP/ConfigurationParameters/WebSocketPingInterval", 0},
                         {"OCPP/ConfigurationParameters/MeterValueSampleInterval", 30},
                         {"OCPP/ConfigurationParameters/MeterValuesSampledData", "Energy.Active.Import.Register"}});
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, auxInfo, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true,
                                                      .displayPagePort = 0});
    aux->construct();
    // backend() gives a base pointer. The cast yields null unless the configuration chose the OCPP
    // controller, and the assertion stops the test before the clock's lambda can use that null.
    auto* ocpp = dynamic_cast<ocpp::OcppController*>(aux->backend());
    ASSERT_NE(ocpp, nullptr);
    // The lambda asks for the connection at each call, so the clock sees the one the controller
    // holds at that moment, not the one from the clock's construction.
    ocpp::testing::LinkClock clock(bench.loop, [ocpp] { return ocpp->ocppCSConnection.get(); });
    // Collects the parameters of one method's calls in order of arrival: size() counts them and
    // [0] is the earliest.
    const auto calls = [&](const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& e : cs.events("call"))
            if (e["method"] == method) out.push_back(e["params"]);
        return out;
    };
    // The central system's events, then what the charge point controller and the terminals logged.
    const auto output = [&] {
        // The assertions stream this text only when they fail, so a passing run never builds it.
        std::string out = cs.process().output();
        for (const auto& e : bench.capture->snapshot())
            if (e.logger == "CPC" || e.logger.find("Rfid") != std::string::npos || e.logger == "OCPP")
                out += e.logger + ": " + e.text + "\n";
        return out;
    };

    // The internet is up, but no plug values yet: no boot.
    bench.device.send(domain::InternetConnectionStatusMsg{});
    // Without these ten seconds of virtual time the zero below would hold trivially, as nothing
    // would have had time to call.
    clock.advance(10);
    EXPECT_EQ(cs.count("call"), 0u) << output();

    // The control root can only be built now: the hub server took a free port (hubPort 0), known
    // once the auxiliary root is constructed.
    bench.root = buildControlRoot(bench, aux->hubServer()->port(), {plugRecord("Plug0", "CCS", 0x10)});
    // A reference into the control root's plug, usable until bench.root is reset.
    auto& plug = dynamic_cast<sim::SimChargeController&>(*bench.root->plugs()->at(0)).simulation();
    bench.device.send(domain::InternetConnectionStatusMsg{});
    ASSERT_TRUE(clock.advanceUntil([&] { return calls("BootNotification").size() == 1; }, 60)) << output();
    // getPlugValues gives nothing before the plug's first report, hence the check of pv before its
    // state is read. The controller must be running too, so the card read meets a finished boot.
    ASSERT_TRUE(clock.advanceUntil([&] {
        const auto pv = aux->chargePointController()->getPlugValues("Plug0");
        return pv && pv->genericControllerState == PlugValues::S_READY &&
               ocpp->ocppControllerState() == ocpp::OcppController::CS_RUNNING;
    }, 60)) << output();

    plug.plugIn("Plug0");
    // Lets the plug-in travel from the simulation through the control root to the auxiliary root
    // before the card is read.
    clock.advance(3);
    bench.device.send(domain::Rfid{.idTag = "04A21F", .display = 0});
    ASSERT_TRUE(clock.advanceUntil([&] { return calls("Authorize").size() == 1; }, 20)) << output();
    EXPECT_EQ(calls("Authorize")[0]["idTag"], "04A21F");
    ASSERT_TRUE(clock.advanceUntil([&] { return calls("StartTransaction").size() == 1; }, 30)) << output();
    EXPECT_EQ(calls("StartTransaction")[0]["idTag"], "04A21F");
    // With a sample every 30 s, two values are due after about 60 s; the limit of 90 leaves one
    // interval to spare.
    ASSERT_TRUE(clock.advanceUntil([&] { return calls("MeterValues").size() == 2; }, 90)) << output();
    for (const auto& mv : calls("MeterValues")) EXPECT_EQ(mv["transactionId"], 4711);

    // The end cause is set before the stop event, so it is already in the plug's values when the
    // stop is handled. It is what the transaction's reason, EVDisconnected, is checked against.
    plug.mutableValues("Plug0").ChargeEndCause = std::string(domain::ChargeEndCauses::END_PLUGGED_OUT);
    plug.sendEvent("Plug0", PlugValues::E_STOP_CHARGING_NOW);
    clock.advance(3);
    plug.plugOut("Plug0");
    ASSERT_TRUE(clock.advanceUntil([&] { return calls("StopTransaction").size() == 1; }, 30)) << output();
    EXPECT_EQ(calls("StopTransaction")[0]["transactionId"], 4711);
    EXPECT_EQ(calls("StopTransaction")[0]["reason"], "EVDisconnected");
    // Counted after the stop, so it covers each message from boot to the end of the transaction.
    EXPECT_EQ(cs.count("invalid"), 0u) << output();

    // The control root goes first, while the hub server it connects to still exists. Each runReady
    // lets the handlers left by a teardown run before the next object they might use is destroyed.
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

}  // namespace
