// The control process's root on virtual time: its assembly by configuration and hardware, the
// hub link's queue and worker, boot notifications and losses, and the shutdown of the plugs.

#include "processes/OstrivelBench.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/PlugUserInformation.hpp"
#include "domain/PlugValues.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/ReadyToReceivePlugValuesMsg.hpp"
#include "domain/SensorMeterMsg.hpp"
#include "domain/WebCommandMessages.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "hal/can/SimCanBus.hpp"
#include "processes/CPCPlugGateway.hpp"
#include "processes/PelkUI.hpp"
#include "processes/PlugStatisticsStore.hpp"
#include "sim/plugcontroller/EnergyRegisterFile.hpp"
#include "sim/plugcontroller/SimCcsChargeController.hpp"
#include "sim/plugcontroller/SimChargeController.hpp"
#include "sim/plugcontroller/SimPowerConsumer.hpp"
#include "support/ScratchDir.hpp"
#include "tarn/climate/Yarblo.hpp"
#include "tarn/dravon/BootNotification.hpp"
#include "tests/vehiclelink/LoopbackSockets.hpp"

#include <gmock/gmock.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>

namespace {

using namespace processes;
using namespace processes::test;
using domain::PlugValues;
using framework::FeatureFlags;
using ::testing::ElementsAre;

// Many cases copy this object and lay their own keys over it, so a case has to state only what
// differs from a device with two configured plugs. It is configuration only: without matching
// hardware records, as withTwoInitializedPlugs gives them, both plugs would be set up as dummies.
Json twoPlugs() { return {{"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}}}; }

// Plays the hardware detection: it records a controller for each name in twoPlugs(). Call it
// before the root is built, since the plug set-up compares this list with the configured names.
// The numbers 0x10 and 0x11 come back later as the board addresses on the simulated CAN bus.
void withTwoInitializedPlugs(OstrivelBench& bench) {
    bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10), plugRecord("Plug1", "CCS", 0x11)};
}

// ---------------------------------------------------------------- identity and address

TEST(OstrivelHubLinkIdentity, ClientIdIsTheSerialWithAtLeastFourDigits) {
    // Each row pairs a configured serial with the id expected from it. A short number is filled
    // with leading zeros to four digits, so 42 gives 0042, while five digits are neither cut nor
    // padded. A serial with a letter in it is taken over as text, without padding.
    struct Case {
        const char* name;
        Json serial;
        std::string clientId;
    } cases[] = {{"two digits", "42", "0042"},
                 {"five digits", "12345", "12345"},
                 {"none yet", "", "0000"},
                 // Not all digits: the root is still built to its end, the id is the text.
                 {"not all digits", "12345 A", "12345 A"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a bench and a root of its own, because the id is settled while the root is
        // built. Only Plug0 is configured and only Plug0 has a record, which is why one plug is
        // expected below.
        OstrivelBench bench(Json{{"Device/Serial", c.serial}, {"Dispenser/Plugs/ConfiguredPlugs", {"Plug0"}}});
        bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10)};
        auto& root = bench.build();
        EXPECT_EQ(root.clientId(), c.clientId);
        // The hub client must carry the same id as the root. The consumer ids start with it as
        // well, as in 0042-Plug0, so two different values would leave hub messages without their
        // consumer.
        EXPECT_EQ(bench.consumerClient().clientId, c.clientId);
        ASSERT_NE(root.plugs(), nullptr);
        EXPECT_EQ(root.plugs()->size(), 1u);
    }
}

TEST(OstrivelHubLinkIdentity, AddressIsTheLocalHubInTheAllInOneLayoutElseTheConfiguredOne) {
    {
        // Both blocks configure the same hub address, so only the layout can explain the different
        // result. In the all-in-one layout the configured address is ignored and the loopback
        // address is used. The loop is not run, as the address is already in the client's options
        // once the root is built.
        OstrivelBench bench(Json{{"ControlHub/SystemLayout", "AllInOne"}, {"System/ControlHubAddress", "10.0.0.9"}});
        bench.build();
        EXPECT_EQ(bench.consumerClient().options.serverIp, "127.0.0.1");
    }
    {
        OstrivelBench bench(Json{{"ControlHub/SystemLayout", "Distributed"}, {"System/ControlHubAddress", "10.0.0.9"}});
        bench.build();
        EXPECT_EQ(bench.consumerClient().options.serverIp, "10.0.0.9");
    }
}

// ---------------------------------------------------------------- simulated energy register

std::string slurp(const std::filesystem::path& file) {
    // Reads the first line only, without its line break. A file that cannot be opened gives an
    // empty text rather than an error here; the callers hand the text to std::stod, which then
    // throws and fails the test.
    std::ifstream in(file);
    std::string text;
    std::getline(in, text);
    return text;
}

// The result is the larger of the file's number and the start value, provided the file holds a
// finite number that is not negative. With 100 in the file and a start of 200 the total is 200;
// with 1234.500 and a start of 0 it is 1234.5.
TEST(SimPlugEnergyRegister, TheFileGivesItsTotalAtLeastTheStartValueElseTheStartValue) {
    const testsupport::ScratchDir folder("energy-register");
    const auto file = folder / "Plug0.energy";
    struct Case {
        const char* name;
        std::optional<std::string> text;  // none: no file
        double start;
        double total;
    } cases[] = {{"no file", std::nullopt, 0.0, 0.0},
                 {"no file, a start value", std::nullopt, 5.0, 5.0},
                 {"empty", "", 7.0, 7.0},
                 {"not a number", "garbage\n", 5.0, 5.0},
                 {"negative", "-3\n", 0.0, 0.0},
                 {"not a finite number", "nan\n", 0.0, 0.0},
                 {"infinite", "inf\n", 0.0, 0.0},
                 {"written by hand", "1234.500\n", 0.0, 1234.5},
                 {"below the start value", "100\n", 200.0, 200.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one file name, so what the case before left there has to go first.
        // Otherwise the rows without a file would read the previous row's text.
        std::filesystem::remove(file);
        // The stream is a temporary and closes at the end of this statement, so the text is on
        // disk before the register below reads it.
        if (c.text) std::ofstream(file) << *c.text;
        sim::EnergyRegisterFile reg(file);
        EXPECT_EQ(reg.total(c.start), c.total);
    }
    // A register built without a path is valid and stands for a plug that keeps nothing: total()
    // gives back the start value and save() does nothing.
    sim::EnergyRegisterFile none;
    EXPECT_EQ(none.total(3.0), 3.0);
    none.save(4.0);  // nothing kept, nothing fails
}

// Checks when the register writes and in what form. The file lies in a folder "sim" that the test
// does not create, so the first real save has to create it. The order total(), save(same value),
// save(new value) shows that the register compares with the total it last knew.
TEST(SimPlugEnergyRegister, OnlyANewTotalIsWrittenInPlaceWithEveryDigit) {
    const testsupport::ScratchDir folder("energy-register");
    const auto file = folder / "sim" / "Plug0.energy";
    sim::EnergyRegisterFile reg(file);
    EXPECT_EQ(reg.total(0.0), 0.0);
    reg.save(0.0);
    EXPECT_FALSE(std::filesystem::exists(file)) << "an unchanged total is not written";
    // Moved (as a plug record in a growing list is), the register keeps writing its file.
    sim::EnergyRegisterFile moved(std::move(reg));
    // The sum of 0.1 and 0.2 is stored in a double as 0.30000000000000004. Printed with fewer than
    // 17 significant digits it would read back as 0.3, so the exact comparison below catches any
    // loss of digits.
    const double exact = 0.1 + 0.2;
    moved.save(123456.0);
    moved.save(exact);
    // Two saves of values with different lengths leave a single record. The fixed width is what
    // makes writing in place work: a shorter number covers all of the longer one before it, so no
    // old digits stay behind its end.
    EXPECT_EQ(std::filesystem::file_size(file), 32u) << "one fixed-width record, overwritten";
    // A second register on the same path reads the value back, so the check covers what is on disk
    // and not what the moved object remembers.
    EXPECT_EQ(sim::EnergyRegisterFile(file).total(0.0), exact);
}

// A simulated plug's register continues across a restart of its process and never goes back:
// every total that went out was kept first.
TEST(SimPlugEnergyRegister, ContinuesFromItsFileAfterARestart) {
    OstrivelBench bench;
    const auto file = bench.configPath().parent_path() / "sim" / "Plug0.energy";
    // Reads the total straight from the controller, without a message. The published totals are
    // collected separately below, so the test can compare what was sent with what the file holds.
    const auto total = [](const sim::SimPlugController& plug) {
        return plug.values("Plug0").statistics.at(domain::PlugStatistics::ENERGY_TOTAL);
    };
    std::vector<double> published;
    // Registered before the controller exists, so that no published total is missed. The last
    // element is the newest energy the rest of the device was told about.
    bench.device.registerHandler<domain::PlugValuesMessage>([&](const domain::PlugValuesMessage& m) {
        published.push_back(m.plugValues.at("Plug0")->statistics.at(domain::PlugStatistics::ENERGY_TOTAL));
    });
    const sim::SimPlug setup{.name = "Plug0", .initialState = PlugValues::S_READY, .energyFile = file};
    double before = 0;
    {
        // The inner block ends the first controller before the next one opens the same file, as a
        // restarted process would. The publish interval of 1 s also sets how old the last
        // published total can be.
        sim::SimPlugController plug(bench.loop, bench.device, {setup}, {.publishInterval = 1.0});
        EXPECT_EQ(total(plug), 0.0);  // no file yet
        bench.device.send(domain::ReadyToReceivePlugValuesMsg{});
        bench.loop.runReady();
        plug.plugIn("Plug0");
        plug.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::AUTHENTICATED_ACTION});
        // 50 kW for 36 s is 50,000 x 36 / 3,600 = 500 Wh. One publish interval is worth about 14
        // Wh at that power, so the tolerance of 15 Wh below covers a last message that is nearly
        // one interval old.
        bench.loop.advance(36.0);  // 50 kW: 500 Wh
        ASSERT_FALSE(published.empty());
        before = published.back();
        EXPECT_NEAR(before, 500.0, 15.0);
        // What went out was kept first (a killed process loses no published energy).
        EXPECT_GE(std::stod(slurp(file)), before);
    }
    // Built from the same setup, so only the file can carry the energy over. The comparison is "at
    // least", since the file may already hold more than the last message said, but going below a
    // published total would make the meter run backwards.
    sim::SimPlugController restarted(bench.loop, bench.device, {setup});
    EXPECT_GE(total(restarted), before);
    // A file that holds no total is no register: the configured start.
    std::ofstream(file) << "garbage\n";
    // The loop is not run between writing the text and building this controller, so the earlier
    // one has no turn in which to replace the text with its own total.
    sim::SimPlugController unreadable(bench.loop, bench.device, {setup});
    EXPECT_EQ(total(unreadable), 0.0);
}

