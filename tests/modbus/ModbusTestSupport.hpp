#pragma once

#include <unistd.h>
// Shared pieces of the Modbus tests: a log capture, a scriptable library client on virtual time,
// a small hub, and a runner for coroutines on a virtual loop.

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"
#include "utils/modbus/master/AsyncModbusClient.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace utils::testing {

namespace asio = boost::asio;

// Records what loggers write; attach with watch(), detached on destruction.
class LogCapture : public framework::LogHandler, public std::enable_shared_from_this<LogCapture> {
  public:
    struct Entry {
        std::string logger;
        framework::LogLevel level;
        std::string text;
    };

    static std::shared_ptr<LogCapture> create() { return std::make_shared<LogCapture>(); }
    ~LogCapture() override = default;

    void watch(const std::shared_ptr<framework::Logger>& logger,
               framework::LogLevel level = framework::LogLevel::Debug) {
        logger->setLevel(level);
        logger->addHandler(shared_from_this());
        watched_.push_back(logger);
    }
    void detach() {
        for (const auto& l : watched_) l->removeHandler(shared_from_this());
        watched_.clear();
    }

    void handle(const framework::LogRecord& record) override {
        entries.push_back({std::string(record.loggerName), record.level, std::string(record.text)});
    }
    int count(std::string_view text) const {
        return static_cast<int>(std::count_if(entries.begin(), entries.end(),
                                              [&](const Entry& e) { return e.text == text; }));
    }
    bool contains(std::string_view text) const { return count(text) > 0; }
    std::vector<std::string> texts(std::optional<framework::LogLevel> level = std::nullopt) const {
        std::vector<std::string> out;
        for (const auto& e : entries) {
            if (!level || e.level == *level) out.push_back(e.text);
        }
        return out;
    }
    void clear() { entries.clear(); }

    std::vector<Entry> entries;

  private:
    std::vector<std::shared_ptr<framework::Logger>> watched_;
};

// A library client whose link and answers the test scripts. Reads answer from `image`
// (address -> word, missing words are 0) unless `onRead` is set; each request may take
// `requestSeconds` of virtual time.
class FakeModbusClient : public AsyncModbusClient {
  public:
    struct Request {
        char kind;  // 'H' holding read, 'I' input read, 'W' write
        int address;
        int count;
        int slave;
        std::vector<std::uint16_t> values;
        double startedAt;
        double endedAt = -1;
    };

    explicit FakeModbusClient(framework::Loop& loop) : loop_(loop) {}

    asio::awaitable<bool> connect() override {
        ++connectCalls;
        if (reachable) linkUp = true;
        co_return reachable;
    }
    bool connected() const override { return linkUp; }
    void close() override {
        ++closeCalls;
        linkUp = false;
    }

    asio::awaitable<ReadResult> readHoldingRegisters(int address, int count, int slave) override {
        return read('H', address, count, slave);
    }
    asio::awaitable<ReadResult> readInputRegisters(int address, int count, int slave) override {
        return read('I', address, count, slave);
    }
    asio::awaitable<WriteResult> writeRegisters(int address, std::vector<std::uint16_t> values,
                                                int slave) override {
        requests.push_back(
            {'W', address, static_cast<int>(values.size()), slave, values, loop_.monotonic()});
        const std::size_t index = requests.size() - 1;
        if (requestSeconds > 0) co_await loop_.sleep(requestSeconds);
        requests[index].endedAt = loop_.monotonic();
        if (onWrite) co_return onWrite(requests[index]);
        co_return WriteMultipleRegistersResponse{static_cast<std::uint16_t>(address),
                                                 static_cast<std::uint16_t>(values.size())};
    }

    bool reachable = true;
    bool linkUp = false;
    int connectCalls = 0;
    int closeCalls = 0;
    double requestSeconds = 0;
    std::map<int, std::uint16_t> image;
    std::function<ReadResult(const Request&)> onRead;
    std::function<WriteResult(const Request&)> onWrite;
    std::vector<Request> requests;

  private:
    asio::awaitable<ReadResult> read(char kind, int address, int count, int slave) {
        requests.push_back({kind, address, count, slave, {}, loop_.monotonic()});
        const std::size_t index = requests.size() - 1;
        if (requestSeconds > 0) co_await loop_.sleep(requestSeconds);
        requests[index].endedAt = loop_.monotonic();
        if (onRead) co_return onRead(requests[index]);
        ReadRegistersResponse response{
            kind == 'H' ? FunctionCode::READ_HOLDING_REGISTERS : FunctionCode::READ_INPUT_REGISTERS,
            {}};
        for (int a = address; a < address + count; ++a) {
            auto it = image.find(a);
            response.registers.push_back(it == image.end() ? 0 : it->second);
        }
        co_return response;
    }

    framework::Loop& loop_;
};

// A hub over one map and the ranges the test gives.
class TestHub : public Glasket {
  public:
    TestHub(std::shared_ptr<Ferrandel> map, std::vector<Pentrik> ranges, int slaveId = 0)
        : Glasket(slaveId) {
        for (auto& r : ranges) ranges_.push_back(std::make_shared<Pentrik>(std::move(r)));
        _registersData = std::move(map);
        _createIndex();
    }
    const std::vector<PentrikPtr>& ranges() const override { return ranges_; }

  private:
    std::vector<PentrikPtr> ranges_;
};

// Runs `op` as a task on a virtual loop until it ends (without moving time unless it waits);
// rethrows its error.
template <class T>
T runOnLoop(framework::Loop& loop, asio::awaitable<T> op, double limit = 60.0) {
    std::optional<T> result;
    auto task = framework::Task::create(
        loop, [](asio::awaitable<T> body, std::optional<T>& out) -> asio::awaitable<void> {
            out = co_await std::move(body);
        }(std::move(op), result));
    loop.runReady();
    if (!task->done()) loop.runUntil([&] { return task->done(); }, limit);
    if (task->exception()) std::rethrow_exception(task->exception());
    if (!result) throw std::runtime_error("operation did not finish");
    return std::move(*result);
}

// Unique across the test processes ctest runs in parallel, not only within one.
inline std::string uniqueName(const std::string& base) {
    static int counter = 0;
    return base + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

}  // namespace utils::testing
