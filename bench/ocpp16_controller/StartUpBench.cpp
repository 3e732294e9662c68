// The OCPP controller's start-up on a real loop: from ambrelReady (with the internet connection
// report that opens the link) to the BootNotification arriving at a real central system
// (ocpp-rpc in strict mode on 127.0.0.1, tests/peers/ocpp/central_system.js). Each iteration
// builds a fresh controller, so the figure includes the link's set-up, the TCP connection, the
// WebSocket handshake and the boot request's serialisation. Milliseconds, manual time: the
// peer stamps the call with the wall clock as it reads it. The counter connected_ms is the
// part up to the connection at the peer; the boot request then waits for the request queue's
// next pass (OCPPRequestHandler::OPEN_REQUEST_INTERVAL).

#include "net_ocppws/NodePeer.hpp"
#include "tests/ocpp16_controller/FakeCpc.hpp"

#include "domain/DeviceStateMessages.hpp"
#include "domain/PlugValues.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

using namespace ocpp;

void BM_AmbrelReadyToBootNotification(benchmark::State& state) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("ocpp-startup-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "data");
    {
        framework::Paths::ScopedRoot root(dir);
        framework::Loop loop{framework::Loop::Mode::Real};
        framework::TaskManager tasks{loop, "bench"};
        framework::Router router{loop};
        framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop());
        framework::Environment env;
        env.reactor = &loop;
        env.taskManager = &tasks;
        env.router = &router;
        env.authMaster = "OCPP";
        framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
        net::testing::NodePeer cs("ocpp/central_system.js", {{"port", 0}});
        config.setValue("OCPP/ConnectionParameters/CsAddress",
                        "ws://127.0.0.1:" + std::to_string(cs.port()) + "/ocpp");
        config.setValue("OCPP/ConnectionParameters/ChargeBoxIdentity", "CP 1");
        config.setValue("OCPP/ConfigurationParameters/WebSocketPingInterval", 0);
        config.setValue("Dispenser/Plugs/Plug1/Type", "DC");
        ocpp::testing::FakeCpc cpc;
        auto pv = std::make_shared<domain::PlugValues>();
        pv->connectorId = 1;
        pv->genericControllerState = domain::PlugValues::S_READY;
        cpc.plugs.insert_or_assign("Plug1", pv);

        std::size_t boots = 0;
        double connectedMs = 0.0;
        for (auto _ : state) {
            auto controller = std::make_unique<OcppController>(env, router, config);
            ocpp::installCentralSystemRequests(*controller);
            // The peer stamps each call with the wall clock when it reads it.
            const double startMs =
                std::chrono::duration<double, std::milli>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
            controller->ambrelReady(cpc, cpc.plugs);
            router.send(domain::InternetConnectionStatusMsg{});
            double arrivedMs = 0.0;
            const bool arrived = loop.runUntil(
                [&] {
                    std::size_t n = 0;
                    for (const auto& e : cs.events("call")) {
                        if (e["method"] != "BootNotification") continue;
                        if (++n > boots) arrivedMs = e["receivedAt"].get<double>();
                    }
                    return n > boots;
                },
                10.0);
            if (!arrived) {
                state.SkipWithError("no BootNotification at the central system");
                break;
            }
            const auto clients = cs.events("client");
            connectedMs += clients.at(boots)["at"].get<double>() - startMs;
            ++boots;
            state.SetIterationTime((arrivedMs - startMs) / 1000.0);
            controller.reset();
            loop.runUntil([] { return false; }, 0.02);  // the old connection closes
        }
        // The WebSocket connection alone; the rest is the wait for the request queue's pass.
        if (boots > 0) state.counters["connected_ms"] = connectedMs / static_cast<double>(boots);
        mail->cancel();
        loop.runReady();
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AmbrelReadyToBootNotification)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

}  // namespace

BENCHMARK_MAIN();
