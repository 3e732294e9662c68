// Every way the charger's side ends a running transaction, through the whole dev charger toward a
// strict central system: the plug finishes its stop sequence (Finishing, waiting for the plug-out),
// exactly one StopTransaction goes out with the reason of the cause and the energy register's
// reading at the moment the power stopped, and the plug-out frees the plug.

#include "system/CentralSystemTest.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>

using namespace std::chrono_literals;
using system_tests::waitFor;

namespace {

constexpr int TRANSACTION_ID = 4711;
const std::string CARD = "04A1B2C3";
const std::string WEB_PASSWORD = "stop-test-secret";

// Who stops the transaction: the central system (its call), the vehicle (`ev stop`), its
// unplugging (`ev plug-out`), the service web interface's stop of every transaction, or the
// Stop key of the display page.
enum class By { CentralSystem, Vehicle, Unplug, WebInterface, DisplayStop };

struct StopCase {
    const char* name;
    By by;
    nlohmann::json call;  // what the central system sends
    const char* reason;
    // The connector's status while the stop is under way, when the plug reports one.
    const char* suspended = nullptr;
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class StopPath : public system_tests::CentralSystemTest,
                 public ::testing::WithParamInterface<StopCase> {
  protected:
    // The charger answers an unlock once it has checked the lock (10 s later).
    StopPath()
        : CentralSystemTest("stop",
                            {{"firstTransactionId", TRANSACTION_ID}, {"callTimeoutMs", 30000}}) {}

    // The central system's call, timed from its sending.
    nlohmann::json timedCall(const std::string& method, const nlohmann::json& params) {
        sentAt_ = system_tests::wallMs();
        return centralSystemCalls(method, params);
    }

    // The energy (Wh) charger-ctl status shows at Plug0; none while it does not answer.
    std::optional<double> plugEnergy() {
        const auto status = charger_.ctl({"status"});
        const auto at = status.output.find("Plug0: ");
        if (status.exitCode != 0 || at == std::string::npos) return std::nullopt;
        const auto comma = status.output.find("), ", at);
        if (comma == std::string::npos) return std::nullopt;
        return std::stod(status.output.substr(comma + 3));
    }

    double sentAt_ = 0.0;

    std::vector<double> registerReadings(int transactionId) {
        return system_tests::registerReadingsAt(cs_, transactionId);
    }
};

TEST_P(StopPath, EndsTheTransactionOnceWithItsReasonAndTheEnergyAtTheStop) {
    const auto& c = GetParam();
    if (c.by == By::WebInterface || c.by == By::DisplayStop) {
        charger_.storeWebAccounts(WEB_PASSWORD);
    }
    start();
    ASSERT_NO_FATAL_FAILURE(plugInAndPresentCard());
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    ASSERT_TRUE(waitForCalls("MeterValues", 1)) << output();
    ASSERT_TRUE(charger_.waitForStatus("Plug0: S_CURRENT_DEMAND")) << charger_.ctl({"status"}).output;
    // Energy has flowed: the stop has a register reading to take.
    ASSERT_TRUE(waitFor([&] { return plugEnergy().value_or(0.0) >= 3.0; }, 60s)) << charger_.ctl({"status"}).output;

    if (c.by == By::Vehicle || c.by == By::Unplug) {
        sentAt_ = system_tests::wallMs();
        const auto stop = charger_.ctl({"ev", c.by == By::Vehicle ? "stop" : "plug-out", "Plug0"});
        ASSERT_EQ(stop.exitCode, 0) << stop.output;
        // The plug's state the command led to.
        EXPECT_NE(stop.output.find(": S_CHARGING_END"), std::string::npos) << stop.output;
    } else if (c.by == By::DisplayStop) {
        sentAt_ = system_tests::wallMs();
        const auto key =
            charger_.web("/hmi/0", {"-u", "vorn:" + WEB_PASSWORD, "-d", "Button=E_HMI_BUTTON_3"});
        EXPECT_EQ(key.status, 303) << key.body;
    } else if (c.by == By::WebInterface) {
        sentAt_ = system_tests::wallMs();
        const auto post = charger_.web(
            "/control", {"-u", "debug:" + WEB_PASSWORD, "-d", "StopAllTransactions=1"});
        EXPECT_EQ(post.status, 303) << post.body;  // the page again, after the command
    } else {
        const auto answer = timedCall(c.call["method"], c.call["params"]);
        ASSERT_FALSE(answer.is_null()) << output();
        EXPECT_NE(answer.value("status", ""), "Rejected") << answer.dump();
    }
    ASSERT_TRUE(waitForCalls("StopTransaction", 1)) << output();
    const auto stop = calls("StopTransaction")[0];
    EXPECT_EQ(stop["transactionId"], TRANSACTION_ID);
    EXPECT_EQ(stop["reason"], c.reason);
    const auto start = calls("StartTransaction")[0];
    EXPECT_GE(stop["meterStop"].get<int>(), start["meterStart"].get<int>()) << stop.dump();
    if (c.suspended) {
        const auto all = statuses(1);
        EXPECT_NE(std::find(all.begin(), all.end(), c.suspended), all.end())
            << ::testing::PrintToString(all);
    }
    if (c.by == By::Unplug) {
        // The vehicle has left: the plug is free once the transaction is finished, its session's
        // energy back to 0.
        ASSERT_TRUE(charger_.waitForStatus("no sessions")) << charger_.ctl({"status"}).output;
        ASSERT_TRUE(charger_.waitForStatus("Plug0: S_READY")) << charger_.ctl({"status"}).output;
        EXPECT_EQ(plugEnergy(), 0.0) << charger_.ctl({"status"}).output;
        ASSERT_TRUE(waitFor([&] { return statuses(1).back() == "Available"; }, 10s)) << output();
        EXPECT_EQ(charger_.interrupt(), 0) << output();
        EXPECT_EQ(calls("StopTransaction").size(), 1u) << output();
        EXPECT_EQ(cs_.count("invalid"), 0u) << output();
        return;
    }

    // The plug waits, finishing, for the vehicle to leave; no more meter values.
    ASSERT_TRUE(charger_.waitForStatus("Plug0: S_AWAITING_UNLOCK"))
        << charger_.ctl({"status"}).output;
    // The stop read the register where the power stopped: what the plug counted, no more, no less.
    const auto energy = plugEnergy();
    ASSERT_TRUE(energy.has_value());
    EXPECT_NEAR(stop["meterStop"].get<double>() - start["meterStart"].get<double>(), *energy, 1.0)
        << stop.dump();
    ASSERT_TRUE(
        waitFor([&] { return !statuses(1).empty() && statuses(1).back() == "Finishing"; }, 10s))
        << output();
    system_tests::expectPluggedSessionStatuses(cs_, 1);
    const auto meterValues = calls("MeterValues").size();
    const auto plugOut = charger_.ctl({"ev", "plug-out", "Plug0"});
    ASSERT_EQ(plugOut.exitCode, 0) << plugOut.output;
    ASSERT_TRUE(charger_.waitForStatus("no sessions")) << charger_.ctl({"status"}).output;
    ASSERT_TRUE(waitFor([&] { return statuses(1).back() == "Available"; }, 10s)) << output();
    EXPECT_EQ(calls("MeterValues").size(), meterValues);
    EXPECT_EQ(plugEnergy(), 0.0) << charger_.ctl({"status"}).output;

    // The register never goes back and the stop reads it where the power stopped.
    const auto readings = registerReadings(TRANSACTION_ID);
    ASSERT_FALSE(readings.empty());
    EXPECT_TRUE(std::is_sorted(readings.begin(), readings.end())) << output();
    EXPECT_GE(stop["meterStop"].get<double>(), readings.back());

    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 1u) << output();
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
    const double stopped = system_tests::timeOfCall(cs_, "StopTransaction");
    std::cout << c.name << ": reason " << stop["reason"] << ", meterStart " << start["meterStart"]
              << ", meterStop " << stop["meterStop"] << " Wh, energy at the plug " << *energy
              << " Wh, last register " << readings.back() << " Wh, " << (stopped - sentAt_)
              << " ms from the cause to the StopTransaction\n";
}

// A reset: the transaction ends with the reset's reason, then the charger comes back and boots;
// the vehicle is still at the plug, which is Preparing again until the vehicle leaves.
class ResetStop : public StopPath {};

TEST_P(ResetStop, EndsTheTransactionAndTheChargerBootsAgain) {
    const auto& c = GetParam();
    start();
    ASSERT_NO_FATAL_FAILURE(plugInAndPresentCard());
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    ASSERT_TRUE(charger_.waitForStatus("Plug0: S_CURRENT_DEMAND")) << charger_.ctl({"status"}).output;

    const auto answer = timedCall(c.call["method"], c.call["params"]);
    ASSERT_FALSE(answer.is_null()) << output();
    EXPECT_EQ(answer["status"], "Accepted");
    ASSERT_TRUE(waitForCalls("StopTransaction", 1)) << output();
    const auto stop = calls("StopTransaction")[0];
    EXPECT_EQ(stop["transactionId"], TRANSACTION_ID);
    EXPECT_EQ(stop["reason"], c.reason);
    EXPECT_GE(stop["meterStop"].get<int>(), calls("StartTransaction")[0]["meterStart"].get<int>());
    const double stopped = system_tests::timeOfCall(cs_, "StopTransaction");

    const auto statusesBefore = statuses(1).size();
    ASSERT_TRUE(waitForCalls("BootNotification", 2, 90s)) << output();
    // The charger closed the link with a close frame after the StopTransaction.
    const auto code = system_tests::firstCloseCode(cs_);
    EXPECT_TRUE(code == 1000 || code == 1001) << cs_.events("disconnect").front().dump();
    ASSERT_TRUE(charger_.waitForStatus("Plug0: S_CONTRACT_AUTH"))
        << charger_.ctl({"status"}).output << output();
    EXPECT_NE(charger_.consoleOfThisStart().find(
                  "Restart requested: starting the charger's processes again"),
              std::string::npos);
    ASSERT_TRUE(waitFor(
        [&] {
            const auto now = statuses(1);
            return now.size() > statusesBefore && now.back() == "Preparing";
        },
        30s))
        << output();
    const auto plugOut = charger_.ctl({"ev", "plug-out", "Plug0"});
    ASSERT_EQ(plugOut.exitCode, 0) << plugOut.output;
    ASSERT_TRUE(charger_.waitForStatus("Plug0: S_READY")) << charger_.ctl({"status"}).output;
    ASSERT_TRUE(waitFor([&] { return statuses(1).back() == "Available"; }, 30s)) << output();
    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 1u) << output();
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
    std::cout << c.name << ": reason " << stop["reason"] << ", meterStop " << stop["meterStop"]
              << " Wh, " << (stopped - sentAt_) << " ms from the cause to the StopTransaction\n";
}

