// The meter-control root on a virtual loop: consumers and their meters, the refused address,
// the client's settings, remote logging, the heartbeat text, the banner and the migration report.

#include "processes/OstmireBench.hpp"

#include "config/migration/Pravolt.hpp"
#include "framework/config/MigrationEngine.hpp"
#include "framework/io/AtomicFile.hpp"

#include "domain/DeviceStateMessages.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "energymetering/meters/Selvane.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "processes/Dcms.hpp"
#include "uiweb/Scarnel.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "modbus/ModbusTestSupport.hpp"
#include "utils/syslog/SyslogHeartbeat.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gmock/gmock.h>

namespace {

using namespace processes;
using namespace processes::test;
using ::testing::ElementsAre;

// Address texts as they stand in the meter store: host, TCP port, a mark with the device address,
// then the meter type. M1 and M2 differ in type as well as port, so a test can tell which meter
// landed where.
const std::string M1 = "127.0.0.1:1502:>1:Herholdt";
const std::string M2 = "127.0.0.1:1503:>2:HerholdtMid";
// Leaves out the type field. The cases below still expect a client and an uplink for it, so a
// missing type is no reason to skip a meter.
const std::string D1 = "127.0.0.1:1504:<3";
// X1 and X2 share one name in different groups. X2 carries the same > mark as X1 and is still
// expected as decremental, which pins the sign to the group and not to the address text.
const std::string X1 = "127.0.0.1:1505:>4:Herholdt";
const std::string X2 = "127.0.0.1:1506:>5:HerholdtMid";

// A flat copy of one entry of the root's consumer map, so that expected and actual entries can be
// compared field by field in map order.
struct Consumer {
    // The map key: the configured name, or the meter's address when its group has no name left for
    // it.
    std::string name;
    std::string address;
    bool decremental;
};

// The expected lists also fix the order: incremental group first, decremental group second, each
// in its configured order. In "one name short" the key M2 starts with a digit and yet comes after
// "A", so a map sorted by key would fail here. A name in both groups gives one entry, and the
// later, decremental one wins.
TEST(Ostmire, PairsNamesAndMetersWithinEachGroupThenJoinsTheGroups) {
    struct Case {
        const char* name;
        Json values;
        std::vector<Consumer> expected;
        // Left at zero by the cases without a repeated name, so these also check that no such
        // warning appears.
        int duplicateWarnings = 0;
    } cases[] = {
        {"both groups complete",
         {{"Ostmire/Consumers/Names", {"A", "B"}}, {"Ostmire/Consumers/Meters", {M1, M2}},
          {"Ostmire/ConsumersDecremental/Names", {"D"}}, {"Ostmire/ConsumersDecremental/Meters", {D1}}},
         {{"A", M1, false}, {"B", M2, false}, {"D", D1, true}}},
        // A group with more meters than names keys the extra meter by its address in its own
        // group: the decremental meter keeps its sign.
        {"one name short",
         {{"Ostmire/Consumers/Names", {"A"}}, {"Ostmire/Consumers/Meters", {M1, M2}},
          {"Ostmire/ConsumersDecremental/Names", {"D"}}, {"Ostmire/ConsumersDecremental/Meters", {D1}}},
         {{"A", M1, false}, {M2, M2, false}, {"D", D1, true}}},
        {"decremental names short",
         {{"Ostmire/Consumers/Names", {"A"}}, {"Ostmire/Consumers/Meters", {M1}},
          {"Ostmire/ConsumersDecremental/Meters", {D1}}},
         {{"A", M1, false}, {D1, D1, true}}},
        {"names beyond the meters",
         {{"Ostmire/Consumers/Names", {"A", "B", "C"}}, {"Ostmire/Consumers/Meters", {M1}}},
         {{"A", M1, false}}},
        {"nothing configured", Json::object(), {}},
        {"the same name in both groups",
         {{"Ostmire/Consumers/Names", {"X"}}, {"Ostmire/Consumers/Meters", {X1}},
          {"Ostmire/ConsumersDecremental/Names", {"X"}}, {"Ostmire/ConsumersDecremental/Meters", {X2}}},
         {{"X", X2, true}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bench for each case gives it its own stores and its own log capture, so warnings
        // of one case can't be counted in the next.
        OstmireBench bench(c.values);
        auto& root = bench.build();
        std::vector<Consumer> got;
        for (const auto& [name, meter] : root._getMeterAdressesFromConfig())
            got.push_back({name, meter.address, meter.decremental});
        // Stops the test on a wrong count, because the loop below uses one index for both lists.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.expected[i].name);
            EXPECT_EQ(got[i].address, c.expected[i].address);
            EXPECT_EQ(got[i].decremental, c.expected[i].decremental);
        }
        // The uplinks follow the map (only Modbus TCP types get one), with the group's sign.
        std::vector<std::string> uplinks;
        // Name and sign are folded into one text, for example "A+" or "D-", so a single comparison
        // covers order, name and sign.
        for (const auto& uplink : root.modbusUplinks())
            uplinks.push_back(uplink->name() + (uplink->decremental() ? "-" : "+"));
        std::vector<std::string> expectedUplinks;
        for (const auto& e : c.expected) expectedUplinks.push_back(e.name + (e.decremental ? "-" : "+"));
        EXPECT_EQ(uplinks, expectedUplinks);
        // Clients and uplinks come in pairs. Other tests rely on this when they use one index for
        // both lists.
        EXPECT_EQ(root.modbusEnergyMeters().size(), root.modbusUplinks().size());
        // Built once at construction and asked again here: the warning shows twice then.
        EXPECT_EQ(bench.bench.capture->count("is configured twice"), 2 * c.duplicateWarnings);
    }
}

// The meter-control unit's file of an older release (three-field meter texts, one type per
// group), migrated as the launcher does, is read by the root itself: every consumer with its
// group's meter type and sign, and the consumption-management address.
TEST(Ostmire, AnOldMeterFileMigratedIsReadWithEveryConsumerAndItsType) {
    // The order of the steps matters. The bench's constructor writes a meter store of its own, the
    // old file then replaces it, the migration rewrites that in place, and the root is built last
    // so that it reads the migrated result.
    OstmireBench bench;
    const auto old = framework::readFile(std::filesystem::path(CHARGER_SOURCE_DIR) /
                                         "tests/config_migration/data/meter_old.json");
    ASSERT_TRUE(old);
    framework::writeFileAtomic(bench.meterConfigPath(), *old);
    const auto result = framework::runConfigMigration(bench.meterConfigPath(), config::Pravolt::meterRuleSet(),
                                                      bench.meterConfigPath().parent_path() / "Migration.log",
                                                      {.role = framework::Role::METER});
    // The root would also start on a half-migrated store, so the test stops here instead of
    // failing later with misleading differences.
    ASSERT_TRUE(result.fullyMigrated);
    auto& root = bench.build();
    std::vector<Consumer> got;
    for (const auto& [name, meter] : root._getMeterAdressesFromConfig())
        got.push_back({name, meter.address, meter.decremental});
    ASSERT_EQ(got.size(), 4u);
    // The order is that of the file, not alphabetical: Office comes before Lab. PV is the
    // decremental consumer and has to keep both its sign and its own group's type.
    const std::vector<Consumer> expected{{"Hall", "192.168.5.10:502:>1:Herholdt", false},
                                         {"Office", "192.168.5.11:502:>2:HerholdtMid", false},
                                         {"Lab", "192.168.5.12:502:>3:Herholdt", false},
                                         {"PV", "192.168.5.20:502:<1:HerholdtMid", true}};
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].address, expected[i].address);
        EXPECT_EQ(got[i].decremental, expected[i].decremental);
    }
    ASSERT_EQ(root.modbusEnergyMeters().size(), 4u);
    ASSERT_EQ(root.modbusUplinks().size(), 4u);
    // The clients stand in the order of the consumers, so index 0 is Hall and index 3 is PV.
    // Herholdt must give a Selvane and HerholdtMid a Pirrow. The cast also yields null for an
    // empty hub, so a missing meter object fails here too.
    EXPECT_NE(dynamic_cast<energymetering::Selvane*>(root.modbusEnergyMeters()[0]->hub().get()), nullptr);
    EXPECT_NE(dynamic_cast<energymetering::Pirrow*>(root.modbusEnergyMeters()[1]->hub().get()), nullptr);
    EXPECT_NE(dynamic_cast<energymetering::Selvane*>(root.modbusEnergyMeters()[2]->hub().get()), nullptr);
    EXPECT_NE(dynamic_cast<energymetering::Pirrow*>(root.modbusEnergyMeters()[3]->hub().get()), nullptr);
    EXPECT_TRUE(root.modbusUplinks()[3]->decremental());
    EXPECT_EQ(root.dcms()->settings().centralSystemURL, "ws://dcms.example");
    EXPECT_EQ(bench.bench.capture->count("MIGRATION FAILED"), 0u);
}

