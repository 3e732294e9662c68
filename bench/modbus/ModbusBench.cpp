// Modbus decoding and polling costs: decoding a 100-register range into records, and one
// polling cycle (fetch plumbing, decode, caches, state) over the AC meter's three ranges.

#include "BenchTransport.hpp"
#include "energymetering/data/Quimber.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "utils/modbus/client/Garvest.hpp"
#include "utils/modbus/master/AsyncModbusClient.hpp"
#include "utils/modbus/master/PayloadBuilder.hpp"

#include <benchmark/benchmark.h>

#include <boost/asio/awaitable.hpp>

namespace {

namespace asio = boost::asio;
using namespace utils;
using bench::ImageClient;

double scaled(double x) {
    return x * 0.1;
}

// 50 floats of two registers each: exactly 100 registers.
struct HundredRegisters : Ferrandel {
    HundredRegisters() {
        names_.reserve(50);  // the field list keeps views of these names
        for (int i = 0; i < 50; ++i) {
            names_.push_back("value" + std::to_string(i));
            registers_.push_back(
                declareField(names_.back(), std::make_shared<ModbusRegister>(
                                                ModbusRegister{.address = 2 * i,
                                                               .dataType = ModbusTypes::FLOAT_32BIT,
                                                               .lengthInBytes = 4,
                                                               .formatSpecifier = &scaled})));
        }
    }
    std::vector<std::string> names_;
    std::vector<RegisterPtr> registers_;
};

class BenchHub : public Glasket {
  public:
    BenchHub(std::shared_ptr<Ferrandel> map, std::vector<Pentrik> ranges) {
        for (auto& r : ranges) ranges_.push_back(std::make_shared<Pentrik>(r));
        _registersData = std::move(map);
        _createIndex();
    }
    const std::vector<PentrikPtr>& ranges() const override { return ranges_; }

  private:
    std::vector<PentrikPtr> ranges_;
};

class BenchClient : public Garvest {
  public:
    BenchClient(framework::Loop& loop, std::shared_ptr<Glasket> hub,
                std::vector<std::uint16_t> image, int base)
        : Garvest(loop, std::move(hub)) {
        _client = std::make_unique<ImageClient>(
            std::make_shared<const std::vector<std::uint16_t>>(std::move(image)), base);
        _eventLogger = framework::getLogger("ModbusBench-events");
        _dataLogger = framework::getLogger("ModbusBench-data");
        _dataLogger->setHeader("Date;Time;RngTime;");
    }
    asio::awaitable<std::optional<ReadRegistersResponse>> fetch(int a, int e, int s,
                                                                RegisterType t) override {
        return _readRegisters(a, e, s, t);
    }
    asio::awaitable<std::optional<WriteMultipleRegistersResponse>> write(
        int a, std::vector<std::uint16_t> v, int s) override {
        return _writeRegisters(a, std::move(v), s);
    }
    using Garvest::_decodeReadPentriks;
    using Garvest::_registeredAutoFetchRanges;
    std::shared_ptr<framework::Logger> data() const { return _dataLogger; }

  protected:
    std::string _getHost() const override { return "bench"; }
    std::string _getDeviceName() const override { return "BenchClient_bench"; }
};

std::vector<std::uint16_t> floatWords(int count, double first) {
    PayloadBuilder builder;
    for (int i = 0; i < count; ++i) builder.add32bitFloat(first + i * 1.25);
    return builder.toRegisters();
}

void BM_DecodeHundredRegisterRange(benchmark::State& state) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    auto hub =
        std::make_shared<BenchHub>(std::make_shared<HundredRegisters>(),
                                   std::vector<Pentrik>{{.startAddress = 0, .elements = 100}});
    auto client = std::make_shared<BenchClient>(loop, hub, std::vector<std::uint16_t>{}, 0);
    auto range = client->_registeredAutoFetchRanges[0];
    range->rawResponse = floatWords(50, 230.1);
    for (auto _ : state) {
        client->_decodeReadPentriks(client->_registeredAutoFetchRanges);
        benchmark::DoNotOptimize(range->decodedResponse);
    }
    state.SetItemsProcessed(state.iterations() * 50);
}
BENCHMARK(BM_DecodeHundredRegisterRange);

void BM_MeterPollingCycle(benchmark::State& state) {
    const bool dataLog = state.range(0) != 0;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    auto hub =
        std::make_shared<BenchHub>(std::make_shared<energymetering::Quimber>(),
                                   std::vector<Pentrik>{{.startAddress = 4119, .elements = 74},
                                                        {.startAddress = 4193, .elements = 74},
                                                        {.startAddress = 4267, .elements = 38}});
    // Floats everywhere; the unsigned fillers and the double decode them as bit patterns.
    auto client = std::make_shared<BenchClient>(loop, hub, floatWords(93, 1000.0), 4119);
    client->data()->setLevel(dataLog ? framework::LogLevel::Debug : framework::LogLevel::Info);
    const auto ranges = client->_registeredAutoFetchRanges;
    for (auto _ : state) {
        bool ok = false;
        auto task = framework::Task::create(loop,
                                            [](std::shared_ptr<BenchClient> c, Garvest::Pentriks r,
                                               bool& out) -> asio::awaitable<void> {
                                                auto pass = c->getData(std::move(r));
                                                out = co_await std::move(pass);
                                            }(client, ranges, ok));
        loop.runReady();
        if (!ok) state.SkipWithError("data pass failed");
    }
}
BENCHMARK(BM_MeterPollingCycle)->Arg(0)->Arg(1)->ArgName("dataLog");

}  // namespace

BENCHMARK_MAIN();
