// A charging session through the whole dev charger: the real launcher on the dev seed toward a
// central system of our own (ocpp-rpc, strict mode), the vehicle and the card from charger-ctl.
// Every wait is on something the central system or the launcher reports, with a real-time limit.

#include "system/CentralSystemTest.hpp"

#include <csignal>

using namespace std::chrono_literals;
using system_tests::waitFor;

namespace {

constexpr int FIRST_TRANSACTION_ID = 4711;

class Session : public system_tests::CentralSystemTest {
  protected:
    Session() : CentralSystemTest("session", {{"firstTransactionId", FIRST_TRANSACTION_ID}}) {}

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
        EXPECT_EQ(calls("MeterValues")[0]["transactionId"], FIRST_TRANSACTION_ID);
    }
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

    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_TRUE(charger_.processes().empty());

    ASSERT_EQ(calls("StopTransaction").size(), 1u) << output();
    EXPECT_EQ(calls("StopTransaction")[0]["transactionId"], FIRST_TRANSACTION_ID);
    ASSERT_TRUE(waitFor([&] { return cs_.count("disconnect") == 1; }, 10s)) << output();
    const long stopAt = indexOf([](const nlohmann::json& e) {
        return e.value("event", "") == "call" && e.value("method", "") == "StopTransaction";
    });
    const long closedAt = indexOf([](const nlohmann::json& e) { return e.value("event", "") == "disconnect"; });
    EXPECT_LT(stopAt, closedAt) << output();

    // Each process ended by itself, cleanly (not killed after the grace period).
    const auto console = charger_.console();
    for (const char* process : {"control", "auxiliary"})
        EXPECT_NE(console.find(std::string("Process ") + process + " exited with code 0"), std::string::npos)
            << console;
    EXPECT_EQ(console.find("did not stop within"), std::string::npos) << console;
    EXPECT_NE(console.find("Charger stopped"), std::string::npos) << console;
}

// kill -9 of one process during a transaction: the launcher stops the other through its
// shutdown road and exits 1; a restart on the same root stops that transaction exactly once.
class SessionKilled : public Session, public ::testing::WithParamInterface<const char*> {};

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
    EXPECT_EQ(calls("StopTransaction")[0]["transactionId"], FIRST_TRANSACTION_ID);
    ASSERT_TRUE(charger_.waitForStatus("Plug0: ")) << charger_.ctl({"status"}).output;
    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 1u) << output();
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

INSTANTIATE_TEST_SUITE_P(Process, SessionKilled, ::testing::Values("auxiliary", "control"));

}  // namespace
