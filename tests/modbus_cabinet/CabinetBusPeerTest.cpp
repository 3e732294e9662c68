// The cabinet bus against a pymodbus RTU server on a socat pty pair serving the utility board
// (slave 60) and both DC meters (40, 50) with the image of tests/peers/modbus/make_tw1_images.py:
// every polled field formatted, fan and LED writes read back, the tilt sensor flipped while the
// server serves, an outage that evaluates nothing until the server is back, and a silent DC
// meter that blinds neither the tilt sensor nor the other slaves.

#include "CabinetBench.hpp"
#include "domain/DeviceStateMessages.hpp"
#include "domain/PlugAction.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/messaging/Router.hpp"
#include "modbus/PeerProcess.hpp"
#include "modbus/TestData.hpp"
#include "utils/modbus/controllers/Hestvin.hpp"
#include "utils/modbus/master/ModbusSerialClient.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace utils {
namespace {

using domain::PLUG_ACTION;
using framework::Loop;
using testing::LogCapture;
using testing::PeerProcess;

constexpr auto INPUT = RegisterType::INPUT_REGISTER;
constexpr auto HOLDING = RegisterType::HOLDING_REGISTER;

// Tarmond with a short answer time-out, so a dead bus is noticed within a few seconds.
class BusClient : public Tarmond {
  public:
    // The base class first builds its own serial client, which is replaced here before anything is
    // sent. The line settings are written out again (19200 baud, 8 data bits, no parity, 1 stop
    // bit), so the time-out of 0.3 seconds is the setting this constructor is there to change.
    BusClient(Loop& loop, std::shared_ptr<Glasket> hub, const std::string& device)
        : Tarmond(loop, std::move(hub), TarmondOptions{.device = device}) {
        _client = std::make_unique<ModbusSerialClient>(loop, device, 19200, 8, "N", 1,
                                                       ModbusSerialClientOptions{.timeout = 0.3});
    }
    std::shared_ptr<framework::Logger> events() const { return _eventLogger; }
};

struct CabinetBusPeer : ::testing::Test {
    // The loop runs on real time because the other end is a separate process, which does not
    // follow virtual time. All waits therefore need an upper limit.
    Loop loop{Loop::Mode::Real};
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / testing::uniqueName("cabinet-bus-");
    std::unique_ptr<PeerProcess> socat;
    std::unique_ptr<PeerProcess> server;
    std::shared_ptr<LogCapture> log = LogCapture::create();
    // The hub is shared with the client, so what the client polls can be read here directly from
    // the registers.
    std::shared_ptr<Fennoch> hub = std::make_shared<Fennoch>();
    std::shared_ptr<BusClient> client;

    // The order matters: socat creates the two line ends, the server opens ttyB, and only then
    // does the client get ttyA. When a step fails, googletest skips the test body but still calls
    // TearDown().
    void SetUp() override {
        std::filesystem::create_directories(dir);
        // The two pseudo terminals act as the two ends of a serial cable. The doubled -d makes
        // socat print its notices, among them the line awaited below, which tells that both ends
        // exist.
        socat = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/bin/socat", "-d", "-d", "pty,raw,echo=0,link=" + (dir / "ttyA").string(),
            "pty,raw,echo=0,link=" + (dir / "ttyB").string()});
        socat->start();
        ASSERT_TRUE(socat->waitForLineContaining("starting data transfer loop", 30.0))
            << socat->output();
        startServer();
        client = std::make_shared<BusClient>(loop, hub, (dir / "ttyA").string());
        // Both loggers are captured, since the tests wait for messages of the client as well as of
        // the controller.
        log->watch(client->events());
        log->watch(framework::getLogger("Hestvin"));
    }
    void TearDown() override {
        // Client, server and socat are checked before use, because SetUp() may have ended before
        // creating them.
        if (client) client->stopAutoFetching();
        // The condition is never true, so the loop simply runs for 0.05 seconds. That gives the
        // stopped polling time to wind up before the processes it talks to are ended.
        loop.runUntil([] { return false; }, 0.05);
        log->detach();
        if (server) server->stop();
        if (socat) socat->stop();
        std::filesystem::remove_all(dir);
    }
    // Also used in the middle of a test, after the server was stopped. The new process loads the
    // image file afresh, so registers written or set before are back at their image values. socat
    // keeps running meanwhile, so the client's device path stays the same.
    void startServer() {
        server = std::make_unique<PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3",
            std::string(CHARGER_SOURCE_DIR) + "/tests/peers/modbus/modbus_server.py", "--image",
            testing::modbusDataPath("tw1_image.txt"), "--serial", (dir / "ttyB").string()});
        // Has to come before start(); set() and command() send their lines through this input.
        server->enableStdin();
        server->start();
        // Generous: pymodbus takes long to import on a loaded machine.
        ASSERT_TRUE(server->waitForLine("READY", 60.0)) << server->output();
    }
    // Changes a register while the server serves and waits for its confirmation.
    void set(int slave, char table, int address, int value) {
        // Builds one line such as "SET 60 I 24 1": slave 60, input table, address 24, value 1.
        command("SET " + std::to_string(slave) + " " + table + " " + std::to_string(address) + " " +
                std::to_string(value));
    }
    // A command of the server ("MUTE 40"), once it is done.
    void command(const std::string& line) {
        // The server confirms a command by printing the same line. An ASSERT in a helper leaves
        // only the helper, so after a failure the calling test still goes on to its next line.
        ASSERT_TRUE(server->writeLine(line));
        ASSERT_TRUE(server->waitForLine(line, 30.0)) << server->output();
    }
    // The loop keeps running while it waits, so polling and messages go on. Returns false when the
    // time is up, and the caller has to assert on it.
    bool waitFor(const std::function<bool()>& condition, double seconds = 30.0) {
        return loop.runUntil(condition, seconds);
    }
    // Returns a reference into the register, so each call in a wait condition sees the latest
    // polled value. It is null while there is none.
    const RegisterValue& value(std::string_view name, RegisterType type, std::string_view slave) {
        return client->getElementValue(name, type, slave);
    }
};

