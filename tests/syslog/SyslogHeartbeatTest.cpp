/*
 * Runs the periodic heartbeat and the syslog log handler against a router on a virtual-time loop
 * and checks the messages that come out. The fixture registers a handler on the router that copies
 * each SyslogHeartbeatMsg into a list, and a mail task on the same loop does the delivery. A test
 * therefore has to run or advance the loop before it looks at that list.
 */
#include "utils/syslog/SysLogHandler.hpp"
#include "utils/syslog/SyslogDefinitions.hpp"
#include "utils/syslog/SyslogHeartbeat.hpp"
#include "utils/syslog/SyslogHeartbeatMsg.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

struct Errors : framework::LogHandler {
    void handle(const framework::LogRecord& r) override {
        if (r.level == framework::LogLevel::Error) texts.emplace_back(r.text);
    }
    std::vector<std::string> texts;
};

struct SyslogBench : ::testing::Test {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Router router{loop};
    // Members are built in this order and destroyed in reverse, so the loop and the router outlive
    // the mail task that runs on them.
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    // The process id keeps test processes that run side by side from sharing one file.
    fs::path file = fs::temp_directory_path() / ("heartbeat-" + std::to_string(::getpid()) + ".json");
    std::unique_ptr<framework::Config> config;
    std::vector<utils::SyslogHeartbeatMsg> received;

    void SetUp() override {
        fs::remove(file);
        config = std::make_unique<framework::Config>(loop, framework::Role::CHARGEBOX, file);
        router.registerHandler<utils::SyslogHeartbeatMsg>(
            [this](const utils::SyslogHeartbeatMsg& m) { received.push_back(m); });
    }
    void TearDown() override {
        // The loop runs once more after the cancel, so the mail task can unwind while the router
        // is still there.
        mail->cancel();
        loop.runReady();
        // The configuration saves on its way out, so it goes before the file is removed; the other
        // way round could leave a file behind.
        config.reset();
        fs::remove(file);
    }
};

}  // namespace

TEST_F(SyslogBench, HeartbeatSendsTheStatusTextEachPeriodAndSkipsABeatWhoseTextFails) {
    auto errors = std::make_shared<Errors>();
    framework::getLogger("SyslogHeartbeat")->addHandler(errors);
    int calls = 0;
    utils::SyslogHeartbeat heartbeat({.config = *config,
                                      .deviceName = "0042",
                                      .zarvelVersion = "3.1.0",
                                      .deviceRole = utils::SyslogDeviceRole::POWER,
                                      .handle = [&]() -> std::string {
                                          // The failing call is counted too: call 1 gives a text,
                                          // call 2 throws, call 3 gives a text again.
                                          if (++calls == 2) throw std::runtime_error("no plug values");
                                          return std::string(utils::Level::INFORMATIONAL_TAG) + ":OK;";
                                      },
                                      .router = router,
                                      .loop = loop});
    heartbeat.startHeartbeat();
    // A second start must not add a second series of beats: one message follows, and the count of
    // calls ends at 3.
    heartbeat.startHeartbeat();
    loop.runReady();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].message, "INFO:OK;");
    EXPECT_EQ(received[0].role, "POWER");
    EXPECT_EQ(received[0].deviceName, "0042");
    EXPECT_EQ(received[0].version, "3.1.0");
    loop.advance(utils::SyslogHeartbeat::HEARTBEAT_INTERVAL_S);
    EXPECT_EQ(received.size(), 1u);
    ASSERT_EQ(errors->texts.size(), 1u);
    EXPECT_NE(errors->texts[0].find("no plug values"), std::string::npos);
    loop.advance(utils::SyslogHeartbeat::HEARTBEAT_INTERVAL_S);
    ASSERT_EQ(received.size(), 2u);
    // The skipped beat does not shift the period: the third one comes two intervals after the
    // start.
    EXPECT_DOUBLE_EQ(received[1].runningTime, 2 * utils::SyslogHeartbeat::HEARTBEAT_INTERVAL_S);
    EXPECT_EQ(calls, 3);
    framework::getLogger("SyslogHeartbeat")->removeHandler(errors);
}

TEST_F(SyslogBench, LogHandlerSendsEachEntryWithThePlugsSession) {
    framework::Environment environment;
    environment.reactor = &loop;
    environment.deviceSerial = "0042";
    auto handler = std::make_shared<utils::SysLogHandler>(utils::SysLogHandlerOptions{
        .name = "ChargeLogTest",
        .router = router,
        .config = *config,
        .environment = environment,
        .system = "Ostrivel",
        .getSessionIdCallback = [](const std::string& plug) -> nlohmann::ordered_json {
            // Plug1 has session 17 and other names have none, so the entry about the cabinet door
            // must arrive with null.
            return plug == "Plug1" ? nlohmann::ordered_json(17) : nlohmann::ordered_json(nullptr);
        }});
    auto logger = framework::getLogger("ChargeLogTest");
    logger->addHandler(handler);
    logger->info("Plug1:   Authorization successful");
    logger->warning("Cabinet door open");
    loop.runReady();
    logger->removeHandler(handler);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].role, "Ostrivel");
    EXPECT_EQ(received[0].message, "INFO: Plug1:   Authorization successful");
    EXPECT_EQ(received[0].sessionID, 17);
    EXPECT_EQ(received[1].message, "WARNING: Cabinet door open");
    EXPECT_TRUE(received[1].sessionID.is_null());
}
