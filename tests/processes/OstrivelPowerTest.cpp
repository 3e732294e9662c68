// The control process's root in dev mode, all in one, on virtual time: its power stack on the
// simulated power units (modules and unit boards on its simulated CAN bus) at an in-process
// control hub, and the simulated plugs charging through their consumers, the switch matrix and
// the stack.

// The records first: their enumerations have a member named like a test macro.
#include "tarn/velkar/Velkar.hpp"

#include "processes/OstrivelBench.hpp"

#include "domain/GridLimitMessages.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugValues.hpp"
#include "domain/hub/PowerLimiter.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "net/PowerFlowLink.hpp"
#include "sim/hublink/InProcessHub.hpp"
#include "sim/plugcontroller/SimChargeController.hpp"
#include "sim/plugcontroller/SimPowerConsumer.hpp"
#include "sim/powermodules/SimPowerCabinet.hpp"
#include "system/DevSeed.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/Lindrow.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace processes;
using namespace processes::test;
using domain::PlugValues;

// The dev seed's power stage on an all-in-one device with two plugs.
Json devPowerStage() {
    Json values = system_tests::devPowerStage();
    values["Device/Serial"] = "1234";
    values["ControlHub/SystemLayout"] = "AllInOne";
    values["Dispenser/Plugs/ConfiguredPlugs"] = {"Plug0", "Plug1"};
    return values;
}

// A hub client whose connection waits until `open`: the hub is not reachable yet.
class LateHubClient : public net::DravonWebsocketClientInterface {
public:
    LateHubClient(framework::Loop& loop, std::unique_ptr<net::DravonWebsocketClientInterface> client, const bool& open)
        : loop_(loop), client_(std::move(client)), open_(open) {}
    bool isConnected() const override { return client_->isConnected(); }
    boost::asio::awaitable<bool> startConnection(net::DravonMessage bootNotification) override {
        while (!open_) {
            auto wait = loop_.sleep(0.1);
            co_await std::move(wait);
        }
        auto connect = client_->startConnection(std::move(bootNotification));
        co_return co_await std::move(connect);
    }
    boost::asio::awaitable<bool> sendMessage(std::string messageType, Json payload) override {
        auto send = client_->sendMessage(std::move(messageType), std::move(payload));
        co_return co_await std::move(send);
    }

private:
    framework::Loop& loop_;
    std::unique_ptr<net::DravonWebsocketClientInterface> client_;
    const bool& open_;
};

