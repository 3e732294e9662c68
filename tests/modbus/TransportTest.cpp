// The RTU and TCP transports: line settings, names, data-log headers, the RTU bus lock, and the
// TCP client's plain pass-through.

#include "ModbusTestSupport.hpp"
#include "energymetering/data/Quimber.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/async/AsyncMutex.hpp"
#include "framework/logging/Logging.hpp"
#include "utils/modbus/client/Tarmond.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/modbus/master/ModbusSerialClient.hpp"
#include "utils/modbus/master/ModbusTcpClient.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace utils {
namespace {

namespace asio = boost::asio;
using framework::Loop;
using testing::FakeModbusClient;
using testing::runOnLoop;
using testing::TestHub;

// A register map without fields, for tests that need a hub but no registers.
struct Empty : Ferrandel {};

// Each call builds a new hub with a map of its own, so two clients of one test share no register
// object. The ranges are taken by value and moved on into the hub.
std::shared_ptr<TestHub> hubWith(std::vector<Pentrik> ranges) {
    return std::make_shared<TestHub>(std::make_shared<Empty>(), std::move(ranges));
}

// Opens the protected parts of the RTU client to the tests: the using lines make inherited members
// public, and the inherited constructors keep the default options in play.
class OpenTarmond : public Tarmond {
  public:
    using Tarmond::_getDeviceName;
    using Tarmond::_getHost;
    using Tarmond::Tarmond;
    // Works only until useFake() is called. After that _client no longer holds a
    // ModbusSerialClient, and the cast to a reference throws std::bad_cast.
    const ModbusSerialClient& line() const {
        return dynamic_cast<const ModbusSerialClient&>(*_client);
    }
    // Swaps the serial client for a scripted one and returns a reference to it. The raw pointer is
    // taken before the move because fake is empty afterwards. _client owns the object, so the
    // reference lasts as long as _client is not replaced. Call it before the first request, since
    // the assignment destroys the previous client.
    FakeModbusClient& useFake() {
        auto fake = std::make_unique<FakeModbusClient>(loop());
        auto* raw = fake.get();
        _client = std::move(fake);
        return *raw;
    }
    const framework::Logger& events() const { return *_eventLogger; }
    const framework::Logger& data() const { return *_dataLogger; }
    Endian byteOrder() const { return _byteOrder; }
    Endian wordOrder() const { return _wordOrder; }
};

class OpenWendrik : public Wendrik {
  public:
    using Wendrik::_getDeviceName;
    using Wendrik::_getHost;
    using Wendrik::Wendrik;
    // As with the RTU variant, the cast throws std::bad_cast once useFake() has put the scripted
    // client in place.
    const ModbusTcpClient& link() const { return dynamic_cast<const ModbusTcpClient&>(*_client); }
    FakeModbusClient& useFake() {
        auto fake = std::make_unique<FakeModbusClient>(loop());
        auto* raw = fake.get();
        _client = std::move(fake);
        return *raw;
    }
    const framework::Logger& events() const { return *_eventLogger; }
    const framework::Logger& data() const { return *_dataLogger; }
    using Wendrik::dataLogText;
    using Wendrik::getData;
    // The range objects the client itself holds. The tests hand these to getData(), so reading and
    // checking go through the same list.
    const Pentriks& ranges() const { return _registeredAutoFetchRanges; }
};

// Logging into a temporary folder, to read back the data-log headers the transports set.
struct LogFolder {
    // The unique name gives each LogFolder a directory of its own, so header() cannot pick up a
    // file left by another test.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / testing::uniqueName("modbus-logs-");
    // Declare a LogFolder before the clients of a test. Locals are destroyed in reverse order, so
    // the clients are gone before the destructor shuts logging down.
    LogFolder() { framework::initLogging({.dir = dir}); }
    ~LogFolder() {
        // Logging is shut down before the folder is removed, so that nothing writes into it during
        // the removal.
        framework::shutdownLogging();
        std::filesystem::remove_all(dir);
    }
    // First line of the data log of `logger`, after one line was written to it.
    std::string header(const framework::Logger& logger) const {
        // The accessors return const references, while setting the level and writing need a
        // mutable logger. The client only points to its logger, so the cast also works for a
        // client declared const.
        auto& writable = const_cast<framework::Logger&>(logger);
        // The level is lowered first, because a debug line below the logger's level would be
        // dropped and there would be no file to read.
        writable.setLevel(framework::LogLevel::Debug);
        writable.debug("1");
        // The flush has to come before the directory is searched; a line that is still buffered
        // would leave the file missing or empty.
        framework::flushLogs();
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().extension() != ".csv") continue;
            if (entry.path().stem().string() != safe(logger.name())) continue;
            std::ifstream in(entry.path());
            std::string line;
            std::getline(in, line);
            return line;
        }
        // Without a match the result lists the files that do exist, so the failing comparison
        // prints what was logged instead.
        std::string seen;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            seen += entry.path().filename().string() + " ";
        return "<no data log among: " + seen + ">";
    }
    static std::string safe(const std::string& name) {
        std::string out;
        for (char c : name) {
            const bool plain =
                std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
            out += plain ? c : '_';
        }
        return out;
    }
};

