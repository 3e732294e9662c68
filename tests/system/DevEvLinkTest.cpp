// A CCS plug on its vehicle link through the whole dev charger: the test enters a network
// namespace of its own (its children, the launcher, the central system and charger-devev, share
// it), makes a veth pair there and names one end as Plug0's modem interface in the hardware
// description; charger-devev on the other end is the plug's modem and the vehicle. SLAC, SECC
// discovery on the link, the ISO 15118-2 session to CurrentDemand with power delivered, the
// transaction at the central system, the vehicle's stop; and every stop from the charger's side
// reaching the vehicle, which ends its session. Waits are on real time with bounded limits, on
// lines the vehicle prints and calls the central system reports.

#include "system/CentralSystemTest.hpp"
#include "system/DevCharger.hpp"

#include "net_ocppws/NodePeer.hpp"
#include "security/support/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using system_tests::callsAt;
using system_tests::centralSystemCallsAt;
using system_tests::DevCharger;
using system_tests::expectBootHandled;
using system_tests::waitFor;
using system_tests::waitForCallsAt;

namespace {

constexpr int FIRST_TRANSACTION_ID = 815;

// A schedule's start a minute before now (UTC, whole seconds).
std::string startedAMinuteAgo() {
    const std::time_t start = std::time(nullptr) - 60;
    std::tm utc{};
    ::gmtime_r(&start, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

int run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

class DevEvLink : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root (CAP_NET_ADMIN) for a network namespace and a veth pair";
        if (run("command -v ip") != 0) GTEST_SKIP() << "ip (iproute2) is not installed";
        if (::unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "cannot make a network namespace: " << std::strerror(errno);
        ASSERT_EQ(run("ip link set lo up"), 0);
        const std::string id = std::to_string(::getpid() % 100000);
        chargerEnd_ = "evc" + id;
        vehicleEnd_ = "eve" + id;
        if (run("ip link add " + chargerEnd_ + " type veth peer name " + vehicleEnd_) != 0)
            GTEST_SKIP() << "cannot make the veth pair " << chargerEnd_ << "/" << vehicleEnd_;
        pairMade_ = true;
        // Fixed link-local addresses without duplicate address detection: usable at once.
        for (const auto& [end, address] :
             {std::pair{chargerEnd_, "fe80::1"}, std::pair{vehicleEnd_, "fe80::2"}}) {
            ASSERT_EQ(run("ip link set " + end + " addrgenmode none"), 0);
            ASSERT_EQ(run("ip link set " + end + " up"), 0);
            ASSERT_EQ(run("ip -6 addr add " + std::string(address) + "/64 dev " + end + " nodad"),
                      0);
        }

        cs_ = std::make_unique<net::testing::NodePeer>(
            "ocpp/central_system.js",
            nlohmann::json{{"port", 0}, {"firstTransactionId", FIRST_TRANSACTION_ID}});
        charger_ = std::make_unique<DevCharger>("evlink");
        std::ifstream in(CHARGER_SOURCE_DIR "/data/dev/hardware.json");
        auto hardware = nlohmann::ordered_json::parse(in);
        for (auto& plug : hardware["plugs"])
            if (plug["name"] == "Plug0") plug["modemInterface"] = chargerEnd_;
        std::filesystem::create_directories(charger_->root() / "etc/charger");
        std::ofstream(charger_->root() / "etc/charger/hardware.json") << hardware.dump(2);
    }

    void TearDown() override {
        vehicle_.reset();
        charger_.reset();
        cs_.reset();
        if (pairMade_) run("ip link del " + chargerEnd_);  // the namespace would take it too
    }

    // `protocol`: what the vehicle speaks ("iso" or "din"); `more`: further options.
    void startVehicle(const std::string& protocol = "iso",
                      const std::vector<std::string>& more = {}) {
        std::vector<std::string> command{
            CHARGER_BINARY_DIR "/apps/devev/charger-devev", "--root", charger_->root().string(),
            "--interface", vehicleEnd_, "--plug", "Plug0", "--protocol", protocol};
        command.insert(command.end(), more.begin(), more.end());
        vehicle_ = std::make_unique<security::testing::ChildProcess>(command);
    }
    // The vehicle's next line containing `text`.
    bool vehicleSays(const std::string& text, double seconds = 30) {
        return vehicle_->waitForLineContaining(text, seconds).has_value();
    }

    std::vector<nlohmann::json> calls(const std::string& method) { return callsAt(*cs_, method); }
    bool waitForCalls(const std::string& method, std::size_t n,
                      std::chrono::milliseconds limit = 30s) {
        return waitForCallsAt(*cs_, method, n, limit);
    }
    std::string output() {
        return cs_->process().output() + "\n--- vehicle ---\n" +
               (vehicle_ ? vehicle_->drainOutput() : "") + "\n--- charger ---\n" +
               charger_->console();
    }

    // Under the W profile `purpose` of `limit` on connector 0 (its limit of Plug0 announced as
    // `limitLine`), the vehicle started by the caller plugs in, its card starts the transaction
    // and it charges 10 Wh: never above the limit. Gives the plug's last figures.
    std::optional<std::pair<double, double>> chargeTenWhUnder(const std::string& purpose,
                                                               std::int64_t id, double limit,
                                                               const std::string& limitLine) {
        if (!vehicleSays("waiting for charger-ctl", 10)) {
            ADD_FAILURE() << output();
            return std::nullopt;
        }
        charger_->start(
            {"--central-system", "ws://127.0.0.1:" + std::to_string(cs_->port()) + "/ocpp"});
        expectBootHandled(*cs_, *charger_, [this] { return output(); });
        const nlohmann::json profile{
            {"chargingProfileId", id},
            {"stackLevel", 0},
            {"chargingProfilePurpose", purpose},
            {"chargingProfileKind", "Absolute"},
            {"chargingSchedule",
             {{"chargingRateUnit", "W"},
              {"startSchedule", startedAMinuteAgo()},
              {"chargingSchedulePeriod",
               nlohmann::json::array({{{"startPeriod", 0}, {"limit", limit}}})}}}};
        EXPECT_EQ(centralSystemCallsAt(*cs_, "SetChargingProfile",
                                       {{"connectorId", 0}, {"csChargingProfiles", profile}}),
                  (nlohmann::json{{"status", "Accepted"}}))
            << output();
        const auto fails = [this](const std::string& what) {
            ADD_FAILURE() << what << "\n" << output();
            return std::nullopt;
        };
        if (!charger_->waitForConsole(limitLine)) return fails(limitLine);
        const auto plugIn = charger_->ctl({"ev", "plug-in", "Plug0"});
        if (plugIn.exitCode != 0) return fails(plugIn.output);
        if (!vehicleSays("authorization ongoing")) return fails("no authorization");
        const auto card = charger_->ctl({"card", "0", "04A1B2C3"});
        if (card.exitCode != 0) return fails(card.output);
        if (!waitForCalls("StartTransaction", 1)) return fails("no StartTransaction");
        if (!vehicleSays("V2G: CurrentDemand")) return fails("no CurrentDemand");
        std::string status;
        std::optional<std::pair<double, double>> first, last;
        const bool delivered = waitFor(
            [&] {
                status = charger_->ctl({"status"}).output;
                if (status.find("Plug0: S_CURRENT_DEMAND") == std::string::npos) return false;
                const auto figures = system_tests::plugFigures(status, "Plug0");
                if (!figures) return false;
                if (!first) first = figures;
                last = figures;
                EXPECT_LE(figures->second, limit + 0.5) << status;
                return figures->first - first->first >= 10.0;
            },
            60s);
        EXPECT_TRUE(delivered) << status << output();
        return last;
    }

    std::string chargerEnd_, vehicleEnd_;
    bool pairMade_ = false;
    std::unique_ptr<net::testing::NodePeer> cs_;
    std::unique_ptr<DevCharger> charger_;
    std::unique_ptr<security::testing::ChildProcess> vehicle_;
};

TEST_F(DevEvLink, TheVehicleOnTheModemInterfaceChargesOverSlacAndIso15118UntilItStops) {
    startVehicle();
    ASSERT_TRUE(vehicleSays("waiting for charger-ctl", 10)) << output();
    charger_->start(
        {"--central-system", "ws://127.0.0.1:" + std::to_string(cs_->port()) + "/ocpp"});
    ASSERT_NO_FATAL_FAILURE(expectBootHandled(*cs_, *charger_, [this] { return output(); }));

    // The vehicle answers for its plug and plugs in over the simulated control pilot.
    const auto plugIn = charger_->ctl({"ev", "plug-in", "Plug0"});
    ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output << output();
    EXPECT_NE(plugIn.output.find("ev plug-in Plug0"), std::string::npos) << plugIn.output;
    ASSERT_TRUE(vehicleSays("SLAC matched with")) << output();
    ASSERT_TRUE(vehicleSays("SECC at [fe80::1%" + vehicleEnd_ + "]")) << output();
    ASSERT_TRUE(vehicleSays("authorization ongoing")) << output();
    const auto again = charger_->ctl({"ev", "plug-in", "Plug0"});
    EXPECT_EQ(again.exitCode, 1) << again.output;
    EXPECT_NE(again.output.find("plugged in already"), std::string::npos) << again.output;

    const auto card = charger_->ctl({"card", "0", "04A1B2C3"});
    ASSERT_EQ(card.exitCode, 0) << card.output;
    ASSERT_TRUE(waitForCalls("Authorize", 1)) << output();
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    EXPECT_EQ(calls("StartTransaction")[0]["idTag"], "04A1B2C3");
    EXPECT_EQ(calls("StartTransaction")[0]["connectorId"], 1);
    ASSERT_TRUE(vehicleSays("V2G: CableCheck")) << output();
    ASSERT_TRUE(vehicleSays("V2G: CurrentDemand")) << output();
    ASSERT_TRUE(vehicleSays("Power delivered:")) << output();
    // The plug's values at the charge point controller: more than 10 kW, then 20 Wh delivered.
    std::string status;
    const auto charging = [&](double minWh, double minW) {
        return waitFor(
            [&] {
                status = charger_->ctl({"status"}).output;
                const auto at = status.find("Plug0: S_CURRENT_DEMAND");
                if (at == std::string::npos) return false;
                const auto line =
                    status.substr(at, status.find('\n', at) - at);  // "..., <Wh> Wh, <W> W"
                const auto wh = line.find("), ");
                const auto w = line.rfind(", ");
                return wh != std::string::npos && std::atof(line.c_str() + wh + 3) >= minWh &&
                       std::atof(line.c_str() + w + 2) >= minW;
            },
            30s);
    };
    EXPECT_TRUE(charging(0, 10000)) << status;
    EXPECT_TRUE(charging(20, 0)) << status;
    // The transaction's start sample, then a periodic one.
    ASSERT_TRUE(waitForCalls("MeterValues", 2)) << output();
    EXPECT_EQ(calls("MeterValues")[1]["transactionId"], FIRST_TRANSACTION_ID);

    // The vehicle ends the session: PowerDelivery stop, welding detection, SessionStop.
    const auto stop = charger_->ctl({"ev", "stop", "Plug0"});
    ASSERT_EQ(stop.exitCode, 0) << stop.output;
    ASSERT_TRUE(vehicleSays("V2G: WeldingDetection")) << output();
    ASSERT_TRUE(vehicleSays("V2G session finished at SessionStop")) << output();
    ASSERT_TRUE(waitForCalls("StopTransaction", 1)) << output();
    EXPECT_EQ(calls("StopTransaction")[0]["transactionId"], FIRST_TRANSACTION_ID);
    const long delivered = calls("StopTransaction")[0]["meterStop"].get<long>() -
                           calls("StartTransaction")[0]["meterStart"].get<long>();
    EXPECT_GE(delivered, 19) << "Wh" << output();
    // Preparing through the authorization, cable check and precharge, Charging, and Finishing
    // while the vehicle is still plugged in; Available only after the plug-out.
    ASSERT_TRUE(waitFor(
        [&] {
            const auto statuses = system_tests::statusesAt(*cs_, 1);
            return !statuses.empty() && statuses.back() == "Finishing";
        },
        30s))
        << output();
    system_tests::expectPluggedSessionStatuses(*cs_, 1);

    const auto plugOut = charger_->ctl({"ev", "plug-out", "Plug0"});
    ASSERT_EQ(plugOut.exitCode, 0) << plugOut.output;
    EXPECT_TRUE(charger_->waitForStatus("Plug0: S_READY")) << charger_->ctl({"status"}).output;
    EXPECT_TRUE(charger_->waitForStatus("no sessions")) << charger_->ctl({"status"}).output;
    EXPECT_TRUE(
        waitFor([&] { return system_tests::statusesAt(*cs_, 1).back() == "Available"; }, 30s))
        << output();

    EXPECT_EQ(charger_->interrupt(), 0) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 1u) << output();
    EXPECT_EQ(cs_->count("invalid"), 0u) << output();
}

// Under a charge point maximum of 11040 W set before the vehicle comes, the plug holds no share
// until its transaction runs; the vehicle on its link then charges within the share, whatever
// it was offered before: the plug delivers energy, at no more than the maximum.
TEST_F(DevEvLink, UnderAChargePointMaximumTheVehicleChargesWithinItsShare) {
    startVehicle();
    chargeTenWhUnder("ChargePointMaxProfile", 21, 11040.0, "Power limit of Plug0: 0 W");
    EXPECT_EQ(charger_->interrupt(), 0) << output();
    EXPECT_EQ(cs_->count("invalid"), 0u) << output();
}

// A vehicle that asks for its own 125 A whatever maxima it is told, under a TxDefaultProfile of
// 7 kW: the plug's output stays within the limit, the session is held, not starved.
TEST_F(DevEvLink, AVehicleThatAsksBeyondItsLimitChargesWithinIt) {
    const double limit = 7000.0;
    startVehicle("iso", {"--max-current", "125", "--ignore-maxima"});
    const auto last = chargeTenWhUnder("TxDefaultProfile", 22, limit, "Power limit of Plug0: 7000 W");
    ASSERT_TRUE(last);
    std::printf("the vehicle asking 125 A under %.0f W: %.0f W at %.1f Wh\n", limit, last->second,
                last->first);
    EXPECT_GT(last->second, 0.8 * limit);
    EXPECT_EQ(charger_->interrupt(), 0) << output();
    EXPECT_EQ(cs_->count("invalid"), 0u) << output();
}

// A reserved CCS plug: the vehicle plugged in on its link waits in the reservation, asking for
// its authorization, and nothing starts; the reservation's card starts the transaction with the
// reservation and the vehicle charges.
TEST_F(DevEvLink, AVehicleAtAReservedPlugChargesAfterTheReservationsCard) {
    startVehicle();
    ASSERT_TRUE(vehicleSays("waiting for charger-ctl", 10)) << output();
    charger_->start(
        {"--central-system", "ws://127.0.0.1:" + std::to_string(cs_->port()) + "/ocpp"});
    ASSERT_NO_FATAL_FAILURE(expectBootHandled(*cs_, *charger_, [this] { return output(); }));
    const std::time_t expiry = std::time(nullptr) + 3600;
    std::tm utc{};
    ::gmtime_r(&expiry, &utc);
    char expiryText[32];
    std::strftime(expiryText, sizeof expiryText, "%Y-%m-%dT%H:%M:%SZ", &utc);
    EXPECT_EQ(centralSystemCallsAt(*cs_, "ReserveNow",
                                   {{"connectorId", 1}, {"expiryDate", expiryText},
                                    {"idTag", "0A5E5001"}, {"reservationId", 7}}),
              (nlohmann::json{{"status", "Accepted"}}))
        << output();

    const auto plugIn = charger_->ctl({"ev", "plug-in", "Plug0"});
    ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output << output();
    EXPECT_NE(plugIn.output.find("ev plug-in Plug0: S_RESERVED"), std::string::npos)
        << plugIn.output;
    ASSERT_TRUE(vehicleSays("authorization ongoing")) << output();
    EXPECT_TRUE(calls("StartTransaction").empty()) << output();

    const auto card = charger_->ctl({"card", "0", "0A5E5001"});
    ASSERT_EQ(card.exitCode, 0) << card.output;
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    EXPECT_EQ(calls("StartTransaction")[0]["idTag"], "0A5E5001");
    EXPECT_EQ(calls("StartTransaction")[0]["reservationId"], 7);
    ASSERT_TRUE(vehicleSays("V2G: CurrentDemand")) << output();
    EXPECT_EQ(calls("StartTransaction").size(), 1u) << output();
    EXPECT_EQ(charger_->interrupt(), 0) << output();
    EXPECT_EQ(cs_->count("invalid"), 0u) << output();
}

// charger-ctl reaches the charger's broker before the vehicle does (right after the start): the
// command waits for the vehicle, within its limit, and the vehicle takes it once.
TEST_F(DevEvLink, APlugInBeforeTheVehicleJoinedWaitsForTheVehicle) {
    charger_->start(
        {"--central-system", "ws://127.0.0.1:" + std::to_string(cs_->port()) + "/ocpp"});
    ASSERT_NO_FATAL_FAILURE(expectBootHandled(*cs_, *charger_, [this] { return output(); }));
    system_tests::ProgramResult plugIn;
    std::thread command([&] { plugIn = charger_->ctl({"ev", "plug-in", "Plug0"}); });
    // The command goes out first (how much later the vehicle comes does not matter, within 10 s).
    std::this_thread::sleep_for(1500ms);
    startVehicle();
    command.join();
    EXPECT_EQ(plugIn.exitCode, 0) << plugIn.output << output();
    EXPECT_NE(plugIn.output.find("ev plug-in Plug0"), std::string::npos) << plugIn.output;
    ASSERT_TRUE(vehicleSays("SLAC matched with")) << output();
    const std::string& lines = vehicle_->drainOutput();
    const auto first = lines.find("Plugged in: control pilot B");
    ASSERT_NE(first, std::string::npos) << lines;
    EXPECT_EQ(lines.find("Plugged in: control pilot B", first + 1), std::string::npos) << lines;
    const auto plugOut = charger_->ctl({"ev", "plug-out", "Plug0"});
    ASSERT_EQ(plugOut.exitCode, 0) << plugOut.output;
    EXPECT_TRUE(charger_->waitForStatus("Plug0: S_READY")) << charger_->ctl({"status"}).output;
    EXPECT_EQ(charger_->interrupt(), 0) << output();
}

// Ctrl-C with a vehicle at each plug (Plug0's on its vehicle link, Plug1's simulated), then a new
// start, the vehicle's program started anew with it as ./run does: both plugs are Preparing
// again, the vehicle on the link associates and asks for its authorization again, and two cards
// at the one display authorize one plug each (the display turns to the plug still waiting).
TEST_F(DevEvLink, VehiclesPluggedInAtCtrlCArePreparingAfterTheRestartAndEachChargesAfterACard) {
    const std::vector<std::string> options = {
        "--central-system", "ws://127.0.0.1:" + std::to_string(cs_->port()) + "/ocpp"};
    startVehicle();
    ASSERT_TRUE(vehicleSays("waiting for charger-ctl", 10)) << output();
    charger_->start(options);
    ASSERT_NO_FATAL_FAILURE(expectBootHandled(*cs_, *charger_, [this] { return output(); }));
    const auto plugIn = charger_->ctl({"ev", "plug-in", "Plug0"});
    ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output << output();
    // The plug's state the command led to, as on the simulated plug.
    EXPECT_NE(plugIn.output.find("ev plug-in Plug0: S_CONTRACT_AUTH"), std::string::npos)
        << plugIn.output;
    ASSERT_TRUE(vehicleSays("authorization ongoing")) << output();
    const auto second = charger_->ctl({"ev", "plug-in", "Plug1"});
    ASSERT_EQ(second.exitCode, 0) << second.output;
    EXPECT_NE(second.output.find("ev plug-in Plug1: S_CONTRACT_AUTH"), std::string::npos)
        << second.output;
    // Both connectors Preparing, each after more statuses than `after` holds for it.
    const auto preparing = [&](const std::map<int, std::size_t>& after) {
        for (const auto& [connector, count] : after) {
            const auto statuses = system_tests::statusesAt(*cs_, connector);
            if (statuses.size() <= count || statuses.back() != "Preparing") return false;
        }
        return true;
    };
    ASSERT_TRUE(waitFor([&] { return preparing({{1, 0}, {2, 0}}); }, 30s)) << output();
    const std::map<int, std::size_t> before = {{1, system_tests::statusesAt(*cs_, 1).size()},
                                               {2, system_tests::statusesAt(*cs_, 2).size()}};

    ASSERT_EQ(charger_->interrupt(), 0) << output();
    vehicle_.reset();
    startVehicle();
    ASSERT_TRUE(vehicleSays("waiting for charger-ctl", 10)) << output();
    charger_->start(options);
    ASSERT_TRUE(waitForCalls("BootNotification", 2, 90s)) << output();
    ASSERT_TRUE(waitFor([&] { return preparing(before); }, 60s)) << output();
    ASSERT_TRUE(vehicleSays("The charger has the vehicle plugged in")) << output();
    ASSERT_TRUE(vehicleSays("SLAC matched with")) << output();
    ASSERT_TRUE(vehicleSays("authorization ongoing")) << output();

    // One card authorizes the display's plug, the next one the plug still waiting.
    std::vector<std::string> authorized;
    for (const std::string idTag : {"04A1B2C3", "04A1B2C4"}) {
        const auto card = charger_->ctl({"card", "0", idTag});
        EXPECT_EQ(card.exitCode, 0) << card.output << output();
        authorized.push_back(card.output);
    }
    ASSERT_EQ(authorized.size(), 2u);
    EXPECT_NE(authorized[0].find("authorized at Plug"), std::string::npos) << authorized[0];
    EXPECT_NE(authorized[1].find("authorized at Plug"), std::string::npos) << authorized[1];
    EXPECT_NE(authorized[0], authorized[1]);
    ASSERT_TRUE(waitForCalls("StartTransaction", 2)) << output();
    std::vector<int> connectors;
    for (const auto& start : calls("StartTransaction"))
        connectors.push_back(start["connectorId"].get<int>());
    std::sort(connectors.begin(), connectors.end());
    EXPECT_EQ(connectors, (std::vector<int>{1, 2})) << output();
    ASSERT_TRUE(vehicleSays("V2G: CurrentDemand")) << output();
    ASSERT_TRUE(vehicleSays("Power delivered:")) << output();

    EXPECT_EQ(charger_->interrupt(), 0) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 2u) << output();
    EXPECT_EQ(cs_->count("invalid"), 0u) << output();
}

