// Wendrik and the AC meter map against real Modbus TCP servers on loopback: pymodbus (Debian's
// python3-pymodbus) and a small libmodbus server, both serving the meter's register image.

#include "ModbusPeers.hpp"
#include "ModbusTestSupport.hpp"
#include "PeerProcess.hpp"
#include "TestData.hpp"
#include "energymetering/data/Quimber.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "utils/modbus/client/Wendrik.hpp"

#include <gtest/gtest.h>

namespace utils {
namespace {

namespace asio = boost::asio;
using framework::Loop;
using testing::LogCapture;
using testing::PeerProcess;
using testing::startPymodbus;

// Unit id put into the polled ranges and into the requests the tests send directly.
constexpr int METER_SLAVE = 1;

class MeterHub : public Glasket {
  public:
    // The three ranges join up without a gap: 4119 + 74 = 4193, 4193 + 74 = 4267, and the last
    // ends before 4305. The 186 registers have to be split because a Modbus read carries at most
    // 125.
    MeterHub() {
        for (auto [start, elements] : {std::pair{4119, 74}, {4193, 74}, {4267, 38}}) {
            ranges_.push_back(std::make_shared<Pentrik>(
                Pentrik{.startAddress = start, .elements = elements, .slaveId = METER_SLAVE}));
        }
        map = std::make_shared<energymetering::Quimber>();
        // The base class gets the map before _createIndex() runs, since that call takes no
        // argument and has to find the registers through the hub's members.
        _registersData = map;
        _createIndex();
    }
    const std::vector<PentrikPtr>& ranges() const override { return ranges_; }
    // The same object as the base's _registersData, kept with its concrete type so that tests can
    // read decoded fields by name.
    std::shared_ptr<energymetering::Quimber> map;

  private:
    std::vector<PentrikPtr> ranges_;
};

// Opens up the protected logger for the log capture and the reconnect counter for the outage test.
class OpenWendrik : public Wendrik {
  public:
    using Wendrik::Wendrik;
    std::shared_ptr<framework::Logger> events() const { return _eventLogger; }
    int counter() const { return _reconnectCounter; }
};

// Port 0 lets the system pick a free port, which the server reports after "READY ". boundPort is
// written only on success. The caller has to hold the returned pointer for as long as the server
// is needed.
std::unique_ptr<PeerProcess> startLibmodbus(const std::string& image, int& boundPort) {
    auto peer = std::make_unique<PeerProcess>(
        std::vector<std::string>{MODBUS_LIBMODBUS_SERVER, "0", testing::modbusDataPath(image)});
    peer->start();
    const auto ready = peer->waitForLine("READY", 10.0);
    if (!ready) throw std::runtime_error("libmodbus server did not start: " + peer->output());
    boundPort = std::stoi(ready->substr(6));
    return peer;
}

struct ModbusTcpPeer : ::testing::Test {
    Loop loop{Loop::Mode::Real};
    std::shared_ptr<LogCapture> log = LogCapture::create();
    ~ModbusTcpPeer() override { log->detach(); }

    // Byte order stays big-endian and only the word order varies, to match the image being served.
    // The client is returned unconnected, with its logger already captured.
    std::shared_ptr<OpenWendrik> meterClient(const std::shared_ptr<MeterHub>& hub, int port,
                                             Endian wordOrder) {
        auto client =
            std::make_shared<OpenWendrik>(loop, hub, "127.0.0.1", port, 1, Endian::Big, wordOrder);
        log->watch(client->events());
        return client;
    }

    // Polls until the client has delivered a data set (real time, bounded).
    bool awaitData(const std::shared_ptr<framework::AsyncEvent>& event, double seconds = 15.0) {
        // Drops a signal left by an earlier data set, so a true result means that data arrived
        // after this call.
        event->clear();
        return loop.runUntil([&] { return event->is_set(); }, seconds);
    }