// The root with the control hub of the all-in-one device (Horbel, Lindrow) on one virtual loop;
// the hub links are in-process, the power-flow datagrams too. The consumers' link reaches the
// hub once `consumersReachTheHub`.
class DevPowerStack {
public:
    explicit DevPowerStack(bool consumersReachAtOnce = true)
        : bench(devPowerStage()), consumersReachTheHub(consumersReachAtOnce) {
        bench.initInfo = init::Belcove{init::MainBoardType::BASE, 3};
        bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10), plugRecord("Plug1", "CCS", 0x11)};
        hubConfig = std::make_unique<framework::ConfigReadOnly>(framework::Role::CHARGEBOX, bench.configPath());
        horbel = std::make_unique<tarn::Horbel>(bench.loop, hub, hubInfo, *hubConfig);
        lindrow = std::make_unique<tarn::Lindrow>(bench.loop, *horbel, limiter, hub, bench.device, 7);
        OstrivelOptions options{
            .hubClientFactory = [this](framework::Loop&, std::string id, net::DravonWebsocketClientOptions o)
                -> std::unique_ptr<net::DravonWebsocketClientInterface> {
                const bool consumers = id == "1234";
                std::unique_ptr<net::DravonWebsocketClientInterface> client = hub.makeClient(std::move(id), std::move(o));
                if (!consumers) return client;
                return std::make_unique<LateHubClient>(bench.loop, std::move(client), consumersReachTheHub);
            },
            .configPath = bench.configPath(),
            .simulatedHardware = true,
            .powerFlowPort = 0,
            .powerFlowPorts = network.factory()};
        bench.root = std::make_unique<Ostrivel>(bench.loop, &bench.watchdog, bench.office, bench.initInfo, options);
        bench.root->construct();
    }
    ~DevPowerStack() {
        bench.root.reset();
        for (int i = 0; i < 100; ++i) bench.loop.runReady();
        lindrow.reset();
        horbel.reset();
    }

    Ostrivel& root() { return *bench.root; }
    sim::SimPowerCabinet& cabinet() { return *root().simulatedCabinet(); }
    sim::SimChargeController& plug(const std::string& name) {
        return dynamic_cast<sim::SimChargeController&>(bench.plug(name));
    }
    sim::SimPowerConsumer& consumer(const std::string& plugName) { return *root().consumers().at("1234-" + plugName); }
    bool run(const std::function<bool()>& until, double limit) { return bench.loop.runUntil(until, limit); }

    // The stack's self check passed and the hub sees both units and both consumers READY.
    bool ready() {
        const auto* stack = root().velkar();
        const auto* u0 = horbel->getPowerUnitData("1234-PS0-PowerUnit0");
        const auto* u1 = horbel->getPowerUnitData("1234-PS0-PowerUnit1");
        return stack && stack->selfCheckTask() && stack->selfCheckTask()->done() && stack->sulvanes().empty() && u0 &&
               u1 && consumer("Plug0").serviceStatus() == tarn::ServiceState::READY &&
               consumer("Plug1").serviceStatus() == tarn::ServiceState::READY;
    }
    int modulesDelivering() {
        int n = 0;
        for (int address : {1, 2, 3, 4}) n += cabinet().module(address)->outputCurrent() > 1.0;
        return n;
    }
    bool profileEnded(const std::string& plugName) {
        const auto it = lindrow->powerProfiles().find("1234-" + plugName);
        return it == lindrow->powerProfiles().end() || !it->second;
    }
    std::string describe() {
        std::string out;
        for (const char* name : {"Plug0", "Plug1"}) {
            auto& c = consumer(name);
            out += std::string(name) + ": phase " + std::to_string(static_cast<int>(c.phase())) + " status " +
                   std::to_string(static_cast<int>(c.serviceStatus())) + " cause '" + c.endCause() + "' battery " +
                   std::to_string(c.battery().current()) + " A; ";
        }
        for (int address : {1, 2, 3, 4})
            out += "module " + std::to_string(address) + " " + std::to_string(cabinet().module(address)->outputCurrent()) + " A; ";
        if (const auto* stack = root().velkar()) {
            out += std::string("self check ") + (stack->selfCheckTask() && stack->selfCheckTask()->done() ? "done" : "running") +
                   ", profiles " + std::to_string(stack->sulvanes().size());
            for (const auto& [id, unit] : stack->velkarUnits())
                out += "; " + id + " state " + std::to_string(static_cast<int>(unit->currentState())) + " service " +
                       std::to_string(static_cast<int>(unit->serviceState()));
        }
        out += "\n  hub on Plug0: " + horbel->_allowedToSetPlugReady("1234-Plug0").second;
        for (const auto& e : bench.capture->snapshot())
            if (e.logger.rfind("ControlHub", 0) == 0 || e.logger == "PowerConsumer")
                out += "\n  " + e.logger + ": " + e.text;
        return out;
    }

    OstrivelBench bench;
    bool consumersReachTheHub;
    sim::InProcessHub hub{bench.loop};
    net::InProcessDatagramNetwork network{bench.loop};
    init::Belcove hubInfo{init::MainBoardType::BASE, 3};
    domain::PowerLimiter limiter{100000.0};
    std::unique_ptr<framework::ConfigReadOnly> hubConfig;
    std::unique_ptr<tarn::Horbel> horbel;
    std::unique_ptr<tarn::Lindrow> lindrow;
};

void authenticate(sim::SimPlugController& vehicle, const std::string& plug) {
    vehicle.handleAction({.plug = plug, .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});
    vehicle.plugIn(plug);
    vehicle.handleAction({.plug = plug, .action = domain::PLUG_ACTION::AUTHENTICATED_ACTION});
}

TEST(OstrivelDevPowerStack, TheSelfCheckPassesOnTheSimulatedModulesAndBothUnitsBootAtTheHub) {
    DevPowerStack dev;
    ASSERT_NE(dev.root().simulatedCabinet(), nullptr);
    EXPECT_EQ(dev.cabinet().units().size(), 2u);
    ASSERT_TRUE(dev.run([&] { return dev.ready(); }, 120.0)) << dev.describe();
    EXPECT_EQ(dev.bench.capture->count("Something went wrong during self-check."), 0);
    // Every unit's modules answered: none is left out.
    for (const auto& [id, unit] : dev.root().velkar()->velkarUnits()) {
        SCOPED_TRACE(id);
        EXPECT_EQ(unit->serviceState(), tarn::ServiceState::READY);
    }
}

