// The power stack built from the configuration: identity, layout, unit set-up with boards and
// the unit factory, grid-code choice with the relay in the self check, telemetry, and two
// module-backed units on a simulated CAN bus passing the self check.

#include "VelkarTestSupport.hpp"

#include "domain/power/InfyBegPowerUnit.hpp"
#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/PelkIP.hpp"
#include "hal/can/SimCanBus.hpp"
#include "sim/powermodules/SimCanPowerModule.hpp"
#include "sim/powermodules/SimPelkCanIOBoard.hpp"
#include "tarn/dravon/DeviceType.hpp"
#include "tarn/velkar/PowerStackTelemetryData.hpp"
#include "tarn/velkar/VelkarRecords.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

namespace {

using namespace tarntest;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// A configuration file of its own for each bench.
class ConfigFile {
public:
    // The directory name joins the process id and a counter, so test processes running side by
    // side and several benches in one process, as in the two-stack test, do not overwrite each
    // other's file.
    explicit ConfigFile(const Json& tree) {
        static std::atomic<int> counter{0};
        dir_ = fs::temp_directory_path() /
               ("velkar-config-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::create_directories(dir_);
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // ConfigReadOnly opens the file.
        std::ofstream(dir_ / "chargebox.json") << tree.dump();
        config = std::make_unique<framework::ConfigReadOnly>(framework::Role::CHARGEBOX,
                                                             dir_ / "chargebox.json");
    }
    ~ConfigFile() {
        // The overload with an error code does not throw on a file system error, which matters in
        // a destructor. A directory that cannot be removed does not fail the test.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    std::unique_ptr<framework::ConfigReadOnly> config;

private:
    fs::path dir_;
};

Json unitEntry(const std::string& type, int canId, std::vector<int> modules = {1, 2}) {
    return {{"Type", type}, {"ControllerCanId", canId}, {"ModuleAddresses", modules}};
}

// A configuration with the given units (name -> entry) on a primary-less single stack.
Json tree(Json device, Json units, std::string layout = "AllInOne", Json system = Json::object()) {
    // Each unit appears twice: its name in the ConfiguredPowerUnits list and its entry under that
    // name. The JSON type keeps insertion order, so the list follows the order a test wrote, and
    // tests rely on this when they index `built` and `ios`.
    Json stage = {{"ConfiguredPowerUnits", Json::array()}};
    for (const auto& [name, entry] : units.items()) {
        stage["ConfiguredPowerUnits"].push_back(name);
        stage[name] = entry;
    }
    return {{"Device", std::move(device)},
            {"ControlHub", {{"SystemLayout", layout}}},
            {"PowerStage", std::move(stage)},
            {"System", std::move(system)}};
}

Json request(std::string profileId, std::string action, std::vector<std::string> units,
             std::vector<std::string> present = {}) {
    // Goes through the typed record, so field names and nesting are those of the record itself.
    // The power range of 0 to 50000 and the voltage range of 0 to 500 are the same for every
    // request; tests vary only the profile, the action and the two unit lists.
    return framework::toFieldMap(tarn::PowerProfileSourceRequest{
        .profileId = std::move(profileId),
        .profileAction = tarn::EnumText<tarn::PowerProfileAction>(std::move(action)),
        .assignedUnits = std::move(units),
        .assignedSetPoint = {},
        .assignedGridPowerRange = {0.0, 50000.0},
        .assignedVoltageRange = {0.0, 500.0},
        .presentUnits = std::move(present)});
}

// The dev launcher's address plan, on loopback.
struct DevPlan {
    // The first octet is static state of PelkIP and applies to the whole process. The destructor
    // puts 10 back so that later tests get the usual plan. An instance has to be declared before
    // the stacks whose addresses it should affect.
    DevPlan() { framework::PelkIP::setFirstOctet(127); }
    ~DevPlan() { framework::PelkIP::setFirstOctet(10); }
};

class ConstructionBench {
public:
    ConstructionBench() { environment.reactor = &loop; }
    // The stack goes first, then the loop runs once more, so that work the stack left queued
    // finishes while the bus, the network and the hub client still exist. Leaving this to member
    // destruction would drop the stack without that last run.
    ~ConstructionBench() {
        stack.reset();
        loop.runReady();
    }

    // Sim units for every configured unit, with the configured type.
    domain::PowerUnitFactory simFactory() {
        // The factory captures the bench, so it may only be used while the bench lives. It notes
        // the configuration and IO of each unit in the order of creation, and gives the sim unit
        // the configured type, which lets a KAV unit exist here without a KAV driver. Units report
        // ready after a delay of 1 s on the virtual clock.
        return [this](const domain::PowerUnitParts& parts) -> std::shared_ptr<domain::PowerUnit> {
            built.push_back(parts.config);
            ios.push_back(parts.io);
            auto unit = std::make_shared<sim::SimPowerUnit>(
                loop, sim::SimPowerUnitOptions{.name = parts.config.puName, .readyDelay = 1.0});
            unit->powerUnitType = parts.config.puType;
            return unit;
        };
    }

    // Builds the bench's one stack. The hub client, the port factory and the port in `setup` are
    // overwritten whatever the caller put there; the other options are kept. Without a unit
    // factory in `setup`, the stack falls back on its own, which the tests for left-out and
    // module-backed units use. An exception from the constructor passes through and leaves `stack`
    // empty.
    tarn::Velkar& build(const Json& config, tarn::VelkarSetup setup = {}) {
        file = std::make_unique<ConfigFile>(config);
        setup.hubClient = &hub;
        setup.powerFlowPorts = network.factory();
        setup.powerFlowPort = 0;
        stack = std::make_unique<tarn::Velkar>(environment, *can, boards, *file->config,
                                               std::move(setup));
        return *stack;
    }
    // False as long as there is no self-check task, so it can be polled right after build().
    bool selfCheckDone() const { return stack->selfCheckTask() && stack->selfCheckTask()->done(); }

    // The order of the members matters: the loop comes first because nearly everything below takes
    // it by reference, and the stack comes last because it was handed the channel, the boards and
    // the configuration above it.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    EventLogCapture events{loop};
    framework::Environment environment;
    hal::SimCanBus bus{loop};
    std::unique_ptr<hal::SimCanChannel> can = bus.openChannel();
    net::InProcessDatagramNetwork network{loop};
    FakeHubClient hub{loop};
    domain::PelkCanIOMap boards;
    std::vector<domain::PowerUnitConfig> built;
    std::vector<std::shared_ptr<domain::PelkPowerUnitIO>> ios;
    std::unique_ptr<ConfigFile> file;
    std::unique_ptr<tarn::Velkar> stack;
};

// Each case changes serial, variant, layout or dev mode and checks what is derived from them. The
// serial is padded to four digits and never cut: "42" gives 0042, the integer 7 gives 0007, and
// 12345 stays. The suffix is PS1 for the secondary variant and PS0 otherwise.
TEST(VelkarConstruction, IdentityAndLayoutFromTheConfiguration) {
    struct Case {
        const char* name;
        Json serial;
        const char* variant;
        const char* layout;
        bool devMode;
        const char* clientId;
        const char* node;
        const char* hubAddress;
        const char* flowHost;
        bool powerFlowClient;
    };
    const Case cases[] = {
        {"secondary stack", "42", "DM6-secondary", "AllInOne", false, "0042-PS1", "PowerStack1",
         "127.0.0.1", "127.0.0.1", true},
        {"primary stack, long serial", "12345", "DM6-primary", "AllInOne", false, "12345-PS0",
         "PowerStack0", "127.0.0.1", "127.0.0.1", true},
        {"other variant, integer serial", 7, "", "AllInOne", false, "0007-PS0", "PowerStack0",
         "127.0.0.1", "127.0.0.1", false},
        {"distributed", "42", "", "Distributed", false, "0042-PS0", "PowerStack0", "10.0.0.9",
         "0.0.0.0", false},
        {"distributed in dev mode", "42", "", "Distributed", true, "0042-PS0", "PowerStack0",
         "10.0.0.9", "127.0.0.1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConstructionBench b;
        tarn::VelkarSetup setup;
        setup.unitFactory = b.simFactory();
        setup.devMode = c.devMode;
        auto& stack = b.build(tree({{"Serial", c.serial}, {"Variant", c.variant}},
                                   {{"PowerUnit1", unitEntry("INFY_BEG", 1)}}, c.layout,
                                   {{"ControlHubAddress", "10.0.0.9"}}),
                              std::move(setup));
        EXPECT_EQ(stack.clientId(), c.clientId);
        EXPECT_EQ(stack.logNodeName(), c.node);
        EXPECT_EQ(stack.hubAddress(), c.hubAddress);
        EXPECT_EQ(stack.powerFlowHost(), c.flowHost);
        EXPECT_EQ(stack.powerFlowClient() != nullptr, c.powerFlowClient);
        // Unlike the client, the server is expected in each case.
        ASSERT_NE(stack.powerFlowServer(), nullptr);
        EXPECT_TRUE(stack.velkarUnits().contains(std::string(c.clientId) + "-PowerUnit1"));
        EXPECT_TRUE(stack.getDisableHeatingEvent().is_set());
    }
}

// The dev launcher puts the address plan on loopback: a distributed stack in dev mode listens on
// its device's address of the plan, which the hub hands its remote consumers.
TEST(VelkarConstruction, ADistributedDevStackListensOnItsPlanAddressWhenThatIsOnLoopback) {
    // Declared before the bench, so the plan is on loopback while the stack is built and is put
    // back only after the bench is gone.
    const DevPlan devPlan;
    ConstructionBench b;
    tarn::VelkarSetup setup;
    setup.unitFactory = b.simFactory();
    setup.devMode = true;
    auto& stack = b.build(tree({{"Serial", "42"}}, {{"PowerUnit1", unitEntry("INFY_BEG", 1)}}, "Distributed",
                               {{"ControlHubAddress", "127.0.0.1"}}),
                          std::move(setup));
    // The "distributed in dev mode" case above has the same serial and layout, but without the
    // loopback plan it gets 127.0.0.1. Here serial 42 shows up in the third octet.
    EXPECT_EQ(stack.powerFlowHost(), "127.0.42.1");
}

// A two-stack device: the stack that holds a shared profile's first unit drives the other
// stack's share over the power-flow link, to the other stack's address of the plan; the other
// stack takes that forwarded stream whatever host the consumer is on, and a total beyond one
// stack's units.
TEST(VelkarConstruction, OnATwoStackDeviceTheFirstUnitsStackDrivesTheOtherOverThePowerFlowLink) {
    struct Case {
        std::optional<std::string> consumerAddress;
        double current;
    };
    // Two consumer hosts times two currents. 60 A and 150 A must both arrive unchanged at the
    // other stack; the larger one is the total beyond one stack's units.
    for (const Case& c : {Case{std::nullopt, 60.0}, Case{std::nullopt, 150.0}, Case{"10.4.210.3", 60.0},
                          Case{"10.4.210.3", 150.0}}) {
        SCOPED_TRACE(c.consumerAddress.value_or("no consumer address") + ", " + std::to_string(c.current) + " A");
        // Both stacks on one machine, each on its address of the plan (dev mode).
        const DevPlan devPlan;
        ConstructionBench b;
        auto config = [](const char* variant, int canId) {
            return tree({{"Serial", "42"},
                         {"Type", std::string(tarn::DeviceType::DELLMAR_6)},
                         {"Variant", variant}},
                        {{"PowerUnit1", unitEntry("INFY_BEG", canId)}}, "Distributed",
                        {{"ControlHubAddress", "127.0.0.1"}});
        };
        // The secondary is built first because the network picks its port (0 was asked for), and
        // the primary needs that number as otherStackPowerFlowPort.
        tarn::Velkar& secondary =
            b.build(config("DM6-secondary", 1), {.unitFactory = b.simFactory(), .devMode = true});
        // The bench holds one stack, so the primary is set up by hand. It shares the loop, the CAN
        // channel and the network with the secondary, but has its own configuration, hub client
        // and board map. These are declared before the primary and so outlive it.
        ConfigFile primaryFile(config("DM6-primary", 2));
        FakeHubClient primaryHub(b.loop);
        domain::PelkCanIOMap primaryBoards;
        tarn::Velkar primary(b.environment, *b.can, primaryBoards, *primaryFile.config,
                             {.unitFactory = b.simFactory(),
                              .powerFlowPorts = b.network.factory(),
                              .powerFlowPort = 0,
                              .otherStackPowerFlowPort = secondary.powerFlowServer()->port(),
                              .devMode = true,
                              .hubClient = &primaryHub});
        // The addresses have to match crosswise: what one stack takes as the other's address must
        // be where that one listens, or the link would reach nobody.
        EXPECT_EQ(primary.otherStack().host, framework::generateIP(42, 0, 1));
        EXPECT_EQ(primary.otherStack().host, secondary.powerFlowHost());
        EXPECT_EQ(secondary.otherStack().host, primary.powerFlowHost());
        // Profiles are sent only after both self checks have ended and let go of their units.
        ASSERT_TRUE(b.loop.runUntil(
            [&] {
                return b.selfCheckDone() && primary.selfCheckTask()->done() &&
                       secondary.sulvanes().empty() && primary.sulvanes().empty();
            },
            30.0));

        // Hands a stack a hub message directly, as a task on the loop, and waits for its handler
        // to end. The consumer address is added to the payload only in the cases that have one, so
        // the field is absent otherwise, not empty.
        auto deliver = [&](tarn::Velkar& stack, std::vector<std::string> units, const char* action,
                           std::vector<std::string> present) {
            auto payload = request("P1", action, std::move(units), std::move(present));
            if (c.consumerAddress) payload["consumerAddress"] = *c.consumerAddress;
            auto task = framework::Task::create(
                b.loop, stack._onDravonMessage("PowerProfileSourceRequest", std::move(payload), false));
            ASSERT_TRUE(b.loop.runUntil([&] { return task->done(); }, 10.0));
        };
        // The order decides the roles: units[0] belongs to the primary stack, which makes that
        // stack the driver of the shared profile.
        const std::vector<std::string> units{"0042-PS0-PowerUnit1", "0042-PS1-PowerUnit1"};
        // The hub creates the profile with the primary's unit, then shares it with the other stack.
        deliver(primary, {units[0]}, "CREATE", {});
        deliver(secondary, units, "CREATE", {});
        // The profile spans two units, but the primary counts only its own as synchronized, hence
        // 1 and not 2.
        ASSERT_TRUE(b.loop.runUntil(
            [&] { return primary.findProfile("P1")->synchronizedUnits.size() == 1; }, 30.0));
        // The UPDATE names both units as present on both stacks. After it, the link is expected to
        // be active from the primary to the secondary and not in the other direction.
        for (tarn::Velkar* stack : {&primary, &secondary}) deliver(*stack, units, "UPDATE", units);
        EXPECT_TRUE(primary.powerFlowClient()->communicationActive());
        EXPECT_FALSE(secondary.powerFlowClient()->communicationActive());

        // The consumer asks the primary stack, from its own host; the other stack gets the
        // request through it.
        auto consumerPorts = [&]() -> net::DatagramPortFactory {
            // With a consumer address, the factory is wrapped so that the client's port is opened
            // on that host whatever host the client asks for. The in-process network then sees the
            // consumer on another machine than the stacks.
            if (!c.consumerAddress) return b.network.factory();
            return [factory = b.network.factory(), host = *c.consumerAddress](
                       const std::string&, std::uint16_t port, net::DatagramPort::Receive receive) {
                return factory(host, port, std::move(receive));
            };
        };
        net::PowerFlowClient consumer(b.loop, "0042-Plug0", nullptr, consumerPorts());
        consumer.setRequestData(400.0, c.current, false);
        // At the stack's own address: its answers come from there (the consumer takes no others).
        consumer.startConnection("P1", {primary.powerFlowHost(), primary.powerFlowServer()->port()}, 0.05, 0.5);
        // The consumer is connected to the primary only, so the secondary's server can know this
        // current only if the primary forwarded it. The full value is expected there, not a share
        // of it.
        ASSERT_TRUE(b.loop.runUntil(
            [&] { return secondary.powerFlowServer()->getRequest("P1").currentRequest == c.current; }, 5.0));
        // Two more seconds show that both connections stay up and that the forwarded request does
        // not change or lapse, beyond the first request having arrived.
        b.loop.advance(2.0);
        EXPECT_TRUE(primary.powerFlowClient()->communicationActive()) << "the other stack answers";
        EXPECT_TRUE(consumer.communicationActive()) << "the stack answers its consumer";
        EXPECT_EQ(primary.powerFlowServer()->getRequest("P1").currentRequest, c.current);
        EXPECT_EQ(secondary.powerFlowServer()->getRequest("P1").currentRequest, c.current);
        EXPECT_FALSE(secondary.powerFlowServer()->getRequest("P1").openLoad);
        EXPECT_NE(secondary.findProfile("P1"), nullptr) << "the profile is kept";
    }
}

// A role that cannot be resolved costs only the other stack's address: the host stays empty, the
// reason is logged, and the client object is still created because the variant asks for one. This
// differs from bad values in a unit's entry, which make the constructor throw.
TEST(VelkarConstruction, AStackWhoseOtherStackHasNoAddressOfThePlanIsStillBuilt) {
    ConstructionBench b;
    auto& stack = b.build(
        tree({{"Serial", "42"}, {"Variant", "DM6-primary"}},
             {{"PowerUnit1", unitEntry("INFY_BEG", 1)}}, "AllInOne", {{"Role", "NoSuchRole"}}),
        {.unitFactory = b.simFactory()});
    EXPECT_TRUE(stack.otherStack().host.empty());
    EXPECT_NE(stack.powerFlowClient(), nullptr);
    EXPECT_TRUE(b.events.find("No address of the other power stack: System/Role"));
}

TEST(VelkarConstruction, KavUnitsAreRefusedOnlyInTheDistributedLayout) {
    // The refused unit comes first, which also shows that the stack goes on to the next unit after
    // a refusal.
    const Json units = {{"PowerUnit1", unitEntry("KAV", 5)}, {"PowerUnit2", unitEntry("INFY_BEG", 1)}};
    {
        SCOPED_TRACE("distributed");
        ConstructionBench b;
        auto& stack = b.build(tree({{"Serial", "42"}}, units, "Distributed"),
                              {.unitFactory = b.simFactory()});
        EXPECT_EQ(b.events.count("PowerUnit1: KAV modules are not yet supported in distributed setups"), 1u)
            << b.events.all();
        EXPECT_FALSE(stack.velkarUnits().contains("0042-PS0-PowerUnit1"));
        EXPECT_EQ(stack.freeUnits(), std::vector<std::string>{"0042-PS0-PowerUnit2"});
        // The refusal has to come before the board is opened, or controller 5 would have an entry
        // in the map.
        EXPECT_FALSE(b.boards.contains(5)) << "no board for a refused unit";
        EXPECT_TRUE(b.boards.contains(1));
    }
    {
        SCOPED_TRACE("all in one");
        ConstructionBench b;
        auto& stack = b.build(tree({{"Serial", "42"}}, units), {.unitFactory = b.simFactory()});
        EXPECT_EQ(b.events.count("not yet supported"), 0u);
        // Both units are free, in the order of the configuration.
        EXPECT_EQ(stack.freeUnits(),
                  (std::vector<std::string>{"0042-PS0-PowerUnit1", "0042-PS0-PowerUnit2"}));
        // Holds because the bench's factory copies the configured type into the sim unit.
        EXPECT_EQ(stack.velkarUnits().at("0042-PS0-PowerUnit1")->powerUnitType(), domain::PowerUnitType::KAV);
    }
}

TEST(VelkarConstruction, BoardsAreOpenedOncePerControllerAndTheCallersAreReused) {
    ConstructionBench b;
    // The caller's board is in the map before the stack is built. The stack must use this very
    // object for controller 3, not open a second one on the same id, so the checks below compare
    // pointers.
    auto own = std::make_shared<domain::PelkCanIO>(*b.can, 3, domain::buildPelkCanIOSignalMap(3));
    b.boards.emplace(3, own);
    b.build(tree({{"Serial", "42"}},
                 {{"PowerUnit1", unitEntry("INFY_BEG", 1)},
                  {"PowerUnit2", unitEntry("INFY_BEG", 1)},
                  {"PowerUnit3", unitEntry("INFY_BEG", 3)}}),
            {.unitFactory = b.simFactory()});
    // Three units on controllers 1, 1 and 3 need two boards. The entries of `ios` follow the
    // configuration order, so the first two share board 1 and the third gets the caller's.
    ASSERT_EQ(b.boards.size(), 2u) << "one new board for controller 1; the caller's board 3 stays";
    EXPECT_EQ(b.boards.at(3), own);
    ASSERT_EQ(b.ios.size(), 3u);
    EXPECT_EQ(&b.ios[0]->board(), b.boards.at(1).get());
    EXPECT_EQ(&b.ios[1]->board(), b.boards.at(1).get());
    EXPECT_NE(b.ios[0]->slot(), b.ios[1]->slot()) << "the two units of one board get their own slots";
    EXPECT_EQ(&b.ios[2]->board(), own.get());
    EXPECT_EQ(b.built[2].moduleAddresses, (std::vector<int>{1, 2}));
}

// A unit the stack cannot drive (a configuration of an older release names no power modules)
// is left out with its reason, never powered; the stack and its other units start, so the
// charger still starts and reports it.
TEST(VelkarConstruction, AUnitThatCannotBeDrivenIsLeftOutWithItsReason) {
    ConstructionBench b;
    // No unit factory is given, so the stack's own decides what can be driven. PowerUnit0 is the
    // only entry it accepts: PowerUnit1 names no modules and PowerUnit2 has a type without a
    // driver. The bench's sim factory would build both.
    auto& stack = b.build(tree({{"Serial", "42"}},
                               {{"PowerUnit0", unitEntry("INFY_BEG", 1)},
                                {"PowerUnit1", {{"ControllerCanId", 1}}},
                                {"PowerUnit2", unitEntry("KAV", 2)}}));
    EXPECT_EQ(stack.velkarUnits().size(), 1u);
    EXPECT_TRUE(stack.velkarUnits().contains("0042-PS0-PowerUnit0"));
    const auto noModules = b.events.find("PowerUnit1");
    ASSERT_TRUE(noModules) << b.events.all();
    EXPECT_NE(noModules->text.find("no power modules"), std::string::npos) << noModules->text;
    EXPECT_NE(noModules->text.find("left out"), std::string::npos) << noModules->text;
    EXPECT_EQ(noModules->level, framework::LogLevel::Error);
    // The colon ties the search to the message that starts with this unit's name.
    const auto noDriver = b.events.find("PowerUnit2: ");
    ASSERT_TRUE(noDriver) << b.events.all();
    EXPECT_NE(noDriver->text.find("no driver"), std::string::npos) << noDriver->text;
}

TEST(VelkarConstruction, NoConfiguredUnitsStillStartsEveryTask) {
    ConstructionBench b;
    auto& stack = b.build(tree({{"Serial", "42"}}, Json::object()), {.unitFactory = b.simFactory()});
    EXPECT_TRUE(stack.velkarUnits().empty());
    // With nothing to check, the self check must still end, and the hub must still get its one
    // boot message, with empty capability data.
    ASSERT_TRUE(b.loop.runUntil([&] { return b.selfCheckDone(); }, 30.0));
    ASSERT_EQ(b.hub.boots.size(), 1u);
    EXPECT_TRUE(b.hub.boots[0].payload["capabilityData"].empty());
}

TEST(VelkarConstruction, BadConfigurationValuesReachTheCaller) {
    struct Case {
        const char* name;
        Json entry;
        const char* key;
    };
    // Each entry has one bad value, and the expected key is its full path in the configuration, so
    // whoever reads the error can find the value. Types, ranges, list elements and signs are
    // covered by one case each.
    const Case cases[] = {
        {"unknown type", {{"Type", "FLUX"}, {"ControllerCanId", 1}}, "PowerStage/PowerUnit1/Type"},
        {"controller id out of range", {{"Type", "INFY_BEG"}, {"ControllerCanId", 64}},
         "PowerStage/PowerUnit1/ControllerCanId"},
        {"module address not a number",
         {{"Type", "INFY_BEG"}, {"ControllerCanId", 1}, {"ModuleAddresses", {"one"}}},
         "PowerStage/PowerUnit1/ModuleAddresses"},
        {"negative power cap",
         {{"Type", "INFY_BEG"}, {"ControllerCanId", 1}, {"MaxPowerPerModule", -5}},
         "PowerStage/PowerUnit1/MaxPowerPerModule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConstructionBench b;
        try {
            b.build(tree({{"Serial", "42"}}, {{"PowerUnit1", c.entry}}), {.unitFactory = b.simFactory()});
            // Reached only if the constructor returned. An exception of another type than
            // invalid_argument is not caught here and fails the test as well.
            ADD_FAILURE() << "built";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
        // A bad value must be found before a board is opened, so that the caller's map is left as
        // it was.
        EXPECT_TRUE(b.boards.empty());
    }
    // The schema's defaults give an unconfigured cap and module list.
    ConstructionBench b;
    // Only the controller id is given. The type then defaults to INFY_BEG, the power cap stays
    // unset rather than 0, and the module list is empty, which the sim factory accepts.
    b.build(tree({{"Serial", "42"}}, {{"PowerUnit1", {{"ControllerCanId", 2}}}}),
            {.unitFactory = b.simFactory()});
    ASSERT_EQ(b.built.size(), 1u);
    EXPECT_EQ(b.built[0].puType, domain::PowerUnitType::INFY_BEG);
    EXPECT_FALSE(b.built[0].maxPowerPerModule.has_value());
    EXPECT_TRUE(b.built[0].moduleAddresses.empty());
}

TEST(VelkarConstruction, TheGridProtectionRelayIsChosenFromTheConfigurationAndCheckedAtStart) {
    const Json folgate = {{"Serial", "42"}, {"Type", "folgate&charge"}};
    // Each further pair of braces is one level of the JSON object: the value ends up at
    // IO/AT_640/MainsDetection.
    const Json system = {{"IO", {{"AT_640", {{"MainsDetection", "GridProtection"}}}}}};
    struct Case {
        const char* name;
        Json config;
        bool withRelay;  // a relay factory is given
        bool initializes;
        bool relayChosen;
        const char* unitStatus;
    };
    // In these cases the relay is chosen when mains detection is GridProtection and a unit sits on
    // controller 0x13. The last two cases break one condition each: controller 0x12, and no System
    // section. A chosen relay that fails puts the unit in FAULT, and so does having no relay
    // driver; a relay that was not chosen leaves the unit at BOOT.
    const Case cases[] = {
        {"relay initializes", tree(folgate, {{"PowerUnit0", unitEntry("INFY_BEG", 0x13)}}, "AllInOne", system),
         true, true, true, "BOOT"},
        {"relay fails", tree(folgate, {{"PowerUnit0", unitEntry("INFY_BEG", 0x13)}}, "AllInOne", system),
         true, false, true, "FAULT"},
        {"no relay driver", tree(folgate, {{"PowerUnit0", unitEntry("INFY_BEG", 0x13)}}, "AllInOne", system),
         false, false, true, "FAULT"},
        {"other controller", tree(folgate, {{"PowerUnit0", unitEntry("INFY_BEG", 0x12)}}, "AllInOne", system),
         true, false, false, "BOOT"},
        {"other mains detection", tree(folgate, {{"PowerUnit0", unitEntry("INFY_BEG", 0x13)}}),
         true, false, false, "BOOT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConstructionBench b;
        auto relay = std::make_shared<tarn::SimGridProtectionRelay>();
        relay->initializes = c.initializes;
        domain::PelkCanIO* relayBoard = nullptr;
        tarn::VelkarSetup setup{.unitFactory = b.simFactory()};
        // The factory notes the board it is given, so the test can check below that the relay sits
        // on the board opened for 0x13 and not on one of its own.
        if (c.withRelay)
            setup.relayFactory = [&](domain::PelkCanIO& board) -> std::shared_ptr<tarn::GridProtectionRelay> {
                relayBoard = &board;
                return relay;
            };
        auto& stack = b.build(c.config, std::move(setup));
        ASSERT_NE(stack.gridCodeSupervision(), nullptr);
        // In the "no relay driver" case relay() is set as well: the supervision keeps a relay
        // object, and the self check then reports the fault.
        EXPECT_EQ(stack.gridCodeSupervision()->relay() != nullptr, c.relayChosen);
        EXPECT_EQ(b.events.count("Use Tele RE-NA03-M64 device to monitor grid code"), c.relayChosen ? 1u : 0u);
        if (c.withRelay && c.relayChosen) {
            EXPECT_EQ(relayBoard, b.boards.at(0x13).get());
        }
        ASSERT_TRUE(b.loop.runUntil([&] { return b.selfCheckDone(); }, 30.0));
        ASSERT_EQ(b.hub.boots.size(), 1u);
        EXPECT_EQ(b.hub.boots[0].payload["capabilityData"]["0042-PS0-PowerUnit0"]["serviceStatus"],
                  c.unitStatus);
        // This includes the relay whose initialization failed: it is monitored too. Only a relay
        // that was not chosen, or that had no factory to hand it over, stays unmonitored.
        EXPECT_EQ(relay->monitoring, c.withRelay && c.relayChosen) << "monitoring starts after the check";
    }
}

TEST(VelkarConstruction, GridCodeExceptionsArePolledAndForbidNewLinks) {
    ConstructionBench b;
    framework::Router router{b.loop};
    // Messages reach the handler only while this task runs the router's mail loop.
    auto mail = framework::Task::create(b.loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");
    std::vector<tarn::GridCodeMsg> messages;
    router.registerHandler<tarn::GridCodeMsg>([&](const tarn::GridCodeMsg& m) { messages.push_back(m); });
    auto relay = std::make_shared<tarn::SimGridProtectionRelay>();
    auto& stack = b.build(
        tree({{"Serial", "42"}, {"Type", "folgate&charge"}}, {{"PowerUnit0", unitEntry("INFY_BEG", 0x13)}},
             "AllInOne", {{"IO", {{"AT_640", {{"MainsDetection", "GridProtection"}}}}}}),
        {.router = &router,
         .unitFactory = b.simFactory(),
         .relayFactory = [&](domain::PelkCanIO&) -> std::shared_ptr<tarn::GridProtectionRelay> { return relay; }});
    // Waits until the self check has let go of the unit; otherwise the refusal below could have
    // another cause than the grid code.
    ASSERT_TRUE(b.loop.runUntil([&] { return b.selfCheckDone() && stack.sulvanes().empty(); }, 30.0));
    relay->exception = true;
    b.loop.advance(0.3);
    // One message for each change and none in between: the count is 1 here and 2 at the end,
    // although the exception stays set during the whole request below.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].errorPresent);
    EXPECT_EQ(messages[0].info, "Grid codes exceeded");
    EXPECT_TRUE(stack.gridCodeSupervision()->exceeded());
    // Drops the boot message and whatever else was sent so far, so that only the answer to this
    // request is counted.
    b.hub.sent.clear();
    auto create = framework::Task::create(
        b.loop, stack._onDravonMessage("PowerProfileSourceRequest",
                                       request("P1", "CREATE", {"0042-PS0-PowerUnit0"}), false));
    ASSERT_TRUE(b.loop.runUntil([&] { return create->done(); }, 10.0));
    // The handler has ended, but its answer may still be queued; this short step lets it go out.
    b.loop.advance(0.05);
    const auto answers = b.hub.ofType("PowerProfileSourceResponse");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].payload["profileState"], "ERROR") << "no unit is linked while grid codes are exceeded";
    EXPECT_NE(stack.velkarUnits().at("0042-PS0-PowerUnit0")->targetState(), tarn::VelkarUnitState::LINKED);
    relay->exception = false;
    b.loop.advance(0.3);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_FALSE(messages[1].errorPresent);
    // The mail loop does not end by itself. It is cancelled here, and runReady lets the
    // cancellation take effect while the router still exists.
    mail->cancel();
    b.loop.runReady();
}

// The control loop under a grid-code exception: linked units are released on every pass and the
// profile's primary unit data is dropped.
TEST(VelkarConstruction, AGridCodeExceptionReleasesLinkedUnitsInTheControlLoop) {
    ConstructionBench b;
    framework::Router router{b.loop};
    auto mail = framework::Task::create(b.loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");
    auto relay = std::make_shared<tarn::SimGridProtectionRelay>();
    auto& stack = b.build(
        tree({{"Serial", "42"}, {"Type", "folgate&charge"}}, {{"PowerUnit0", unitEntry("INFY_BEG", 0x13)}},
             "AllInOne", {{"IO", {{"AT_640", {{"MainsDetection", "GridProtection"}}}}}}),
        {.router = &router,
         .unitFactory = b.simFactory(),
         .relayFactory = [&](domain::PelkCanIO&) -> std::shared_ptr<tarn::GridProtectionRelay> { return relay; }});
    ASSERT_TRUE(b.loop.runUntil([&] { return b.selfCheckDone() && stack.sulvanes().empty(); }, 30.0));
    const std::string u0 = "0042-PS0-PowerUnit0";
    // The test needs a linked unit with primary data first: CREATE links it, the wait lets it
    // synchronize, and UPDATE makes it a present unit. Only then does the exception have something
    // to release.
    auto create = framework::Task::create(
        b.loop, stack._onDravonMessage("PowerProfileSourceRequest", request("P1", "CREATE", {u0}, {u0}), false));
    ASSERT_TRUE(b.loop.runUntil([&] { return create->done(); }, 10.0));
    // The profile is looked up before it is used, since the condition may be polled while there is
    // none yet.
    ASSERT_TRUE(b.loop.runUntil(
        [&] { return stack.findProfile("P1") && !stack.findProfile("P1")->synchronizedUnits.empty(); }, 30.0));
    auto update = framework::Task::create(
        b.loop, stack._onDravonMessage("PowerProfileSourceRequest", request("P1", "UPDATE", {u0}, {u0}), false));
    ASSERT_TRUE(b.loop.runUntil([&] { return update->done(); }, 10.0));
    ASSERT_EQ(stack.findProfile("P1")->presentUnits, std::vector<std::string>{u0});
    relay->exception = true;
    // Time enough for the exception to be noticed and for the control loop to make a pass.
    b.loop.advance(0.25);
    const auto& unit = *stack.velkarUnits().at(u0);
    EXPECT_NE(unit.targetState(), tarn::VelkarUnitState::LINKED);
    EXPECT_FALSE(stack.primaryUnit("P1"));
    // The target changes at once, but the unit needs time to get down to IDLE, and only there is
    // its AC relay expected to be open.
    ASSERT_TRUE(b.loop.runUntil([&] { return unit.currentState() == tarn::VelkarUnitState::IDLE; }, 30.0));
    EXPECT_FALSE(unit.acRelayState());
    mail->cancel();
    b.loop.runReady();
}

TEST(VelkarConstruction, TelemetryOfConsumerProfilesWithPresentUnitsEverySecond) {
    ConstructionBench b;
    auto& stack = b.build(tree({{"Serial", "42"}},
                               {{"PowerUnit1", unitEntry("INFY_BEG", 1)}, {"PowerUnit2", unitEntry("INFY_BEG", 1)}}),
                          {.unitFactory = b.simFactory()});
    ASSERT_TRUE(b.loop.runUntil([&] { return b.selfCheckDone() && stack.sulvanes().empty(); }, 30.0));
    auto deliver = [&](Json payload) {
        auto task = framework::Task::create(b.loop, stack._onDravonMessage("PowerProfileSourceRequest",
                                                                           std::move(payload), false));
        ASSERT_TRUE(b.loop.runUntil([&] { return task->done(); }, 10.0));
    };
    const std::string u1 = "0042-PS0-PowerUnit1";
    deliver(request("P1", "CREATE", {u1}));
    deliver(request("P2", "CREATE", {"0042-PS0-PowerUnit2"}));
    // P1 goes the whole way to a present unit, while P2 stops after CREATE. That leaves P2 as the
    // profile for which no telemetry may be sent.
    ASSERT_TRUE(b.loop.runUntil([&] { return stack.findProfile("P1") && !stack.findProfile("P1")->synchronizedUnits.empty(); }, 30.0));
    deliver(request("P1", "UPDATE", {u1}, {u1}));
    b.hub.sent.clear();
    // Slightly more than two periods of 1 s, so two messages fit whatever the phase, and a third
    // does not.
    b.loop.advance(2.05);
    const auto telemetry = b.hub.ofType("PowerStackTelemetryData");
    ASSERT_EQ(telemetry.size(), 2u) << "P1 twice in two seconds; P2 has no present unit";
    const auto data = framework::fromFieldMap<tarn::PowerStackTelemetryData>(telemetry[0].payload);
    EXPECT_EQ(data.profileId, "P1");
    EXPECT_EQ(data.presentPowerUnits, std::vector<std::string>{u1});
    // The list has one element for each present unit, not for each module or each unit of the
    // stack, hence 1 with two units configured.
    EXPECT_EQ(data.moduleTemperatures.size(), 1u);
    EXPECT_EQ(data.moduleTemperatures[0], stack.velkarUnits().at(u1)->moduleTemperatures());
}

TEST(VelkarConstruction, PowerStackRecordsAreRegisteredForRebuilding) {
    framework::RecordRegistry registry;
    tarn::registerPowerStackRecords(registry);
    const auto error = registry.rebuild(
        "PowerModuleErrorMsg", {{"errorInfo", "module 2 not ready"}, {"affectedPowerUnit", "PowerUnit1"}});
    // The registry returns the record through a base type, and the cast is not checked: it relies
    // on the name having been registered for exactly this type.
    EXPECT_EQ(static_cast<const domain::PowerModuleErrorMsg*>(error.record.get())->affectedPowerUnit,
              "PowerUnit1");
    const auto grid = registry.rebuild("GridCodeMsg", {{"errorPresent", true}, {"info", "Grid codes exceeded"}});
    EXPECT_TRUE(static_cast<const tarn::GridCodeMsg*>(grid.record.get())->errorPresent);
}

// Two module-backed units of two modules each, on one IO board, through the product's factory.
TEST(VelkarConstruction, TwoModuleBackedUnitsOnTheSimulatedBusPassTheSelfCheck) {
    ConstructionBench b;
    sim::SimDcLine line;
    // The modules feed one shared line with a load of 20 ohms.
    line.setResistor(20.0);
    sim::SimPelkCanIOBoard board{b.loop, b.bus, 1};
    std::vector<std::unique_ptr<sim::SimCanPowerModule>> modules;
    for (int address : {1, 2, 3, 4})
        modules.push_back(std::make_unique<sim::SimCanPowerModule>(b.loop, b.bus, address, line));
    // Slots count from 1 and the vector from 0: slot 2 gives (2 - 1) * 2 + i, so indexes 2 and 3,
    // which are modules 3 and 4. A slot above 2 would make at() throw instead of switching a wrong
    // module.
    board.onRelayChanged([&](int slot, bool closed) {
        // Slot 1 powers modules 1 and 2, slot 2 modules 3 and 4.
        for (std::size_t i = 0; i < 2; ++i) modules.at(static_cast<std::size_t>(slot - 1) * 2 + i)->setPowered(closed);
    });
    // Without a unit factory in the setup, the units are real drivers that talk to the simulated
    // modules over the bus. Their addresses must match the wiring above, or a unit would wait for
    // modules that its own relay does not power.
    auto& stack = b.build(tree({{"Serial", "42"}},
                               {{"PowerUnit1", unitEntry("INFY_BEG", 1, {1, 2})},
                                {"PowerUnit2", unitEntry("INFY_BEG", 1, {3, 4})}}));
    ASSERT_EQ(stack.velkarUnits().size(), 2u);
    for (const auto& [id, unit] : stack.velkarUnits())
        EXPECT_EQ(unit->powerUnitType(), domain::PowerUnitType::INFY_BEG) << id;
    ASSERT_TRUE(b.loop.runUntil([&] { return b.selfCheckDone(); }, 30.0));
    // The count covers the whole log, so neither unit may have failed; on a failure the complete
    // log is printed.
    EXPECT_EQ(b.events.count("Something went wrong during self-check."), 0u) << b.events.all();
    EXPECT_TRUE(stack.pusInSelfCheck().empty());
    ASSERT_EQ(b.hub.boots.size(), 1u);
    for (const char* id : {"0042-PS0-PowerUnit1", "0042-PS0-PowerUnit2"})
        EXPECT_EQ(b.hub.boots[0].payload["capabilityData"][id]["serviceStatus"], "BOOT") << id;
    // The check released the units again: the relays open.
    ASSERT_TRUE(b.loop.runUntil([&] { return stack.sulvanes().empty(); }, 30.0));
    ASSERT_TRUE(b.loop.runUntil([&] { return !board.relayClosed(1) && !board.relayClosed(2); }, 30.0));
    // The line, the board and the modules are declared after the bench and are destroyed before
    // it. The stack is therefore dropped here, and its last queued work runs, while they still
    // exist.
    b.stack.reset();
    b.loop.runReady();
}

}  // namespace
