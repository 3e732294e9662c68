// Dispatch, simple queries, client messages, connection loss, reconnection and the boot-up
// watchdog of the capability manager.

#include "framework/async/AsyncEvent.hpp"
#include "framework/messaging/RecordError.hpp"
#include "framework/util/PelkIP.hpp"
#include "tarn/dravon/DeviceType.hpp"

#include "tarn_dravon/HorbelHarness.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using framework::LogLevel;
using tarn::ServiceState;
using tarn::test::bootNotification;
using tarn::test::Capabilities;
using tarn::test::HorbelHarness;
using tarn::test::Json;
using tarn::test::outputCapability;
using tarn::test::plugCapability;
using tarn::test::unitCapability;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Calls the request handler directly, with a type name of the test's choice. Message, type and
// client id are taken by value so the coroutine frame owns them while it is suspended; the Horbel
// is held by reference and has to outlive the run.
boost::asio::awaitable<void> receive(tarn::Horbel& horbel, Json msg, std::string type,
                                     std::string clientId) {
    auto op = horbel._receiveDRPRequest(std::move(msg), std::move(type), std::move(clientId));
    (void)co_await std::move(op);
}

// Starts each test with a built all-in-one Horbel of serial 1234 on the default BASE board, with
// no client booted. The outputs are wired to plugs 0 and 4 and to plugs 3 and 1; plugs 2 and 5
// have no static connection.
class TarnHorbelAio : public ::testing::Test {
  protected:
    TarnHorbelAio() : harness(HorbelHarness::allInOneConfig()) { harness.build(); }
    tarn::Horbel& horbel() { return *harness.horbel; }
    HorbelHarness harness;
};

TEST_F(TarnHorbelAio, BootingStackSwitchAndPlugsGetTheirStates) {
    // Drops the lines logged during construction, so the checks below see the boot alone.
    harness.log.clear();
    harness.bootAllInOne();
    // Entries read client:service=STATE. They follow the boot order of the clients and, within
    // one, the order of its capabilities. Each service is told once, since units and outputs are
    // up before the plugs are decided.
    EXPECT_THAT(
        harness.server.serviceStates(),
        ElementsAre("1234-PS0:1234-PS0-PowerUnit0=READY", "1234-PS0:1234-PS0-PowerUnit1=READY",
                    "1234-SC0:1234-SC0-DCOut0=READY", "1234-SC0:1234-SC0-DCOut1=READY",
                    "1234:1234-Plug0=READY", "1234:1234-Plug4=READY", "1234:1234-Plug3=READY",
                    "1234:1234-Plug1=READY"));
    EXPECT_EQ(horbel().interconnection().getStateOfNode("1234-Plug0"), ServiceState::READY);
    EXPECT_TRUE(horbel().isServiceReady("1234-SC0-DCOut1"));
    EXPECT_EQ(horbel().getHostOfService("1234-PS0-PowerUnit1"), "127.0.0.1");  // all-in-one
    EXPECT_EQ(horbel().getConsumerType("1234-Plug3"), tarn::PowerType::DC);
    // The logger name is right-aligned to 20 characters: "1234-PS0" has 8, so 12 blanks stand
    // before it. The same width explains the padding in the other expected lines.
    EXPECT_THAT(harness.log.containing("[DEBUG];            1234-PS0;"),
                ElementsAre("[DEBUG];            1234-PS0;Boot notification received",
                            "[DEBUG];            1234-PS0;Client 1234-PS0 was resolved to IP "
                            "address '127.0.0.1'"));
    EXPECT_THAT(
        harness.log.containing("Added service 1234-Plug4"),
        ElementsAre("[INFO];          1234-Plug4;Added service 1234-Plug4 provided by client "
                    "1234 in state BOOT"));
    // The previous state is UNAVAILABLE although the capability says BOOT: the transition starts
    // from the state the hub holds for the plug, not from the one the client reports.
    EXPECT_THAT(
        harness.log.containing("1234-Plug0;Set service state"),
        ElementsAre("[INFO];          1234-Plug0;Set service state from UNAVAILABLE to READY "
                    "(reason: Found a possible power unit to route to 1234-SC0-DCOut0)"));
    // Relays of the switch outputs are part of the graph.
    EXPECT_EQ(horbel()
                  .interconnection()
                  .nodes()
                  .at("1234-SC0-DCOut0")
                  ->getConnections()
                  .at("1234-SC0-DCOut1"),
              1);
}

TEST_F(TarnHorbelAio, DispatchByExactTypeName) {
    harness.log.clear();
    const Json boot =
        bootNotification("1234-PS0", "POWER_STACK",
                         {{"1234-PS0-PowerUnit0", unitCapability("1234-PS0-PowerUnit0")}});
    // A different capital letter, a type the hub itself sends and an invented name: none may reach
    // a handler, even though the body is a valid boot notification.
    for (const char* type : {"bootNotification", "SetServiceState", "Nothing"})
        harness.server.run(receive(horbel(), boot, type, "1234-PS0"));
    // The same check through the server's delivery path instead of the direct call.
    harness.server.deliver("1234-PS0", "SetServiceState",
                           {{"serviceId", "x"}, {"status", "READY"}});
    // An unknown type is dropped silently, without a log line or a stored unit.
    EXPECT_THAT(harness.log.texts(), IsEmpty());
    EXPECT_TRUE(horbel().getAllPowerUnitData().empty());

    // A body with a field the record does not have fails before any handler runs.
    Json extra = boot;
    // Still a correct boot notification apart from this one surplus field.
    extra["more"] = 1;
    EXPECT_THROW(harness.server.deliver("1234-PS0", "BootNotification", extra),
                 framework::RecordError);
    // The other direction: a required field is absent, and the same error is raised.
    Json missing = boot;
    missing.erase("role");
    EXPECT_THROW(harness.server.deliver("1234-PS0", "BootNotification", missing),
                 framework::RecordError);
    // The failed bodies left no "Boot notification received" line and no client entry, so nothing
    // is half applied.
    EXPECT_THAT(harness.log.texts(), IsEmpty());
    EXPECT_THAT(horbel().clientToServiceMap(), IsEmpty());
}

