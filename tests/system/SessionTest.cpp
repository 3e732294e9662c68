// A charging session through the whole dev charger: the real launcher on the dev seed toward a
// central system of our own (ocpp-rpc, strict mode), the vehicle and the card from charger-ctl.
// Every wait is on something the central system or the launcher reports, with a real-time limit.

#include "system/CentralSystemTest.hpp"

#include <algorithm>
#include <csignal>
#include <iostream>
#include <map>
#include <set>

using namespace std::chrono_literals;
using system_tests::waitFor;

namespace {

constexpr std::int64_t FIRST_TRANSACTION_ID = 4711;
// Beyond 2^31: a central system may number its transactions so.
constexpr std::int64_t LARGE_TRANSACTION_ID = 3000000101LL;

class Session : public system_tests::CentralSystemTest {
  protected:
    explicit Session(std::int64_t firstTransactionId = FIRST_TRANSACTION_ID)
        : CentralSystemTest("session", {{"firstTransactionId", firstTransactionId}}),
          firstTransactionId_(firstTransactionId) {}

    // The index of the first event matching `match` in the central system's order, or -1.
    long indexOf(const std::function<bool(const nlohmann::json&)>& match) {
        const auto& all = cs_.poll();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (match(all[i])) return static_cast<long>(i);
        return -1;
    }

    // Boot, plug-in and card: the transaction runs and has sent its first meter values.
    void startTransaction() {
        ASSERT_NO_FATAL_FAILURE(plugInAndPresentCard());
        ASSERT_TRUE(waitForCalls("Authorize", 1)) << output();
        EXPECT_EQ(calls("Authorize")[0]["idTag"], "04A1B2C3");
        ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
        EXPECT_EQ(calls("StartTransaction")[0]["idTag"], "04A1B2C3");
        EXPECT_EQ(calls("StartTransaction")[0]["connectorId"], 1);
        ASSERT_TRUE(waitForCalls("MeterValues", 1)) << output();
        EXPECT_EQ(calls("MeterValues")[0]["transactionId"], firstTransactionId_);
    }

