// The control process's hub link on real sockets (127.0.0.1): against the landed control hub
// (DravonWebsocketServer with Horbel), against a scripted test hub that accepts and drops, and
// with the dev power stage, a grid signal's whole road from the base board to the plug's power.
// The loop is virtual; it moves in small steps while real I/O runs, within a real-time limit.

// The records first: their enumerations have a member named like a test macro.
#include "tarn/velkar/Velkar.hpp"

#include "processes/OstrivelBench.hpp"

#include "cpc/Ambrel.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugValues.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/hub/PowerLimiter.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "hal/can/SimCanBus.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "net/PowerFlowLink.hpp"
#include "processes/Bremlo.hpp"
#include "sim/plugcontroller/SimChargeController.hpp"
#include "sim/plugcontroller/SimPowerConsumer.hpp"
#include "system/DevSeed.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "utils/i2c/PCA9955B.hpp"
#include "utils/stateindication/Fendrix.hpp"
#include "uiweb/Scarnel.hpp"

#include "net_ws/PeerProcess.hpp"
#include "processes/ControlHub.hpp"
#include "support/ScratchDir.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace {

using namespace processes;
using namespace processes::test;
using net::test::PeerProcess;
using ::testing::ElementsAre;

// Runs real I/O while the virtual clock moves `step` seconds per turn, until `done()` or the
// real-time limit.
bool runUntil(framework::Loop& loop, const std::function<bool()>& done, double realSeconds,
              const std::vector<PeerProcess*>& peers = {}, double step = 0.01) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(realSeconds));
    for (;;) {
        loop.advance(step);
        for (auto* peer : peers) peer->poll();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        loop.io().restart();
        loop.io().run_one_for(std::chrono::milliseconds(2));
    }
}

Json plugsConfig() {
    return {{"Device/Serial", "1234"},
            {"Device/Type", "kav410&charge"},
            {"ControlHub/SystemLayout", "AllInOne"},
            {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}}};
}

std::unique_ptr<Ostrivel> buildRoot(OstrivelBench& bench, std::uint16_t hubPort) {
    bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10), plugRecord("Plug1", "CCS", 0x11)};
    auto root = std::make_unique<Ostrivel>(
        bench.loop, &bench.watchdog, bench.office, bench.initInfo,
        OstrivelOptions{.hubPort = hubPort, .configPath = bench.configPath(), .simulatedHardware = true});
    root->construct();
    return root;
}

// The auxiliary process of the bench's device in dev mode, its hub on a free port.
std::unique_ptr<Bremlo> startAuxiliary(OstrivelBench& bench, init::Belcove& info) {
    auto aux = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    return aux;
}

// The dev power stage all in one, with `extra` settings: the auxiliary process with the hub and
// the control process with the stack on the bench, until the stack's self check is over and
// Plug0's consumer is ready.
struct PowerStage {
    explicit PowerStage(const Json& extra)
        : bench(configWith(extra)), aux(startAuxiliary(bench, auxInfo)) {}
    static Json configWith(const Json& extra) {
        Json config = system_tests::devPowerStage();
        const Json plugs = plugsConfig();
        for (const auto& [key, value] : plugs.items()) config[key] = value;
        // A vehicle plugged in is authorized by the charge point controller itself: energy
        // flows only in the transaction it then runs.
        config["Dispenser/Auth/AuthorizationMaster"] = "NO_AUTH";
        for (const auto& [key, value] : extra.items()) config[key] = value;
        return config;
    }
    // False when it was not ready in time.
    bool start() {
        if (!aux->hubServer()) return false;
        bench.initInfo = init::Belcove{init::MainBoardType::BASE, 3};
        bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10),
                                           plugRecord("Plug1", "CCS", 0x11)};
        bench.initInfo.basePlug = plugRecord("CCS3", "CCS", 0x13);
        bench.root =
            std::make_unique<Ostrivel>(bench.loop, &bench.watchdog, bench.office, bench.initInfo,
                                       OstrivelOptions{.hubPort = aux->hubServer()->port(),
                                                       .configPath = bench.configPath(),
                                                       .simulatedHardware = true,
                                                       .powerFlowPort = 0,
                                                       .powerFlowPorts = network.factory()});
        bench.root->construct();
        auto& consumer = *bench.root->consumers().at("1234-Plug0");
        return runUntil(
            bench.loop,
            [&] {
                const auto* stack = bench.root->velkar();
                return stack && stack->selfCheckTask() && stack->selfCheckTask()->done() &&
                       stack->sulvanes().empty() &&
                       aux->horbel()->getPowerUnitData("1234-PS0-PowerUnit0") &&
                       consumer.serviceStatus() == tarn::ServiceState::READY;
            },
            60.0, {}, 0.05);
    }
    // A vehicle at Plug0, authorized by the charge point controller.
    void plugInVehicle() {
        auto& vehicle = dynamic_cast<sim::SimChargeController&>(bench.plug("Plug0")).simulation();
        vehicle.handleAction(
            {.plug = "Plug0", .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});
        vehicle.plugIn("Plug0");
    }
    ~PowerStage() {
        bench.root.reset();
        bench.loop.runReady();
        aux.reset();
        bench.loop.runReady();
    }

    OstrivelBench bench;
    init::Belcove auxInfo{init::MainBoardType::BASE, 3};
    std::unique_ptr<Bremlo> aux;
    net::InProcessDatagramNetwork network{bench.loop};
};

