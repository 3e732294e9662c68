// Tarmond against a pymodbus RTU server on a socat pty pair: three slaves with input and
// holding registers, an absent slave, and writes that wait for the bus lock during polling.

#include "ModbusTestSupport.hpp"
#include "PeerProcess.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "utils/modbus/client/Tarmond.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace utils {
namespace {

namespace asio = boost::asio;
using framework::Loop;
using testing::LogCapture;
using testing::PeerProcess;

// These ids drive both the served image and the hub's blocks. The tests also use 50 and 60 as
// literals and rely on 70 not being listed here.
const std::vector<int> SLAVES = {40, 50, 60};
// Length of one register table. It has to match the number of words returned by words() and the
// registers Block covers, because the hub polls exactly this many from address 0.
constexpr int WORDS = 10;

// The fields tile addresses 0 to 9 without a gap, which a sequential decode depends on. Wide
// fields skip numbers in the names: r2 fills 2 and 3, so r4 follows, and the six bytes of r5 fill
// 5 to 7, so r8 follows.
struct Block : Ferrandel {
    UTILS_MODBUS_FIELD(r0, .address = 0, .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(r1, .address = 1, .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(r2, .address = 2, .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 4);
    UTILS_MODBUS_FIELD(r4, .address = 4, .dataType = ModbusTypes::INT_16BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(r5, .address = 5, .dataType = ModbusTypes::STRING, .lengthInBytes = 6);
    UTILS_MODBUS_FIELD(r8, .address = 8, .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(r9, .address = 9, .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 2);
};

// The cabinet bus: one block of input and one of holding registers for each slave.
class BusHub : public Glasket {
  public:
    // Each pair of slave and register type gets a Block of its own, six in total, so values
    // decoded for one slave or type cannot overwrite those of another.
    BusHub() {
        for (int slave : SLAVES) {
            for (auto type : {RegisterType::INPUT_REGISTER, RegisterType::HOLDING_REGISTER}) {
                auto block = std::make_shared<Block>();
                for (const auto& f : block->fields()) {
                    // The six blocks use the same field names, so type and slave have to be part
                    // of the key. With the name alone, insert_or_assign would leave only the
                    // registers of the last block.
                    _registerIndex.insert_or_assign(
                        getUniqueIdentifier(f.name, type, std::to_string(slave)), f.modbusRegister);
                }
                blocks_[{slave, type}] = block;
                ranges_.push_back(std::make_shared<Pentrik>(Pentrik{
                    .startAddress = 0, .elements = WORDS, .slaveId = slave, .registerType = type}));
            }
        }
    }
    const std::vector<PentrikPtr>& ranges() const override { return ranges_; }
    // Returns the registers in the order of the block's fields, and an empty list for a slave and
    // type the hub does not hold. The id has to be numeric text, since std::stoi throws on
    // anything else.
    std::vector<RegisterPtr> getRegisters(RegisterType registerType,
                                          std::string_view slaveId) const override {
        std::vector<RegisterPtr> out;
        auto it = blocks_.find({std::stoi(std::string(slaveId)), registerType});
        if (it == blocks_.end()) return out;
        for (const auto& f : it->second->fields()) out.push_back(f.modbusRegister);
        return out;
    }

  private:
    std::map<std::pair<int, RegisterType>, std::shared_ptr<Block>> blocks_;
    std::vector<PentrikPtr> ranges_;
};

// Makes the protected event logger reachable, so that the fixture can attach its log capture to
// it.
class OpenTarmond : public Tarmond {
  public:
    using Tarmond::Tarmond;
    std::shared_ptr<framework::Logger> events() const { return _eventLogger; }
};

// Words of slave `slave`'s table: r0, r1, r2 (two words), r4 (negative), "AB" "C" NUL.. , r8, r9.
std::vector<std::uint16_t> words(int slave, char kind) {
    // The factor gives each table its own numbers, so an answer from the wrong slave or register
    // type shows up in r0. Slave 50 starts at 500 for input and 5000 for holding registers, and
    // the largest value, 60 * 100 + 9 = 6009, fits a word.
    const std::uint16_t base = static_cast<std::uint16_t>(slave * (kind == 'H' ? 100 : 10));
    // The middle words are the same in every table. 0x0001 and 0x0002 form 1 * 65536 + 2 = 65538
    // with the high word first, 0xfff6 is -10 as a signed word, and 0x4142, 0x4300, 0x0000 hold
    // "ABC" padded with NULs.
    return {base,
            static_cast<std::uint16_t>(base + 1),
            0x0001,
            0x0002,
            0xfff6,
            0x4142,
            0x4300,
            0x0000,
            static_cast<std::uint16_t>(base + 8),
            static_cast<std::uint16_t>(base + 9)};
}

struct ModbusRtuPeer : ::testing::Test {
    // Declared first and therefore destroyed last, after the peer processes and the log capture.
    Loop loop{Loop::Mode::Real};
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / testing::uniqueName("modbus-rtu-");
    std::unique_ptr<PeerProcess> socat;
    std::unique_ptr<PeerProcess> server;
    std::shared_ptr<LogCapture> log = LogCapture::create();

    // The order matters: the image has to be complete and the pty pair has to exist before the
    // server starts, because the server is given both paths on its command line.
    void SetUp() override {
        std::filesystem::create_directories(dir);
        {
            // The enclosing braces close the stream, which flushes the image before the server is
            // launched. A line reads slave, kind, address, value, for example "50 I 1 501".
            std::ofstream image(dir / "image.txt");
            for (int slave : SLAVES) {
                for (char kind : {'H', 'I'}) {
                    const auto table = words(slave, kind);
                    for (int a = 0; a < WORDS; ++a)
                        image << slave << ' ' << kind << ' ' << a << ' ' << table[a] << '\n';
                }
            }
        }
        // Bytes written to one pty come out of the other, so ttyA serves as the client's end and
        // ttyB as the server's. Without raw and echo=0 the terminal layer could alter binary
        // frames or send requests back to their sender.
        socat = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/bin/socat", "-d", "-d", "pty,raw,echo=0,link=" + (dir / "ttyA").string(),
            "pty,raw,echo=0,link=" + (dir / "ttyB").string()});
        socat->start();
        // socat logs this line, made visible by the two -d options, once both ptys are open.
        // Starting the server earlier could make it look for a ttyB link that is not there yet.
        ASSERT_TRUE(socat->waitForLineContaining("starting data transfer loop", 10.0))
            << socat->output();
        server = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3",
            std::string(CHARGER_SOURCE_DIR) + "/tests/peers/modbus/modbus_server.py", "--image",
            (dir / "image.txt").string(), "--serial", (dir / "ttyB").string()});
        server->start();
        ASSERT_TRUE(server->waitForLine("READY", 20.0)) << server->output();
    }
    // GoogleTest calls this even when an assertion in SetUp failed, so either process may still be
    // null. The server stops before the line it uses, and the directory goes last.
    void TearDown() override {
        log->detach();
        if (server) server->stop();
        if (socat) socat->stop();
        std::filesystem::remove_all(dir);
    }

