// The capability manager on the real hub WebSocket server, with scripted Python clients for the
// power stack, the switch matrix and the plugs of an all-in-one charger, on virtual time.

#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigSchema.hpp"
#include "init/Belcove.hpp"
#include "net/DravonWebsocketServer.hpp"
#include "tarn/dravon/Horbel.hpp"

#include "net_ws/PeerProcess.hpp"
#include "tarn_dravon/HorbelHarness.hpp"
#include "tarn_dravon/HubLogCapture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

namespace {

using net::test::hubClientCommand;
using net::test::PeerProcess;
using net::test::pumpUntil;
using tarn::ServiceState;
using tarn::test::bootNotification;
using tarn::test::Json;
using tarn::test::outputCapability;
using tarn::test::plugCapability;
using tarn::test::unitCapability;
using ::testing::ElementsAre;
using ::testing::SizeIs;

// "serviceId=STATUS" of every SetServiceState the peer received.
std::vector<std::string> serviceStatesOf(const PeerProcess& peer) {
    // Rebuilt from all lines the peer has printed so far, so the result grows over a test and is
    // compared as a whole history. A newly started process begins again at an empty list.
    std::vector<std::string> out;
    for (const auto& line : peer.lines()) {
        // With exceptions off, a line that is not JSON comes back as a discarded value and is
        // skipped instead of ending the test.
        const Json message = Json::parse(line, nullptr, false);
        if (message.is_discarded() || !message.contains("messageType") ||
            message.at("messageType") != "SetServiceState")
            continue;
        // A non-fatal check: it is repeated each time a wait condition polls this function, so one
        // bad message can be reported several times.
        EXPECT_FALSE(message.at("isResponse").get<bool>());
        out.push_back(message.at("payload").at("serviceId").get<std::string>() + "=" +
                      message.at("payload").at("status").get<std::string>());
    }
    return out;
}

// Mirrors the harness but puts a real server on a local port. The members are declared so that
// loop and log outlive the config, server and Horbel that use them.
class TarnHorbelHub : public ::testing::Test {
  protected:
    TarnHorbelHub()
        : dir_(std::filesystem::temp_directory_path() /
               ("horbel-hub-" + std::to_string(std::random_device{}()))),
          server(loop, net::DravonWebsocketServerOptions{.host = "127.0.0.1", .port = 0}),
          initInfo{init::MainBoardType::BASE, 1} {
        std::filesystem::create_directories(dir_);
        config = std::make_unique<framework::Config>(
            loop, framework::Role::CHARGEBOX, dir_ / "chargebox.json",
            framework::ConfigOptions{
                .writeDelay = 1.0, .retryDelay = 10.0, .schema = framework::ConfigSchema::empty()});
        const Json values = tarn::test::HorbelHarness::allInOneConfig();
        for (auto it = values.begin(); it != values.end(); ++it) config->setValue(it.key(), *it);
        // The configuration values are already set here, because the wiring is derived while
        // Horbel is constructed.
        horbel = std::make_unique<tarn::Horbel>(loop, server, initInfo, *config);
        // Started after Horbel exists, so no client can connect before there is a manager to take
        // its messages. Port 0 lets the system pick a free port, which startClient reads back
        // through server.port().
        server.start();
    }
    ~TarnHorbelHub() override {
        // The server stops first, so no connection event can arrive for a Horbel that is already
        // gone.
        server.stop();
        horbel.reset();
        config.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::unique_ptr<PeerProcess> startClient(const std::string& clientId, const std::string& role,
                                             const tarn::test::Capabilities& capabilities) {
        // The whole boot notification travels as text on the client's command line, so it is fixed
        // before the process starts.
        return std::make_unique<PeerProcess>(hubClientCommand(
            server.port(), clientId, bootNotification(clientId, role, capabilities).dump()));
    }
    std::unique_ptr<PeerProcess> startSwitch() {
        return startClient(
            "1234-SC0", "SWITCH_CONTROL",
            {{"1234-SC0-DCOut0", outputCapability("1234-SC0-DCOut0", {"1234-SC0-DCOut1"})},
             {"1234-SC0-DCOut1", outputCapability("1234-SC0-DCOut1", {"1234-SC0-DCOut0"})}});
    }
    bool waitForStates(std::vector<PeerProcess*> peers, const std::function<bool()>& done) {
        // The 20.0 bounds the wait: a condition that stays false ends in a false result, which the
        // callers turn into a test stop with ASSERT_TRUE.
        return pumpUntil(loop, done, 20.0, peers);
    }

    tarn::test::HubLogCapture log;
    framework::Loop loop{framework::Loop::Mode::Virtual};

  private:
    std::filesystem::path dir_;

  protected:
    std::unique_ptr<framework::Config> config;
    net::DravonWebsocketServer server;
    init::Belcove initInfo;
    std::unique_ptr<tarn::Horbel> horbel;
};

TEST_F(TarnHorbelHub, ClientsBootLoseTheSwitchAndGetTheMissingServicesReported) {
    auto stack = startClient("1234-PS0", "POWER_STACK",
                             {{"1234-PS0-PowerUnit0", unitCapability("1234-PS0-PowerUnit0")},
                              {"1234-PS0-PowerUnit1", unitCapability("1234-PS0-PowerUnit1")}});
    // The counts waited for are totals since the process started, not new messages since the last
    // wait.
    ASSERT_TRUE(waitForStates({stack.get()}, [&] { return serviceStatesOf(*stack).size() == 2; }));
    EXPECT_THAT(serviceStatesOf(*stack),
                ElementsAre("1234-PS0-PowerUnit0=READY", "1234-PS0-PowerUnit1=READY"));

    auto switchMatrix = startSwitch();
    ASSERT_TRUE(waitForStates({switchMatrix.get()},
                              [&] { return serviceStatesOf(*switchMatrix).size() == 2; }));
    EXPECT_THAT(serviceStatesOf(*switchMatrix),
                ElementsAre("1234-SC0-DCOut0=READY", "1234-SC0-DCOut1=READY"));

    // Only two of the six plugs in the wiring are announced; the other four are the ones the
    // warning at the end has to name.
    auto plugs = startClient("1234", "CONSUMER",
                             {{"1234-Plug0", plugCapability("1234-Plug0")},
                              {"1234-Plug1", plugCapability("1234-Plug1")}});
    ASSERT_TRUE(waitForStates({plugs.get()}, [&] { return serviceStatesOf(*plugs).size() == 2; }));
    EXPECT_THAT(serviceStatesOf(*plugs), ElementsAre("1234-Plug0=READY", "1234-Plug1=READY"));
    EXPECT_EQ(horbel->getHostOfService("1234-Plug1"), "127.0.0.1");

    // The switch matrix drops off: its outputs are FAULT and no plug can be supplied any more.
    switchMatrix->kill();
    // Four is the two READY from booting plus one UNAVAILABLE for each plug.
    ASSERT_TRUE(waitForStates({plugs.get()}, [&] { return serviceStatesOf(*plugs).size() == 4; }));
    EXPECT_THAT(serviceStatesOf(*plugs),
                ElementsAre("1234-Plug0=READY", "1234-Plug1=READY", "1234-Plug0=UNAVAILABLE",
                            "1234-Plug1=UNAVAILABLE"));
    // The stored record and the graph node each hold a state, so both are checked for FAULT.
    EXPECT_EQ(horbel->recordState("1234-SC0-DCOut0"), ServiceState::FAULT);
    EXPECT_EQ(horbel->interconnection().getStateOfNode("1234-SC0-DCOut1"), ServiceState::FAULT);
    EXPECT_THAT(log.containing(
                    "1234-SC0-DCOut0;Set service state from READY to FAULT (reason: Connection to "
                    "client lost)"),
                SizeIs(1));

    // It comes back: it hears the FAULT it missed, then boots to READY, and the plugs follow.
    switchMatrix = startSwitch();
    // The switch matrix is a new process counting from zero: two FAULT plus two READY make 4. The
    // plugs kept running, so their 4 grows by two to 6.
    ASSERT_TRUE(waitForStates({switchMatrix.get(), plugs.get()}, [&] {
        return serviceStatesOf(*switchMatrix).size() == 4 && serviceStatesOf(*plugs).size() == 6;
    }));
    // The order matters: the kept FAULT states go out on connection, before the boot notification
    // is answered with READY.
    EXPECT_THAT(serviceStatesOf(*switchMatrix),
                ElementsAre("1234-SC0-DCOut0=FAULT", "1234-SC0-DCOut1=FAULT",
                            "1234-SC0-DCOut0=READY", "1234-SC0-DCOut1=READY"));
    EXPECT_THAT(serviceStatesOf(*plugs),
                ElementsAre("1234-Plug0=READY", "1234-Plug1=READY", "1234-Plug0=UNAVAILABLE",
                            "1234-Plug1=UNAVAILABLE", "1234-Plug0=READY", "1234-Plug1=READY"));
    // Losing and regaining the switch leaves the power units alone, so the stack still has just
    // its two first messages.
    EXPECT_THAT(serviceStatesOf(*stack), SizeIs(2));

    // A minute after the first boot notification, one warning names the plugs no client announced.
    EXPECT_THAT(log.containing("Missing services"), ::testing::IsEmpty());
    // Thirteen steps of 5 seconds make 65, past the 60-second mark. The short pump after each step
    // gives the real client processes time to answer over the socket; a single jump would leave
    // them no chance to.
    for (int step = 0; step < 13; ++step) {
        loop.advance(5.0);
        pumpUntil(loop, [] { return false; }, 0.1, {stack.get(), switchMatrix.get(), plugs.get()});
    }
    // The names come in wiring order: Plug4 of output 0, Plug3 of output 1, then the plugs without
    // a static connection, 2 and 5.
    EXPECT_THAT(
        log.containing("Missing services"),
        ElementsAre("[WARNING];              Horbel;Missing services after 60 seconds of up-time: "
                    "1234-Plug4, 1234-Plug3, 1234-Plug2, 1234-Plug5."));
    // The link stayed up through the minute (keep-alive answered).
    EXPECT_THAT(server.connectedClients(), ElementsAre("1234-PS0", "1234", "1234-SC0"));
}

}  // namespace