TEST_F(CabinetBusPeer, EveryPolledFieldHoldsTheImagesFormattedValue) {
    // Subscribed before polling starts, so that the first successful pass cannot be missed.
    auto event = client->subscribeDataEvent();
    client->startAutoFetching();
    ASSERT_TRUE(waitFor([&] { return event->is_set(); })) << ::testing::PrintToString(log->texts());

    const auto expected = testing::loadModbusTestData("tw1_expected.json");
    std::size_t checked = 0;
    for (const auto& e : expected["registers"]) {
        const std::string name = e["name"];
        const std::string slave = std::to_string(e["slave"].get<int>());
        SCOPED_TRACE(slave + " " + name);
        // The expected file marks the table with "H" for holding registers; anything else is
        // looked up as an input register.
        EXPECT_EQ(e["published"], value(name, e["table"] == "H" ? HOLDING : INPUT, slave));
        ++checked;
    }
    // The image covers every polled field: the four ranges of the hub.
    std::size_t polled = 0;
    // Counts the registers a range really covers, separately from the expected file. If the file
    // lacked a polled field, the loop above would not notice, but the two counts would differ.
    for (const auto& range : hub->ranges()) {
        for (const auto& r : hub->getRegisters(range->registerType, std::to_string(range->slaveId)))
            if (range->contains(*r->address)) ++polled;
    }
    EXPECT_EQ(polled, checked);
    // The fixed sum of 95 guards against a range or field dropping out of the hub and the expected
    // file at the same time.
    EXPECT_EQ(28u + 37u + 15u + 15u, polled);

    const auto temperatures = hub->utility().getTemperatures();
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(expected["temperatures"][i], temperatures[i]);
    // The meters' holding registers (served, but polled by no range) and the board's reset
    // registers stay empty.
    for (const char* meter : {"40", "50"})
        for (const auto& r : hub->getRegisters(HOLDING, meter)) EXPECT_TRUE(r->value.is_null());
    EXPECT_TRUE(value("reset", HOLDING, "60").is_null());
    EXPECT_TRUE(log->texts(framework::LogLevel::Warning).empty())
        << ::testing::PrintToString(log->texts());
}

