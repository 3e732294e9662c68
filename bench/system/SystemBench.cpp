// The whole dev charger on the dev seed: the real launcher with its processes toward the test
// central system (ocpp-rpc, strict mode, on 127.0.0.1).
// - Boot: from the launcher's start to the BootNotification's receipt at the central system,
//   stamped with the peer's wall clock (manual time, milliseconds). The root is seeded by one
//   start before the first iteration, so each iteration is the boot of a configured charger.
// - Memory: the resident set (VmRSS) of the launcher and every charger process added up, at
//   rest (booted, both plugs ready) and during a session (transaction running, meter values
//   sent); the peers are not counted. Counters rest_MB and session_MB.

#include "net_ocppws/NodePeer.hpp"
#include "system/DevCharger.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;
using system_tests::DevCharger;
using system_tests::waitFor;

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string centralSystemUrl(net::testing::NodePeer& cs) {
    return "ws://127.0.0.1:" + std::to_string(cs.port()) + "/ocpp";
}

std::vector<nlohmann::json> calls(net::testing::NodePeer& cs, const std::string& method) {
    std::vector<nlohmann::json> out;
    for (const auto& e : cs.events("call"))
        if (e["method"] == method) out.push_back(e);
    return out;
}

bool waitForCall(net::testing::NodePeer& cs, const std::string& method, std::size_t n,
                 std::chrono::milliseconds limit = 60s) {
    return waitFor([&] { return calls(cs, method).size() >= n; }, limit);
}

// The resident set of the charger's processes in MB (1,000,000 bytes).
double residentMB(const DevCharger& charger) {
    double kB = 0.0;
    for (pid_t pid : charger.processes()) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("VmRSS:", 0) == 0) kB += std::stod(line.substr(6));
    }
    return kB * 1024.0 / 1e6;
}

void stop(benchmark::State& state, DevCharger& charger) {
    if (charger.interrupt() != 0) state.SkipWithError("the charger did not stop cleanly");
}

void BM_LauncherStartToBootNotification(benchmark::State& state) {
    net::testing::NodePeer cs("ocpp/central_system.js", {{"port", 0}});
    DevCharger charger("bench-boot");
    charger.start({"--central-system", centralSystemUrl(cs)});
    if (!waitForCall(cs, "BootNotification", 1)) {
        state.SkipWithError("no BootNotification at the seeding start");
        return;
    }
    stop(state, charger);
    std::size_t boots = 1;
    for (auto _ : state) {
        const double startMs = wallMs();
        charger.start({"--central-system", centralSystemUrl(cs)});
        if (!waitForCall(cs, "BootNotification", ++boots)) {
            state.SkipWithError("no BootNotification");
            return;
        }
        const double receivedMs = calls(cs, "BootNotification").back().value("receivedAt", 0.0);
        state.SetIterationTime((receivedMs - startMs) / 1000.0);
        stop(state, charger);
    }
}
BENCHMARK(BM_LauncherStartToBootNotification)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ResidentSetAtRestAndInASession(benchmark::State& state) {
    net::testing::NodePeer cs("ocpp/central_system.js", {{"port", 0}});
    double restMB = 0.0;
    double sessionMB = 0.0;
    for (auto _ : state) {
        DevCharger charger("bench-rss");
        const double startedMs = wallMs();
        charger.start({"--central-system", centralSystemUrl(cs)});
        const std::size_t boots = calls(cs, "BootNotification").size();
        if (!waitForCall(cs, "BootNotification", boots + 1) || !charger.waitForStatus("Plug0: S_READY")) {
            state.SkipWithError("the charger did not come up");
            return;
        }
        // The boot is handled once the connector statuses follow; a card before that is refused.
        const auto booted = [&] {
            for (const auto& status : calls(cs, "StatusNotification"))
                if (status["params"]["connectorId"] == 0 && status.value("t", 0.0) > startedMs) return true;
            return false;
        };
        if (!waitFor(booted, 30s)) {
            state.SkipWithError("the boot was not handled");
            return;
        }
        restMB = residentMB(charger);
        const std::size_t starts = calls(cs, "StartTransaction").size();
        const std::size_t meterValues = calls(cs, "MeterValues").size();
        if (charger.ctl({"ev", "plug-in", "Plug0"}).exitCode != 0 || !charger.waitForStatus("session") ||
            charger.ctl({"card", "0", "04A1B2C3"}).exitCode != 0 || !waitForCall(cs, "StartTransaction", starts + 1) ||
            !waitForCall(cs, "MeterValues", meterValues + 1)) {
            state.SkipWithError("no transaction");
            return;
        }
        sessionMB = residentMB(charger);
        stop(state, charger);
    }
    state.counters["rest_MB"] = restMB;
    state.counters["session_MB"] = sessionMB;
}
BENCHMARK(BM_ResidentSetAtRestAndInASession)->UseRealTime()->Unit(benchmark::kSecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