struct ModbusTransport : ::testing::Test {
    // Virtual time moves only as the loop is driven, so durations such as 0.5 seconds come out
    // exact and can be compared without a tolerance.
    Loop loop{Loop::Mode::Virtual};
};

TEST_F(ModbusTransport, RtuClientDefaultsToTheCabinetLine) {
    auto client = std::make_shared<OpenTarmond>(loop, hubWith({}));
    EXPECT_EQ("/dev/ttymxc1", client->line().port());
    EXPECT_EQ(19200, client->line().baudrate());
    EXPECT_EQ(8, client->line().bytesize());
    EXPECT_EQ("N", client->line().parity());
    EXPECT_EQ(1, client->line().stopbits());
    EXPECT_EQ(Endian::Big, client->byteOrder());
    EXPECT_EQ(Endian::Big, client->wordOrder());
    // The host is the part of the device path after the last slash, and both logger names are
    // built on the device name that contains it.
    EXPECT_EQ("ttymxc1", client->_getHost());
    EXPECT_EQ("Tarmond_ttymxc1", client->_getDeviceName());
    EXPECT_EQ("Tarmond_ttymxc1-events", client->events().name());
    EXPECT_EQ("Tarmond_ttymxc1-data", client->data().name());
    // Constructing the client must not open the line: both the client state and the serial client
    // still report no connection.
    EXPECT_EQ(ConnectionState::NOT_CONNECTED, client->clientState);
    EXPECT_FALSE(client->line().connected());
}

TEST_F(ModbusTransport, RtuDeviceNameIsTheLastPathComponent) {
    EXPECT_EQ("Tarmond_ttyS0",
              OpenTarmond(loop, hubWith({}), {.device = "ttyS0"})._getDeviceName());
    // A path that ends in a slash has an empty last component, so only the prefix remains. A name
    // without a slash, as in the case above, is used whole.
    EXPECT_EQ("Tarmond_", OpenTarmond(loop, hubWith({}), {.device = "/dev/"})._getDeviceName());
    EXPECT_EQ("Tarmond_ttyUSB3",
              OpenTarmond(loop, hubWith({}), {.device = "/dev/serial/ttyUSB3"})._getDeviceName());
}

TEST_F(ModbusTransport, RtuHeaderNamesOneColumnPerRangeIdentifier) {
    LogFolder logs;
    // Without ranges only the fixed part is left, and it ends in a semicolon. The temporary client
    // lives until the end of the full expression, so the logger reference stays valid while
    // header() uses it.
    EXPECT_EQ("Date;Time;RngTime;",
              logs.header(OpenTarmond(loop, hubWith({}), {.device = "/dev/hdrA"}).data()));
    // Three ranges but two identifiers: the second and third are both slave 60 with holding
    // registers and share one column. The columns follow the first appearance of each identifier.
    // A device name different from the one above gives this client its own logger and file.
    const OpenTarmond two(loop,
                          hubWith({{.startAddress = 0,
                                    .elements = 2,
                                    .slaveId = 60,
                                    .registerType = RegisterType::INPUT_REGISTER},
                                   {.startAddress = 0, .elements = 2, .slaveId = 60},
                                   {.startAddress = 50, .elements = 2, .slaveId = 60}}),
                          {.device = "/dev/hdrB"});
    EXPECT_EQ("Date;Time;RngTime;60_InputRegister;60_HoldingRegister", logs.header(two.data()));
}

