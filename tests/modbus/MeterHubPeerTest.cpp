// The meter hubs and the server read-back hub on Wendrik against pymodbus servers on loopback
// that serve their register images at unit 0: every field decoded, the getters per phase, and
// outages (server killed, server frozen) that leave no stale value behind.

#include "MeterGetters.hpp"
#include "ModbusPeers.hpp"
#include "ModbusTestSupport.hpp"
#include "TestData.hpp"
#include "energymetering/meters/Hollin.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "energymetering/meters/Selvane.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/modbus/master/ModbusTcpClient.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <csignal>
#include <functional>
#include <map>

namespace energymetering {
namespace {

using framework::Loop;
using utils::ConnectionState;
using utils::Endian;
using utils::Glasket;
using utils::testing::LogCapture;
using utils::testing::startPymodbus;

// Wendrik with the answer time-out a test picks, so a frozen server is noticed quickly.
class HubClient : public utils::Wendrik {
  public:
    // Host and port are given twice, to the base and to the client set here, and must stay equal.
    // The constructor sets the client before a test can connect, so the reads run with the chosen
    // time-out.
    HubClient(Loop& loop, std::shared_ptr<Glasket> hub, int port, Endian wordOrder,
              double timeout)
        : Wendrik(loop, std::move(hub), "127.0.0.1", port, 1, Endian::Big, wordOrder) {
        _client = std::make_unique<utils::ModbusTcpClient>(
            loop, "127.0.0.1", port, utils::ModbusTcpClientOptions{.timeout = timeout});
    }
    std::shared_ptr<framework::Logger> events() const { return _eventLogger; }
    int counter() const { return _reconnectCounter; }
};

using Expected = std::map<std::string, nlohmann::ordered_json>;

// Keyed by field name, so the getter checks can use at(), which throws on a name the file lacks.
// If a name came twice, emplace would keep the first entry.
Expected publishedValues(const std::string& file) {
    Expected out;
    for (const auto& entry : utils::testing::loadModbusTestData(file))
        out.emplace(entry["name"].get<std::string>(), entry["published"]);
    return out;
}

// Compares by position: the file, getIds() and getRegisters() must list the fields in the same
// order, which the name at the end of each id confirms. A failed ASSERT leaves this function only,
// and the calling test goes on.
void expectEveryField(const Glasket& hub, const std::string& file) {
    const auto expected = utils::testing::loadModbusTestData(file);
    const auto ids = hub.getIds();
    const auto registers = hub.getRegisters();
    ASSERT_EQ(expected.size(), registers.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const std::string name = expected[i]["name"].get<std::string>();
        ASSERT_TRUE(ids[i].ends_with("_" + name)) << ids[i];
        const auto& published = expected[i]["published"];
        const auto& value = registers[i]->value;
        // JSON numbers compare equal across types, 5 and 5.0 for instance, so without the type
        // check a float field decoded as an integer could pass. The doubles must match exactly,
        // with no tolerance.
        if (published.is_number_float()) {
            ASSERT_TRUE(value.is_number_float()) << name << ": " << value.dump();
            EXPECT_EQ(published.get<double>(), value.get<double>()) << name;
        } else {
            EXPECT_EQ(published, value) << name;
        }
    }
}

// Takes the expected phases from the file and not from the hub: for getActiveEnergyImport, phase 0
// is activeEnergyImportedT1L1 plus activeEnergyImportedT2L1. The comparison of the sums is exact.
void expectGetters(const ACEnergyMeter& meter, const Expected& published) {
    for (const auto& getter : testing::GETTERS) {
        PhaseValues expected{};
        for (int phase = 0; phase < 3; ++phase) {
            for (const char* name : getter.fields[phase])
                expected[phase] += published.at(name).get<double>();
        }
        EXPECT_EQ(expected, (meter.*getter.get)()) << getter.name;
    }
}

// Looks at the registers, at the raw and decoded responses of the ranges, and at the getters. A
// getter answers 0.0 when its registers are null, the same as for a true zero, so only the null
// check on the registers shows that the value is gone.
void expectNoValueLeft(const Glasket& hub, const ACEnergyMeter& meter) {
    for (const auto& r : hub.getRegisters()) EXPECT_TRUE(r->value.is_null());
    for (const auto& r : hub.ranges()) {
        EXPECT_FALSE(r->rawResponse);
        EXPECT_FALSE(r->decodedResponse);
    }
    for (const auto& getter : testing::GETTERS)
        EXPECT_EQ((PhaseValues{0.0, 0.0, 0.0}), (meter.*getter.get)()) << getter.name;
}

struct MeterHubPeer : ::testing::Test {
    // The servers are separate processes, so the loop runs in real time and the waits below carry
    // a limit in seconds.
    Loop loop{Loop::Mode::Real};
    std::shared_ptr<LogCapture> log = LogCapture::create();
    ~MeterHubPeer() override { log->detach(); }