TEST_F(CabinetBusPeer, FansLedsAndTiltSensorThroughTheController) {
    framework::Router router{loop};
    // This task runs the router's mail loop for the whole test, and it is cancelled at the end.
    auto mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    std::vector<domain::PlugAction> actions;
    std::vector<domain::FanSpeedMsg> fans;
    // The handlers are registered before the controller exists, so none of its messages can be
    // missed.
    router.registerHandler<domain::PlugAction>([&](const domain::PlugAction& a) { actions.push_back(a); });
    router.registerHandler<domain::FanSpeedMsg>([&](const domain::FanSpeedMsg& m) { fans.push_back(m); });
    auto hestvin = std::make_unique<Hestvin>(
        router, HestvinOptions{.client = client,
                               .deviceType = std::string(domain::DeviceType::TW1_CABINET),
                               .maxDutyCycle = 90,
                               .tiltSensorEnabled = true});
    auto polled = client->subscribeDataEvent();
    testing::UncalledCpc cpc;
    // The test does not call startAutoFetching() itself; the data event awaited next comes only
    // after this call. The controller object is handed over, and any use of it would throw.
    hestvin->ambrelReady(cpc, testing::plugMap({"Plug1", "Plug2"}));
    ASSERT_TRUE(waitFor([&] { return polled->is_set(); })) << ::testing::PrintToString(log->texts());
    // The image's temperatures (23.45, -1.25, -25, 125 degrees) give the hub (0, 0, 0, 100).
    EXPECT_TRUE(waitFor([&] { return log->contains("Tilt sensor status: 0 active: False"); }));

    router.send(domain::ModbusPwmMessage{{30, 0, 60}});
    // The new speeds count once they appear in the client's registers, not when the message is
    // sent, hence the wait. It asks for two different values, 30 and 60, so one alone is not
    // enough.
    ASSERT_TRUE(waitFor([&] {
        return value("pwm1", HOLDING, "60") == RegisterValue(30.0) &&
               value("pwm3", HOLDING, "60") == RegisterValue(60.0);
    })) << ::testing::PrintToString(log->texts());
    // The message carries three values, but four registers are checked: 30 stands in pwm1 and
    // pwm2, 60 in pwm3 and 0 in pwm4.
    EXPECT_EQ(RegisterValue(30.0), value("pwm2", HOLDING, "60"));
    EXPECT_EQ(RegisterValue(0.0), value("pwm4", HOLDING, "60"));
    // One message to the fans leads to exactly one report of their speeds.
    ASSERT_EQ(1u, fans.size());
    EXPECT_EQ(30, fans[0].s1);
    EXPECT_EQ(60, fans[0].s3);

    // A copy taken before the LED message, to show afterwards that the third LED kept its colour.
    const RegisterValue led3 = value("LED3Red", HOLDING, "60");
    router.send(domain::ModbusLedMessage{.plugName = "Plug1", .ledUnit = "LEDUnit1", .rgbValues = {10, 20, 30}});
    // Waits for the last of the six registers compared below.
    ASSERT_TRUE(waitFor([&] { return value("LED2Blue", HOLDING, "60") == RegisterValue(30.0); }));
    const std::vector<std::string> leds{"LED1Red", "LED1Green", "LED1Blue",
                                        "LED2Red", "LED2Green", "LED2Blue"};
    // LED1 is dark, and the colour from the message, 10, 20, 30, stands in LED2.
    const std::vector<double> colours{0, 0, 0, 10, 20, 30};
    for (std::size_t i = 0; i < leds.size(); ++i)
        EXPECT_EQ(RegisterValue(colours[i]), value(leds[i], HOLDING, "60")) << leds[i];
    EXPECT_EQ(led3, value("LED3Red", HOLDING, "60"));  // not written

    // True when exactly two actions, one for each plug, have followed the first from ones and both
    // are the given action. With a surplus action the size never fits, so the wait runs out and
    // the test fails; duplicates are caught that way.
    auto allPlugs = [&](const std::string& action, std::size_t from) {
        if (actions.size() != from + 2) return false;
        for (std::size_t i = from; i < actions.size(); ++i)
            if (actions[i].action != action) return false;
        return true;
    };
    set(60, 'I', 24, 1);
    ASSERT_TRUE(waitFor([&] { return allPlugs(PLUG_ACTION::SET_ERROR_ACTION, 0); }))
        << ::testing::PrintToString(log->texts());
    EXPECT_EQ("Plug1", actions[0].plug);
    EXPECT_EQ("Plug2", actions[1].plug);
    set(60, 'I', 24, 16);
    // 16 counts as active just like 1. The plugs already have their error, so no new action may
    // follow; the next wait would notice one, since it expects exactly four in total.
    ASSERT_TRUE(waitFor([&] { return log->contains("Tilt sensor status: 16 active: True"); }));
    set(60, 'I', 24, 0);
    ASSERT_TRUE(waitFor([&] { return allPlugs(PLUG_ACTION::CLEAR_ERROR_ACTION, 2); }))
        << ::testing::PrintToString(log->texts());
    set(60, 'I', 24, 1);
    ASSERT_TRUE(waitFor([&] { return allPlugs(PLUG_ACTION::SET_ERROR_ACTION, 4); }));

    // The board goes silent: after three failed passes the registers are empty, and an empty
    // status is no return to normal.
    server->stop();
    // Needs more time than the other waits, because several passes have to run into their
    // time-outs first.
    ASSERT_TRUE(waitFor([&] { return value("inclinometerStatus", INPUT, "60").is_null(); }, 60.0))
        << ::testing::PrintToString(log->texts());
    // Still the six actions from before the outage. Treating an empty status as 0 would have
    // cleared the plugs and made it eight.
    EXPECT_EQ(6u, actions.size());
    EXPECT_TRUE(value("pwm1", HOLDING, "60").is_null());

    // Back with its image (status 0): evaluation resumes and clears the plugs.
    startServer();
    // Two clearing actions on top of the six. The plugs were still in error, so the first status
    // of 0 after the outage is a real change.
    ASSERT_TRUE(waitFor([&] { return allPlugs(PLUG_ACTION::CLEAR_ERROR_ACTION, 6); }, 60.0))
        << ::testing::PrintToString(log->texts());
    EXPECT_TRUE(log->texts(framework::LogLevel::Error).empty())
        << ::testing::PrintToString(log->texts());

    // The controller goes first, while the router it was built with and the mail task are still
    // there.
    hestvin.reset();
    mail->cancel();
}

