#pragma once
// A system test's dev charger toward a central system of its own (ocpp-rpc in strict mode,
// tests/peers/ocpp): the calls it received, and the road from the boot to a card at Plug0.
// Every wait is on something the central system or the charger reports, with a real-time limit.

#include "system/DevCharger.hpp"
#include "system/DevSeed.hpp"

#include "net_ocppws/NodePeer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace system_tests {

// "Plug0: S_CURRENT_DEMAND (...), 123.4 Wh, 45678.9 W" -> (Wh, W) of the plug's line in
// charger-ctl's status; none without that line.
inline std::optional<std::pair<double, double>> plugFigures(const std::string& status, const std::string& plug) {
    std::istringstream lines(status);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(plug + ": ", 0) != 0) continue;
        const auto wh = line.rfind(" Wh, ");
        const auto comma = wh == std::string::npos ? wh : line.rfind(", ", wh - 1);
        if (comma == std::string::npos || !line.ends_with(" W")) return std::nullopt;
        try {
            return std::make_pair(std::stod(line.substr(comma + 2, wh - comma - 2)),
                                  std::stod(line.substr(wh + 5, line.size() - wh - 7)));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// The parameters of every call `method` the central system `cs` received, in order.
inline std::vector<nlohmann::json> callsAt(net::testing::NodePeer& cs, const std::string& method) {
    std::vector<nlohmann::json> out;
    for (const auto& e : cs.events("call"))
        if (e["method"] == method) out.push_back(e["params"]);
    return out;
}
inline bool waitForCallsAt(net::testing::NodePeer& cs, const std::string& method, std::size_t n,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return waitFor([&] { return callsAt(cs, method).size() >= n; }, limit);
}

// Every register value (Wh) of a transaction's MeterValues at the central system `cs`, in order.
inline std::vector<double> registerReadingsAt(net::testing::NodePeer& cs, int transactionId) {
    std::vector<double> out;
    for (const auto& m : callsAt(cs, "MeterValues")) {
        if (m.value("transactionId", 0) != transactionId) continue;
        for (const auto& value : m["meterValue"])
            for (const auto& sampled : value["sampledValue"])
                if (sampled.value("measurand", "Energy.Active.Import.Register") ==
                    "Energy.Active.Import.Register")
                    out.push_back(std::stod(sampled["value"].get<std::string>()));
    }
    return out;
}

// The statuses the central system `cs` received for `connector`, in order.
inline std::vector<std::string> statusesAt(net::testing::NodePeer& cs, int connector) {
    std::vector<std::string> out;
    for (const auto& status : callsAt(cs, "StatusNotification"))
        if (status["connectorId"] == connector) out.push_back(status["status"]);
    return out;
}

// A session's statuses at `connector` while the vehicle is plugged in (from its first
// Preparing on, the plug-out not yet made): Charging among them, never Available, ending with
// Finishing once the transaction has stopped.
inline void expectPluggedSessionStatuses(net::testing::NodePeer& cs, int connector) {
    const auto all = statusesAt(cs, connector);
    const auto preparing = std::find(all.begin(), all.end(), "Preparing");
    ASSERT_NE(preparing, all.end()) << ::testing::PrintToString(all);
    EXPECT_NE(std::find(preparing, all.end(), "Charging"), all.end()) << ::testing::PrintToString(all);
    EXPECT_EQ(std::find(preparing, all.end(), "Available"), all.end()) << ::testing::PrintToString(all);
    EXPECT_EQ(all.back(), "Finishing") << ::testing::PrintToString(all);
}

// This machine's wall clock in milliseconds since the epoch, as the central system stamps its
// events ("t").
inline double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The central system's time (wall clock, ms) of the first call `method` it received; 0 when none.
inline double timeOfCall(net::testing::NodePeer& cs, const std::string& method) {
    for (const auto& e : cs.events("call"))
        if (e["method"] == method) return e.value("t", 0.0);
    return 0.0;
}

// The close code of the first connection `cs` saw end (1006: ended without a close frame);
// none while no connection has ended.
inline std::optional<int> firstCloseCode(net::testing::NodePeer& cs) {
    const auto ended = cs.events("disconnect");
    if (ended.empty()) return std::nullopt;
    return ended.front().value("code", 0);
}

// The central system `cs` calls `method` on the charger; the answer, or null when none came.
inline nlohmann::json centralSystemCallsAt(
    net::testing::NodePeer& cs, const std::string& method, const nlohmann::json& params,
    std::chrono::milliseconds limit = std::chrono::seconds(35)) {
    const auto before = cs.count("callResult");
    cs.command({{"cmd", "call"}, {"method", method}, {"params", params}});
    if (!waitFor([&] { return cs.count("callResult") > before; }, limit)) return nullptr;
    return cs.events("callResult").back()["result"];
}

// The charger's boot handled at `cs` (the connector statuses follow it; a card before that is
// refused) and Plug0 at rest; `output` describes a failure.
inline void expectBootHandled(net::testing::NodePeer& cs, DevCharger& charger,
                              const std::function<std::string()>& output) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(waitForCallsAt(cs, "BootNotification", 1, 60s)) << output();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& status : callsAt(cs, "StatusNotification"))
            if (status["connectorId"] == 0) return true;
        return false;
    }, 30s)) << output();
    ASSERT_TRUE(charger.waitForStatus("Plug0: S_READY")) << charger.ctl({"status"}).output << output();
}