// The vehicle at a simulated plug stays there across a restart of its process, as the control
// pilot shows it, until it leaves; the pilot state of a CpStateMessage moves it as a plug
// controller would (B, C, D: plugged in; A: left; E: neither).
TEST(SimPlugVehicle, APluggedVehicleIsThereAfterARestartAndThePilotMovesIt) {
    OstrivelBench bench;
    const auto file = bench.configPath().parent_path() / "sim" / "Plug0.vehicle";
    const sim::SimPlug setup{
        .name = "Plug0", .initialState = PlugValues::S_READY, .vehicleFile = file};
    // Sends the wanted state for Plug0 and then state B for Plug9, a plug this controller does not
    // have. If the name were ignored, the second message would plug a vehicle in at Plug0 again
    // and the checks after state A would fail.
    const auto pilot = [&](domain::CPStates state) {
        bench.device.send(domain::CpStateMessage{.cpState = state, .plugName = "Plug0"});
        bench.device.send(
            domain::CpStateMessage{.cpState = domain::CPStates::STATE_B, .plugName = "Plug9"});
        bench.loop.runReady();
    };
    {
        sim::SimPlugController plug(bench.loop, bench.device, {setup});
        EXPECT_FALSE(plug.vehicleConnected("Plug0"));
        pilot(domain::CPStates::STATE_C);
        EXPECT_TRUE(plug.vehicleConnected("Plug0"));
        // A plugged vehicle without authorization waits in S_CONTRACT_AUTH. The same state is
        // expected after the restart, so the controller derives it from the vehicle kept in the
        // file and not from the configured initial state S_READY.
        EXPECT_EQ(plug.values("Plug0").genericControllerState, PlugValues::S_CONTRACT_AUTH);
    }
    {
        sim::SimPlugController restarted(bench.loop, bench.device, {setup});
        EXPECT_TRUE(restarted.vehicleConnected("Plug0"));
        EXPECT_EQ(restarted.values("Plug0").genericControllerState, PlugValues::S_CONTRACT_AUTH);
        // State E comes while the vehicle is connected, and it must still be connected afterwards.
        // State A then takes it away and brings the plug back to S_READY, which shows that the two
        // states are told apart.
        pilot(domain::CPStates::STATE_E);
        EXPECT_TRUE(restarted.vehicleConnected("Plug0"));
        pilot(domain::CPStates::STATE_A);
        EXPECT_FALSE(restarted.vehicleConnected("Plug0"));
        EXPECT_EQ(restarted.values("Plug0").genericControllerState, PlugValues::S_READY);
    }
    // The departure has to be kept as the arrival was. If the file still named a vehicle, this
    // third controller would start in S_CONTRACT_AUTH with nobody at the plug.
    sim::SimPlugController again(bench.loop, bench.device, {setup});
    EXPECT_FALSE(again.vehicleConnected("Plug0"));
    EXPECT_EQ(again.values("Plug0").genericControllerState, PlugValues::S_READY);
}

// Both kinds of simulated plug keep their register in the folder: the simulated plug
// controller's and the CCS charge controller of a plug with its vehicle-link sockets.
TEST(SimPlugEnergyRegister, TheDevRootKeepsEachSimulatedPlugsRegisterInItsFolder) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    // Only Plug0 gets sockets. That decides the type of its controller: with them the root builds
    // a SimCcsChargeController, and without them, as for Plug1, a SimChargeController. One test
    // therefore covers both places where a register is kept.
    const int wire0 = vltest::attachLoopbackSockets(*bench.initInfo.initializedPlugs[0], "lo");
    const auto folder = bench.configPath().parent_path() / "sim";
    std::filesystem::create_directories(folder);
    // Both files are written before the root is built, because the registers read their start from
    // them during construction. The two numbers differ, so a mix-up of the plugs would show.
    std::ofstream(folder / "Plug0.energy") << "777.25\n";
    std::ofstream(folder / "Plug1.energy") << "1234.500\n";
    auto options = bench.options();
    options.simulatedEnergyFolder = folder;
    // The root is made by hand so that the changed options, with the register folder, are the ones
    // it gets. construct() is a separate step: the object is already held by the bench when its
    // assembly runs.
    bench.root = std::make_unique<Ostrivel>(bench.loop, &bench.watchdog, bench.office, bench.initInfo, options);
    bench.root->construct();
    auto* ccs = dynamic_cast<sim::SimCcsChargeController*>(&bench.plug("Plug0"));
    ASSERT_NE(ccs, nullptr) << "the simulated CCS charge controller with the vehicle link";
    // This is a reference into the controller's own values, so the addition below changes the live
    // total. It must not be used after the root is reset.
    auto& ccsTotal = ccs->plugValues().statistics.at(domain::PlugStatistics::ENERGY_TOTAL);
    EXPECT_EQ(ccsTotal, 777.25);
    ccsTotal += 10.0;
    ccs->publishValues();
    // Publishing is what carries the total to the file: 777.25 + 10 = 787.25. Both numbers can be
    // held exactly by a double, so an exact comparison is fine here.
    EXPECT_EQ(std::stod(slurp(folder / "Plug0.energy")), 787.25);
    EXPECT_EQ(dynamic_cast<sim::SimChargeController&>(bench.plug("Plug1"))
                  .simulation()
                  .values("Plug1")
                  .statistics.at(domain::PlugStatistics::ENERGY_TOTAL),
              1234.5);
    // The root goes first and the descriptor after it, so the far end of the loopback stays open
    // for as long as the plug's vehicle link exists.
    bench.root.reset();
    ::close(wire0);
}

// ---------------------------------------------------------------- plug statistics

Json jsonFile(const std::filesystem::path& file) {
    // A file that is absent or holds broken JSON makes parse() throw, which fails the calling
    // test. An unwritten statistics file is therefore not mistaken for one with zero counters.
    std::ifstream in(file);
    return Json::parse(in);
}

// The control process counts its plugs' sessions, transactions, charged energy and errors in a
// file of its own; a restart reads it back, and a vehicle still plugged in and a transaction
// still open are carried over, not counted anew or lost.
TEST(OstrivelPlugStatistics, ASessionIsInTheFileAndARestartGoesOnCountingFromIt) {
    using domain::PLUG_ACTION;
    // Two roots run one after the other on the same bench, the same folder and the same
    // configuration. What the second knows about earlier sessions can only come from the files the
    // first left.
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    const auto folder = bench.configPath().parent_path();
    const auto file = folder / "mnt/persistent-data/plugstatistics.json";
    auto options = bench.options();
    options.simulatedEnergyFolder = folder / "sim";
    // Stands for one start of the process. The returned pointer belongs to a controller inside the
    // root, so it is invalid once the root is reset and has to be taken anew from the next call.
    // The half second lets the start-up work and the first plug values through.
    const auto start = [&] {
        bench.root = std::make_unique<Ostrivel>(bench.loop, &bench.watchdog, bench.office,
                                                bench.initInfo, options);
        bench.root->construct();
        bench.device.send(domain::ReadyToReceivePlugValuesMsg{});
        bench.loop.advance(0.5);
        return &dynamic_cast<sim::SimChargeController&>(bench.plug("Plug0")).simulation();
    };
    // As the charge point controller sends them.
    const auto action = [&](const std::string& name, int errorCode = 0) {
        bench.device.send(
            domain::PlugAction{.plug = "Plug0", .action = name, .errorCode = errorCode});
        bench.loop.advance(0.2);
    };
    // Reads the file again on each call, so every check sees what a process starting at that
    // moment would read. The counters in memory are checked separately through plugStatistics().
    const auto stored = [&] { return jsonFile(file); };

    auto* vehicle = start();
    action(PLUG_ACTION::SET_AVAILABLE_ACTION);
    vehicle->plugIn("Plug0");
    action(PLUG_ACTION::AUTHENTICATED_ACTION);
    bench.loop.advance(36.0);  // 50 kW: 500 Wh
    // The vehicle stops taking energy first, and the transaction is closed two seconds later by
    // its own action. The final total is then already known when the charged energy is worked out
    // as end minus start.
    vehicle->stopCharging("Plug0");
    bench.loop.advance(2.0);
    action(PLUG_ACTION::TRANSACTION_FINISHED_ACTION);
    vehicle->plugOut("Plug0");
    bench.loop.advance(1.0);
    auto plug0 = stored().at("Plug0");
    EXPECT_EQ(plug0.at("SessionCount"), 1);
    EXPECT_EQ(plug0.at("TransactionCount"), 1);
    EXPECT_NEAR(plug0.at("ChargedEnergy").get<double>(), 500.0, 15.0);
    EXPECT_EQ(plug0.at("ErrorCount"), 0);
    EXPECT_EQ(plug0.at("SessionOpen"), false);
    // The start energy is in the file only while a transaction is open. Its absence tells a
    // restart that there is nothing to carry over; if it stayed, the same energy could be counted
    // a second time.
    EXPECT_FALSE(plug0.contains("TransactionStartEnergy"));
    // Plug1 was not used, yet it has an entry with zero: the file covers every configured plug
    // from the beginning.
    EXPECT_EQ(stored().at("Plug1").at("SessionCount"), 0);

    // A second session whose transaction is still running when the process ends.
    vehicle->plugIn("Plug0");
    action(PLUG_ACTION::AUTHENTICATED_ACTION);
    bench.loop.advance(36.0);
    vehicle->stopCharging("Plug0");
    bench.loop.advance(2.0);
    // The transaction is counted when it starts, not when it ends, so the count is already 2 while
    // it is still open. Its energy is added only at the end, which here comes after the restart.
    EXPECT_EQ(stored().at("Plug0").at("TransactionCount"), 2);
    // Ends the first process in the middle of the transaction. Running the loop afterwards lets
    // tasks that were cancelled with the root finish before a new root uses the same loop and
    // routers.
    bench.root.reset();
    bench.loop.runReady();

    vehicle = start();
    ASSERT_NE(bench.root->plugStatistics(), nullptr);
    auto counters = bench.root->plugStatistics()->counters("Plug0").value();
    // Still two of each: finding the vehicle plugged in and the transaction open must not count as
    // a new session or a new start, or each restart would add one.
    EXPECT_EQ(counters.sessions, 2);
    EXPECT_EQ(counters.transactions, 2);
    action(PLUG_ACTION::SET_AVAILABLE_ACTION);
    ASSERT_TRUE(vehicle->vehicleConnected("Plug0"));
    // The transaction's end after the restart counts its energy; the vehicle is no new session.
    action(PLUG_ACTION::TRANSACTION_FINISHED_ACTION);
    counters = bench.root->plugStatistics()->counters("Plug0").value();
    EXPECT_EQ(counters.sessions, 2);
    // About 500 Wh from each of the two transactions. The second part needs the start energy that
    // was kept in the file across the restart, as the new process did not see that transaction
    // begin.
    EXPECT_NEAR(counters.chargedEnergy, 1000.0, 30.0);
    // The same error is reported twice. The plug is already in its error state at the second
    // report, so only the change into that state counts.
    action(PLUG_ACTION::SET_ERROR_ACTION, domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION);
    action(PLUG_ACTION::SET_ERROR_ACTION, domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION);
    EXPECT_EQ(stored().at("Plug0").at("ErrorCount"), 1) << "one error state entered";
    EXPECT_NEAR(stored().at("Plug0").at("ChargedEnergy").get<double>(), 1000.0, 30.0);
}

// A transaction whose end the charge point controller never announced (a stop the billing
// meter answered "no running transaction") ends with its session, the plug back without a
// vehicle: it is counted with its energy, and the next session's transaction is counted too.
// A statistics store of one plug, fed with its plug's states, totals and actions.
struct StatisticsBench {
    // By the time this body runs, all members below are built. Running the loop once starts the
    // mail task, which carries router messages to the store.
    explicit StatisticsBench(const char* name) : folder(name) { loop.runReady(); }
    // The mail task is cancelled and the loop run once more, so that it can finish while the
    // router it works on still exists. After that the members go in reverse order, the store
    // first.
    ~StatisticsBench() {
        mail->cancel();
        loop.runReady();
    }
    // send() only queues the message. The loop is run here, so callers can read the counters right
    // after the call; action() and meter() work the same way.
    void state(const std::string& s) {
        router.send(domain::PlugStateChangedMessage{.plug = "Plug0", .newGenericState = s});
        loop.runReady();
    }
    // Builds a message with one plug and one reading, the lifetime total in Wh. This is a register
    // that only grows, so the store has to work with differences and not with the value itself.
    void meter(double total) {
        domain::PlugValuesMessage values;
        auto plug = std::make_shared<domain::PlugValues>();
        plug->statistics[domain::PlugStatistics::ENERGY_TOTAL] = total;
        values.plugValues["Plug0"] = plug;
        router.send(values);
        loop.runReady();
    }
    void action(const std::string& name) {
        router.send(domain::PlugAction{.plug = "Plug0", .action = name});
        loop.runReady();
    }
    std::filesystem::path file() const { return folder.path() / "plugstatistics.json"; }

