// What strangers and stalled peers can do to the whole dev charger: a flood of unauthenticated
// web requests and an answer with a 900 KB id leave the auxiliary's log to its own history;
// transfers to stalled servers (one sending a byte every 2 s, one never answering) hold neither
// a login nor a Ctrl-C, and leave no archive behind.

#include "system/CentralSystemTest.hpp"

#include "net_ws/PeerProcess.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using system_tests::waitFor;

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string PASSWORD = "hostile-test-secret";

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::size_t longestLine(const std::string& text) {
    std::size_t longest = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
    return longest;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
}

std::string isoNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

class HostileLoad : public system_tests::CentralSystemTest {
  protected:
    HostileLoad() : CentralSystemTest("hostile", {{"reportMessages", true}}) {}

    fs::path logDir() const { return charger_.root() / "var/log/charger"; }
    fs::path diagnosticsDir() const { return charger_.root() / "data/diagnostics"; }

    // The local server of stalled transfers (tests/peers/http), on a free port.
    void startStalledServer() {
        fs::create_directories(charger_.root().string() + ".www");
        server_ = std::make_unique<net::test::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3",
            std::string(CHARGER_SOURCE_DIR) + "/tests/peers/http/file_server.py",
            charger_.root().string() + ".www"});
        ASSERT_TRUE(waitFor([&] { return serverLines("port") > 0; }, 30s));
        for (const auto& line : server_->lines()) {
            const auto event = Json::parse(line, nullptr, false);
            if (event.is_object() && event.contains("port"))
                base_ = "http://127.0.0.1:" + std::to_string(event["port"].get<int>());
        }
    }
    std::size_t serverLines(const char* key) {
        server_->poll();
        std::size_t n = 0;
        for (const auto& line : server_->lines()) {
            const auto event = Json::parse(line, nullptr, false);
            if (event.is_object() && event.contains(key)) ++n;
        }
        return n;
    }
    // GetDiagnostics toward the server that never answers; true once the upload stalls there.
    bool stallDiagnosticsUpload() {
        const auto before = serverLines("stalled");
        const auto answer = centralSystemCalls("GetDiagnostics", {{"location", base_ + "/upload"}});
        if (!answer.is_object() || !answer.contains("fileName")) return false;
        return waitFor([&] { return serverLines("stalled") > before; }, 60s);
    }

    std::unique_ptr<net::test::PeerProcess> server_;
    std::string base_;
};

TEST_F(HostileLoad, AFloodOfWebRequestsAndAHugeIdLeaveTheLogToItsOwnHistory) {
    start();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    const fs::path log = logDir() / "auxiliary.log";
    ASSERT_TRUE(waitFor(
        [&] { return slurp(log).find("*** ALL BOOT MESSAGES HANDLED ***") != std::string::npos; },
        30s))
        << output();
    const std::string boot = slurp(log);
    // 3,000 requests without credentials on one connection, each with 2 KB of arguments.
    const std::string url =
        "http://127.0.0.1:" + std::to_string(charger_.port("System/WebInterface/Port")) +
        "/debug/hmi?n=[1-3000]&q=" + std::string(2048, 'a');
    const auto flood = system_tests::runProgram(
        {"/usr/bin/curl", "-s", "-o", "/dev/null", "--max-time", "90", "-w", "%{http_code}\n", url},
        100s);
    ASSERT_EQ(countOf(flood.output, "401"), 3000u)
        << flood.exitCode << ": " << flood.output.substr(0, 400);
    // An answer to no call, with a 900 KB id.
    const std::string id(900 * 1024, '7');
    cs_.command({{"cmd", "send"}, {"text", "[3,\"" + id + "\",{}]"}});
    const fs::path outside = logDir() / "auxiliary-outside.log";
    ASSERT_TRUE(waitFor(
        [&] { return slurp(log).find("ANSWER TO NO OPEN REQUEST IGNORED") != std::string::npos; },
        30s))
        << output();
    // The charger still answers its central system.
    EXPECT_FALSE(centralSystemCalls("DataTransfer", {{"vendorId", "v"}}).is_null()) << output();
    const std::string after = slurp(log);
    // The boot history is where it was, the id cut, the requests elsewhere.
    EXPECT_EQ(after.compare(0, boot.size(), boot), 0);
    EXPECT_LT(longestLine(after), 4096u);
    EXPECT_LT(after.size() - boot.size(), 256u * 1024) << after.size() - boot.size();
    EXPECT_EQ(countOf(after, "Scarnel GET"), 0u);
    // The outside log: a few lines of the flood, the rest counted.
    const std::string requests = slurp(outside);
    EXPECT_LE(countOf(requests, "Scarnel GET  Duration"), 5u);
    EXPECT_LT(longestLine(requests), 1024u);
    EXPECT_LT(requests.size(), 64u * 1024) << requests.size();
    EXPECT_EQ(charger_.interrupt(), 0) << output();
}

