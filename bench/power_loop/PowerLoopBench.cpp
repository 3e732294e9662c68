// One pass of the power stack's control loop with every unit linked and a consumer request:
// 1 profile x 2 units and 2 profiles x 6 units (simulated units, INFO logging, data log off).
// Counter: heap allocations per pass.

#include "bench/support/AllocationCounter.hpp"

#include <fmt/format.h>
#include <benchmark/benchmark.h>

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "sim/powerunit/SimPowerUnit.hpp"
#include "tarn/data/PowerProfileSourceRequest.hpp"
#include "tarn/velkar/Velkar.hpp"
#include "tarn/velkar/VelkarData.hpp"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>


namespace {

// Stands in for the hub link: it always reports itself connected and answers each start or send
// with true without waiting on I/O, so no network time enters the figures.
class Hub : public net::DravonWebsocketClientInterface {
public:
    bool isConnected() const override { return true; }
    boost::asio::awaitable<bool> startConnection(net::DravonMessage) override { co_return true; }
    boost::asio::awaitable<bool> sendMessage(std::string, nlohmann::ordered_json) override {
        co_return true;
    }
};

// Holds the consumer's side in a plain map that Stack writes directly and getRequest copies from.
// An id without an entry makes at() throw std::out_of_range, so a request has to be entered before
// anything asks for that profile.
class FlowServer : public net::PowerFlowServerInterface {
public:
    void addActivePowerProfile(const std::string&, const net::PowerFlowAdmission&) override {}
    void removePowerProfile(const std::string&) override {}
    net::PowerFlowRequestData getRequest(const std::string& id) const override {
        return requests.at(id);
    }
    void updateState(const std::string&, double voltage, double current,
                     net::PowerStackState) override {
        // Uses both values, so the compiler cannot drop the work that produced them.
        benchmark::DoNotOptimize(voltage + current);
    }
    std::map<std::string, net::PowerFlowRequestData> requests;
};

// The member order matters: velkar holds raw pointers to hub and flow and a reference to loop, so
// it is declared last and destroyed first.
struct Stack {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    Hub hub;
    FlowServer flow;
    std::vector<std::shared_ptr<sim::SimPowerUnit>> units;
    std::unique_ptr<tarn::Velkar> velkar;

    // Runs the message handler as a task on the virtual loop and returns once it is done, or after
    // 10 seconds of loop time.
    void deliver(tarn::PowerProfileSourceRequest request) {
        auto task = framework::Task::create(
            loop, velkar->_onDravonMessage("PowerProfileSourceRequest",
                                           framework::toFieldMap(request), false));
        loop.runUntil([&] { return task->done(); }, 10.0);
    }

    // Brings the stack to a steady state before any measuring: self-check, units set READY, then
    // each profile is created with one unit and widened to all of its units.
    Stack(int profiles, int unitsPerProfile) {
        framework::getLogger(tarn::POWER_STACK_LOGGER)->setLevel(framework::LogLevel::Info);
        // Data log off.
        framework::getLogger(tarn::POWER_STACK_DATA_LOGGER)->setLevel(framework::LogLevel::Error);
        std::vector<std::shared_ptr<domain::PowerUnit>> all;
        for (int i = 0; i < profiles * unitsPerProfile; ++i) {
            auto unit = std::make_shared<sim::SimPowerUnit>(
                loop, sim::SimPowerUnitOptions{.name = "PowerUnit" + std::to_string(i + 1),
                                               .readyDelay = 1.0});
            units.push_back(unit);
            all.push_back(unit);
        }
        const std::string client = tarn::Velkar::makeClientId(42, false);
        velkar = std::make_unique<tarn::Velkar>(
            loop, tarn::Velkar::Args{.clientId = client, .hubClient = &hub, .powerUnits = all,
                                     .powerFlowServer = &flow, .startLoopTasks = true});
        loop.runUntil([&] { return velkar->selfCheckTask()->done(); }, 60.0);
        loop.runUntil([&] { return velkar->sulvanes().empty(); }, 60.0);
        for (const auto& [id, unit] : velkar->velkarUnits())
            unit->setServiceState(tarn::ServiceState::READY);
        for (int p = 0; p < profiles; ++p) {
            const std::string profileId = fmt::format("P{}", p + 1);
            std::vector<std::string> ids;
            // Unit numbers run on across profiles and must match the names given above: with 6
            // units per profile, the second profile (p = 1) starts at 1 * 6 + 0 + 1, PowerUnit7,
            // which is units[6].
            for (int u = 0; u < unitsPerProfile; ++u)
                ids.push_back(client + "-PowerUnit" + std::to_string(p * unitsPerProfile + u + 1));
            flow.requests[profileId] = {.voltageRequest = 400.0, .currentRequest = 10.0,
                                        .openLoad = false};
            units[static_cast<std::size_t>(p * unitsPerProfile)]->setLoadResistance(4.0);
            deliver({.profileId = profileId,
                     .profileAction = tarn::PowerProfileAction::CREATE,
                     .assignedUnits = {ids.front()},
                     .assignedGridPowerRange = {0.0, 200000.0},
                     .assignedVoltageRange = {0.0, 500.0},
                     .presentUnits = {ids.front()}});
            // The profile's first unit has to be synchronized before the update below brings in
            // the others.
            loop.runUntil([&] { return velkar->findProfile(profileId)->synchronizedUnits.size() == 1; },
                          60.0);
            // The update lists the full set of units, the first one included, not just the
            // additions.
            deliver({.profileId = profileId,
                     .profileAction = tarn::PowerProfileAction::UPDATE,
                     .assignedUnits = ids,
                     .assignedGridPowerRange = {0.0, 200000.0},
                     .assignedVoltageRange = {0.0, 500.0},
                     .presentUnits = ids});
            loop.runUntil(
                [&] {
                    return velkar->findProfile(profileId)->synchronizedUnits.size() == ids.size();
                },
                120.0);
            // The wait above can also end by its timeout; stopping here keeps a profile with
            // missing units from being measured as a full one.
            if (velkar->findProfile(profileId)->synchronizedUnits.size() != ids.size()) std::abort();
            // Raised from 10 A only once all units have joined: 100 A for two units, 300 A for
            // six.
            flow.requests[profileId].currentRequest = 50.0 * unitsPerProfile;
        }
        for (auto& unit : units) unit->setLoadResistance(4.0);
        // Two seconds of virtual time let the new loads and requests take effect before the first
        // pass.
        loop.advance(2.0);
    }
};

void passes(benchmark::State& state, int profiles, int unitsPerProfile) {
    Stack stack(profiles, unitsPerProfile);
    // Ten uncounted passes keep one-time allocations, such as buffers growing to their size, out
    // of the counter.
    for (int i = 0; i < 10; ++i) stack.velkar->updatePowerUnitDataPass();
    const std::uint64_t before = benchsupport::allocationCount();
    for (auto _ : state) stack.velkar->updatePowerUnitDataPass();
    // The mean over the timed passes: 30 allocations in 10 passes would report 3.
    state.counters["allocs/pass"] = benchmark::Counter(
        static_cast<double>(benchsupport::allocationCount() - before) / static_cast<double>(state.iterations()));
}

void BM_OneProfileTwoUnits(benchmark::State& state) { passes(state, 1, 2); }
void BM_TwoProfilesSixUnits(benchmark::State& state) { passes(state, 2, 6); }
BENCHMARK(BM_OneProfileTwoUnits);
BENCHMARK(BM_TwoProfilesSixUnits);

}  // namespace

BENCHMARK_MAIN();
