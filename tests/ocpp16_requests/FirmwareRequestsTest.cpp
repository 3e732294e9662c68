// UpdateFirmware: the download from a local HTTP server at the retrieve date with its retries,
// the statuses, the hand-over to the update system, the restart and the verdict after it; a
// pending update kept across a restart and replaced by a later request; the status a
// TriggerMessage gives.

#include "tests/ocpp16_requests/RequestsFixture.hpp"
#include "tests/net_ws/PeerProcess.hpp"

#include "framework/io/AtomicFile.hpp"
#include "ocpp/ocpp16/client/FirmwareUpdateHandler.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <chrono>
#include <fstream>
#include <thread>

namespace ocpp::testing {
namespace {

class FirmwareRequests : public RequestsFixture {
  protected:
    void SetUp() override {
        addPlug("Plug1", 1);
        startRecording();
        running();
        loop.runReady();
        std::filesystem::create_directories(home);
        std::ofstream(home / "fw.bin", std::ios::binary) << "IMAGE-2.5.0";
    }
    unsigned short startServer() {
        server = std::make_unique<net::test::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(CHARGER_SOURCE_DIR) + "/tests/peers/http/file_server.py",
            home.string()});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            server->poll();
            for (const auto& line : server->lines()) {
                const auto event = Json::parse(line, nullptr, false);
                if (event.is_object() && event.contains("port")) return event["port"].get<unsigned short>();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        throw std::runtime_error("the HTTP server did not start");
    }
    std::size_t gets() {
        server->poll();
        std::size_t n = 0;
        for (const auto& line : server->lines()) n += line.find("\"get\"") != std::string::npos;
        return n;
    }
    // The firmware statuses reported, in order.
    std::vector<std::string> statuses() const {
        static constexpr std::string_view mark = "*** send Firmware Status ";
        std::vector<std::string> out;
        for (const auto& l : lines->lines)
            if (const auto at = l.find(mark); at != std::string::npos)
                out.push_back(l.substr(at + mark.size(), l.find(' ', at + mark.size()) - at - mark.size()));
        return out;
    }
    bool waitForStatuses(std::size_t n) {
        return loop.waitForIo([&] { return statuses().size() >= n; }, 30.0);
    }
    std::string inSeconds(double s) { return getOcppTimestamp(loop.wallSeconds() + s); }
    // Downloads the HTTP server holds or held without an answer.
    std::size_t stalled() {
        server->poll();
        std::size_t n = 0;
        for (const auto& line : server->lines()) n += line.find("\"stalled\"") != std::string::npos;
        return n;
    }
    // The paths the HTTP server was asked for, in order.
    std::vector<std::string> paths() {
        server->poll();
        std::vector<std::string> out;
        for (const auto& line : server->lines()) {
            const auto event = Json::parse(line, nullptr, false);
            if (event.is_object() && event.contains("get")) out.push_back(event["get"]);
        }
        return out;
    }
    // A restart of the charger: the controller and its handlers built again on the same files.
    void restart() {
        controller.reset();
        loop.runReady();
        build();
        startRecording();
        running();
        loop.runReady();
    }
    void triggerFirmwareStatus() {
        EXPECT_EQ(answerPayload("TriggerMessage", {{"requestedMessage", "FirmwareStatusNotification"}}),
                  Json({{"status", "Accepted"}}));
        loop.runReady();
    }