TEST(Ostmire, BuildsOneSelvaneAndOnePirrowForTheTwoHerholdtTypes) {
    OstmireBench bench(Json{{"Ostmire/Consumers/Names", {"A", "B"}}, {"Ostmire/Consumers/Meters", {M1, M2}}});
    auto& root = bench.build();
    ASSERT_EQ(root.modbusEnergyMeters().size(), 2u);
    EXPECT_NE(dynamic_cast<energymetering::Selvane*>(root.modbusEnergyMeters()[0]->hub().get()), nullptr);
    EXPECT_NE(dynamic_cast<energymetering::Pirrow*>(root.modbusEnergyMeters()[1]->hub().get()), nullptr);
}

// One bad address must not cost the other meters or stop the assembly. The refused texts fail in
// different fields: 300 is no IPv4 octet, x is no device address, and 99999 lies above the highest
// TCP port, 65535. A serial meter is passed over without an error, since it is valid but gets no
// Modbus TCP client.
TEST(Ostmire, ARefusedMeterAddressIsSkippedAndTheRestIsBuilt) {
    struct Case {
        const char* name;
        std::vector<std::string> meters;
        std::size_t built;
        int errors;
    } cases[] = {
        {"one refused among two", {"300.1.1.1:502:>1:Herholdt", M1}, 1, 1},
        {"device address no number", {"127.0.0.1:502:>x:Herholdt"}, 0, 1},
        {"no TCP port", {"127.0.0.1:99999:>1:Herholdt"}, 0, 1},
        {"serial meters only", {"ttyModbus:19200:>:EastronDcm6"}, 0, 0},
        {"no meters", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json names = Json::array();
        // As many names as meters, so the fallback to the address as key plays no part here.
        for (std::size_t i = 0; i < c.meters.size(); ++i) names.push_back("C" + std::to_string(i));
        OstmireBench bench(Json{{"Ostmire/Consumers/Names", names}, {"Ostmire/Consumers/Meters", c.meters}});
        auto& root = bench.build();
        EXPECT_EQ(root.modbusEnergyMeters().size(), c.built);
        EXPECT_EQ(root.modbusUplinks().size(), c.built);
        int errors = 0;
        // An entry counts only if logger, level and text all match; the comparison then adds 1,
        // otherwise 0. An error from another logger leaves the count alone.
        for (const auto& e : bench.bench.capture->snapshot())
            errors += e.logger == DcmsClient::EVENT_LOGGER_NAME && e.level == framework::LogLevel::Error &&
                      e.text.find("skipped") != std::string::npos;
        EXPECT_EQ(errors, c.errors);
        // The later steps ran: accumulator, web interface.
        EXPECT_NE(root.dcmsAccumulator(), nullptr);
        EXPECT_NE(root.webInterface(), nullptr);
    }
}

// Asking for port 0 lets the system pick a free port, and the acceptor listens on it from its
// construction. The first root must therefore fail to bind, and the second gets the same port once
// the acceptor is closed.
TEST(Ostmire, TheWebInterfaceListensOnItsSettingAndATakenPortEndsTheAssembly) {
    boost::asio::io_context io;
    const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    // A port the test allocates: held while the root is configured onto it, then freed.
    boost::asio::ip::tcp::acceptor taken(io, {loopback, 0});
    const std::uint16_t port = taken.local_endpoint().port();
    {
        OstmireBench bench(Json{{"System/WebInterface/Port", port}});
        try {
            // Without an explicit port the root takes the one from its store. The bench's default
            // of 0 would pick a free port and never meet the conflict.
            bench.build(std::nullopt);
            ADD_FAILURE() << "the assembly went on";
        } catch (const framework::ListenError& e) {
            // The message has to name the address, the port and the setting, so that an operator
            // knows what to change. Its last part is the system's own text for the error.
            EXPECT_EQ(std::string(e.what()),
                      "cannot listen on 127.0.0.1:" + std::to_string(port) + " (System/WebInterface/Port): Address already in use");
        }
        // The exception leaves construct() before the start is logged. The bench already owns the
        // root by then, so its destructor still clears up the partly assembled one at the end of
        // this block.
        EXPECT_EQ(bench.bench.capture->countOn("Ostmire", "Meter-control process started"), 0);
    }
    taken.close();
    OstmireBench bench(Json{{"System/WebInterface/Port", port}});
    auto& root = bench.build(std::nullopt);
    ASSERT_NE(root.webInterface(), nullptr);
    EXPECT_EQ(root.webInterface()->port(), port);
    EXPECT_EQ(root.webInterface()->listenAddress(), "127.0.0.1");
}

// An empty text counts as no name. The name is checked in the settings and in the request the
// client holds before the first report, since both must agree from the start.
TEST(Ostmire, TheConsumerNameDefaultsToEnergyTransfer) {
    struct Case {
        const char* name;
        Json values;
        std::string consumerId;
    } cases[] = {
        {"absent", Json::object(), "EnergyTransfer"},
        {"empty text", {{"Interfaces/DCMS/ConsName", ""}}, "EnergyTransfer"},
        {"a name", {{"Interfaces/DCMS/ConsName", "Hall 3"}}, "Hall 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OstmireBench bench(c.values);
        auto& root = bench.build();
        EXPECT_EQ(root.dcms()->settings().consumerId, c.consumerId);
        EXPECT_EQ(root.dcms()->dcmsRequest().consumerId, c.consumerId);
    }
}

// These values go into the bench's second argument, the charge box store; the meter store stays
// empty. The remote log and the heartbeat exist together or not at all.
TEST(Ostmire, RemoteLoggingFollowsTheChargeBoxSwitch) {
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        OstmireBench bench(Json::object(), {{"System/Syslog/Enable", enabled}, {"System/Syslog/Host", "127.0.0.1"},
                                            {"System/Syslog/Port", 9}});
        auto& root = bench.build();
        EXPECT_EQ(root.remoteLog() != nullptr, enabled);
        EXPECT_EQ(root.heartbeat() != nullptr, enabled);
    }
}

TEST(Ostmire, TheHeartbeatTextRoundsOnTheExactQuotientTiesToEven) {
    struct Case {
        // The text shows the sum of the entries: 1000 and 250 give 1250 W. An empty list counts as
        // 0.
        std::vector<double> power;  // W
        double energy;              // Wh
        double exported;
        const char* text;
    } cases[] = {
        {{12340.0}, 1500060.0, 0.0, "INFO: C1: RUNNING (12.3kW, ET:1500.1kWh, EX:0.0kWh)"},
        {{1000.0, 250.0}, 0.0, 0.0, "INFO: C1: RUNNING (1.2kW, ET:0.0kWh, EX:0.0kWh)"},
        {{1750.0}, 0.0, 0.0, "INFO: C1: RUNNING (1.8kW, ET:0.0kWh, EX:0.0kWh)"},
        {{-1250.0}, 0.0, 1250.0, "INFO: C1: RUNNING (-1.2kW, ET:0.0kWh, EX:1.2kWh)"},
        {{}, 0.0, 0.0, "INFO: C1: RUNNING (0.0kW, ET:0.0kWh, EX:0.0kWh)"},
    };
    OstmireBench bench(Json{{"Interfaces/DCMS/ConsName", "C1"}});
    auto& root = bench.build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Replaces the whole request. The virtual clock stands still during these cases, so the
        // accumulator can't overwrite it before the text is built.
        root.dcms()->updateRequest(DcmsRequest{.consumerId = "C1",
                                               .state = "RUNNING",
                                               .presentConsumption = c.power,
                                               .energy = {{"energy", c.energy}, {"energyExport", c.exported}}});
        EXPECT_EQ(root._buildSyslogMessage(), c.text);
    }
}