TEST_F(ModbusTransport, TcpClientNamesAndHeader) {
    LogFolder logs;
    auto client = std::make_shared<OpenWendrik>(loop, hubWith({}), "192.0.2.20", 502, 1);
    // Address, port and the last constructor argument are joined by colons, and the device name
    // and both logger names contain the result.
    EXPECT_EQ("192.0.2.20:502:1", client->_getHost());
    EXPECT_EQ("Wendrik_192.0.2.20:502:1", client->_getDeviceName());
    EXPECT_EQ("Wendrik_192.0.2.20:502:1-events", client->events().name());
    EXPECT_EQ("Wendrik_192.0.2.20:502:1-data", client->data().name());
    EXPECT_EQ("192.0.2.20", client->link().host());
    EXPECT_EQ(502, client->link().port());
    EXPECT_FALSE(client->link().connected());
    EXPECT_EQ(ConnectionState::NOT_CONNECTED, client->clientState);
    EXPECT_EQ("Date;Time;RngTime;", logs.header(client->data()));
}

// Splits at each semicolon and keeps empty parts: "Date;Time;RngTime;" gives four parts, the last
// one empty, and an empty text gives one empty part. The counts compared below depend on this.
std::vector<std::string> splitColumns(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(';', start);
        // For the last part end is npos; end - start is then still larger than what is left, and
        // substr() stops at the end of the text.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

// The AC meter's 92 fields over its three ranges: one header column per value of a data line,
// named after its register, in line order.
TEST_F(ModbusTransport, TcpHeaderNamesEveryValueOfTheDataLine) {
    LogFolder logs;
    auto map = std::make_shared<energymetering::Quimber>();
    // The ranges join without overlap: 4119 + 74 = 4193 and 4193 + 74 = 4267. No address lies in
    // two of them, so the loop below meets each field at most once.
    auto hub = std::make_shared<TestHub>(map,
                                         std::vector<Pentrik>{
                                             {.startAddress = 4119, .elements = 74, .slaveId = 1},
                                             {.startAddress = 4193, .elements = 74, .slaveId = 1},
                                             {.startAddress = 4267, .elements = 38, .slaveId = 1},
                                         },
                                         1);
    auto client = std::make_shared<OpenWendrik>(loop, hub, "192.0.2.23", 502, 1);
    auto& fake = client->useFake();
    fake.linkUp = true;
    // The read fills the registers that dataLogText() and the comparison below use, so it has to
    // succeed first.
    ASSERT_TRUE(runOnLoop(loop, client->getData(client->ranges())));

    const auto columns = splitColumns(logs.header(client->data()));
    const auto values = splitColumns(client->dataLogText());
    ASSERT_EQ(92u, values.size());
    // Three fixed columns plus 92 values make 95. This has to be an ASSERT: the code below takes
    // begin() + 3 and indexes values with i - 3, which is only in bounds when the sizes differ by
    // exactly three.
    ASSERT_EQ(3 + values.size(), columns.size());
    EXPECT_EQ((std::vector<std::string>{"Date", "Time", "RngTime"}),
              std::vector<std::string>(columns.begin(), columns.begin() + 3));
    // Line order: the hub's registers by range; each value is its named register's value.
    std::size_t i = 3;
    // Walks ranges outside and fields inside, which is the order expected of the line. Column i
    // belongs to value i - 3.
    for (const auto& range : client->ranges()) {
        for (const auto& field : map->fields()) {
            if (!range->contains(*field.modbusRegister->address)) continue;
            ASSERT_LT(i, columns.size());
            EXPECT_EQ("1_HoldingRegister_" + std::string(field.name), columns[i]);
            EXPECT_EQ(framework::valueText(field.modbusRegister->value), values[i - 3]) << field.name;
            ++i;
        }
    }
    // Catches the opposite mismatch, columns left over that no field accounts for.
    EXPECT_EQ(columns.size(), i);
}

// Ranges sharing one identifier give one column per register; a register that two identifiers
// read is named under each, as the data lines carry it.
TEST_F(ModbusTransport, TcpHeaderColumnsPerRangeIdentifier) {
    struct Two : Ferrandel {
        UTILS_MODBUS_FIELD(voltage, .address = 0, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
        UTILS_MODBUS_FIELD(current, .address = 10, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
    };
    LogFolder logs;
    // The third range repeats the first. All three share the identifier 0_HoldingRegister, so
    // voltage is named once and not twice.
    const OpenWendrik shared(
        loop,
        std::make_shared<TestHub>(std::make_shared<Two>(),
                                  std::vector<Pentrik>{{.startAddress = 0, .elements = 1},
                                                       {.startAddress = 10, .elements = 1},
                                                       {.startAddress = 0, .elements = 1}}),
        "192.0.2.22", 502, 1);
    EXPECT_EQ("Date;Time;RngTime;0_HoldingRegister_voltage;0_HoldingRegister_current",
              logs.header(shared.data()));
    // The first range covers addresses 0 to 10 and so both fields; the second reads address 0
    // again as an input register. That makes voltage appear under two identifiers, three columns
    // in all.
    auto mixed = std::make_shared<OpenWendrik>(
        loop,
        std::make_shared<TestHub>(
            std::make_shared<Two>(),
            std::vector<Pentrik>{
                {.startAddress = 0, .elements = 11},
                {.startAddress = 0, .elements = 1, .registerType = RegisterType::INPUT_REGISTER}}),
        "192.0.2.21", 502, 1);
    EXPECT_EQ(
        "Date;Time;RngTime;0_HoldingRegister_voltage;0_HoldingRegister_current;"
        "0_InputRegister_voltage",
        logs.header(mixed->data()));
    mixed->useFake().linkUp = true;
    ASSERT_TRUE(runOnLoop(loop, mixed->getData(mixed->ranges())));
    // Three values for the three register columns, so header and data line stay aligned even
    // though voltage is read twice.
    EXPECT_EQ(3u, splitColumns(mixed->dataLogText()).size());
}

TEST_F(ModbusTransport, TcpDeviceAddressIsNeverTheSlaveId) {
    // All three share address and port and differ at most in the last number. Equal numbers give
    // equal names, different numbers different ones.
    auto a = std::make_shared<OpenWendrik>(loop, hubWith({}), "192.0.2.30", 502, 1);
    auto b = std::make_shared<OpenWendrik>(loop, hubWith({}), "192.0.2.30", 502, 2);
    auto c = std::make_shared<OpenWendrik>(loop, hubWith({}), "192.0.2.30", 502, 1);
    EXPECT_NE(a->_getDeviceName(), b->_getDeviceName());
    EXPECT_EQ(a->_getDeviceName(), c->_getDeviceName());
    auto& fa = a->useFake();
    auto& fb = b->useFake();
    runOnLoop(loop, a->fetch(100, 2, 7));
    runOnLoop(loop, b->fetch(100, 2, 7));
    ASSERT_EQ(1u, fa.requests.size());
    ASSERT_EQ(1u, fb.requests.size());
    // Both clients ask with slave 7, the number given to fetch(). The 1 and 2 from the
    // constructors must not show up in the requests.
    EXPECT_EQ('H', fa.requests[0].kind);
    EXPECT_EQ(fa.requests[0].slave, fb.requests[0].slave);
    EXPECT_EQ(7, fb.requests[0].slave);

    // Results of the register access come back unchanged, the empty one included.
    fa.onRead = [](const FakeModbusClient::Request&) -> ReadResult {
        return ExceptionResponse{3, 2};
    };
    // The scripted exception response reaches the caller as an empty result and not as a C++
    // exception.
    EXPECT_FALSE(runOnLoop(loop, a->fetch(100, 2, 7)));
    const auto written = runOnLoop(loop, a->write(10, {1, 2, 3}, 7));
    // Has to be an ASSERT, since the next line dereferences the result. The count is the number of
    // values written, here three.
    ASSERT_TRUE(written);
    EXPECT_EQ(3, written->count);
}

// Runs an operation as its own task and records when it ended.
template <class T>
std::shared_ptr<framework::Task> spawn(Loop& loop, asio::awaitable<T> op, double& endedAt) {
    // The values go in as arguments of the lambda and not as captures. A coroutine keeps its
    // parameters in its own frame, while the captures of this temporary lambda would be gone after
    // the full expression. Loop and endedAt are held by reference, so both must outlive the task.
    return framework::Task::create(
        loop, [](asio::awaitable<T> body, Loop& l, double& at) -> asio::awaitable<void> {
            co_await std::move(body);
            // Reached only when the operation ends normally. If it throws, the time keeps the
            // value the caller gave it.
            at = l.monotonic();
        }(std::move(op), loop, endedAt));
}

TEST_F(ModbusTransport, RtuRequestsTakeTheBusOneAtATime) {
    auto client = std::make_shared<OpenTarmond>(loop, hubWith({}));
    auto& line = client->useFake();
    line.linkUp = true;
    line.requestSeconds = 0.5;
    // -1 stands for "not ended"; no operation can end at a negative time here.
    double readEnd = -1, writeEnd = -1, secondReadEnd = -1;
    auto read = spawn(loop, client->fetch(0, 10, 40), readEnd);
    // Lets the first read start and take the bus before the others exist, which fixes the order of
    // the three requests.
    loop.runReady();
    auto write = spawn(loop, client->write(0, {1, 2}, 60), writeEnd);
    auto secondRead =
        spawn(loop, client->fetch(0, 10, 50, RegisterType::INPUT_REGISTER), secondReadEnd);
    // Three exchanges of 0.5 seconds need 1.5 seconds, so 2.0 is enough for all of them.
    loop.advance(2.0);
    ASSERT_EQ(3u, line.requests.size());
    EXPECT_EQ('H', line.requests[0].kind);
    EXPECT_EQ('W', line.requests[1].kind);
    EXPECT_EQ('I', line.requests[2].kind);
    // Each exchange starts only when the previous one has ended, in the order they asked.
    EXPECT_DOUBLE_EQ(line.requests[0].endedAt, line.requests[1].startedAt);
    EXPECT_DOUBLE_EQ(line.requests[1].endedAt, line.requests[2].startedAt);
    // All three were asked for at time 0. One after the other they end at 0.5, 1.0 and 1.5;
    // without the bus lock they would overlap and all end at 0.5.
    EXPECT_DOUBLE_EQ(0.5, readEnd);
    EXPECT_DOUBLE_EQ(1.0, writeEnd);
    EXPECT_DOUBLE_EQ(1.5, secondReadEnd);
}

TEST_F(ModbusTransport, RtuWriteOnAClosedLineReturnsAtOnce) {
    auto client = std::make_shared<OpenTarmond>(loop, hubWith({}));
    auto& line = client->useFake();
    line.linkUp = true;
    line.requestSeconds = 5.0;
    double readEnd = -1, writeEnd = -1;
    auto read = spawn(loop, client->fetch(0, 1, 40), readEnd);
    // The read must be under way, holding the bus for its five seconds, before the line is closed.
    loop.runReady();
    line.linkUp = false;
    auto write = spawn(loop, client->write(0, {1}, 40), writeEnd);
    loop.runReady();
    EXPECT_TRUE(write->done());
    // The write ends at time 0 although the read still holds the bus, so the closed line is
    // noticed before waiting for the lock. A check made only after the lock would give 5.0.
    EXPECT_DOUBLE_EQ(0.0, writeEnd);
    // The single request is the read; the write never reached the line.
    EXPECT_EQ(1u, line.requests.size());
    loop.advance(5.0);
    EXPECT_TRUE(read->done());
}

TEST_F(ModbusTransport, RtuLockIsReleasedWhenAReadRaises) {
    auto client = std::make_shared<OpenTarmond>(loop, hubWith({}));
    auto& line = client->useFake();
    line.linkUp = true;
    line.onRead = [](const FakeModbusClient::Request&) -> ReadResult {
        throw std::logic_error("bug");
    };
    // The exception passes through to the caller, after the read had already taken the bus.
    EXPECT_THROW(runOnLoop(loop, client->fetch(0, 1, 40)), std::logic_error);
    // Takes the script away, so the fake answers by itself again.
    line.onRead = nullptr;
    // A lock left behind by the failed read would block both of these calls.
    EXPECT_TRUE(runOnLoop(loop, client->fetch(0, 1, 40)));
    EXPECT_TRUE(runOnLoop(loop, client->write(0, {1}, 40)));
}

}  // namespace
}  // namespace utils