    // The order of these members matters, since they are built from top to bottom. The store needs
    // the router and, through file(), the folder; the mail task needs the loop and the router.
    // Moving the store up would let it use members that are not built yet.
    const testsupport::ScratchDir folder;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Router router{loop};
    framework::TaskPtr mail =
        framework::Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");
    PlugStatisticsStore store{router, file(), {"Plug0"}};
};

TEST(OstrivelPlugStatistics, ATransactionWhoseEndIsNeverAnnouncedEndsWithItsSession) {
    using domain::PLUG_ACTION;
    StatisticsBench b("statistics-unannounced");
    const auto state = [&](const std::string& s) { b.state(s); };
    const auto meter = [&](double total) { b.meter(total); };
    auto& store = b.store;
    auto& router = b.router;
    auto& folder = b.folder;
    // The register reads 1000 before the first session and grows by 500 in each, giving 1500 and
    // 2000. The charged energy must be 500 after the first round and 1000 after the second.
    double total = 1000.0;
    for (int session = 1; session <= 2; ++session) {
        SCOPED_TRACE(session);
        meter(total);
        state(PlugValues::S_PLUGGED);
        // Sent without running the loop; the next state() call delivers it. It was queued first,
        // so the store sees the authorization before the change to S_CURRENT_DEMAND.
        router.send(domain::PlugAction{.plug = "Plug0", .action = PLUG_ACTION::AUTHENTICATED_ACTION});
        state(PlugValues::S_CURRENT_DEMAND);
        total += 500.0;
        meter(total);
        state(PlugValues::S_CHARGING_END);
        // The return to S_READY has to close both the session and the open transaction. If the
        // transaction stayed open, the second round would not count a new one, and the transaction
        // count would stay at 1.
        state(PlugValues::S_READY);  // the vehicle left; no TRANSACTION_FINISHED_ACTION came
        const auto counters = store.counters("Plug0").value();
        EXPECT_EQ(counters.sessions, session);
        EXPECT_EQ(counters.transactions, session);
        EXPECT_DOUBLE_EQ(counters.chargedEnergy, 500.0 * session);
    }
    // No start energy is left in the file, so a restart at this point would not find an open
    // transaction.
    EXPECT_FALSE(jsonFile(folder.path() / "plugstatistics.json").at("Plug0").contains("TransactionStartEnergy"));
}

// A transaction that starts before the plug gave its total: the first total is its start, the
// lifetime register is never counted as charged.
TEST(OstrivelPlugStatistics, AStartBeforeTheFirstTotalCountsFromTheFirstTotal) {
    StatisticsBench b("statistics-unknown-start");
    b.action(domain::PLUG_ACTION::AUTHENTICATED_ACTION);
    // An open transaction with an unknown start is stored as null, which differs from having no
    // key at all. A restart can thus tell "open, start not known yet" from "no transaction".
    EXPECT_TRUE(jsonFile(b.file()).at("Plug0").at("TransactionStartEnergy").is_null());
    // The first total, 1,234,000, becomes the start and the second adds to it, so 1,234,700 -
    // 1,234,000 = 700 Wh are charged. Taking 0 as the start would have booked the plug's whole
    // lifetime energy to this one session.
    b.meter(1234000.0);
    b.meter(1234700.0);
    b.action(domain::PLUG_ACTION::TRANSACTION_FINISHED_ACTION);
    const auto counters = b.store.counters("Plug0").value();
    EXPECT_EQ(counters.transactions, 1);
    EXPECT_DOUBLE_EQ(counters.chargedEnergy, 700.0);
}

// A statistics file that is there but cannot be read (here: a folder in its place) is kept
// aside; the next save writes a new file beside it.
TEST(OstrivelPlugStatistics, AFileThatCannotBeReadIsKeptAsideNotWrittenOver) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    const auto file = bench.configPath().parent_path() / "mnt/persistent-data/plugstatistics.json";
    // Creates a folder under the file's name, with another folder inside. The inner one serves as
    // a marker: found again under the new name, it shows that the whole thing was moved and not
    // emptied or recreated.
    std::filesystem::create_directories(file / "inside");
    auto& root = bench.build();
    EXPECT_EQ(root.plugStatistics()->counters("Plug0")->sessions, 0);
    EXPECT_TRUE(std::filesystem::is_directory(file.string() + ".corrupt-1/inside"));
    // Asks for a write. With the folder moved away the path is free again, so a normal file can be
    // created there; the counters in it start at zero.
    bench.device.send(domain::UpdateStatisticsMsg{});
    bench.loop.advance(0.1);
    EXPECT_EQ(jsonFile(file).at("Plug0").at("SessionCount"), 0);
    EXPECT_EQ(bench.capture->count("kept aside as"), 1);
}

// What the rest of the device asks of the store: counters set (only of its plugs, only counts),
// a reset, a write on request; an unreadable file is kept aside and counting starts at zero.
TEST(OstrivelPlugStatistics, SetResetAndAnUnreadableFile) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    const auto file = bench.configPath().parent_path() / "mnt/persistent-data/plugstatistics.json";
    std::filesystem::create_directories(file.parent_path());
    // The text breaks off in the middle of the object. The 7 could still be read by eye, but the
    // store takes nothing from a file it cannot parse as a whole, so the count below is 0.
    std::ofstream(file) << "{\"Plug0\": {\"SessionCount\": 7";
    auto& root = bench.build();
    EXPECT_EQ(root.plugStatistics()->counters("Plug0")->sessions, 0);
    EXPECT_TRUE(std::filesystem::exists(file.string() + ".corrupt-1"));
    // A plug that is not configured has no counters at all. The empty optional keeps that apart
    // from a known plug whose counters are zero.
    EXPECT_FALSE(root.plugStatistics()->counters("Plug9"));

    // Two of the five entries are accepted. ErrorCount is negative, Colour is not a counter the
    // store has, and Plug9 is not one of its plugs, which makes the three entries left out in the
    // log. A bad entry does not stop the good ones next to it.
    bench.device.send(domain::InitStatisticsMsg{
        .statistics = {
            {"Plug0",
             {{"SessionCount", 5}, {"ChargedEnergy", 1234.5}, {"ErrorCount", -1}, {"Colour", 3}}},
            {"Plug9", {{"SessionCount", 1}}}}});
    bench.loop.advance(0.1);
    auto stored = jsonFile(file);
    EXPECT_EQ(stored.at("Plug0").at("SessionCount"), 5);
    EXPECT_EQ(stored.at("Plug0").at("ChargedEnergy"), 1234.5);
    EXPECT_EQ(stored.at("Plug0").at("ErrorCount"), 0);
    EXPECT_FALSE(stored.contains("Plug9"));
    EXPECT_EQ(bench.capture->count("3 entries to set left out"), 1);

    // With the file gone, what the next message writes can only come from the counters in memory.
    // The count of 5 shows that the store does not depend on reading its file again.
    std::filesystem::remove(file);
    bench.device.send(domain::UpdateStatisticsMsg{});
    bench.loop.advance(0.1);
    EXPECT_EQ(jsonFile(file).at("Plug0").at("SessionCount"), 5);

    // A reset limited to the shutdown parameters is not meant for these counters, so the 5
    // sessions stay. The same message without that limit sets them to zero and writes the file.
    bench.device.send(framework::ResetStatisticsMsg{.onlyShutdownParams = true});
    bench.loop.advance(0.1);
    EXPECT_EQ(root.plugStatistics()->counters("Plug0")->sessions, 5);
    bench.device.send(framework::ResetStatisticsMsg{});
    bench.loop.advance(0.1);
    EXPECT_EQ(jsonFile(file).at("Plug0").at("SessionCount"), 0);
    EXPECT_EQ(jsonFile(file).at("Plug0").at("ChargedEnergy"), 0.0);
}

// ---------------------------------------------------------------- CHAdeMO self test

// With ENABLE_CHADEMO_TEST every idle CHAdeMO plug runs its self test every 120 s: a fault of
// its hardware takes it out of use (an error state the rest of the device sees) until a later
// test passes; a plug in use is left alone, and other plugs have no test.
TEST(OstrivelChademoSelfTest, AnIdlePlugIsTestedEveryIntervalAndAFaultKeepsItOutOfUse) {
    // The override has to stand before the root is built, as the flag decides during assembly
    // whether the test task is started. It ends with this scope, so other tests are not affected.
    FeatureFlags::ScopedOverride chademoTest("ENABLE_CHADEMO_TEST", true);
    OstrivelBench bench(twoPlugs());
    bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10),
                                       plugRecord("Plug1", "CHADEMO", 0x11)};
    // Collects the state changes of Plug1 as the rest of the device receives them. The direct look
    // at the controller further down would not show whether the change was also announced.
    std::vector<std::string> states;
    bench.device.registerHandler<domain::PlugStateChangedMessage>(
        [&](const domain::PlugStateChangedMessage& m) {
            if (m.plug == "Plug1") states.push_back(m.newGenericState);
        });
    auto& root = bench.build();
    EXPECT_TRUE(root.taskManager()->isTaskActive("System-TickleCHAdeMoTask"));
    // Both plugs are made available, so both are idle. Only their type then explains why one of
    // them is tested and the other is not.
    for (const char* plug : {"Plug0", "Plug1"})
        bench.device.send(
            domain::PlugAction{.plug = plug, .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});
    auto& chademo = dynamic_cast<sim::SimChargeController&>(bench.plug("Plug1")).simulation();
    // Both helpers count log lines since the start of the test, so the expected numbers grow from
    // step to step. A step in which no test ran leaves both unchanged.
    const auto passed = [&] { return bench.capture->count("Plug1: CHAdeMO self test passed"); };
    const auto failed = [&] {
        return bench.capture->count("Plug1: CHAdeMO self test failed: contactor welded");
    };

    // The extra half second places the checks clearly after a test run and not on the same moment.
    // Each later advance of exactly one interval then contains one run.
    bench.loop.advance(Ostrivel::CHADEMO_TEST_INTERVAL + 0.5);
    EXPECT_EQ(passed(), 1);
    EXPECT_EQ(bench.capture->count("Plug0: CHAdeMO"), 0);

    chademo.setSelfTestFault("Plug1", "contactor welded");
    bench.loop.advance(Ostrivel::CHADEMO_TEST_INTERVAL);
    EXPECT_EQ(failed(), 1);
    EXPECT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_ERROR);
    // Errors are kept as a set of bits, with the error code as the position of its bit. The 1 is
    // widened to 64 bits before the shift, because a plain int would overflow for codes above 30.
    const std::int64_t malfunction = std::int64_t{1} << domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION;
    EXPECT_EQ(chademo.values("Plug1").LastErrorCode, malfunction);
    // Cleared from outside while the fault lasts: the plug stays out of use, its malfunction
    // kept, and the next test fails again.
    bench.device.send(domain::PlugAction{.plug = "Plug1",
                                         .action = domain::PLUG_ACTION::CLEAR_ERROR_ACTION,
                                         .errorCode = domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION});
    bench.loop.advance(0.1);
    // Clearing the error from outside does not help while the last self test has failed: the plug
    // stays in S_ERROR and keeps its bit. Otherwise a vehicle could use the faulty plug for up to
    // a whole interval, until the next run.
    EXPECT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_ERROR);
    EXPECT_EQ(chademo.values("Plug1").ErrorCode, malfunction);
    bench.loop.advance(Ostrivel::CHADEMO_TEST_INTERVAL);
    EXPECT_EQ(failed(), 2);
    EXPECT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_ERROR);

    chademo.setSelfTestFault("Plug1", "");
    bench.loop.advance(Ostrivel::CHADEMO_TEST_INTERVAL);
    EXPECT_EQ(passed(), 2);
    EXPECT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_READY);
    EXPECT_EQ(chademo.values("Plug1").ErrorCode, 0);

    // A vehicle at the plug: no test until it is idle again.
    chademo.plugIn("Plug1");
    // One more interval passes with a vehicle connected. Neither count moves, so the test was left
    // out and did not merely end in some other result.
    bench.loop.advance(Ostrivel::CHADEMO_TEST_INTERVAL);
    EXPECT_EQ(passed(), 2);
    EXPECT_EQ(failed(), 2);
    bench.loop.runReady();
    // Only asks that both states were announced at some point. Other states, such as those caused
    // by the vehicle, may be in the list as well.
    EXPECT_THAT(states, ::testing::IsSupersetOf({PlugValues::S_ERROR, PlugValues::S_READY}));
}