TEST_F(TarnHorbelAio, ClientsSpeakForTheirOwnServicesOnly) {
    // A boot notification in another client's name is ignored.
    harness.server.deliver(
        "1234", "BootNotification",
        bootNotification("1234-PS0", "POWER_STACK",
                         {{"1234-PS0-PowerUnit0", unitCapability("1234-PS0-PowerUnit0")}}));
    // The sender is client 1234 while the body says 1234-PS0. Neither name gets an entry in the
    // map.
    EXPECT_THAT(horbel().clientToServiceMap(), IsEmpty());
    EXPECT_THAT(harness.log.containing(
                    "Boot notification of client 1234-PS0 received from client 1234. Ignored."),
                SizeIs(1));

    // Services of other clients in a boot notification are skipped, the own ones are taken.
    harness.boot("1234-PS0", "POWER_STACK",
                 {{"1234-PS1-PowerUnit0", unitCapability("1234-PS1-PowerUnit0")},
                  {"1234-SC0-DCOut0", outputCapability("1234-SC0-DCOut0")},
                  {"1234-Plug0", unitCapability("1234-Plug0")},
                  {"1234-PS0-PowerUnit1", unitCapability("1234-PS0-PowerUnit1")}});
    // Three of the four entries fall away: one belongs to stack PS1, one to SC0, and "1234-Plug0"
    // to client 1234, despite sharing the serial. The unit after them is still taken, so a foreign
    // id does not end the loop.
    EXPECT_THAT(horbel().clientToServiceMap().at("1234-PS0"), ElementsAre("1234-PS0-PowerUnit1"));
    EXPECT_EQ(horbel().getAllPowerUnitData().size(), 1u);
    // nullopt means that no record is stored, which differs from a record in a bad state.
    EXPECT_EQ(horbel().recordState("1234-SC0-DCOut0"), std::nullopt);
    EXPECT_THAT(harness.log.containing("does not belong to client 1234-PS0. Ignored."), SizeIs(3));
    // A connection loss of that client touches only its own services.
    harness.server.loseConnection("1234-PS0");
    EXPECT_EQ(horbel().interconnection().getStateOfNode("1234-PS0-PowerUnit1"),
              ServiceState::FAULT);
    // The switch output listed in that boot was not adopted, so it keeps its initial UNAVAILABLE
    // and does not go to FAULT with the stack.
    EXPECT_EQ(horbel().interconnection().getStateOfNode("1234-SC0-DCOut0"),
              ServiceState::UNAVAILABLE);

    // Capability updates: only the sender's own units are replaced; the state stays the one
    // the hub decided (a lost client's READY brings nothing back).
    harness.server.deliver(
        "1234-PS0", "UpdateServiceCapability",
        {{"role", "POWER_STACK"},
         {"capabilityData",
          {{"1234-PS0-PowerUnit1", unitCapability("1234-PS0-PowerUnit1", "READY")},
           {"1234-PS1-PowerUnit1", unitCapability("1234-PS1-PowerUnit1")}}}});
    // The update carried READY, but the state set on the connection loss holds. A new boot
    // notification is the way back, as the reconnection test shows.
    EXPECT_EQ(horbel().recordState("1234-PS0-PowerUnit1"), ServiceState::FAULT);
    EXPECT_EQ(horbel().interconnection().getStateOfNode("1234-PS0-PowerUnit1"), ServiceState::FAULT);
    // The unit of stack PS1 in the same update is not stored.
    EXPECT_EQ(horbel().getPowerUnitData("1234-PS1-PowerUnit1"), nullptr);

    // A switch output record naming another output adds no relays from it.
    harness.boot("1234-SC0", "SWITCH_CONTROL",
                 {{"1234-SC0-DCOut0", outputCapability("1234-SC0-DCOut1", {"1234-SC0-DCOut0"})}});
    // The key is DCOut0 and belongs to the sender, but the record inside names DCOut1. Taking the
    // relay from the record would connect DCOut1 to DCOut0 on the word of a contradictory entry.
    EXPECT_TRUE(horbel()
                    .interconnection()
                    .nodes()
                    .at("1234-SC0-DCOut1")
                    ->getConnections()
                    .contains("1234-SC0-DCOut0") == false);
    EXPECT_THAT(harness.log.containing("Service 1234-SC0-DCOut0 describes 1234-SC0-DCOut1. Its "
                                       "relay connections are ignored."),
                SizeIs(1));

    // A status notification for another client's service is not forwarded.
    harness.server.deliver("1234", "StatusNotification",
                           {{"issuerId", "1234-PS0-PowerUnit1"},
                            {"msgType", "LogEntryMsg"},
                            {"msgData", {{"logEntry", "x"}}}});
    // The issuer is a unit of 1234-PS0 while the sender is 1234, so the message stops at the
    // ownership check.
    EXPECT_THAT(
        harness.log.containing("Status notification of service 1234-PS0-PowerUnit1 received "
                               "from client 1234. Ignored."),
        SizeIs(1));
}