TEST_F(HostileLoad, ALoginIsAnsweredWhileTransfersStall) {
    charger_.storeWebAccounts(PASSWORD);
    ASSERT_NO_FATAL_FAILURE(startStalledServer());
    start();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    // The usual time of a login whose password is checked anew (each account's first).
    auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(charger_.web("/debug/hmi", {"-u", "vorn:" + PASSWORD}).status, 200) << output();
    const auto usual = std::chrono::steady_clock::now() - before;
    // Two transfers stall: the diagnostics upload and a firmware download (one byte every 2 s).
    ASSERT_TRUE(stallDiagnosticsUpload()) << output();
    const auto answer = centralSystemCalls(
        "UpdateFirmware", {{"location", base_ + "/trickle"}, {"retrieveDate", isoNow()}});
    ASSERT_TRUE(answer.is_object()) << output();
    ASSERT_TRUE(waitFor([&] { return serverLines("stalled") >= 2; }, 60s)) << output();
    before = std::chrono::steady_clock::now();
    const auto login = charger_.web("/debug/hmi", {"-u", "debug:" + PASSWORD});
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_EQ(login.status, 200) << output();
    EXPECT_LT(took, usual + 5s) << std::chrono::duration<double>(took).count() << " s";
    EXPECT_EQ(charger_.interrupt(), 0) << output();
}

TEST_F(HostileLoad, CtrlCDuringAStalledUploadEndsAtOnceAndLeavesNoArchive) {
    ASSERT_NO_FATAL_FAILURE(startStalledServer());
    start();
    ASSERT_NO_FATAL_FAILURE(
        system_tests::expectBootHandled(cs_, charger_, [this] { return output(); }));
    ASSERT_TRUE(stallDiagnosticsUpload()) << output();
    ASSERT_EQ(filesIn(diagnosticsDir()).size(), 1u);
    const auto before = std::chrono::steady_clock::now();
    const auto status = charger_.interrupt(10s);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_TRUE(status) << output();
    EXPECT_EQ(*status, 0) << output();
    EXPECT_LT(took, 3s) << std::chrono::duration<double>(took).count() << " s\n" << output();
    EXPECT_EQ(countOf(charger_.console(), "killing it"), 0u) << output();
    EXPECT_TRUE(filesIn(diagnosticsDir()).empty());
    // What a run cut off harder (a power loss) leaves is removed at the next start.
    std::ofstream(diagnosticsDir() / "201230-101010_logs_x.zip") << "left";
    std::ofstream(diagnosticsDir() / "201230-101010_logs_x.zip.Ab12Cd") << "left";
    start();
    ASSERT_TRUE(charger_.waitForConsole("Auxiliary process started")) << output();
    EXPECT_TRUE(filesIn(diagnosticsDir()).empty());
    EXPECT_EQ(charger_.interrupt(), 0) << output();
}

}  // namespace