TEST_F(CabinetBusPeer, ASilentDcMeterEmptiesOnlyItsOwnValuesAndTheTiltSensorStillWorks) {
    framework::Router router{loop};
    auto mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    std::vector<domain::PlugAction> actions;
    router.registerHandler<domain::PlugAction>(
        [&](const domain::PlugAction& a) { actions.push_back(a); });
    auto hestvin = std::make_unique<Hestvin>(
        router, HestvinOptions{.client = client,
                               .deviceType = std::string(domain::DeviceType::TW1_CABINET),
                               .tiltSensorEnabled = true});
    testing::UncalledCpc cpc;
    hestvin->ambrelReady(cpc, testing::plugMap({"Plug1", "Plug2"}));
    ASSERT_TRUE(waitFor([&] { return log->contains("Tilt sensor status: 0 active: False"); }))
        << ::testing::PrintToString(log->texts());
    // Makes sure that the meter did deliver before it is muted; otherwise the null awaited below
    // would prove nothing.
    ASSERT_TRUE(value("voltage", INPUT, "40").is_number());

    // The server process goes on serving the other slaves; only slave 40 stops answering, unlike
    // the full outage in the test above.
    command("MUTE 40");
    ASSERT_TRUE(waitFor([&] { return value("voltage", INPUT, "40").is_null(); }, 60.0))
        << ::testing::PrintToString(log->texts());
    EXPECT_TRUE(
        log->contains("Slave 40 did not answer 3 passes in a row, its values are emptied."));
    // All of the meter's input registers are emptied, not just the one the wait looked at.
    for (const auto& r : hub->getRegisters(INPUT, "40")) EXPECT_TRUE(r->value.is_null());
    // One value from each other source: the second meter, and the board's input and holding
    // registers. All must still hold numbers.
    EXPECT_TRUE(value("voltage", INPUT, "50").is_number());
    EXPECT_TRUE(value("temperature1", INPUT, "60").is_number());
    EXPECT_TRUE(value("pwm1", HOLDING, "60").is_number());

    // The board's tilt sensor trips while meter 40 stays silent: both plugs get the error.
    set(60, 'I', 24, 1);
    // Exactly two actions in all, so neither the silent meter nor its emptied values may have
    // caused one.
    ASSERT_TRUE(waitFor([&] { return actions.size() == 2; }))
        << ::testing::PrintToString(log->texts());
    for (const auto& a : actions) EXPECT_EQ(PLUG_ACTION::SET_ERROR_ACTION, a.action);
    EXPECT_EQ("Plug1", actions[0].plug);
    EXPECT_EQ("Plug2", actions[1].plug);

    command("UNMUTE 40");
    // The values return without restarting the client or the polling.
    ASSERT_TRUE(waitFor([&] { return value("voltage", INPUT, "40").is_number(); }, 60.0))
        << ::testing::PrintToString(log->texts());
    EXPECT_TRUE(log->contains("Slave 40 answers again."));

    hestvin.reset();
    mail->cancel();
}

}  // namespace
}  // namespace utils
