// The polling client on a scripted library client and virtual time: the connection-state
// machine, register access, range decoding, caches, data log and data events.

#include "ModbusTestSupport.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "utils/modbus/client/Garvest.hpp"
#include "utils/modbus/master/ModbusErrors.hpp"

#include <gtest/gtest.h>

namespace utils {
namespace {

namespace asio = boost::asio;
using framework::LogLevel;
using framework::Loop;
using testing::FakeModbusClient;
using testing::LogCapture;
using testing::runOnLoop;
using testing::TestHub;

// A transport over the scripted client, with the internals the tests look at.
class PollClient : public Garvest {
  public:
    // Ownership of the scripted client moves to the base class; fake_ stays as a plain pointer and
    // is valid as long as _client holds the same object. Two loggers derived from the name keep
    // event text and data lines apart.
    PollClient(Loop& loop, std::shared_ptr<Glasket> hub, const std::string& name)
        : Garvest(loop, std::move(hub)), name_(name) {
        auto fake = std::make_unique<FakeModbusClient>(loop);
        fake_ = fake.get();
        _client = std::move(fake);
        _eventLogger = framework::getLogger(name + "-events");
        _dataLogger = framework::getLogger(name + "-data");
        _dataLogger->setHeader("Date;Time;RngTime;");
    }

    asio::awaitable<std::optional<ReadRegistersResponse>> fetch(
        int registerAddress, int elements, int slaveId, RegisterType registerType) override {
        // Counts the calls that reach the transport before handing them to the shared read path,
        // so a test can tell a skipped fetch from a failed one.
        ++fetchCalls;
        return _readRegisters(registerAddress, elements, slaveId, registerType);
    }
    asio::awaitable<std::optional<WriteMultipleRegistersResponse>> write(
        int registerAddress, std::vector<std::uint16_t> values, int slaveId) override {
        return _writeRegisters(registerAddress, std::move(values), slaveId);
    }

    using Garvest::_decodeReadPentriks;
    using Garvest::_fetchReadPentriks;
    using Garvest::_handleClientState;
    using Garvest::_readRegisters;
    using Garvest::_registerDecodedFormattedCache;
    using Garvest::_registerDecodedUnformattedCache;
    using Garvest::_registeredAutoFetchRanges;
    using Garvest::_registerRawCache;
    using Garvest::dataLogText;

    FakeModbusClient& fake() { return *fake_; }
    int counter() const { return _reconnectCounter; }
    double interval() const { return _loopInterval; }
    const std::shared_ptr<framework::Task>& task() const { return _clientTask; }
    std::shared_ptr<framework::Logger> events() const { return _eventLogger; }
    std::shared_ptr<framework::Logger> data() const { return _dataLogger; }
    int fetchCalls = 0;

  protected:
    std::string _getHost() const override { return "fake:1"; }
    std::string _getDeviceName() const override { return name_; }