    std::filesystem::path home = dir / "www";
    std::unique_ptr<net::test::PeerProcess> server;
};

bool verdict(framework::Loop& loop, const std::string& runningVersion) {
    std::optional<bool> result;
    boost::asio::co_spawn(
        loop.executor(),
        [&]() -> boost::asio::awaitable<void> {
            result = co_await FirmwareUpdateHandler::wasSuccessfulOcppFirmwareUpdate(runningVersion);
        },
        boost::asio::detached);
    loop.runReady();
    return result.value_or(false);
}

TEST_F(FirmwareRequests, DownloadedAtTheRetrieveDateHandedOverAndRestarted) {
    const unsigned short port = startServer();
    const std::string location = "http://127.0.0.1:" + std::to_string(port) + "/fw.bin";
    EXPECT_EQ(answerPayload("UpdateFirmware", {{"location", location}, {"retrieveDate", inSeconds(120)}}),
              Json::object());
    run(119);
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(gets(), 0u);
    run(2);
    ASSERT_TRUE(waitForStatuses(3)) << ::testing::PrintToString(statuses());
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Downloading", "Downloaded", "Installing"}));
    EXPECT_EQ(rec.shutdowns, std::vector<framework::ShutdownReasons>{
                                 framework::ShutdownReasons::OCPP_UPDATE_FIRMWARE});

    // The image and the hand-over files for the update system.
    const std::string image = FirmwareUpdateHandler::firmwareImagePath();
    EXPECT_EQ(framework::readFile(image), "IMAGE-2.5.0");
    EXPECT_EQ(Json::parse(framework::readFile(FirmwareUpdateHandler::firmwareRequestPath()).value_or("{}")),
              Json({{"file", image}}));
    // A second request while this one waits for the restart changes nothing.
    EXPECT_EQ(answerPayload("UpdateFirmware", {{"location", location}, {"retrieveDate", inSeconds(0)}}),
              Json::object());
    run(5);
    EXPECT_EQ(statuses().size(), 3u);

    // After the restart: installed when another version runs.
    EXPECT_TRUE(verdict(loop, "2.5.0"));
    EXPECT_FALSE(verdict(loop, "2.4.0"));
}

// The retrieveDate is a time of day: a clock set back, then forward, after the request moves
// the download to that time on the corrected clock, not by the correction.
TEST_F(FirmwareRequests, TheRetrieveDateHoldsAcrossClockCorrections) {
    const unsigned short port = startServer();
    const std::string location = "http://127.0.0.1:" + std::to_string(port) + "/fw.bin";
    EXPECT_EQ(answerPayload("UpdateFirmware", {{"location", location}, {"retrieveDate", inSeconds(7200)}}),
              Json::object());
    run(60);
    stepWallClock(-1800);
    run(7200);  // 1740 s before the retrieveDate
    EXPECT_TRUE(statuses().empty());
    stepWallClock(1200);
    run(539);
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(gets(), 0u);
    run(2);
    ASSERT_TRUE(waitForStatuses(1));
    EXPECT_EQ(statuses().front(), "Downloading");
}

TEST_F(FirmwareRequests, RetriesThenDownloadFailed) {
    const unsigned short port = startServer();
    EXPECT_EQ(answerPayload("UpdateFirmware",
                            {{"location", "http://127.0.0.1:" + std::to_string(port) + "/missing.bin"},
                             {"retrieveDate", inSeconds(-60)},
                             {"retries", 2},
                             {"retryInterval", 30}}),
              Json::object());
    loop.runReady();
    for (std::size_t attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(loop.waitForIo([&] { return gets() == attempt; }, 30.0));
        if (attempt < 3) {
            // The next attempt only after the retry interval.
            ASSERT_TRUE(loop.waitForIo([&] { return lines->count("next attempt in 30 s") == attempt; }, 30.0))
                << ::testing::PrintToString(lines->lines);
            run(29);
            EXPECT_EQ(gets(), attempt);
            run(2);
        }
    }
    ASSERT_TRUE(waitForStatuses(4));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Downloading", "Downloading", "Downloading",
                                                    "DownloadFailed"}));
    EXPECT_TRUE(rec.shutdowns.empty());
    EXPECT_FALSE(std::filesystem::exists(FirmwareUpdateHandler::firmwareImagePath()));
    EXPECT_FALSE(std::filesystem::exists(FirmwareUpdateHandler::firmwareRequestPath()));
}

TEST_F(FirmwareRequests, RefusedRequestsReportDownloadFailedWithTheirReason) {
    struct Case {
        Json payload;
        bool withCpc;
        const char* reason;
    };
    const Case cases[] = {
        {{{"location", "file:///etc/passwd"}, {"retrieveDate", inSeconds(0)}}, true, "location outside"},
        {{{"location", "scp://host/fw"}, {"retrieveDate", inSeconds(0)}}, true, "location outside"},
        {{{"location", "http://127.0.0.1:9/fw"}, {"retrieveDate", "later"}}, true, "unreadable retrieveDate"},
        {{{"location", "http://127.0.0.1:9/fw"}, {"retrieveDate", inSeconds(0)}}, false,
         "no charge point controller"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        controller->cpc = c.withCpc ? &rec : nullptr;
        const std::size_t before = statuses().size();
        EXPECT_EQ(answerPayload("UpdateFirmware", c.payload), Json::object());
        const std::string refusal = lines->lines.back();
        EXPECT_EQ(refusal.rfind("!!! UpdateFirmware refused: ", 0), 0u) << refusal;
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
        loop.runReady();
        const auto all = statuses();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
                  std::vector<std::string>{"DownloadFailed"});
    }
    controller->cpc = &rec;
    EXPECT_TRUE(rec.shutdowns.empty());
}

