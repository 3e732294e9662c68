// Boot notification: pacing after silence and call errors, Pending/Rejected with the reconnect
// wait, the forced boot of the dispatch, and the start-up sequence after an accepted boot.

#include "ProtocolFixture.hpp"

#include "framework/io/AtomicFile.hpp"
#include "support/WallClockStep.hpp"
#include "ocpp/ocpp16/client/FirmwareUpdateHandler.hpp"

#include <fmt/format.h>

namespace ocpp::testing {
namespace {

class BootTest : public ProtocolFixture {
  protected:
    std::size_t queuedBoots() {
        return handler->getRequests({.messageType = MessageType::of<BootNotificationRequest>()})
            .size();
    }
    std::string lastLine(std::string_view prefix) {
        for (auto it = lines->lines.rbegin(); it != lines->lines.rend(); ++it)
            if (it->find(prefix) != std::string::npos) return *it;
        return {};
    }
};

TEST_F(BootTest, SilenceBacksOffOverFourteenAttempts) {
    set("OCPP/ConnectionParameters/BootRetries", 3);
    set("OCPP/ConnectionParameters/BootTimeout", 30);
    set("OCPP/ConnectionParameters/MaxBootTimeout", 300);
    make();
    protocol->bootOCPP();
    const std::vector<int> expected{30, 30, 30, 30, 60, 90, 120, 150, 180, 210, 240, 270, 300, 300};
    for (std::size_t attempt = 1; attempt <= expected.size(); ++attempt) {
        SCOPED_TRACE(fmt::format("attempt {}", attempt));
        run(5.0);  // the queue's pass hands the request over
        auto open = link.open("BootNotification");
        ASSERT_EQ(open.size(), 1u);
        FakeConnection::silence(*open.front());
        EXPECT_EQ(lastLine("*** NEW BOOT TIMEOUT: "),
                  fmt::format("*** NEW BOOT TIMEOUT: {} ***", expected[attempt - 1]));
        EXPECT_EQ(controller.state, "CS_LOST");
        // The next attempt is a new request, queued exactly after the back-off.
        run(expected[attempt - 1] - 0.5);
        EXPECT_EQ(queuedBoots(), 0u);
        run(0.5);
        EXPECT_EQ(queuedBoots(), 1u);
        EXPECT_EQ(handler->getRequests().back()->priority, OCPProtocol::BOOT_PRIORITY + 1);
    }
}

TEST_F(BootTest, CallErrorNamesTheAttemptBeforeTheBackOff) {
    make();
    protocol->bootOCPP();
    run(5.0);
    FakeConnection::silence(*link.open("BootNotification").front());
    run(30.0 + 5.0);
    FakeConnection::callError(*link.open("BootNotification").front());
    const auto error = std::find_if(lines->lines.begin(), lines->lines.end(), [](auto& l) {
        return l.find("NO CONNECTION TO BACKEND POSSIBLE") != std::string::npos;
    });
    ASSERT_NE(error, lines->lines.end());
    EXPECT_EQ(*error,
              "!!! NO CONNECTION TO BACKEND POSSIBLE (tries: 2), PLEASE CHECK CONFIGURATION AND "
              "REBOOT !!!");
    EXPECT_EQ(*(error + 1), "*** NEW BOOT TIMEOUT: 30 ***");
}

TEST_F(BootTest, PendingThenAcceptedRunsTheStartUpSequence) {
    make();
    int hookRuns = 0;
    protocol->bootHooks.push_back([&] { ++hookRuns; });
    protocol->bootOCPP();
    run(5.0);
    FakeConnection::answer(*link.open("BootNotification").front(), bootResponse("Pending", 0));
    EXPECT_TRUE(protocol->bBootPending);
    EXPECT_FALSE(protocol->bBootRejected);
    EXPECT_EQ(controller.state, "CS_REJECTED");
    EXPECT_TRUE(lines->contains("[i]    no valid interval time for Pending bootNotification "
                                "received, choose 30 seconds"));
    // While pending, other requests wait without forcing a boot.
    protocol->sendHeartbeatOCPP();
    run(29.0);
    EXPECT_EQ(link.count("Heartbeat"), 0u);
    EXPECT_EQ(link.count("BootNotification"), 1u);
    run(6.0);  // the resend after 30 s ignores the reconnect wait (called by the callback)
    ASSERT_EQ(link.open("BootNotification").size(), 1u);
    FakeConnection::answer(*link.open("BootNotification").front(), bootResponse("Accepted", 120));
    EXPECT_TRUE(protocol->bBootFinalizeRunning);
    EXPECT_FALSE(protocol->_delayBootNotificationAfterReconnect.has_value());
    EXPECT_EQ(controller.timestamps, std::vector<std::string>{"2024-05-01T10:00:00Z"});
    EXPECT_EQ(config.getInt("OCPP/ConfigurationParameters/HeartbeatInterval"), 120);
    run(0.2);
    EXPECT_EQ(hookRuns, 1);
    EXPECT_TRUE(controller.statusSequences.empty());
    run(0.2);
    ASSERT_EQ(controller.statusSequences.size(), 1u);
    EXPECT_EQ(controller.statusSequences[0].info, "SystemReboot");
    EXPECT_TRUE(controller.statusSequences[0].onBoot);
    EXPECT_TRUE(controller.statusSequences[0].triggered);
    controller.statusCallback(true);
    EXPECT_TRUE(protocol->bFirstBootDone());
    EXPECT_FALSE(protocol->bBootPending || protocol->bBootFinalizeRunning);
    EXPECT_EQ(controller.pendingRouterMessagesSent, 1);
    // The heartbeat held back during the boot goes out now.
    run(5.0);
    EXPECT_EQ(link.count("Heartbeat"), 1u);
}

TEST_F(BootTest, RejectedIntervalIsHonouredAcrossAReconnect) {
    make();
    protocol->bootOCPP();
    run(5.0);
    FakeConnection::answer(*link.open("BootNotification").front(), bootResponse("Rejected", 600));
    EXPECT_TRUE(protocol->bBootRejected);
    run(100.0);
    protocol->shutdownOCPP();  // link lost: the resend task goes
    run(150.0);
    protocol->bootOCPP();  // link made again 250 s after the answer
    EXPECT_TRUE(lines->contains("    Honoring delay after reconnect. Waiting for 350s till sending "
                                "the next BootNotification. (interval=600s, time passed=250s)"));
    run(349.0);
    EXPECT_EQ(queuedBoots(), 0u);
    run(1.0);
    EXPECT_EQ(queuedBoots(), 1u);
}

// The wait is counted on the monotonic clock: a wall clock set back or forward meanwhile
// neither stretches it nor cuts it short.
TEST_F(BootTest, RejectedIntervalHoldsWhateverTheWallClockDoes) {
    for (const double step : {-3600.0, 3600.0}) {
        SCOPED_TRACE(step);
        protocol.reset();
        link.sent.clear();
        make();
        protocol->bootOCPP();
        run(5.0);
        FakeConnection::answer(*link.open("BootNotification").front(), bootResponse("Rejected", 600));
        run(100.0);
        protocol->shutdownOCPP();
        testsupport::stepWallClock(loop, step);
        run(150.0);
        lines->lines.clear();
        protocol->bootOCPP();
        EXPECT_EQ(lastLine("Honoring delay"),
                  "    Honoring delay after reconnect. Waiting for 350s till sending the next "
                  "BootNotification. (interval=600s, time passed=250s)");
        run(349.0);
        EXPECT_EQ(queuedBoots(), 0u);
        run(1.0);
        EXPECT_EQ(queuedBoots(), 1u);
    }
}

TEST_F(BootTest, OtherStatusResendsAfterItsIntervalWithoutFlags) {
    make();
    protocol->bootOCPP();
    run(5.0);
    FakeConnection::answer(*link.open("BootNotification").front(), bootResponse("Unknown", 0));
    EXPECT_FALSE(protocol->bBootRejected);
    EXPECT_TRUE(protocol->bBootPending);  // from the attempt in flight
    run(0.01);
    EXPECT_EQ(queuedBoots(), 1u);  // at once, attempt 2
}

TEST_F(BootTest, ARequestBeforeTheBootForcesOneBoot) {
    make();
    protocol->sendHeartbeatOCPP();
    run(5.0);
    EXPECT_EQ(lines->count("*** FORCE OUTSTANDING BOOT-NOTIFICATION DUE TO NEW OUTGOING REQUEST"),
              1u);
    EXPECT_EQ(link.count("Heartbeat"), 0u);
    // The forced boot went at the top priority and is on the wire; the heartbeat waits.
    run(5.0);
    EXPECT_EQ(link.count("BootNotification"), 1u);
    EXPECT_EQ(lines->count("*** FORCE OUTSTANDING"), 1u);
}

// A request queued before the connection forced a boot that still waits in the queue when the
// connection's own boot comes: one BootNotification goes out, not one per call.
TEST_F(BootTest, ABootForcedBeforeTheConnectionGivesWayToTheConnectionsBoot) {
    make(/*paused=*/true);
    protocol->sendHeartbeatOCPP();
    protocol->bootOCPP(1, true);  // forced by the heartbeat's dispatch
    protocol->bootOCPP();         // the connection is made
    EXPECT_EQ(queuedBoots(), 1u);
    handler->startRequestHandling();
    run(0.01);
    ASSERT_EQ(link.open("BootNotification").size(), 1u);
    FakeConnection::answer(*link.open("BootNotification").front(), bootResponse("Accepted", 300));
    run(1.0);
    ASSERT_TRUE(controller.statusCallback);
    controller.statusCallback(true);
    run(30.0);
    EXPECT_EQ(link.count("BootNotification"), 1u);
    EXPECT_EQ(link.count("Heartbeat"), 1u);
}

TEST_F(BootTest, BootedReconnectSendsNoBootAndStatusesWithConnectionEstablished) {
    make();
    bootAccepted();
    const auto boots = link.count("BootNotification");
    protocol->bootOCPP();
    protocol->sendRequestsOnConnectionEstablished(false);
    run(10.0);
    EXPECT_EQ(link.count("BootNotification"), boots);
    ASSERT_EQ(controller.statusSequences.size(), 2u);
    EXPECT_EQ(controller.statusSequences[1].info, "ConnectionEstablished");
    EXPECT_FALSE(controller.statusSequences[1].onBoot);
    // A failed boot after the first is done: offline, no resend.
    protocol->bootOCPP(1, true);
    run(5.0);
    FakeConnection::silence(*link.open("BootNotification").front());
    EXPECT_EQ(controller.state, "CS_OFFLINE");
    EXPECT_FALSE(tasks.isTaskActive("OCPP-resendBootNotification"));
}

TEST_F(BootTest, FollowUpsAreSpacedByTheHookCount) {
    make();
    std::vector<double> hookTimes;
    for (int i = 0; i < 3; ++i) protocol->bootHooks.push_back([&] { hookTimes.push_back(loop.monotonic()); });
    const double start = loop.monotonic();
    protocol->sendRequestsOnConnectionEstablished({}, true);
    run(1.0);
    ASSERT_EQ(hookTimes.size(), 3u);
    EXPECT_NEAR(hookTimes[0] - start, 0.2, 1e-6);
    EXPECT_NEAR(hookTimes[2] - start, 0.6, 1e-6);
    ASSERT_EQ(controller.statusSequences.size(), 1u);
    EXPECT_NEAR(controller.statusSequences[0].at - start, 0.8, 1e-6);
    // Not booted and not on boot: no statuses at all.
    protocol->sendRequestsOnConnectionEstablished({}, false);
    run(1.0);
    EXPECT_EQ(controller.statusSequences.size(), 1u);
}

TEST_F(BootTest, AFailedSequenceRetriesAfterTheReconnectTimeout) {
    set("OCPP/ConnectionParameters/ReConnectTimeout", 30);
    make();
    protocol->sendRequestsOnConnectionEstablished(
        [this](bool ok) { protocol->setFirstBootDone(ok); }, true);
    run(0.4);
    controller.statusCallback(false);
    EXPECT_TRUE(lines->contains("!!! BOOT NOT CLEANLY CONCLUDED, RETRY IN 30 s !!!"));
    run(30.0);
    EXPECT_EQ(controller.statusSequences.size(), 1u);
    run(0.4);
    ASSERT_EQ(controller.statusSequences.size(), 2u);
    controller.statusCallback(true);
    controller.statusCallback(true);  // twice: the pending messages are replayed once
    EXPECT_EQ(controller.pendingRouterMessagesSent, 1);
}

// A central system that refuses the start-up statuses (call errors) answered them on the link
// they went on: the boot is concluded, so the transaction messages held for it go, those kept
// across the restart too; the refused statuses go again after the reconnect wait until they are
// taken.
TEST_F(BootTest, StartUpStatusesRefusedConcludeTheBootAndGoAgainUntilTaken) {
    set("OCPP/ConnectionParameters/ReConnectTimeout", 30);
    {
        // A StartTransaction the previous run left in the request file.
        framework::Environment previousEnv = env;
        OCPPRequestHandler previous(previousEnv, router, framework::getLogger("OCPP"), 1000, 100,
                                    (dir / "previous.json").string());
        previous.stopRequestHandling();
        auto start = std::make_shared<StartTransactionRequest>();
        start->connectorId() = 1;
        start->idTag() = "TAG1";
        start->meterStart() = 1000;
        start->timestamp() = "2024-05-01T09:00:00Z";
        previous.newRequest(start, framework::Deferred(),
                            {.transaction = session("S0"), .persistent = true});
        framework::writeFileAtomic(dir / "data/openRequests.json", previous._getExportRequestQueue());
    }
    make();
    controller.onStatusSequence = [this](bool onBoot, const std::string& info,
                                         std::function<void(bool)> callback) {
        framework::Deferred d;
        d.addCallback([callback](std::any v) {
            if (callback) callback(std::any_cast<bool>(v));
        });
        protocol->statusNotificationOCPP({.connectorId = 0,
                                          .info = info,
                                          .d = d,
                                          .triggered = true,
                                          .priority = onBoot ? OCPProtocol::BOOT_PRIORITY : 0});
    };
    protocol->bootOCPP();
    run(5.0);
    FakeConnection::answer(*link.open("BootNotification").front(), bootResponse("Accepted", 300));
    run(1.0);
    ASSERT_EQ(link.open("StatusNotification").size(), 1u);
    FakeConnection::callError(*link.open("StatusNotification").front());
    EXPECT_TRUE(protocol->bFirstBootDone());
    run(5.0);
    ASSERT_EQ(link.open("StartTransaction").size(), 1u);
    EXPECT_EQ(link.open("StartTransaction").front()->message->field("idTag").json(), "TAG1");
    FakeConnection::answer(*link.open("StartTransaction").front(), startResponse(4711));
    protocol->startTransactionOCPP(session("S1"));
    run(5.0);
    EXPECT_EQ(link.open("StartTransaction").size(), 1u);
    // Refused again, then taken: no retry after that.
    for (const bool taken : {false, true}) {
        run(30.0 + 1.0);
        ASSERT_EQ(link.open("StatusNotification").size(), 1u);
        if (taken)
            FakeConnection::answer(*link.open("StatusNotification").front(),
                                   std::make_shared<StatusNotificationResponse>());
        else
            FakeConnection::callError(*link.open("StatusNotification").front());
    }
    const std::size_t sequences = controller.statusSequences.size();
    run(120.0);
    EXPECT_EQ(controller.statusSequences.size(), sequences);
}

// After the install restart the verdict goes out, and the infos file, the handed-over image and
// its request file are removed. A hand-over whose install restart never came (the process
// restarted before it) is carried out: Installing, and the install restart asked for again,
// once per run; without its image or its request file it has failed.
TEST_F(BootTest, FirmwareVerdictAfterTheInstallRestartAndAPendingHandOverCarriedOut) {
    struct Case {
        std::string name;
        std::string infos;
        bool image;
        bool request;
        std::vector<std::string> expected;
    };
    const std::string running = "2.4.0";
    const std::string pending = R"({"previousVersion": "2.4.0", "handOvers": 1})";
    for (const Case& c : {
             Case{"new version runs", R"({"version": "2.4.0", "installRestart": true})", true,
                  true, {"Installed"}},
             Case{"install ran, old version runs",
                  R"({"previousVersion": "2.4.0", "handOvers": 1, "installRestart": true})", true,
                  true, {"InstallationFailed"}},
             Case{"named version not running", R"({"version": "2.5.0", "installRestart": true})",
                  true, true, {"InstallationFailed"}},
             Case{"another version runs without the install restart",
                  R"({"previousVersion": "2.3.9", "handOvers": 1})", true, true, {"Installed"}},
             Case{"hand-over pending", pending, true, true, {"Installing"}},
             Case{"hand-over pending, image gone", pending, false, true, {"InstallationFailed"}},
             Case{"hand-over pending, request gone", pending, true, false, {"InstallationFailed"}},
             Case{"hand-over pending, attempts used up",
                  R"({"previousVersion": "2.4.0", "handOvers": 3})", true, true,
                  {"InstallationFailed"}},
         }) {
        SCOPED_TRACE(c.name);
        controller.firmwareStatuses.clear();
        controller.firmwareInstallRestarts = 0;
        resets.clear();
        make();
        env.zarvelVersion = running;
        const std::string path = FirmwareUpdateHandler::firmwareInfosPath();
        const std::string image = FirmwareUpdateHandler::firmwareImagePath();
        const std::string request = FirmwareUpdateHandler::firmwareRequestPath();
        framework::writeFileAtomic(image, "IMAGE");
        ASSERT_TRUE(FirmwareUpdateHandler::handOverFirmware(image, running));
        framework::writeFileAtomic(path, c.infos);
        if (!c.image) std::filesystem::remove(image);
        if (!c.request) std::filesystem::remove(request);
        protocol->sendRequestsOnConnectionEstablished({}, true);
        run(0.01);
        // A start-up sequence again in the same run (a boot not cleanly concluded).
        protocol->sendRequestsOnConnectionEstablished({}, true);
        run(0.01);
        EXPECT_EQ(controller.firmwareStatuses, c.expected);
        const bool carriedOut = c.expected == std::vector<std::string>{"Installing"};
        EXPECT_EQ(resets.size(), carriedOut ? 2u : 1u);
        EXPECT_EQ(controller.firmwareInstallRestarts, carriedOut ? 1 : 0);
        EXPECT_EQ(std::filesystem::exists(path), carriedOut);
        EXPECT_EQ(std::filesystem::exists(image), carriedOut);
        EXPECT_EQ(std::filesystem::exists(request), carriedOut);
        std::filesystem::remove(path);
        FirmwareUpdateHandler::removeHandedOverImage();
    }
}

// A pending hand-over whose install restart never comes (each run ends before it) is carried
// out a bounded number of times, then it has failed: the charger does not restart for ever.
TEST_F(BootTest, AHandOverWhoseInstallRestartNeverComesFailsAfterItsAttempts) {
    const std::string image = FirmwareUpdateHandler::firmwareImagePath();
    framework::writeFileAtomic(image, "IMAGE");
    ASSERT_TRUE(FirmwareUpdateHandler::handOverFirmware(image, env.zarvelVersion));
    for (int run = 1; run <= FirmwareUpdateHandler::MAX_HAND_OVERS + 2; ++run) {
        SCOPED_TRACE(fmt::format("run {}", run));
        make();
        protocol->sendRequestsOnConnectionEstablished({}, true);
        this->run(0.01);
    }
    std::vector<std::string> expected(FirmwareUpdateHandler::MAX_HAND_OVERS - 1, "Installing");
    expected.push_back("InstallationFailed");
    EXPECT_EQ(controller.firmwareStatuses, expected);
    EXPECT_EQ(controller.firmwareInstallRestarts, FirmwareUpdateHandler::MAX_HAND_OVERS - 1);
    EXPECT_FALSE(std::filesystem::exists(FirmwareUpdateHandler::firmwareInfosPath()));
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_FALSE(std::filesystem::exists(FirmwareUpdateHandler::firmwareRequestPath()));
}

}  // namespace
}  // namespace ocpp::testing