class OstrivelOnTheHub : public ::testing::Test {
protected:
    OstrivelOnTheHub() : hubInfo{init::MainBoardType::BASE, 1} {
        hubConfig = std::make_unique<framework::Config>(
            bench.loop, framework::Role::CHARGEBOX, bench.configPath().parent_path() / "hub.json",
            framework::ConfigOptions{.schema = framework::ConfigSchema::empty()});
        hubConfig->setValue("ControlHub/SystemLayout", "AllInOne");
        hubConfig->setValue("Device/Type", "kav410&charge");
        hubConfig->setValue("Device/Serial", 1234);
    }
    ~OstrivelOnTheHub() override {
        if (server) server->stop();
        bench.loop.runReady();
        bench.root.reset();
        bench.loop.runReady();
        horbel.reset();
        server.reset();
    }

    void startHub(std::uint16_t port) {
        server = std::make_unique<net::DravonWebsocketServer>(
            bench.loop, net::DravonWebsocketServerOptions{.host = "127.0.0.1", .port = port});
        horbel = std::make_unique<tarn::Horbel>(bench.loop, *server, hubInfo, *hubConfig);
        server->addProtocolCallback(
            [this](Json payload, std::string type, std::string clientId)
                -> boost::asio::awaitable<std::optional<net::DravonMessage>> {
                gridLimits.push_back({type, payload, clientId, bench.loop.monotonic()});
                co_return std::nullopt;
            },
            {"PowerLimitMsg", "RemoteGridCurrent", "RippleControlMsg"});
        server->start();
    }

    struct Received {
        std::string type;
        Json payload;
        std::string clientId;
        double time;
    };

    OstrivelBench bench{plugsConfig()};
    init::Belcove hubInfo;
    std::unique_ptr<framework::Config> hubConfig;
    std::unique_ptr<net::DravonWebsocketServer> server;
    std::unique_ptr<tarn::Horbel> horbel;
    std::vector<Received> gridLimits;
};

// The hub keeps places for the device's own clients; outside dev mode the built-in secret is
// named at every start.
TEST(ControlHubPlan, OwnClientsAndTheBuiltInSecret) {
    testsupport::ScratchDir dir("control-hub-plan");
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Config config(loop, framework::Role::CHARGEBOX, dir / "chargebox.json");
    config.setValue("Device/Serial", "42");
    config.setValue("ControlHub/SystemLayout", "AllInOne");
    EXPECT_THAT(ownHubClients(config, init::MainBoardType::CONTROLLER),
                ElementsAre("0042", "0042-SC0", "0042-PS0"));
    EXPECT_TRUE(builtInHubSecretWarning(config, /*devMode=*/false));
    EXPECT_FALSE(builtInHubSecretWarning(config, /*devMode=*/true));
    config.setValue("ControlHub/Secret", "cabinet-7f3a");
    EXPECT_FALSE(builtInHubSecretWarning(config, /*devMode=*/false));
}