// The vehicle pauses its ISO 15118-2 session and resumes it without unplugging (no new SLAC):
// the pause keeps the transaction, the resumed session joins the paused one and,
// without a second card, runs its own insulation test (its first CableCheckReq answered Ongoing)
// and charges on in the same transaction, whose one StopTransaction holds the energy of both.
TEST_F(DevEvLink, APausedAndResumedSessionChargesOnInItsTransactionAfterItsOwnCableCheck) {
    startVehicle();
    ASSERT_TRUE(vehicleSays("waiting for charger-ctl", 10)) << output();
    charger_->start(
        {"--central-system", "ws://127.0.0.1:" + std::to_string(cs_->port()) + "/ocpp"});
    ASSERT_NO_FATAL_FAILURE(expectBootHandled(*cs_, *charger_, [this] { return output(); }));
    ASSERT_EQ(charger_->ctl({"ev", "plug-in", "Plug0"}).exitCode, 0) << output();
    ASSERT_TRUE(vehicleSays("authorization ongoing")) << output();
    ASSERT_EQ(charger_->ctl({"card", "0", "04A1B2C3"}).exitCode, 0) << output();
    ASSERT_TRUE(vehicleSays("V2G: CableCheck code 0 (insulation test ongoing)")) << output();
    ASSERT_TRUE(vehicleSays("Power delivered:")) << output();

    const auto pause = charger_->ctl({"ev", "pause", "Plug0"});
    ASSERT_EQ(pause.exitCode, 0) << pause.output << output();
    ASSERT_TRUE(vehicleSays("V2G: WeldingDetection")) << output();
    ASSERT_TRUE(vehicleSays("V2G session finished at SessionStop")) << output();
    EXPECT_TRUE(charger_->waitForStatus("Plug0: S_SESSION_STOP")) << charger_->ctl({"status"}).output;
    EXPECT_EQ(calls("StopTransaction").size(), 0u) << "the pause keeps the transaction" << output();
    const auto resume = charger_->ctl({"ev", "resume", "Plug0"});
    ASSERT_EQ(resume.exitCode, 0) << resume.output << output();
    ASSERT_TRUE(vehicleSays("Resuming the paused session")) << output();
    // OK_OldSessionJoined, and no card: the way to the charge loop in the same transaction.
    ASSERT_TRUE(vehicleSays("V2G: SessionSetup code 2")) << output();
    ASSERT_TRUE(vehicleSays("V2G: ChargeParameterDiscovery")) << output();
    const auto check = vehicle_->waitForLineContaining("V2G: CableCheck", 30);
    ASSERT_TRUE(check.has_value()) << output();
    EXPECT_NE(check->find("(insulation test ongoing)"), std::string::npos)
        << *check << " : the resumed session tests the insulation again";
    ASSERT_TRUE(vehicleSays("Power delivered:")) << output();
    EXPECT_EQ(calls("StartTransaction").size(), 1u) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 0u) << output();
    EXPECT_EQ(calls("Authorize").size(), 1u) << "no second identification" << output();

    const auto paused = charger_->ctl({"ev", "pause", "Plug1"});
    EXPECT_EQ(paused.exitCode, 1) << "Plug1's vehicle has no vehicle link: " << paused.output;
    ASSERT_EQ(charger_->ctl({"ev", "stop", "Plug0"}).exitCode, 0) << output();
    ASSERT_TRUE(waitForCalls("StopTransaction", 1)) << output();
    EXPECT_EQ(calls("StopTransaction")[0]["transactionId"], FIRST_TRANSACTION_ID);
    ASSERT_EQ(charger_->ctl({"ev", "plug-out", "Plug0"}).exitCode, 0) << output();
    EXPECT_EQ(charger_->interrupt(), 0) << output();
    EXPECT_EQ(calls("StartTransaction").size(), 1u) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 1u) << output();
}