    std::shared_ptr<HubClient> clientFor(std::shared_ptr<Glasket> hub, int port,
                                         Endian wordOrder = Endian::Big, double timeout = 3.0) {
        auto client = std::make_shared<HubClient>(loop, std::move(hub), port, wordOrder, timeout);
        log->watch(client->events());
        return client;
    }

    // Real time, bounded: until the client has delivered a data set after this call.
    bool awaitData(const std::shared_ptr<framework::AsyncEvent>& event, double seconds = 15.0) {
        // Without this, an event still set by an earlier fetch would end the wait at once.
        event->clear();
        return loop.runUntil([&] { return event->is_set(); }, seconds);
    }
    // Succeeds at once if the client is already in the state, so it shows a change only when the
    // client was in another one before. False means that the time ran out.
    bool awaitState(const std::shared_ptr<HubClient>& client, ConnectionState state,
                    double seconds) {
        return loop.runUntil([&] { return client->clientState == state; }, seconds);
    }
};

TEST_F(MeterHubPeer, MeterHubsDecodeEveryFieldAndReadEachPhaseInBothWordOrders) {
    struct Case {
        const char* image;
        Endian wordOrder;
        std::function<std::shared_ptr<Glasket>()> make;
        const char* expected;
    };
    // Both images of a meter share one file of expected values, so a client that ignored the word
    // order would fail on one of the two. make builds a new hub for each case, so no value carries
    // over from the case before.
    const std::vector<Case> cases = {
        {"selvane_image_bb.txt", Endian::Big, [] { return std::make_shared<Selvane>(); },
         "quimber_expected.json"},
        {"selvane_image_bl.txt", Endian::Little, [] { return std::make_shared<Selvane>(); },
         "quimber_expected.json"},
        {"pirrow_image_bb.txt", Endian::Big, [] { return std::make_shared<Pirrow>(); },
         "pirrow_expected.json"},
        {"pirrow_image_bl.txt", Endian::Little, [] { return std::make_shared<Pirrow>(); },
         "pirrow_expected.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        int port = 0;
        auto server = startPymodbus(c.image, 0, port);
        auto hub = c.make();
        auto client = clientFor(hub, port, c.wordOrder);
        auto event = client->subscribeDataEvent();
        client->startAutoFetching();
        ASSERT_TRUE(awaitData(event)) << server->output();
        EXPECT_EQ(ConnectionState::NORMAL_OPERATION, client->clientState);
        expectEveryField(*hub, c.expected);
        expectGetters(dynamic_cast<const ACEnergyMeter&>(*hub), publishedValues(c.expected));
        client->stopAutoFetching();
        client->disconnect();
    }
}

// The dev meter counts what a simulated plug delivered: its import registers read the energy
// the plug's register file holds at each read.
TEST_F(MeterHubPeer, ADevMeterReadsTheEnergyItsFileHoldsAtEachRead) {
    struct Case {
        const char* image;
        std::vector<std::string> follow;  // ADDRESS:KIND, the file added
        std::function<std::shared_ptr<Glasket>()> make;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"selvane_image_bb.txt", {"4119:f"}, [] { return std::make_shared<Selvane>(); }, "quimber_expected.json"},
        {"pirrow_image_bb.txt", {"20480:d", "28672:f"}, [] { return std::make_shared<Pirrow>(); },
         "pirrow_expected.json"},
    };
    // The process id keeps test runs that share the temp directory out of each other's files.
    const auto folder = std::filesystem::temp_directory_path() / ("dev-meter-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "Plug0.energy";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        // A file left by the previous case would make T1 start at 2000.25, and the check of the
        // import without a file would fail.
        std::filesystem::remove(file);
        std::vector<std::string> extra;
        // For 4119:f this adds two arguments, --follow-energy and then 4119:f: with the path of
        // the file behind it.
        for (const auto& f : c.follow) extra.insert(extra.end(), {"--follow-energy", f + ":" + file.string()});
        int port = 0;
        auto server = startPymodbus(c.image, 0, port, extra);
        auto hub = c.make();
        auto client = clientFor(hub, port);
        auto event = client->subscribeDataEvent();
        client->startAutoFetching();
        const auto& meter = dynamic_cast<const ACEnergyMeter&>(*hub);
        ASSERT_TRUE(awaitData(event)) << server->output();
        const auto published = publishedValues(c.expected);
        // No file yet: T1 reads 0, the phase's import is T2's.
        const double rest = meter.getActiveEnergyImport()[0];
        EXPECT_EQ(rest, published.at("activeEnergyImportedT2L1").get<double>());
        for (const double wh : {1500.5, 2000.25}) {
            // The temporary stream closes at the end of the statement, so the number is in the
            // file before the wait begins. By default a stream writes 6 significant digits: 1500.5
            // and 2000.25 fit, but a longer number would be rounded and the exact comparison below
            // would not hold.
            std::ofstream(file) << wh << "\n";
            // A read under way may still carry the last value: the next ones carry this one.
            EXPECT_TRUE(loop.runUntil([&] { return meter.getActiveEnergyImport()[0] == rest + wh; }, 15.0))
                << meter.getActiveEnergyImport()[0];
        }
        // The registers nobody follows keep the image's values.
        EXPECT_EQ(meter.getActiveEnergyImport()[1], 0.0 + published.at("activeEnergyImportedT1L2").get<double>() +
                                                        published.at("activeEnergyImportedT2L2").get<double>());
        client->stopAutoFetching();
        client->disconnect();
    }
    std::filesystem::remove_all(folder);
}

TEST_F(MeterHubPeer, ServerReadBackReadsElevenBlocksOfUnitZeroWhateverItsSlaveId) {
    int port = 0;
    auto server = startPymodbus("hollin_image_bb.txt", 0, port);
    // The two ids change the prefix of the register ids, 0_HoldingRegister_ or 3_HoldingRegister_,
    // while the reads must go to unit 0 in both rounds.
    for (int slaveId : {0, 3}) {
        SCOPED_TRACE("slave id " + std::to_string(slaveId));
        auto hub = std::make_shared<Hollin>(slaveId);
        // The server answers unit 0 only: a read addressed elsewhere would time out.
        auto client = clientFor(hub, port);
        // There is no automatic fetching here: connect and getData are each run to their end on
        // the loop, so the checks see the result of a single pass over the ranges.
        ASSERT_TRUE(utils::testing::runOnLoop(loop, client->connect(), 10.0));
        ASSERT_TRUE(utils::testing::runOnLoop(loop, client->getData(hub->ranges()), 20.0))
            << ::testing::PrintToString(log->texts());
        ASSERT_EQ(11u, hub->ranges().size());
        for (const auto& range : hub->ranges()) {
            ASSERT_TRUE(range->rawResponse) << range->startAddress;
            EXPECT_EQ(100u, range->rawResponse->size()) << range->startAddress;
        }
        expectEveryField(*hub, "hollin_expected.json");
        const std::string prefix = std::to_string(slaveId) + "_HoldingRegister_";
        for (const auto& id : hub->getIds()) EXPECT_TRUE(id.starts_with(prefix)) << id;
        // Compares pointers, so the typed record and the lookup by name must lead to the same
        // register object and not to equal copies.
        EXPECT_EQ(hub->registersData().plug9MaximumPower, hub->getElement("plug9MaximumPower"));
        EXPECT_EQ(hub->registersData().plug9MaximumPower->value,
                  client->getElementValue("plug9MaximumPower"));
        client->disconnect();
    }
}

TEST_F(MeterHubPeer, OutagesLeaveNoStaleValueAndRecoveryBringsTheImageBack) {
    const auto published = publishedValues("pirrow_expected.json");
    int port = 0;
    auto server = startPymodbus("pirrow_image_bb.txt", 0, port);
    auto hub = std::make_shared<Pirrow>();
    // The 1.0 second limit lets the unanswered reads of the frozen part fail quickly, and it
    // appears in the log line checked there.
    auto client = clientFor(hub, port, Endian::Big, 1.0);
    auto event = client->subscribeDataEvent();
    client->startAutoFetching();
    ASSERT_TRUE(awaitData(event)) << server->output();
    expectGetters(*hub, published);

    // Killed: the connection goes and attempts are refused.
    log->clear();
    server->stop();
    ASSERT_TRUE(awaitState(client, ConnectionState::CONNECTION_ERROR, 20.0))
        << ::testing::PrintToString(log->texts());
    // The error state is expected only once the allowed reconnection attempts are used up, so the
    // counter must have reached the limit.
    EXPECT_GE(client->counter(), utils::Garvest::MAX_RECONNECTION);
    EXPECT_TRUE(log->contains("Client error detected."));
    expectNoValueLeft(*hub, *hub);

    int again = 0;
    // The client keeps trying the port it was built with, so the new server has to take that same
    // port or the client could not find it.
    server = startPymodbus("pirrow_image_bb.txt", port, again);
    ASSERT_EQ(port, again);
    ASSERT_TRUE(awaitState(client, ConnectionState::NORMAL_OPERATION, 20.0));
    expectGetters(*hub, published);

    // Frozen: the kernel still takes the connections, but no read is answered.
    log->clear();
    server->sendSignal(SIGSTOP);
    ASSERT_TRUE(awaitState(client, ConnectionState::CONNECTION_ERROR, 30.0))
        << ::testing::PrintToString(log->texts());
    // Frozen, not gone: a peer that ended meanwhile refuses the connections instead.
    ASSERT_EQ(server->state(), "running") << ::testing::PrintToString(log->texts());
    // Connecting still works while the server is frozen, so the failures must come from reads: at
    // least two connections succeed and no line says not connected. The log was cleared before the
    // signal, so the counts belong to this outage alone.
    EXPECT_GE(log->count("Data processing failed."), utils::Garvest::MAX_RECONNECTION);
    EXPECT_TRUE(log->contains("Fetch failed with reason: No answer within 1.0 seconds."));
    EXPECT_GE(log->count("Modbus device successfully connected on: 127.0.0.1:" +
                         std::to_string(port) + ":1."),
              2);
    for (const auto& text : log->texts())
        EXPECT_FALSE(text.starts_with("Modbus device not connected")) << text;
    expectNoValueLeft(*hub, *hub);

    // The same process goes on with its port and image, so the client has to recover without a new
    // server.
    server->sendSignal(SIGCONT);
    ASSERT_TRUE(awaitState(client, ConnectionState::NORMAL_OPERATION, 20.0))
        << ::testing::PrintToString(log->texts());
    expectGetters(*hub, published);
    expectEveryField(*hub, "pirrow_expected.json");
    client->stopAutoFetching();
    client->disconnect();
}

}  // namespace
}  // namespace energymetering