TEST_F(OstrivelOnTheHub, BootsItsConsumersAndSendsGridLimitsQueuedWhileTheHubWasAwayInOrder) {
    // A port nobody listens on yet: the hub is away.
    boost::asio::ip::tcp::socket reserved(bench.loop.io());
    reserved.open(boost::asio::ip::tcp::v4());
    reserved.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    const auto port = reserved.local_endpoint().port();
    bench.root = buildRoot(bench, port);
    auto& root = *bench.root;
    runUntil(bench.loop, [] { return false; }, 0.3);
    EXPECT_FALSE(root.wsClient()->isConnected());
    bench.device.send(domain::PowerLimitMsg{.powerLimit = 22000.0, .source = "EMS"});
    bench.device.send(domain::RemoteGridCurrent{.currentL1 = 10.0, .currentL2 = 11.0, .currentL3 = 12.0});
    bench.device.send(domain::RippleControlMsg{.allowedPowerPercent = 30, .active = true});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return root.outgoingMessages().size() == 3; }, 5.0));

    reserved.close();
    startHub(port);
    ASSERT_TRUE(runUntil(bench.loop, [&] { return gridLimits.size() == 3; }, 20.0));
    EXPECT_TRUE(root.wsClient()->isConnected());
    // The boot notification carried every consumer's record.
    const auto& consumers = horbel->allConsumers();
    ASSERT_TRUE(consumers.contains("1234-Plug0"));
    ASSERT_TRUE(consumers.contains("1234-Plug1"));
    EXPECT_THAT(horbel->clientToServiceMap().at("1234"), ElementsAre("1234-Plug0", "1234-Plug1"));
    // The states first (the hub the link connected to knows them at once), then the readings.
    EXPECT_EQ(gridLimits[0].type, "PowerLimitMsg");
    EXPECT_EQ(gridLimits[0].payload, Json({{"powerLimit", 22000.0}, {"source", "EMS"}}));
    EXPECT_EQ(gridLimits[0].clientId, "1234");
    EXPECT_EQ(gridLimits[1].type, "RippleControlMsg");
    EXPECT_EQ(gridLimits[1].payload, Json({{"allowedPowerPercent", 30}, {"active", true}}));
    EXPECT_EQ(gridLimits[2].type, "RemoteGridCurrent");
    // (The pacing of one record per pass is checked on virtual time against a recording client:
    // here the arrival times also carry the sockets' delays.)

    // The hub's decision for the consumers reached them.
    ASSERT_TRUE(runUntil(
        bench.loop,
        [&] {
            for (const auto& [id, consumer] : root.consumers())
                if (consumer->serviceStatus() != tarn::ServiceState::UNAVAILABLE) return false;
            return true;
        },
        10.0));
    // A loss marks every consumer faulty and starts one retry, which boots again.
    server->stop();
    ASSERT_TRUE(runUntil(bench.loop, [&] { return !root.wsClient()->isConnected(); }, 10.0));
    ASSERT_TRUE(runUntil(bench.loop, [&] { return root.reconnectTask() != nullptr; }, 5.0));
    // The hub's decision (no power units here: UNAVAILABLE), FAULT at the loss, then BOOT again
    // in the retry's boot notification.
    using S = tarn::ServiceState;
    for (const auto& [id, consumer] : root.consumers())
        EXPECT_THAT(consumer->statusChanges(), ElementsAre(S::BOOT, S::UNAVAILABLE, S::FAULT, S::BOOT)) << id;
    EXPECT_EQ(bench.capture->countOn(framework::CHARGE_LOGGER_NAME, "Websocket connection to ControlHub lost."), 1);

    // The hub comes back (restarted, it knows no limit): the last grid power limit and
    // ripple-control state go again, once each.
    gridLimits.clear();
    horbel.reset();
    server.reset();
    startHub(port);
    ASSERT_TRUE(runUntil(bench.loop, [&] { return gridLimits.size() >= 2; }, 20.0));
    runUntil(bench.loop, [] { return false; }, 1.0);
    ASSERT_EQ(gridLimits.size(), 2u);
    EXPECT_EQ(gridLimits[0].type, "PowerLimitMsg");
    EXPECT_EQ(gridLimits[0].payload, Json({{"powerLimit", 22000.0}, {"source", "EMS"}}));
    EXPECT_EQ(gridLimits[1].type, "RippleControlMsg");
    EXPECT_EQ(gridLimits[1].payload, Json({{"allowedPowerPercent", 30}, {"active", true}}));
}