    // Returns a client that is not connected yet. The capture is attached first, so messages from
    // the connection attempt are recorded too.
    std::shared_ptr<OpenTarmond> busClient(const std::shared_ptr<BusHub>& hub) {
        auto client = std::make_shared<OpenTarmond>(
            loop, hub, TarmondOptions{.device = (dir / "ttyA").string()});
        log->watch(client->events());
        return client;
    }
    template <class T>
    T run(asio::awaitable<T> op, double seconds = 10.0) {
        return testing::runOnLoop(loop, std::move(op), seconds);
    }
};

TEST_F(ModbusRtuPeer, ReadsInputAndHoldingRangesOfEverySlave) {
    auto hub = std::make_shared<BusHub>();
    auto client = busClient(hub);
    ASSERT_TRUE(run(client->connect()));
    ASSERT_TRUE(run(client->getData(hub->ranges()))) << ::testing::PrintToString(log->texts());
    for (int slave : SLAVES) {
        const std::string id = std::to_string(slave);
        for (auto [type, kind] : {std::pair{RegisterType::HOLDING_REGISTER, 'H'},
                                  {RegisterType::INPUT_REGISTER, 'I'}}) {
            // Rebuilt by the same function that wrote the image, so expectation and served data
            // cannot drift apart.
            const auto table = words(slave, kind);
            EXPECT_EQ(RegisterValue(table[0]), client->getElementValue("r0", type, id))
                << id << kind;
            EXPECT_EQ(RegisterValue(table[1]), client->getElementValue("r1", type, id))
                << id << kind;
            EXPECT_EQ(RegisterValue(65538), client->getElementValue("r2", type, id));
            EXPECT_EQ(RegisterValue(-10), client->getElementValue("r4", type, id));
            EXPECT_EQ(RegisterValue("ABC"), client->getElementValue("r5", type, id));
            // As the last word of the table, r9 comes out right only if the 32-bit and string
            // fields before it consumed their full width.
            EXPECT_EQ(RegisterValue(table[9]), client->getElementValue("r9", type, id));
        }
    }
}

TEST_F(ModbusRtuPeer, AbsentSlaveTimesOutAndTheLineGoesOn) {
    auto client = busClient(std::make_shared<BusHub>());
    ASSERT_TRUE(run(client->connect()));
    // No slave 70 is served, so the request runs into the timeout. The failure arrives as an empty
    // result and a single warning, not as an exception.
    EXPECT_FALSE(run(client->fetch(0, 2, 70)));
    const auto warnings = log->texts(framework::LogLevel::Warning);
    ASSERT_EQ(1u, warnings.size());
    EXPECT_TRUE(warnings[0].starts_with("Fetch failed with reason: No answer from slave 70"))
        << warnings[0];
    // A read from a slave that exists shows that the timeout left the line usable. Slave 50's
    // input table starts at 50 * 10 = 500.
    const auto read = run(client->fetch(0, 2, 50, RegisterType::INPUT_REGISTER));
    ASSERT_TRUE(read);
    EXPECT_EQ((std::vector<std::uint16_t>{500, 501}), read->registers);
}

TEST_F(ModbusRtuPeer, WritesDuringPollingWaitForTheBus) {
    auto hub = std::make_shared<BusHub>();
    auto client = busClient(hub);
    // Subscribed before polling starts, so the first data set cannot be missed.
    auto event = client->subscribeDataEvent();
    client->startAutoFetching();
    ASSERT_TRUE(loop.runUntil([&] { return event->is_set(); }, 10.0))
        << ::testing::PrintToString(log->texts());

    // Writes issued from their own tasks while the polling task keeps the line busy.
    int written = 0;
    std::vector<std::shared_ptr<framework::Task>> writers;
    for (int i = 0; i < 12; ++i) {
        // The lambda captures nothing and takes its state as parameters, which are copied into the
        // coroutine frame. Captures would live in the temporary closure, which is gone by the time
        // the coroutine resumes.
        writers.push_back(framework::Task::create(
            loop,
            [](std::shared_ptr<OpenTarmond> c, int value, int& count) -> asio::awaitable<void> {
                std::vector<std::uint16_t> values{static_cast<std::uint16_t>(1000 + value), 77};
                auto write = c->write(8, std::move(values), 60);
                auto done = co_await std::move(write);
                if (done && done->count == 2) ++count;
            }(client, i, written)));
    }
    // Only a write confirmed with two registers is counted, so reaching 12 means that no write
    // failed. A failed one shows up here as a timeout.
    ASSERT_TRUE(loop.runUntil([&] { return written == 12; }, 20.0))
        << ::testing::PrintToString(log->texts());
    // The event may still be set from an earlier poll. Clearing it makes the next wait end on a
    // data set delivered after the writes were confirmed.
    event->clear();
    ASSERT_TRUE(loop.runUntil([&] { return event->is_set(); }, 10.0));
    client->stopAutoFetching();

    // The last writer sent 1000 + 11, so this value also requires the writes to reach the bus in
    // the order they were issued.
    EXPECT_EQ(RegisterValue(1011),
              client->getElementValue("r8", RegisterType::HOLDING_REGISTER, "60"));
    EXPECT_EQ(RegisterValue(77),
              client->getElementValue("r9", RegisterType::HOLDING_REGISTER, "60"));
    // No request failed: no frame was garbled and none timed out.
    EXPECT_TRUE(log->texts(framework::LogLevel::Warning).empty())
        << ::testing::PrintToString(log->texts());
}

}  // namespace
}  // namespace utils