// With no meters there is no first reading to wait for, so the first report goes straight from
// STARTING to RUNNING with three zero phases, and the configured fallback power is not used.
TEST(Ostmire, TheAccumulatorSendsAFreshRequestEverySecondWithoutMeters) {
    OstmireBench bench(Json{{"Interfaces/DCMS/ConsName", "C1"}, {"Ostmire/FilterSize", 4}, {"Ostmire/FallbackPower", 9000.0}});
    auto& root = bench.build();
    EXPECT_EQ(root.dcms()->dcmsRequest().state, "STARTING");
    EXPECT_EQ(root._buildSyslogMessage(), "INFO: C1: STARTING (0.0kW, ET:0.0kWh, EX:0.0kWh)");
    EXPECT_EQ(root.dcmsAccumulator()->filterSize(), 4u);
    EXPECT_EQ(root.dcmsAccumulator()->fallbackPower(), 9000.0);
    // Just past one second, enough for one report.
    bench.bench.loop.advance(1.01);
    EXPECT_EQ(root.dcms()->dcmsRequest().state, "RUNNING");
    EXPECT_THAT(root.dcms()->dcmsRequest().presentConsumption, ElementsAre(0.0, 0.0, 0.0));
    // No server configured: nothing is sent, one error says why.
    EXPECT_FALSE(root.dcmsCentralSystem());
    // The client's request was renewed although nothing was sent, so the heartbeat text keeps
    // working without a server.
    EXPECT_EQ(root.dcms()->requestsSent(), 0u);
    EXPECT_EQ(bench.bench.capture->countOn(DcmsClient::EVENT_LOGGER_NAME, "No consumption management link"), 1);
}