TEST(OstrivelOnAFlakyHub, EveryDropMarksTheConsumersFaultyAndStartsOneRetryAndTheQueueStaysBounded) {
    PeerProcess hub({"/usr/bin/python3", std::string(CHARGER_SOURCE_DIR) + "/tests/peers/hub/flaky_hub.py"});
    OstrivelBench bench(plugsConfig());
    std::uint16_t port = 0;
    ASSERT_TRUE(net::test::pumpUntil(
        bench.loop,
        [&] {
            for (const auto& line : hub.lines()) {
                const Json event = Json::parse(line, nullptr, false);
                if (!event.is_discarded() && event.value("event", "") == "listening") port = event.at("port");
            }
            return port != 0;
        },
        20.0, {&hub}));
    bench.root = buildRoot(bench, port);
    auto& root = *bench.root;
    const auto drops = [&] {
        int n = 0;
        for (const auto& line : hub.lines()) n += line.find("\"dropped\"") != std::string::npos;
        return n;
    };
    // Grid readings keep coming during the outages.
    for (std::size_t i = 0; i < Ostrivel::MAX_OUTGOING_MESSAGES + 50; ++i)
        root._forwardRemoteGridCurrent(domain::RemoteGridCurrent{.currentL1 = double(i), .measuredAt = 1.0});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return drops() >= 2; }, 30.0, {&hub}, 0.05));
    ASSERT_TRUE(runUntil(
        bench.loop,
        [&] {
            return bench.capture->countOn(framework::CHARGE_LOGGER_NAME, "Websocket connection to ControlHub lost.") >= 2;
        },
        10.0, {&hub}));
    for (const auto& [id, consumer] : root.consumers()) {
        const auto& changes = consumer->statusChanges();
        EXPECT_GE(std::count(changes.begin(), changes.end(), tarn::ServiceState::FAULT), 2) << id;
        for (std::size_t i = 1; i < changes.size(); ++i)
            if (changes[i] == tarn::ServiceState::FAULT) {
                EXPECT_EQ(changes[i - 1], tarn::ServiceState::BOOT);
            }
    }
    EXPECT_LE(root.outgoingMessages().size(), Ostrivel::MAX_OUTGOING_MESSAGES);
    EXPECT_EQ(bench.capture->count("dropping the oldest"), 1);
    // Each boot notification that reached the hub named both consumers.
    int boots = 0;
    for (const auto& line : hub.lines()) {
        const Json message = Json::parse(line, nullptr, false);
        if (message.is_discarded() || message.value("messageType", "") != "BootNotification" ||
            message.at("payload").at("clientId") != "1234")
            continue;
        ++boots;
        EXPECT_TRUE(message.at("payload").at("capabilityData").contains("1234-Plug1"));
    }
    EXPECT_GE(boots, 2);
    hub.kill();
    bench.root.reset();
    bench.loop.runReady();
}

TEST(BremloWithOstrivel, TheControlProcessBootsAtTheAuxiliaryHubAndItsGridLimitsReachTheLimiter) {
    OstrivelBench bench(plugsConfig());
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = startAuxiliary(bench, auxInfo);
    ASSERT_NE(aux->hubServer(), nullptr);
    bench.root = buildRoot(bench, aux->hubServer()->port());
    ASSERT_TRUE(runUntil(
        bench.loop,
        [&] {
            const auto& consumers = aux->horbel()->allConsumers();
            return consumers.contains("1234-Plug0") && consumers.contains("1234-Plug1") &&
                   aux->horbel()->allSwitchOutputs().contains("1234-SC0-DCOut1");
        },
        20.0));
    bench.device.send(domain::PowerLimitMsg{.powerLimit = 15000.0, .source = "EMS"});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return aux->powerLimiter()->totalGridPower() == 15000.0; }, 10.0));
    EXPECT_EQ(bench.capture->count("Control hub: grid power limit 15000.0 W from EMS (via 1234)"), 1);
    // The base plug's ripple-control input at 0 % and lifted again.
    bench.device.send(domain::RippleControlMsg{.allowedPowerPercent = 0, .active = true});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return aux->powerLimiter()->allowedPowerPercent() == 0.0; }, 10.0));
    bench.device.send(domain::RippleControlMsg{.allowedPowerPercent = 100, .active = false});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return aux->powerLimiter()->allowedPowerPercent() == 100.0; }, 10.0));
    // The read-only view's requests reach the writable store.
    bench.device.send(domain::ConfigSetValueRequestMsg{.key = "Dispenser/Language", .value = "de", .issuer = "TEST"});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return aux->config()->getValue("Dispenser/Language") == "de"; }, 5.0));
    bench.device.send(domain::ConfigSetValueRequestMsg{.key = "Dispenser/Language", .value = 5, .issuer = "TEST"});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return bench.capture->count("Dispenser/Language not set on request of TEST") == 1; }, 5.0));
    EXPECT_EQ(aux->config()->getValue("Dispenser/Language"), "de");
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