// A triggered FirmwareStatusNotification gives the status of the update under way, "Idle" while
// none runs: before any, after one ended, and while one waits for its retrieve date.
TEST_F(FirmwareRequests, ATriggeredStatusIsIdleWhileNoUpdateRuns) {
    const unsigned short port = startServer();
    triggerFirmwareStatus();
    EXPECT_EQ(statuses(), std::vector<std::string>{"Idle"});
    EXPECT_EQ(answerPayload("UpdateFirmware", {{"location", "scp://host/fw"}, {"retrieveDate", inSeconds(0)}}),
              Json::object());
    loop.runReady();
    triggerFirmwareStatus();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Idle", "DownloadFailed", "Idle"}));

    EXPECT_EQ(answerPayload("UpdateFirmware",
                            {{"location", "http://127.0.0.1:" + std::to_string(port) + "/silent"},
                             {"retrieveDate", inSeconds(60)}}),
              Json::object());
    loop.runReady();
    triggerFirmwareStatus();
    EXPECT_EQ(statuses().back(), "Idle");
    run(61);
    ASSERT_TRUE(waitForStatuses(5));
    EXPECT_EQ(statuses().back(), "Downloading");
    triggerFirmwareStatus();
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Idle", "DownloadFailed", "Idle", "Idle",
                                                    "Downloading", "Downloading"}));
}

// An update that waits for its retrieve date is kept across a restart; a later request replaces
// it (also after a restart), and only the later one is fetched.
TEST_F(FirmwareRequests, APendingUpdateSurvivesARestartAndALaterOneReplacesIt) {
    const unsigned short port = startServer();
    std::ofstream(home / "old.bin", std::ios::binary) << "IMAGE-2.4.9";
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(answerPayload("UpdateFirmware", {{"location", base + "/old.bin"},
                                               {"retrieveDate", inSeconds(7200)},
                                               {"retries", 1}}),
              Json::object());
    loop.runReady();
    restart();
    run(3600);
    EXPECT_TRUE(paths().empty());
    EXPECT_TRUE(statuses().empty());
    // The stored request still waits: a restart keeps it, and the later request replaces it.
    EXPECT_EQ(answerPayload("UpdateFirmware", {{"location", base + "/fw.bin"},
                                               {"retrieveDate", inSeconds(1800)}}),
              Json::object());
    loop.runReady();
    restart();
    run(1799);
    EXPECT_TRUE(paths().empty());
    run(2);
    ASSERT_TRUE(waitForStatuses(3)) << ::testing::PrintToString(lines->lines);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Downloading", "Downloaded", "Installing"}));
    EXPECT_EQ(framework::readFile(FirmwareUpdateHandler::firmwareImagePath()), "IMAGE-2.5.0");
    // Past the first one's date: it is gone for good, also after another restart.
    restart();
    run(3600);
    EXPECT_EQ(paths(), std::vector<std::string>{"/fw.bin"});
    EXPECT_EQ(statuses().size(), 3u);
}

// A restart that cuts a download off takes it up again with the attempts it has left.
TEST_F(FirmwareRequests, ADownloadCutOffByARestartIsTriedAgain) {
    const unsigned short port = startServer();
    EXPECT_EQ(answerPayload("UpdateFirmware",
                            {{"location", "http://127.0.0.1:" + std::to_string(port) + "/silent"},
                             {"retrieveDate", inSeconds(-1)},
                             {"retries", 1}}),
              Json::object());
    loop.runReady();
    ASSERT_TRUE(loop.waitForIo([&] { return stalled() == 1; }, 20.0));
    EXPECT_EQ(statuses(), std::vector<std::string>{"Downloading"});
    restart();
    ASSERT_TRUE(waitForStatuses(2));
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Downloading", "Downloading"}));
    ASSERT_TRUE(loop.waitForIo([&] { return stalled() == 2; }, 20.0));
    // Its last attempt cut off too: the update has ended.
    restart();
    ASSERT_TRUE(waitForStatuses(3));
    EXPECT_EQ(statuses().back(), "DownloadFailed");
    restart();
    run(120);
    EXPECT_EQ(statuses().size(), 3u);
}

}  // namespace
}  // namespace ocpp::testing