TEST(Ostmire, ReportsAnIncompleteMigrationOfEitherStoreOnceAfterTheBanner) {
    struct Case {
        bool meterMigrated;
        bool chargeboxMigrated;
        bool reported;
    } cases[] = {{true, true, false}, {false, true, true}, {true, false, true}, {false, false, true}};
    // The trace shows the two flags as digits: 01 means that only the meter store is incomplete.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.meterMigrated) + std::to_string(c.chargeboxMigrated));
        OstmireBench bench(Json::object(), Json::object(), c.meterMigrated, c.chargeboxMigrated);
        ::testing::internal::CaptureStdout();
        // The capture has to begin before this call, because the banner and the report are printed
        // during the assembly.
        auto& root = bench.build();
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string rule(33, '-');
        const std::string banner =
            rule + "\n   Meter Control System\n   Zarvel Version: " + root.environment().zarvelVersion + "\n" + rule + "\n";
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix check.
        EXPECT_EQ(out.rfind(banner, 0), 0u) << out;
        const std::string report = "\n" + std::string(Ostmire::MIGRATION_FAILED) + "\n\n";
        // Comparing the whole output, not searching in it, proves that the report comes once and
        // after the banner, also when both stores are incomplete.
        EXPECT_EQ(out == banner + report, c.reported) << out;
        EXPECT_EQ(out == banner, !c.reported) << out;
        EXPECT_EQ(bench.bench.capture->countOn(DcmsClient::EVENT_LOGGER_NAME, Ostmire::MIGRATION_FAILED), c.reported ? 1 : 0);
    }
}