// The whole device on a 16 A connection (11040 W): one grid reading of 3000 W other load, taken
// while the plugs draw nothing, then silence, then the wall clock set back an hour. The two
// vehicles charging meanwhile draw together no more than the connection leaves beside the last
// other load, all the while; without the connection's current, a reading is a warning on the
// warning log and the web interface.
TEST(BremloWithOstrivel, SilenceAndAClockSetBackKeepThePlugsWithinWhatTheLastOtherLoadLeaves) {
    PowerStage stage(Json{{"ControlHub/LoadManagement/GridCurrent", 16}});
    ASSERT_TRUE(stage.start());
    auto& bench = stage.bench;
    auto& limiter = *stage.aux->powerLimiter();
    const double amps = 3000.0 / 690.0;
    bench.device.send(domain::RemoteGridCurrent{.currentL1 = amps, .currentL2 = amps, .currentL3 = amps});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return limiter.siteLimit() && *limiter.siteLimit() < 11040.0; }, 10.0, {}, 0.05));
    const double left = 11040.0 - 3000.0;
    EXPECT_NEAR(*limiter.siteLimit(), left, 1e-6);
    for (const char* plug : {"Plug0", "Plug1"}) {
        auto& vehicle = dynamic_cast<sim::SimChargeController&>(bench.plug(plug)).simulation();
        vehicle.handleAction({.plug = plug, .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});
        vehicle.plugIn(plug);
    }
    const auto sum = [&] {
        double watts = 0.0;
        for (const char* plug : {"1234-Plug0", "1234-Plug1"}) {
            auto& consumer = *bench.root->consumers().at(plug);
            watts += consumer.battery().current() * consumer.battery().voltage();
        }
        return watts;
    };
    ASSERT_TRUE(runUntil(bench.loop, [&] { return sum() > 0.9 * left; }, 60.0, {}, 0.05)) << sum() << " W";
    double highest = 0.0;
    const auto holdFor = [&](double seconds) {
        const double until = bench.loop.monotonic() + seconds;
        return runUntil(bench.loop, [&] {
            highest = std::max(highest, sum());
            return bench.loop.monotonic() >= until;
        }, 60.0, {}, 0.05);
    };
    ASSERT_TRUE(holdFor(70.0));
    EXPECT_GT(sum(), 0.9 * left) << "charging through the silence";
    bench.loop.setVirtualWallTime(bench.loop.wallNow() - std::chrono::hours(1));
    ASSERT_TRUE(holdFor(70.0));
    EXPECT_LE(highest, left + 50.0);
    EXPECT_GT(sum(), 0.9 * left) << "charging after the clock went back; "
                                  << bench.root->consumers().at("1234-Plug0")->endCause();
    EXPECT_NEAR(*limiter.siteLimit(), left, 1e-6);
}

TEST(BremloWithOstrivel, AGridReadingWithoutTheConnectionsCurrentIsAWarning) {
    PowerStage stage(Json::object());
    ASSERT_TRUE(stage.start());
    auto& bench = stage.bench;
    const double amps = 30000.0 / 690.0;
    bench.device.send(domain::RemoteGridCurrent{.currentL1 = amps, .currentL2 = amps, .currentL3 = amps});
    const std::string warning = gridConnectionUnsetWarning(30000.0);
    ASSERT_TRUE(runUntil(bench.loop, [&] { return bench.capture->count(warning) > 0; }, 10.0, {}, 0.05));
    bench.device.send(domain::RemoteGridCurrent{.currentL1 = amps, .currentL2 = amps, .currentL3 = amps});
    runUntil(bench.loop, [] { return false; }, 0.5, {}, 0.05);
    EXPECT_EQ(bench.capture->countOn(framework::WARNING_LOGGER_NAME, warning), 1);
    ASSERT_NE(stage.aux->webInterface(), nullptr);
    EXPECT_THAT(stage.aux->webInterface()->statusWarnings(), ::testing::Contains(warning));
}