TEST_F(TarnHorbelAio, AnUnknownServiceIsSkippedAndTheRestOfItsBootNotificationHandled) {
    // Booting the stack with no units leaves the plug without a power unit, which is the starting
    // point this test needs.
    harness.boot("1234-PS0", "POWER_STACK", {});
    harness.boot("1234-SC0", "SWITCH_CONTROL",
                 {{"1234-SC0-DCOut0", outputCapability("1234-SC0-DCOut0", {"1234-SC0-DCOut1"})},
                  {"1234-SC0-DCOut1", outputCapability("1234-SC0-DCOut1", {"1234-SC0-DCOut0"})}});
    harness.boot("1234", "CONSUMER", {{"1234-Plug0", plugCapability("1234-Plug0")}});
    // The switch output is up, but there is no unit to route to, so the plug is UNAVAILABLE. An
    // ASSERT, because the change to READY at the end would prove nothing without it.
    ASSERT_EQ(horbel().recordState("1234-Plug0"), ServiceState::UNAVAILABLE);
    // From here on the lists hold what the second stack boot causes.
    harness.server.sent.clear();
    harness.log.clear();
    // The unknown unit stands first on purpose of the check: if it ended the processing, units 0
    // and 1 behind it would be lost.
    harness.boot("1234-PS0", "POWER_STACK",
                 {{"1234-PS0-PowerUnit7", unitCapability("1234-PS0-PowerUnit7")},
                  {"1234-PS0-PowerUnit0", unitCapability("1234-PS0-PowerUnit0")},
                  {"1234-PS0-PowerUnit1", unitCapability("1234-PS0-PowerUnit1")}});
    // The client's list keeps the unknown id, while the unit records below do not.
    EXPECT_THAT(horbel().clientToServiceMap().at("1234-PS0"),
                ElementsAre("1234-PS0-PowerUnit7", "1234-PS0-PowerUnit0", "1234-PS0-PowerUnit1"));
    // The known units after the unknown one are stored and decided.
    EXPECT_EQ(horbel().getAllPowerUnitData().size(), 2u);
    EXPECT_EQ(horbel().getPowerUnitData("1234-PS0-PowerUnit7"), nullptr);
    // Three lines for two stored units: the line for PowerUnit7 is written before it turns out to
    // be unknown.
    EXPECT_THAT(harness.log.containing("Added service"), SizeIs(3));
    // Exactly one warning, so the known units cause none.
    EXPECT_THAT(harness.log.containing("[WARNING]"),
                ElementsAre("[WARNING];              Horbel;Service 1234-PS0-PowerUnit7 unknown. "
                            "Ignored."));
    // The consumers are decided again: the plug has a unit to route to now.
    EXPECT_THAT(harness.server.serviceStates(),
                ElementsAre("1234-PS0:1234-PS0-PowerUnit0=READY", "1234-PS0:1234-PS0-PowerUnit1=READY",
                            "1234:1234-Plug0=READY"));
    EXPECT_EQ(horbel().recordState("1234-Plug0"), ServiceState::READY);
}

// Covers three boots that store little: a plug without a static connection, a role the hub does
// not know, and an empty capability list.
TEST_F(TarnHorbelAio, EmptyBootNotificationAndUnknownRole) {
    harness.boot("1234", "CONSUMER", {{"1234-Plug2", plugCapability("1234-Plug2", "BOOT", "AC")}});
    // Neither stack nor switch has booted. Plug2 has no static connection, so its state does not
    // wait for an output or a unit.
    EXPECT_EQ(horbel().recordState("1234-Plug2"), ServiceState::READY);
    EXPECT_EQ(horbel().getConsumerType("1234-Plug2"), tarn::PowerType::AC);
    harness.server.sent.clear();
    // A role the hub does not know stores no record but the address.
    harness.boot("1234-PS0", "BATTERY",
                 {{"1234-PS0-PowerUnit0", unitCapability("1234-PS0-PowerUnit0")}});
    // The role selects the kind of record, so with "BATTERY" no unit record is created even though
    // the entry has the form of one.
    EXPECT_EQ(horbel().getPowerUnitData("1234-PS0-PowerUnit0"), nullptr);
    EXPECT_EQ(horbel().getHostOfService("1234-PS0-PowerUnit0"), "127.0.0.1");
    // An empty boot notification stores an empty list and re-decides every consumer.
    harness.boot("1234-SC0", "SWITCH_CONTROL", {});
    // The entry exists with an empty list, so at() does not throw.
    EXPECT_THAT(horbel().clientToServiceMap().at("1234-SC0"), IsEmpty());
    EXPECT_THAT(harness.server.serviceStates(), IsEmpty());  // Plug2 stays READY: nothing to send
    // Plug0 is part of the wiring but was not announced, so it has no consumer record. This query
    // throws, where getHostOfService returns nullopt for a service without a known address.
    EXPECT_THROW(horbel().getConsumerType("1234-Plug0"), std::out_of_range);
}

TEST_F(TarnHorbelAio, SecondBootWithFewerServicesReplacesTheList) {
    harness.bootAllInOne();
    // The list of a client is replaced by each boot, not merged: after two units it holds one.
    harness.boot("1234-PS0", "POWER_STACK",
                 {{"1234-PS0-PowerUnit1", unitCapability("1234-PS0-PowerUnit1", "READY")}});
    EXPECT_THAT(horbel().clientToServiceMap().at("1234-PS0"), ElementsAre("1234-PS0-PowerUnit1"));
    harness.server.loseConnection("1234-PS0");
    // A connection loss walks the client's current list. PowerUnit0 is no longer on it and keeps
    // READY; PowerUnit1 is on it and goes to FAULT.
    EXPECT_EQ(horbel().recordState("1234-PS0-PowerUnit0"), ServiceState::READY);
    EXPECT_EQ(horbel().recordState("1234-PS0-PowerUnit1"), ServiceState::FAULT);
    // The address survives the loss of the connection.
    EXPECT_EQ(horbel().getHostOfService("1234-PS0-PowerUnit1"), "127.0.0.1");
}