// The vehicle falls silent in its charge loop, its connection open: within the sequence timeout
// (60 s from the last response) the charger switches the power off and ends the session, and the
// transaction stops.
TEST_F(DevEvLink, AVehicleSilentInTheChargeLoopIsEndedWithinTheSequenceTimeout) {
    startVehicle();
    ASSERT_TRUE(vehicleSays("waiting for charger-ctl", 10)) << output();
    charger_->start(
        {"--central-system", "ws://127.0.0.1:" + std::to_string(cs_->port()) + "/ocpp"});
    ASSERT_NO_FATAL_FAILURE(expectBootHandled(*cs_, *charger_, [this] { return output(); }));
    ASSERT_EQ(charger_->ctl({"ev", "plug-in", "Plug0"}).exitCode, 0) << output();
    ASSERT_TRUE(vehicleSays("authorization ongoing")) << output();
    ASSERT_EQ(charger_->ctl({"card", "0", "04A1B2C3"}).exitCode, 0) << output();
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    ASSERT_TRUE(vehicleSays("Power delivered:")) << output();
    ASSERT_TRUE(waitFor(
        [&] {
            const auto figures = system_tests::plugFigures(charger_->ctl({"status"}).output, "Plug0");
            return figures && figures->second > 1000.0;
        },
        30s))
        << charger_->ctl({"status"}).output;

    const double silentAt = system_tests::wallMs();
    const auto silent = charger_->ctl({"ev", "silent", "Plug0"});
    ASSERT_EQ(silent.exitCode, 0) << silent.output << output();
    ASSERT_TRUE(vehicleSays("Silent: the vehicle sends nothing more")) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 0u) << "the charger waits for the vehicle";
    ASSERT_TRUE(waitForCalls("StopTransaction", 1, 90s)) << output();
    const double endedAfter = system_tests::timeOfCall(*cs_, "StopTransaction") - silentAt;
    std::cout << "the silent vehicle's session ended " << endedAfter << " ms after it fell silent\n";
    EXPECT_GE(endedAfter, 55000.0) << "the vehicle had its time";
    EXPECT_LE(endedAfter, 75000.0) << "and no more";
    // The power is off; the plug waits for the vehicle to leave.
    EXPECT_TRUE(waitFor(
        [&] {
            const auto figures = system_tests::plugFigures(charger_->ctl({"status"}).output, "Plug0");
            return figures && figures->second < 1.0;
        },
        10s))
        << charger_->ctl({"status"}).output;
    EXPECT_TRUE(charger_->waitForStatus("Plug0: S_AWAITING_UNLOCK")) << charger_->ctl({"status"}).output;
    ASSERT_EQ(charger_->ctl({"ev", "plug-out", "Plug0"}).exitCode, 0) << output();
    EXPECT_TRUE(charger_->waitForStatus("Plug0: S_READY")) << charger_->ctl({"status"}).output;
    EXPECT_EQ(charger_->interrupt(), 0) << output();
    EXPECT_EQ(calls("StopTransaction").size(), 1u) << output();
}

