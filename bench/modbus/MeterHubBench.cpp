// Polling many MID meters, as the meter-control process does once a second: one polling cycle
// (fetch plumbing, decode, caches, state) for 1, 16 and 64 Pirrow hubs on Wendrik over an
// in-process image, one call of all eight getters, and the heap one meter (hub + client) holds.

#include "BenchTransport.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/modbus/master/ModbusTcpClient.hpp"
#include "utils/modbus/master/PayloadBuilder.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

namespace {

namespace asio = boost::asio;
using bench::ImageClient;
using energymetering::Pirrow;

constexpr int IMAGE_BASE = 0x4000;

// A Wendrik whose link is the in-process image.
class BenchWendrik : public utils::Wendrik {
  public:
    BenchWendrik(framework::Loop& loop, std::shared_ptr<Pirrow> hub, int deviceAddress,
                 std::shared_ptr<const ImageClient::Image> image)
        : Wendrik(loop, std::move(hub), "127.0.0.1", 502, deviceAddress) {
        _client = std::make_unique<ImageClient>(std::move(image), IMAGE_BASE);
        _eventLogger->setLevel(framework::LogLevel::Info);
        _dataLogger->setLevel(framework::LogLevel::Info);
    }
    void settle() { _handleClientState(); }
};

// The MID meter's four blocks with a plausible value in every field.
std::shared_ptr<const ImageClient::Image> midMeterImage() {
    auto image = std::make_shared<ImageClient::Image>(0x7030 - IMAGE_BASE, 0);
    const energymetering::HerholdtRegisterMidData map;
    double value = 230.1;
    for (const auto& field : map.fields()) {
        const auto& r = *field.modbusRegister;
        utils::PayloadBuilder builder;
        switch (*r.dataType) {
            case utils::ModbusTypes::FLOAT_32BIT:
                builder.add32bitFloat(value);
                break;
            case utils::ModbusTypes::FLOAT_64BIT:
                builder.add64bitFloat(value * 1000.0);
                break;
            case utils::ModbusTypes::U_INT_16BIT:
                builder.add16bitUint(7);
                break;
            default:
                builder.add64bitUint(7);
                break;
        }
        value += 13.37;
        const auto words = builder.toRegisters();
        std::copy(words.begin(), words.end(), image->begin() + (*r.address - IMAGE_BASE));
    }
    return image;
}

struct Meters {
    Meters(framework::Loop& loop, int count, int firstAddress = 1) {
        const auto image = midMeterImage();
        for (int i = 0; i < count; ++i) {
            hubs.push_back(std::make_shared<Pirrow>());
            clients.push_back(
                std::make_shared<BenchWendrik>(loop, hubs.back(), firstAddress + i, image));
        }
    }
    std::vector<std::shared_ptr<Pirrow>> hubs;
    std::vector<std::shared_ptr<BenchWendrik>> clients;
};

asio::awaitable<void> pollAll(const std::vector<std::shared_ptr<BenchWendrik>>& clients, bool& ok) {
    ok = true;
    for (const auto& client : clients) {
        auto pass = client->getData(client->hub()->ranges());
        ok = co_await std::move(pass) && ok;
        client->settle();
    }
}

void BM_PirrowPollingCycle(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    framework::Loop loop{framework::Loop::Mode::Virtual};
    Meters meters(loop, count);
    for (auto _ : state) {
        bool ok = false;
        auto task = framework::Task::create(loop, pollAll(meters.clients, ok));
        loop.runReady();
        if (!ok) state.SkipWithError("data pass failed");
    }
    // CPU time per meter and cycle.
    state.counters["perMeter"] = benchmark::Counter(
        count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PirrowPollingCycle)->Arg(1)->Arg(16)->Arg(64)->ArgName("meters");

void BM_PirrowEightGetters(benchmark::State& state) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    Meters meters(loop, 1);
    bool ok = false;
    auto task = framework::Task::create(loop, pollAll(meters.clients, ok));
    loop.runReady();
    if (!ok) state.SkipWithError("data pass failed");
    const Pirrow& meter = *meters.hubs[0];
    for (auto _ : state) {
        benchmark::DoNotOptimize(meter.getCurrent());
        benchmark::DoNotOptimize(meter.getVoltage());
        benchmark::DoNotOptimize(meter.getActivePower());
        benchmark::DoNotOptimize(meter.getReactivePower());
        benchmark::DoNotOptimize(meter.getActiveEnergyImport());
        benchmark::DoNotOptimize(meter.getActiveEnergyExport());
        benchmark::DoNotOptimize(meter.getReactiveEnergyImport());
        benchmark::DoNotOptimize(meter.getReactiveEnergyExport());
    }
}
BENCHMARK(BM_PirrowEightGetters);

std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Heap of 64 polling meters (hub, Wendrik with its loggers, polling task with its pending
// pause, caches filled by one pass), per meter; the hub alone and the TCP library client (which
// the image replaces here, unconnected) are measured on their own.
void BM_PirrowMeterHeap(benchmark::State& state) {
    constexpr int count = 64;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    const auto image = midMeterImage();
    std::size_t perMeter = 0;
    std::size_t hubOnly = 0;
    std::size_t tcpClient = 0;
    int round = 0;
    for (auto _ : state) {
        {
            const std::size_t before = heapInUse();
            // Fresh device addresses, so each meter's loggers are its own.
            Meters meters(loop, count, 1000 + count * round++);
            for (const auto& client : meters.clients) client->startAutoFetching();
            loop.runReady();    // connects
            loop.advance(1.0);  // first data pass
            perMeter = (heapInUse() - before) / count;
            for (const auto& client : meters.clients) client->stopAutoFetching();
            loop.runReady();
        }
        {
            const std::size_t before = heapInUse();
            std::vector<std::shared_ptr<Pirrow>> hubs;
            for (int i = 0; i < count; ++i) hubs.push_back(std::make_shared<Pirrow>());
            hubOnly = (heapInUse() - before) / count;
        }
        {
            const std::size_t before = heapInUse();
            std::vector<std::unique_ptr<utils::ModbusTcpClient>> clients;
            for (int i = 0; i < count; ++i)
                clients.push_back(std::make_unique<utils::ModbusTcpClient>(loop, "127.0.0.1", 502));
            tcpClient = (heapInUse() - before) / count;
        }
    }
    state.counters["bytesPerMeter"] = static_cast<double>(perMeter);
    state.counters["hubBytes"] = static_cast<double>(hubOnly);
    state.counters["tcpClientBytes"] = static_cast<double>(tcpClient);
}
BENCHMARK(BM_PirrowMeterHeap)->Iterations(1);

}  // namespace
