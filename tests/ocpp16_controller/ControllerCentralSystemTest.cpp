// The OCPP controller with the real charge point controller and simulated plugs against a real
// central system (ocpp-rpc, strict mode): the start-up, the boot's statuses, the heartbeat, a
// request of the central system, debounced plug statuses, a held-back door event and the
// shutdown.

#include "tests/ocpp16_controller/ChargerHarness.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/PlugAction.hpp"
#include "domain/Session.hpp"
#include "domain/Sessions.hpp"
#include "domain/User.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"

#include <gtest/gtest.h>

namespace ocpp::testing {
namespace {

using domain::ErrorCodes;
using domain::PlugValues;
using Status = std::pair<std::string, std::string>;

class ControllerCentralSystem : public ::testing::Test {
  protected:
    ChargerHarness h;
};

TEST_F(ControllerCentralSystem, StartUpStatusesHeartbeatRequestsAndShutdown) {
    h.startCentralSystem();
    h.build();
    // A door event before the first boot: held back, replayed after it.
    h.router.send(domain::DoorSwitchMsg{.doorPosition = "DOOR_OPEN"});
    h.openLink();
    ASSERT_TRUE(h.advanceUntil([&] { return h.controller->ocpProtocol->bFirstBootDone(); }, 30))
        << h.output();
    ASSERT_TRUE(h.advanceUntil([&] { return h.statusesOf(0).size() >= 2; }, 10)) << h.output();
    EXPECT_EQ(h.controller->ocppControllerState(), OcppController::CS_RUNNING);

    // The layout reached the configuration; the identity is one path segment.
    EXPECT_EQ(h.controller->ocppConfiguration().defaultParameter("ConnectorPhaseRotation"),
              "1.TRS, 2.NotApplicable");
    EXPECT_EQ(h.controller->ocppConfiguration().defaultParameter("NumberOfConnectors"), 2);
    const auto auth = h.cs->events("auth");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0]["identity"], "CP 1");
    const auto boots = h.calls("BootNotification");
    ASSERT_EQ(boots.size(), 1u);
    EXPECT_EQ(boots[0]["chargePointModel"], "DC150");
    EXPECT_EQ(boots[0]["chargePointVendor"], "Zarvel");

    // The boot batch (connector 0 with "SystemReboot", then every connector), then the door.
    const auto statuses = h.calls("StatusNotification");
    ASSERT_GE(statuses.size(), 4u) << h.output();
    EXPECT_EQ(statuses[0]["connectorId"], 0);
    EXPECT_EQ(statuses[0]["info"], "SystemReboot");
    EXPECT_EQ(statuses[1]["connectorId"], 1);
    EXPECT_EQ(statuses[1]["status"], "Available");
    EXPECT_EQ(statuses[2]["connectorId"], 2);
    EXPECT_EQ(statuses[2]["status"], "Available");
    EXPECT_EQ(statuses[3]["connectorId"], 0);
    EXPECT_EQ(statuses[3]["info"], "DOOR_OPEN");
    EXPECT_TRUE(h.controller->_pendingRouterMsgs.empty());

    // The heartbeat at the interval of the boot answer (300 s after the last message).
    const double booted = h.loop.monotonic();
    ASSERT_TRUE(h.advanceUntil([&] { return h.calls("Heartbeat").size() == 1; }, 320));
    EXPECT_GE(h.loop.monotonic() - booted, 295.0);
    EXPECT_LE(h.loop.monotonic() - booted, 310.0);

    // A request of the central system reaches the handler table and gets its answer.
    h.cs->command(
        {{"cmd", "call"}, {"method", "GetConfiguration"}, {"params", nlohmann::json::object()}});
    ASSERT_TRUE(h.waitReal([&] { return h.cs->count("callResult") == 1; })) << h.output();
    EXPECT_FALSE(h.cs->events("callResult")[0]["result"]["configurationKey"].empty());
    EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output();
    ASSERT_TRUE(h.waitReal([&] { return !h.controller->isCentralSystemRequestOngoing(); }));

    // Plug statuses are debounced ("MinimumStatusDuration" 2 s): a flicker shorter than that
    // is never reported.
    h.sim->setState("Plug1", PlugValues::S_ERROR);
    h.advance(1.0);
    h.sim->setState("Plug1", PlugValues::S_READY);
    h.advance(5.0);
    EXPECT_EQ(h.statusesOf(1).size(), 1u);

    // A plug error: Faulted with its code; cleared: Available with NoError.
    h.sim->handleAction({.plug = "Plug2", .action = domain::PLUG_ACTION::SET_ERROR_ACTION,
                         .errorCode = ErrorCodes::ERROR_CONNECTOR_LOCK});
    ASSERT_TRUE(h.advanceUntil([&] { return h.statusesOf(2).size() == 2; }, 10)) << h.output();
    EXPECT_EQ(h.statusesOf(2)[1], (Status{"Faulted", "ConnectorLockFailure"}));
    h.sim->handleAction({.plug = "Plug2", .action = domain::PLUG_ACTION::CLEAR_ERROR_ACTION,
                         .errorCode = ErrorCodes::ERROR_CONNECTOR_LOCK});
    ASSERT_TRUE(h.advanceUntil([&] { return h.statusesOf(2).size() == 3; }, 10)) << h.output();
    EXPECT_EQ(h.statusesOf(2)[2], (Status{"Available", "NoError"}));

    // A plug switched off: Unavailable.
    h.sim->handleAction({.plug = "Plug1", .action = domain::PLUG_ACTION::SET_UNAVAILABLE_ACTION});
    ASSERT_TRUE(h.advanceUntil([&] { return h.statusesOf(1).size() == 2; }, 10)) << h.output();
    EXPECT_EQ(h.statusesOf(1)[1], (Status{"Unavailable", "NoError"}));

    // The shutdown reports connector 0 Unavailable and ends with nothing open.
    const std::size_t before = h.statusesOf(0).size();
    ASSERT_TRUE(h.shutdown(10)) << h.output();
    ASSERT_TRUE(h.advanceUntil([&] { return h.statusesOf(0).size() == before + 1; }, 5));
    EXPECT_EQ(h.statusesOf(0).back().first, "Unavailable");
    EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output();
}

// A stop without a transaction id that no start brings any more (its session lost the start
// before a restart) can never go: it is not queued, its energy goes to the charge log instead,
// and nothing holds the shutdown. Before, it stayed stored for ever, never sent, with no line.
TEST_F(ControllerCentralSystem, AStopThatCanNeverGoIsNotQueuedAndTheShutdownGoesOn) {
    h.startCentralSystem();
    h.boot();
    auto session = std::make_shared<domain::Session>();
    session->sessionId = "7";
    session->plug = "Plug2";
    session->connectorId = 2;
    session->user = std::make_shared<domain::User>(std::string("04A21F"));
    session->stopReason = domain::Sessions::STOPREASON_POWER_LOSS;
    auto charge = std::make_shared<Lines>();
    framework::getLogger("ChargeLog")->addHandler(charge);
    h.controller->ocpProtocol->stopTransactionOCPP(session);
    EXPECT_EQ(h.controller->requestHandler->size(), 0u);
    ASSERT_TRUE(h.shutdown(10)) << h.output();
    framework::getLogger("ChargeLog")->removeHandler(charge);
    EXPECT_EQ(charge->count("Transaction not reported to the central system"), 1u);
    EXPECT_TRUE(h.calls("StopTransaction").empty());
    EXPECT_EQ(h.cs->count("invalid"), 0u) << h.output();
}

}  // namespace
}  // namespace ocpp::testing