// A pass takes back what the failed test set and nothing else: a plug that holds another
// (persistent) error stays out of use until that one is cleared; cleared first, the test's own
// error is left and the next pass makes the plug ready.
TEST(OstrivelChademoSelfTest, APassClearsOnlyWhatTheTestSet) {
    // Covers two sources of errors on one plug in both orders: the self test sets the malfunction
    // bit, and an action from outside sets a persistent contactor error. Each may take back only
    // its own bit, and the plug is ready when both are gone.
    FeatureFlags::ScopedOverride chademoTest("ENABLE_CHADEMO_TEST", true);
    OstrivelBench bench(twoPlugs());
    bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10),
                                       plugRecord("Plug1", "CHADEMO", 0x11)};
    bench.build();
    bench.device.send(domain::PlugAction{.plug = "Plug1", .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});
    auto& chademo = dynamic_cast<sim::SimChargeController&>(bench.plug("Plug1")).simulation();
    chademo.setSelfTestFault("Plug1", "contactor welded");
    bench.loop.advance(Ostrivel::CHADEMO_TEST_INTERVAL + 0.5);
    ASSERT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_ERROR);
    const int other = domain::ErrorCodes::ERROR_CONTACTOR;
    // Sends the contactor error as persistent, for setting as well as for clearing. The short
    // advance lets the plug handle the action before the next check reads its values.
    const auto error = [&](const std::string& action) {
        bench.device.send(domain::PlugAction{
            .plug = "Plug1", .action = action, .errorCode = other, .persistentError = true});
        bench.loop.advance(0.1);
    };
    const std::int64_t malfunction = std::int64_t{1} << domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION;
    error(domain::PLUG_ACTION::SET_ERROR_ACTION);
    // Both bits are set side by side; the second error does not replace the first. This is what
    // makes it possible to remove one of them later without losing the other.
    EXPECT_EQ(chademo.values("Plug1").LastErrorCode, malfunction | (std::int64_t{1} << other));
    chademo.setSelfTestFault("Plug1", "");
    bench.loop.advance(Ostrivel::CHADEMO_TEST_INTERVAL);
    EXPECT_EQ(bench.capture->count("Plug1: CHAdeMO self test passed"), 1);
    // After the pass only the contactor bit is left. The plug shows S_PERMANENT_ERROR and not
    // S_READY, because the remaining error is a persistent one that no self test may lift.
    EXPECT_EQ(chademo.values("Plug1").ErrorCode, std::int64_t{1} << other);
    EXPECT_EQ(chademo.values("Plug1").LastErrorCode, std::int64_t{1} << other);
    EXPECT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_PERMANENT_ERROR);
    error(domain::PLUG_ACTION::CLEAR_ERROR_ACTION);
    // The plug is ready at once, without waiting for another run, since the last self test already
    // passed and its bit is gone.
    EXPECT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_READY);
    EXPECT_EQ(chademo.values("Plug1").ErrorCode, 0);

    // The other way round: the outside error goes first, the test's own holds until a pass.
    chademo.setSelfTestFault("Plug1", "contactor welded");
    bench.loop.advance(Ostrivel::CHADEMO_TEST_INTERVAL);
    ASSERT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_ERROR);
    error(domain::PLUG_ACTION::SET_ERROR_ACTION);
    EXPECT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_PERMANENT_ERROR);
    error(domain::PLUG_ACTION::CLEAR_ERROR_ACTION);
    // Clearing the persistent error drops the plug from S_PERMANENT_ERROR to S_ERROR and not to
    // S_READY: the malfunction from the failed test is still there, and only the next pass removes
    // it.
    EXPECT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_ERROR);
    EXPECT_EQ(chademo.values("Plug1").LastErrorCode, malfunction);
    chademo.setSelfTestFault("Plug1", "");
    bench.loop.advance(Ostrivel::CHADEMO_TEST_INTERVAL);
    EXPECT_EQ(bench.capture->count("Plug1: CHAdeMO self test passed"), 2);
    EXPECT_EQ(bench.plug("Plug1").getGenericState(), PlugValues::S_READY);
    EXPECT_EQ(chademo.values("Plug1").LastErrorCode, 0);
}

TEST(OstrivelChademoSelfTest, NoTaskWithoutTheFeatureFlag) {
    // Plug1 is a CHAdeMO plug here too, so the flag alone is the reason that the task does not
    // exist.
    FeatureFlags::ScopedOverride chademoTest("ENABLE_CHADEMO_TEST", false);
    OstrivelBench bench(twoPlugs());
    bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10),
                                       plugRecord("Plug1", "CHADEMO", 0x11)};
    auto& root = bench.build();
    EXPECT_FALSE(root.taskManager()->isTaskActive("System-TickleCHAdeMoTask"));
}

// ---------------------------------------------------------------- assembly

TEST(OstrivelAssembly, BuildsPlugsWithConsumersAndStartsTheLinkAndTheBootNotification) {
    // Follows one normal start from the build to the first message at the hub. The checks before
    // the advance cover what exists when construct() returns; those after it cover what the
    // started tasks then do.
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    auto& root = bench.build();
    ASSERT_NE(root.plugs(), nullptr);
    EXPECT_EQ(root.plugs()->size(), 2u);
    EXPECT_FALSE(root.secureBoot());
    std::vector<std::string> ids;
    for (const auto& [id, consumer] : root.consumers()) ids.push_back(id);
    // The ids are made of the client id and the plug name. The matcher also fixes their order,
    // which is the order in which the root's map is walked.
    EXPECT_THAT(ids, ElementsAre("0042-Plug0", "0042-Plug1"));
    EXPECT_EQ(root.vornIOs().size(), 2u);
    EXPECT_TRUE(root.taskManager()->isTaskActive("System-HWWDReset"));
    EXPECT_TRUE(root.taskManager()->isTaskActive("Mail-Processing-CONTROL"));
    EXPECT_TRUE(root.taskManager()->isTaskActive("ChargeController(Plug0)-CheckChargeConditionsTask"));
    ASSERT_NE(root.bootNotificationTask(), nullptr);
    ASSERT_NE(root.workerTask(), nullptr);
    // Nothing runs before the assembly returned.
    EXPECT_TRUE(bench.consumerClient().boots.empty());
    // The tasks were only created so far, and the first run of the loop lets them work. The boot
    // notification is sent once and its task then ends, while the watchdog has been fed at least
    // once.
    bench.loop.advance(0.5);
    ASSERT_EQ(bench.consumerClient().boots.size(), 1u);
    const auto& boot = bench.consumerClient().boots[0];
    EXPECT_EQ(boot.messageType, "BootNotification");
    EXPECT_EQ(boot.payload.at("clientId"), "0042");
    EXPECT_EQ(boot.payload.at("role"), "CONSUMER");
    // The notification lists each consumer with its state, and BOOT is the state before the hub
    // has answered. The hub moves a consumer to READY later by a SetServiceState message.
    EXPECT_EQ(boot.payload.at("capabilityData").at("0042-Plug1").at("serviceStatus"), "BOOT");
    EXPECT_TRUE(root.bootNotificationTask()->done());
    EXPECT_GE(bench.watchdog.feeds, 1);
    // The switch matrix of the all-in-one charger announces its outputs on a client of its own.
    auto* matrix = bench.client("0042-SC0");
    ASSERT_NE(matrix, nullptr);
    ASSERT_EQ(matrix->boots.size(), 1u);
    EXPECT_TRUE(matrix->boots[0].payload.at("capabilityData").contains("0042-SC0-DCOut1"));
    EXPECT_EQ(bench.capture->count("Sent"), 0);
}

// In the all-in-one layout without the simulated cabinet the simulated plug charges at its own
// fixed power: it holds its charging-profile limit itself, from the moment the limit comes
// (a negative one holds it at 0 W), and the full power again once the limit is lifted.
TEST(OstrivelAssembly, ASimulatedPlugAtItsFixedPowerHoldsItsLimit) {
    Json values = twoPlugs();
    values["ControlHub/SystemLayout"] = "AllInOne";
    OstrivelBench bench(values);
    withTwoInitializedPlugs(bench);
    bench.build();
    bench.loop.advance(0.5);
    auto& vehicle = dynamic_cast<sim::SimChargeController&>(bench.plug("Plug0")).simulation();
    // The actions are given to the simulation directly and not through the router. They take
    // effect within the call, so the plug is charging at the assertion below without a run of the
    // loop.
    vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});
    vehicle.plugIn("Plug0");
    vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::AUTHENTICATED_ACTION});
    ASSERT_EQ(vehicle.values("Plug0").genericControllerState, PlugValues::S_CURRENT_DEMAND);
    struct Step {
        const char* what;
        // No value means that the limit is lifted, which is not the same as 0 W. The negative step
        // lies between the two on purpose: it must hold the plug at zero and must not be read as
        // "no limit".
        std::optional<double> limit;
        double watts;
    };
    const Step steps[] = {
        {"7 kW", 7000.0, 7000.0},
        {"a negative limit", -690.0, 0.0},
        {"lifted", std::nullopt, 50000.0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        bench.device.send(domain::PlugPowerLimitMsg{.plugName = "Plug0", .powerLimit = step.limit, .source = "OCPP"});
        // The limit needs a moment to reach the plug. Taking the energy reading only after that
        // keeps power drawn under the previous limit out of the measurement.
        bench.loop.advance(0.1);
        const double before = vehicle.values("Plug0").Energy;
        bench.loop.advance(36.0);
        vehicle.publishValues();
        EXPECT_DOUBLE_EQ(vehicle.values("Plug0").MeasuredPower, step.watts);
        // 36 s are a hundredth of an hour, so the energy in Wh is the power divided by 100: 7000 W
        // give 70 Wh and 50,000 W give 500 Wh. The tolerance is one percent plus 1 Wh, which
        // leaves the step at 0 W only that single Wh.
        EXPECT_NEAR(vehicle.values("Plug0").Energy - before, step.watts / 100.0, step.watts / 100.0 * 0.01 + 1.0);
    }
}