// The grid operator's ripple control through the whole device: the base board's input on the
// control process's CAN bus, the RippleControlMsg over the hub link to the auxiliary process's
// control hub, its power limiter, the profile manager's share for the plug, the stack and the
// plug's consumer. At 0 % the power at the plug goes to 0 while the charge stays up; once the
// input is released the plug charges at its power again.
TEST(BremloWithOstrivel, RippleControlAtTheBaseBoardsInputTakesThePlugsPowerToZeroAndBack) {
    PowerStage stage(Json{{"System/IO/AT_19/Input1", "RippleControl"}});
    ASSERT_TRUE(stage.start());
    auto& bench = stage.bench;
    auto& aux = stage.aux;
    auto& root = *bench.root;
    auto& consumer = *root.consumers().at("1234-Plug0");
    // The base board's inputs arrive, the ripple-control input inactive.
    auto board = root.simulatedCanBus()->openChannel();
    const auto input = [&](bool active) {
        board->sendPeriodic({.canId = domain::PelkCanIO::INPUT_BASE_ID + 0x13,
                             .data = hal::CanData{0x00, static_cast<std::uint8_t>(active ? 1u << (domain::PLUG_INPUT_1_BIT - 8) : 0u)}},
                            0.1);
    };
    input(false);
    stage.plugInVehicle();
    const auto power = [&] { return consumer.battery().current() * consumer.battery().voltage(); };
    const auto charging = [&] { return consumer.phase() == sim::SimPowerConsumer::Phase::Charging; };
    ASSERT_TRUE(runUntil(bench.loop, [&] { return charging() && power() > 20000.0; }, 60.0, {}, 0.05))
        << power() << " W";
    EXPECT_EQ(aux->powerLimiter()->allowedPowerPercent(), 100.0);

    input(true);
    ASSERT_TRUE(runUntil(bench.loop, [&] { return std::abs(consumer.battery().current()) < 0.5; }, 30.0, {}, 0.05))
        << power() << " W";
    EXPECT_EQ(aux->powerLimiter()->allowedPowerPercent(), 0.0);
    // It stays at 0 for 10 s of the device's time, the charge held, not ended.
    const double until = bench.loop.monotonic() + 10.0;
    double highest = 0.0;
    ASSERT_TRUE(runUntil(bench.loop, [&] {
        highest = std::max(highest, std::abs(consumer.battery().current()));
        return bench.loop.monotonic() >= until;
    }, 30.0, {}, 0.05));
    EXPECT_LT(highest, 0.5);
    EXPECT_TRUE(charging()) << consumer.endCause();

    input(false);
    ASSERT_TRUE(runUntil(bench.loop, [&] { return power() > 20000.0; }, 30.0, {}, 0.05)) << power() << " W";
    EXPECT_EQ(aux->powerLimiter()->allowedPowerPercent(), 100.0);
    EXPECT_TRUE(charging());
    board->stopPeriodicSend(domain::PelkCanIO::INPUT_BASE_ID + 0x13);
}