TEST_F(TarnHorbelAio, ConnectionLossFaultsTheClientsServicesAndRedecidesConsumers) {
    harness.bootAllInOne();
    harness.server.sent.clear();
    harness.log.clear();
    // Both switch outputs go to FAULT, so each of the four plugs wired to them loses its supply
    // and is decided again.
    harness.server.loseConnection("1234-SC0");
    // The lost client cannot be told; its states are kept for its return.
    EXPECT_THAT(harness.server.serviceStates(),
                ElementsAre("1234:1234-Plug0=UNAVAILABLE", "1234:1234-Plug4=UNAVAILABLE",
                            "1234:1234-Plug3=UNAVAILABLE", "1234:1234-Plug1=UNAVAILABLE"));
    // The warning comes first, before any state change it leads to, so the log reads from cause to
    // effect.
    EXPECT_EQ(
        harness.log.texts().front(),
        "[WARNING];              Horbel;Connection lost to client 1234-SC0. Updating states of "
        "services...");
    EXPECT_THAT(harness.log.containing("1234-SC0-DCOut1;Set service state"),
                ElementsAre("[INFO];     1234-SC0-DCOut1;Set service state from READY to FAULT "
                            "(reason: Connection to client lost)"));
    // The reason names output 1, the one Plug3 is wired to, together with the state that ruled it
    // out.
    EXPECT_THAT(
        harness.log.containing("1234-Plug3;Set service state"),
        ElementsAre("[INFO];          1234-Plug3;Set service state from READY to UNAVAILABLE "
                    "(reason: DC out 1234-SC0-DCOut1 not ready (dcOutState=ServiceState.FAULT))"));
    EXPECT_EQ(horbel().recordState("1234-SC0-DCOut0"), ServiceState::FAULT);
    // The list of services stays after the loss, so the hub still knows which services belong to
    // the absent client.
    EXPECT_THAT(horbel().clientToServiceMap().at("1234-SC0"), SizeIs(2));
    // An ASSERT, because the at() on the next line would throw if the client had no entry.
    ASSERT_TRUE(horbel().pendingServiceStates().contains("1234-SC0"));
    EXPECT_THAT(horbel().pendingServiceStates().at("1234-SC0"), SizeIs(2));

    // On reconnection the client hears the states it missed, then boots back to READY.
    harness.server.sent.clear();
    // Connecting is enough to send the kept states; no boot notification has been delivered yet.
    harness.server.connect("1234-SC0");
    EXPECT_THAT(harness.server.serviceStates(),
                ElementsAre("1234-SC0:1234-SC0-DCOut0=FAULT", "1234-SC0:1234-SC0-DCOut1=FAULT"));
    // The entry is removed with the delivery, so a later connection does not repeat these states.
    EXPECT_THAT(horbel().pendingServiceStates(), IsEmpty());
    harness.server.sent.clear();
    harness.boot("1234-SC0", "SWITCH_CONTROL",
                 {{"1234-SC0-DCOut0", outputCapability("1234-SC0-DCOut0")},
                  {"1234-SC0-DCOut1", outputCapability("1234-SC0-DCOut1")}});
    // The outputs are answered first, then the plugs that depend on them, in wiring order 0, 4, 3,
    // 1. The plugs did not have to boot again.
    EXPECT_THAT(harness.server.serviceStates(),
                ElementsAre("1234-SC0:1234-SC0-DCOut0=READY", "1234-SC0:1234-SC0-DCOut1=READY",
                            "1234:1234-Plug0=READY", "1234:1234-Plug4=READY",
                            "1234:1234-Plug3=READY", "1234:1234-Plug1=READY"));
}

TEST_F(TarnHorbelAio, StateThatChangedBeforeReconnectionIsNotSentAgain) {
    harness.bootAllInOne();
    // Makes client 1234 unreachable for sending without reporting a connection loss, so its plugs
    // do not go to FAULT and their decisions continue.
    harness.server.disconnected.insert("1234");
    harness.server.loseConnection("1234-SC0");  // plugs UNAVAILABLE, not delivered
    // One kept UNAVAILABLE for each of the four plugs.
    ASSERT_THAT(horbel().pendingServiceStates().at("1234"), SizeIs(4));
    // The switch recovers while the plugs' client is still unreachable, so their READY is kept for
    // later as well.
    harness.server.connect("1234-SC0");
    harness.boot("1234-SC0", "SWITCH_CONTROL",
                 {{"1234-SC0-DCOut0", outputCapability("1234-SC0-DCOut0")},
                  {"1234-SC0-DCOut1", outputCapability("1234-SC0-DCOut1")}});
    // The plugs are READY again: they hear that, not the UNAVAILABLE they missed meanwhile.
    harness.server.sent.clear();
    harness.server.connect("1234");
    // Four messages and not eight: a newer state takes the place of the kept one for the same
    // service, so the client hears the latest state alone.
    EXPECT_THAT(harness.server.serviceStates(),
                ElementsAre("1234:1234-Plug0=READY", "1234:1234-Plug4=READY",
                            "1234:1234-Plug3=READY", "1234:1234-Plug1=READY"));
    EXPECT_THAT(horbel().pendingServiceStates(), IsEmpty());
}

// A client that did not boot has no list of services. Its loss must pass without an exception and
// without touching the services of the others.
TEST_F(TarnHorbelAio, ConnectionLossOfUnknownClient) {
    harness.bootAllInOne();
    harness.server.sent.clear();
    harness.log.clear();
    harness.server.loseConnection("nobody");
    // The warning is still written, since it comes before the services are looked up.
    EXPECT_THAT(harness.log.containing("Horbel;"),
                ElementsAre("[WARNING];              Horbel;Connection lost to client nobody. "
                            "Updating states of services..."));
    EXPECT_THAT(harness.server.sent, IsEmpty());
}

TEST_F(TarnHorbelAio, BootUpWatchdogReportsMissingServicesOnce) {
    // Building the manager does not start the period; the first boot notification does.
    EXPECT_FALSE(horbel().bootUpWatchdogRunning());
    harness.boot("1234-PS0", "POWER_STACK",
                 {{"1234-PS0-PowerUnit0", unitCapability("1234-PS0-PowerUnit0")},
                  {"1234-PS0-PowerUnit1", unitCapability("1234-PS0-PowerUnit1")}});
    EXPECT_TRUE(horbel().bootUpWatchdogRunning());
    // Half of the period passes before the second client boots, which shows below whether a boot
    // in between restarts the count.
    harness.loop.advance(30);
    harness.boot("1234-SC0", "SWITCH_CONTROL",
                 {{"1234-SC0-DCOut0", outputCapability("1234-SC0-DCOut0")},
                  {"1234-SC0-DCOut1", outputCapability("1234-SC0-DCOut1")}});
    harness.log.clear();
    // 30 + 29.9 = 59.9 seconds since the first boot, just below the limit.
    harness.loop.advance(29.9);
    EXPECT_THAT(harness.log.containing("Missing services"), IsEmpty());
    // 60.1 seconds since the first boot. If the switch's boot had restarted the period, only 30.1
    // would have passed and there would be no warning.
    harness.loop.advance(0.2);
    // Stack and switch booted, so the plugs remain: first those of output 0, then those of output
    // 1, then the two without a static connection.
    EXPECT_THAT(harness.log.containing("Missing services"),
                ElementsAre("[WARNING];              Horbel;Missing services after 60 seconds of "
                            "up-time: 1234-Plug0, 1234-Plug4, 1234-Plug3, 1234-Plug1, 1234-Plug2, "
                            "1234-Plug5."));
    EXPECT_FALSE(horbel().bootUpWatchdogRunning());
    // Ten more periods pass without a second warning, so the watchdog does not repeat itself.
    harness.loop.advance(600);
    EXPECT_THAT(harness.log.containing("Missing services"), SizeIs(1));

    // A later boot starts a new period; with everything booted it reports nothing.
    harness.boot("1234", "CONSUMER",
                 {{"1234-Plug0", plugCapability("1234-Plug0")},
                  {"1234-Plug4", plugCapability("1234-Plug4")},
                  {"1234-Plug3", plugCapability("1234-Plug3")},
                  {"1234-Plug1", plugCapability("1234-Plug1")},
                  {"1234-Plug2", plugCapability("1234-Plug2")},
                  {"1234-Plug5", plugCapability("1234-Plug5")}});
    EXPECT_TRUE(horbel().bootUpWatchdogRunning());
    // The new period starts with this boot, so 61 seconds carry it past its end.
    harness.loop.advance(61);
    // The log was not cleared, so the one line is the earlier warning and the second period added
    // none.
    EXPECT_THAT(harness.log.containing("Missing services"), SizeIs(1));
}