// On the board (no simulated hardware) the plugs' consumers run with their hub link as in dev
// mode: a session's current demand asks the hub for a profile, its end terminates it.
TEST(OstrivelAssembly, OnTheBoardASessionAsksTheHubForPowerThroughItsConsumer) {
    Json values = twoPlugs();
    values["ControlHub/SystemLayout"] = "Distributed";
    OstrivelBench bench(values);
    withTwoInitializedPlugs(bench);
    OstrivelOptions options = bench.options();
    // Switches the root to its path for real hardware, where it asks for a CAN interface instead
    // of making its own simulated bus. The factory below gives it one, so the test needs no
    // device.
    options.simulatedHardware = false;
    // The board's CAN interface: a bus nothing else answers on.
    hal::SimCanBus bus(bench.loop);
    options.canFactory = [&](framework::Loop&) -> std::unique_ptr<hal::SocketCan> { return bus.openChannel(); };
    bench.root = std::make_unique<Ostrivel>(bench.loop, &bench.watchdog, bench.office, bench.initInfo, options);
    bench.root->construct();
    bench.loop.advance(0.5);
    auto& plug = dynamic_cast<sim::SimChargeController&>(bench.plug("Plug0"));
    auto& vehicle = plug.simulation();
    vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});
    vehicle.plugIn("Plug0");
    vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::AUTHENTICATED_ACTION});
    ASSERT_EQ(plug.getGenericState(), PlugValues::S_CURRENT_DEMAND);
    // Counts the profile requests of one action for Plug0's consumer. The fields are read with a
    // default value, so messages of other kinds that lack them are skipped and do not throw.
    const auto requests = [&](const char* action) {
        int n = 0;
        for (const auto& m : bench.consumerClient().sent)
            n += m.messageType == "PowerProfileRequest" && m.payload.value("consumerId", "") == "0042-Plug0" &&
                 m.payload.value("action", "") == action;
        return n;
    };
    // Asked for once the hub has the consumer READY.
    bench.loop.advance(1.0);
    // The session already demands current, but the hub has not declared the consumer READY. A
    // request at this point would be too early, so a full second must pass without one.
    EXPECT_EQ(requests("CREATE"), 0);
    // The callback returns a coroutine, which does nothing until it is run; wrapping it in a task
    // on the bench's loop plays the arrival of the hub's message. The task is held in a variable
    // while the loop runs.
    auto ready = framework::Task::create(
        bench.loop,
        bench.consumerClient().options.onMessageCallback("SetServiceState",
                                                         {{"serviceId", "0042-Plug0"}, {"status", "READY"}}, false),
        "ready");
    ASSERT_TRUE(bench.loop.runUntil([&] { return requests("CREATE") == 1; }, 5.0)) << bench.capture->count("");
    EXPECT_EQ(bench.root->consumers().at("0042-Plug0")->phase(), sim::SimPowerConsumer::Phase::Requesting);
    vehicle.handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::STOP_ACTION});
    // Stopping the session must give the power back. Without the TERMINATE request the hub would
    // go on reserving the profile for a plug that no longer charges.
    ASSERT_TRUE(bench.loop.runUntil([&] { return requests("TERMINATE") == 1; }, 5.0));
}

TEST(OstrivelAssembly, EdgeCasesOfTheConfigurationAndTheHardware) {
    // The defaults describe a normal controller board and the results expected from it, so each
    // row names only what it changes. The rows use designated initializers, which must keep the
    // order of these members; a new field has to be placed with that in mind.
    struct Case {
        const char* name;
        Json values = Json::object();
        bool migrated = true;
        bool docker = false;
        bool basePlug = true;
        init::MainBoardType board = init::MainBoardType::CONTROLLER;
        std::vector<std::string> i2c = {};
        // Expected:
        bool secureBoot = false;
        bool watchdogTask = true;
        bool ui = true;
        bool lcd = true;
        bool buzzer = true;
        std::size_t buttonBoards = 1;
        bool syslog = false;
    };
    const std::vector<Case> cases = {
        {.name = "plain"},
        {.name = "docker", .docker = true, .watchdogTask = false, .ui = false},
        {.name = "not migrated", .migrated = false, .secureBoot = true},
        {.name = "extension control without its chips",
         .values = {{"System/ExtensionTemp/Enable", true}},
         .secureBoot = true},
        {.name = "remote display role on a controller board: buzzer off",
         .values = {{"System/Role", "ControllerRemoteDisplay"}},
         .buzzer = false},
        {.name = "remote display role on a base board: buzzer on",
         .values = {{"System/Role", "ControllerRemoteDisplay"}},
         .board = init::MainBoardType::BASE},
        {.name = "graphical device: no LCD", .values = {{"Device/Type", "torvik&charge"}}, .lcd = false},
        {.name = "no base plug", .basePlug = false, .buttonBoards = 0},
        {.name = "remote logging", .values = {{"System/Syslog/Enable", true}}, .syslog = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json values = twoPlugs();
        // The row's keys are laid over the two-plug configuration one by one, so a row can add or
        // replace a key and still keep the configured plugs.
        for (auto it = c.values.begin(); it != c.values.end(); ++it) values[it.key()] = *it;
        // The override exists only in the docker row. It is declared before the bench and
        // therefore ends after it, so the flag holds for the root's whole life and is back to
        // normal in the next row.
        std::optional<FeatureFlags::ScopedOverride> docker;
        if (c.docker) docker.emplace("DOCKER", true);
        OstrivelBench bench(values, c.migrated);
        withTwoInitializedPlugs(bench);
        bench.initInfo.mainBoardType = c.board;
        if (c.basePlug) bench.initInfo.basePlug = plugRecord("CCS3", "CCS", 0x13);
        auto& root = bench.build();
        EXPECT_EQ(root.secureBoot(), c.secureBoot);
        EXPECT_EQ(root.environment().secureBoot, c.secureBoot);
        EXPECT_EQ(root.taskManager()->isTaskActive("System-HWWDReset"), c.watchdogTask);
        EXPECT_EQ(root.ui() != nullptr, c.ui);
        // In docker there is no CAN interface, no user interface and no watchdog task. The user
        // interface is checked for null before its parts are read, as that row has none.
        EXPECT_EQ(root.can() != nullptr, !c.docker);
        if (root.ui()) {
            EXPECT_EQ(root.ui()->lcdOn(), c.lcd);
            EXPECT_EQ(root.ui()->buzzerOn(), c.buzzer);
            EXPECT_EQ(root.ui()->buttonBoards(), c.buttonBoards);
        }
        EXPECT_EQ(root.hasSysLogHandler(), c.syslog);
        EXPECT_EQ(bench.capture->count("CONFIGURATION MIGRATION FAILED!"), c.migrated ? 0 : 1);
        // Secure boot: every plug is a dummy in internal malfunction.
        for (const auto& plug : *root.plugs()) EXPECT_EQ(plug->isDummy(), c.secureBoot);
        // These hold for every row: even in secure boot, with dummy plugs, the device still has
        // its gateway and tells the hub that it is there.
        EXPECT_NE(root.cpcInterface(), nullptr);
        EXPECT_NE(root.bootNotificationTask(), nullptr);
        EXPECT_TRUE(root.hasProfiler());
    }
}

TEST(OstrivelAssembly, ThePowerStackIsBuiltFromTheConfigurationWhenUnitsAreConfigured) {
    // The two results are independent of each other. All-in-one without units still has a switch
    // matrix but no power stack, and the distributed dispenser has neither, although a unit is
    // configured there.
    struct Case {
        const char* name;
        Json values;
        bool stack;
        bool matrix;
    } cases[] = {
        {"all-in-one with units",
         {{"PowerStage/ConfiguredPowerUnits", {"PowerUnit0"}},
          {"PowerStage/PowerUnit0/ControllerCanId", 1},
          {"PowerStage/PowerUnit0/ModuleAddresses", {1, 2}}},
         true, true},
        {"all-in-one without units", Json::object(), false, true},
        {"distributed dispenser: no stack, no relays to switch",
         {{"ControlHub/SystemLayout", "Distributed"}, {"Device/Type", "tw1dispenser&charge"},
          {"PowerStage/ConfiguredPowerUnits", {"PowerUnit0"}}},
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json values = twoPlugs();
        for (auto it = c.values.begin(); it != c.values.end(); ++it) values[it.key()] = *it;
        OstrivelBench bench(values);
        withTwoInitializedPlugs(bench);
        auto& root = bench.build();
        EXPECT_EQ(root.velkar() != nullptr, c.stack);
        EXPECT_EQ(root.mirelt() != nullptr, c.matrix);
        if (c.stack) {
            // The stack's board joined the root's map; its hub client is the host's kind.
            EXPECT_TRUE(root.vornIOs().contains(1));
            EXPECT_NE(bench.client("0042-PS0"), nullptr);
        }
        // The message belongs to the missing units alone. The distributed row has no stack either,
        // but for another reason, so it must not log this line.
        EXPECT_EQ(bench.capture->count("No power units configured. Skipping initialization of power stack."),
                  std::string(c.name) == "all-in-one without units" ? 1 : 0);
        EXPECT_EQ(bench.capture->count("Skip initialization of switch matrix for tw1dispenser&charge device."),
                  c.matrix ? 0 : 1);
    }
}

TEST(OstrivelAssembly, TheClimateControlIsBuiltAfterThePowerStackAndReadsTheDevSensor) {
    struct Case {
        const char* name;
        Json values;
        // True only where units are configured. Without the power stack the climate control is
        // still built and runs its task, but it does not take part in the sensor messages.
        bool heating;  // the sensor handler needs the power stack
    } cases[] = {
        {"heating with the power stack",
         {{"PowerStage/ConfiguredPowerUnits", {"PowerUnit0"}},
          {"PowerStage/PowerUnit0/ControllerCanId", 1},
          {"PowerStage/PowerUnit0/ModuleAddresses", {1, 2}},
          {"System/CabinetClimate/Enable", true},
          {"System/CabinetClimate/Mode", "HEATING"},
          {"System/CabinetClimate/HeatingPowerUnits", "PowerUnit0"}},
         true},
        {"no power stack", {{"System/CabinetClimate/Enable", true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json values = twoPlugs();
        for (auto it = c.values.begin(); it != c.values.end(); ++it) values[it.key()] = *it;
        OstrivelBench bench(values);
        withTwoInitializedPlugs(bench);
        std::vector<domain::SensorMeterMsg> readings;
        // Registered before the root is built, so the first reading of the board sensor is caught
        // as well.
        bench.device.registerHandler<domain::SensorMeterMsg>(
            [&readings](const domain::SensorMeterMsg& m) { readings.push_back(m); });
        auto& root = bench.build();
        ASSERT_NE(root.climateControl(), nullptr);
        EXPECT_EQ(root.climateControl()->handlesSensorMessages(), c.heating);
        ASSERT_NE(root.climateControl()->climateTask(), nullptr);
        EXPECT_EQ(bench.capture->count("Cabinet climate control is not available"), 0);

        // The simulated board sensor under the Paths root reaches the rest of the device.
        bench.loop.advance(1.0);
        ASSERT_FALSE(readings.empty());
        EXPECT_NEAR(readings.front().ambientTemp, 18.0, 0.5);
        EXPECT_GT(readings.front().humidity, 0.0);
        EXPECT_EQ(bench.capture->count("Error while reading temperature and humidity"), 0);
        // Two more minutes of virtual time pass, and the climate task must still be running. A
        // task that ended after an error would otherwise go unnoticed, since the first reading had
        // already arrived.
        bench.loop.advance(120.0);
        EXPECT_FALSE(root.climateControl()->climateTask()->done());
    }
}

// The two blocks differ only in the number of controllers found. One of two missing costs that one
// plug; both missing means that nothing can charge, and the device goes into secure boot.
TEST(OstrivelAssembly, APlugWithoutControllerBecomesADummyAndAllMissingMeansSecureBoot) {
    {
        OstrivelBench bench(twoPlugs());
        bench.initInfo.initializedPlugs = {plugRecord("Plug0", "CCS", 0x10)};
        auto& root = bench.build();
        EXPECT_THAT(root.failedPlugList(), ElementsAre("Plug1"));
        EXPECT_FALSE(root.secureBoot());
        EXPECT_FALSE(bench.plug("Plug0").isDummy());
        EXPECT_TRUE(bench.plug("Plug1").isDummy());
        EXPECT_EQ(bench.capture->count("Plug1: Configured but no corresponding plug controller found - replacing with Dummy"), 1);
        // The list has grown from one record to two: the root adds a record for the dummy, so each
        // configured plug has one afterwards.
        EXPECT_EQ(bench.initInfo.initializedPlugs.size(), 2u);
    }
    {
        OstrivelBench bench(twoPlugs());
        auto& root = bench.build();
        EXPECT_TRUE(root.secureBoot());
        // The environment keeps the value it had before the plug set-up.
        EXPECT_FALSE(root.environment().secureBoot);
        EXPECT_TRUE(bench.plug("Plug0").isDummy());
        // Dummy plugs get their consumers too, so the hub hears of both plugs even though neither
        // can charge.
        EXPECT_EQ(root.consumers().size(), 2u);
    }
}

TEST(OstrivelAssembly, SecureBootPlugsReportInternalMalfunctionToTheRestOfTheDevice) {
    OstrivelBench bench(twoPlugs(), /*migrated=*/false);
    withTwoInitializedPlugs(bench);
    std::optional<domain::PlugValuesMessage> seen;
    bench.device.registerHandler<domain::PlugValuesMessage>([&](const domain::PlugValuesMessage& m) {
        // Keeps the latest message that contains Plug1 and skips others, so the access by name
        // below cannot fail on a message about a different plug.
        if (m.plugValues.contains("Plug1")) seen = m;
    });
    bench.build();
    // Tells the plugs that their values can be received. It is sent after the build, when the
    // plugs exist and can react to it.
    bench.device.send(domain::ReadyToReceivePlugValuesMsg{});
    bench.loop.advance(0.5);
    ASSERT_TRUE(seen.has_value());
    const auto& values = *seen->plugValues.at("Plug1");
    EXPECT_EQ(values.genericControllerState, PlugValues::S_PERMANENT_ERROR);
    // The error code appears as one set bit at its position. Together with the permanent error
    // state and the dummy type, this is what the rest of the device needs to keep the plug out of
    // use.
    EXPECT_EQ(values.LastErrorCode, std::int64_t{1} << domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION);
    EXPECT_EQ(values.type, PlugValues::PLUG_TYPE_DUMMY);
}

TEST(OstrivelAssembly, AnErrorInThePlugSetUpLeavesTheWorkerButNoGatewayAndNoBootNotification) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    // Lets the creation of the switch matrix's client fail. At that point the worker has already
    // been started, while the gateway and the boot notification would come later in the assembly,
    // so the checks below show where it stopped.
    bench.failClientId = "0042-SC0";
    EXPECT_THROW(bench.build(), std::runtime_error);
    // The exception left construct() but not the constructor, so the bench still holds the root
    // and its parts can be looked at.
    auto& root = *bench.root;
    EXPECT_EQ(root.cpcInterface(), nullptr);
    EXPECT_EQ(root.bootNotificationTask(), nullptr);
    ASSERT_NE(root.workerTask(), nullptr);
    bench.loop.advance(1.0);
    EXPECT_FALSE(root.workerTask()->done());
    EXPECT_TRUE(bench.consumerClient().boots.empty());
}

TEST(OstrivelAssembly, WarningsOfTheHardwareGoToTheWarningLogAtOnceAndToTheChargeLogLater) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    // Plain entries go to the System log and warnings to the warning log, both within the build.
    // The same warning reaches the charge log only after a delay, so the three counts before the
    // advance are 1, 1 and 0.
    bench.initInfo.loggerEntries = {"Board: CONTROLLER rev 3"};
    bench.initInfo.warningLoggerEntries = {"Plug1 modem down"};
    bench.build();
    EXPECT_EQ(bench.capture->countOn("System", "Board: CONTROLLER rev 3"), 1);
    EXPECT_EQ(bench.capture->countOn(framework::WARNING_LOGGER_NAME, "Plug1 modem down"), 1);
    EXPECT_EQ(bench.capture->countOn(framework::CHARGE_LOGGER_NAME, "Plug1 modem down"), 0);
    // The extra tenth of a second puts the checks after the delayed entry and not on the same
    // moment. The device start is written to the charge log at this point as well.
    bench.loop.advance(Ostrivel::INIT_CHARGE_LOG_DELAY + 0.1);
    EXPECT_EQ(bench.capture->countOn(framework::CHARGE_LOGGER_NAME, "Plug1 modem down"), 1);
    EXPECT_EQ(bench.capture->countOn(framework::CHARGE_LOGGER_NAME, "System: Device Started"), 1);
    EXPECT_EQ(bench.capture->countOn("System", "Enabled Flags: "), 1);
}

TEST(OstrivelAssembly, MultiCableDetectionAsksTheWritableStoreAndUsesTheNewListAtOnce) {
    OstrivelBench bench(Json{{"Dispenser/Plugs/ConfiguredPlugs", {"Plug0", "Plug1"}},
                         {"System/IO/AT_528/Input1", "MultiCableDetection"}});
    withTwoInitializedPlugs(bench);
    // The measured value decides which plug is used. Both plugs are configured and have
    // controllers, so the shorter list below can only come from this value.
    bench.initInfo.cableDetectionValue = 500;  // Plug1's cable
    std::vector<domain::ConfigSetValueRequestMsg> requests;
    bench.device.registerHandler<domain::ConfigSetValueRequestMsg>(
        [&](const domain::ConfigSetValueRequestMsg& m) { requests.push_back(m); });
    auto& root = bench.build();
    // The root already works with the new list while the request to store it is still on its way.
    // Waiting for the answer would mean building a plug whose cable is not there.
    EXPECT_THAT(*root.configuredPlugs(), ElementsAre("Plug1"));
    EXPECT_EQ(root.plugs()->size(), 1u);
    bench.loop.advance(0.5);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].key, "Dispenser/Plugs/ConfiguredPlugs");
    // The whole new list is sent under the key it was read from, so the next start finds the plug
    // in its configuration.
    EXPECT_EQ(requests[0].value, Json::array({"Plug1"}));
    EXPECT_EQ(bench.capture->count("MultiCableDetection Enabled (Connected: Plug1)"), 1);
}

TEST(OstrivelAssembly, SessionIdsComeFromTheGatewayAndNoneBeforeIt) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    bench.root = std::make_unique<Ostrivel>(bench.loop, &bench.watchdog, bench.office, bench.initInfo, bench.options());
    // The root exists but construct() has not run, so there is no gateway to ask. The call must
    // answer "none" and not fail, as others may ask this early.
    EXPECT_EQ(bench.root->getSessionIdOfPlug("Plug0"), std::nullopt);
    bench.root->construct();
    bench.device.send(domain::PlugUserInformation{.plug = "Plug0", .sessionId = "17"});
    bench.loop.advance(0.5);
    EXPECT_EQ(bench.root->getSessionIdOfPlug("Plug0"), "17");
    // Plug1 is known but has no session, and Plug7 is not configured at all. Both give the same
    // empty answer, so a caller cannot tell them apart by this call.
    EXPECT_EQ(bench.root->getSessionIdOfPlug("Plug1"), std::nullopt);
    EXPECT_EQ(bench.root->getSessionIdOfPlug("Plug7"), std::nullopt);
}