    const std::int64_t firstTransactionId_;
};

TEST_F(Session, ACardAtTheDisplayChargesThePluggedVehicleUntilItIsUnplugged) {
    start();
    ASSERT_NO_FATAL_FAILURE(startTransaction());
    EXPECT_TRUE(charger_.waitForStatus("transaction " + std::to_string(FIRST_TRANSACTION_ID)))
        << charger_.ctl({"status"}).output;
    const auto addresses = charger_.listeningAddresses();
    EXPECT_FALSE(addresses.empty());
    for (const auto& a : addresses) EXPECT_TRUE(a == "127.0.0.1" || a == "::1") << "listening on " << a;

    const auto plugOut = charger_.ctl({"ev", "plug-out", "Plug0"});
    ASSERT_EQ(plugOut.exitCode, 0) << plugOut.output;
    ASSERT_TRUE(waitForCalls("StopTransaction", 1)) << output();
    const auto stop = calls("StopTransaction")[0];
    EXPECT_EQ(stop["transactionId"], FIRST_TRANSACTION_ID);
    EXPECT_EQ(stop["reason"], "EVDisconnected");
    EXPECT_TRUE(charger_.waitForStatus("no sessions")) << charger_.ctl({"status"}).output;

    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 1u);
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

TEST_F(Session, CtrlCDuringATransactionStopsItAtTheCentralSystemBeforeTheConnectionCloses) {
    start();
    ASSERT_NO_FATAL_FAILURE(startTransaction());
    ASSERT_TRUE(waitFor([&] {
        const auto figures = system_tests::plugFigures(charger_.ctl({"status"}).output, "Plug0");
        return figures && figures->first >= 3.0;
    }, 60s)) << charger_.ctl({"status"}).output;

    const double interruptedAt = system_tests::wallMs();
    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_TRUE(charger_.processes().empty());

    ASSERT_EQ(calls("StopTransaction").size(), 1u) << output();
    const auto stop = calls("StopTransaction")[0];
    EXPECT_EQ(stop["transactionId"], FIRST_TRANSACTION_ID);
    // The vehicle is still plugged in: the charger's own software went down, a local reboot.
    EXPECT_EQ(stop["reason"], "Reboot") << stop.dump() << output();
    EXPECT_GE(stop["meterStop"].get<int>(), calls("StartTransaction")[0]["meterStart"].get<int>());
    ASSERT_TRUE(waitFor([&] { return cs_.count("disconnect") == 1; }, 10s)) << output();
    const long stopAt = indexOf([](const nlohmann::json& e) {
        return e.value("event", "") == "call" && e.value("method", "") == "StopTransaction";
    });
    const long closedAt = indexOf([](const nlohmann::json& e) { return e.value("event", "") == "disconnect"; });
    EXPECT_LT(stopAt, closedAt) << output();
    // The charger closed the link with a close frame: normal closure or going away.
    const auto code = system_tests::firstCloseCode(cs_);
    EXPECT_TRUE(code == 1000 || code == 1001) << cs_.events("disconnect").front().dump();

    // Each process ended by itself, cleanly (not killed after the grace period).
    const auto console = charger_.console();
    for (const char* process : {"control", "auxiliary"})
        EXPECT_NE(console.find(std::string("Process ") + process + " exited with code 0"), std::string::npos)
            << console;
    EXPECT_EQ(console.find("did not stop within"), std::string::npos) << console;
    EXPECT_NE(console.find("Charger stopped"), std::string::npos) << console;
    const double stoppedAt = system_tests::timeOfCall(cs_, "StopTransaction");
    std::cout << "Ctrl-C: reason " << stop["reason"] << ", meterStart " << calls("StartTransaction")[0]["meterStart"]
              << ", meterStop " << stop["meterStop"] << " Wh, " << (stoppedAt - interruptedAt)
              << " ms from the cause to the StopTransaction\n";
}

// Both plugs charge at the same time, each with its own transaction: remote starts for
// connectors 1 and 2 before the vehicles arrive, power at both plugs at once (the hub shares
// the power units), each connector's statuses and register, and one stop per transaction.
TEST_F(Session, BothPlugsChargeAtTheSameTimeEachWithItsOwnTransaction) {
    start();
    ASSERT_NO_FATAL_FAILURE(system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    const std::vector<std::pair<std::string, int>> plugs{{"Plug0", 1}, {"Plug1", 2}};
    for (const auto& [plug, connector] : plugs) {
        ASSERT_TRUE(charger_.waitForStatus(plug + ": S_READY")) << charger_.ctl({"status"}).output;
        EXPECT_EQ(centralSystemCalls("RemoteStartTransaction",
                                     {{"connectorId", connector}, {"idTag", "REMOTE0" + std::to_string(connector)}}),
                  (nlohmann::json{{"status", "Accepted"}}))
            << output();
        const auto plugIn = charger_.ctl({"ev", "plug-in", plug});
        ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output;
    }
    ASSERT_TRUE(waitForCalls("StartTransaction", 2)) << output();
    std::map<int, nlohmann::json> starts;  // by connector
    for (const auto& start : calls("StartTransaction")) starts[start["connectorId"].get<int>()] = start;
    ASSERT_EQ(starts.size(), 2u) << output();
    EXPECT_EQ(starts[1]["idTag"], "REMOTE01");
    EXPECT_EQ(starts[2]["idTag"], "REMOTE02");

    // Power flows at both plugs at the same moment.
    std::string status;
    ASSERT_TRUE(waitFor([&] {
        status = charger_.ctl({"status"}).output;
        for (const auto& [plug, connector] : plugs) {
            const auto figures = system_tests::plugFigures(status, plug);
            if (status.find(plug + ": S_CURRENT_DEMAND") == std::string::npos || !figures || figures->second <= 0.0)
                return false;
        }
        return true;
    }, 60s)) << status << output();
    for (const auto& [plug, connector] : plugs)
        ASSERT_TRUE(waitFor([&] { return !statuses(connector).empty() && statuses(connector).back() == "Charging"; },
                            30s))
            << plug << output();

    // Each transaction's register grows on its own meter values.
    std::map<int, int> transactionOf;  // connector -> transaction id
    auto registerOf = [&](int transactionId) {
        std::vector<double> out;
        for (const auto& m : calls("MeterValues")) {
            if (m.value("transactionId", 0) != transactionId) continue;
            for (const auto& value : m["meterValue"])
                for (const auto& sampled : value["sampledValue"])
                    if (sampled.value("measurand", "Energy.Active.Import.Register") == "Energy.Active.Import.Register")
                        out.push_back(std::stod(sampled["value"].get<std::string>()));
        }
        return out;
    };
    ASSERT_TRUE(waitFor([&] {
        int growing = 0;
        std::set<int> ids;
        for (const auto& m : calls("MeterValues"))
            if (m.contains("transactionId")) ids.insert(m["transactionId"].get<int>());
        for (const int id : ids) {
            const auto readings = registerOf(id);
            growing += readings.size() >= 2 && readings.back() > readings.front();
        }
        return growing == 2;
    }, 60s)) << output();
    for (const auto& m : calls("MeterValues"))
        if (m.contains("transactionId")) transactionOf[m["connectorId"].get<int>()] = m["transactionId"].get<int>();
    ASSERT_EQ(transactionOf.size(), 2u) << output();
    EXPECT_NE(transactionOf[1], transactionOf[2]);

    for (const auto& [plug, connector] : plugs) {
        const auto plugOut = charger_.ctl({"ev", "plug-out", plug});
        ASSERT_EQ(plugOut.exitCode, 0) << plugOut.output;
    }
    ASSERT_TRUE(waitForCalls("StopTransaction", 2)) << output();
    ASSERT_TRUE(charger_.waitForStatus("no sessions")) << charger_.ctl({"status"}).output;
    for (const auto& [plug, connector] : plugs)
        ASSERT_TRUE(waitFor([&] { return statuses(connector).back() == "Available"; }, 30s)) << plug << output();
    EXPECT_EQ(charger_.interrupt(), 0) << output();
    ASSERT_EQ(calls("StopTransaction").size(), 2u) << output();
    for (const auto& [plug, connector] : plugs) {
        SCOPED_TRACE(plug);
        const int id = transactionOf[connector];
        const auto stops = calls("StopTransaction");
        const auto stop = std::find_if(stops.begin(), stops.end(), [&](const auto& s) { return s["transactionId"] == id; });
        ASSERT_NE(stop, stops.end()) << output();
        EXPECT_EQ((*stop)["reason"], "EVDisconnected");
        const auto readings = registerOf(id);
        EXPECT_TRUE(std::is_sorted(readings.begin(), readings.end())) << output();
        EXPECT_GE((*stop)["meterStop"].get<double>(), readings.back());
        EXPECT_GT((*stop)["meterStop"].get<int>(), starts[connector]["meterStart"].get<int>());
    }
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

// The central system drops the link on each of the first three StopTransaction calls, after it
// took the link's other calls: every lost link counts as one of the stop's attempts, and the
// third ends it with its "DELETED" line; nothing else waits behind it.
class StopAcrossLostLinks : public system_tests::CentralSystemTest {
  protected:
    StopAcrossLostLinks()
        : CentralSystemTest("droppedstop", {{"firstTransactionId", FIRST_TRANSACTION_ID},
                                            {"dropCounts", {{"StopTransaction", 3}}}}) {}
};

TEST_F(StopAcrossLostLinks, TheStopEndsAfterItsAttempts) {
    // The dev seed, reconnecting after 2 s instead of 30.
    startSeeded({{"OCPP/ConnectionParameters/ReConnectTimeout", 2.0}});
    ASSERT_NO_FATAL_FAILURE(chargeThenPlugOut(FIRST_TRANSACTION_ID));
    ASSERT_TRUE(waitForCalls("StopTransaction", 3, 90s)) << output();
    EXPECT_EQ(cs_.count("drop"), 3u);
    ASSERT_TRUE(charger_.waitForStatus("no sessions")) << charger_.ctl({"status"}).output;
    ASSERT_TRUE(system_tests::waitFor(
        [&] { return charger_.console().find("StopTransactionRequest DELETED AFTER") != std::string::npos; }, 60s))
        << charger_.console();
    EXPECT_EQ(charger_.interrupt(), 0) << output();

    // Three calls, each dropped with its link: the same stop each time, and no fourth.
    const auto stops = calls("StopTransaction");
    ASSERT_EQ(stops.size(), 3u) << output();
    for (const auto& stop : stops) {
        EXPECT_EQ(stop, stops.front());
        EXPECT_EQ(stop["transactionId"], FIRST_TRANSACTION_ID);
    }
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

// The central system drops the link on every StopTransaction. Each reconnect's statuses are
// answered before the stop goes again, and a session that starts on the other connector while
// the first stop is still being dropped gets its StartTransaction answered.
class StopDroppedOnEveryLink : public system_tests::CentralSystemTest {
  protected:
    StopDroppedOnEveryLink()
        : CentralSystemTest("everystopdropped", {{"firstTransactionId", FIRST_TRANSACTION_ID},
                                                 {"dropCounts", {{"StopTransaction", 1000}}}}) {}

    // The methods the central system received on each link, in order.
    std::vector<std::vector<std::string>> callsPerLink() {
        std::vector<std::vector<std::string>> links;
        for (const auto& e : cs_.poll()) {
            if (e["event"] == "client") links.emplace_back();
            if (e["event"] == "call" && !links.empty()) links.back().push_back(e["method"]);
        }
        return links;
    }
};

TEST_F(StopDroppedOnEveryLink, TheReconnectsStatusesArriveAndTheOtherConnectorsStartIsAnswered) {
    // The dev seed, reconnecting after 2 s; a stop tried ten times; a card the central system
    // accepted is taken from the authorization cache while the link is down (no local list).
    startSeeded({{"OCPP/ConnectionParameters/ReConnectTimeout", 2.0},
                 {"OCPP/ConfigurationParameters/TransactionMessageAttempts", 10},
                 {"OCPP/ConfigurationParameters/LocalAuthListEnabled", false}});
    ASSERT_NO_FATAL_FAILURE(chargeThenPlugOut(FIRST_TRANSACTION_ID));
    const auto firstStops = [&] {
        std::size_t n = 0;
        for (const auto& stop : calls("StopTransaction")) n += stop["transactionId"] == FIRST_TRANSACTION_ID;
        return n;
    };
    // The first stop is dropped with its link; the charger is back on a new link.
    ASSERT_TRUE(waitFor([&] { return firstStops() >= 1 && cs_.count("client") >= 2; }, 60s)) << output();
    ASSERT_TRUE(charger_.waitForStatus("no sessions")) << charger_.ctl({"status"}).output;

    // A session on the other connector (2) while the first stop is still being dropped.
    const auto plugIn = charger_.ctl({"ev", "plug-in", "Plug1"});
    ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output;
    ASSERT_TRUE(charger_.waitForStatus("session")) << charger_.ctl({"status"}).output;
    const auto card = charger_.ctl({"card", "0", "04A1B2C3"});
    ASSERT_EQ(card.exitCode, 0) << card.output << output();
    const std::string second = "transaction " + std::to_string(FIRST_TRANSACTION_ID + 1);
    ASSERT_TRUE(charger_.waitForStatus(second, 60s)) << charger_.ctl({"status"}).output << output();
    // Two more links with both the first stop and the second session's messages queued.
    const std::size_t stopsThen = firstStops();
    ASSERT_TRUE(waitFor([&] { return firstStops() >= stopsThen + 2; }, 60s)) << output();
    const bool firstStopGivenUp =
        charger_.console().find("StopTransactionRequest DELETED AFTER") != std::string::npos;
    const auto connected = cs_.count("client");
    EXPECT_EQ(charger_.interrupt(), 0) << output();

    EXPECT_FALSE(firstStopGivenUp) << output();
    // The second session's start was answered, and its meter values went meanwhile.
    ASSERT_TRUE(waitForCalls("MeterValues", 1));
    bool secondSampled = false;
    for (const auto& m : calls("MeterValues")) secondSampled |= m.value("transactionId", 0) == FIRST_TRANSACTION_ID + 1;
    EXPECT_TRUE(secondSampled) << output();
    // Every link after the first had the statuses of all connectors (0, 1, 2) answered before
    // the first stop went again on it.
    std::vector<std::vector<nlohmann::json>> links;
    for (const auto& e : cs_.poll()) {
        if (e["event"] == "client") links.emplace_back();
        if (e["event"] == "call" && !links.empty()) links.back().push_back(e);
    }
    ASSERT_GE(links.size(), 4u) << output();
    for (std::size_t k = 1; k < connected; ++k) {
        std::set<int> reported;
        bool stopped = false;
        for (const auto& call : links[k]) {
            if (call["method"] == "StatusNotification") reported.insert(call["params"]["connectorId"].get<int>());
            if (call["method"] == "StopTransaction" && call["params"]["transactionId"] == FIRST_TRANSACTION_ID) {
                stopped = true;
                break;
            }
        }
        if (!stopped) continue;
        EXPECT_EQ(reported, (std::set<int>{0, 1, 2})) << "link " << k << output();
    }
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

// kill -9 of one process during a transaction: the launcher stops the other through its
// shutdown road and exits 1; a restart on the same root stops that transaction exactly once,
// by its id, which is beyond 2^31.
class SessionKilled : public Session, public ::testing::WithParamInterface<const char*> {
  protected:
    SessionKilled() : Session(LARGE_TRANSACTION_ID) {}
};

TEST_P(SessionKilled, TheLauncherStopsTheOthersAndTheRestartStopsTheTransactionOnce) {
    const std::string victim = GetParam();
    start();
    ASSERT_NO_FATAL_FAILURE(startTransaction());
    const auto pid = charger_.childPid(victim);
    ASSERT_TRUE(pid.has_value()) << charger_.console();

    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    // Well within the processes' own shutdown limit (30 s): nothing waits for what is gone.
    EXPECT_EQ(charger_.waitExit(20s), 1) << output();
    EXPECT_TRUE(charger_.processes().empty()) << output();
    const auto console = charger_.consoleOfThisStart();
    EXPECT_NE(console.find("Process " + victim + " ended by signal 9"), std::string::npos) << console;
    EXPECT_NE(console.find("Process " + victim + " ended unexpectedly: stopping the charger"), std::string::npos)
        << console;
    // The other process ends by itself, cleanly.
    const std::string other = victim == "control" ? "auxiliary" : "control";
    EXPECT_NE(console.find("Process " + other + " exited with code 0"), std::string::npos) << console;
    EXPECT_EQ(console.find("did not stop within"), std::string::npos) << console;
    if (victim == "control") {
        // The plugs went with the control process: the auxiliary ended the transaction as after
        // a power loss and the central system had its stop before the charger ended.
        ASSERT_EQ(calls("StopTransaction").size(), 1u) << output();
        EXPECT_EQ(calls("StopTransaction")[0]["reason"], "PowerLoss");
    }

    start();
    ASSERT_TRUE(waitForCalls("StopTransaction", 1, 60s)) << output();
    EXPECT_EQ(calls("StopTransaction")[0]["transactionId"], LARGE_TRANSACTION_ID);
    ASSERT_TRUE(charger_.waitForStatus("Plug0: ")) << charger_.ctl({"status"}).output;
    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 1u) << output();
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

INSTANTIATE_TEST_SUITE_P(Process, SessionKilled, ::testing::Values("auxiliary", "control"));

}  // namespace