// A simulated vehicle's current demand makes the stack charge it: modules deliver, the plug
// measures what the stack reports and its energy grows by that power; the end of the demand
// switches every module off and ends the profile at the hub.
TEST(OstrivelDevPowerStack, ASimulatedVehicleChargesFromTheModulesThroughTheSwitchMatrix) {
    DevPowerStack dev;
    ASSERT_TRUE(dev.run([&] { return dev.ready(); }, 120.0)) << dev.describe();
    struct Case {
        const char* plug;
    } cases[] = {{"Plug0"}, {"Plug1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plug);
        auto& plug = dev.plug(c.plug);
        auto& vehicle = plug.simulation();
        authenticate(vehicle, c.plug);
        ASSERT_EQ(plug.getGenericState(), PlugValues::S_CURRENT_DEMAND);
        auto& consumer = dev.consumer(c.plug);
        ASSERT_TRUE(dev.run([&] { return consumer.phase() == sim::SimPowerConsumer::Phase::Charging &&
                                         consumer.battery().current() > 50.0; }, 60.0))
            << dev.describe();
        EXPECT_GE(dev.modulesDelivering(), 2) << dev.describe();

        vehicle.publishValues();
        const double energy = vehicle.values(c.plug).Energy;
        dev.bench.loop.advance(60.0);
        vehicle.publishValues();
        const auto& values = vehicle.values(c.plug);
        const double power = consumer.battery().current() * consumer.battery().voltage();
        EXPECT_NEAR(values.MeasuredPower, power, 0.02 * power);
        EXPECT_NEAR(values.Energy - energy, power / 60.0, 0.03 * power / 60.0);

        vehicle.handleAction({.plug = c.plug, .action = domain::PLUG_ACTION::STOP_ACTION});
        EXPECT_EQ(consumer.phase(), sim::SimPowerConsumer::Phase::Idle);
        ASSERT_TRUE(dev.run([&] { return dev.modulesDelivering() == 0 && dev.profileEnded(c.plug) &&
                                         std::abs(consumer.battery().current()) < 0.5; }, 60.0))
            << dev.describe();
        vehicle.handleAction({.plug = c.plug, .action = domain::PLUG_ACTION::TRANSACTION_FINISHED_ACTION});
        vehicle.plugOut(c.plug);
        EXPECT_EQ(plug.getGenericState(), PlugValues::S_READY);
        // The stack takes the next profile once its units are released.
        ASSERT_TRUE(dev.run([&] { return dev.ready(); }, 60.0)) << dev.describe();
    }
}

// The charging profiles' limit of a plug, sent from elsewhere in the device, holds that plug's
// power at the limit while the other plug is not limited; a lifted limit restores the power.
TEST(OstrivelDevPowerStack, APlugPowerLimitFromTheDeviceHoldsThatPlugsPower) {
    DevPowerStack dev;
    ASSERT_TRUE(dev.run([&] { return dev.ready(); }, 120.0)) << dev.describe();
    auto& consumer = dev.consumer("Plug0");
    authenticate(dev.plug("Plug0").simulation(), "Plug0");
    const auto power = [&] { return consumer.battery().current() * consumer.battery().voltage(); };
    ASSERT_TRUE(dev.run([&] { return consumer.phase() == sim::SimPowerConsumer::Phase::Charging && power() > 20000.0; },
                        60.0))
        << dev.describe();

    dev.bench.device.send(domain::PlugPowerLimitMsg{.plugName = "Plug0", .powerLimit = 7000.0, .source = "test"});
    ASSERT_TRUE(dev.run([&] { return power() <= 7000.0; },
                        2 * sim::SimChargeController::CHECK_CHARGE_CONDITIONS_INTERVAL))
        << power() << " W " << dev.describe();
    dev.bench.loop.advance(10.0);
    EXPECT_LE(power(), 7000.0);
    EXPECT_GT(power(), 6000.0);
    EXPECT_EQ(dev.consumer("Plug1").powerLimit(), std::nullopt);

    dev.bench.device.send(domain::PlugPowerLimitMsg{
        .plugName = "Plug0", .powerLimit = std::nullopt, .source = "test"});
    ASSERT_TRUE(dev.run([&] { return power() > 20000.0; }, 10.0)) << dev.describe();
}

// The vehicle asks for current before the consumers' hub link is up (the hub starts after the
// control process): the consumer's profile request waits for the link instead of being dropped,
// and the charge begins once the consumers have booted at the hub.
TEST(OstrivelDevPowerStack, AVehicleThatAsksBeforeTheHubLinkIsUpChargesOnceItIs) {
    DevPowerStack dev(false);
    ASSERT_TRUE(dev.run([&] {
        const auto* stack = dev.root().velkar();
        return stack && stack->selfCheckTask() && stack->selfCheckTask()->done() && stack->sulvanes().empty();
    }, 120.0)) << dev.describe();
    auto& vehicle = dev.plug("Plug0").simulation();
    authenticate(vehicle, "Plug0");
    auto& consumer = dev.consumer("Plug0");
    dev.bench.loop.advance(5.0);
    EXPECT_EQ(consumer.phase(), sim::SimPowerConsumer::Phase::Requesting) << dev.describe();

    dev.consumersReachTheHub = true;
    ASSERT_TRUE(dev.run([&] { return consumer.phase() == sim::SimPowerConsumer::Phase::Charging &&
                                     consumer.battery().current() > 50.0; }, 60.0))
        << dev.describe();
    EXPECT_EQ(consumer.serviceStatus(), tarn::ServiceState::READY);
}

}  // namespace