TEST(OstrivelAssembly, RcdResetPulsesEveryBoardAndBaseButtonsBecomeButtonEvents) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    bench.initInfo.basePlug = plugRecord("CCS3", "CCS", 0x13);
    auto& root = bench.build();
    std::vector<std::uint32_t> pulses;
    // Watches the simulated bus for output frames that set the reset bit. Output frames carry the
    // board's address added to a base id, so subtracting the base gives the board. The second data
    // byte holds bits 8 to 15, hence the shift before the bit is tested.
    root.simulatedCanBus()->addMonitor([&](const hal::CANFrameData& frame, double) {
        if (frame.canId >= domain::PelkCanIO::OUTPUT_BASE_ID && frame.data.size() > 1 &&
            ((frame.data[1] << 8) & (1u << domain::CABINET_RCD_RESET_BIT)))
            pulses.push_back(frame.canId - domain::PelkCanIO::OUTPUT_BASE_ID);
    });
    std::vector<domain::ButtonEvent> buttons;
    bench.device.registerHandler<domain::ButtonEvent>([&](const domain::ButtonEvent& e) { buttons.push_back(e); });
    bench.device.send(domain::ResetRCDMsg{});
    bench.loop.advance(0.05);
    // One pulse for each of the two plugs' boards and one for the main board's plug at 0x13. The
    // order does not matter, but a board that is left out or pulsed twice fails the check.
    EXPECT_THAT(pulses, ::testing::UnorderedElementsAre(0x10, 0x11, 0x13));
    // Button 2 of the main board's plug is pressed.
    auto board = root.simulatedCanBus()->openChannel();
    // The first frame reports all inputs as released. The next one is then a change from released
    // to pressed, which is what makes a button event.
    board->send({.canId = domain::PelkCanIO::INPUT_BASE_ID + 0x13, .data = hal::CanData{0x00, 0x00}});
    bench.loop.advance(0.05);
    // Inputs are numbered across both bytes, so 8 is subtracted to get the position within the
    // second byte.
    board->send({.canId = domain::PelkCanIO::INPUT_BASE_ID + 0x13,
                 .data = hal::CanData{0x00, 1u << (domain::PLUG_INPUT_1_BIT + 3 - 8)}});
    bench.loop.advance(0.1);
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_EQ(buttons[0].event, domain::ButtonEvent::E_HMI_BUTTON_2);
}

// ---------------------------------------------------------------- hub link

TEST(OstrivelHubLink, RecordsWaitWhileTheLinkIsDownAndLeaveInOrderOnePerPass) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    // The comma makes sure that the root is built first; only then does the client exist whose
    // reference is taken.
    auto& client = (bench.build(), bench.consumerClient());
    client.acceptConnection = false;
    bench.loop.advance(0.5);
    // The three messages arrive as limit, reading, ripple state but leave as limit, ripple state,
    // reading. This order is chosen so that putting the states first can be told from simply
    // sending in order.
    bench.device.send(domain::PowerLimitMsg{.powerLimit = 11000.0, .source = "EMS"});
    bench.device.send(domain::RemoteGridCurrent{.currentL1 = 16.0});
    bench.device.send(domain::RippleControlMsg{.allowedPowerPercent = 60, .active = true});
    bench.loop.runReady();
    // Virtual time stands still during runReady(), so this is exactly the moment when the reading
    // came in. It leaves about three seconds later, which makes a stamp taken at sending easy to
    // tell apart.
    const double readAt = bench.loop.wallSeconds();
    bench.loop.advance(2.0);
    EXPECT_TRUE(client.sent.empty());
    EXPECT_EQ(bench.root->outgoingMessages().size(), 3u);
    const int checksBefore = client.connectionChecks;
    bench.loop.advance(1.0);
    // One second holds ten checks at 0.1 s; nine are enough here, as the first or last one may
    // fall on the edge of the window.
    EXPECT_GE(client.connectionChecks - checksBefore, 9);  // asked every 0.1 s
    client.acceptConnection = true;
    bench.loop.advance(1.0);
    // The states go first to the hub the link connected to, then the readings in their order.
    ASSERT_EQ(client.sent.size(), 3u);
    EXPECT_EQ(client.sent[0].messageType, "PowerLimitMsg");
    EXPECT_EQ(client.sent[0].payload, Json({{"powerLimit", 11000.0}, {"source", "EMS"}}));
    EXPECT_EQ(client.sent[1].messageType, "RippleControlMsg");
    EXPECT_EQ(client.sent[1].payload, Json({{"allowedPowerPercent", 60}, {"active", true}}));
    EXPECT_EQ(client.sent[2].messageType, "RemoteGridCurrent");
    // The reading carries the time it came, not the time it left: the hub places it in time.
    EXPECT_DOUBLE_EQ(client.sent[2].payload.value("measuredAt", 0.0), readAt);
    // Records leave one per pass, so two of them are at least one interval apart. The tiny
    // allowance covers rounding in the sums of virtual time.
    EXPECT_GE(client.sendTimes[1] - client.sendTimes[0], Ostrivel::WORK_TASK_INTERVAL - 1e-9);
    EXPECT_GE(client.sendTimes[2] - client.sendTimes[1], Ostrivel::WORK_TASK_INTERVAL - 1e-9);
}