TEST(Ostmire, RegistersItsTasksAndSendsTheDevicePropertiesOnce) {
    OstmireBench bench;
    std::vector<domain::DevicePropertiesMsg> properties;
    // Registered before the root is built, so that a message sent during the assembly is not
    // missed.
    bench.bench.device.registerHandler<domain::DevicePropertiesMsg>([&](const auto& m) { properties.push_back(m); });
    auto& root = bench.build();
    // Lets the loop start the tasks and deliver the queued message before either is checked.
    bench.bench.loop.advance(0.01);
    const auto names = root.taskManager()->activeTaskNames();
    EXPECT_THAT(names, ::testing::Contains("Ostmire-HWWDReset"));
    EXPECT_THAT(names, ::testing::Contains("Mail-Processing-" + std::string(framework::OstmireProcesses::CONTROL)));
    ASSERT_EQ(properties.size(), 1u);
    // The serial comes from the charge box store, where the bench fills it in when a test gives
    // none.
    EXPECT_EQ(properties[0].deviceSerial, "4711");
    EXPECT_EQ(properties[0].deviceID, root.environment().deviceID());
    EXPECT_EQ(properties[0].pelkiVersion, root.environment().pelkiVersion);
    EXPECT_EQ(properties[0].zarvelVersion, root.environment().zarvelVersion);
    EXPECT_EQ(properties[0].deviceType, "");
    EXPECT_EQ(root.systemTypeName(), "Ostmire");
}

}  // namespace

