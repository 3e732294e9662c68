// GetDiagnostics: the file name of a started upload, none while one runs or for a refused target;
// against the local FTP and HTTP servers (tests/peers): the file stored is the file answered,
// whatever the configured names hold, a refused upload is tried again as the request asks, and
// a period asked gives only its logs. A packing needs no thread of the process's worker pool.

#include "tests/ocpp16_requests/RequestsFixture.hpp"
#include "tests/net_ws/PeerProcess.hpp"
#include "tests/ocpp16_controller/ZipEntries.hpp"

#include "framework/async/WorkerPool.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace ocpp::testing {
namespace {

class DiagnosticsRequests : public RequestsFixture {
  protected:
    void SetUp() override {
        addPlug("Plug1", 1);
        OcppControllerOptions options;
        // Packing fails at once: the upload ends as UploadFailed without a transfer.
        options.logArchiveBuilder = [](const std::string&) -> std::string {
            throw std::runtime_error("no logs here");
        };
        build({}, std::move(options));
        startRecording();
    }
};

TEST_F(DiagnosticsRequests, FileNameOnlyForAStartedUpload) {
    EXPECT_EQ(answerPayload("GetDiagnostics", {{"location", "file:///etc/"}}), Json::object());
    EXPECT_FALSE(controller->diagnosticsRunning);
    for (const Json& period : {Json({{"startTime", "yesterday"}}),
                               Json({{"startTime", "2024-05-02T00:00:00Z"},
                                     {"stopTime", "2024-05-01T00:00:00Z"}})}) {
        SCOPED_TRACE(period.dump());
        Json payload = period;
        payload["location"] = "ftp://127.0.0.1:9/logs";
        EXPECT_EQ(answerPayload("GetDiagnostics", payload), Json::object());
        EXPECT_FALSE(controller->diagnosticsRunning);
    }

    const Json started = answerPayload("GetDiagnostics", {{"location", "ftp://127.0.0.1:9/logs"}});
    ASSERT_TRUE(started.contains("fileName")) << started.dump();
    EXPECT_NE(started["fileName"].get<std::string>().find("_logs_"), std::string::npos);
    EXPECT_TRUE(controller->diagnosticsRunning);
    // One at a time.
    EXPECT_EQ(answerPayload("GetDiagnostics", {{"location", "ftp://127.0.0.1:9/logs"}}),
              Json::object());
    // The packing runs on a transfer thread: wait for its end in real time, bounded.
    ASSERT_TRUE(loop.waitForIo([&] { return !controller->diagnosticsRunning; }, 20.0));
    EXPECT_TRUE(lines->contains("no logs here"));
}

// Holds one thread of the process's worker pool until released (at most a minute).
struct PoolHold {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
    int holding = 0;
    int done = 0;  // on the loop
    int holdingNow() {
        std::lock_guard lock(mutex);
        return holding;
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        cv.notify_all();
    }
};

boost::asio::awaitable<void> occupyAWorker(std::shared_ptr<PoolHold> hold) {
    std::function<bool()> work = [hold] {
        std::unique_lock lock(hold->mutex);
        ++hold->holding;
        return hold->cv.wait_for(lock, std::chrono::seconds(60), [&] { return hold->released; });
    };
    co_await framework::WorkerPool::shared().run(std::move(work));
    ++hold->done;
}

// The process's worker pool held busy (as by a central system's or a stranger's stream of
// requests whose work runs there): a GetDiagnostics still packs.
TEST_F(DiagnosticsRequests, PackingNeedsNoThreadOfTheWorkerPool) {
    auto hold = std::make_shared<PoolHold>();
    struct ReleasedAtEnd {
        std::shared_ptr<PoolHold> hold;
        ~ReleasedAtEnd() { hold->release(); }
    } releasedAtEnd{hold};
    framework::Task::create(loop, occupyAWorker(hold), "busy-1");
    framework::Task::create(loop, occupyAWorker(hold), "busy-2");
    ASSERT_TRUE(loop.waitForIo([&] { return hold->holdingNow() == 2; }, 20.0));
    const Json started = answerPayload("GetDiagnostics", {{"location", "ftp://127.0.0.1:9/logs"}});
    ASSERT_TRUE(started.contains("fileName")) << started.dump();
    EXPECT_TRUE(loop.waitForIo([&] { return !controller->diagnosticsRunning; }, 20.0));
    EXPECT_TRUE(lines->contains("no logs here"));
    hold->release();
    EXPECT_TRUE(loop.waitForIo([&] { return hold->done == 2; }, 20.0));
}

// A local peer program that prints {"port": N} first.
std::unique_ptr<net::test::PeerProcess> startPeer(std::vector<std::string> argv, unsigned short& port) {
    auto peer = std::make_unique<net::test::PeerProcess>(std::move(argv));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        peer->poll();
        for (const auto& line : peer->lines()) {
            const auto event = Json::parse(line, nullptr, false);
            if (event.is_object() && event.contains("port")) {
                port = event["port"].get<unsigned short>();
                return peer;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the peer did not start");
}

// The real archive of the work directory's logs, uploaded to the FTP server (user "diag") and
// the HTTP server (PUT into its "store" folder).
class DiagnosticsUploads : public RequestsFixture {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(logs);
        std::ofstream(logs / "AUXILIARY.log") << "aux log line\n";
        addPlug("Plug1", 1);
        startRecording();
        running();
        std::filesystem::create_directories(ftpHome);
        std::filesystem::create_directories(httpHome);
        ftp = startPeer({"/usr/bin/python3",
                         std::string(CHARGER_SOURCE_DIR) + "/tests/peers/ftp/ftp_server.py",
                         ftpHome.string(), "diag", "s3cret"},
                        ftpPort);
        http = startPeer({"/usr/bin/python3",
                          std::string(CHARGER_SOURCE_DIR) + "/tests/peers/http/file_server.py",
                          httpHome.string()},
                         httpPort);
    }

    std::vector<std::string> diagnosticsStatuses() {
        std::vector<std::string> found;
        for (const auto& s : link.sent)
            if (s.message->className() == "DiagnosticsStatusNotificationRequest")
                found.push_back(s.message->field("status").json().get<std::string>());
        return found;
    }
    std::vector<std::string> statusesSince(std::size_t before) {
        const auto all = diagnosticsStatuses();
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
    }
    // Asks for diagnostics; the file name answered (empty: none).
    std::string getDiagnostics(Json payload) {
        const Json answer = answerPayload("GetDiagnostics", payload);
        return answer.contains("fileName") ? answer["fileName"].get<std::string>() : std::string();
    }
    bool uploadEnded() {
        return loop.waitForIo([&] { return !controller->diagnosticsRunning; }, 60.0);
    }
    std::string ftpTarget(const std::string& folder = {}) {
        return "ftp://diag:s3cret@127.0.0.1:" + std::to_string(ftpPort) + folder;
    }
    std::string httpTarget(const std::string& rest = "/store") {
        return "http://127.0.0.1:" + std::to_string(httpPort) + rest;
    }
    // The HTTP server's lines with `key`.
    std::vector<Json> httpEvents(const char* key) {
        http->poll();
        std::vector<Json> found;
        for (const auto& line : http->lines()) {
            const auto event = Json::parse(line, nullptr, false);
            if (event.is_object() && event.contains(key)) found.push_back(event);
        }
        return found;
    }

    std::filesystem::path logs = framework::Paths::resolve(OcppController::LOG_DIRECTORY);
    std::filesystem::path ftpHome = dir / "ftp-home";
    std::filesystem::path httpHome = dir / "www";
    unsigned short ftpPort = 0;
    unsigned short httpPort = 0;
    std::unique_ptr<net::test::PeerProcess> ftp;
    std::unique_ptr<net::test::PeerProcess> http;
};

TEST_F(DiagnosticsUploads, TheFileStoredIsTheFileAnswered) {
    std::filesystem::create_directories(httpHome / "store");
    struct Case {
        const char* model;
        bool toFtp;
    };
    const Case cases[] = {{"DC 150", true},  {"DC 150", false}, {"DC#150", true},
                          {"DC#150", false}, {"DC?150", true},  {"DC?150", false},
                          {"50%41", true},   {"50%41", false},  {"DC/150", true},
                          {"DC/150", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + (c.toFtp ? " to FTP" : " to HTTP"));
        set("OCPP/ConnectionParameters/ChargePointModel", c.model);
        const std::size_t before = diagnosticsStatuses().size();
        const std::size_t storedBefore = httpEvents("stored").size();
        // The HTTP location has a query of its own, which the target keeps.
        const std::string name =
            getDiagnostics({{"location", c.toFtp ? ftpTarget() : httpTarget("/store?token=t1")}});
        ASSERT_FALSE(name.empty());
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        ASSERT_TRUE(uploadEnded());
        EXPECT_EQ(statusesSince(before),
                  (std::vector<std::string>{"Uploading", "Uploaded"}));
        const auto stored = (c.toFtp ? ftpHome : httpHome / "store") / name;
        ASSERT_TRUE(std::filesystem::exists(stored)) << name;
        EXPECT_TRUE(zipEntries(stored).contains("AUXILIARY.log"));
        if (!c.toFtp) {
            ASSERT_TRUE(loop.waitForIo([&] { return httpEvents("stored").size() == storedBefore + 1; }, 10.0));
            const auto events = httpEvents("stored");
            EXPECT_EQ(events.back()["query"], "token=t1");
        }
    }
}

// The server refuses the upload at first (its folder is missing); the request's retries try it
// again after its interval, until one is stored or none is left.
TEST_F(DiagnosticsUploads, ARefusedUploadIsTriedAgainAfterTheInterval) {
    struct Case {
        bool toFtp;
        int refusals;  // before the folder is there (3: never)
    };
    for (const Case c : {Case{true, 1}, Case{false, 2}, Case{true, 3}}) {
        SCOPED_TRACE(std::string(c.toFtp ? "FTP " : "HTTP ") + std::to_string(c.refusals));
        const auto folder = c.toFtp ? ftpHome / "incoming" : httpHome / "store";
        std::filesystem::remove_all(folder);
        const std::size_t before = diagnosticsStatuses().size();
        const std::size_t failedBefore = lines->count("*** Could not upload File");
        const std::size_t announced[] = {lines->count("attempt 2 of 3 in 120 s"),
                                         lines->count("attempt 3 of 3 in 120 s")};
        const std::string name =
            getDiagnostics({{"location", c.toFtp ? ftpTarget("/incoming") : httpTarget()},
                            {"retries", 2},
                            {"retryInterval", 120}});
        ASSERT_FALSE(name.empty());
        for (int refused = 1; refused <= std::min(c.refusals, 2); ++refused) {
            ASSERT_TRUE(loop.waitForIo(
                [&] { return lines->count("*** Could not upload File") == failedBefore + refused; },
                30.0));
            // Not given up: no UploadFailed yet, the next attempt after the interval.
            EXPECT_EQ(statusesSince(before),
                      std::vector<std::string>{"Uploading"});
            EXPECT_EQ(lines->count("attempt " + std::to_string(refused + 1) + " of 3 in 120 s"),
                      announced[refused - 1] + 1);
            if (refused == c.refusals) std::filesystem::create_directories(folder);
            run(119);
            EXPECT_FALSE(loop.waitForIo(
                [&] { return lines->count("*** Could not upload File") > failedBefore + refused; },
                0.2));
            run(2);
        }
        ASSERT_TRUE(uploadEnded());
        const bool stored = c.refusals < 3;
        EXPECT_EQ(statusesSince(before),
                  (std::vector<std::string>{"Uploading", stored ? "Uploaded" : "UploadFailed"}));
        EXPECT_EQ(std::filesystem::exists(folder / name), stored);
        EXPECT_FALSE(std::filesystem::exists(
            framework::Paths::resolve(OcppController::DIAGNOSTICS_DIRECTORY) / name));
    }
}

// The local time stamp of the log lines for `epoch`.
std::string logStamp(double epoch) {
    const auto t = static_cast<std::time_t>(epoch);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(text) + ".000";
}

TEST_F(DiagnosticsUploads, APeriodGivesOnlyItsLogs) {
    const double end = std::floor(loop.wallSeconds()) - 600;
    const double start = end - 3600;
    std::ofstream(logs / "AUXILIARY.log")
        << logStamp(start - 60) << " INFO    OCPP: before\n"
        << logStamp(start + 60) << " INFO    OCPP: within\n"
        << "  a continued line\n"
        << logStamp(end) << " INFO    OCPP: at the end\n"
        << logStamp(end + 1) << " INFO    OCPP: after\n";
    std::ofstream(logs / "CONTROL.log.1") << logStamp(start - 7200) << " INFO    CB: older\n";
    const std::string name = getDiagnostics({{"location", ftpTarget()},
                                             {"startTime", getOcppTimestamp(start)},
                                             {"stopTime", getOcppTimestamp(end)}});
    ASSERT_FALSE(name.empty());
    ASSERT_TRUE(uploadEnded());
    ASSERT_TRUE(std::filesystem::exists(ftpHome / name));
    const auto entries = zipEntries(ftpHome / name);
    EXPECT_FALSE(entries.contains("CONTROL.log.1"));
    ASSERT_TRUE(entries.contains("AUXILIARY.log"));
    EXPECT_EQ(entries.at("AUXILIARY.log"), logStamp(start + 60) + " INFO    OCPP: within\n" +
                                               "  a continued line\n" + logStamp(end) +
                                               " INFO    OCPP: at the end\n");
}

}  // namespace
}  // namespace ocpp::testing