// Who stops the transaction while the vehicle is in its current demand loop: from the charger's
// side the central system, the web interface's "Stop all transactions", the Stop key of the
// display page or Ctrl-C; the vehicle itself (`ev stop`) or its unplugging (`ev plug-out`).
enum class StopBy { CentralSystem, WebInterface, DisplayStop, Interrupt, Vehicle, Unplug };

struct LinkStop {
    const char* name;
    const char* protocol;  // the vehicle's
    StopBy by;
    const char* reason;  // of the StopTransaction
    // The connector's status while the stop is under way, when the plug reports one.
    const char* suspended = nullptr;
};

void PrintTo(const LinkStop& c, std::ostream* out) {
    *out << c.name;
}

constexpr const char* WEB_PASSWORD = "link-stop-secret";

class DevEvLinkStop : public DevEvLink, public ::testing::WithParamInterface<LinkStop> {
  protected:
    // Plug0's energy (Wh) and power (W) as charger-ctl status shows them; none without.
    std::optional<std::pair<double, double>> plugFigures() {
        return system_tests::plugFigures(charger_->ctl({"status"}).output, "Plug0");
    }
};

TEST_P(DevEvLinkStop, TheVehicleEndsItsSessionAndOneStopTransactionCarriesTheEnergyAtTheStop) {
    const auto& c = GetParam();
    if (c.by == StopBy::WebInterface || c.by == StopBy::DisplayStop) {
        const auto stored = system_tests::storeWebAccount(charger_->root(), WEB_PASSWORD);
        ASSERT_EQ(stored.exitCode, 0) << stored.output;
    }
    startVehicle(c.protocol);
    ASSERT_TRUE(vehicleSays("waiting for charger-ctl", 10)) << output();
    charger_->start(
        {"--central-system", "ws://127.0.0.1:" + std::to_string(cs_->port()) + "/ocpp"});
    ASSERT_NO_FATAL_FAILURE(expectBootHandled(*cs_, *charger_, [this] { return output(); }));
    const auto plugIn = charger_->ctl({"ev", "plug-in", "Plug0"});
    ASSERT_EQ(plugIn.exitCode, 0) << plugIn.output << output();
    ASSERT_TRUE(vehicleSays("authorization ongoing")) << output();
    const auto card = charger_->ctl({"card", "0", "04A1B2C3"});
    ASSERT_EQ(card.exitCode, 0) << card.output;
    ASSERT_TRUE(waitForCalls("StartTransaction", 1)) << output();
    ASSERT_TRUE(vehicleSays("V2G: CurrentDemand")) << output();
    ASSERT_TRUE(vehicleSays("Power delivered:")) << output();
    // Energy has flowed: the stop has a reading to take.
    double before = 0;
    ASSERT_TRUE(waitFor(
        [&] {
            const auto figures = plugFigures();
            before = figures ? figures->first : 0;
            return before >= 5.0;
        },
        60s))
        << charger_->ctl({"status"}).output << output();

    const double sentAt = system_tests::wallMs();
    std::optional<int> interrupted;
    double downAfter = 0;  // ms from Ctrl-C to the launcher's exit
    if (c.by == StopBy::CentralSystem) {
        EXPECT_EQ(centralSystemCallsAt(*cs_, "RemoteStopTransaction",
                                       {{"transactionId", FIRST_TRANSACTION_ID}}),
                  (nlohmann::json{{"status", "Accepted"}}))
            << output();
    } else if (c.by == StopBy::WebInterface) {
        const auto post = system_tests::postStopAllTransactions(
            charger_->port("System/WebInterface/Port"), WEB_PASSWORD);
        ASSERT_EQ(post.exitCode, 0) << post.output;
        EXPECT_EQ(post.output, "303");
    } else if (c.by == StopBy::DisplayStop) {
        const auto key = charger_->web(
            "/hmi/0", {"-u", std::string("debug:") + WEB_PASSWORD, "-d", "Button=E_HMI_BUTTON_3"});
        EXPECT_EQ(key.status, 303) << key.body;
    } else if (c.by == StopBy::Vehicle || c.by == StopBy::Unplug) {
        const auto command =
            charger_->ctl({"ev", c.by == StopBy::Vehicle ? "stop" : "plug-out", "Plug0"});
        ASSERT_EQ(command.exitCode, 0) << command.output;
        // The plug's state the command led to, as on the simulated plug.
        EXPECT_NE(command.output.find(c.by == StopBy::Vehicle ? "Plug0: S_SESSION_STOP"
                                                              : "Plug0: S_CHARGING_END"),
                  std::string::npos)
            << command.output;
    } else {
        interrupted = charger_->interrupt();
        downAfter = system_tests::wallMs() - sentAt;
        std::cout << c.name << ": the charger was down " << downAfter << " ms after Ctrl-C\n";
    }
    if (c.by == StopBy::Vehicle) {
        ASSERT_TRUE(vehicleSays("V2G: PowerDelivery")) << output();
        ASSERT_TRUE(vehicleSays("V2G: WeldingDetection")) << output();
        ASSERT_TRUE(vehicleSays("V2G session finished at SessionStop")) << output();
    } else if (c.by != StopBy::Unplug) {
        // The vehicle is asked to stop and ends its session as the standards have it.
        ASSERT_TRUE(vehicleSays("The charger asks to stop")) << output();
        ASSERT_TRUE(vehicleSays("V2G: PowerDelivery")) << output();
        ASSERT_TRUE(vehicleSays("V2G: WeldingDetection")) << output();
        ASSERT_TRUE(vehicleSays("V2G: SessionStop")) << output();
        ASSERT_TRUE(vehicleSays("V2G session finished at SessionStop")) << output();
    }
    ASSERT_TRUE(waitForCalls("StopTransaction", 1)) << output();
    const auto start = calls("StartTransaction")[0];
    const auto stop = calls("StopTransaction")[0];
    EXPECT_EQ(stop["transactionId"], FIRST_TRANSACTION_ID);
    EXPECT_EQ(stop["reason"], c.reason);
    const double delivered = stop["meterStop"].get<double>() - start["meterStart"].get<double>();
    EXPECT_GE(delivered, before - 1.0) << stop.dump();
    for (const double reading : system_tests::registerReadingsAt(*cs_, FIRST_TRANSACTION_ID))
        EXPECT_LE(reading, stop["meterStop"].get<double>());

    if (c.suspended) {
        const auto all = system_tests::statusesAt(*cs_, 1);
        EXPECT_NE(std::find(all.begin(), all.end(), c.suspended), all.end())
            << ::testing::PrintToString(all);
    }

    if (c.by == StopBy::Interrupt) {
        // Down well within the processes' shutdown limit, the transaction closed at the central
        // system.
        EXPECT_EQ(interrupted, 0) << output();
        EXPECT_LT(downAfter, 20000.0) << output();
    } else if (c.by == StopBy::Unplug) {
        // The plug is free once the transaction is finished, its session's energy back to 0.
        EXPECT_TRUE(charger_->waitForStatus("no sessions")) << charger_->ctl({"status"}).output;
        EXPECT_TRUE(charger_->waitForStatus("Plug0: S_READY")) << charger_->ctl({"status"}).output;
        const auto figures = plugFigures();
        ASSERT_TRUE(figures.has_value());
        EXPECT_EQ(figures->first, 0.0) << charger_->ctl({"status"}).output;
        EXPECT_EQ(charger_->interrupt(), 0) << output();
    } else {
        // The plug waits, finishing, for the vehicle to leave; the power is off and the stop read
        // the energy where it stopped.
        ASSERT_TRUE(charger_->waitForStatus("Plug0: S_AWAITING_UNLOCK"))
            << charger_->ctl({"status"}).output;
        // The output's current falls off: the power at the plug is 0 within moments.
        std::optional<std::pair<double, double>> figures;
        EXPECT_TRUE(waitFor(
            [&] {
                figures = plugFigures();
                return figures && figures->second < 1.0;
            },
            10s))
            << charger_->ctl({"status"}).output;
        ASSERT_TRUE(figures.has_value());
        EXPECT_NEAR(delivered, figures->first, 1.0) << stop.dump();
        const auto plugOut = charger_->ctl({"ev", "plug-out", "Plug0"});
        ASSERT_EQ(plugOut.exitCode, 0) << plugOut.output;
        EXPECT_NE(plugOut.output.find("ev plug-out Plug0: S_READY"), std::string::npos)
            << plugOut.output;
        EXPECT_TRUE(charger_->waitForStatus("no sessions")) << charger_->ctl({"status"}).output;
        // The vehicle has left: no session energy shows at the ready plug.
        const auto left = plugFigures();
        ASSERT_TRUE(left.has_value());
        EXPECT_EQ(left->first, 0.0) << charger_->ctl({"status"}).output;
        EXPECT_EQ(charger_->interrupt(), 0) << output();
    }
    EXPECT_EQ(calls("StopTransaction").size(), 1u) << output();
    EXPECT_EQ(cs_->count("invalid"), 0u) << output();
    std::cout << c.name << ": " << before << " Wh before the stop, " << delivered
              << " Wh at the stop, " << (system_tests::timeOfCall(*cs_, "StopTransaction") - sentAt)
              << " ms from the stop to the StopTransaction\n";
}

INSTANTIATE_TEST_SUITE_P(
    ChargerSide, DevEvLinkStop,
    ::testing::Values(LinkStop{"IsoRemoteStop", "iso", StopBy::CentralSystem, "Remote"},
                      LinkStop{"IsoWebInterface", "iso", StopBy::WebInterface, "Local"},
                      LinkStop{"IsoDisplayStopKey", "iso", StopBy::DisplayStop, "Local",
                               "SuspendedEVSE"},
                      LinkStop{"IsoInterrupt", "iso", StopBy::Interrupt, "Reboot"},
                      LinkStop{"IsoVehicleStop", "iso", StopBy::Vehicle, "EVDisconnected"},
                      LinkStop{"IsoUnplug", "iso", StopBy::Unplug, "EVDisconnected"},
                      LinkStop{"DinRemoteStop", "din", StopBy::CentralSystem, "Remote"},
                      LinkStop{"DinVehicleStop", "din", StopBy::Vehicle, "EVDisconnected"}),
    [](const ::testing::TestParamInfo<LinkStop>& info) { return std::string(info.param.name); });

}  // namespace