namespace {

// A meter's client whose every request takes `requestSeconds` of virtual time; the meter
// answers with zeros.
class SlowMeterClient : public utils::Wendrik {
public:
    SlowMeterClient(framework::Loop& loop, std::shared_ptr<utils::Glasket> hub, double requestSeconds)
        : Wendrik(loop, std::move(hub), "127.0.0.1", 502, 1) {
        // The delay is set while this pointer still owns the fake; after the move it is empty. The
        // fake takes the place of the base class's client before the test runs the loop, so the
        // address given to the base serves only as a placeholder.
        auto fake = std::make_unique<utils::testing::FakeModbusClient>(loop);
        fake->requestSeconds = requestSeconds;
        _client = std::move(fake);
    }
};

}  // namespace

// The consumption management judges a meter silent by the passes its client runs: a meter that
// answers every request, however slowly, stays RUNNING pass after pass; one that stops
// answering still falls back.
TEST(DcmsAccumulator, AMeterThatAnswersEveryRequestSlowlyStaysRunning) {
    for (const double requestSeconds : {0.0, 0.4, 0.6}) {
        SCOPED_TRACE(requestSeconds);
        // Declared first and so destroyed last, after the client, the uplink and the accumulator
        // that were built on it.
        framework::Loop loop{framework::Loop::Mode::Virtual};
        DcmsClientSettings settings;
        settings.consumerId = "C1";
        DcmsClient dcms(loop, settings);
        auto meter = std::make_shared<energymetering::Selvane>();
        auto client = std::make_shared<SlowMeterClient>(loop, meter, requestSeconds);
        std::vector<std::unique_ptr<ModbusDCMSUplink>> uplinks;
        // Client and uplink share one meter object: what the client reads into it is what the
        // uplink reports.
        uplinks.push_back(std::make_unique<ModbusDCMSUplink>(client, meter, "Meter", false));
        DCMSAccumulator accumulator(loop, dcms, uplinks, Json(1), Json(7000.0));
        // Before the first complete reading the state is not RUNNING yet. Waiting here keeps that
        // start phase out of the count below.
        ASSERT_TRUE(loop.runUntil([&] { return dcms.dcmsRequest().state == "RUNNING"; }, 30.0));
        int fallbacks = 0;
        // A step is one send interval, not one pass of the client, so the state is looked at about
        // once per report.
        for (int pass = 0; pass < 30; ++pass) {
            loop.advance(DCMSAccumulator::SEND_INTERVAL);
            // Adds 1 for a state other than RUNNING, so a relapse to STARTING would count as well
            // as a fallback.
            fallbacks += dcms.dcmsRequest().state != "RUNNING";
        }
        EXPECT_EQ(fallbacks, 0);
        // The uplinks go while the accumulator and the loop still exist, and the loop then runs
        // what is ready before the remaining objects are destroyed.
        uplinks.clear();
        loop.runReady();
    }
}
