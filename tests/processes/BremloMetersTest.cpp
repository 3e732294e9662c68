// The auxiliary root's meters from the configured meter addresses, on a virtual loop: hubs,
// clients, uplinks and calibration-law controllers per address, the RS485 client by device
// type, billing meter groups, and the calibration-law controllers of the "HerholdtMid" meter
// and of the fiscal module.

#include "processes/OstrivelBench.hpp"

#include "cpc/Ambrel.hpp"
#include "energymetering/meters/ADE78XXEnergyMeters.hpp"
#include "energymetering/meters/HerholdtMidControl.hpp"
#include "energymetering/meters/ModbusPlugUplink.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "energymetering/meters/Selvane.hpp"
#include "lemdcbm/LemDcbmFakes.hpp"
#include "mid/lemdcbm/LemDcbmMeter.hpp"
#include "mid/lemdcbm/Sorvik.hpp"
#include "cpc/fakes/LogCapture.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "mid/midfm/FMMid.hpp"
#include "processes/Bremlo.hpp"
#include "utils/modbus/client/Tarmond.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/modbus/controllers/Hestvin.hpp"
#include "utils/modbus/controllers/Vasquel.hpp"

#include <gmock/gmock.h>

namespace {

using namespace processes;
using namespace processes::test;

// What one plug got: "Selvane", "Pirrow" or "-" for its uplink's hub, and its controller's kind.
struct PlugMeters {
    std::string hub = "-";
    std::string controller = "-";
};

std::map<std::string, PlugMeters> metersOf(const Bremlo& aux) {
    std::map<std::string, PlugMeters> out;
    for (const auto& uplink : aux.uplinks()) {
        const auto& hub = uplink->client()->hub();
        out[uplink->plugName()].hub = dynamic_cast<energymetering::Pirrow*>(hub.get())    ? "Pirrow"
                                      : dynamic_cast<energymetering::Selvane*>(hub.get()) ? "Selvane"
                                                                                          : "?";
    }
    for (const auto& [plug, controller] : aux.midControllers()) {
        auto* c = controller.get();
        out[plug].controller = dynamic_cast<energymetering::HerholdtMidControl*>(c) ? "HerholdtMidControl"
                               : dynamic_cast<utils::Vasquel*>(c)                  ? "Vasquel"
                               : dynamic_cast<mid::FMMid*>(c)                      ? "FMMid"
                               : dynamic_cast<mid::Sorvik*>(c)                     ? "Sorvik"
                                                                                   : "?";
    }
    return out;
}

Json withPlugs(std::vector<std::pair<std::string, std::string>> addresses, Json values = Json::object()) {
    Json plugs = Json::array();
    for (const auto& [plug, address] : addresses) {
        plugs.push_back(plug);
        values["Dispenser/Plugs/" + plug + "/MeterAddress"] = address;
    }
    values["Dispenser/Plugs/ConfiguredPlugs"] = plugs;
    return values;
}

TEST(BremloMeters, MeterAddressesGiveHubsClientsUplinksAndControllers) {
    struct Case {
        const char* name;
        Json values;
        std::map<std::string, PlugMeters> expected;
        bool serialClient = false;
        const char* warning = nullptr;
    } cases[] = {
        {"no configured plugs", withPlugs({}), {}},
        {"no plugs on a Tw1 cabinet: the bus client all the same",
         withPlugs({}, {{"Device/Type", "tw1cabinet&charge"}}), {}, true},
        {"three fields: a Herholdt meter",
         withPlugs({{"Plug0", "192.168.1.20:502:>1"}}), {{"Plug0", {"Selvane", "-"}}}},
        {"a HerholdtMid meter gets its calibration-law controller",
         withPlugs({{"Plug0", "192.168.1.20:502:<1:HerholdtMid"}}), {{"Plug0", {"Pirrow", "HerholdtMidControl"}}}},
        {"refused address: no IPv4 address",
         withPlugs({{"Plug0", "300.1.1.1:502:>1:Herholdt"}, {"Plug1", "192.168.1.21:502:>2:Herholdt"}}),
         {{"Plug1", {"Selvane", "-"}}}, false, "Plug0"},
        {"refused address: the port is no number",
         withPlugs({{"Plug0", "192.168.1.20:http:>1:Herholdt"}}), {}, false, "refused"},
        {"refused address: unknown byte order",
         withPlugs({{"Plug0", "192.168.1.20:502:x1:HerholdtMid"}}), {}, false, "refused"},
        {"a serial meter plug charges on the plain path, the Modbus TCP plug keeps its controller",
         withPlugs({{"Plug0", "192.168.1.20:502:>1:HerholdtMid"}, {"Plug1", "ttyModbus:19200:>:EastronDcm6"}},
                   {{"Device/Type", "tw1dispenser&charge"}}),
         {{"Plug0", {"Pirrow", "HerholdtMidControl"}}}, true},
        {"fiscal module plugs",
         withPlugs({{"Plug0", "10.2.127.128:8999:1:delta-fm-mid"}, {"Plug1", "10.2.127.128:8999:2:delta-fm-mid"},
                    {"Plug3", "10.2.127.128:8999:3:delta-fm-mid"}}),
         {{"Plug0", {"-", "FMMid"}}, {"Plug1", {"-", "FMMid"}}, {"Plug3", {"-", "FMMid"}}}},
        {"an unknown type word: nothing",
         withPlugs({{"Plug0", "10.0.0.1:80:1:somemeter"}}), {}},
        {"a billing meter",
         withPlugs({{"Plug0", "192.168.1.30:8080:1:lem-dcbm-mid"}}), {{"Plug0", {"-", "Sorvik"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                            BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
        aux->construct();
        EXPECT_EQ(metersOf(*aux).size(), c.expected.size());
        for (const auto& [plug, meters] : c.expected) {
            EXPECT_EQ(metersOf(*aux)[plug].hub, meters.hub) << plug;
            EXPECT_EQ(metersOf(*aux)[plug].controller, meters.controller) << plug;
        }
        EXPECT_EQ(aux->serialClient() != nullptr, c.serialClient);
        // The cabinet serial controller works through that client.
        EXPECT_EQ(aux->cabinetSerial() != nullptr, c.serialClient);
        EXPECT_NE(aux->onBoardMeters(), nullptr);
        if (c.warning) {
            bool found = false;
            for (const auto& e : bench.capture->snapshot())
                found |= e.level == framework::LogLevel::Warning && e.text.find(c.warning) != std::string::npos;
            EXPECT_TRUE(found) << c.warning;
        }
        aux.reset();
        bench.loop.runReady();
    }
}

// A plug measured on the cabinet's serial bus has no signing meter: the charger's boot waits for
// no meter report and the plug's sessions take the plain path.
TEST(BremloMeters, ASerialBusMeterPlugChargesWithoutCalibrationLawTransactions) {
    OstrivelBench bench(withPlugs({{"Plug1", "ttyModbus:19200:>:EastronDcm6"}},
                                  {{"Device/Type", "tw1cabinet&charge"}}));
    init::Belcove info{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    EXPECT_TRUE(aux->midControllers().empty());
    ASSERT_NE(aux->chargePointController(), nullptr);
    EXPECT_FALSE(aux->chargePointController()->getMidControllerActive());
    EXPECT_FALSE(aux->chargePointController()->midTransactionHandlingNeeded(std::string("Plug1")));
    EXPECT_NE(aux->serialClient(), nullptr);
    aux.reset();
    bench.loop.runReady();
}

TEST(BremloMeters, EachModbusPlugHasItsOwnClientAndHubSharedWithItsController) {
    OstrivelBench bench(withPlugs({{"Plug0", "192.168.1.20:502:>1:HerholdtMid"}, {"Plug1", "192.168.1.20:502:>1:HerholdtMid"}}));
    init::Belcove info{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    ASSERT_EQ(aux->uplinks().size(), 2u);
    EXPECT_NE(aux->uplinks()[0]->client(), aux->uplinks()[1]->client());
    EXPECT_NE(aux->uplinks()[0]->client()->hub(), aux->uplinks()[1]->client()->hub());
    ASSERT_EQ(aux->midControllers().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        auto* control = dynamic_cast<energymetering::HerholdtMidControl*>(aux->midControllers()[i].second.get());
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->plugName(), aux->uplinks()[i]->plugName());
        EXPECT_EQ(control->client(), aux->uplinks()[i]->client());
        EXPECT_EQ(std::static_pointer_cast<utils::Glasket>(control->meter()), aux->uplinks()[i]->client()->hub());
    }
    aux.reset();
    bench.loop.runReady();
}

TEST(BremloMeters, BillingMeterPlugsGroupByAddressAndChannel) {
    struct Case {
        const char* name;
        Json values;
        // Per plug: the meter's index among the distinct meters. (The hub, which needs a
        // serial that is a number, is off where the serial has more than one word.)
        std::vector<int> meterOfPlug;
        std::string ntpIP;
        bool ocppTimeSync;
    } cases[] = {
        {"same address and channel: one meter",
         withPlugs({{"Plug0", "192.168.1.30:8080:1:lem-dcbm-mid"}, {"Plug1", "192.168.1.30:8080:1:lem-dcbm-mid"}},
                   {{"Device/Serial", "1234 A"}, {"OCPP/Enable", false}, {"ControlHub/SystemLayout", "Distributed"}}),
         {0, 0}, "10.4.210.1", false},
        {"another channel: another meter at the same address",
         withPlugs({{"Plug0", "192.168.1.30:8080:1:lem-dcbm-mid"}, {"Plug1", "192.168.1.30:8080:2:lem-dcbm-mid"}},
                   {{"Device/Serial", "1234"}, {"OCPP/Enable", true}, {"OCPP/Version", "OCPP16J"},
                    {"OCPP/ConfigurationParameters/EnableTimeSync", true}}),
         {0, 1}, "10.4.210.1", true},
        {"a serial that is no number: no NTP address",
         withPlugs({{"Plug0", "192.168.1.30:8080:1:lem-dcbm-mid"}}, {{"Device/Serial", "SN-7"}, {"ControlHub/SystemLayout", "Distributed"}}), {0}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstrivelBench bench(c.values);
        init::Belcove info{init::MainBoardType::BASE, 1};
        auto aux = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                            BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
        aux->construct();
        ASSERT_EQ(aux->midControllers().size(), c.meterOfPlug.size());
        std::vector<const mid::LemDcbmMeterI*> meters;
        for (std::size_t i = 0; i < c.meterOfPlug.size(); ++i) {
            auto* sorvik = dynamic_cast<mid::Sorvik*>(aux->midControllers()[i].second.get());
            ASSERT_NE(sorvik, nullptr);
            auto* meter = dynamic_cast<const mid::LemDcbmMeter*>(sorvik->lemMeter().get());
            ASSERT_NE(meter, nullptr);
            EXPECT_EQ(meter->url(), "http://192.168.1.30:8080");
            EXPECT_EQ(sorvik->ntpIP(), c.ntpIP);
            EXPECT_EQ(sorvik->evseId(), "ZV" + framework::extractSerialFrom(*aux->config()) + "-" + sorvik->plugName());
            auto known = std::find(meters.begin(), meters.end(), meter);
            if (known == meters.end()) meters.push_back(meter);
            EXPECT_EQ(std::find(meters.begin(), meters.end(), meter) - meters.begin(), c.meterOfPlug[i]);
        }
        if (c.meterOfPlug == std::vector<int>{0, 0}) {
            EXPECT_EQ(dynamic_cast<const mid::LemDcbmMeter*>(meters[0])->plugs(), (std::vector<std::string>{"Plug0", "Plug1"}));
        }
        EXPECT_EQ(bench.capture->count("is no number: the billing meters get no NTP address"), c.ntpIP.empty() ? 1 : 0);
        aux.reset();
        bench.loop.runReady();
    }
}

TEST(BremloMeters, UnmatchedOnBoardMetersAreAWarningAndNoReader) {
    OstrivelBench bench(withPlugs({{"Plug2", "spidev0.0"}}));
    init::Belcove info{init::MainBoardType::BASE, 1};
    auto aux = std::make_unique<Bremlo>(bench.loop, info, bench.office,
                                        BremloOptions{.configPath = bench.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    EXPECT_EQ(aux->onBoardMeters(), nullptr);
    EXPECT_EQ(bench.capture->countOn("Bremlo", "CONFIG WARNING: the found energy meters [] do not match the configured"), 1);
    aux.reset();
    bench.loop.runReady();

    OstrivelBench found(withPlugs({{"Plug2", "spidev0.0"}}));
    info.foundEnergyMeters = {"/dev/spidev0.0", "/dev/spidev1.0"};
    aux = std::make_unique<Bremlo>(found.loop, info, found.office,
                                   BremloOptions{.configPath = found.configPath(), .hubPort = 0, .devMode = true, .displayPagePort = 0});
    aux->construct();
    ASSERT_NE(aux->onBoardMeters(), nullptr);
    EXPECT_EQ(aux->onBoardMeters()->meters().size(), 1u);
    aux.reset();
    found.loop.runReady();
}

// A HerholdtMidControl on a hub whose energy register the test sets.
struct MidBench {
    MidBench() {
        client = std::make_shared<utils::Wendrik>(loop, hub, "127.0.0.1", 1502, 1);
        control = std::make_unique<energymetering::HerholdtMidControl>("Plug0", client, hub);
        control->ambrelReady(cpc, {});
        loop.runReady();
    }
    void energy(Json wh) { hub->registersData().activeEnergyImportedTotal->value = std::move(wh); }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    std::shared_ptr<energymetering::Pirrow> hub = std::make_shared<energymetering::Pirrow>();
    std::shared_ptr<utils::Wendrik> client;
    lemtest::RecordingCpc cpc;
    std::unique_ptr<energymetering::HerholdtMidControl> control;
};

TEST(HerholdtMidControl, ATransactionIsTheEnergyBetweenStartAndStop) {
    MidBench bench;
    EXPECT_THAT(bench.cpc.events, testing::ElementsAre("initialized(Plug0={},-)"));
    bench.energy(1000.5);
    bench.control->startMidTransaction({});
    EXPECT_EQ(bench.cpc.started.size(), 0u) << "answered on the loop, not inside the call";
    bench.loop.runReady();
    ASSERT_EQ(bench.cpc.started.size(), 1u);
    ASSERT_NE(bench.cpc.started[0], nullptr);
    EXPECT_EQ(bench.cpc.started[0]->beginEnergy, 1000.5);
    const std::string id = bench.cpc.started[0]->midTransactionId;
    bench.loop.advance(60);
    bench.energy(1500.5);
    EXPECT_EQ(bench.control->getMidTransactionInfo()->transactionEnergy, 500.0);
    bench.control->stopMidTransaction(std::nullopt, id);
    bench.loop.runReady();
    ASSERT_EQ(bench.cpc.stopped.size(), 1u);
    ASSERT_NE(bench.cpc.stopped[0], nullptr);
    EXPECT_EQ(bench.cpc.stopped[0]->midTransactionId, id);
    EXPECT_EQ(bench.cpc.stopped[0]->endEnergy, 1500.5);
    EXPECT_EQ(bench.cpc.stopped[0]->transactionEnergy, 500.0);
    EXPECT_DOUBLE_EQ(bench.cpc.stopped[0]->transactionRunningTime, 60.0);
    // The next transaction has another id.
    bench.control->startMidTransaction({});
    bench.loop.runReady();
    ASSERT_EQ(bench.cpc.started.size(), 2u);
    EXPECT_NE(bench.cpc.started[1]->midTransactionId, id);
}

TEST(HerholdtMidControl, WithoutAReadingOrATransactionTheAnswerIsAnError) {
    MidBench bench;
    const std::string notRead = energymetering::HerholdtMidControl::METER_NOT_READ;
    bench.control->startMidTransaction({});  // never read
    bench.control->stopMidTransaction();     // nothing running
    bench.energy(10.0);
    bench.control->startMidTransaction({});
    bench.control->startMidTransaction({});  // already running
    bench.control->stopMidTransaction(std::nullopt, "another-id");
    bench.loop.runReady();
    EXPECT_THAT(bench.cpc.events,
                testing::ElementsAre("initialized(Plug0={},-)", "started(Plug0,-," + notRead + ")",
                                     "stopped(Plug0,-," + energymetering::HerholdtMidControl::NO_TRANSACTION + ")",
                                     "started(Plug0,Plug0-1,-)",
                                     "started(Plug0,-," + energymetering::HerholdtMidControl::TRANSACTION_ALREADY_RUNNING + ")",
                                     "stopped(Plug0,-," + energymetering::HerholdtMidControl::NO_TRANSACTION + ")"));
}

// The meter falls silent (its registers emptied after an outage, or NaN), reads below its last
// good reading (replaced, reset) or more than its power could have added, while a transaction
// runs: the last good reading stands, is what the stop bills, and the plug's next transaction
// starts once the meter reads again. A reading that is not taken is still shown as the
// present one, for the charge point controller to judge.
TEST(HerholdtMidControl, TheLastGoodReadingStandsThroughAnOutageAndIsBilled) {
    struct Case {
        const char* name;
        Json reading;
        const char* logged;
    };
    const Case cases[] = {
        {"registers emptied", nullptr, "no usable reading at the stop, the last reading 1500.5 Wh"},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), "no usable reading at the stop, the last reading 1500.5 Wh"},
        {"below the last reading", 900.0, "the meter's energy register reading 900.0 Wh cannot follow the last good 1500.5 Wh"},
        {"a jump", 4e9, "reading 4000000000.0 Wh cannot follow the last good 1500.5 Wh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cpctest::LogCapture log{{"HerholdtMidControl", framework::CHARGE_LOGGER_NAME}};
        MidBench bench;
        bench.energy(1000.5);
        bench.control->startMidTransaction({});
        bench.loop.advance(60);
        bench.energy(1500.5);
        bench.hub->registersData().activePowerSum->value = 11000.0;
        const auto reading = bench.control->getMidTransactionInfo();
        EXPECT_DOUBLE_EQ(reading->transactionEnergy, 500.0);
        EXPECT_DOUBLE_EQ(reading->power, 11000.0);
        const double readAt = reading->currentTimestamp;
        bench.loop.advance(30);
        bench.energy(c.reading);
        if (c.reading.is_null()) bench.hub->registersData().activePowerSum->value = nullptr;
        const auto silent = bench.control->getMidTransactionInfo();
        EXPECT_DOUBLE_EQ(silent->transactionEnergy, 500.0);
        const bool read = c.reading.is_number() && !std::isnan(c.reading.get<double>());
        EXPECT_DOUBLE_EQ(silent->currentEnergy, read ? c.reading.get<double>() : 1500.5);
        if (!read) {
            EXPECT_DOUBLE_EQ(silent->currentTimestamp, readAt);
        }
        if (!c.reading.is_number() || std::isnan(c.reading.get<double>())) {
            EXPECT_DOUBLE_EQ(silent->power, 0.0) << "no power without a reading";
        }
        bench.control->getMidTransactionInfo();
        bench.control->stopMidTransaction();
        bench.loop.runReady();
        ASSERT_EQ(bench.cpc.stopped.size(), 1u);
        ASSERT_NE(bench.cpc.stopped[0], nullptr) << bench.cpc.events.back();
        EXPECT_DOUBLE_EQ(bench.cpc.stopped[0]->endEnergy, 1500.5);
        EXPECT_DOUBLE_EQ(bench.cpc.stopped[0]->transactionEnergy, 500.0);
        EXPECT_DOUBLE_EQ(bench.cpc.stopped[0]->endTimestamp, readAt);
        EXPECT_EQ(log.count(c.logged), 2u) << "the component's log and the charge log, once each";
        // The meter reads again: the plug's next transaction starts from there.
        bench.energy(1600.0);
        bench.control->startMidTransaction({});
        bench.loop.runReady();
        EXPECT_EQ(bench.cpc.events.back(), "started(Plug0,Plug0-2,-)");
        EXPECT_DOUBLE_EQ(bench.cpc.started.back()->beginEnergy, 1600.0);
    }
}

// One reading far beyond what the meter's power could add is not taken, and the next good one
// is: the transaction bills the energy that was drawn.
TEST(HerholdtMidControl, AJumpIsNotTakenAndTheNextGoodReadingIs) {
    MidBench bench;
    bench.energy(1000.0);
    bench.hub->registersData().activePowerSum->value = 11000.0;
    bench.control->startMidTransaction({});
    bench.loop.advance(60);
    bench.energy(4e9);
    EXPECT_DOUBLE_EQ(bench.control->getMidTransactionInfo()->transactionEnergy, 0.0);
    bench.loop.advance(60);
    bench.energy(1600.0);
    EXPECT_DOUBLE_EQ(bench.control->getMidTransactionInfo()->transactionEnergy, 600.0);
    bench.control->stopMidTransaction();
    bench.loop.runReady();
    ASSERT_EQ(bench.cpc.stopped.size(), 1u);
    ASSERT_NE(bench.cpc.stopped[0], nullptr);
    EXPECT_DOUBLE_EQ(bench.cpc.stopped[0]->endEnergy, 1600.0);
    EXPECT_DOUBLE_EQ(bench.cpc.stopped[0]->transactionEnergy, 600.0);
}

TEST(FMMid, ReportsAFailedStartAndRefusesTransactions) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    energymetering::NamedMap<energymetering::NetworkMeterAddress> addresses;
    addresses.insert_or_assign("Plug0", energymetering::NetworkMeterAddress{"10.2.127.128", "8999", "1"});
    auto controller = std::make_shared<mid::FMController>(addresses);
    mid::FMMid fm(loop, controller, "Plug0");
    lemtest::RecordingCpc cpc;
    fm.ambrelReady(cpc, {});
    fm.startMidTransaction({});
    loop.runReady();
    const std::string error = mid::FMController::NOT_SUPPORTED;
    EXPECT_THAT(cpc.events, testing::ElementsAre("initialized(,Plug0:" + error + ")", "started(Plug0,-," + error + ")"));
    EXPECT_EQ(fm.midKind(), domain::MidKind::FISCAL_MODULE);
}

}  // namespace
