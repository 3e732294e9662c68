// The meter-control root against real peers on 127.0.0.1: two pymodbus servers with the
// Herholdt and HerholdtMid images as the consumers' meters, and a python3-websockets server in
// the consumption-management server's role. The loop is virtual; it moves in small steps while
// the peers run, within a real-time limit, and stands still while a meter that answers is in a
// polling cycle (MeterClock).

#include "processes/OstmireBench.hpp"
#include "processes/PeerRun.hpp"
#include "support/ScratchDir.hpp"

#include "modbus/ModbusPeers.hpp"
#include "uiweb/BrowserDriver.hpp"
#include "uiweb/Scarnel.hpp"
#include "processes/Dcms.hpp"
#include "utils/modbus/client/Wendrik.hpp"

#include <gmock/gmock.h>

#include <cmath>
#include <optional>
#include <numeric>
#include <thread>

namespace {

using namespace processes;
using namespace processes::test;

// The consumption messages the server received, in order.
std::vector<Json> received(const std::filesystem::path& file) {
    std::vector<Json> messages;
    std::istringstream lines(slurp(file));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) messages.push_back(Json::parse(line));
    return messages;
}

double sum(const Json& phases) {
    double total = 0.0;
    for (const auto& p : phases) total += p.get<double>();
    return total;
}

// The virtual clock beside meters on real peers. A meter that answers holds the clock while its
// client is in a polling cycle, so its answers arrive at the same virtual time however long the
// peer takes; the cycles of a meter that does not answer (muted, stopped) run on the virtual
// clock alone, to their time-outs. A meter changes between the two only between its cycles.
class MeterClock {
public:
    MeterClock(framework::Loop& loop, const std::vector<std::shared_ptr<utils::Wendrik>>& clients)
        : loop_(loop), clients_(clients), answers_(clients.size(), true) {}

    // Runs until `done()` or the real-time limit.
    bool runUntil(const std::function<bool()>& done, double realSeconds = 30.0, double step = 0.05) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                     std::chrono::duration<double>(realSeconds));
        for (;;) {
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (!loop_.waitForIo([&] { return settled(); }, std::max(left, 0.0))) return false;
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            loop_.advance(step);
            loop_.io().restart();
            loop_.io().run_one_for(std::chrono::milliseconds(2));
        }
    }
    // Meter `i` answers (true) or not from its next cycle on; `change` tells its peer.
    bool setAnswers(std::size_t i, bool answers, const std::function<void()>& change) {
        if (!runUntil([&] { return !clients_.at(i)->cycleRunning(); })) return false;
        change();
        answers_.at(i) = answers;
        return true;
    }

private:
    bool settled() const {
        for (std::size_t i = 0; i < clients_.size(); ++i)
            if (answers_[i] && clients_[i]->cycleRunning()) return false;
        return true;
    }

    framework::Loop& loop_;
    const std::vector<std::shared_ptr<utils::Wendrik>>& clients_;
    std::vector<bool> answers_;
};