// A two-plug charger: the plugs of the all-in-one wiring it does not have are never missed; a
// plug it has that no client announced is.
TEST(TarnHorbelConfiguredPlugs, OnlyThePlugsTheChargerHasAreMissed) {
    // The two cases differ in the plugs that boot. The warnings are compared as the full list of
    // lines, and an empty list means no warning at all.
    struct Case {
        const char* name;
        std::vector<std::string> booted;
        std::vector<std::string> warnings;
    } cases[] = {
        {"both plugs booted", {"1234-Plug0", "1234-Plug1"}, {}},
        {"one plug booted",
         {"1234-Plug0"},
         {"[WARNING];              Horbel;Missing services after 60 seconds of up-time: "
          "1234-Plug1."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = HorbelHarness::allInOneConfig();
        // Names plugs without the serial, while the ids in the boots and the warning carry it:
        // "Plug1" is missed as "1234-Plug1".
        config["Dispenser/Plugs/ConfiguredPlugs"] = {"Plug0", "Plug1"};
        HorbelHarness harness(config);
        harness.build();
        // Stack and switch boot completely, so a warning can name nothing but plugs.
        harness.boot("1234-PS0", "POWER_STACK",
                     {{"1234-PS0-PowerUnit0", unitCapability("1234-PS0-PowerUnit0")},
                      {"1234-PS0-PowerUnit1", unitCapability("1234-PS0-PowerUnit1")}});
        harness.boot("1234-SC0", "SWITCH_CONTROL",
                     {{"1234-SC0-DCOut0", outputCapability("1234-SC0-DCOut0")},
                      {"1234-SC0-DCOut1", outputCapability("1234-SC0-DCOut1")}});
        Capabilities plugs;
        for (const auto& id : c.booted) plugs.emplace_back(id, plugCapability(id));
        harness.boot("1234", "CONSUMER", plugs);
        // One second past the 60-second period that the stack's boot started.
        harness.loop.advance(61);
        // With both plugs booted, Plug2 to Plug5 are absent too, yet nothing is reported. The hub
        // test boots the same two plugs without the key and gets those four in its warning.
        EXPECT_EQ(harness.log.containing("Missing services"), c.warnings);
    }
}

// Checks both cases in which a unit's notification is held back: no plug occupies the unit, or the
// occupying plug belongs to the same device.
TEST_F(TarnHorbelAio, StatusNotificationsReachTheOccupyingConsumersClient) {
    harness.bootAllInOne();
    const Json notification = {{"issuerId", "1234-PS0-PowerUnit0"},
                               {"role", "POWER_STACK"},
                               {"component", "POWER_MODULE"},
                               {"msgType", "PowerModuleErrorMsg"},
                               {"msgData", {{"errorInfo", "overtemperature"}}}};
    // Removes the READY messages of the boot, so an empty list below really means that nothing was
    // forwarded.
    harness.server.sent.clear();
    harness.server.deliver("1234-PS0", "StatusNotification", notification);
    EXPECT_THAT(harness.server.sent, IsEmpty());  // not occupied
    // Occupied by a plug of this device: the plug's client shares the serial, nothing is sent.
    ASSERT_EQ(horbel().getPowerUnit("1234-Plug0"), "1234-PS0-PowerUnit0");
    // Lets the work that is ready after the plug took its unit run now, so it cannot add messages
    // after the next clear.
    harness.loop.runReady();
    harness.server.sent.clear();
    // The same notification as before: what changed is that the unit is now occupied, and the
    // result is still no message.
    harness.server.deliver("1234-PS0", "StatusNotification", notification);
    EXPECT_THAT(harness.server.sent, IsEmpty());
    EXPECT_THAT(harness.log.containing("StatusNotification"), IsEmpty());
}

TEST_F(TarnHorbelAio, CapabilityUpdatesReplaceUnitRecordsAndWakeTheProfileManager) {
    framework::AsyncEvent event(harness.loop);
    horbel().addRoutingUpdatedEvent(&event);
    // The event is handed on to the interconnection as well, so the graph and the manager signal
    // the same object.
    EXPECT_EQ(horbel().interconnection().routingUpdatedEvent(), &event);
    harness.log.clear();
    // An update for a consumer, sent before any client has booted.
    harness.server.deliver(
        "1234", "UpdateServiceCapability",
        {{"role", "CONSUMER"}, {"capabilityData", {{"1234-Plug0", plugCapability("1234-Plug0")}}}});
    // The event is set for this role too, although the update stores nothing.
    EXPECT_TRUE(event.is_set());
    // A consumer record comes from a boot notification; an update does not create one.
    EXPECT_THAT(horbel().allConsumers(), IsEmpty());
    // The info line prints the message in full, with single quotes and the fields in the order
    // they were sent, so a change in field order would show here.
    EXPECT_THAT(harness.log.texts(),
                ElementsAre("[DEBUG];                1234;UpdateServiceCapability received",
                            "[INFO];                1234;Updated its capabilities with: "
                            "UpdateServiceCapability(role=CONSUMER, capabilityData={'1234-Plug0': "
                            "{'serviceId': '1234-Plug0', 'serviceStatus': 'BOOT', 'consumerType': "
                            "'DC'}}) -> trigger re-evaluation"));
    // Reset so that the next check proves the second update sets the event by itself.
    event.clear();
    // Fetched before the update and read after it: the reference has to show the new unit without
    // being fetched again.
    const auto& units = horbel().getAllPowerUnitData();  // the live map
    harness.server.deliver(
        "1234-PS0", "UpdateServiceCapability",
        {{"role", "POWER_STACK"},
         {"capabilityData",
          {{"1234-PS0-PowerUnit1", unitCapability("1234-PS0-PowerUnit1", "READY")}}}});
    EXPECT_TRUE(event.is_set());
    // Stops before at() if the unit is absent. The unit has not booted in this test; the update
    // alone created the record.
    ASSERT_EQ(units.size(), 1u);
    // The two-element array of the message arrives as a range from -50 to 100.
    EXPECT_EQ(units.at("1234-PS0-PowerUnit1").currentRange, (domain::Range{-50.0, 100.0}));
    EXPECT_NE(horbel().getPowerUnitData("1234-PS0-PowerUnit1"), nullptr);
    // The id of a plug is no power unit and gives a null pointer, not an exception.
    EXPECT_EQ(horbel().getPowerUnitData("1234-Plug0"), nullptr);
    // A second event replaces the first in both places.
    framework::AsyncEvent second(harness.loop);
    horbel().addRoutingUpdatedEvent(&second);
    EXPECT_EQ(horbel().interconnection().routingUpdatedEvent(), &second);
}

// Fixes how each query answers an id it has no data for: nullopt, false or an exception, depending
// on the query.
TEST_F(TarnHorbelAio, SimpleQueriesForUnknownIds) {
    EXPECT_EQ(horbel().getHostOfService("1234-PS0-PowerUnit0"), std::nullopt);
    EXPECT_FALSE(horbel().isServiceReady("1234-PS0-PowerUnit0"));
    EXPECT_EQ(horbel().getServiceReservee("nope"), std::nullopt);
    EXPECT_FALSE(horbel().isServiceAvailable("nope", "1234-Plug0"));
    // The answer comes from the static wiring alone, as no client has booted: Plug3 hangs on
    // output 1, whose unit is PowerUnit1.
    EXPECT_TRUE(horbel().isPrimaryUnit("1234-Plug3", "1234-PS0-PowerUnit1"));
    EXPECT_FALSE(horbel().isPrimaryUnit("1234-Plug3", "1234-PS0-PowerUnit0"));
    // Plug2 is a known consumer without a static connection. There is no primary unit to compare
    // with, so the query throws instead of returning false.
    EXPECT_THROW(horbel().isPrimaryUnit("1234-Plug2", "1234-PS0-PowerUnit0"), std::out_of_range);
    harness.log.clear();
    // Without further arguments the line goes out under the name Horbel at level INFO.
    horbel()._logEvent("hello");
    horbel()._logEvent("hidden", "topic", LogLevel::Debug);
    // Raises the threshold after "hidden" was logged, so that line stays and the next debug line
    // is dropped.
    framework::getLogger(tarn::CONTROL_HUB_LOGGER_NAME)->setLevel(LogLevel::Info);
    horbel()._logEvent("dropped", "topic", LogLevel::Debug);
    EXPECT_THAT(harness.log.texts(), ElementsAre("[INFO];              Horbel;hello",
                                                 "[DEBUG];               topic;hidden"));
}

// ---------------------------------------------------------------- distributed layout

TEST(TarnHorbelDistributed, ClientAddressesAndConsumerRelays) {
    // The consumer of output 0 is another device with serial 12, whose inlet becomes
    // "0012-SC0-DCOut0" and so gets a node in the graph.
    const Json base = {{"ControlHub/SystemLayout", "Distributed"},
                       {"Device/Type", std::string(tarn::DeviceType::DELLMAR)},
                       {"Device/Serial", "0007"},
                       {"System/Role", "ControllerRemoteDisplay"},
                       {"Device/Variant", ""},
                       {"ControlHub/Connection/Output0/ConsumerSerial", 12},
                       {"ControlHub/Connection/Output0/ConsumerPlug", "Plug1"},
                       {"ControlHub/Connection/Output0/ConsumerInlet", "DCOut0"}};
    HorbelHarness harness(base, init::MainBoardType::CONTROLLER);
    auto& horbel = harness.build();
    EXPECT_FALSE(horbel.isAllInOne());
    // Set before the boot, because the address of a client is resolved while its boot notification
    // is handled.
    harness.server.hosts["0007-SC0"] = "10.0.7.9";
    harness.boot("0007-SC0", "SWITCH_CONTROL",
                 {{"0007-SC0-DCOut0", outputCapability("0007-SC0-DCOut0", {"0007-SC0-DCOut3"})}});
    // A relay between two devices: the output of device 0012 names an output of device 0007 as
    // routable.
    harness.boot("0012-SC0", "SWITCH_CONTROL",
                 {{"0012-SC0-DCOut0", outputCapability("0012-SC0-DCOut0", {"0007-SC0-DCOut1"})}});
    // A client from another machine keeps its address; one on this machine gets the device's.
    EXPECT_EQ(horbel.getHostOfService("0007-SC0-DCOut0"), "10.0.7.9");
    // No host was set for this client, so it counts as local and gets the address planned for
    // serial 7 and this role, not 127.0.0.1.
    EXPECT_EQ(horbel.getHostOfService("0012-SC0-DCOut0"), "10.0.7.1");
    const auto& nodes = horbel.interconnection().nodes();
    // The value depends on the pair of outputs: 2 for outputs 0 and 3 of one device, 4 between two
    // devices on the next line, and 1 for the neighbours 0 and 1 in the all-in-one test.
    EXPECT_EQ(nodes.at("0007-SC0-DCOut0")->getConnections().at("0007-SC0-DCOut3"), 2);
    EXPECT_EQ(nodes.at("0012-SC0-DCOut0")->getConnections().at("0007-SC0-DCOut1"), 4);
}

// Local clients are addressed from the words the migrated configuration holds: role words,
// the two-stack variants, serials of any width. Serial texts as the configuration stores them.
TEST(TarnHorbelDistributed, LocalClientsAreAddressedFromTheConfiguredWords) {
    // Role and variant are Json and not strings, because the cases also pass null and a number.
    struct Case {
        const char* name;
        std::string_view deviceType;
        std::string serial;
        Json role;
        Json variant;
        std::string expected;
    };
    using tarn::DeviceType;
    // The middle bytes carry the serial: 12345 = 48 * 256 + 57 gives 10.48.57.x. For 123456 the
    // two low bytes are used: 123456 - 65536 = 57920 = 226 * 256 + 64. The last byte starts from
    // the role, 1 for the controllers and 6 for "Wexmor"; a primary stack adds 32 and a secondary
    // one 64, so 1 + 64 = 65 and 6 + 64 = 70. The Tw1 case stays at 6 although a variant is set.
    const std::vector<Case> cases{
        {"controller", DeviceType::DELLMAR, "0007", "Controller", "", "10.0.7.1"},
        {"no role: the controller", DeviceType::DELLMAR, "0007", nullptr, nullptr, "10.0.7.1"},
        {"remote display controller, secondary stack", DeviceType::DELLMAR, "0007",
         "ControllerRemoteDisplay", "DM6-secondary", "10.0.7.65"},
        {"migrated two-stack type, primary stack", DeviceType::DELLMAR_6, "0007",
         "ControllerLocalHMI", "DM6-primary", "10.0.7.33"},
        {"power cabinet, six-digit serial", DeviceType::DELLMAR_6, "123456", "Wexmor",
         "DM6-secondary", "10.226.64.70"},
        {"variant unread on other types", DeviceType::TW1_CABINET, "12345", "Wexmor",
         "DM6-primary", "10.48.57.6"},
        {"numeric role", DeviceType::DELLMAR, "0007", 2, "", "10.0.7.3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HorbelHarness harness({{"ControlHub/SystemLayout", "Distributed"},
                               {"Device/Type", std::string(c.deviceType)},
                               {"Device/Serial", c.serial},
                               {"System/Role", c.role},
                               {"Device/Variant", c.variant},
                               {"ControlHub/Connection/Output0/ConsumerSerial", 42},
                               {"ControlHub/Connection/Output0/ConsumerPlug", "Plug1"}},
                              init::MainBoardType::CONTROLLER);
        auto& horbel = harness.build();
        // The client ids are built from the serial as text, so they match the ids Horbel derives
        // for four, five and six digits alike.
        const std::string stack = c.serial + "-PS0";
        const std::string unit = stack + "-PowerUnit0";
        harness.boot(stack, "POWER_STACK", {{unit, unitCapability(unit, "READY")}});
        // The server reports a local client here, so the address can come from the configured
        // words alone.
        EXPECT_EQ(horbel.getHostOfService(unit), c.expected);
        EXPECT_EQ(horbel.recordState(unit), ServiceState::READY);
    }
}

// A role outside the address plan costs the address, never the boot.
TEST(TarnHorbelDistributed, LocalClientWithoutAnAddressOfThePlanStillBoots) {
    HorbelHarness harness({{"ControlHub/SystemLayout", "Distributed"},
                           {"Device/Type", std::string(tarn::DeviceType::DELLMAR)},
                           {"Device/Serial", "0007"},
                           {"System/Role", "Kiosk"},
                           {"ControlHub/Connection/Output0/ConsumerSerial", 42},
                           {"ControlHub/Connection/Output0/ConsumerPlug", "Plug1"}},
                          init::MainBoardType::CONTROLLER);
    auto& horbel = harness.build();
    harness.boot("0007-PS0", "POWER_STACK",
                 {{"0007-PS0-PowerUnit0", unitCapability("0007-PS0-PowerUnit0", "READY")}});
    // The client keeps the address the server saw, so the lookup still has a value.
    EXPECT_EQ(horbel.getHostOfService("0007-PS0-PowerUnit0"), "127.0.0.1");
    EXPECT_EQ(horbel.recordState("0007-PS0-PowerUnit0"), ServiceState::READY);
    // One error line that names the client, the address kept and the offending word, quoted as it
    // stands in the configuration.
    EXPECT_THAT(harness.log.containing("keeps the address 127.0.0.1"),
                ElementsAre("[ERROR];            0007-PS0;Client 0007-PS0 on this machine keeps "
                            "the address 127.0.0.1: no address of the plan for this device "
                            "(System/Role holds no role of the address plan: \"Kiosk\")"));
}

// One malformed routable output costs that relay only: the other relays and services of the
// switch client's boot are taken.
TEST(TarnHorbelDistributed, MalformedRoutableOutputSkipsThatRelayOnly) {
    HorbelHarness harness({{"ControlHub/SystemLayout", "Distributed"},
                           {"Device/Type", std::string(tarn::DeviceType::DELLMAR)},
                           {"Device/Serial", "0007"},
                           {"System/Role", "Controller"},
                           {"ControlHub/Connection/Output0/ConsumerSerial", 12},
                           {"ControlHub/Connection/Output0/ConsumerInlet", "DCOut0"}},
                          init::MainBoardType::CONTROLLER);
    auto& horbel = harness.build();
    // The first routable entry of DCOut0 lacks its output number. It stands before the good one,
    // so the test fails if the first bad entry ends the loop.
    harness.boot("0007-SC0", "SWITCH_CONTROL",
                 {{"0007-SC0-DCOut0",
                   outputCapability("0007-SC0-DCOut0", {"0007-SC0-DCOut", "0007-SC0-DCOut3"})},
                  {"0007-SC0-DCOut1", outputCapability("0007-SC0-DCOut1", {"0007-SC0-DCOut4"},
                                                       "READY")}});
    const auto& nodes = horbel.interconnection().nodes();
    const auto& first = nodes.at("0007-SC0-DCOut0")->getConnections();
    // The relay to output 3 is stored although output 3 has not booted: being part of the wiring
    // is enough.
    EXPECT_TRUE(first.contains("0007-SC0-DCOut3"));
    EXPECT_FALSE(first.contains("0007-SC0-DCOut"));
    // The service after the malformed one is handled completely, relay and state.
    EXPECT_TRUE(nodes.at("0007-SC0-DCOut1")->getConnections().contains("0007-SC0-DCOut4"));
    EXPECT_EQ(horbel.recordState("0007-SC0-DCOut1"), ServiceState::READY);
    // The text searched for is also the beginning of "0007-SC0-DCOut3" and "0007-SC0-DCOut4", so a
    // single hit shows that those two were not reported as unknown.
    EXPECT_THAT(harness.log.containing("unknown service 0007-SC0-DCOut"), SizeIs(1));
}

// Relay values must come from the parsed id and not from fixed character positions, which a fifth
// digit would shift.
TEST(TarnHorbelDistributed, FiveDigitSerialsKeepTheRelayRules) {
    HorbelHarness harness({{"ControlHub/SystemLayout", "Distributed"},
                           {"Device/Type", std::string(tarn::DeviceType::DELLMAR)},
                           {"Device/Serial", 12345},
                           {"System/Role", "Controller"},
                           {"ControlHub/Connection/Output0/ConsumerSerial", 12346},
                           {"ControlHub/Connection/Output0/ConsumerInlet", "DCOut0"}},
                          init::MainBoardType::CONTROLLER);
    auto& horbel = harness.build();
    // Both switch clients get an address of their own, matching their serials: 12346 = 48 * 256 +
    // 58 gives 10.48.58.x.
    harness.server.hosts["12345-SC0"] = "10.48.57.9";
    harness.server.hosts["12346-SC0"] = "10.48.58.9";
    harness.boot(
        "12345-SC0", "SWITCH_CONTROL",
        {{"12345-SC0-DCOut1",
          outputCapability("12345-SC0-DCOut1", {"12345-SC0-DCOut2", "12345-SC0-DCOut4"})}});
    harness.boot(
        "12346-SC0", "SWITCH_CONTROL",
        {{"12346-SC0-DCOut0", outputCapability("12346-SC0-DCOut0", {"12345-SC0-DCOut1"})}});
    const auto& nodes = horbel.interconnection().nodes();
    // Outputs 1 and 2 of one device give 1, outputs 1 and 4 give 2.
    EXPECT_EQ(nodes.at("12345-SC0-DCOut1")->getConnections().at("12345-SC0-DCOut2"), 1);
    EXPECT_EQ(nodes.at("12345-SC0-DCOut1")->getConnections().at("12345-SC0-DCOut4"), 2);
    // The serials differ in the last digit alone, yet the pair has to count as two devices and
    // give 4.
    EXPECT_EQ(nodes.at("12346-SC0-DCOut0")->getConnections().at("12345-SC0-DCOut1"), 4);
}

TEST(TarnHorbelDistributed, StatusNotificationIsForwardedToAnotherDevicesConsumer) {
    // The serial 10042 contains "0042", which is also how the consumer serial 42 is written. A
    // search for the text instead of a comparison of whole serials would take both for one device.
    HorbelHarness harness({{"ControlHub/SystemLayout", "Distributed"},
                           {"Device/Type", std::string(tarn::DeviceType::DELLMAR)},
                           {"Device/Serial", 10042},
                           {"System/Role", "Controller"},
                           {"ControlHub/Connection/Output0/ConsumerSerial", 42},
                           {"ControlHub/Connection/Output0/ConsumerPlug", "Plug1"}},
                          init::MainBoardType::CONTROLLER);
    auto& horbel = harness.build();
    // The three clients share one address that is not the local one, so the address cannot tell
    // the devices apart; the serial has to.
    for (const char* client : {"10042-PS0", "10042-SC0", "0042"})
        harness.server.hosts[client] = "10.1.1.1";
    harness.boot("10042-PS0", "POWER_STACK",
                 {{"10042-PS0-PowerUnit0", unitCapability("10042-PS0-PowerUnit0")}});
    harness.boot("10042-SC0", "SWITCH_CONTROL",
                 {{"10042-SC0-DCOut0", outputCapability("10042-SC0-DCOut0")}});
    // A consumer's client is named by its serial alone, so plug "0042-Plug1" belongs to client
    // "0042".
    harness.boot("0042", "CONSUMER", {{"0042-Plug1", plugCapability("0042-Plug1")}});
    // The plug has to be READY and then take the unit: a notification is forwarded to the consumer
    // that occupies the issuing unit.
    ASSERT_EQ(horbel.recordState("0042-Plug1"), ServiceState::READY);
    ASSERT_EQ(horbel.getPowerUnit("0042-Plug1"), "10042-PS0-PowerUnit0");
    // The state messages of the boots go, so the one message expected below can be the
    // notification alone.
    harness.server.sent.clear();
    const Json notification = {{"issuerId", "10042-PS0-PowerUnit0"},
                               {"role", "POWER_STACK"},
                               {"component", "POWER_MODULE"},
                               {"msgType", "LogEntryMsg"},
                               {"msgData", {{"logEntry", "PowerUnit0 linked"}}}};
    harness.server.deliver("10042-PS0", "StatusNotification", notification);
    // "0042" occurs inside "10042-PS0-PowerUnit0", yet it is another device's consumer.
    ASSERT_THAT(harness.server.sent, SizeIs(1));
    // The message goes to the client of the plug, not to the plug's service id.
    EXPECT_EQ(harness.server.sent[0].clientId, "0042");
    EXPECT_EQ(harness.server.sent[0].messageType, "StatusNotification");
    // The body is passed on unchanged, so the issuer is still the unit and the receiver can see
    // where the message came from.
    EXPECT_EQ(harness.server.sent[0].payload, notification);
}

}  // namespace