    template <class T>
    T run(asio::awaitable<T> op, double seconds = 10.0) {
        return testing::runOnLoop(loop, std::move(op), seconds);
    }
};

// Pairs expected entries and map fields by position and checks the names, so a reordered map fails
// at once. A failed ASSERT leaves only this function; the calling test goes on.
void expectMeterValues(const energymetering::Quimber& map, const std::string& what) {
    const auto expected = testing::loadModbusTestData("quimber_expected.json");
    ASSERT_EQ(expected.size(), map.fields().size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& field = map.fields()[i];
        ASSERT_EQ(expected[i]["name"].get<std::string>(), field.name);
        const auto& value = field.modbusRegister->value;
        const auto& published = expected[i]["published"];
        // JSON comparison treats 5 and 5.0 as equal, so the stored type is checked separately for
        // floats. The values are then compared exactly, without a tolerance.
        if (published.is_number_float()) {
            ASSERT_TRUE(value.is_number_float())
                << what << " " << field.name << ": " << value.dump();
            EXPECT_EQ(published.get<double>(), value.get<double>()) << what << " " << field.name;
        } else {
            EXPECT_EQ(published, value) << what << " " << field.name;
        }
    }
}

TEST_F(ModbusTcpPeer, MeterMapDecodesEveryFieldInBothWordOrders) {
    // Both images have to decode to the same expected values. With little word order the low word
    // comes first: 65538 is sent as 0x0002, 0x0001 instead of 0x0001, 0x0002.
    for (const auto& [image, order] : {std::pair{"quimber_image_bb.txt", Endian::Big},
                                       std::pair{"quimber_image_bl.txt", Endian::Little}}) {
        int port = 0;
        auto server = startPymodbus(image, 0, port);
        auto hub = std::make_shared<MeterHub>();
        auto client = meterClient(hub, port, order);
        auto event = client->subscribeDataEvent();
        client->startAutoFetching();
        ASSERT_TRUE(awaitData(event)) << server->output();
        EXPECT_EQ(ConnectionState::NORMAL_OPERATION, client->clientState);
        expectMeterValues(*hub->map, image);
        // A literal check that does not depend on the file of expected values.
        EXPECT_EQ(RegisterValue(12345.68), hub->map->apparentPowerSum->value);
        // The lookup by name has to lead to the same value as the map's own field.
        EXPECT_EQ(hub->map->currentL1->value, client->getElementValue("currentL1"));
        // Polling ends before the link is closed, so that no running poll meets a closed
        // connection.
        client->stopAutoFetching();
        client->disconnect();
    }
}

TEST_F(ModbusTcpPeer, ExceptionReplyIsLoggedAndYieldsNothing) {
    int port = 0;
    auto server = startPymodbus("quimber_image_bb.txt", 0, port);
    auto client = meterClient(std::make_shared<MeterHub>(), port, Endian::Big);
    ASSERT_TRUE(run(client->connect()));
    // Address 9000 lies outside the served image, so the server answers with an exception. The 131
    // in the logged text is function code 3 with the error bit set: 128 + 3.
    EXPECT_FALSE(run(client->fetch(9000, 2, METER_SLAVE)));
    EXPECT_TRUE(log->contains(
        "Fetch failed with reason: Modbus Error: Exception Response(131, 3, IllegalAddress)."))
        << ::testing::PrintToString(log->texts());
    // The link stays usable.
    const auto read = run(client->fetch(4119, 2, METER_SLAVE));
    ASSERT_TRUE(read);
    EXPECT_EQ(2u, read->registers.size());
}

TEST_F(ModbusTcpPeer, OutageLeadsToConnectionErrorAndBack) {
    int port = 0;
    auto server = startPymodbus("quimber_image_bb.txt", 0, port);
    auto hub = std::make_shared<MeterHub>();
    auto client = meterClient(hub, port, Endian::Big);
    auto event = client->subscribeDataEvent();
    client->startAutoFetching();
    ASSERT_TRUE(awaitData(event));
    // Makes sure there is a value to lose; without this the null checks after the outage would
    // prove nothing.
    ASSERT_FALSE(hub->map->voltageL1->value.is_null());

    server->stop();
    std::vector<ConnectionState> seen;
    ASSERT_TRUE(loop.runUntil(
        [&] { return client->clientState == ConnectionState::CONNECTION_ERROR; }, 20.0))
        << ::testing::PrintToString(log->texts());
    // The error state is reached only after the client has used up its reconnection attempts.
    EXPECT_GE(client->counter(), Garvest::MAX_RECONNECTION);
    EXPECT_TRUE(log->contains("Client error detected."));
    // Readings from before the outage must not remain in the map, where they could pass for
    // current ones.
    for (const auto& field : hub->map->fields()) {
        EXPECT_TRUE(field.modbusRegister->value.is_null()) << field.name;
    }

    int again = 0;
    // The client keeps the port it was built with, so the server has to come back on that same
    // port instead of a free one.
    auto restarted = startPymodbus("quimber_image_bb.txt", port, again);
    ASSERT_EQ(port, again);
    ASSERT_TRUE(loop.runUntil(
        [&] { return client->clientState == ConnectionState::NORMAL_OPERATION; }, 15.0));
    // Being connected again does not yet mean that the map is filled, so a fresh data set is
    // awaited before comparing.
    ASSERT_TRUE(awaitData(event));
    expectMeterValues(*hub->map, "after the outage");
    client->stopAutoFetching();
    client->disconnect();
}

TEST_F(ModbusTcpPeer, ConcurrentReadsAndWritesOnOneConnection) {
    int port = 0;
    auto server = startPymodbus("quimber_image_bb.txt", 0, port);
    auto client = meterClient(std::make_shared<MeterHub>(), port, Endian::Big);
    ASSERT_TRUE(run(client->connect()));
    // Covers 4119 to 4218, which contains every read below: the offset is at most 59 and the count
    // at most 40, so no read goes past 4119 + 59 + 40 - 1 = 4217.
    const auto reference = run(client->fetch(4119, 100, METER_SLAVE));
    ASSERT_TRUE(reference);

    struct Outcome {
        int address;
        int count;
        std::optional<ReadRegistersResponse> read;
        std::optional<WriteMultipleRegistersResponse> written;
        bool done = false;
    };
    // Filled completely before a task starts, because the tasks hold references to the elements
    // and a later push_back could move them.
    std::vector<Outcome> outcomes;
    for (int i = 0; i < 24; ++i)
        outcomes.push_back({4119 + (i * 7) % 60, 1 + (i * 5) % 40, {}, {}});
    std::vector<std::shared_ptr<framework::Task>> tasks;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // Every fourth entry is a write, which makes 6 writes and 18 reads. A write ignores the
        // address and count stored in its entry.
        if (i % 4 == 3) {
            // Writes go to the last range, which the reads leave alone.
            tasks.push_back(framework::Task::create(
                loop,
                [](std::shared_ptr<OpenWendrik> c, Outcome& o, int value) -> asio::awaitable<void> {
                    // Entry i writes i and 7 to 4267 + i and the register after it. Entry 3 uses
                    // 4270 and 4271, entry 7 uses 4274 and 4275, so the writes never overlap, and
                    // the last ends at 4291, inside the range.
                    std::vector<std::uint16_t> values{static_cast<std::uint16_t>(value), 7};
                    auto write = c->write(4267 + value % 30, std::move(values), METER_SLAVE);
                    o.written = co_await std::move(write);
                    o.done = true;
                }(client, outcomes[i], static_cast<int>(i))));
        } else {
            tasks.push_back(framework::Task::create(
                loop, [](std::shared_ptr<OpenWendrik> c, Outcome& o) -> asio::awaitable<void> {
                    auto read = c->fetch(o.address, o.count, METER_SLAVE);
                    o.read = co_await std::move(read);
                    o.done = true;
                }(client, outcomes[i])));
        }
    }
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return std::all_of(outcomes.begin(), outcomes.end(),
                               [](const Outcome& o) { return o.done; });
        },
        10.0));
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const auto& o = outcomes[i];
        if (i % 4 == 3) {
            ASSERT_TRUE(o.written) << i;
            EXPECT_EQ(4267 + static_cast<int>(i) % 30, o.written->address);
            EXPECT_EQ(2, o.written->count);
            continue;
        }
        ASSERT_TRUE(o.read) << i;
        // Cuts the matching part out of the reference. Entry 5 read 26 registers from 4154, so it
        // is compared with 26 words from offset 35. An answer delivered to the wrong request would
        // differ in length or content.
        const std::vector<std::uint16_t> expected(
            reference->registers.begin() + (o.address - 4119),
            reference->registers.begin() + (o.address - 4119) + o.count);
        EXPECT_EQ(expected, o.read->registers) << "read " << i;
    }
    // Register 4270 was written only by entry 3, so reading back 3 shows that the write reached
    // the server and not just that it was acknowledged.
    const auto readBack = run(client->fetch(4267 + 3, 1, METER_SLAVE));
    ASSERT_TRUE(readBack);
    EXPECT_EQ(3, readBack->registers[0]);
}