// The site's grid connection (32 A per phase, 22080 W) through the whole device: the control
// hub takes what this device's plugs report drawing from their plug values and the measured
// current from the control process's hub link; the plugs may draw the connection less the load
// that is not theirs.
TEST(BremloWithOstrivel, TheSiteCurrentLeavesThePlugsTheConnectionLessTheOtherLoad) {
    Json config = plugsConfig();
    config["ControlHub/LoadManagement/GridCurrent"] = 32;
    OstrivelBench bench(config);
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = startAuxiliary(bench, auxInfo);
    ASSERT_NE(aux->hubServer(), nullptr);
    bench.root = buildRoot(bench, aux->hubServer()->port());
    ASSERT_TRUE(runUntil(
        bench.loop, [&] { return aux->horbel()->allConsumers().contains("1234-Plug0"); }, 20.0));
    // Before any reading the connection is the bound.
    ASSERT_TRUE(aux->powerLimiter()->siteLimit());
    EXPECT_DOUBLE_EQ(*aux->powerLimiter()->siteLimit(), 22080.0);
    // A plug of this device reports 10 kW; 31 A per phase are measured: 11390 W other load.
    auto values = std::make_shared<domain::PlugValues>();
    values->MeasuredPower = 10000.0;
    domain::PlugValuesMessage reported;
    reported.plugValues.insert_or_assign("Plug9", values);
    bench.device.send(std::move(reported));
    bench.device.send(
        domain::RemoteGridCurrent{.currentL1 = 31.0, .currentL2 = 31.0, .currentL3 = 31.0});
    ASSERT_TRUE(runUntil(
        bench.loop, [&] { return *aux->powerLimiter()->siteLimit() < 22080.0; }, 10.0));
    EXPECT_DOUBLE_EQ(*aux->powerLimiter()->siteLimit(), 22080.0 - (21390.0 - 10000.0));
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

TEST(BremloWithOstrivel, TheHubAdmitsTheDevicesOwnClientsOnceAndTakesTheGridLimitFromItsSourceOnly) {
    Json config = plugsConfig();
    config["ControlHub/Secret"] = "cabinet-7f3a";
    OstrivelBench bench(config);
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = startAuxiliary(bench, auxInfo);
    ASSERT_NE(aux->hubServer(), nullptr);
    bench.root = buildRoot(bench, aux->hubServer()->port());
    auto& hub = *aux->hubServer();
    ASSERT_TRUE(runUntil(bench.loop, [&] { return hub.isClientConnected("1234-SC0") && hub.isClientConnected("1234"); }, 20.0));

    // Without a credential, with the default secret instead of this charger's, and as the
    // switch matrix that is connected already.
    const auto port = hub.port();
    PeerProcess stranger(net::test::hubClientCommand(port, "intruder", "{}", false, {"--no-credential"}));
    PeerProcess defaulted(net::test::hubClientCommand(port, "1234-PS0", "{}"));
    PeerProcess twin(net::test::hubClientCommand(port, "1234-SC0", "{}", false, {"--secret", "cabinet-7f3a"}));
    const std::vector<PeerProcess*> peers{&stranger, &defaulted, &twin};
    ASSERT_TRUE(runUntil(
        bench.loop, [&] { return std::all_of(peers.begin(), peers.end(), [](auto* p) { return !p->lines().empty(); }); },
        20.0, peers));
    EXPECT_EQ(stranger.lines()[0], R"({"event": "refused", "status": 401})");
    EXPECT_EQ(defaulted.lines()[0], R"({"event": "refused", "status": 401})");
    EXPECT_EQ(twin.lines()[0], R"({"event": "refused", "status": 409})");
    EXPECT_EQ(bench.capture->count("Refused a connection from 127.0.0.1 as intruder: its credential is missing or wrong"), 1);
    EXPECT_EQ(bench.capture->count("Refused a connection from 127.0.0.1 as 1234-SC0: that client is connected already"), 1);
    EXPECT_TRUE(hub.isClientConnected("1234-SC0"));
    EXPECT_TRUE(aux->horbel()->allSwitchOutputs().contains("1234-SC0-DCOut1"));

    // The control process sets the grid limit; another admitted client may not.
    bench.device.send(domain::PowerLimitMsg{.powerLimit = 15000.0, .source = "EMS"});
    ASSERT_TRUE(runUntil(bench.loop, [&] { return aux->powerLimiter()->totalGridPower() == 15000.0; }, 10.0));
    PeerProcess other(net::test::hubClientCommand(port, "1234-PS7", "{}", false, {"--secret", "cabinet-7f3a"}));
    ASSERT_TRUE(runUntil(bench.loop, [&] { return !other.lines().empty(); }, 20.0, {&other}));
    ASSERT_EQ(other.lines()[0], R"({"event": "connected"})");
    other.send(R"({"messageType": "PowerLimitMsg", "payload": {"powerLimit": 0.0, "source": "EMS"}, "isResponse": false})");
    ASSERT_TRUE(runUntil(
        bench.loop, [&] { return bench.capture->count("Control hub: refused PowerLimitMsg from 1234-PS7 (only 1234 sets grid limits)") == 1; },
        10.0, {&other}));
    EXPECT_EQ(aux->powerLimiter()->totalGridPower(), 15000.0);
    EXPECT_EQ(bench.capture->count("cabinet-7f3a"), 0);
    other.send("close");
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

TEST(BremloWithOstrivel, InSecureBootThePlugsShowInternalMalfunctionAtTheChargePointController) {
    OstrivelBench bench(plugsConfig(), /*migrated=*/false);
    init::Belcove auxInfo{init::MainBoardType::BASE, 1};
    auto aux = startAuxiliary(bench, auxInfo);
    ASSERT_NE(aux->chargePointController(), nullptr);
    bench.root = buildRoot(bench, aux->hubServer()->port());
    ASSERT_TRUE(bench.root->secureBoot());
    auto& cpc = *aux->chargePointController();
    ASSERT_TRUE(runUntil(
        bench.loop,
        [&] {
            const auto p0 = cpc.getPlugValues("Plug0");
            const auto p1 = cpc.getPlugValues("Plug1");
            return p0 && p1;
        },
        20.0));
    for (const char* plug : {"Plug0", "Plug1"}) {
        SCOPED_TRACE(plug);
        const auto values = cpc.getPlugValues(plug);
        EXPECT_EQ(values->genericControllerState, domain::PlugValues::S_PERMANENT_ERROR);
        EXPECT_EQ(values->LastErrorCode,
                  std::int64_t{1} << domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION);
    }
    bench.root.reset();
    bench.loop.runReady();
    aux.reset();
    bench.loop.runReady();
}

TEST(Bremlo, StartsTheControlHubOnlyInTheAllInOneLayoutOrWhenEnabled) {
    struct Case {
        const char* name;
        Json values;
        bool hub;
    } cases[] = {
        {"all-in-one", {{"ControlHub/SystemLayout", "AllInOne"}}, true},
        {"distributed", {{"ControlHub/SystemLayout", "Distributed"}}, false},
        {"distributed, enabled", {{"ControlHub/SystemLayout", "Distributed"}, {"ControlHub/Enable", true}}, true},
        {"all-in-one without a serial", {{"ControlHub/SystemLayout", "AllInOne"}, {"Device/Serial", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        init::Belcove auxInfo{init::MainBoardType::BASE, 1};
        auto aux = std::make_unique<Bremlo>(bench.loop, auxInfo, bench.office,
                                            BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
        aux->construct();
        EXPECT_EQ(aux->hubServer() != nullptr, c.hub);
        EXPECT_EQ(aux->nofDisplays(), 1);
        EXPECT_EQ(bench.capture->count("!!! MobileBroadband is disabled in config"), 1);
        EXPECT_EQ(bench.capture->count("Control hub not started: Device/Serial is not set"),
                  std::string(c.name) == "all-in-one without a serial" ? 1 : 0);
        EXPECT_EQ(bench.capture->countOn("Bremlo", "Auxiliary process started"), 1);
        aux.reset();
        bench.loop.runReady();
    }
}

}  // namespace

namespace {

TEST(Bremlo, BuildsTheStatusLightsUnlessTheirTypeIsNone) {
    struct Case {
        const char* type;
        bool built;
    } cases[] = {{"None", false}, {"ModbusSerial", true}, {"PCA9958_2X", true}, {"CANopen", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        OstrivelBench bench(Json{{"Dispenser/StatusLight/Type", c.type}});
        init::Belcove auxInfo{init::MainBoardType::BASE, 1};
        auto aux = std::make_unique<Bremlo>(bench.loop, auxInfo, bench.office,
                                            BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
        aux->construct();
        ASSERT_EQ(aux->statusLights() != nullptr, c.built);
        if (c.built) {
            ASSERT_TRUE(runUntil(bench.loop, [&] { return aux->statusLights()->hasBackEnd(); }, 5.0));
            EXPECT_EQ(bench.capture->count(std::string("StateIndication: Setting up type ") + c.type + " LED driver"), 1);
            EXPECT_EQ(aux->statusLights()->ledUnits().size(), 2u);
        }
        if (std::string(c.type) == "PCA9958_2X") {
            // Dev mode: every module of both panels answers on the simulated bus.
            for (const char* unit : {"LEDUnit0", "LEDUnit1"})
                EXPECT_EQ(std::get<std::vector<std::shared_ptr<utils::PCA9955B>>>(aux->statusLights()->ledUnits().at(unit)).size(), 2u);
        }
        if (std::string(c.type) == "CANopen") {
            // Dev mode: a simulated board with a strip for each dev plug.
            const std::vector<std::string> plugs{"Plug0", "Plug1"};
            const auto shown = [&] {
                const auto& units = aux->statusLights()->ledUnitPerPlug();
                const auto it = units.find("LEDUnit0");
                return it != units.end() && it->second == plugs;
            };
            ASSERT_TRUE(runUntil(bench.loop, shown, 20.0, {}, 0.1));
            EXPECT_EQ(bench.capture->count("found Plugs assigned to LEDs: ['Plug0', 'Plug1']"), 1);
        }
        aux.reset();
        bench.loop.runReady();
    }
}

}  // namespace
