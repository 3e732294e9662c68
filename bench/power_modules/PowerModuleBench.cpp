// One voltage/current answer of a power module: decoding alone, and the whole road from the
// channel's listener table into the driver's record (handed over, and filtered out unchanged).

#include "hal/can/SimCanBus.hpp"
#include "power/modules/Tavrinel.hpp"

#include "framework/logging/Logger.hpp"

#include <benchmark/benchmark.h>

namespace {

hal::CANFrameData answer(double voltage, double current) {
    const auto& m = power::Tavrinel::CAN_DATABASE().messageByName("RESPONSE_VOLTAGE_CURRENT");
    return {.canId = m.frameId + 3,
            .data = m.encode({{"OUTPUT_VOLTAGE", voltage}, {"OUTPUT_CURRENT", current}}),
            .extended = true};
}

void BM_DecodeVoltageCurrent(benchmark::State& state) {
    const auto& db = power::Tavrinel::CAN_DATABASE();
    const auto frame = answer(400.35, 12.35);
    for (auto _ : state) {
        const auto values = db.messageByFrameId(frame.canId - 3).decode(frame.data);
        benchmark::DoNotOptimize(values.at("OUTPUT_VOLTAGE") + values.at("OUTPUT_CURRENT"));
    }
}
BENCHMARK(BM_DecodeVoltageCurrent);

struct Driver {
    Driver() {
        framework::getLogger("PUModule3")->setLevel(framework::LogLevel::Info);
        module.startCommunication();
        loop.runReady();
    }
    framework::Loop loop{framework::Loop::Mode::Virtual};
    hal::SimCanBus bus{loop};
    std::unique_ptr<hal::SimCanChannel> channel = bus.openChannel();
    power::Tavrinel module{loop, *channel, 3};
};

// Alternating content: every frame passes the mask and runs the decoder.
void BM_DispatchVoltageCurrent(benchmark::State& state) {
    Driver d;
    const hal::CANFrameData frames[] = {answer(400.0, 12.0), answer(402.0, 14.0)};
    std::size_t i = 0;
    for (auto _ : state) {
        d.channel->deliver(frames[i ^= 1]);
        benchmark::DoNotOptimize(d.module.getDataStruct().dcVoltage);
    }
}
BENCHMARK(BM_DispatchVoltageCurrent);

// Unchanged content: the mask comparison and the supervision restart only.
void BM_DispatchUnchanged(benchmark::State& state) {
    Driver d;
    const auto frame = answer(400.0, 12.0);
    d.channel->deliver(frame);
    for (auto _ : state) {
        d.channel->deliver(frame);
        benchmark::DoNotOptimize(d.module.getDataStruct().dcVoltage);
    }
}
BENCHMARK(BM_DispatchUnchanged);

}  // namespace

BENCHMARK_MAIN();
