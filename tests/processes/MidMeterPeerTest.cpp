// A "HerholdtMid" plug through the real charge point controller and the meter's calibration-law
// controller, its Modbus TCP client reading a pymodbus server with the meter's register image:
// the meter's values on the plug (the plug values record every handler receives stays as its
// charge controller sent it), and a meter silent from mid-charge to the stop. The loop is
// virtual; it stands while the server answers.

#include "cpc/CpcHarness.hpp"

#include "domain/ErrorCodes.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/Sessions.hpp"
#include "energymetering/meters/HerholdtMidControl.hpp"
#include "energymetering/meters/Pirrow.hpp"
#include "modbus/ModbusPeers.hpp"
#include "utils/modbus/client/Wendrik.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

using domain::PlugValues;
using domain::Sessions;

// The register words of a value (a float or a double), most significant first.
template <class T>
std::vector<std::uint16_t> wordsOf(T value) {
    std::uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::little) std::reverse(std::begin(bytes), std::end(bytes));
    std::vector<std::uint16_t> words;
    for (std::size_t i = 0; i < sizeof(T); i += 2)
        words.push_back(static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    return words;
}

struct MidPlug {
    // The meter's registers: active energy import total (double, Wh) and active power (float, W).
    static constexpr int ENERGY = 0x5000;
    static constexpr int POWER = 0x401A;

    MidPlug() {
        meter = utils::testing::startPymodbus("pirrow_image_bb.txt", 0, port, {}, true);
        client = std::make_shared<utils::Wendrik>(h.loop, hub, "127.0.0.1", port, 1);
        control = std::make_shared<energymetering::HerholdtMidControl>("Plug1", client, hub);
        h.midMap.insert_or_assign("Plug1", control);
        h.addPlug(cpctest::simPlug("Plug1", 1), 0);
    }
    ~MidPlug() {
        client->stopAutoFetching();
        h.cpc.reset();
        h.midMap.clear();
        control.reset();
        h.loop.runReady();
    }
    // A command of the server, once it is done.
    void command(const std::string& line) {
        ASSERT_TRUE(meter->writeLine(line));
        ASSERT_TRUE(meter->waitForLine(line, 30.0)) << meter->output();
    }
    template <class T>
    void set(int address, T value) {
        const auto words = wordsOf(value);
        for (std::size_t i = 0; i < words.size(); ++i)
            command("SET 0 H " + std::to_string(address + static_cast<int>(i)) + " " +
                    std::to_string(words[i]));
    }
    // Runs `operation` to its end while the clock stands (the server answers in real time).
    template <class T>
    T run(boost::asio::awaitable<T> operation) {
        auto result = std::make_shared<std::optional<T>>();
        auto task = framework::Task::create(
            h.loop, [](boost::asio::awaitable<T> op, std::shared_ptr<std::optional<T>> out)
                        -> boost::asio::awaitable<void> { *out = co_await std::move(op); }(
                            std::move(operation), result));
        EXPECT_TRUE(h.loop.waitForIo([&] { return task->done(); }, 30.0)) << meter->output();
        return result->value_or(T{});
    }
    // One data pass over the meter's ranges, connected first when the link is down.
    bool read() {
        if (client->clientState == utils::ConnectionState::NOT_CONNECTED ||
            client->clientState == utils::ConnectionState::CONNECTION_ERROR)
            if (!run(client->connect())) return false;
        return run(client->getData(hub->ranges()));
    }
    const utils::RegisterValue& energyRegister() const {
        return hub->registersData().activeEnergyImportedTotal->value;
    }
    // Plug values as the charge controller sends them; the record stays the test's.
    std::shared_ptr<PlugValues> sendValues(double power) {
        auto values = std::make_shared<PlugValues>(h.sim->values("Plug1"));
        values->MeasuredPower = power;
        domain::PlugValuesMessage message;
        message.plugValues.insert_or_assign("Plug1", values);
        h.router.send(std::move(message));
        h.loop.advance(0.5);
        return values;
    }
    const PlugValues& plug() const { return *h.cpc->plugs.at("Plug1"); }
    // The charger goes, its session file written, and comes back with a meter client that has
    // not read the meter yet.
    void restart() {
        h.cpc->_sessions->writeFileNow();
        client->stopAutoFetching();
        h.cpc.reset();
        h.sim.reset();
        h.midMap.clear();
        control.reset();
        h.loop.runReady();
        hub = std::make_shared<energymetering::Pirrow>();
        client = std::make_shared<utils::Wendrik>(h.loop, hub, "127.0.0.1", port, 1);
        control = std::make_shared<energymetering::HerholdtMidControl>("Plug1", client, hub);
        h.midMap.insert_or_assign("Plug1", control);
        h.boot();
        h.loop.advance(0.5);
    }

    cpctest::CpcHarness h;
    int port = 0;
    std::unique_ptr<utils::testing::PeerProcess> meter;
    std::shared_ptr<energymetering::Pirrow> hub = std::make_shared<energymetering::Pirrow>();
    std::shared_ptr<utils::Wendrik> client;
    std::shared_ptr<energymetering::HerholdtMidControl> control;
};