TEST(OstmirePeer, TheServerReceivesConsumptionWithTheDecrementalMeterSubtractedThenTheFallback) {
    int herholdtPort = 0;
    int midPort = 0;
    auto herholdt = utils::testing::startPymodbus("selvane_image_bb.txt", 0, herholdtPort);
    auto mid = utils::testing::startPymodbus("pirrow_image_bb.txt", 0, midPort);
    const auto tmp = std::filesystem::temp_directory_path() / ("ostmire-dcms-" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    const auto out = tmp / "received";
    utils::testing::PeerProcess server({"/usr/bin/python3", CHARGER_SOURCE_DIR "/tests/peers/dcms/dcms_server.py",
                                        "--out", out.string()});
    server.start();
    const auto ready = server.waitForLine("READY", 20.0);
    ASSERT_TRUE(ready) << server.output();
    const std::string serverPort = ready->substr(6);

    OstmireBench bench(Json{
        {"Interfaces/DCMS/CsAddress", "ws://127.0.0.1:" + serverPort + "/dcms"},
        {"Interfaces/DCMS/ConsName", "Hall3"},
        {"Ostmire/Consumers/Names", {"Charger"}},
        {"Ostmire/Consumers/Meters", {"127.0.0.1:" + std::to_string(herholdtPort) + ":>1:Herholdt"}},
        {"Ostmire/ConsumersDecremental/Names", {"PV"}},
        {"Ostmire/ConsumersDecremental/Meters", {"127.0.0.1:" + std::to_string(midPort) + ":>2:HerholdtMid"}},
        {"Ostmire/FilterSize", 1},
        {"Ostmire/FallbackPower", 7000.0}});
    auto& root = bench.build();
    ASSERT_EQ(root.modbusUplinks().size(), 2u);
    auto& loop = bench.bench.loop;
    MeterClock clock(loop, root.modbusEnergyMeters());
    const auto uplinkPower = [&](std::size_t i) {
        const auto p = root.modbusUplinks()[i]->presentPower();
        return p[0] + p[1] + p[2];
    };
    // Both meters read (a connected client is in normal operation before its first data pass).
    const auto normal = [&] {
        for (std::size_t i = 0; i < 2; ++i)
            if (root.modbusEnergyMeters()[i]->clientState != utils::ConnectionState::NORMAL_OPERATION ||
                uplinkPower(i) == 0.0)
                return false;
        return true;
    };
    // Both meters read, the link up, and a message carrying both readings.
    double expected = 0.0;
    ASSERT_TRUE(clock.runUntil([&] {
        if (!normal() || !root.dcmsCentralSystem()) return false;
        expected = uplinkPower(0) - uplinkPower(1);
        const auto messages = received(out);
        return !messages.empty() && messages.back()["state"] == "RUNNING" &&
               std::abs(sum(messages.back()["presentConsumption"]) - expected) < 1e-6;
    })) << slurp(out);
    const Json last = received(out).back();
    EXPECT_EQ(last["consumerId"], "Hall3");
    EXPECT_EQ(last["presentConsumption"].size(), 3u);
    const auto energy = root.modbusUplinks()[0]->energyImport() - root.modbusUplinks()[1]->energyImport();
    EXPECT_NEAR(last["energy"]["energy"].get<double>(), energy, 1e-6);
    EXPECT_FALSE(root.anyMeterClientConnectionError());

    // The MID meter goes away: the fallback power goes out, also once its client gave up.
    ASSERT_TRUE(clock.setAnswers(1, false, [&] { mid->stop(); }));
    ASSERT_TRUE(clock.runUntil([&] {
        const auto messages = received(out);
        return root.anyMeterClientConnectionError() && !messages.empty() &&
               messages.back()["state"] == "FALLBACK";
    })) << slurp(out);
    EXPECT_DOUBLE_EQ(sum(received(out).back()["presentConsumption"]), 7000.0);
    EXPECT_EQ(root.dcms()->dcmsRequest().state, "FALLBACK");
    EXPECT_THAT(root._buildSyslogMessage(), ::testing::StartsWith("INFO: Hall3: FALLBACK (7.0kW, "));

    // The meter-control page in a browser shows the failure and the live link.
    if (uiweb::test::BrowserDriver::available()) {
        ASSERT_NE(root.webInterface(), nullptr);
        uiweb::test::BrowserDriver browser([&] {
            loop.runReady();
            loop.advance(0.05);
            loop.io().restart();
            loop.io().run_one_for(std::chrono::milliseconds(1));
        });
        ASSERT_TRUE(browser.start()) << browser.output();
        const auto reply = browser.command(
            {{"cmd", "goto"}, {"url", "http://127.0.0.1:" + std::to_string(root.webInterface()->port()) + "/"}});
        EXPECT_EQ(reply.value("status", 0), 200) << reply.dump() << browser.output();
        EXPECT_EQ(browser.text("document.getElementById('meterstate').textContent"), "Connection failure");
        EXPECT_EQ(browser.text("document.getElementById('dcmsstate').textContent"), "Connected");
        browser.quit();
    }

    bench.root.reset();
    loop.runReady();
    server.stop();
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
}

// The consumption management before its meter's first reading and through an outage of it:
// until the meter answers the server gets the fallback power marked "STARTING" (never zeros as
// the consumption, and none enter the filter), and while the meter is in a connection error
// the energy stays the meter's last one.
TEST(OstmirePeer, TheConsumptionWaitsForTheMetersFirstReadingAndKeepsItsEnergyThroughAnOutage) {
    int meterPort = 0;
    auto meter = utils::testing::startPymodbus("selvane_image_bb.txt", 0, meterPort, {}, true);
    const auto command = [&](const std::string& line) {
        ASSERT_TRUE(meter->writeLine(line));
        ASSERT_TRUE(meter->waitForLine(line, 30.0)) << meter->output();
    };
    command("MUTE 0");
    const testsupport::ScratchDir tmp("ostmire-dcms-first");
    const auto out = tmp / "received";
    utils::testing::PeerProcess server({"/usr/bin/python3", CHARGER_SOURCE_DIR "/tests/peers/dcms/dcms_server.py",
                                        "--out", out.string()});
    server.start();
    const auto ready = server.waitForLine("READY", 20.0);
    ASSERT_TRUE(ready) << server.output();

    OstmireBench bench(Json{
        {"Interfaces/DCMS/CsAddress", "ws://127.0.0.1:" + ready->substr(6) + "/dcms"},
        {"Ostmire/Consumers/Names", {"Charger"}},
        {"Ostmire/Consumers/Meters", {"127.0.0.1:" + std::to_string(meterPort) + ":>1:Herholdt"}},
        {"Ostmire/FilterSize", 3},
        {"Ostmire/FallbackPower", 7000.0}});
    auto& root = bench.build();
    auto& loop = bench.bench.loop;
    const auto& uplink = *root.modbusUplinks().at(0);
    MeterClock clock(loop, root.modbusEnergyMeters());
    ASSERT_TRUE(clock.setAnswers(0, false, [] {}));

    ASSERT_TRUE(clock.runUntil([&] { return received(out).size() >= 3; })) << slurp(out);
    for (const auto& message : received(out)) {
        EXPECT_NE(message["state"], "RUNNING") << message.dump();
        EXPECT_DOUBLE_EQ(sum(message["presentConsumption"]), 7000.0) << message.dump();
    }

    // The meter answers: the first consumption is its power alone.
    ASSERT_TRUE(clock.setAnswers(0, true, [&] { command("UNMUTE 0"); }));
    const auto running = [&]() -> std::optional<Json> {
        for (const auto& message : received(out))
            if (message["state"] == "RUNNING") return message;
        return std::nullopt;
    };
    ASSERT_TRUE(clock.runUntil([&] { return running().has_value(); })) << slurp(out);
    const auto p = uplink.presentPower();
    ASSERT_GT(p[0] + p[1] + p[2], 0.0);
    EXPECT_NEAR(sum((*running())["presentConsumption"]), p[0] + p[1] + p[2], 1e-6);
    const double energy = uplink.energyImport();
    ASSERT_GT(energy, 0.0);
    EXPECT_NEAR((*running())["energy"]["energy"].get<double>(), energy, 1e-6);

    // Its L1 power register reads NaN: no reading, so no consumption from it (the fallback, never
    // a null) and nothing of it in the filter; once it reads a number again the meter counts.
    const std::size_t beforeNan = received(out).size();
    command("SET 0 H 4151 32704");
    command("SET 0 H 4152 0");
    ASSERT_TRUE(clock.runUntil([&] {
        const auto messages = received(out);
        return messages.size() >= beforeNan + 3 && messages.back()["state"] == "STARTING";
    })) << slurp(out);
    for (const auto& message : received(out)) {
        for (const auto& phase : message["presentConsumption"]) EXPECT_TRUE(phase.is_number()) << message.dump();
        if (message["state"] == "STARTING") {
            EXPECT_DOUBLE_EQ(sum(message["presentConsumption"]), 7000.0);
        }
    }
    EXPECT_NEAR(received(out).back()["energy"]["energy"].get<double>(), energy, 1e-6) << "its energy stays";
    command("SET 0 H 4151 17699");
    command("SET 0 H 4152 54854");
    ASSERT_TRUE(clock.runUntil([&] {
        const auto messages = received(out);
        return messages.back()["state"] == "RUNNING" &&
               std::abs(sum(messages.back()["presentConsumption"]) - (p[0] + p[1] + p[2])) < 1e-6;
    })) << slurp(out);

    // It falls silent again: past its client's connection error the energy is its last one.
    ASSERT_TRUE(clock.setAnswers(0, false, [&] { command("MUTE 0"); }));
    ASSERT_TRUE(clock.runUntil([&] {
        const auto messages = received(out);
        return root.anyMeterClientConnectionError() && !messages.empty() &&
               messages.back()["state"] == "FALLBACK";
    })) << slurp(out);
    EXPECT_EQ(uplink.energyImport(), 0.0) << "the client emptied the registers";
    EXPECT_NEAR(received(out).back()["energy"]["energy"].get<double>(), energy, 1e-6);
    EXPECT_NEAR(root.dcms()->dcmsRequest().energy.at("energy"), energy, 1e-6);

    bench.root.reset();
    loop.runReady();
    server.stop();
}

// A meter that stops answering while its client still holds the link: its last power leaves
// the sum within the reading's age bound (long before the client gives up), and comes back with
// its first reading once it answers again.
TEST(OstmirePeer, AMeterThatStopsAnsweringLeavesTheSumWithinItsBoundAndComesBackWhenItAnswers) {
    int meterPort = 0;
    auto meter = utils::testing::startPymodbus("selvane_image_bb.txt", 0, meterPort, {}, true);
    const auto command = [&](const std::string& line) {
        ASSERT_TRUE(meter->writeLine(line));
        ASSERT_TRUE(meter->waitForLine(line, 30.0)) << meter->output();
    };
    OstmireBench bench(Json{
        {"Ostmire/Consumers/Names", {"Charger"}},
        {"Ostmire/Consumers/Meters", {"127.0.0.1:" + std::to_string(meterPort) + ":>1:Herholdt"}},
        {"Ostmire/FilterSize", 1},
        {"Ostmire/FallbackPower", 7000.0}});
    auto& root = bench.build();
    auto& loop = bench.bench.loop;
    const auto& client = *root.modbusEnergyMeters().at(0);
    const auto& uplink = *root.modbusUplinks().at(0);
    const auto& request = root.dcms()->dcmsRequest();
    const auto consumption = [&] {
        return std::accumulate(request.presentConsumption.begin(), request.presentConsumption.end(), 0.0);
    };
    MeterClock clock(loop, root.modbusEnergyMeters());
    ASSERT_TRUE(clock.runUntil([&] { return request.state == "RUNNING"; }));
    const auto p = uplink.presentPower();
    const double power = p[0] + p[1] + p[2];
    ASSERT_GT(power, 0.0);
    EXPECT_NEAR(consumption(), power, 1e-6);
    const double energy = uplink.energyImport();

    ASSERT_TRUE(clock.setAnswers(0, false, [&] { command("MUTE 0"); }));
    ASSERT_TRUE(client.lastCompletePassAt());
    const double lastRead = *client.lastCompletePassAt();
    ASSERT_TRUE(clock.runUntil([&] { return request.state != "RUNNING"; }));
    EXPECT_LE(loop.monotonic() - lastRead, DCMSAccumulator::READING_MAX_AGE + DCMSAccumulator::SEND_INTERVAL);
    EXPECT_NE(client.clientState, utils::ConnectionState::CONNECTION_ERROR) << "before its client gives up";
    EXPECT_EQ(request.state, "FALLBACK");
    EXPECT_DOUBLE_EQ(consumption(), 7000.0);
    EXPECT_NEAR(request.energy.at("energy"), energy, 1e-6) << "its energy stays";
    // Out of the sum at every report until and past its client's connection error.
    ASSERT_TRUE(clock.runUntil([&] {
        EXPECT_EQ(request.state, "FALLBACK");
        return client.clientState == utils::ConnectionState::CONNECTION_ERROR;
    }));

    ASSERT_TRUE(clock.setAnswers(0, true, [&] { command("UNMUTE 0"); }));
    ASSERT_TRUE(clock.runUntil([&] { return request.state == "RUNNING"; }));
    EXPECT_NEAR(consumption(), power, 1e-6);
}

}  // namespace