TEST(OstrivelHubLink, TheQueueIsBoundedDroppingTheOldestReadingsWithOneWarningPerOutage) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    bench.build();
    auto& client = bench.consumerClient();
    client.acceptConnection = false;
    auto& root = *bench.root;
    // The forwarding methods are called directly and the loop stands still, so the worker cannot
    // take anything out while the queue is being filled.
    const auto overflow = Ostrivel::MAX_OUTGOING_MESSAGES + 5;
    root._forwardPowerLimitMsg(domain::PowerLimitMsg{.powerLimit = 11000.0});
    for (std::size_t i = 0; i < overflow; ++i)
        root._forwardRemoteGridCurrent(domain::RemoteGridCurrent{.currentL1 = double(i), .measuredAt = 1.0});
    ASSERT_EQ(root.outgoingMessages().size(), Ostrivel::MAX_OUTGOING_MESSAGES);
    EXPECT_EQ(root.outgoingMessages().front().first, "PowerLimitMsg") << "a state is never the one dropped";
    // One state and MAX + 5 readings are six more than MAX places in the queue. Readings 0 to 5
    // are dropped, and the first one left, behind the state, is number 6.
    EXPECT_EQ(root.outgoingMessages()[1].second.at("currentL1"), 6.0) << "the oldest readings went";
    EXPECT_EQ(bench.capture->count("dropping the oldest"), 1);
    // The link carries records again; the next outage warns anew.
    client.acceptConnection = true;
    // Some records must really go out before the next outage, as that is what allows a new
    // warning. The check below makes sure of it before the link is dropped again.
    bench.loop.advance(0.5);
    ASSERT_FALSE(client.sent.empty());
    client.drop();
    client.acceptConnection = false;
    for (std::size_t i = 0; i < overflow; ++i)
        root._forwardRemoteGridCurrent(domain::RemoteGridCurrent{.currentL1 = 1.0, .measuredAt = 1.0});
    // Again many records are lost but only one line is added, so a long outage does not fill the
    // log.
    EXPECT_EQ(bench.capture->count("dropping the oldest"), 2);
}

// The grid limit and the ripple control state hold until the next of their kind: a newer one
// replaces the one still waiting, 1,500 readings of an outage never push them out, and they go
// first to every hub the link (re)connects to, a hub that restarted included.
TEST(OstrivelHubLink, TheGridLimitAndRippleStateReachEveryHubTheLinkConnectsTo) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    bench.build();
    auto& client = bench.consumerClient();
    client.acceptConnection = false;
    bench.loop.advance(0.5);
    bench.device.send(domain::PowerLimitMsg{.powerLimit = 11000.0, .source = "EMS"});
    bench.device.send(domain::RippleControlMsg{.allowedPowerPercent = 100, .active = false});
    for (int i = 0; i < 1500; ++i)
        bench.device.send(domain::RemoteGridCurrent{.currentL1 = double(i), .measuredAt = 1.0});
    // The newer limit and ripple state come after 1,500 readings. They must replace the earlier
    // ones of their kind and not wait behind them, so the hub gets 7000 W and not 11,000 W
    // followed by a correction.
    bench.device.send(domain::PowerLimitMsg{.powerLimit = 7000.0, .source = "EMS"});
    bench.device.send(domain::RippleControlMsg{.allowedPowerPercent = 0, .active = true});
    bench.loop.runReady();
    const auto count = [&](std::string_view type) {
        return std::count_if(client.sent.begin(), client.sent.end(),
                             [&](const net::DravonMessage& m) { return m.messageType == type; });
    };
    // Searches from the end for the newest message of a type and gives back an empty value when
    // there is none; at() on it then throws, so a missing message fails the test.
    const auto last = [&](std::string_view type) {
        for (auto m = client.sent.rbegin(); m != client.sent.rend(); ++m)
            if (m->messageType == type) return m->payload;
        return Json();
    };
    client.acceptConnection = true;
    bench.loop.advance(1.0);
    ASSERT_GE(client.sent.size(), 2u);
    // The latest states, once each, before the readings.
    EXPECT_EQ(client.sent[0].messageType, "PowerLimitMsg");
    EXPECT_EQ(client.sent[0].payload.at("powerLimit"), 7000.0);
    EXPECT_EQ(client.sent[1].messageType, "RippleControlMsg");
    EXPECT_EQ(client.sent[1].payload.at("allowedPowerPercent"), 0);
    // Long enough for a full queue at one record per pass, with 20 passes to spare. Anything sent
    // twice would therefore show in the counts.
    bench.loop.advance(Ostrivel::WORK_TASK_INTERVAL * double(Ostrivel::MAX_OUTGOING_MESSAGES + 20));
    EXPECT_EQ(count("PowerLimitMsg"), 1);
    EXPECT_EQ(count("RippleControlMsg"), 1);
    // The two states hold two of the places in the queue, so MAX - 2 readings remain of the 1,500.
    EXPECT_EQ(count("RemoteGridCurrent"), static_cast<long>(Ostrivel::MAX_OUTGOING_MESSAGES) - 2);
    // The hub restarts: its new link hears the states again before anything else.
    const std::size_t before = client.sent.size();
    // Nothing new was reported since the states were sent. That they go out again shows that the
    // root keeps them after sending: a hub that has just restarted knows neither.
    client.drop();
    bench.loop.advance(3.0);
    ASSERT_TRUE(client.connected);
    ASSERT_GE(client.sent.size(), before + 2);
    EXPECT_EQ(client.sent[before].messageType, "PowerLimitMsg");
    EXPECT_EQ(client.sent[before + 1].messageType, "RippleControlMsg");
    EXPECT_EQ(last("RippleControlMsg").at("active"), true);
    EXPECT_EQ(last("PowerLimitMsg").at("powerLimit"), 7000.0);
}

TEST(OstrivelHubLink, ARecordTheLinkDidNotWriteStaysFirstInLine) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    bench.build();
    auto& client = bench.consumerClient();
    bench.loop.advance(0.5);
    ASSERT_TRUE(client.connected);
    // The first two attempts are refused. The record at the front has to stay there until it is
    // written, so the hub still gets 3.0 before 4.0, each once, and the queue ends empty.
    client.refuseSends = 2;
    bench.device.send(domain::RemoteGridCurrent{.currentL1 = 3.0, .measuredAt = 1.0});
    bench.device.send(domain::RemoteGridCurrent{.currentL1 = 4.0, .measuredAt = 2.0});
    bench.loop.advance(1.0);
    ASSERT_EQ(client.sent.size(), 2u);
    EXPECT_EQ(client.sent[0].payload.at("currentL1"), 3.0);
    EXPECT_EQ(client.sent[1].payload.at("currentL1"), 4.0);
    EXPECT_TRUE(bench.root->outgoingMessages().empty());
}

TEST(OstrivelHubLink, AFailingPassIsLoggedAndTheWorkerGoesOn) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    bench.build();
    auto& client = bench.consumerClient();
    bench.loop.advance(0.5);
    ASSERT_TRUE(client.connected);
    // Sets up two different failures, one when sending and one when asking for the connection.
    // Each spoils one pass, which gives the two log lines expected at the end.
    client.failSends = 1;
    client.failIsConnected = 1;
    bench.device.send(domain::PowerLimitMsg{.powerLimit = 1.0});
    bench.device.send(domain::PowerLimitMsg{.powerLimit = 2.0});
    bench.loop.advance(1.0);
    EXPECT_FALSE(bench.root->workerTask()->done());
    ASSERT_EQ(client.sent.size(), 1u);
    // Of the two limits only the later one reaches the hub, since it replaced the earlier one in
    // the queue. The failed send did not lose it either.
    EXPECT_EQ(client.sent[0].payload.at("powerLimit"), 2.0);
    EXPECT_EQ(bench.capture->count("a send pass failed"), 2);
}

TEST(OstrivelHubLink, ARecordThatArrivesWhileTheLinkDroppedStaysFirstInLine) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    bench.build();
    auto& client = bench.consumerClient();
    bench.loop.advance(0.5);
    ASSERT_TRUE(client.connected);
    // The worker waits for a record on a link that was up; the link drops, then a record comes.
    client.connected = false;
    client.acceptConnection = false;
    // The worker was waiting for a record when the link went down, so its last look at the
    // connection is out of date. It has to check again after waking up; otherwise this record
    // would be taken out and lost.
    bench.device.send(domain::RippleControlMsg{.allowedPowerPercent = 0, .active = true});
    bench.loop.advance(1.0);
    EXPECT_TRUE(client.sent.empty());
    ASSERT_EQ(bench.root->outgoingMessages().size(), 1u);
    // The flag is set directly, without a new connection being made. The record leaves within
    // three tenths of a second, since the worker keeps asking for the link's state.
    client.connected = true;
    bench.loop.advance(0.3);
    ASSERT_EQ(client.sent.size(), 1u);
    EXPECT_EQ(client.sent[0].messageType, "RippleControlMsg");
}

TEST(OstrivelHubLink, ALossMarksEveryConsumerFaultyAndStartsOneRetry) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    auto& root = bench.build();
    auto& client = bench.consumerClient();
    bench.loop.advance(0.5);
    ASSERT_EQ(client.boots.size(), 1u);
    // Connections are refused before the link is dropped, so the retry cannot succeed at once. It
    // is still running when the second loss comes, which is the case to be checked.
    client.acceptConnection = false;
    client.drop();
    // The consumers are marked within the call that reports the loss, without a run of the loop,
    // so no one can still see READY on a link that is gone.
    for (const auto& [id, consumer] : root.consumers()) EXPECT_EQ(consumer->serviceStatus(), tarn::ServiceState::FAULT);
    const auto retry = root.reconnectTask();
    ASSERT_NE(retry, nullptr);
    client.drop();  // a second loss while the retry still runs starts none
    EXPECT_EQ(root.reconnectTask(), retry);
    // Both losses are written to the charge log, although only the first one starts a retry.
    EXPECT_EQ(bench.capture->countOn(framework::CHARGE_LOGGER_NAME, "Websocket connection to ControlHub lost."), 2);
    bench.loop.advance(0.5);
    // The client also records attempts that are not accepted, so this second notification is there
    // although the link is still down.
    EXPECT_EQ(client.boots.size(), 2u);
    // The retry's boot notification announces the consumers in BOOT again.
    EXPECT_EQ(client.boots[1].payload.at("capabilityData").at("0042-Plug0").at("serviceStatus"), "BOOT");
    client.acceptConnection = true;
    bench.loop.advance(0.5);
    EXPECT_TRUE(retry->done());
    EXPECT_TRUE(client.connected);
}

TEST(OstrivelHubLink, ABootNotificationOnAConnectedClientIsSkipped) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    auto& root = bench.build();
    bench.loop.advance(0.5);
    std::optional<bool> result;
    // The lambda is a coroutine and captures nothing; root and result come in as arguments.
    // Arguments are stored with the coroutine, while captures would lie in the temporary lambda,
    // which is gone after this statement.
    auto task = framework::Task::create(
        bench.loop,
        [](Ostrivel& r, std::optional<bool>& out) -> boost::asio::awaitable<void> {
            auto boot = r._sendBootNotification();
            out = co_await std::move(boot);
        }(root, result),
        "test");
    bench.loop.advance(0.1);
    // An optional is used so that "returned false" and "not finished yet" look different. False
    // means that nothing was sent, and the number of notifications stays at one.
    EXPECT_EQ(result, false);
    EXPECT_EQ(bench.consumerClient().boots.size(), 1u);
    EXPECT_EQ(bench.capture->count("Websocket client is already connected. Skip sending BootNotification"), 1);
}