class CentralSystemTest : public ::testing::Test {
  protected:
    // `options` go to the central system beside its port (0: a free one).
    CentralSystemTest(const std::string& charger, nlohmann::json options = nlohmann::json::object())
        : cs_("ocpp/central_system.js", withFreePort(std::move(options))), charger_(charger) {}

    // The charger toward this test's central system (stored at every start).
    void start() { charger_.start({"--central-system", "ws://127.0.0.1:" + std::to_string(cs_.port()) + "/ocpp"}); }

    std::vector<nlohmann::json> calls(const std::string& method) { return callsAt(cs_, method); }
    std::vector<std::string> statuses(int connector) { return statusesAt(cs_, connector); }
    bool waitForCalls(const std::string& method, std::size_t n,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return waitForCallsAt(cs_, method, n, limit);
    }
    std::string output() { return cs_.process().output() + "\n--- charger ---\n" + charger_.console(); }

    // The central system calls `method` on the charger; the answer, or null when none came.
    nlohmann::json centralSystemCalls(const std::string& method, const nlohmann::json& params,
                                      std::chrono::milliseconds limit = std::chrono::seconds(35)) {
        return centralSystemCallsAt(cs_, method, params, limit);
    }

    // Boot handled, a vehicle plugged in at Plug0 and a card presented there.
    void plugInAndPresentCard() {
        ASSERT_NO_FATAL_FAILURE(expectBootHandled(cs_, charger_, [this] { return output(); }));
        const auto plugIn = charger_.ctl({"ev", "plug-in", "Plug0"});
        ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output;
        ASSERT_TRUE(charger_.waitForStatus("session")) << charger_.ctl({"status"}).output;
        const auto card = charger_.ctl({"card", "0", "04A1B2C3"});
        ASSERT_EQ(card.exitCode, 0) << card.output;
    }

    // The charger started toward this central system on the dev seed with `settings` over it.
    void startSeeded(const nlohmann::ordered_json& settings) {
        auto seed = devSeed();
        for (const auto& [key, value] : settings.items()) seed[key] = value;
        std::ofstream(charger_.seedFile()) << seed.dump(4);
        charger_.start({"--seed", charger_.seedFile().string(), "--central-system",
                        "ws://127.0.0.1:" + std::to_string(cs_.port()) + "/ocpp"});
    }

    // A card session at Plug0 that runs transaction `transactionId`, then the vehicle gone.
    void chargeThenPlugOut(int transactionId) {
        ASSERT_NO_FATAL_FAILURE(plugInAndPresentCard());
        ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
        ASSERT_TRUE(charger_.waitForStatus("transaction " + std::to_string(transactionId)))
            << charger_.ctl({"status"}).output;
        const auto plugOut = charger_.ctl({"ev", "plug-out", "Plug0"});
        ASSERT_EQ(plugOut.exitCode, 0) << plugOut.output;
    }

    net::testing::NodePeer cs_;
    DevCharger charger_;

  private:
    static nlohmann::json withFreePort(nlohmann::json options) {
        options["port"] = 0;
        return options;
    }
};

}  // namespace system_tests