  private:
    std::string name_;
    FakeModbusClient* fake_;
};

// Two adjacent words that together fill the range of makeTwoWordClient().
struct TwoWords : Ferrandel {
    UTILS_MODBUS_FIELD(first, .address = 0, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(second, .address = 1, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
};

// The loop runs on virtual time, so seconds pass only when a test moves the loop on, and cycle
// counts are exact. The log gathers the lines from both loggers of each client made here.
struct ModbusGarvest : ::testing::Test {
    Loop loop{Loop::Mode::Virtual};
    std::shared_ptr<LogCapture> log = LogCapture::create();

    ~ModbusGarvest() override { log->detach(); }

    std::shared_ptr<PollClient> makeClient(std::shared_ptr<Ferrandel> map,
                                           std::vector<Pentrik> ranges) {
        auto hub = std::make_shared<TestHub>(std::move(map), std::move(ranges));
        // A unique name gives each client loggers of its own, so a level set for one does not
        // carry over to the next.
        auto client = std::make_shared<PollClient>(loop, hub, testing::uniqueName("GarvestTest"));
        log->watch(client->events());
        log->watch(client->data());
        return client;
    }
    std::shared_ptr<PollClient> makeTwoWordClient() {
        return makeClient(std::make_shared<TwoWords>(), {{.startAddress = 0, .elements = 2}});
    }
    // Data lines are told from event lines by the logger name suffix set in PollClient.
    std::vector<std::string> dataLines() const {
        std::vector<std::string> out;
        for (const auto& e : log->entries) {
            if (e.logger.ends_with("-data")) out.push_back(e.text);
        }
        return out;
    }
};

// --- polling loop and connection states

TEST_F(ModbusGarvest, AnsweringDeviceIsConnectedThenReadEverySecond) {
    auto client = makeTwoWordClient();
    client->fake().image = {{0, 11}, {1, 22}};
    auto event = client->subscribeDataEvent();
    EXPECT_TRUE(client->startAutoFetching());
    EXPECT_TRUE(log->contains("Auto fetching task started."));

    loop.runReady();  // cycle 1 connects
    // The connecting cycle already counts as normal operation although nothing was read, so values
    // and event lag the state by one cycle.
    EXPECT_EQ(ConnectionState::NORMAL_OPERATION, client->clientState);
    EXPECT_TRUE(client->fake().requests.empty());
    EXPECT_FALSE(event->is_set());
    EXPECT_TRUE(client->getElementValue("first").is_null());

    loop.advance(1.0);  // cycle 2 reads
    ASSERT_EQ(1u, client->fake().requests.size());
    EXPECT_TRUE(event->is_set());
    EXPECT_EQ(RegisterValue(11), client->getElementValue("first"));
    EXPECT_EQ(RegisterValue(22), client->getElementValue("second"));
    EXPECT_EQ((std::vector<std::string>{"11;22"}), dataLines());

    loop.advance(3.0);
    // One pass at 1 s and one more for each of the next three seconds make four, all over the
    // first connection.
    EXPECT_EQ(4u, client->fake().requests.size());
    EXPECT_EQ(1, client->fake().connectCalls);
    client->stopAutoFetching();
    EXPECT_TRUE(log->contains("Auto fetching task stopped."));
    // Stopping ends the task only; link and state stay as they were.
    EXPECT_EQ(ConnectionState::NORMAL_OPERATION, client->clientState);
    EXPECT_TRUE(client->fake().connected());
}

TEST_F(ModbusGarvest, AbsentDeviceEntersConnectionErrorAfterThreeAttempts) {
    auto client = makeTwoWordClient();
    // A value set by hand shows when the reset happens: it must survive the first two failures and
    // be gone after the third.
    client->hub()->getElement("first")->value = 5;
    client->fake().reachable = false;
    client->startAutoFetching();
    loop.runReady();
    EXPECT_EQ(1, client->fake().connectCalls);
    EXPECT_EQ(ConnectionState::NOT_CONNECTED, client->clientState);
    loop.advance(1.0);
    EXPECT_EQ(2, client->fake().connectCalls);
    EXPECT_FALSE(client->hub()->getElement("first")->value.is_null());
    loop.advance(1.0);
    EXPECT_EQ(3, client->fake().connectCalls);
    // The third failure in a row, at 2 s, is the limit: the state changes, the registers are
    // emptied and the pause grows to the reconnect interval.
    EXPECT_EQ(ConnectionState::CONNECTION_ERROR, client->clientState);
    EXPECT_TRUE(client->hub()->getElement("first")->value.is_null());
    EXPECT_EQ(Garvest::LOOP_INTERVAL_RECONNECT, client->interval());
    EXPECT_EQ(1, log->count("Client error detected."));
    // The number in the line is the count before the attempt, so three attempts log 0, 1 and 2.
    for (const char* line : {"Modbus device not connected connected. Try #0",
                             "Modbus device not connected connected. Try #1",
                             "Modbus device not connected connected. Try #2"}) {
        EXPECT_TRUE(log->contains(line)) << line;
    }

    // Every later attempt follows a 5 s pause and repeats the reset.
    client->hub()->getElement("first")->value = 6;
    // Just short of the 5 s pause nothing may happen; the remaining 0.1 s brings the fourth
    // attempt.
    loop.advance(4.9);
    EXPECT_EQ(3, client->fake().connectCalls);
    EXPECT_EQ(ConnectionState::CONNECTION_ERROR, client->clientState);
    loop.advance(0.1);
    EXPECT_EQ(4, client->fake().connectCalls);
    EXPECT_EQ(ConnectionState::CONNECTION_ERROR, client->clientState);
    EXPECT_TRUE(client->hub()->getElement("first")->value.is_null());
    EXPECT_EQ(2, log->count("Client error detected."));
    // The count goes on past the limit instead of restarting, so each further failure is again
    // over it.
    EXPECT_EQ(4, client->counter());
    // No link was ever up, so there was nothing to close.
    EXPECT_EQ(0, client->fake().closeCalls);
}

TEST_F(ModbusGarvest, DeviceBackAfterAnOutageReturnsToNormalOperationWithItsData) {
    auto client = makeTwoWordClient();
    client->fake().reachable = false;
    client->fake().image = {{0, 11}, {1, 22}};
    auto event = client->subscribeDataEvent();
    client->startAutoFetching();
    loop.runReady();
    // Attempts at 0, 1 and 2 s fail, and the third brings the error.
    loop.advance(2.0);
    ASSERT_EQ(ConnectionState::CONNECTION_ERROR, client->clientState);

    // The connecting cycle leaves the error standing; the pass one second later ends it.
    client->fake().reachable = true;
    loop.advance(5.0);
    EXPECT_EQ(ConnectionState::CONNECTION_ERROR, client->clientState);
    // The pause shrinks as soon as the link is up, so the deciding pass comes after 1 s, not 5 s.
    EXPECT_EQ(Garvest::LOOP_INTERVAL_OPERATION, client->interval());
    EXPECT_FALSE(event->is_set());
    EXPECT_FALSE(log->contains("Client is in normal operation."));
    loop.advance(1.0);
    EXPECT_EQ(ConnectionState::NORMAL_OPERATION, client->clientState);
    EXPECT_EQ(0, client->counter());
    EXPECT_TRUE(event->is_set());
    EXPECT_EQ(RegisterValue(11), client->getElementValue("first"));
    EXPECT_EQ(1, log->count("Client is in normal operation."));
    EXPECT_EQ(1, log->count("Client error detected."));
    client->stopAutoFetching();
}

// Failed connection attempts and failed data passes count alike; only a good pass resets the
// count. Cycles: 'C' connects, 'c' fails to connect, 'r' reads, 'f' fails to read (no answer);
// a read while the link is down means the library reports the link up by itself. States after
// each cycle: 'N' NOT_CONNECTED, 'O' NORMAL_OPERATION, 'E' CONNECTION_ERROR.
TEST_F(ModbusGarvest, FailuresOfEitherKindCountTowardConnectionError) {
    struct Case {
        const char* name;
        std::string cycles;
        std::string states;
    };
    // Tracing cCfCrfCfCr: the count is 1 after c, still 1 after C, 2 after f, still 2 after C, 0
    // after r, then 1 and 2 at the next two f, so the limit of 3 is never met. In CfCfCf the
    // successful connections do not reset the count, and the third f ends in E.
    const std::vector<Case> cases = {
        {"absent device", "cccc", "NNEE"},
        {"device takes connections but never answers", "CfCfCf", "ONONOE"},
        {"failures of both kinds in a row", "cCfc", "NONE"},
        {"a good pass between failures resets the count", "cCfCrfCfCr", "NONOONONOO"},
        {"reconnected out of the error, data follow", "cccCr", "NNEEO"},
        {"reconnected out of the error, still no answer", "cccCfcC", "NNEEEEE"},
        {"link up by itself after two failures", "ccr", "NNO"},
        {"link up by itself after the error", "cccr", "NNEO"},
    };
    // The expected strings hold no C: a polling cycle that connects ends in normal operation or
    // leaves the error standing. A state of CONNECTED after a cycle would therefore show as a
    // mismatch.
    const auto stateLetter = [](ConnectionState s) {
        switch (s) {
            case ConnectionState::NOT_CONNECTED: return 'N';
            case ConnectionState::CONNECTED: return 'C';
            case ConnectionState::NORMAL_OPERATION: return 'O';
            case ConnectionState::CONNECTION_ERROR: return 'E';
        }
        // Reached only by a value outside the listed states; the switch has no default.
        return '?';
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = makeTwoWordClient();
        auto& fake = client->fake();
        fake.image = {{0, 11}, {1, 22}};
        // Set before the first cycle, so that null later proves a reset and not just an unread
        // register.
        client->hub()->getElement("first")->value = 5;
        std::string states;
        for (std::size_t i = 0; i < c.cycles.size(); ++i) {
            const char step = c.cycles[i];
            if (step == 'C' || step == 'c') {
                // A cycle either connects or reads, depending on the link. If the link were up
                // here, the step would exercise a read and the trace would no longer match its
                // letters.
                ASSERT_FALSE(fake.connected()) << "cycle " << i << " would read, not connect";
                fake.reachable = step == 'C';
            } else {
                // For a read that follows a connection this changes nothing; after a failed cycle
                // it raises the link without a connect call.
                fake.linkUp = true;
                // Drops the failing handler of an earlier f, so that the image answers again.
                fake.onRead = nullptr;
                if (step == 'f') {
                    fake.onRead = [](const FakeModbusClient::Request&) -> ReadResult {
                        throw TimeoutError("No answer within 3 seconds");
                    };
                }
            }
            // Starting the task makes the first cycle ready at once; each later one follows a
            // pause, whose length is asked for anew because it switches between 1 s and 5 s.
            if (i == 0) {
                client->startAutoFetching();
                loop.runReady();
            } else {
                loop.advance(client->interval());
            }
            states += stateLetter(client->clientState);
            if (client->clientState == ConnectionState::CONNECTION_ERROR) {
                EXPECT_TRUE(client->getElementValue("first").is_null()) << "cycle " << i;
                EXPECT_EQ("", client->dataLogText()) << "cycle " << i;
            }
            if (step == 'r') {
                EXPECT_EQ(0, client->counter());
                EXPECT_EQ(RegisterValue(11), client->getElementValue("first"));
            }
        }
        EXPECT_EQ(c.states, states);
        // 5 s only while the error stands with the link down; a connection or a good pass
        // brings back the 1 s pause.
        const bool waiting =
            client->clientState == ConnectionState::CONNECTION_ERROR && !fake.connected();
        EXPECT_EQ(waiting ? Garvest::LOOP_INTERVAL_RECONNECT : Garvest::LOOP_INTERVAL_OPERATION,
                  client->interval());
        client->stopAutoFetching();
    }
}

TEST_F(ModbusGarvest, OutageStateHoldsBetweenCyclesOfAFrozenDevice) {
    auto client = makeTwoWordClient();
    client->fake().image = {{0, 11}, {1, 22}};
    client->startAutoFetching();
    loop.runReady();
    loop.advance(1.0);
    ASSERT_EQ(RegisterValue(11), client->getElementValue("first"));

    // Every read now takes 3 s and fails, while connections still succeed.
    client->fake().requestSeconds = 3.0;
    client->fake().onRead = [](const FakeModbusClient::Request&) -> ReadResult {
        throw TimeoutError("No answer within 3 seconds");
    };
    // Each failing pass drops the link and a reconnection follows. The last good pass left the
    // count at 0, so three failing passes are needed to reach the error; 60 s is only an upper
    // bound.
    ASSERT_TRUE(loop.runUntil(
        [&] { return client->clientState == ConnectionState::CONNECTION_ERROR; }, 60.0));
    EXPECT_TRUE(client->getElementValue("first").is_null());
    EXPECT_TRUE(log->contains("Fetch failed with reason: No answer within 3 seconds."));
    EXPECT_TRUE(log->contains("Data processing failed."));
    EXPECT_TRUE(log->contains("Modbus device successfully disconnected on: fake:1."));
    // Further reconnections and failing passes never show another state.
    for (int step = 0; step < 80; ++step) {
        loop.advance(0.25);
        ASSERT_EQ(ConnectionState::CONNECTION_ERROR, client->clientState) << step * 0.25 << " s";
        ASSERT_TRUE(client->getElementValue("first").is_null());
    }
    // Shows that the client went on reconnecting, so the steady state is not that of a loop
    // standing still.
    EXPECT_GE(client->fake().connectCalls, 5);

    client->fake().requestSeconds = 0;
    client->fake().onRead = nullptr;
    ASSERT_TRUE(loop.runUntil(
        [&] { return client->clientState == ConnectionState::NORMAL_OPERATION; }, 60.0));
    EXPECT_EQ(RegisterValue(11), client->getElementValue("first"));
    client->stopAutoFetching();
}

TEST_F(ModbusGarvest, StartTwiceAndStopWithoutTaskChangeNothing) {
    auto client = makeTwoWordClient();
    // Without a task, stopping still reports success and logs nothing.
    EXPECT_TRUE(client->stopAutoFetching());
    EXPECT_TRUE(log->entries.empty());
    client->startAutoFetching();
    // A second owner of the task: it can still be examined after stopAutoFetching() has let go of
    // it.
    const auto task = client->task();
    EXPECT_TRUE(client->startAutoFetching());
    // A second start reports success but keeps the running task; two tasks would poll over the
    // same link.
    EXPECT_EQ(task, client->task());
    EXPECT_EQ(1, log->count("Auto fetching task started."));
    client->stopAutoFetching();
    // The loop gets a turn so that the cancelled task can finish before it is examined.
    loop.runReady();
    EXPECT_TRUE(task->done());
    EXPECT_TRUE(task->cancelled());
}

TEST_F(ModbusGarvest, TaskEndedByAnErrorStaysUntilStopped) {
    auto client = makeTwoWordClient();
    // Neither a timeout nor an answer from the device, so the read path does not swallow it and it
    // ends the polling task.
    client->fake().onRead = [](const FakeModbusClient::Request&) -> ReadResult {
        throw std::logic_error("broken");
    };
    client->startAutoFetching();
    loop.runReady();
    loop.advance(1.0);
    const auto task = client->task();
    ASSERT_TRUE(task->done());
    EXPECT_TRUE(task->exception());
    // The error ended the task without passing through the failure count, so the last state
    // stands.
    EXPECT_EQ(ConnectionState::NORMAL_OPERATION, client->clientState);
    // A start while a finished task is still held returns true and starts nothing;
    // stopAutoFetching() must drop the old task first.
    EXPECT_TRUE(client->startAutoFetching());
    EXPECT_EQ(task, client->task());
    client->stopAutoFetching();
    client->startAutoFetching();
    EXPECT_NE(task, client->task());
    client->stopAutoFetching();
}

// --- connection and register access

TEST_F(ModbusGarvest, ConnectAndDisconnectReportTheLink) {
    auto client = makeTwoWordClient();
    client->fake().reachable = false;
    EXPECT_FALSE(runOnLoop(loop, client->connect()));
    EXPECT_EQ(ConnectionState::NOT_CONNECTED, client->clientState);
    EXPECT_TRUE(log->contains("Modbus device not connected connected. Try #0"));

    // Set by hand to show that disconnect() without a link returns true but neither closes, logs
    // nor touches the state.
    client->clientState = ConnectionState::CONNECTION_ERROR;
    log->clear();
    EXPECT_TRUE(client->disconnect());
    EXPECT_EQ(0, client->fake().closeCalls);
    EXPECT_TRUE(log->entries.empty());
    EXPECT_EQ(ConnectionState::CONNECTION_ERROR, client->clientState);

    client->fake().reachable = true;
    EXPECT_TRUE(runOnLoop(loop, client->connect()));
    // Called directly, connect() replaces even the error state. In the polling loop the error
    // stands until a good pass.
    EXPECT_EQ(ConnectionState::CONNECTED, client->clientState);
    EXPECT_TRUE(log->contains("Modbus device successfully connected on: fake:1."));
    EXPECT_TRUE(client->disconnect());
    EXPECT_EQ(ConnectionState::NOT_CONNECTED, client->clientState);
}

// A slave that misses a range keeps its last words and is asked nothing more in that pass; the
// other slaves are still read.
TEST_F(ModbusGarvest, FetchingRangesJudgesEachSlaveOnItsOwn) {
    auto client = makeTwoWordClient();
    // Raises the link directly, so the fetch can be tried without connect() or a running task.
    client->fake().linkUp = true;
    // Without ranges there is nothing that can be missing, so the result counts as complete.
    const auto none = runOnLoop(loop, client->_fetchReadPentriks({}));
    EXPECT_TRUE(none.complete());
    EXPECT_TRUE(client->fake().requests.empty());

    // Three ranges belong to slave 0, the default, and one to slave 3, placed before the last of
    // them.
    auto a = std::make_shared<Pentrik>(Pentrik{.startAddress = 0, .elements = 1});
    auto b = std::make_shared<Pentrik>(Pentrik{.startAddress = 10, .elements = 1});
    auto c = std::make_shared<Pentrik>(Pentrik{.startAddress = 20, .elements = 1, .slaveId = 3});
    auto d = std::make_shared<Pentrik>(Pentrik{.startAddress = 30, .elements = 1});
    // Words of an earlier pass, unlike anything the device returns here, so that kept and fresh
    // data can be told apart.
    a->rawResponse = {{98}};
    d->rawResponse = {{97}};
    client->_registerRawCache.insert_or_assign("0_HoldingRegister", std::vector<std::uint16_t>{7});
    client->fake().onRead = [&](const FakeModbusClient::Request& r) -> ReadResult {
        // Only the second range fails, with an exception answer; the others return their address
        // plus one.
        if (r.address == 10) return ExceptionResponse{3, 2};
        return ReadRegistersResponse{3, {static_cast<std::uint16_t>(r.address + 1)}};
    };
    const auto answers = runOnLoop(loop, client->_fetchReadPentriks({a, b, c, d}));
    EXPECT_FALSE(answers.complete());
    // One slave answered in full, which is enough for usable(); complete() would need both.
    EXPECT_TRUE(answers.usable());
    EXPECT_FALSE(answers.answered(0));
    EXPECT_TRUE(answers.answered(3));
    std::vector<int> asked;
    for (const auto& r : client->fake().requests) asked.push_back(r.address);
    // Address 30 is not asked: its slave already failed at 10, while slave 3 is still read at 20.
    EXPECT_EQ((std::vector<int>{0, 10, 20}), asked);
    // The device did answer 1 for this range, yet 98 stays: a slave's new words are stored only
    // when its ranges have all answered. The raw cache keeps its 7 for the same reason.
    EXPECT_EQ((std::vector<std::uint16_t>{98}), a->rawResponse);
    EXPECT_FALSE(b->rawResponse);
    EXPECT_EQ((std::vector<std::uint16_t>{21}), c->rawResponse);
    EXPECT_EQ((std::vector<std::uint16_t>{97}), d->rawResponse);
    EXPECT_EQ((std::vector<std::uint16_t>{7}), client->_registerRawCache.at("0_HoldingRegister"));
    EXPECT_EQ((std::vector<std::uint16_t>{21}), client->_registerRawCache.at("3_HoldingRegister"));
    // 131 is function code 3 with the exception bit added: 3 + 128.
    EXPECT_TRUE(log->contains(
        "Fetch failed with reason: Modbus Error: Exception Response(131, 3, IllegalAddress)."));

    // Two ranges of one identifier: the later one's words stay in the raw cache.
    client->fake().onRead = nullptr;
    client->fake().image = {{0, 1}, {10, 2}};
    EXPECT_TRUE(runOnLoop(loop, client->_fetchReadPentriks({a, b})).complete());
    // Both ranges map to the same key, so the word 2 from address 10 replaces the word 1 from
    // address 0.
    EXPECT_EQ((std::vector<std::uint16_t>{2}), client->_registerRawCache.at("0_HoldingRegister"));
}

TEST_F(ModbusGarvest, RegisterAccessSwallowsRequestFailuresOnly) {
    auto client = makeTwoWordClient();
    client->fake().linkUp = true;
    // An unknown register type gives an empty result, with neither a request nor a log line.
    EXPECT_FALSE(runOnLoop(loop, client->_readRegisters(0, 1, 0, static_cast<RegisterType>(7))));
    EXPECT_TRUE(client->fake().requests.empty());
    EXPECT_TRUE(log->entries.empty());

    runOnLoop(loop, client->_readRegisters(0, 1, 0, RegisterType::INPUT_REGISTER));
    EXPECT_EQ('I', client->fake().requests.back().kind);

    client->fake().onWrite = [](const FakeModbusClient::Request&) -> WriteResult {
        return ExceptionResponse{16, 4};
    };
    EXPECT_FALSE(runOnLoop(loop, client->write(5, {1, 2}, 0)));
    EXPECT_TRUE(log->contains(
        "Write failed with reason: Modbus Error: Exception Response(144, 16, SlaveFailure)."));
    client->fake().onWrite = [](const FakeModbusClient::Request&) -> WriteResult {
        throw TimeoutError("No answer within 3 seconds");
    };
    EXPECT_FALSE(runOnLoop(loop, client->write(5, {1, 2}, 0)));
    EXPECT_TRUE(log->contains("Write failed with reason: No answer within 3 seconds."));

    // An error of another kind reaches the caller of every level, without a line of theirs.
    log->clear();
    client->fake().onRead = [](const FakeModbusClient::Request&) -> ReadResult {
        throw std::logic_error("bug");
    };
    auto range = std::make_shared<Pentrik>(Pentrik{.startAddress = 0, .elements = 1});
    // The same error must come through three levels: the single read, the range fetch and the
    // element fetch. If one of them turned it into an empty result, a programming error would look
    // like an absent device.
    EXPECT_THROW(runOnLoop(loop, client->_readRegisters(0, 1, 0)), std::logic_error);
    EXPECT_THROW(runOnLoop(loop, client->_fetchReadPentriks({range})), std::logic_error);
    EXPECT_THROW(runOnLoop(loop, client->fetchElement(client->hub()->getElement("first"))),
                 std::logic_error);
    EXPECT_TRUE(log->entries.empty());
}

TEST_F(ModbusGarvest, FetchElementReadsHalfItsByteLength) {
    struct Map : Ferrandel {
        UTILS_MODBUS_FIELD(wide, .address = 40, .dataType = ModbusTypes::U_INT_32BIT,
                           .lengthInBytes = 4);
        UTILS_MODBUS_FIELD(narrow, .address = 50, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
        // Three bytes do not fill whole words; halving drops the remainder and one word is read.
        UTILS_MODBUS_FIELD(odd, .address = 60, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 3);
    };
    auto map = std::make_shared<Map>();
    auto client = makeClient(map, {});
    // With the link down the answer is a null pointer and no request goes out.
    EXPECT_EQ(nullptr, runOnLoop(loop, client->fetchElement(map->wide)));
    EXPECT_TRUE(client->fake().requests.empty());

    client->fake().linkUp = true;
    client->fake().image = {{40, 1}, {41, 2}, {50, 7}, {60, 9}};
    EXPECT_EQ(map->wide,
              runOnLoop(loop, client->fetchElement(map->wide, RegisterType::INPUT_REGISTER, 9)));
    EXPECT_EQ(2, client->fake().requests.back().count);
    EXPECT_EQ('I', client->fake().requests.back().kind);
    EXPECT_EQ(9, client->fake().requests.back().slave);
    // High word first: 1 * 65536 + 2 = 65538.
    EXPECT_EQ(RegisterValue(65538), map->wide->value);
    runOnLoop(loop, client->fetchElement(map->narrow));
    EXPECT_EQ(1, client->fake().requests.back().count);
    EXPECT_EQ(0, client->fake().requests.back().slave);
    runOnLoop(loop, client->fetchElement(map->odd));
    EXPECT_EQ(1, client->fake().requests.back().count);
    EXPECT_EQ(RegisterValue(9), map->odd->value);
    // A cache entry for the new identifier is appended.
    EXPECT_TRUE(client->_registerDecodedFormattedCache.contains("9_InputRegister"));
    // The outer key joins slave id and register type; below it the values are held by register
    // address.
    EXPECT_EQ(RegisterValue(65538),
              client->_registerDecodedFormattedCache.at("9_InputRegister").at(40));

    client->fake().onRead = [](const FakeModbusClient::Request&) -> ReadResult {
        return ExceptionResponse{3, 2};
    };
    // A refused read returns null and leaves the value of the read before.
    EXPECT_EQ(nullptr, runOnLoop(loop, client->fetchElement(map->narrow)));
    EXPECT_EQ(RegisterValue(7), map->narrow->value);
}

// --- decoding, caches and data access

TEST_F(ModbusGarvest, DecodeTakesWordsInListOrderInsideTheWindowOnly) {
    // The window covers addresses 100 to 103. The fields at 98 and 104 lie outside it on either
    // side and must take no words.
    struct Map : Ferrandel {
        UTILS_MODBUS_FIELD(before, .address = 98, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
        UTILS_MODBUS_FIELD(wide, .address = 100, .dataType = ModbusTypes::U_INT_32BIT,
                           .lengthInBytes = 4);
        UTILS_MODBUS_FIELD(third, .address = 102, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
        UTILS_MODBUS_FIELD(fourth, .address = 103, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
        UTILS_MODBUS_FIELD(after, .address = 104, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
    };
    auto map = std::make_shared<Map>();
    auto client = makeClient(map, {{.startAddress = 100, .elements = 4}});
    auto range = client->_registeredAutoFetchRanges[0];
    // wide takes the first two words, 1 and 2, which give 65538; third and fourth take 3 and 4.
    range->rawResponse = {{1, 2, 3, 4}};
    client->_decodeReadPentriks({range});
    EXPECT_TRUE(map->before->value.is_null());
    EXPECT_TRUE(map->after->value.is_null());
    EXPECT_EQ(RegisterValue(65538), map->wide->value);
    EXPECT_EQ(RegisterValue(3), map->third->value);
    EXPECT_EQ(RegisterValue(4), map->fourth->value);
    EXPECT_EQ((Pentrik::DecodedValues{{100, 65538}, {102, 3}, {103, 4}}), range->decodedResponse);

    // Listed out of address order, the values follow the list, not the addresses.
    struct Swapped : Ferrandel {
        UTILS_MODBUS_FIELD(late, .address = 102, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
        UTILS_MODBUS_FIELD(early, .address = 100, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
    };
    auto swapped = std::make_shared<Swapped>();
    auto other = makeClient(swapped, {{.startAddress = 100, .elements = 4}});
    other->_registeredAutoFetchRanges[0]->rawResponse = {{1, 2, 3, 4}};
    // The field listed first takes the first word although its address is 102, so a map has to
    // list its fields in address order for each to get its own words.
    other->_decodeReadPentriks(other->_registeredAutoFetchRanges);
    EXPECT_EQ(RegisterValue(1), swapped->late->value);
    EXPECT_EQ(RegisterValue(2), swapped->early->value);
}

TEST_F(ModbusGarvest, ByteStringsAndTexts) {
    struct Map : Ferrandel {
        UTILS_MODBUS_FIELD(oddBytes, .address = 0, .dataType = ModbusTypes::BYTES,
                           .lengthInBytes = 5);
    };
    struct Even : Ferrandel {
        UTILS_MODBUS_FIELD(evenBytes, .address = 0, .dataType = ModbusTypes::BYTES,
                           .lengthInBytes = 4);
    };
    struct Text : Ferrandel {
        UTILS_MODBUS_FIELD(text, .address = 0, .dataType = ModbusTypes::STRING, .lengthInBytes = 6);
    };
    auto odd = std::make_shared<Map>();
    auto c1 = makeClient(odd, {{.startAddress = 0, .elements = 3}});
    // Five bytes need three words. The sixth byte is cut off, and the formatted value also loses
    // its trailing zeros, leaving 0x41 0x42; the unformatted cache keeps all five bytes.
    c1->_registeredAutoFetchRanges[0]->rawResponse = {{0x4142, 0x0000, 0x0000}};
    c1->_decodeReadPentriks(c1->_registeredAutoFetchRanges);
    EXPECT_EQ(RegisterValue::binary({0x41, 0x42}), odd->oddBytes->value);
    EXPECT_EQ(RegisterValue::binary({0x41, 0x42, 0, 0, 0}),
              c1->_registerDecodedUnformattedCache.at("0_HoldingRegister").at(0));

    auto even = std::make_shared<Even>();
    auto c2 = makeClient(even, {{.startAddress = 0, .elements = 2}});
    c2->_registeredAutoFetchRanges[0]->rawResponse = {{0x4142, 0x0000}};
    c2->_decodeReadPentriks(c2->_registeredAutoFetchRanges);
    // With an even length the trailing zeros stay, even in the formatted value.
    EXPECT_EQ(RegisterValue::binary({0x41, 0x42, 0, 0}), even->evenBytes->value);

    auto text = std::make_shared<Text>();
    auto c3 = makeClient(text, {{.startAddress = 0, .elements = 3}});
    // The bytes are 41 42 00 43 00 00: the zero inside the text stays, the trailing ones go. The
    // expected string needs its explicit length of 4, because the literal would otherwise end at
    // the inner zero.
    c3->_registeredAutoFetchRanges[0]->rawResponse = {{0x4142, 0x0043, 0x0000}};
    c3->_decodeReadPentriks(c3->_registeredAutoFetchRanges);
    EXPECT_EQ(RegisterValue(std::string("AB\0C", 4)), text->text->value);
}

TEST_F(ModbusGarvest, DataPassWithoutLinkFetchesNothing) {
    auto client = makeTwoWordClient();
    // The link is checked before fetching: the pass fails without a single call to fetch() and
    // leaves the state alone.
    EXPECT_FALSE(runOnLoop(loop, client->getData(client->_registeredAutoFetchRanges)));
    EXPECT_EQ(0, client->fetchCalls);
    EXPECT_TRUE(log->contains("Data processing failed."));
    EXPECT_EQ(ConnectionState::NOT_CONNECTED, client->clientState);

    client->fake().linkUp = true;
    // Together with the raised link this stands for a successful connect(); the good pass then
    // moves the state on.
    client->clientState = ConnectionState::CONNECTED;
    EXPECT_TRUE(runOnLoop(loop, client->getData(client->_registeredAutoFetchRanges)));
    EXPECT_EQ(ConnectionState::NORMAL_OPERATION, client->clientState);
    EXPECT_TRUE(log->contains("Data processing was successfully."));
}

TEST_F(ModbusGarvest, DataLogLineOnlyWhenTheDataLoggerWritesDebug) {
    auto client = makeTwoWordClient();
    client->fake().linkUp = true;
    // The data line is written at debug level, so Info silences it; the pass and its event message
    // are unaffected.
    client->data()->setLevel(LogLevel::Info);
    EXPECT_TRUE(runOnLoop(loop, client->getData(client->_registeredAutoFetchRanges)));
    EXPECT_TRUE(dataLines().empty());
    EXPECT_TRUE(log->contains("Data processing was successfully."));
}

TEST_F(ModbusGarvest, DataLogTextListsEveryCachedValueInOrder) {
    struct Map : Ferrandel {
        UTILS_MODBUS_FIELD(voltage, .address = 0, .dataType = ModbusTypes::FLOAT_32BIT,
                           .lengthInBytes = 4);
        UTILS_MODBUS_FIELD(current, .address = 2, .dataType = ModbusTypes::FLOAT_32BIT,
                           .lengthInBytes = 4);
        UTILS_MODBUS_FIELD(frequency, .address = 10, .dataType = ModbusTypes::FLOAT_64BIT,
                           .lengthInBytes = 8);
        UTILS_MODBUS_FIELD(count, .address = 20, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
    };
    auto map = std::make_shared<Map>();
    // The first two ranges share one identifier and one cache entry.
    auto client = makeClient(
        map, {{.startAddress = 0, .elements = 4},
              {.startAddress = 10, .elements = 4},
              {.startAddress = 20, .elements = 1, .registerType = RegisterType::INPUT_REGISTER}});
    // Three ranges but two keys: 0_HoldingRegister and 0_InputRegister.
    EXPECT_EQ(2u, client->_registerDecodedFormattedCache.size());
    client->fake().linkUp = true;
    // 230.1f, 5.0f, 49.98 as a double, 7
    client->fake().image = {{0, 0x4366},  {1, 0x199a},  {2, 0x40a0},  {3, 0}, {10, 0x4048},
                            {11, 0xfd70}, {12, 0xa3d7}, {13, 0x0a3d}, {20, 7}};
    EXPECT_TRUE(runOnLoop(loop, client->getData(client->_registeredAutoFetchRanges)));
    // A 32-bit float is widened to double before it is printed, so 230.1f shows the digits of its
    // nearest binary value, while the 64-bit 49.98 prints as written. The whole number 5 keeps its
    // .0.
    EXPECT_EQ((std::vector<std::string>{"230.10000610351562;5.0;49.98;7"}), dataLines());
    EXPECT_TRUE(
        log->contains("Decoding success: Pentrik(startAddress=20, elements=1, slaveId=0, "
                      "registerType=<RegisterType.INPUT_REGISTER: "
                      "'InputRegister'>, rawResponse=[7], decodedResponse={20: 7})"));
}

TEST_F(ModbusGarvest, ElementLookups) {
    auto client = makeTwoWordClient();
    EXPECT_EQ(client->hub()->getElement("first"), client->getElement("first"));
    // An unknown name gives a null pointer from getElement() but an exception from
    // getElementValue(), so a null value there means a known register without a reading.
    EXPECT_EQ(nullptr, client->getElement("third"));
    EXPECT_THROW(client->getElementValue("third"), std::out_of_range);
    EXPECT_TRUE(client->getElementValue("first").is_null());
}

TEST_F(ModbusGarvest, ResetLeavesNoStaleReadingAnywhere) {
    // The two fields are read through different register types, so that two cache entries have to
    // be emptied.
    struct Map : Ferrandel {
        UTILS_MODBUS_FIELD(a, .address = 0, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
        UTILS_MODBUS_FIELD(b, .address = 10, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2, .formatSpecifier = nullptr);
    };
    auto map = std::make_shared<Map>();
    auto client = makeClient(
        map, {{.startAddress = 0, .elements = 1},
              {.startAddress = 10, .elements = 1, .registerType = RegisterType::INPUT_REGISTER}});
    client->fake().linkUp = true;
    client->fake().image = {{0, 1}, {10, 2}};
    EXPECT_TRUE(runOnLoop(loop, client->getData(client->_registeredAutoFetchRanges)));
    EXPECT_EQ("1;2", client->dataLogText());

    // A reading lives in the elements, the decoded caches, the raw cache and the ranges; a reset
    // that missed one would let an old value reappear.
    EXPECT_TRUE(client->resetRegisters());
    EXPECT_TRUE(log->contains("Data reset was successfully."));
    EXPECT_TRUE(client->getElementValue("a").is_null());
    EXPECT_TRUE(client->getElementValue("b").is_null());
    EXPECT_EQ("", client->dataLogText());
    EXPECT_TRUE(client->_registerRawCache.empty());
    for (const auto& range : client->_registeredAutoFetchRanges) {
        EXPECT_FALSE(range->rawResponse);
        EXPECT_FALSE(range->decodedResponse);
    }

    // A later pass that decodes only the first range shows only its fresh value.
    EXPECT_TRUE(runOnLoop(loop, client->getData({client->_registeredAutoFetchRanges[0]})));
    EXPECT_EQ("1", client->dataLogText());
    // Both identifiers keep their cache entry; the second holds no values and adds nothing to the
    // line.
    EXPECT_EQ(2u, client->_registerDecodedFormattedCache.size());
}

TEST_F(ModbusGarvest, EverySubscriberIsWokenByEachSuccessfulPass) {
    auto client = makeTwoWordClient();
    auto one = client->subscribeDataEvent();
    auto two = client->subscribeDataEvent();
    // Each subscription has its own event, so a subscriber that clears its own does not take the
    // signal from another.
    EXPECT_NE(one, two);
    client->startAutoFetching();
    loop.runReady();
    loop.advance(1.0);
    EXPECT_TRUE(one->is_set());
    EXPECT_TRUE(two->is_set());
    // An event stays set until it is cleared; without this the later check could not tell a new
    // pass from the old one.
    one->clear();
    client->fake().onRead = [](const FakeModbusClient::Request&) -> ReadResult {
        return ExceptionResponse{3, 4};
    };
    loop.advance(1.0);  // a failing pass sets none
    EXPECT_FALSE(one->is_set());
    client->stopAutoFetching();
}

// A meter's text register (its serial number) that turns out not to be UTF-8 beside its
// voltage: the polling goes on, the text reads empty, the cause is logged once.
TEST_F(ModbusGarvest, RegisterThatDoesNotDecodeIsEmptiedAndThePollingGoesOn) {
    struct Meter : Ferrandel {
        UTILS_MODBUS_FIELD(serialNumber, .address = 0, .dataType = ModbusTypes::STRING,
                           .lengthInBytes = 8);
        UTILS_MODBUS_FIELD(voltage, .address = 4, .dataType = ModbusTypes::FLOAT_32BIT,
                           .lengthInBytes = 4);
    };
    auto meter = std::make_shared<Meter>();
    auto client = makeClient(meter, {{.startAddress = 0, .elements = 6}});
    // "MTR-0042", 230.1f
    const std::map<int, std::uint16_t> good = {{0, 0x4d54}, {1, 0x522d}, {2, 0x3030},
                                               {3, 0x3432}, {4, 0x4366}, {5, 0x199a}};
    auto bad = good;
    // The word 0x522d, "R-", becomes 0x52ff: its low byte is the fourth byte of the text, hence
    // byte 3 in the warning.
    bad[1] = 0x52ff;  // 0xff is never UTF-8
    client->fake().image = good;
    auto event = client->subscribeDataEvent();
    client->startAutoFetching();
    loop.runReady();
    loop.advance(1.0);
    EXPECT_EQ(RegisterValue("MTR-0042"), meter->serialNumber->value);

    client->fake().image = bad;
    event->clear();
    // Three passes fail to decode the same register, yet they must log a single warning.
    loop.advance(3.0);
    // The pass as a whole still counts as good: the event is set, the state is normal and the task
    // lives on, with only the one value empty.
    ASSERT_FALSE(client->task()->done());
    EXPECT_TRUE(event->is_set());
    EXPECT_EQ(ConnectionState::NORMAL_OPERATION, client->clientState);
    EXPECT_TRUE(meter->serialNumber->value.is_null());
    EXPECT_NEAR(230.1, meter->voltage->value.get<double>(), 1e-4);
    const auto& cached = client->_registerDecodedFormattedCache.at("0_HoldingRegister");
    EXPECT_TRUE(cached.at(0).is_null());
    EXPECT_TRUE(client->_registerDecodedUnformattedCache.at("0_HoldingRegister").at(0).is_null());
    // An emptied value keeps its place in the data line as None, so the columns do not shift.
    EXPECT_EQ("None;230.10000610351562", client->dataLogText());
    const std::string warning =
        "Decoding of register 0 (0_HoldingRegister) failed, its value is emptied: register text "
        "is not valid UTF-8 at byte 3";
    EXPECT_EQ(1, log->count(warning)) << ::testing::PrintToString(log->texts());

    // The device mends its text: it reads again, and a later fault is logged anew.
    client->fake().image = good;
    // One good decode ends the fault; the two bad passes that follow add one warning, for a total
    // of two.
    loop.advance(1.0);
    EXPECT_EQ(RegisterValue("MTR-0042"), meter->serialNumber->value);
    client->fake().image = bad;
    loop.advance(2.0);
    EXPECT_EQ(2, log->count(warning));
    EXPECT_FALSE(client->task()->done());
    client->stopAutoFetching();
}

// A map whose last field runs past its range: the fields before it keep their values.
TEST_F(ModbusGarvest, FieldPastTheRangeEndReadsEmpty) {
    struct Map : Ferrandel {
        UTILS_MODBUS_FIELD(a, .address = 0, .dataType = ModbusTypes::U_INT_16BIT,
                           .lengthInBytes = 2);
        // Needs the words at 1 and 2, but the range ends at 1.
        UTILS_MODBUS_FIELD(b, .address = 1, .dataType = ModbusTypes::U_INT_32BIT,
                           .lengthInBytes = 4);
    };
    auto map = std::make_shared<Map>();
    auto client = makeClient(map, {{.startAddress = 0, .elements = 2}});
    client->fake().linkUp = true;
    client->clientState = ConnectionState::CONNECTED;
    client->fake().image = {{0, 5}, {1, 6}};
    // A field that cannot be filled empties only itself; the pass still succeeds and the state
    // moves to normal operation.
    EXPECT_TRUE(runOnLoop(loop, client->getData(client->_registeredAutoFetchRanges)));
    EXPECT_EQ(RegisterValue(5), map->a->value);
    EXPECT_TRUE(map->b->value.is_null());
    EXPECT_EQ("5;None", client->dataLogText());
    EXPECT_EQ(ConnectionState::NORMAL_OPERATION, client->clientState);
}

}  // namespace
}  // namespace utils