TEST(HerholdtMidPeer, ASilentMeterBillsItsLastReadingAndThePlugStartsAgain) {
    MidPlug p;
    p.set(MidPlug::ENERGY, 1000.5);
    p.set(MidPlug::POWER, 11000.0f);
    ASSERT_TRUE(p.read());
    ASSERT_EQ(p.energyRegister(), 1000.5);
    p.h.boot();
    p.h.loop.advance(0.5);
    ASSERT_FALSE(p.h.cpc->_bStartupOngoing);
    auto session = p.h.sessionIn("Plug1", Sessions::AUTH_ONGOING);
    p.h.cpc->_startTransaction(session);
    p.h.loop.advance(0.5);
    ASSERT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(session->transactionStart.energy, 1000.5);

    // Mid-charge: the plug shows the meter's power and energy; the record that went to every
    // handler keeps what the charge controller sent.
    p.set(MidPlug::ENERGY, 1500.5);
    ASSERT_TRUE(p.read());
    const auto sent = p.sendValues(7000.0);
    EXPECT_DOUBLE_EQ(p.plug().MeasuredPower, 11000.0);
    EXPECT_DOUBLE_EQ(p.plug().Energy, 500.0);
    EXPECT_DOUBLE_EQ(p.plug().statistics.at(domain::PlugStatistics::ENERGY_TOTAL), 1500.5);
    EXPECT_DOUBLE_EQ(sent->MeasuredPower, 7000.0);
    EXPECT_DOUBLE_EQ(sent->Energy, p.h.sim->values("Plug1").Energy);
    EXPECT_EQ(sent->genericControllerState, p.h.sim->values("Plug1").genericControllerState);
    EXPECT_DOUBLE_EQ(session->energy, 500.0);

    // The meter falls silent: its client's polling empties the registers.
    p.command("MUTE 0");
    p.client->startAutoFetching();
    for (int i = 0; i < 120 && !p.energyRegister().is_null(); ++i) {
        p.h.loop.advance(0.5);
        p.h.loop.waitForIo([] { return false; }, 0.02);
    }
    p.client->stopAutoFetching();
    ASSERT_TRUE(p.energyRegister().is_null()) << p.meter->output();
    p.sendValues(7000.0);
    EXPECT_DOUBLE_EQ(p.plug().Energy, 500.0);
    EXPECT_DOUBLE_EQ(p.plug().MeasuredPower, 0.0);
    EXPECT_DOUBLE_EQ(p.plug().statistics.at(domain::PlugStatistics::ENERGY_TOTAL), 1500.5);
    EXPECT_DOUBLE_EQ(session->energy, 500.0);

    // The stop during the outage bills the energy up to the last reading.
    p.h.cpc->_stopTransaction(session);
    p.h.loop.advance(0.5);
    ASSERT_EQ(session->state, Sessions::TRANSACTION_STOPPED);
    EXPECT_DOUBLE_EQ(session->energy, 500.0);
    EXPECT_EQ(session->transactionStop.energy, 1500.5);
    EXPECT_EQ(p.h.countActions("Plug1", domain::PLUG_ACTION::SET_ERROR_ACTION), 0);
    EXPECT_EQ(p.h.countActions("Plug1", domain::PLUG_ACTION::TRANSACTION_FINISHED_ACTION), 1);

    // The meter answers again: the plug's next transaction starts from its register.
    p.command("UNMUTE 0");
    p.set(MidPlug::ENERGY, 1600.0);
    ASSERT_TRUE(p.read());
    p.h.cpc->_finishSession(session);
    auto next = p.h.sessionIn("Plug1", Sessions::AUTH_ONGOING, "0B77");
    p.h.cpc->_startTransaction(next);
    p.h.loop.advance(0.5);
    EXPECT_EQ(next->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(next->transactionStart.energy, 1600.0);
}

// A restart while charging: the stop of the transaction from before waits for the meter's
// first reading and bills up to it; a register that went back (another meter, a reset one)
// bills up to the last good reading and is a meter error.
TEST(HerholdtMidPeer, AStopAfterARestartWaitsForTheFirstReadingAndNeverGoesBelowTheStart) {
    for (const double after : {1800.0, 900.0}) {
        SCOPED_TRACE(after);
        MidPlug p;
        p.set(MidPlug::ENERGY, 1000.0);
        ASSERT_TRUE(p.read());
        p.h.boot();
        p.h.loop.advance(0.5);
        auto session = p.h.sessionIn("Plug1", Sessions::AUTH_ONGOING);
        p.h.cpc->_startTransaction(session);
        p.h.loop.advance(0.5);
        ASSERT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
        p.set(MidPlug::ENERGY, 1500.0);
        ASSERT_TRUE(p.read());
        p.sendValues(11000.0);
        ASSERT_DOUBLE_EQ(session->energy, 500.0);
        const std::string id = session->sessionId;
        session.reset();

        p.set(MidPlug::ENERGY, after);
        p.restart();
        p.h.loop.advance(5.0);
        EXPECT_TRUE(p.h.ocpp->stoppedSessions.empty()) << "billed before the meter was read";
        ASSERT_TRUE(p.read());
        p.h.loop.advance(1.5);
        ASSERT_EQ(p.h.ocpp->stoppedSessions.size(), 1u);
        const auto stopped = p.h.ocpp->stoppedSessions.back();
        EXPECT_EQ(stopped->sessionId, id);
        EXPECT_EQ(stopped->stopReason, Sessions::STOPREASON_POWER_LOSS);
        // A register below the last good reading (1500 Wh) bills up to that reading.
        EXPECT_EQ(stopped->transactionStop.energy, std::max(after, 1500.0));
        EXPECT_DOUBLE_EQ(stopped->energy, std::max(after, 1500.0) - 1000.0);
        EXPECT_NE(p.h.cpc->getAdditionalErrorInfo("Plug1"),
                  energymetering::HerholdtMidControl::NO_TRANSACTION);
        // The meter error is set (and lifted again, the plug being free).
        int meterErrors = 0;
        for (const auto& a : p.h.actions)
            meterErrors += a.plug == "Plug1" && a.action == domain::PLUG_ACTION::SET_ERROR_ACTION &&
                           a.errorCode == domain::ErrorCodes::ERROR_MEASUREMENT_UNIT;
        EXPECT_EQ(meterErrors, after < 1000.0 ? 1 : 0);
    }
}

}  // namespace