INSTANTIATE_TEST_SUITE_P(
    Reset, ResetStop,
    ::testing::Values(
        StopCase{"Soft", By::CentralSystem, {{"method", "Reset"}, {"params", {{"type", "Soft"}}}},
                 "SoftReset"},
        StopCase{"Hard", By::CentralSystem, {{"method", "Reset"}, {"params", {{"type", "Hard"}}}},
                 "HardReset"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A RemoteStartTransaction before the vehicle arrives: the transaction starts on the plug-in;
// one whose start the central system answers Blocked ends at once (DeAuthorized).
class RemoteStartFirst : public system_tests::CentralSystemTest {
  protected:
    RemoteStartFirst()
        : CentralSystemTest("remote", {{"firstTransactionId", TRANSACTION_ID},
                                       {"idTags", {{"BLOCKED01", "Blocked"}}}}) {}
};

TEST_F(RemoteStartFirst, StartsOnThePlugInAndABlockedStartEndsTheTransaction) {
    start();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    for (const std::string idTag : {"REMOTE01", "BLOCKED01"}) {
        SCOPED_TRACE(idTag);
        const auto before = calls("StartTransaction").size();
        EXPECT_EQ(
            centralSystemCalls("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", idTag}}),
            (nlohmann::json{{"status", "Accepted"}}))
            << output();
        const auto plugIn = charger_.ctl({"ev", "plug-in", "Plug0"});
        ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output;
        ASSERT_TRUE(waitForCalls("StartTransaction", before + 1)) << output();
        EXPECT_EQ(calls("StartTransaction").back()["idTag"], idTag);
        EXPECT_EQ(calls("StartTransaction").back()["connectorId"], 1);
        if (idTag == "REMOTE01") {
            ASSERT_TRUE(charger_.waitForStatus("TRANSACTION_RUNNING"))
                << charger_.ctl({"status"}).output;
            EXPECT_EQ(
                centralSystemCalls("RemoteStopTransaction", {{"transactionId", TRANSACTION_ID}}),
                (nlohmann::json{{"status", "Accepted"}}));
        }
        ASSERT_TRUE(waitForCalls("StopTransaction", before + 1)) << output();
        EXPECT_EQ(calls("StopTransaction").back()["reason"],
                  idTag == "REMOTE01" ? "Remote" : "DeAuthorized");
        ASSERT_TRUE(charger_.waitForStatus("Plug0: S_AWAITING_UNLOCK"))
            << charger_.ctl({"status"}).output;
        const auto plugOut = charger_.ctl({"ev", "plug-out", "Plug0"});
        ASSERT_EQ(plugOut.exitCode, 0) << plugOut.output;
        ASSERT_TRUE(charger_.waitForStatus("no sessions")) << charger_.ctl({"status"}).output;
    }
    EXPECT_EQ(charger_.interrupt(), 0) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 2u) << output();
    EXPECT_EQ(cs_.count("invalid"), 0u) << output();
}

INSTANTIATE_TEST_SUITE_P(
    Cause, StopPath,
    ::testing::Values(StopCase{"RemoteStop",
                               By::CentralSystem,
                               {{"method", "RemoteStopTransaction"},
                                {"params", {{"transactionId", TRANSACTION_ID}}}},
                               "Remote"},
                      StopCase{"UnlockConnector",
                               By::CentralSystem,
                               {{"method", "UnlockConnector"}, {"params", {{"connectorId", 1}}}},
                               "UnlockCommand"},
                      StopCase{"Vehicle", By::Vehicle, nullptr, "EVDisconnected"},
                      StopCase{"Unplug", By::Unplug, nullptr, "EVDisconnected"},
                      StopCase{"WebInterface", By::WebInterface, nullptr, "Local"},
                      StopCase{"DisplayStopKey", By::DisplayStop, nullptr, "Local",
                               "SuspendedEVSE"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
