// The DALI gateway back-end against a pymodbus server standing in for the HD67834, at the address
// the charger's serial number gives (the dev loopback plan: first octet 127).

#include "modbus/PeerProcess.hpp"

#include "domain/ModbusPeripheralMessages.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/PelkIP.hpp"
#include "utils/modbus/client/Wendrik.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"
#include "utils/stateindication/Fendrix.hpp"
#include "utils/stateindication/HD67834.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using utils::HD67834;
using utils::Rgb;

// Supplies the client with an empty range list; the tests name the registers to read directly in
// fetch.
class NoRanges final : public utils::Glasket {
  public:
    const std::vector<PentrikPtr>& ranges() const override { return ranges_; }

  private:
    std::vector<PentrikPtr> ranges_;
};

// Gives each test its own directory, a real-time loop and a server process that can be stopped and
// started again. Real time is needed because the peer is a separate process reached over TCP.
struct GatewayPeer : ::testing::Test {
    // Process id and object address together keep tests that run in parallel out of each other's
    // directory.
    fs::path dir = fs::temp_directory_path() / ("dali-peer-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    framework::Loop loop{framework::Loop::Mode::Real};
    std::unique_ptr<utils::testing::PeerProcess> server;
    std::string host;
    int port = 0;

    GatewayPeer() {
        fs::create_directories(dir);
        std::ofstream image(dir / "gateway.image");
        // One line per holding register, 0 to 5, all starting at 0, so a non-zero value read later
        // must have been written after the server started.
        for (int reg = 0; reg < 6; ++reg) image << HD67834::SLAVE_ID << " H " << reg << " 0\n";
    }
    ~GatewayPeer() override {
        // The server goes first because it was started on a file in this directory. The error code
        // overload keeps a failed removal from throwing out of the destructor.
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // Port 0 leaves the choice to the system; the port actually bound comes back in the READY line
    // and is stored for later clients.
    void startServer(const std::string& address, int onPort = 0) {
        host = address;
        server = std::make_unique<utils::testing::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(CHARGER_SOURCE_DIR) + "/tests/peers/modbus/modbus_server.py",
            "--image", (dir / "gateway.image").string(), "--host", address, "--tcp-port",
            std::to_string(onPort)});
        server->start();
        const auto ready = server->waitForLine("READY", 20.0);
        ASSERT_TRUE(ready) << server->output();
        // Skips the six characters of "READY " so that "READY 5020" gives 5020.
        port = std::stoi(ready->substr(6));
    }
    // The six colour registers as the server holds them (empty when it does not answer).
    std::vector<int> registers() {
        // Every read opens its own connection, so the result shows what the server holds,
        // independent of the gateway object under test.
        auto client = std::make_shared<utils::Wendrik>(loop, std::make_shared<NoRanges>(), host, port, 9);
        std::optional<std::vector<int>> result;
        // The client and the result slot are parameters rather than captures, because the
        // temporary lambda is gone before the coroutine finishes.
        auto task = framework::Task::create(loop, [](std::shared_ptr<utils::Wendrik> c,
                                                     std::optional<std::vector<int>>& out)
                                                      -> boost::asio::awaitable<void> {
            auto connect = c->connect();
            if (!co_await std::move(connect)) co_return;
            auto read = c->fetch(0, 6, HD67834::SLAVE_ID);
            auto answer = co_await std::move(read);
            c->disconnect();
            if (answer) out = std::vector<int>(answer->registers.begin(), answer->registers.end());
        }(client, result));
        loop.runUntil([&] { return task->done(); }, 10.0);
        return result.value_or(std::vector<int>{});
    }
    // Polls by running the loop again inside the predicate, which also gives the gateway time to
    // work. A failed read yields an empty list, which cannot equal six values, so polling goes on;
    // the last list seen is what a failure prints.
    bool waitForRegisters(const std::vector<int>& expected) {
        std::vector<int> seen;
        const bool ok = loop.runUntil(
            [&] {
                seen = registers();
                return seen == expected;
            },
            20.0, 0.05);
        EXPECT_EQ(seen, expected);
        return ok;
    }
};

TEST_F(GatewayPeer, TheLatestColourOfEachUnitArrivesOnceTheGatewayAnswersAgain) {
    startServer("127.0.0.1");
    HD67834 gateway("127.0.0.1", loop, 2, framework::getLogger("StateIndication"), port, 0.1);
    gateway.setLedColor(0, {255, 0, 0});
    gateway.setLedColor(1, {0, 0, 255});
    ASSERT_TRUE(waitForRegisters({255, 0, 0, 0, 0, 255}));

    // The gateway keeps the port it was built with, so the second server has to bind the same one.
    const int boundPort = port;
    server.reset();
    // Unit 0 gets two colours while nobody answers; the later one replaces the earlier, so {1, 1,
    // 1} is not expected to arrive.
    gateway.setLedColor(0, {1, 1, 1});
    gateway.setLedColor(0, {2, 2, 2});
    gateway.setLedColor(1, {3, 3, 3});
    loop.runUntil([&] { return !gateway.reachable(); }, 10.0);
    EXPECT_FALSE(gateway.reachable());
    EXPECT_EQ(gateway.pendingColors()[0], (Rgb{2, 2, 2}));

    // No colour is set after this restart. The new server begins with zeros again, so the values
    // that arrive must come from what the gateway had kept pending.
    startServer("127.0.0.1", boundPort);
    ASSERT_TRUE(waitForRegisters({2, 2, 2, 3, 3, 3}));
    EXPECT_TRUE(gateway.reachable());
}

TEST_F(GatewayPeer, TheControllerWritesBothUnitsAtTheAddressOfTheSerialNumber) {
    // The first octet is process-wide state: it must be set before any address is generated, and
    // is put back to 10 at the end for the tests that follow.
    framework::PelkIP::setFirstOctet(127);
    const std::string address = framework::generateIP(1234, "HD6783xEth");
    // 1234 = 4 * 256 + 210, which gives the two middle octets.
    ASSERT_EQ(address, "127.4.210.250");
    startServer(address);

    framework::Paths::ScopedRoot root{dir};
    framework::Router router{loop};
    framework::Environment environment;
    environment.reactor = &loop;
    environment.router = &router;
    // The last four digits of the first word, 1234, select the address the server was just started
    // on.
    environment.deviceSerial = "AB001234 R2";
    framework::Config config(loop, framework::Role::CHARGEBOX, dir / "config.json",
                             framework::ConfigOptions{.schema = framework::ConfigSchema::empty()});
    config.setValue("Dispenser/StatusLight/Type", "HD7883X_ETH");
    config.setValue("Dispenser/StatusLight/RGB_STATE_READY", nlohmann::ordered_json{10, 20, 30});
    {
        // The inner scope ends the controller while the router, configuration and loop it uses
        // still exist, and before the octet changes back.
        utils::Fendrix lights(environment, framework::getLogger("StateIndication"), config,
                              utils::FendrixHardware{.daliGatewayPort = port});
        loop.runUntil([&] { return lights.hasBackEnd(); }, 5.0);
        ASSERT_TRUE(lights.hasBackEnd());
        lights.stateChanged("Plug1", "S_READY");
        // One change on Plug1 refreshes both units: registers 0 to 2 belong to the first, 3 to 5
        // to the second.
        EXPECT_TRUE(waitForRegisters({10, 20, 30, 10, 20, 30}));
    }
    framework::PelkIP::setFirstOctet(10);
}

}  // namespace