// A card that comes while the stack's self check still holds a power unit (booted at the hub, its
// self-check profile not yet ended): the profile the consumer asks for is granted once the unit
// is freed, and the vehicle charges.
TEST(OstrivelDevPowerStack, AVehicleThatAsksWhileTheSelfCheckHoldsAUnitChargesOnceItIsFreed) {
    DevPowerStack dev;
    ASSERT_TRUE(dev.run([&] {
        const auto* stack = dev.root().velkar();
        return stack && !stack->sulvanes().empty() && dev.horbel->getPowerUnitData("1234-PS0-PowerUnit0") &&
               dev.consumer("Plug0").serviceStatus() == tarn::ServiceState::READY;
    }, 120.0)) << dev.describe();
    auto& vehicle = dev.plug("Plug0").simulation();
    authenticate(vehicle, "Plug0");
    auto& consumer = dev.consumer("Plug0");
    ASSERT_TRUE(dev.run([&] { return consumer.phase() == sim::SimPowerConsumer::Phase::Charging &&
                                     consumer.battery().current() > 50.0; }, 60.0))
        << dev.describe();
}

// A card before the power stack has booted at the hub (its self check still runs, the hub has no
// unit to route, the consumer is not READY): the consumer's request waits for READY instead of
// going unanswered, and the vehicle charges once the stack is there.
TEST(OstrivelDevPowerStack, AVehicleThatAsksBeforeTheStackHasBootedChargesOnceItHas) {
    for (const double at : {0.0, 1.0, 3.0}) {
        SCOPED_TRACE(at);
        DevPowerStack dev;
        dev.bench.loop.advance(at);
        ASSERT_EQ(dev.horbel->getPowerUnitData("1234-PS0-PowerUnit0"), nullptr) << dev.describe();
        auto& vehicle = dev.plug("Plug0").simulation();
        authenticate(vehicle, "Plug0");
        auto& consumer = dev.consumer("Plug0");
        EXPECT_EQ(consumer.phase(), sim::SimPowerConsumer::Phase::Requesting);
        ASSERT_TRUE(dev.run([&] { return consumer.phase() == sim::SimPowerConsumer::Phase::Charging &&
                                         consumer.battery().current() > 50.0; }, 60.0))
            << dev.describe();
        EXPECT_EQ(consumer.serviceStatus(), tarn::ServiceState::READY);
    }
}