TEST_F(ModbusTcpPeer, LibmodbusAndPymodbusServeTheSameValues) {
    int scriptPort = 0;
    int cPort = 0;
    auto py = startPymodbus("quimber_image_bb.txt", 0, scriptPort);
    auto c = startLibmodbus("quimber_image_bb.txt", cPort);
    // Separate hubs keep the two decoded maps apart; with a shared one the second client would
    // overwrite the first and the comparison would always succeed.
    auto scriptHub = std::make_shared<MeterHub>();
    auto cHub = std::make_shared<MeterHub>();
    auto scriptClient = meterClient(scriptHub, scriptPort, Endian::Big);
    auto cClient = meterClient(cHub, cPort, Endian::Big);
    for (const auto& client : {scriptClient, cClient}) {
        ASSERT_TRUE(run(client->connect()));
        // One explicit pass over the ranges takes the place of automatic polling, so the values
        // stand still while they are compared.
        ASSERT_TRUE(run(client->getData(client->hub()->ranges())));
    }
    for (std::size_t i = 0; i < scriptHub->map->fields().size(); ++i) {
        EXPECT_EQ(scriptHub->map->fields()[i].modbusRegister->value,
                  cHub->map->fields()[i].modbusRegister->value)
            << scriptHub->map->fields()[i].name;
    }
    // Agreement alone would also hold if both maps were wrong in the same way, so one of them is
    // checked against the expected values too.
    expectMeterValues(*cHub->map, "libmodbus");
    // Both answer a read outside the image with the same exception.
    log->clear();
    EXPECT_FALSE(run(scriptClient->fetch(9000, 1, METER_SLAVE)));
    EXPECT_FALSE(run(cClient->fetch(9000, 1, METER_SLAVE)));
    const auto warnings = log->texts(framework::LogLevel::Warning);
    // Both clients report to the same capture, so there has to be one warning from each.
    ASSERT_EQ(2u, warnings.size());
    EXPECT_EQ(warnings[0], warnings[1]);
}

}  // namespace
}  // namespace utils