TEST(OstrivelHubLink, HubMessagesReachTheirConsumerAndStatusNotificationsTheRouter) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    auto& root = bench.build();
    bench.loop.advance(0.5);
    std::vector<domain::DoorSwitchMsg> doors;
    bench.device.registerHandler<domain::DoorSwitchMsg>([&](const domain::DoorSwitchMsg& m) { doors.push_back(m); });
    auto& on = bench.consumerClient().options.onMessageCallback;
    // Plays one message from the hub: the callback's coroutine runs as a task, and the short
    // advance lets it finish before the next message follows.
    auto run = [&](std::string type, Json payload) {
        auto task = framework::Task::create(bench.loop, on(std::move(type), std::move(payload), false), "msg");
        bench.loop.advance(0.1);
    };
    run("SetServiceState", {{"serviceId", "0042-Plug1"}, {"status", "READY"}});
    // This id starts with another device's number. The message must be ignored, which is why Plug1
    // is still READY and Plug0 still in BOOT afterwards.
    run("SetServiceState", {{"serviceId", "0099-Plug1"}, {"status", "FAULT"}});
    // The notification wraps a message of another type together with its data. The root unpacks it
    // and puts it on the device's router as a typed message, so the handler above receives a
    // DoorSwitchMsg.
    run("StatusNotification", {{"issuerId", "0042-PS0-PowerUnit0"},
                               {"msgType", "DoorSwitchMsg"},
                               {"msgData", {{"doorPosition", "DOOR_OPEN"}}}});
    run("PowerProfileSwitchRequest", {{"profileId", "x"}});
    bench.loop.advance(0.5);
    EXPECT_EQ(root.consumers().find("0042-Plug1")->second->serviceStatus(), tarn::ServiceState::READY);
    EXPECT_EQ(root.consumers().find("0042-Plug0")->second->serviceStatus(), tarn::ServiceState::BOOT);
    ASSERT_EQ(doors.size(), 1u);
    EXPECT_EQ(doors[0].doorPosition, "DOOR_OPEN");
    EXPECT_EQ(bench.capture->count("Received PowerProfileSwitchRequest: "), 1);
}

// ---------------------------------------------------------------- shutdown

// The root's shutdown tasks, run as the process runs them at its end; `done` once they are.
framework::TaskPtr startShutdown(Ostrivel& root, bool& done) {
    // Starts the shutdown without waiting for it, so the test can move time forward and look in
    // between. The message is a local of the coroutine and lives until the shutdown is over. The
    // caller's flag is held by reference and must outlive the task.
    return framework::Task::create(
        root.taskManager()->loop(),
        [](framework::TaskManager& tm, bool& flag) -> boost::asio::awaitable<void> {
            framework::ShutdownExecutionNotificationMsg message;
            auto run = tm.shutdown(&message);
            co_await std::move(run);
            flag = true;
        }(*root.taskManager(), done),
        "shutdown");
}

TEST(OstrivelShutdown, StopsEveryPlugAndChecksEverySecondUntilNoneCharges) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    auto& root = bench.build();
    bench.loop.advance(0.5);
    auto& plug0 = dynamic_cast<sim::SimChargeController&>(bench.plug("Plug0"));
    auto& plug1 = dynamic_cast<sim::SimChargeController&>(bench.plug("Plug1"));
    // The two plugs are put into different phases: Plug0 obeys the stop at once, while Plug1 goes
    // on. The shutdown must not end with the first plug that stops.
    plug0.simulation().setState("Plug0", PlugValues::S_CURRENT_DEMAND);
    // Plug1 is past the point where the stop event ends anything: it charges on for a while.
    plug1.simulation().setState("Plug1", PlugValues::S_WELDING_DETECTION);
    bool done = false;
    const auto shutdown = startShutdown(root, done);
    bench.loop.advance(0.1);
    EXPECT_EQ(plug0.getGenericState(), PlugValues::S_CHARGING_END);
    EXPECT_FALSE(root.taskManager()->isTaskActive("ChargeController(Plug0)-CheckChargeConditionsTask"));
    EXPECT_FALSE(root.taskManager()->isTaskActive("ChargeController(Plug1)-CheckChargeConditionsTask"));
    EXPECT_EQ(bench.capture->count("Initiated Plug0 to stop..."), 1);
    EXPECT_EQ(bench.capture->count("Initiated Plug1 to stop..."), 1);
    // Counts how often Plug1 was told to become unavailable. The difference over one second shows
    // that the request is repeated once per check and not sent only at the beginning.
    const auto unavailable = [&] {
        std::size_t n = 0;
        for (const auto& a : plug1.simulation().receivedActions())
            n += a.action == domain::PLUG_ACTION::SET_UNAVAILABLE_ACTION;
        return n;
    };
    const auto asked = unavailable();
    bench.loop.advance(1.0);
    EXPECT_FALSE(done);
    EXPECT_EQ(unavailable() - asked, 1u);
    EXPECT_EQ(bench.capture->count("Shutdown: no plug is charging"), 0);
    // Plug1 ends by itself. The shutdown notices it at its next check, so up to one second can
    // pass before it is done.
    plug1.simulation().setState("Plug1", PlugValues::S_CHARGING_END);
    bench.loop.advance(1.0);
    EXPECT_TRUE(done);
    // Both were charging when the shutdown began, Plug0 up to its stop event.
    EXPECT_EQ(
        bench.capture->count("Shutdown: no plug is charging any more (stopped: Plug0, Plug1)"), 1);
}

// A CCS plug stops with its vehicle: the shutdown waits while it is in its session stop, for
// SHUTDOWN_PLUG_STOP_LIMIT at most; a vehicle that has not ended its session by then keeps no
// power unit on (the plug ends the session itself later).
TEST(OstrivelShutdown, WaitsForTheVehicleLinkOfACcsPlugToEndItsSession) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    const int wire0 = vltest::attachLoopbackSockets(*bench.initInfo.initializedPlugs[0], "lo");
    auto& root = bench.build();
    bench.loop.advance(0.5);
    auto* ccs = dynamic_cast<sim::SimCcsChargeController*>(&bench.plug("Plug0"));
    ASSERT_NE(ccs, nullptr);
    // A vehicle whose transaction runs (as the charge point controller authorizes it), then its
    // power delivery start: energy flows.
    bench.device.send(domain::PlugAction{.plug = "Plug0", .action = domain::PLUG_ACTION::SET_AVAILABLE_ACTION});
    bench.loop.advance(0.2);
    ccs->plugIn();
    bench.device.send(domain::PlugAction{.plug = "Plug0", .action = domain::PLUG_ACTION::AUTHENTICATED_ACTION});
    // The pilot state C and the authorization are both in place before the power delivery starts;
    // only then is the plug in current demand when the shutdown begins.
    bench.device.send(domain::CpStateMessage{.cpState = domain::CPStates::STATE_C, .plugName = "Plug0"});
    bench.loop.advance(0.2);
    ccs->send(vehiclelink::ChargeControllerEvent::E_POWER_DELIVERY_START);
    ASSERT_EQ(ccs->getGenericState(), PlugValues::S_CURRENT_DEMAND);
    bool done = false;
    const auto shutdown = startShutdown(root, done);
    bench.loop.advance(0.1);
    EXPECT_EQ(ccs->getGenericState(), PlugValues::S_SESSION_STOP) << "the vehicle is asked to stop";
    EXPECT_EQ(ccs->host().stEVSE.evseNotification, vehiclelink::EVSENotification::STOP_CHARGING);
    // A tenth of a second has already passed, so this ends 0.4 s before the limit. The next full
    // second goes beyond it, and the two checks enclose the moment when the waiting stops.
    bench.loop.advance(Ostrivel::SHUTDOWN_PLUG_STOP_LIMIT - 0.5);
    EXPECT_FALSE(done) << "the vehicle gets its moment to stop";
    bench.loop.advance(1.0);
    EXPECT_TRUE(done);
    // At the limit the shutdown no longer waits for the vehicle but switches the power units off.
    // The closing log line therefore differs from the one written when every plug has stopped.
    EXPECT_EQ(bench.capture->count("Plug0 still charging: switching the power units off"), 1);
    EXPECT_EQ(bench.capture->count("Shutdown: the power units are off (stopped: Plug0)"), 1);
    // No vehicle answers here: the plug ends the session itself.
    bench.loop.advance(sim::SimCcsOptions{}.vehicleStopLimit);
    EXPECT_EQ(ccs->getGenericState(), PlugValues::S_CHARGING_END);
    bench.root.reset();
    ::close(wire0);
}

}  // namespace

// Both plugs have sockets, but only one of them has a usable interface. A plug whose vehicle link
// cannot be built must not stop the assembly: it falls back to the simpler controller and still
// gets its consumer.
TEST(OstrivelAssembly, ACcsPlugWithItsSocketsGetsItsVehicleLinkAndOneThatCannotHaveItTheSimulatedPlug) {
    OstrivelBench bench(twoPlugs());
    withTwoInitializedPlugs(bench);
    const int wire0 = vltest::attachLoopbackSockets(*bench.initInfo.initializedPlugs[0], "lo");
    // An interface without a MAC address: the host cannot be built.
    const int wire1 = vltest::attachLoopbackSockets(*bench.initInfo.initializedPlugs[1], "nosuch-if0");
    auto& root = bench.build();
    auto* ccs = dynamic_cast<sim::SimCcsChargeController*>(&bench.plug("Plug0"));
    ASSERT_NE(ccs, nullptr) << "the simulated CCS charge controller with the vehicle link";
    EXPECT_EQ(ccs->host().plugName(), "Plug0");
    EXPECT_TRUE(root.taskManager()->isTaskActive("Tesmaro(ChargeController(Plug0))-IsoLibraryMainLoop"));
    // Plug1 has the type that a plug without sockets gets. The reason is logged once, so the
    // fallback can be seen from outside.
    EXPECT_NE(dynamic_cast<sim::SimChargeController*>(&bench.plug("Plug1")), nullptr);
    EXPECT_EQ(bench.capture->count("Plug1: no vehicle link ("), 1);
    EXPECT_EQ(root.consumers().size(), 2u);
    bench.loop.advance(0.5);
    // The plug's charging-profile limit from elsewhere in the device reaches its vehicle link.
    bench.device.send(domain::PlugPowerLimitMsg{.plugName = "Plug0", .powerLimit = 7000.0, .source = "OCPP"});
    bench.loop.advance(0.1);
    // The limit has to reach the link's host, as that is the side that talks to the vehicle. The
    // three messages in this test give 7000, then 0 for the negative value, then no limit.
    EXPECT_EQ(ccs->host().powerLimit(), 7000.0);
    // A negative limit holds the plug, it does not lift its limit.
    bench.device.send(
        domain::PlugPowerLimitMsg{.plugName = "Plug0", .powerLimit = -690.0, .source = "OCPP"});
    bench.loop.advance(0.1);
    EXPECT_EQ(ccs->host().powerLimit(), 0.0);
    bench.device.send(domain::PlugPowerLimitMsg{
        .plugName = "Plug0", .powerLimit = std::nullopt, .source = "OCPP"});
    bench.loop.advance(0.1);
    // An empty limit removes the earlier one completely. A result of 0 here would keep the plug
    // held after the limit had been lifted.
    EXPECT_EQ(ccs->host().powerLimit(), std::nullopt);
    bench.root.reset();
    ::close(wire0);
    ::close(wire1);
}