// Under a charge point maximum a plug holds no share (0 W) until its transaction runs; then its
// share comes, whatever part of its session the plug has reached by then: before its consumer
// has a profile at the hub (asked for, or waiting for the hub link), with a profile granted at
// no power, or after drawing nothing for a while. The plug charges within the share.
TEST(OstrivelDevPowerStack, APlugHeldAtNoPowerChargesWithinTheShareItIsGivenLater) {
    using Phase = sim::SimPowerConsumer::Phase;
    struct Case {
        const char* what;
        bool hubLinkUp;
        // Moves the session to where the share comes.
        std::function<bool(DevPowerStack&, sim::SimPowerConsumer&)> reach;
    };
    const Case cases[] = {
        {"its profile asked for", true,
         [](DevPowerStack&, sim::SimPowerConsumer& c) {
             return c.phase() == Phase::Requesting && c.profileId().empty();
         }},
        {"its profile waiting for the hub link", false,
         [](DevPowerStack& dev, sim::SimPowerConsumer& c) {
             dev.bench.loop.advance(5.0);
             return c.phase() == Phase::Requesting && c.profileId().empty();
         }},
        {"its profile granted", true,
         [](DevPowerStack& dev, sim::SimPowerConsumer& c) {
             return dev.run([&] { return !c.profileId().empty(); }, 10.0);
         }},
        {"ten seconds at no power", true,
         [](DevPowerStack& dev, sim::SimPowerConsumer& c) {
             dev.bench.loop.advance(10.0);
             return !c.profileId().empty();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DevPowerStack dev(c.hubLinkUp);
        ASSERT_TRUE(dev.run(
            [&] {
                const auto* stack = dev.root().velkar();
                return stack && stack->selfCheckTask() && stack->selfCheckTask()->done() &&
                       stack->sulvanes().empty() && (!c.hubLinkUp || dev.ready());
            },
            120.0))
            << dev.describe();
        auto& consumer = dev.consumer("Plug0");
        const auto power = [&] {
            return consumer.battery().current() * consumer.battery().voltage();
        };
        consumer.setPowerLimit(0.0);
        authenticate(dev.plug("Plug0").simulation(), "Plug0");
        ASSERT_TRUE(c.reach(dev, consumer)) << dev.describe();
        EXPECT_LT(power(), 100.0);
        consumer.setPowerLimit(11040.0);
        dev.consumersReachTheHub = true;
        ASSERT_TRUE(dev.run([&] { return power() > 9000.0; }, 30.0))
            << power() << " W " << dev.describe();
        dev.bench.loop.advance(10.0);
        EXPECT_LE(power(), 11040.0);
        EXPECT_GT(power(), 9000.0);
    }
}

// The process's shutdown mid-charge: every module is off and every unit's AC relay open within
// the shutdown's bound, also when the plug's controller hangs and its charge never ends.
TEST(OstrivelDevPowerStack, AShutdownMidChargeSwitchesEveryUnitOffAndOpensItsRelaysWithinTheBound) {
    for (const bool hangs : {false, true}) {
        SCOPED_TRACE(hangs ? "the plug's controller hangs" : "the plug stops");
        DevPowerStack dev;
        ASSERT_TRUE(dev.run([&] { return dev.ready(); }, 120.0)) << dev.describe();
        auto& vehicle = dev.plug("Plug0").simulation();
        authenticate(vehicle, "Plug0");
        auto& consumer = dev.consumer("Plug0");
        ASSERT_TRUE(dev.run([&] { return consumer.phase() == sim::SimPowerConsumer::Phase::Charging &&
                                         consumer.battery().current() > 50.0; }, 60.0))
            << dev.describe();
        ASSERT_GE(dev.modulesDelivering(), 2) << dev.describe();
        vehicle.setEventsLost("Plug0", hangs);

        const auto powerOff = [&] {
            for (const auto& unit : dev.cabinet().units()) {
                if (dev.cabinet().board(unit.controllerCanId)->relayClosed(unit.slot)) return false;
                for (const auto* module : unit.modules)
                    if (module->outputOn() || module->outputCurrent() > 1.0) return false;
            }
            return true;
        };
        ASSERT_FALSE(powerOff());
        framework::ShutdownExecutionNotificationMsg message;
        const double start = dev.bench.loop.monotonic();
        auto shutdown = framework::Task::create(dev.bench.loop, dev.root().taskManager()->shutdown(&message),
                                                "Shutdown");
        ASSERT_TRUE(dev.run([&] { return powerOff(); }, Ostrivel::SHUTDOWN_POWER_OFF_LIMIT + 0.5))
            << dev.describe();
        EXPECT_LE(dev.bench.loop.monotonic() - start, Ostrivel::SHUTDOWN_POWER_OFF_LIMIT + 0.2);
        ASSERT_TRUE(dev.run([&] { return shutdown->done(); }, 2.0));
        EXPECT_EQ(dev.bench.capture->count("Plug0 still charging: switching the power units off"), hangs ? 1 : 0);
    }
}
