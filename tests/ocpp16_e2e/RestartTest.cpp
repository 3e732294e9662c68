// The auxiliary side as a program of its own (ocpp16_e2e_charger) on a real loop against the
// central system, killed with SIGKILL and started again on the same work directory: the
// open-request file brings back every accepted transaction message, the central system gets each
// once with the transaction id mended in, and the session store and the file agree. Every wait
// is for an event of the central system, the program or a file, bounded in real time.

#include "net_ocppws/NodePeer.hpp"
#include "security/support/ChildProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace {

using net::testing::NodePeer;
using nlohmann::json;
using security::testing::ChildProcess;

class Restart : public ::testing::Test {
  protected:
    Restart()
        : dir(std::filesystem::temp_directory_path() /
              ("ocpp-e2e-restart-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    ~Restart() override {
        charger.reset();
        cs.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    void startCentralSystem(json options = json::object()) {
        options["port"] = port;
        cs = std::make_unique<NodePeer>("ocpp/central_system.js", options);
        port = cs->port();
    }
    void startCharger() {
        charger.reset();
        events.clear();
        charger = std::make_unique<ChildProcess>(
            std::vector<std::string>{OCPP16_E2E_CHARGER, dir.string(), std::to_string(port)});
    }
    void kill() {
        charger->stop(SIGKILL);
        pollCharger();
    }
    void pollCharger() {
        if (!charger) return;
        for (const auto& line : charger->readAvailableLines()) {
            if (line.empty() || line.front() != '{') continue;
            const json event = json::parse(line, nullptr, false);
            if (event.is_object()) events.push_back(event);
        }
    }
    std::vector<json> chargerEvents(const std::string& name) {
        pollCharger();
        std::vector<json> out;
        for (const auto& e : events)
            if (e.value("event", "") == name) out.push_back(e);
        return out;
    }
    // Real time: the program runs on its own clock.
    static bool waitFor(const std::function<bool()>& done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }
    void command(const std::string& line) {
        const std::size_t before = chargerEvents("done").size();
        charger->writeInput(line + "\n");
        ASSERT_TRUE(waitFor([&] { return chargerEvents("done").size() > before; }, 10))
            << line << "\n" << output();
    }
    std::vector<json> calls(const std::string& method) {
        std::vector<json> out;
        for (const auto& e : cs->events("call"))
            if (e["method"] == method) out.push_back(e["params"]);
        return out;
    }
    std::string output() {
        pollCharger();
        return (charger ? charger->output() : std::string()) +
               (cs ? cs->process().output() : std::string());
    }
    std::optional<std::string> readText(const std::string& name) {
        std::ifstream in(dir / "data" / name, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The open requests on disk: the file's members without those the journal beside it names
    // as answered.
    json openRequests() {
        const auto text = readText("openRequests.json");
        json file = text ? json::parse(*text, nullptr, false) : json::object();
        if (!file.is_object()) return json::object();
        std::istringstream journal(readText("openRequests.json.journal").value_or(""));
        for (std::string line; std::getline(journal, line);) {
            const json id = json::parse(line, nullptr, false);
            if (id.is_string()) file.erase(id.get<std::string>());
        }
        return file;
    }
    std::vector<json> openRequestsOf(const std::string& messageType) {
        std::vector<json> out;
        const json open = openRequests();
        for (const auto& [key, request] : open.items())
            if (request.value("messageType", "").find(messageType) != std::string::npos)
                out.push_back(request);
        return out;
    }
    bool noTransactionMessageOnDisk() {
        return openRequestsOf("StartTransaction").empty() &&
               openRequestsOf("StopTransaction").empty();
    }
    // The sessions of the session store's file.
    std::vector<json> storedSessions() {
        const auto text = readText("sessions.json");
        const json file = text ? json::parse(*text, nullptr, false) : json();
        if (!file.is_object() || !file.contains("sessions")) return {};
        return file["sessions"].get<std::vector<json>>();
    }
    // The session of Plug2 in the session store's file, or null.
    json storedSession() {
        for (const auto& session : storedSessions())
            if (session.value("plug", "") == "Plug2") return session;
        return nullptr;
    }
    // After the replay the session store and the file agree: the session of Plug2 has ended
    // (gone, or finished with the central system's id) and no transaction message is left.
    void expectAllConcluded(int transactionId) {
        EXPECT_TRUE(noTransactionMessageOnDisk()) << openRequests().dump();
        const json session = storedSession();
        if (session.is_null()) return;
        EXPECT_EQ(session["state"], "FINISHED") << session.dump();
        EXPECT_EQ(session["transactionId"], transactionId) << session.dump();
    }
    // Boot, the vehicle plugged in, the card swiped: the StartTransaction is at the central system.
    void bootAndCharge() {
        startCharger();
        ASSERT_TRUE(waitFor([&] { return !chargerEvents("ready").empty(); }, 20)) << output();
        command("plugin Plug2");
        ASSERT_TRUE(waitFor(
            [&] {
                for (const auto& s : calls("StatusNotification"))
                    if (s["connectorId"] == 2 && s["status"] == "Preparing") return true;
                return false;
            },
            10))
            << output();
        command("swipe 04A21F Plug2");
        ASSERT_TRUE(waitFor([&] { return calls("StartTransaction").size() == 1; }, 15))
            << output();
    }

    std::filesystem::path dir;
    unsigned short port = 0;
    std::unique_ptr<NodePeer> cs;
    std::unique_ptr<ChildProcess> charger;
    std::vector<json> events;
};

TEST_F(Restart, KilledWithTheStartTransactionUnanswered) {
    // The first StartTransaction stays unanswered, the replayed one gets id 500.
    startCentralSystem({{"silentCounts", {{"StartTransaction", 1}}}, {"firstTransactionId", 500}});
    bootAndCharge();
    const json first = calls("StartTransaction")[0];
    ASSERT_TRUE(waitFor([&] { return openRequestsOf("StartTransaction").size() == 1; }, 10))
        << openRequests().dump();
    // On disk when the process dies: the running session without id and its StartTransaction.
    const json running = storedSession();
    ASSERT_FALSE(running.is_null());
    EXPECT_EQ(running["state"], "TRANSACTION_RUNNING");
    EXPECT_TRUE(running["transactionId"].is_null()) << running.dump();
    EXPECT_EQ(openRequestsOf("StartTransaction")[0]["sessionId"], running["sessionId"]);
    kill();

    // The replayed StartTransaction, then the stop of the session the process lost.
    startCharger();
    ASSERT_TRUE(waitFor([&] { return calls("StopTransaction").size() == 1; }, 25)) << output();
    ASSERT_TRUE(waitFor([&] { return noTransactionMessageOnDisk(); }, 15))
        << openRequests().dump();
    const auto starts = calls("StartTransaction");
    ASSERT_EQ(starts.size(), 2u) << output();
    for (const char* field : {"connectorId", "idTag", "meterStart", "timestamp"})
        EXPECT_EQ(starts[1][field], first[field]) << field;
    const auto stops = calls("StopTransaction");
    ASSERT_EQ(stops.size(), 1u) << output();  // nothing left queued: no second one can follow
    EXPECT_EQ(stops[0]["transactionId"], 500);
    EXPECT_EQ(stops[0]["reason"], "PowerLoss");
    expectAllConcluded(500);
    EXPECT_EQ(cs->count("invalid"), 0u) << output();
}

TEST_F(Restart, KilledWithTheStopTransactionQueuedOffline) {
    startCentralSystem({{"firstTransactionId", 600}});
    bootAndCharge();
    ASSERT_TRUE(waitFor([&] { return !chargerEvents("transaction").empty(); }, 10)) << output();
    EXPECT_EQ(chargerEvents("transaction")[0]["transactionId"], 600);
    ASSERT_TRUE(waitFor(
        [&] {
            const json s = storedSession();
            return s.is_object() && s.value("transactionId", json()) == 600;
        },
        10))
        << readText("sessions.json").value_or("");
    const json session = storedSession();
    cs.reset();
    ASSERT_TRUE(waitFor(
        [&] {
            const auto link = chargerEvents("link");
            return !link.empty() && link.back()["available"] == false;
        },
        10))
        << output();
    command("unplug Plug2");
    ASSERT_TRUE(waitFor([&] { return openRequestsOf("StopTransaction").size() == 1; }, 10))
        << openRequests().dump() << output();
    const json stop = openRequestsOf("StopTransaction")[0];
    EXPECT_EQ(stop["ocppTransactionId"], 600);
    EXPECT_EQ(stop["sessionId"], session["sessionId"]);
    kill();

    startCentralSystem();
    startCharger();
    ASSERT_TRUE(waitFor([&] { return calls("StopTransaction").size() == 1; }, 25)) << output();
    ASSERT_TRUE(waitFor([&] { return noTransactionMessageOnDisk(); }, 15))
        << openRequests().dump();
    const auto stops = calls("StopTransaction");
    ASSERT_EQ(stops.size(), 1u) << output();
    EXPECT_EQ(stops[0]["transactionId"], 600);
    EXPECT_EQ(stops[0]["reason"], "EVDisconnected");
    EXPECT_TRUE(calls("StartTransaction").empty());
    expectAllConcluded(600);
    EXPECT_EQ(cs->count("invalid"), 0u) << output();
}

}  // namespace
